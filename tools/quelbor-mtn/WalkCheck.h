// A walk of quelbor-mtn gait on the physics robot: the design boots, plays
// the walk once and stands one more second; the middle of the walk is
// measured (its start and end speed up and slow down) against the targets
// the gaits are built to. The gait benchmark reports these figures, and a
// test holds the walks to them: the physics runs in robot time, so they are
// the same on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Gait.h"

namespace mtntool {

// Of the frames from the walk's first to its last, the middle share judged.
inline constexpr double kJudgedShare = 0.6;

struct WalkFigures {
  double seconds = 0;       // the judged span
  double forwardMm = 0;     // along the heading at its start, signed
  double sideMm = 0;        // to the left of it, signed
  double headingDeg = 0;    // turned, to the left
  double tiltDeg = 0;       // the largest roll or pitch
  double threeOrFour = 0;   // the share of frames with three or four feet on the ground
  uint64_t findings = 0;    // what --strict fails on, over the whole run
  bool tipped = false;      // over the whole run
  double robotSeconds = 0;  // the whole run, the boot included
  double Speed() const { return seconds > 0 ? forwardMm / seconds : 0; }
  double TurnRate() const { return seconds > 0 ? headingDeg / seconds : 0; }
};

// Plays `motion` on the physics robot of its design; false and `error` when
// it cannot run it.
bool WalkOnPhysics(const mtn::MotionSpec& motion, int design, WalkFigures* figures, std::string* error);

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
  GaitSpec spec;
  double speed = 0;  // mm/s asked of `spec`
  std::string beyond;
};
TargetWalk TargetGait(const WalkTarget& target, int design);
// "ok", or what the walk missed, with the figures; the speed judged is the
// one the walk was made for.
std::string Judge(const WalkTarget& target, const TargetWalk& asked, const WalkFigures& walk);

}  // namespace mtntool
