/*
 * Follows a scenario run, turning service events and command lines into per-frame rows for the
 * sinks, account lines and findings. "open" events map primitive ids to channels, and "vector"
 * events are held until the frame clock moves on. Sync then has EmitRows replay the held vectors
 * frame by frame into commanded angles. Each row's measured angles come from the robot's kept
 * frame records when it has a body, otherwise from the last sample. With a body model it also
 * poses the model for stance, ground and ZMP, and watches for tipping, falls, stalls and tracking
 * errors. BeforeCommand and AfterCommand bracket each scenario line, and Finish must come last.
 */
#include "sim/scenario/Recorder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "service/Vocabulary.h"
#include "sim/host/Joints.h"
#include "sim/host/Number.h"
#include "sim/physics/Body.h"
#include "sim/physics/Dynamics.h"
#include "sim/scenario/Watch.h"

namespace sim {
namespace {

// A vector event with any other subject is ignored.
constexpr const char* kVectorSubject = "Quelbor.Joints.OCommandVectorData.S";
// The text after this prefix is the load failure's reason, which WhyNotLoaded matches.
constexpr const char* kLoadPrefix = "Quelbor::LoadMTN(): ";
constexpr const char* kDesignPrefix = "Robot design detected: ";
// NaN in speedLimit_ means the account does not know the joint's speed limit.
constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

// Example: 1745329 µrad is 1.745329 rad, which is 100.0°.
double Degrees(int32_t microRadians) { return microRadians / 1000000.0 * 180.0 / std::numbers::pi; }

// The checks run in order and the first match wins; "stat" must match exactly and the others by
// prefix, and any other reason reads "refused".
std::string WhyNotLoaded(std::string_view reason, DesignId designId, const std::string& path) {
  if (reason == "stat") return "no such file in the motion directory (see --motion-dir)";
  if (reason.starts_with("can't open")) return "the file cannot be opened";
  if (reason.starts_with("fread()")) return "the file could not be read whole";
  if (reason.starts_with("allocation")) return "out of memory";
  if (reason.starts_with("bad name")) return "only a plain file name is accepted";
  if (reason.starts_with("MTN file incompatible")) {
    return "not a motion file for this design; ask quelbor-mtn check " + path + " --design " +
           std::string(design::Get(designId).name) + " why";
  }
  return "refused";
}

}  // namespace

Recorder::Recorder(Host& host, AccountFn account) : host_(host), account_(std::move(account)) {}

Recorder::~Recorder() = default;

// Every per-channel vector is sized here, so EmitRows and the watchers may index them only after
// Setup. A commanded_ entry of NaN means the joint has no command yet.
void Recorder::Setup() {
  setUp_ = true;
  design_ = DetectedDesign(host_.design(), host_.designFailure() != oSUCCESS);
  channels_ = ChannelsOf(design_);
  const size_t n = channels_.size();
  ids_.assign(n, kInvalidPrimitiveId);
  commandedRaw_.assign(n, 0);
  commanded_.assign(n, std::numeric_limits<double>::quiet_NaN());
  speedLimit_.assign(n, kUnknown);
  measured_.assign(n, 0.0);
  // Rows start at the current frame, not at frame 0.
  clock_ = host_.robot().FrameClock();
  for (RowSink* s : sinks_) s->Begin(channels_);
  hasBody_ = host_.robot().Body(&body_);
  if (hasBody_) {
    // Frames are kept so that FrameAt can return each frame's record in EmitRows;
    // ForgetFramesBefore releases them.
    host_.robot().KeepFrames(true);
    for (RowSink* s : sinks_) s->BeginBody();
    strainFrames_.assign(n, 0);
    strainKind_.assign(n, 0);
    largestError_.assign(n, 0.0);
    largestErrorFrame_.assign(n, 0);
  }
  rowMeasured_.assign(n, 0.0);
  {
    std::string error;
    model_ = BodyModel::Load(design_, &error);
    if (model_ == nullptr) {
      // Without a model the run goes on; IdealRow and MeasuredZmp are skipped wherever model_ is
      // null.
      account_(clock_, (hasBody_ ? "no feet to watch: " : "no balance to check: ") + error);
    } else {
      pose_.assign(model_->Joints().size(), 0.0);
      // modelJoint_ runs parallel to channels_; a negative entry marks a channel the model has no
      // joint for, and every user skips it.
      for (const Channel& c : channels_) modelJoint_.push_back(model_->JointIndex(c.name));
      ground_ = std::make_unique<GroundTracker>();
      zmp_ = std::make_unique<ZmpTracker>(*model_, kFrameSeconds);
    }
  }
  // This first sample gives measured_ real angles before any row is written.
  SampleMeasured();
}

// Posed anew only when an angle changed.
const Balance& Recorder::IdealFooting() {
  // The stance is computed again only when PoseCommanded reports a change, which is always true on
  // the first call.
  if (PoseCommanded()) {
    // The feet that bore weight before keep it a little longer (hysteresis).
    const std::array<bool, 4> before = footing_.feet;
    // The first stance gets no earlier feet, since footing_ holds none yet.
    footing_ = model_->Stance(footed_ ? &before : nullptr);
    footed_ = true;
  }
  return footing_;
}

void Recorder::IdealRow(uint64_t row) {
  // The cached footing_ is copied, so the ground and ZMP results stay out of it.
  Balance footing = IdealFooting();
  const WholePose place = ground_->Track(*model_, footing.feet, pose_);
  ground_->ToGround(&footing);
  Dynamic d;
  // When Add yields nothing, the footing keeps the stance's own ZMP values.
  if (zmp_->Add(place, footing, &d)) {
    footing.zmp = d.zmp;
    footing.zmpMarginMm = d.marginMm;
    footing.lagMm = d.lagMm;
    footing.tips = d.tips;
  }
  BodyState body;
  body.position = place.position;
  body.orientation = place.orientation;
  for (RowSink* s : sinks_) {
    s->Body(row, body);
    // false marks the footing as ideal; the rows from frame records pass true.
    s->Footing(row, footing, false);
  }
}

// Builds a whole pose from the recorded body place and this row's measured angles; model joints
// without a channel stay at 0 rad.
void Recorder::MeasuredZmp(const Robot::FrameRecord& record, Balance* balance) {
  WholePose place;
  place.position = record.body.position;
  place.orientation = record.body.orientation;
  place.radians.assign(model_->Joints().size(), 0.0);
  for (size_t c = 0; c < channels_.size(); ++c) {
    if (modelJoint_[c] >= 0)
      place.radians[static_cast<size_t>(modelJoint_[c])] = rowMeasured_[c] * std::numbers::pi / 180.0;
  }
  Dynamic d;
  if (zmp_->Add(place, *balance, &d)) {
    balance->zmp = d.zmp;
    balance->zmpMarginMm = d.marginMm;
    balance->lagMm = d.lagMm;
    balance->tips = d.tips;
  }
}

bool Recorder::PoseCommanded() {
  // !posed_ forces the first pose even when every angle equals pose_'s initial zeros.
  bool changed = !posed_;
  for (size_t c = 0; c < channels_.size(); ++c) {
    if (modelJoint_[c] < 0) continue;
    // A joint not yet commanded is posed at its last measured angle.
    const double degrees = std::isnan(commanded_[c]) ? measured_[c] : commanded_[c];
    const double radians = degrees * std::numbers::pi / 180.0;
    double& at = pose_[static_cast<size_t>(modelJoint_[c])];
    // The comparison is exact, so any change at all poses the model again.
    changed = changed || at != radians;
    at = radians;
  }
  if (changed) {
    model_->Pose(pose_);
    posed_ = true;
  }
  return changed;
}

void Recorder::SampleMeasured() {
  const Robot& robot = host_.robot();
  for (size_t c = 0; c < channels_.size(); ++c) {
    // Until an "open" event gives the channel an id, the angle is read by locator.
    const int32_t v = ids_[c] != kInvalidPrimitiveId ? robot.AngleOf(ids_[c]) : robot.Angle(channels_[c].locator);
    measured_[c] = Degrees(v);
  }
}

void Recorder::Sync() {
  if (!setUp_) return;
  const uint64_t now = host_.robot().FrameClock();
  // Rows are written before sampling, so they show the angles held before the robot applied the
  // vectors.
  if (now > clock_) EmitRows(now);
  SampleMeasured();
}

// The robot applied the vectors it held since clock_, one after the other,
// each for as many frames as its longest entry: rows clock_ .. end - 1 show
// their frames; the measured angles are those it had before it applied them.
void Recorder::EmitRows(uint64_t end) {
  // Example: vectors of 3 and 2 frames held from clock_ 100 start at 100 and 103, covering rows
  // 100–102 and 103–104.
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
      for (uint32_t i = held_[k].firstEntry; i < held_[k].firstEntry + held_[k].entries; ++i) {
        const HeldEntry& e = heldEntries_[i];
        // Entries with no channel are skipped. Once an entry's frames run out, its joint keeps its
        // last value.
        if (e.channel < 0 || f >= e.count) continue;
        const auto c = static_cast<size_t>(e.channel);
        const int32_t v = values_[e.first + f];
        // The NaN test takes the first value even when it equals commandedRaw_'s initial 0.
        if (v != commandedRaw_[c] || std::isnan(commanded_[c])) {
          // A joint counts as moved by the approach only if a later value replaces an earlier
          // command.
          if (approaching_ && row >= approachFrom_ && !std::isnan(commanded_[c])) approachMoved_[c] = true;
          commandedRaw_[c] = v;
          commanded_[c] = Degrees(v);
        }
      }
    }
    // There is no record when the robot has no body or kept no record of this frame; the row then
    // uses the ideal model and the last sample.
    const Robot::FrameRecord* record = hasBody_ ? host_.robot().FrameAt(row) : nullptr;
    if (record == nullptr) {
      if (model_ != nullptr) IdealRow(row);
      for (RowSink* s : sinks_) s->Row(row, commanded_.data(), measured_.data());
    } else {
      // The robot kept what this frame ended with.
      for (size_t c = 0; c < channels_.size(); ++c) {
        // JointOf maps the channel's id to the record's joint index; a joint outside the record
        // falls back to the sampled angle.
        const int j = host_.robot().JointOf(ids_[c]);
        rowMeasured_[c] = j >= 0 && static_cast<size_t>(j) < record->angle.size()
                              ? Degrees(record->angle[static_cast<size_t>(j)])
                              : measured_[c];
      }
      WatchBody(row, *record);
      footing_ = *record->balance;
      // footing_ takes the robot's measured balance, and the measured ZMP is added over it.
      if (model_ != nullptr) MeasuredZmp(*record, &footing_);
      for (RowSink* s : sinks_) {
        s->Body(row, record->body);
        s->Footing(row, footing_, true);
        s->Row(row, commanded_.data(), rowMeasured_.data());
      }
    }
    ++rows_;
  }
  // Rows up to end - 1 are written, so those frames are no longer needed.
  if (hasBody_) host_.robot().ForgetFramesBefore(end);
  clock_ = end;
  held_.clear();
  heldEntries_.clear();
  values_.clear();
}

