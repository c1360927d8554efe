/*
 * Turns the service's events and the scenario's lines into per-frame rows for the row sinks and
 * into timed account lines. Setup builds the design's channels and sizes every per-channel array;
 * it runs on the first event or in Finish, whichever comes first. OnEvent buffers each "vector"
 * event in held_, heldEntries_ and values_, and maps opened primitive ids to channels. Sync runs
 * before and after every line and event: it writes rows for the frames the robot clock has passed,
 * then resamples the measured angles. BeforeLine stores a line's description as pending text,
 * which AfterLine accounts or drops, and Account flushes that text first so the order is kept.
 */
#include "sim/Recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "service/Vocabulary.h"
#include "sim/Joints.h"
#include "sim/Watch.h"

namespace sim {
namespace {

constexpr const char* kVectorSubject = "Quelbor.Joints.OCommandVectorData.S";
constexpr const char* kLoadPrefix = "Quelbor::LoadMTN(): ";
constexpr const char* kDesignPrefix = "Robot design detected: ";

// Microradians to degrees: for example 1570796 gives about 90.0.
double Degrees(int32_t microRadians) { return microRadians / 1000000.0 * 180.0 / std::numbers::pi; }

// A decimal token as a number; nullopt-like NaN when it is none.
double Number(std::string_view token) {
  const std::string text(token);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The whole token must parse and must not be empty, so "-3.5" gives -3.5, while "12a" and ""
  // both give NaN.
  return end == text.c_str() + text.size() && !text.empty() ? v : std::numeric_limits<double>::quiet_NaN();
}

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
  return buf;
}

// Joins the tokens with one space each, so a described line shows neither its comment nor its
// extra blanks: {"mover","J","3"} gives "mover J 3".
std::string Join(const std::vector<std::string_view>& tokens) {
  std::string out;
  for (std::string_view t : tokens) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// Maps the text after the load prefix to an explanation. "stat" must match exactly and the others
// match by prefix, tested in this order. Any other reason gives "refused".
std::string WhyNotLoaded(std::string_view reason, bool secondDesign, const std::string& path) {
  if (reason == "stat") return "no such file in the motion directory (see --motion-dir)";
  if (reason.starts_with("can't open")) return "the file cannot be opened";
  if (reason.starts_with("fread()")) return "the file could not be read whole";
  if (reason.starts_with("allocation")) return "out of memory";
  if (reason.starts_with("bad name")) return "only a plain file name is accepted";
  if (reason.starts_with("MTN file incompatible")) {
    return "not a motion file for this design; ask quelbor-mtn check " + path + " --design " +
           (secondDesign ? "KTV-3" : "PLQ-500") + " why";
  }
  return "refused";
}

}  // namespace

// Everything from the first '#' on is dropped, and the rest is split on the blank characters
// below. For example "mover J 3 4500  # x" gives {"mover","J","3","4500"}, and a line that is
// blank or only a comment gives an empty list.
std::vector<std::string_view> LineTokens(std::string_view line) {
  if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string_view> out;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Converts the orientation quaternion (w, x, y, z) to roll, pitch and yaw in degrees; the identity
// (1, 0, 0, 0) gives 0, 0, 0.
BodyAngles AnglesOf(const BodyState& body) {
  const auto& [w, x, y, z] = body.orientation;
  constexpr double kDeg = 180.0 / std::numbers::pi;
  BodyAngles a;
  a.roll = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)) * kDeg;
  // Rounding can push the asin argument just past ±1, and clamping keeps the result from becoming
  // NaN.
  a.pitch = std::asin(std::clamp(2 * (w * y - z * x), -1.0, 1.0)) * kDeg;
  a.yaw = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z)) * kDeg;
  return a;
}

const char* ChainName(int chain) {
  static_assert(kNumChains == vocab::kNumChains);
  // Any chain outside 0 .. kNumChains - 1 is named "?".
  return chain >= 0 && chain < kNumChains ? vocab::kChainNames[static_cast<size_t>(chain)] : "?";
}

