/*
 * Walks one column's key-frame angles once. Each interval's speed is the change to the next key
 * frame over kKeyFrameSeconds, and each key frame's acceleration is the change of speed across it,
 * with the joint at rest before the first key frame and after the last. It keeps the largest step
 * and acceleration with where they fall, the span of angles, and the first key frame outside the
 * limits.
 */
#include "JointLoad.h"

#include <algorithm>
#include <cmath>

namespace mtntool {

ColumnLoad MeasureColumn(std::span<const double> degrees, const sim::JointRange* limits) {
  ColumnLoad r;
  const size_t n = degrees.size();
  if (n == 0) return r;
  r.lowest = r.highest = degrees[0];
  double before = 0;  // speed in the interval before key frame k; at rest first
  for (size_t k = 0; k < n; ++k) {
    const double a = degrees[k];
    const double speed = k + 1 < n ? (degrees[k + 1] - a) / kKeyFrameSeconds : 0.0;  // at rest after the last
    const double step = std::fabs(speed) * kKeyFrameSeconds;
    const double accel = std::fabs(speed - before) / kKeyFrameSeconds;
    // The last key frame leaves no interval, so its zero step is never counted. Strict comparisons
    // keep the earliest key frame on ties: for {0, 10}, key frames 0 and 1 get equal accelerations
    // and accelAt stays 0.
    if (k + 1 < n && step > r.step) {
      r.step = step;
      r.stepAt = static_cast<int>(k);
    }
    if (accel > r.accel) {
      r.accel = accel;
      r.accelAt = static_cast<int>(k);
    }
    before = speed;
    r.lowest = std::min(r.lowest, a);
    r.highest = std::max(r.highest, a);
    if (limits != nullptr && r.outsideAt < 0 && (a < limits->lowerDeg - 1e-9 || a > limits->upperDeg + 1e-9)) {
      r.outsideAt = static_cast<int>(k);
    }
  }
  return r;
}

}  // namespace mtntool