void Recorder::Finish() {
  // Setup runs here when no event came, so a closing row is still written.
  if (!setUp_) Setup();
  Sync();
  FlushPendingLine();
  SettleWhenIdle();
  if (hasBody_) {
    host_.robot().Body(&body_);
    for (RowSink* s : sinks_) {
      s->Body(clock_, body_);
      s->Footing(clock_, footing_, true);
    }
  } else if (model_ != nullptr) {
    IdealRow(clock_);
  }
  // The closing row at clock_ uses the last sampled angles.
  for (RowSink* s : sinks_) s->Row(clock_, commanded_.data(), measured_.data());
  ++rows_;
  // An empty requestedMotion_ means no play had named a motion.
  if (approaching_ && !requestedMotion_.empty()) {
    account_(clock_, "approach before " + requestedMotion_ + " still under way when the scenario ended");
    approaching_ = false;
  }
  if (playing_) {
    MotionSpan& m = motions_.back();
    m.end = clock_;
    account_(clock_, "motion " + m.name + " still playing when the scenario ended (" + std::to_string(m.passes) +
                         (m.passes == 1 ? " pass" : " passes") + " begun)");
    playing_ = false;
  }
  // largestError_ is sized only when there is a body.
  if (hasBody_) AccountTrackingErrors();
}

