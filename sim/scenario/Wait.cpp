#include <algorithm>
#include <cmath>
#include <string>

#include "sim/host/Frame.h"
#include "sim/scenario/Scenario.h"

namespace sim {

namespace {
// A year of robot time: more is a typo.
constexpr double kMaxWaitSeconds = 365.0 * 24 * 3600;
// A wait with no time: until the robot holds no command, as in live use.
constexpr double kStillWaitSeconds = 60.0;
constexpr uint64_t kStopSlice = 125;

bool Still(Host& host) { return !host.robot().Holds() && !host.OwesFirstReady(); }
}  // namespace

bool ScenarioRunner::ReadWait(const Tokens& t, Command* c, std::string* reason) const {
  c->hasNumber = t.size() == 2;
  c->value = kStillWaitSeconds;
  if (!c->hasNumber) return true;
  const std::string text(t[1]);
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(seconds >= 0) || seconds > kMaxWaitSeconds) {
    *reason = "wait: '" + Printable(text) + "' is not a number of seconds from 0 to a year";
    return false;
  }
  c->value = seconds;
  return true;
}

// The robot plays what it is sent while the time lasts and stands idle
// otherwise; a vector that overruns the end is played whole. With no time
// given, the wait ends as soon as the robot holds no command.
bool ScenarioRunner::Wait(const Command& c, std::string* reason) {
  sim::Robot& robot = host_.robot();
  const bool untilStill = !c.hasNumber;
  const uint64_t until = robot.FrameClock() + static_cast<uint64_t>(std::llround(c.value / sim::kFrameSeconds));
  while (robot.FrameClock() < until) {
    if (untilStill && Still(host_)) return true;
    if (host_.Connected(Peer::kRobot) && (robot.Holds() || host_.OwesFirstReady())) {
      const uint64_t before = robot.FrameClock();
      host_.ReadySignal();
      // A vector of no frames takes no time; the robot then waits a frame.
      if (robot.FrameClock() == before) robot.PassTime(1);
    } else if (stop_ == nullptr) {
      robot.PassTime(until - robot.FrameClock());
    } else {
      // A second at a time, told as it passes, so that a stop ends it.
      robot.PassTime(std::min<uint64_t>(until - robot.FrameClock(), kStopSlice));
      if (observer_ != nullptr) observer_->TimePassed();
    }
    if (Stopped()) return true;
  }
  if (untilStill && !Still(host_)) {
    *reason = "wait: the robot still moves after 60 s (give wait SECONDS, or run)";
    return false;
  }
  return true;
}

}  // namespace sim