std::vector<Channel> ChannelsOf(bool secondDesign) {
  const std::span<const JointName> joints = JointsOf(secondDesign);
  constexpr size_t kListed = 18;
  std::vector<Channel> out;
  // Only the first kListed joints become regular channels, named and chained from the vocabulary
  // by key.
  for (size_t i = 0; i < joints.size() && i < kListed; ++i) {
    out.push_back(
        Channel{vocab::NameOfKey(joints[i].key), joints[i].locator, joints[i].key, vocab::ChainOfKey(joints[i].key)});
  }
  // Sorting by key is stable, so joints that share a key keep the order JointsOf gives them.
  std::stable_sort(out.begin(), out.end(), [](const Channel& a, const Channel& b) { return a.key < b.key; });
  // The ears carry the keys of head joints; list them after the head.
  const auto afterHead = std::find_if(out.begin(), out.end(), [](const Channel& c) { return c.chain != 0; });
  std::vector<Channel> ears;
  // Joints past kListed are taken as ears: they get a short name from their locator and chain 0.
  for (size_t i = kListed; i < joints.size(); ++i) {
    ears.push_back(Channel{ShortNameOf(joints[i].locator, secondDesign), joints[i].locator, joints[i].key, 0});
  }
  out.insert(afterHead, ears.begin(), ears.end());
  return out;
}

// Holds host by reference, so the host must outlive the recorder.
Recorder::Recorder(Host& host, AccountFn account) : host_(host), account_(std::move(account)) {}

void Recorder::Setup() {
  setUp_ = true;
  // Channels come first because every array below is sized to them.
  secondDesign_ = IsSecondDesign(host_.design(), host_.designFailure() != oSUCCESS);
  channels_ = ChannelsOf(secondDesign_);
  const size_t n = channels_.size();
  ids_.assign(n, kInvalidPrimitiveId);
  commandedRaw_.assign(n, 0);
  // NaN marks a channel that has never been commanded. EmitRows then takes its first value even
  // when that value equals the raw 0, and WatchBody skips it in the error statistics.
  commanded_.assign(n, std::numeric_limits<double>::quiet_NaN());
  measured_.assign(n, 0.0);
  clock_ = host_.robot().FrameClock();
  for (RowSink* s : sinks_) s->Begin(channels_);
  hasBody_ = host_.robot().Body(&body_);
  if (hasBody_) {
    // Asks the robot to keep per-frame records so that EmitRows can read the angles each frame
    // ended with. The strain and error arrays exist only in this case.
    host_.robot().KeepFrames(true);
    for (RowSink* s : sinks_) s->BeginBody();
    strainFrames_.assign(n, 0);
    strainKind_.assign(n, 0);
    largestError_.assign(n, 0.0);
    largestErrorFrame_.assign(n, 0);
  }
  rowMeasured_.assign(n, 0.0);
  SampleMeasured();
}

void Recorder::SampleMeasured() {
  const Robot& robot = host_.robot();
  for (size_t c = 0; c < channels_.size(); ++c) {
    // Once an "open" event has given the channel a primitive id, the angle is read by that id;
    // until then it is read by locator.
    const int32_t v = ids_[c] != kInvalidPrimitiveId ? robot.AngleOf(ids_[c]) : robot.Angle(channels_[c].locator);
    measured_[c] = Degrees(v);
  }
}

void Recorder::Sync() {
  if (!setUp_) return;
  const uint64_t now = host_.robot().FrameClock();
  // Rows cover frames clock_ .. now - 1. Sampling comes after them, so the measured angles used in
  // those rows are the ones from before the held vectors were applied.
  if (now > clock_) EmitRows(now);
  SampleMeasured();
}