void Recorder::WatchBody(uint64_t frame, const Robot::FrameRecord& record) {
  const BodyAngles a = AnglesOf(record.body);
  const bool over = std::fabs(a.roll) > kTipOverDegrees || std::fabs(a.pitch) > kTipOverDegrees;
  if (over && !tipped_) {
    const std::string text = "the robot tips over: roll " + Fixed(a.roll, 1) + "°, pitch " + Fixed(a.pitch, 1) +
                             "° (beyond " + Fixed(kTipOverDegrees, 0) + "°)";
    findings_.Add(Finding::kTipOver, frame, text);
    Account(frame, text);
  }
  // Counted again once it is well up.
  if (over) {
    tipped_ = true;
  } else if (std::fabs(a.roll) < kTipOverDegrees / 2 && std::fabs(a.pitch) < kTipOverDegrees / 2) {
    tipped_ = false;
  }
  WatchFall(frame, record);
  for (size_t c = 0; c < channels_.size(); ++c) {
    const int j = host_.robot().JointOf(ids_[c]);
    const uint8_t strain = j >= 0 && static_cast<size_t>(j) < record.strained.size()
                               ? record.strained[static_cast<size_t>(j)]
                               : uint8_t{0};
    // Counts consecutive strained frames; any unstrained frame resets the count.
    strainFrames_[c] = strain != 0 ? strainFrames_[c] + 1 : 0;
    if (strain != 0) strainKind_[c] = strain;
    // Equality tells a stall once per streak. A streak of kStallFrames ending at frame f began at
    // f + 1 - kStallFrames.
    if (strainFrames_[c] == kStallFrames) {
      const uint64_t since = frame + 1 - kStallFrames;
      Account(frame,
              channels_[c].name + " stalls " +
                  (strainKind_[c] == Robot::kAgainstRange ? "against the end of its range" : "at its torque limit") +
                  " since " + Fixed(static_cast<double>(since) / kFramesPerSecond, 3) + " s");
    }
    // Errors count only from trackFrom_, which "GO" sets and a lifecycle line pushes to
    // UINT64_MAX.
    if (std::isnan(commanded_[c]) || frame < trackFrom_) continue;
    const double error = std::fabs(commanded_[c] - rowMeasured_[c]);
    if (error > largestError_[c]) {
      largestError_[c] = error;
      largestErrorFrame_[c] = frame;
    }
  }
}

