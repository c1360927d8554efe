/*
 * Keeps one angle in micro-radians for each joint number and grows the table when needed; Follow
 * moves each joint straight to the last target of its entry.
 */
#include "sim/IdealRobot.h"

namespace sim {

void IdealRobot::Place(size_t joint, int32_t microRadians) {
  // Joint numbers past the end grow the table, and joints that were never placed read 0.
  if (joint >= angle_.size()) angle_.resize(joint + 1, 0);
  angle_[joint] = microRadians;
}

void IdealRobot::Follow(const CommandFrames& vector) {
  for (size_t i = 0; i < vector.Entries(); ++i) {
    const CommandFrames::Entry& e = vector.At(i);
    // Entries with no frames and entries with a negative joint number are skipped.
    if (e.frames == 0 || e.joint < 0) continue;
    Place(static_cast<size_t>(e.joint), vector.Target(i, e.frames - 1));
  }
}

std::unique_ptr<Robot> MakeIdealRobot() { return std::make_unique<IdealRobot>(); }

}  // namespace sim
