// What playback asks of one column of a motion: its largest step between key
// frames, its largest acceleration and the span of its angles, against its
// joint's limits. Lint reports it; gait checks its walks with it.
#pragma once

#include <span>

#include "sim/host/Frame.h"
#include "sim/physics/RobotDescription.h"

namespace mtntool {

// Playback sends two frames per key-frame interval.
inline constexpr double kKeyFrameSeconds = 2 * sim::kFrameSeconds;

struct ColumnLoad {
  double step = 0;   // largest step between key frames, degrees
  int stepAt = 0;    // the key frame it leaves
  double accel = 0;  // deg/s², the joint at rest before the first key frame and after the last
  int accelAt = 0;
  double lowest = 0, highest = 0;
  int outsideAt = -1;  // first key frame outside the range, -1 for none
  double Speed() const { return step / kKeyFrameSeconds; }
};

// `degrees`: the column's angle at each key frame (one at least); `limits`
// may be null.
ColumnLoad MeasureColumn(std::span<const double> degrees, const sim::JointRange* limits);

}  // namespace mtntool