// From "GO" on: tilted past the limit, or a foot that the commanded pose
// stands on off the ground for more than half a second.
void Recorder::WatchFall(uint64_t frame, const Robot::FrameRecord& record) {
  // Falls are watched only from the first "GO" on.
  if (goFrames_.empty() || frame < goFrames_.front()) return;
  if (model_ != nullptr && PoseCommanded()) poseFeet_ = model_->Stance().feet;
  const double tilt = TiltOf(record.body);
  std::string why;
  bool footOff = false;
  for (size_t leg = 0; leg < footOff_.size(); ++leg) {
    // Off the ground: higher than a foot of the ideal robot may stand and
    // still bear weight. A four-foot pose rocks a foot a little off the floor
    // on a three-foot stance, and that robot has not fallen.
    const FootPlace& foot = record.body.feet[leg];
    // Centre height minus radius is the foot's lowest point; times 1000 gives millimetres.
    const bool lifted = (foot.centre[2] - foot.radius) * 1000 > BodyModel::kBearingMm;
    // A lifted foot counts only while the commanded pose stands on it.
    footOff_[leg] = poseFeet_[leg] && lifted ? footOff_[leg] + 1 : 0;
    footOff = footOff || footOff_[leg] > 0;
    // Only the first leg to reach the limit in a frame supplies the reason.
    if (footOff_[leg] == kStallFrames && why.empty()) {
      why = "leg" + std::to_string(leg + 1) + "'s foot, which the pose stands on, off the ground since " +
            Fixed(static_cast<double>(frame + 1 - kStallFrames) / kFramesPerSecond, 3) + " s";
    }
  }
  // A tilt past the limit replaces any foot reason.
  if (tilt > maxTilt_) {
    why = "tilted " + Fixed(tilt, 1) + "° against the floor (beyond " +
          Fixed(maxTilt_, maxTilt_ == std::round(maxTilt_) ? 0 : 1) + "°)";
  }
  if (!why.empty() && !fallen_) {
    fallen_ = true;
    const std::string text = "the robot falls: " + why;
    findings_.Add(Finding::kFall, frame, text);
    Account(frame, text);
  }
  // Counted again once it stands well again.
  if (fallen_ && tilt < maxTilt_ / 2 && !footOff) fallen_ = false;
}

