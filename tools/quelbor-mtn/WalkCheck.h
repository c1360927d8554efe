// A walk of quelbor-mtn gait on the physics robot: the design boots, plays
// the walk once and stands one more second; the middle of the walk is
// measured (its start and end speed up and slow down) against the targets
// the gaits are built to. The gait benchmark reports these figures, and a
// test holds the walks to them: the physics runs in robot time, so they are
// the same on every machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Gait.h"
#include "sim/physics/Balance.h"
#include "sim/scenario/RowSink.h"

namespace mtntool {

// The physics robot's body and feet at each frame.
class BodyLog final : public sim::RowSink {
 public:
  struct Frame {
    uint64_t frame;
    sim::BodyState body;
    std::array<bool, 4> contact;  // leg 1..4's foot touches the ground
  };

  void Begin(const std::vector<sim::Channel>&) override {}
  void Row(uint64_t, const double*, const double*) override {}
  // The physics robot's own body; the ideal robot's tracked one is no measure.
  void BeginBody() override { measured_ = true; }
  void Body(uint64_t frame, const sim::BodyState& body) override {
    if (measured_) frames_.push_back({frame, body, {}});
  }
  void Footing(uint64_t frame, const sim::Balance& balance, bool contacts) override {
    if (contacts && !frames_.empty() && frames_.back().frame == frame) frames_.back().contact = balance.feet;
  }
  const std::vector<Frame>& Frames() const { return frames_; }

 private:
  std::vector<Frame> frames_;
  bool measured_ = false;
};

// Where the body went from the frame `from` to `to` (or the last): forward
// and sideways (mm, to the left) in the frame it started in, its heading
// change (degrees, to the left, over whole turns too), its largest tilt
// against the floor, and the share of frames on three or four feet.
struct Travel {
  double forwardMm = 0, sidewaysMm = 0, headingDeg = 0, tiltDeg = 0;
  double threeOrFour = 0;
};
std::optional<Travel> TravelOf(const std::vector<BodyLog::Frame>& frames, uint64_t from, uint64_t to = UINT64_MAX);

// Of the frames from the walk's first to its last, the middle share judged.
inline constexpr double kJudgedShare = 0.6;

struct WalkFigures {
  double seconds = 0;       // the judged span
  double forwardMm = 0;     // along the heading at its start, signed
  double sideMm = 0;        // to the left of it, signed
  double headingDeg = 0;    // turned, to the left
  double tiltDeg = 0;       // the largest tilt against the floor
  double threeOrFour = 0;   // the share of frames with three or four feet on the ground
  uint64_t findings = 0;    // what --strict fails on, over the whole run
  bool tipped = false;      // over the whole run
  double robotSeconds = 0;  // the whole run, the boot included
  double Speed() const { return seconds > 0 ? forwardMm / seconds : 0; }
  double TurnRate() const { return seconds > 0 ? headingDeg / seconds : 0; }
};

// Plays `motion` on the physics robot of its design; false and `error` when
// it cannot run it.
bool WalkOnPhysics(const mtn::MotionSpec& motion, DesignId design, WalkFigures* figures, std::string* error);

// A walk that the gaits reach, each design's at its own speed.
struct WalkTarget {
  const char* name;  // "trot", "crawl", "trot turning"
  GaitSpec::Kind kind;
  double speed[2];  // mm/s, by design index; 0: turning in place
  double turnDeg;   // per cycle, in place
  int cycles;
};
std::vector<WalkTarget> WalkTargets();

// The walk for a target on a design: ForSpeed at the target's speed with
// the least lift, or a turn in place. When no walk at that speed keeps the
// servos' limits, the fastest that does (to 2 mm/s), and `beyond` says
// which limit binds at the target's.
struct TargetWalk {
  GaitSpec gait;
  double speed = 0;  // mm/s asked of `gait`
  std::string beyond;
};
TargetWalk TargetGait(const WalkTarget& target, DesignId design);
// "ok", or what the walk missed, with the figures; the speed judged is the
// one the walk was made for.
std::string Judge(const WalkTarget& target, const TargetWalk& asked, const WalkFigures& walk);

}  // namespace mtntool