// The robot applied the vectors it held since clock_, one after the other,
// each for as many frames as its longest entry: rows clock_ .. end - 1 show
// their frames; the measured angles are those it had before it applied them.
void Recorder::EmitRows(uint64_t end) {
  // Held vectors are laid back to back from clock_. With clock_ 100 and vectors of 3 and 2 frames
  // they start at 100 and 103 and cover 100..104. Later rows change no command and repeat the last
  // one.
  std::vector<uint64_t> start(held_.size());
  uint64_t at = clock_;
  for (size_t k = 0; k < held_.size(); ++k) {
    start[k] = at;
    at += held_[k].frames;
  }
  for (uint64_t row = clock_; row < end; ++row) {
    for (size_t k = 0; k < held_.size(); ++k) {
      if (row < start[k] || row >= start[k] + held_[k].frames) continue;
      const auto f = static_cast<uint32_t>(row - start[k]);
      // An entry shorter than its vector stops updating after its last frame, so its channel holds
      // the final value. Entries with channel -1 belong to primitives that no channel opened.
      for (uint32_t i = held_[k].firstEntry; i < held_[k].firstEntry + held_[k].entries; ++i) {
        const HeldEntry& e = heldEntries_[i];
        if (e.channel < 0 || f >= e.count) continue;
        const auto c = static_cast<size_t>(e.channel);
        const int32_t v = values_[e.first + f];
        if (v != commandedRaw_[c] || std::isnan(commanded_[c])) {
          // Marks a channel as moved for the approach only if its command changes after the
          // approach began. A channel's first command, where commanded_ is still NaN, does not
          // count.
          if (approaching_ && row >= approachFrom_ && !std::isnan(commanded_[c])) approachMoved_[c] = true;
          commandedRaw_[c] = v;
          commanded_[c] = Degrees(v);
        }
      }
    }
    const Robot::FrameRecord* record = hasBody_ ? host_.robot().FrameAt(row) : nullptr;
    if (record == nullptr) {
      for (RowSink* s : sinks_) s->Row(row, commanded_.data(), measured_.data());
    } else {
      // The robot kept what this frame ended with.
      for (size_t c = 0; c < channels_.size(); ++c) {
        // JointOf maps the primitive id to an index in the frame record. If the index is missing
        // or out of range, the angle sampled at the last Sync is used instead.
        const int j = host_.robot().JointOf(ids_[c]);
        rowMeasured_[c] = j >= 0 && static_cast<size_t>(j) < record->angle.size()
                              ? Degrees(record->angle[static_cast<size_t>(j)])
                              : measured_[c];
      }
      // Runs before the sinks get the row, so any stall or tip-over line is accounted as the row
      // is written; it needs rowMeasured_ filled first.
      WatchBody(row, *record);
      for (RowSink* s : sinks_) {
        s->Body(row, record->body);
        s->Row(row, commanded_.data(), rowMeasured_.data());
      }
    }
    ++rows_;
  }
  // Records up to end have been written, so the robot may drop them. The three buffers are cleared
  // together because heldEntries_ index into values_ and held_ indexes into heldEntries_.
  if (hasBody_) host_.robot().ForgetFramesBefore(end);
  clock_ = end;
  held_.clear();
  heldEntries_.clear();
  values_.clear();
}

void Recorder::Finish() {
  // Runs Setup when no event ever came, then writes the rows still owed and accounts any pending
  // line.
  if (!setUp_) Setup();
  Sync();
  FlushPendingLine();
  if (hasBody_) {
    host_.robot().Body(&body_);
    for (RowSink* s : sinks_) s->Body(clock_, body_);
  }
  // One last row at clock_ itself, outside the range EmitRows covers, carries the final state, so
  // rows_ counts it separately.
  for (RowSink* s : sinks_) s->Row(clock_, commanded_.data(), measured_.data());
  ++rows_;
  if (approaching_ && !requestedMotion_.empty()) {
    account_(clock_, "approach before " + requestedMotion_ + " still under way when the scenario ended");
    approaching_ = false;
  }
  if (playing_) {
    // A motion still playing gets the end clock_, but its ended flag stays false.
    MotionSpan& m = motions_.back();
    m.end = clock_;
    account_(clock_, "motion " + m.name + " still playing when the scenario ended (" + std::to_string(m.passes) +
                         (m.passes == 1 ? " pass" : " passes") + " begun)");
    playing_ = false;
  }
  if (hasBody_) AccountTrackingErrors();
}