void Recorder::AccountTrackingErrors() {
  if (goFrames_.empty()) {
    account_(clock_, "no tracking error told: the start-up never sent \"GO\"");
    return;
  }
  std::string text = "largest tracking error (commanded - measured) per joint, after the start-up:";
  for (size_t c = 0; c < channels_.size(); ++c) {
    // The time of the largest error is given only when it is above 0.
    text += (c == 0 ? " " : ", ") + channels_[c].name + " " + Fixed(largestError_[c], 2) + "°";
    if (largestError_[c] > 0)
      text += " at " + Fixed(static_cast<double>(largestErrorFrame_[c]) / kFramesPerSecond, 3) + " s";
  }
  account_(clock_, text);
}

void Recorder::Refused(uint64_t frame, const std::string& text) {
  // A refusal is both counted as a finding and told in the account.
  findings_.Add(Finding::kRefusal, frame, text);
  Account(frame, text);
}

// A robot that holds no command moves no joint: those that moved rest now,
// however short a time they stood still.
void Recorder::SettleWhenIdle() {
  // All of these must hold before the watch settles: a watch, Setup done, the service loaded, the
  // robot holding nothing, and no first ready still owed.
  if (watch_ != nullptr && setUp_ && host_.Loaded() && !host_.robot().Holds() && !host_.OwesFirstReady()) {
    watch_->Settle();
  }
}

void Recorder::Account(uint64_t frame, std::string text) {
  // The pending line is told first, so the account stays in order.
  FlushPendingLine();
  account_(frame, text);
}

void Recorder::FlushPendingLine() {
  if (!havePending_) return;
  havePending_ = false;
  account_(pendingFrame_, pendingText_);
}

std::string Recorder::JointName(int64_t key) const {
  const int c = ChannelOfKey(key);
  // A key with no channel is printed as "joint N".
  return c >= 0 ? channels_[static_cast<size_t>(c)].name : "joint " + std::to_string(key);
}

// The ears carry the keys of head joints; a key names the head joint.
int Recorder::ChannelOfKey(int64_t key) const {
  // A key outside 0–255 cannot name a joint.
  if (key < 0 || key > 255) return -1;
  const int position = vocab::PositionOfKey(JointsOf(design_), static_cast<unsigned>(key));
  return position < 0 ? -1 : ChannelOfLocator(JointsOf(design_)[static_cast<size_t>(position)].locator);
}

int Recorder::ChannelOfLocator(std::string_view locator) const {
  for (size_t c = 0; c < channels_.size(); ++c) {
    // The first channel with this locator wins.
    if (channels_[c].locator == locator) return static_cast<int>(c);
  }
  return -1;
}

