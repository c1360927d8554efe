// How the account tells a command line: its written form and what the
// service does with it, by the row's telling.
#include <cmath>
#include <string>

#include "sim/host/Number.h"
#include "sim/host/Printable.h"
#include "sim/scenario/Recorder.h"
#include "sim/scenario/Watch.h"

namespace sim {
namespace {
// A joint command that takes longer than this is told with its length.
constexpr double kLongMoveSeconds = 60.0;
}  // namespace

std::string Recorder::Describe(const Command& c, bool* refused) const {
  const std::string line = Written(c);
  *refused = false;
  switch (c.row->telling) {
    case Telling::kNothing:
      return {};
    case Telling::kVerb:
      return line;
    case Telling::kBoot:
      return "boot: init, then start (gains, start-up postures, home)";
    case Telling::kFault:
      return "fault: " + line;
    case Telling::kBatch:
      return "batch: targets, speeds and accelerations of all joints";
    case Telling::kRaw:
      // The bytes themselves would drown the line.
      return std::string(c.row->name) + " " + c.name + ": a raw message of " + std::to_string(c.bytes.size()) +
             " bytes";
    case Telling::kHand: {
      const int channel = ChannelOfLocator(c.name);
      const std::string joint = channel >= 0 ? channels_[static_cast<size_t>(channel)].name : Printable(c.name);
      return line + ": a hand moves " + joint + " to " + Shortest(c.value) + "°";
    }
    case Telling::kMotion: {
      if (c.number == 0) return line + ": stop repeating the motion that plays";
      const std::string times = c.number == 1 ? "once" : std::to_string(c.number) + " times";
      *refused = playing_ || !ready_;
      if (playing_) return line + ": a motion plays; only its repeat count and frames per vector change";
      if (!ready_) return line + ": the name is ignored until the start-up has sent \"GO\"";
      return line + ": play " + WrittenName(c.name) + " " + times;
    }
    case Telling::kJoint: {
      const double value = c.amount / 100.0;
      *refused = true;
      if (c.letter != 'J' && c.letter != 'V' && c.letter != 'A') return line + ": a letter the service ignores";
      // The service keeps values for any key, but sends frames only for the design's joints.
      if (ChannelOfKey(c.key) < 0) {
        return line + ": the design has no joint " + std::to_string(c.key) + "; the service ignores it";
      }
      const std::string joint = JointName(c.key);
      *refused = false;
      if (c.letter == 'V') return line + ": " + joint + " at most " + Fixed(value, 2) + "°/s";
      if (c.letter == 'A') return line + ": " + joint + " accelerates at " + Fixed(value, 2) + "°/s²";
      const std::string text = line + ": " + joint + " to " + Fixed(value, 2) + "°";
      *refused = !ready_ || playing_;
      if (!ready_) return text + " (dropped: J is taken only once the start-up has sent \"GO\")";
      if (playing_) return text + " (dropped: J is not taken while a motion plays)";
      // From rest the joint never goes faster than its limit: a lower bound.
      const auto channel = static_cast<size_t>(ChannelOfKey(c.key));
      const double limit = speedLimit_[channel];
      if (watch_ != nullptr && watch_->Resting(channel) && limit > 0 && !std::isnan(commanded_[channel])) {
        const double seconds = std::fabs(value - commanded_[channel]) / limit;
        if (seconds > kLongMoveSeconds) {
          return text + " (at most " + Fixed(limit, 2) + "°/s: a move of at least " + Fixed(std::floor(seconds), 0) +
                 " s)";
        }
      }
      return text;
    }
  }
  return {};
}

}  // namespace sim