void Recorder::WatchBody(uint64_t frame, const Robot::FrameRecord& record) {
  const BodyAngles a = AnglesOf(record.body);
  // Reports the tip-over once, on the frame it first exceeds kTipOverDegrees. It is armed again
  // only after both roll and pitch drop below half that limit. A reading that sways just around
  // the limit is therefore reported once.
  const bool over = std::fabs(a.roll) > kTipOverDegrees || std::fabs(a.pitch) > kTipOverDegrees;
  if (over && !tipped_) {
    Account(frame, "the robot tips over: roll " + Fixed(a.roll, 1) + "°, pitch " + Fixed(a.pitch, 1) + "° (beyond " +
                       Fixed(kTipOverDegrees, 0) + "°)");
  }
  // Counted again once it is well up.
  if (over) {
    tipped_ = true;
  } else if (std::fabs(a.roll) < kTipOverDegrees / 2 && std::fabs(a.pitch) < kTipOverDegrees / 2) {
    tipped_ = false;
  }
  for (size_t c = 0; c < channels_.size(); ++c) {
    const int j = host_.robot().JointOf(ids_[c]);
    const uint8_t strain = j >= 0 && static_cast<size_t>(j) < record.strained.size()
                               ? record.strained[static_cast<size_t>(j)]
                               : uint8_t{0};
    // Counts consecutive strained frames and resets the count on any frame without strain.
    // strainKind_ keeps the last nonzero kind.
    strainFrames_[c] = strain != 0 ? strainFrames_[c] + 1 : 0;
    if (strain != 0) strainKind_[c] = strain;
    // The test is equality, so it fires once per run. With kStallFrames 3 and frame 10, since is
    // 8, the first of frames 8, 9 and 10.
    if (strainFrames_[c] == kStallFrames) {
      const uint64_t since = frame + 1 - kStallFrames;
      Account(frame,
              channels_[c].name + " stalls " +
                  (strainKind_[c] == Robot::kAgainstRange ? "against the end of its range" : "at its torque limit") +
                  " since " + Fixed(static_cast<double>(since) / kFramesPerSecond, 3) + " s");
    }
    if (std::isnan(commanded_[c])) continue;
    const double error = std::fabs(commanded_[c] - rowMeasured_[c]);
    // The comparison is strict, so the first frame that reaches the largest error keeps it.
    if (error > largestError_[c]) {
      largestError_[c] = error;
      largestErrorFrame_[c] = frame;
    }
  }
}

void Recorder::AccountTrackingErrors() {
  std::string text = "largest tracking error (commanded - measured) per joint:";
  for (size_t c = 0; c < channels_.size(); ++c) {
    // A joint whose error stayed 0 gets no time.
    text += (c == 0 ? " " : ", ") + channels_[c].name + " " + Fixed(largestError_[c], 2) + "°";
    if (largestError_[c] > 0)
      text += " at " + Fixed(static_cast<double>(largestErrorFrame_[c]) / kFramesPerSecond, 3) + " s";
  }
  account_(clock_, text);
}

void Recorder::Account(uint64_t frame, std::string text) {
  // Any pending description of the current line is accounted first, so the line comes before
  // whatever it caused.
  FlushPendingLine();
  account_(frame, text);
}

void Recorder::FlushPendingLine() {
  if (!havePending_) return;
  // The flag is cleared before account_ runs, so the text cannot be sent twice.
  havePending_ = false;
  account_(pendingFrame_, pendingText_);
}

std::string Recorder::JointName(int64_t key) const {
  for (const Channel& c : channels_) {
    // Ears share the keys of head joints and are skipped, so a key names the head joint. An
    // unknown key gives "joint N".
    if (c.key == key && c.name.rfind("ear", 0) != 0) return c.name;
  }
  return "joint " + std::to_string(key);
}

int Recorder::ChannelOf(std::string_view joint) const {
  const double key = Number(joint);
  for (size_t c = 0; c < channels_.size(); ++c) {
    const bool ear = channels_[c].name.rfind("ear", 0) == 0;
    // A numeric token matches the key of a channel that is not an ear, and any other token matches
    // a locator exactly. For example "3" finds key 3. The result is -1 when nothing matches.
    if (std::isnan(key) ? channels_[c].locator == joint : (channels_[c].key == key && !ear)) return static_cast<int>(c);
  }
  return -1;
}