// A play that the service takes begins its approach now; what the line
// begins, AfterCommand keeps or undoes.
void Recorder::BeforeCommand(const Command& c) {
  // Configuration lines come before the service and its robot are there.
  if (!setUp_ && host_.Loaded()) Setup();
  // The rows and the sample are brought up to this line's frame before it is described.
  Sync();
  FlushPendingLine();
  SettleWhenIdle();
  // Describe also sets pendingRefused_, which AfterCommand uses both for the refusal finding and
  // for the watch.
  std::string text = Describe(c, &pendingRefused_);
  // This is saved so that a failed play can restore the earlier motion name.
  motionBefore_ = requestedMotion_;
  // An approach begins only for a play with a nonzero number, after "GO", while no motion plays.
  if (c.verb == Verb::kPlay && c.number != 0 && ready_ && !playing_) {
    requestedMotion_ = Printable(c.name);
    approaching_ = true;
    approachFrom_ = host_.robot().FrameClock();
    approachMoved_.assign(channels_.size(), false);
  }
  // A lifecycle line leaves the service idle until its next "GO".
  if (c.row->kind == VerbKind::kLifecycle) {
    ready_ = false;
    // UINT64_MAX stops the tracking errors until the next "GO".
    trackFrom_ = UINT64_MAX;
    std::fill(speedLimit_.begin(), speedLimit_.end(), kUnknown);
    if (watch_ != nullptr) {
      watch_->ForgetTargets();
      watch_->StartUp(true);
    }
  }
  // The line's text waits as pending, so AfterCommand can drop it when the command fails.
  havePending_ = !text.empty();
  pendingFrame_ = host_.robot().FrameClock();
  pendingText_ = std::move(text);
}

void Recorder::AfterCommand(const Command& c, bool ok) {
  if (!ok) {
    havePending_ = false;
    // The approach is undone only if this line began it, which is the case when it began on the
    // current frame.
    if (c.verb == Verb::kPlay && approaching_ && approachFrom_ == host_.robot().FrameClock()) {
      approaching_ = false;
      requestedMotion_ = motionBefore_;
    }
    Sync();
    return;
  }
  const bool told = havePending_;
  const uint64_t frame = pendingFrame_;
  // These are copied because FlushPendingLine clears the pending state.
  const std::string text = pendingText_;
  FlushPendingLine();
  if (pendingRefused_ && told) findings_.Add(Finding::kRefusal, frame, text);
  if (const int channel = ChannelOfKey(c.key); c.verb == Verb::kMover && c.letter == 'V' && channel >= 0) {
    // The start-up's postures set every joint's speed until "GO".
    speedLimit_[static_cast<size_t>(channel)] = ready_ ? c.amount / 100.0 : kUnknown;
  } else if (c.verb == Verb::kBatch || c.verb == Verb::kSend || c.verb == Verb::kPlay) {
    // These may set speeds the account does not follow.
    std::fill(speedLimit_.begin(), speedLimit_.end(), kUnknown);
  }
  // Refused commands set no targets.
  if (watch_ != nullptr && !pendingRefused_) {
    if (c.verb == Verb::kMover && c.letter == 'J') {
      const int channel = ChannelOfKey(c.key);
      if (channel >= 0) watch_->Target(static_cast<size_t>(channel), c.amount / 100.0);
    } else if (c.verb == Verb::kPose) {
      const int channel = ChannelOfLocator(c.name);
      if (channel >= 0) watch_->Moved(static_cast<size_t>(channel));
    } else if (c.verb == Verb::kBatch || c.verb == Verb::kSend || (c.verb == Verb::kPlay && approaching_)) {
      watch_->ForgetTargets();
    }
  }
  Sync();
}

