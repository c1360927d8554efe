/*
 * Keeps each joint's angle and an optional pending target. Follow stores each entry's last-frame
 * target, and Settle moves the joints there only when the vector played, clearing every pending
 * target either way.
 */
#include "sim/host/IdealRobot.h"

namespace sim {

void IdealRobot::Grow(size_t joint) {
  angle_.resize(joint + 1, 0);
  next_.resize(joint + 1);
}

void IdealRobot::Place(size_t joint, int32_t microRadians) {
  if (joint >= angle_.size()) Grow(joint);
  angle_[joint] = microRadians;
}

void IdealRobot::Follow(const CommandFrames& vector) {
  if (JointCount() > angle_.size()) Grow(JointCount() - 1);
  const size_t n = vector.Entries();
  for (size_t i = 0; i < n; ++i) {
    const CommandFrames::Entry e = vector.At(i);
    // Entries with no frames or a negative joint leave their joint's pending target as it was.
    if (e.frames == 0 || e.joint < 0) continue;
    next_[static_cast<size_t>(e.joint)] = vector.Target(i, e.frames - 1);
  }
}

void IdealRobot::Settle(bool played) {
  for (size_t j = 0; j < next_.size(); ++j) {
    if (next_[j] && played) angle_[j] = *next_[j];
    next_[j].reset();
  }
}

std::unique_ptr<Robot> MakeIdealRobot() { return std::make_unique<IdealRobot>(); }

}  // namespace sim