std::string Recorder::Describe(const std::vector<std::string_view>& t, bool* refused) const {
  // t must not be empty. The result is empty for lines that get no description, and *refused
  // reports whether the service would ignore the line.
  const std::string_view verb = t[0];
  const std::string line = Join(t);
  *refused = false;
  if (verb == "mover" && t.size() == 4) {
    const double key = Number(t[2]);
    // Values come in hundredths of a degree, so "mover J 3 4500" means 45.00°.
    const double value = Number(t[3]) / 100.0;
    const std::string joint = std::isnan(key) ? std::string(t[2]) : JointName(static_cast<int64_t>(key));
    const bool letter = t[1] == "J" || t[1] == "V" || t[1] == "A";
    *refused = true;
    if (!letter) return line + ": a letter the service ignores";
    // The service keeps values for any key, but sends frames only for the design's joints.
    if (ChannelOf(t[2]) < 0)
      return line + ": the design has no joint " + std::string(t[2]) + "; the service ignores it";
    if (t[1] == "J") {
      std::string text = line + ": " + joint + " to " + Fixed(value, 2) + "°";
      if (!ready_) return text + " (dropped: J is taken only once the start-up has sent \"GO\")";
      if (playing_) return text + " (dropped: J is not taken while a motion plays)";
      *refused = false;
      return text;
    }
    *refused = false;
    if (t[1] == "V") return line + ": " + joint + " at most " + Fixed(value, 2) + "°/s";
    return line + ": " + joint + " accelerates at " + Fixed(value, 2) + "°/s²";
  }
  if (verb == "play" && t.size() >= 3) {
    const std::string name(t[1]);
    // A count of 0 or +0 only stops the repeating and is never refused.
    if (t[2] == "0" || t[2] == "+0") return line + ": stop repeating the motion that plays";
    const std::string times = t[2] == "1" ? "once" : std::string(t[2]) + " times";
    *refused = playing_ || !ready_;
    if (playing_) return line + ": a motion plays; only its repeat count and frames per vector change";
    if (!ready_) return line + ": the name is ignored until the start-up has sent \"GO\"";
    return line + ": play " + name + " " + times;
  }
  if (verb == "batch") return "batch: targets, speeds and accelerations of all joints";
  if (verb == "send" && t.size() >= 2) {
    size_t digits = 0;
    // Counts the characters of every token after t[1], two per byte: "send X 0a0b 0c" has 6 digits
    // and so 3 bytes.
    for (size_t i = 2; i < t.size(); ++i) digits += t[i].size();
    return "send " + std::string(t[1]) + ": a raw message of " + std::to_string(digits / 2) + " bytes";
  }
  if (verb == "boot") return "boot: init, then start (gains, start-up postures, home)";
  if (verb == "init" || verb == "start" || verb == "stop" || verb == "destroy") return std::string(verb);
  if (verb == "pose" && t.size() == 3) {
    const double key = Number(t[1]);
    const std::string joint = std::isnan(key) ? std::string(t[1]) : JointName(static_cast<int64_t>(key));
    return line + ": a hand moves " + joint + " to " + std::string(t[2]) + "°";
  }
  if (verb.starts_with("fail-") || verb == "short-read" || verb == "design-fails") return "fault: " + line;
  return {};
}