void Recorder::OnEvent(const Event& e) {
  if (!setUp_) Setup();
  Sync();
  if (e.event == "vector") {
    if (e.subject != kVectorSubject) return;
    // The vector records where its entries start in heldEntries_ and how many there are; its
    // frames grow to the longest entry below.
    HeldVector h{static_cast<uint32_t>(heldEntries_.size()), static_cast<uint32_t>(e.entries.size()), 0};
    for (const VectorEntry& entry : e.entries) {
      int channel = -1;
      // A primitive maps to slot primitive - kFirstPrimitive; a slot outside channelOfId_ leaves
      // the entry without a channel.
      const int64_t slot = static_cast<int64_t>(entry.primitive) - Robot::kFirstPrimitive;
      if (slot >= 0 && slot < static_cast<int64_t>(channelOfId_.size()))
        channel = channelOfId_[static_cast<size_t>(slot)];
      const auto count = static_cast<uint32_t>(entry.frames.size());
      heldEntries_.push_back(HeldEntry{channel, static_cast<uint32_t>(values_.size()), count});
      // Frame values are stored flat, and HeldEntry::first indexes into them.
      values_.insert(values_.end(), entry.frames.begin(), entry.frames.end());
      h.frames = std::max(h.frames, count);
    }
    held_.push_back(h);
  } else if (e.event == "open") {
    // Failed opens and ids below the first primitive are ignored.
    if (e.status != oSUCCESS || e.primitive < Robot::kFirstPrimitive) return;
    for (size_t c = 0; c < channels_.size(); ++c) {
      if (channels_[c].locator != e.locator) continue;
      ids_[c] = e.primitive;
      const auto slot = static_cast<size_t>(e.primitive - Robot::kFirstPrimitive);
      // The table grows to the slot, with -1 for slots not yet opened.
      if (channelOfId_.size() <= slot) channelOfId_.resize(slot + 1, -1);
      channelOfId_[slot] = static_cast<int>(c);
    }
  } else if (e.event == "report") {
    OnReport(e);
  } else if (e.event == "start") {
    if (e.text != "GO") return;
    // The line that led to "GO" is told before it.
    FlushPendingLine();
    // Each "GO" is appended; WatchFall and the tracking errors look at the first.
    goFrames_.push_back(e.frame);
    ready_ = true;
    trackFrom_ = e.frame;
    if (watch_ != nullptr) watch_->StartUp(false);
    Account(e.frame, "start-up finished: \"GO\", the robot stands in its home posture");
  } else if (e.event == "log") {
    OnLog(e);
  } else if (e.event == "robot") {
    Account(e.frame, e.text);
  }
}

void Recorder::OnLog(const Event& e) {
  std::string_view text = e.text;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (showLog_) Account(e.frame, "log: " + std::string(text));
  if (text.starts_with(kDesignPrefix)) {
    const std::string_view name = text.substr(std::string_view(kDesignPrefix).size());
    Account(e.frame, "service loaded on robot design " + std::string(name) +
                         (design_ == DesignId::kSecond ? " (the second design)" : " (the first design)"));
    // The service takes any name but the second design's for the first
    // design: a misspelt name, or another name of the second, loads the
    // first without a word from it.
    if (const std::optional<DesignId> named = DesignNamed(name); !named || *named != design_) {
      const std::string warning = "warning: design " + Printable(name) + " is no name of " + design::Get(design_).name +
                                  ", which the service loaded; did you mean " +
                                  design::Get(named ? *named : NearestDesign(name)).name + "?";
      findings_.Add(Finding::kDesignName, e.frame, warning);
      Account(e.frame, warning);
    }
  } else if (text.starts_with(kLoadPrefix)) {
    const std::string_view reason = text.substr(std::string_view(kLoadPrefix).size());
    // The play's load failed, so no approach follows.
    approaching_ = false;
    Refused(e.frame,
            "motion " + requestedMotion_ + " not loaded (\"" + Printable(reason) + "\"): " +
                WhyNotLoaded(reason, design_,
                             (host_.motionDirectory() == "." ? "" : host_.motionDirectory() + "/") + requestedMotion_));
  } else if (e.priority >= 1 && !showLog_) {
    Account(e.frame, "service log: " + std::string(text));
  }
}

// Told when the motion starts, once its approach is over. The first report
// holds key frame 0 and the measured angles, column by column.
void Recorder::Approached(const Event& e) {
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
    const std::vector<std::string> columns = MotionColumnsOf(design_);
    const size_t n = columns.size();
    double gap = 0;
    std::string joint;
    // The values hold the index, then n key frame values, then n measured values; 2n < size keeps
    // index 1 + n + i in range.
    for (size_t i = 0; i < n && 2 * n < e.values.size(); ++i) {
      // Values are in hundredths, so 4500 is 45°.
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
  // Empty reports are ignored.
  if (e.values.empty()) return;
  const int32_t index = e.values[0];
  // keyFrames grows to one past the highest index seen.
  if (playing_ && index >= motions_.back().keyFrames) motions_.back().keyFrames = index + 1;
  // Index 0 during a play begins another pass; otherwise it starts the motion.
  if (index == 0) {
    if (playing_) {
      ++motions_.back().passes;
      motions_.back().passStarts.push_back(e.frame);
      return;
    }
    Approached(e);
    // The motion's breaches are told anew.
    if (watch_ != nullptr) watch_->ForgetTargets();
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
