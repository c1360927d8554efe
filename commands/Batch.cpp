// The batch protocol: targets, speeds and accelerations of all joints at once.
#include <platform/SystemLogger.h>

#include "commands/Wire.h"
#include "service/Quelbor.h"

void Quelbor::NotifyBatchMover(const NotifyEvent& event) {
  const design::Descriptor& t = Design();
  // Guarantees the batch arrays hold a slot for every joint.
  static_assert(design::kJointCount == wire::kBatchJoints);
  const int n = t.jointCount;
  const RCRegion* region = event.RegionAt(0);
  const size_t size = region != nullptr ? region->Size() : 0;
  const std::optional<wire::Batch> batch =
      wire::DecodeBatch({region != nullptr ? static_cast<const uint8_t*>(region->Base()) : nullptr, size});
  // A message that fails to decode, or arrives after destruction, changes no joint but still
  // answers with a ready signal.
  if (!batch || destroyed_) {
    // Applying part of a batch would move some joints and not others.
    SystemPrint("Quelbor::NotifyBatchMover(): ignored %zu-byte message\n", size);
    observer[1]->SendReady(kReadyAssert);
    return;
  }
  for (int i = 0; i < n; ++i) {
    JointState& j = joints_.At(i);
    bool changed = false;
    const auto at = static_cast<size_t>(i);
    const int16_t target = batch->target[at];
    // batchCache holds targets in [0, n), speeds in [n, 2n) and accelerations in [2n, 3n). A
    // repeated value is skipped, so resending a batch re-plans nothing; target 5500 becomes 55.0
    // degrees.
    if (target != batchCache[i]) {
      batchCache[i] = target;
      j.targetAngle = static_cast<double>(target) / 100.0;
      changed = true;
    }
    const int16_t speed = batch->speed[at];
    if (speed != batchCache[n + i]) {
      batchCache[n + i] = speed;
      // ApplySpeed comes first in the expression, so it runs even when changed is already true; a
      // deferred speed alone causes no re-plan.
      changed = ApplySpeed(j, static_cast<double>(speed) / 100.0 / static_cast<double>(t.speedDivisor)) || changed;
    }
    const int16_t accel = batch->acceleration[at];
    if (accel != batchCache[2 * n + i]) {
      batchCache[2 * n + i] = accel;
      changed = ApplyAcceleration(j, static_cast<double>(accel) / 100.0 / static_cast<double>(t.accelerationDivisor)) ||
                changed;
    }
    if (changed) PlanMove(joints_.KeyAt(i));
  }
  // A vector goes out only if the robot holds no reference to the region and the pass produced
  // frames.
  if (CommandRegionFree() && NextFrames()) SendCommandVector();
  observer[1]->SendReady(kReadyAssert);
}