void Recorder::BeforeLine(std::string_view line) {
  const std::vector<std::string_view> tokens = LineTokens(line);
  if (tokens.empty()) return;
  // Rows up to this frame are written with the commands from before the line, and the previous
  // line's text is accounted.
  Sync();
  FlushPendingLine();
  bool refused = false;
  std::string text = Describe(tokens, &refused);
  refusals_ += refused;
  const std::string_view verb = tokens[0];
  // Follows the acceptance rule Describe uses for play, read before this line changes ready_. It
  // starts an approach at the current frame with no channel yet marked as moved.
  const bool starts =
      verb == "play" && tokens.size() >= 3 && tokens[2] != "0" && tokens[2] != "+0" && ready_ && !playing_;
  if (starts) {
    requestedMotion_ = std::string(tokens[1]);
    approaching_ = true;
    approachFrom_ = host_.robot().FrameClock();
    approachMoved_.assign(channels_.size(), false);
  }
  if (watch_ != nullptr) {
    // The joint is token 2 for mover (after the letter) and token 1 for the other verbs.
    const size_t joint = verb == "mover" ? 2 : 1;
    const int channel = tokens.size() > joint ? ChannelOf(tokens[joint]) : -1;
    if (verb == "mover" && tokens.size() == 4 && tokens[1] == "J" && !refused && channel >= 0) {
      // Only an accepted J target for a known channel becomes a watch target. A hand pose records
      // a move, while batch, send or a starting motion clear all targets.
      watch_->Target(static_cast<size_t>(channel), Number(tokens[3]) / 100.0);
    } else if (verb == "pose" && channel >= 0) {
      watch_->Moved(static_cast<size_t>(channel));
    } else if (verb == "batch" || verb == "send" || starts) {
      watch_->ForgetTargets();
    }
  }
  // A lifecycle line leaves the service idle until its next "GO".
  static constexpr std::string_view kLifecycle[] = {"boot", "init", "start", "stop", "destroy"};
  for (std::string_view lifecycle : kLifecycle) {
    if (verb != lifecycle) continue;
    ready_ = false;
    if (watch_ != nullptr) watch_->ForgetTargets();
  }
  if (text.empty()) return;
  havePending_ = true;
  // Stamped with the frame the line began at. AfterLine decides whether it is accounted.
  pendingFrame_ = host_.robot().FrameClock();
  pendingText_ = std::move(text);
}

void Recorder::AfterLine(bool ok) {
  // A failed line's description is dropped rather than accounted.
  if (ok) {
    FlushPendingLine();
  } else {
    havePending_ = false;
  }
  Sync();
}

void Recorder::OnEvent(const Event& e) {
  if (!setUp_) Setup();
  // The sync comes first, so a vector arriving now starts at the new clock_ and is not spread over
  // earlier frames.
  Sync();
  if (e.event == "vector") {
    if (e.subject != kVectorSubject) return;
    // frames starts at 0 and becomes the longest entry's length.
    HeldVector h{static_cast<uint32_t>(heldEntries_.size()), static_cast<uint32_t>(e.entries.size()), 0};
    for (const VectorEntry& entry : e.entries) {
      int channel = -1;
      // Unknown primitives still store an entry, with channel -1, so that the values_ offsets stay
      // aligned.
      const int64_t slot = static_cast<int64_t>(entry.primitive) - Robot::kFirstPrimitive;
      if (slot >= 0 && slot < static_cast<int64_t>(channelOfId_.size()))
        channel = channelOfId_[static_cast<size_t>(slot)];
      const auto count = static_cast<uint32_t>(entry.frames.size());
      heldEntries_.push_back(HeldEntry{channel, static_cast<uint32_t>(values_.size()), count});
      values_.insert(values_.end(), entry.frames.begin(), entry.frames.end());
      h.frames = std::max(h.frames, count);
    }
    held_.push_back(h);
  } else if (e.event == "open") {
    // Failed opens and ids below the first primitive are ignored. When several channels share the
    // locator, each gets the id and channelOfId_ keeps the last one.
    if (e.status != oSUCCESS || e.primitive < Robot::kFirstPrimitive) return;
    for (size_t c = 0; c < channels_.size(); ++c) {
      if (channels_[c].locator != e.locator) continue;
      ids_[c] = e.primitive;
      const auto slot = static_cast<size_t>(e.primitive - Robot::kFirstPrimitive);
      if (channelOfId_.size() <= slot) channelOfId_.resize(slot + 1, -1);
      channelOfId_[slot] = static_cast<int>(c);
    }
  } else if (e.event == "report") {
    OnReport(e);
  } else if (e.event == "start") {
    // Only the "GO" text ends the start-up. It unlocks J targets and motion names.
    if (e.text != "GO") return;
    goFrames_.push_back(e.frame);
    ready_ = true;
    Account(e.frame, "start-up finished: \"GO\", the robot stands in its home posture");
  } else if (e.event == "log") {
    OnLog(e);
  }
}

void Recorder::OnLog(const Event& e) {
  std::string_view text = e.text;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (showLog_) Account(e.frame, "log: " + std::string(text));
  if (text.starts_with(kDesignPrefix)) {
    Account(e.frame, "service loaded on robot design " +
                         std::string(text.substr(std::string_view(kDesignPrefix).size())) +
                         (secondDesign_ ? " (the second design)" : " (the first design)"));
  } else if (text.starts_with(kLoadPrefix)) {
    const std::string_view reason = text.substr(std::string_view(kLoadPrefix).size());
    // A refused load counts as a refusal and ends the approach that the play line began.
    ++refusals_;
    approaching_ = false;
    Account(e.frame,
            "motion " + requestedMotion_ + " not loaded (\"" + std::string(reason) + "\"): " +
                WhyNotLoaded(reason, secondDesign_,
                             (host_.motionDirectory() == "." ? "" : host_.motionDirectory() + "/") + requestedMotion_));
  } else if (e.priority >= 1 && !showLog_) {
    Account(e.frame, "service log: " + std::string(text));
  }
}

// Told when the motion starts, once its approach is over. The first report
// holds key frame 0 and the measured angles, column by column.
void Recorder::Approached(const Event& e) {
  // Runs once per approach. Reports the time since approachFrom_ and the channels marked as moved,
  // or explains why no joint moved.
  if (!approaching_) return;
  approaching_ = false;
  const uint64_t frame = e.frame;
  std::string moved;
  int count = 0;
  for (size_t c = 0; c < channels_.size(); ++c) {
    if (!approachMoved_[c]) continue;
    moved += (count++ ? ", " : "") + channels_[c].name;
  }
  if (count == 0) {
    const std::vector<std::string> columns = MotionColumnsOf(secondDesign_);
    const size_t n = columns.size();
    double gap = 0;
    std::string joint;
    // values[0] is the key frame index, followed by n key-frame values and n measured values. The
    // loop runs only when all 2n are present. The gap is in hundredths, so 250 means 2.50°.
    for (size_t i = 0; i < n && 2 * n < e.values.size(); ++i) {
      const double d = std::fabs(e.values[1 + i] - e.values[1 + n + i]) / 100.0;
      if (d > gap) {
        gap = d;
        joint = ShortNameOf(columns[i]);
      }
    }
    Account(frame, "no approach before " + requestedMotion_ + ": every joint stands within 45° of its first key frame" +
                       (gap >= 0.01 ? "; " + joint + ", " + Fixed(gap, 2) + "° away, goes there in one frame" : ""));
    return;
  }
  Account(frame, "approach before " + requestedMotion_ + ": " +
                     Fixed(static_cast<double>(frame - approachFrom_) / kFramesPerSecond, 3) + " s in which " +
                     std::to_string(count) + (count == 1 ? " joint moved: " : " joints moved: ") + moved);
}

void Recorder::OnReport(const Event& e) {
  if (e.values.empty()) return;
  const int32_t index = e.values[0];
  // keyFrames grows to one past the highest index reported while playing.
  if (playing_ && index >= motions_.back().keyFrames) motions_.back().keyFrames = index + 1;
  if (index == 0) {
    // Index 0 while playing begins another pass. Otherwise it starts the motion and ends its
    // approach.
    if (playing_) {
      ++motions_.back().passes;
      motions_.back().passStarts.push_back(e.frame);
      return;
    }
    Approached(e);
    playing_ = true;
    motions_.push_back(MotionSpan{requestedMotion_, e.frame, e.frame, 1, false, {e.frame}, 1});
    Account(e.frame, "motion " + requestedMotion_ + " started");
  } else if (index == -1 && playing_) {
    playing_ = false;
    MotionSpan& m = motions_.back();
    m.end = e.frame;
    m.ended = true;
    Account(e.frame, "motion " + m.name + " ended: " + std::to_string(m.passes) +
                         (m.passes == 1 ? " pass in " : " passes in ") +
                         Fixed(static_cast<double>(m.end - m.begin) / kFramesPerSecond, 3) + " s");
  }
}

}  // namespace sim
