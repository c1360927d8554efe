// The batch protocol: targets, speeds and accelerations of all joints at once.
#include <platform/SystemLogger.h>

#include "service/Quelbor.h"

namespace {

int16_t I16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

}  // namespace

void Quelbor::NotifyBatchMover(const NotifyEvent& event) {
  const design::Tables& t = design::Current();
  const int n = t.jointCount;
  const size_t needed = static_cast<size_t>(3 * n) * 2;
  const RCRegion* region = event.RegionAt(0);
  const size_t size = region != nullptr ? region->Size() : 0;
  if (size < needed || batchCache == nullptr) {
    // Applying part of a batch would move some joints and not others.
    SystemPrint("Quelbor::NotifyBatchMover(): ignored %zu-byte message\n", size);
    observer[1]->SendReady(kReadyAssert);
    return;
  }
  const uint8_t* m = static_cast<const uint8_t*>(region->Base());
  for (int i = 0; i < n; ++i) {
    const JointKey key = design::JointKeyAt(t, i);
    bool changed = false;
    const int16_t target = I16(m + 2 * i);
    if (target != batchCache[i]) {
      batchCache[i] = target;
      targetAngle[key] = static_cast<double>(target) / 100.0;
      changed = true;
    }
    const int16_t speed = I16(m + 2 * (n + i));
    if (speed != batchCache[n + i]) {
      batchCache[n + i] = speed;
      changed = ApplySpeed(key, static_cast<double>(speed) / 100.0 / static_cast<double>(t.speedDivisor)) || changed;
    }
    const int16_t accel = I16(m + 2 * (2 * n + i));
    if (accel != batchCache[2 * n + i]) {
      batchCache[2 * n + i] = accel;
      changed = ApplyAcceleration(key, static_cast<double>(accel) / 100.0 /
                                           static_cast<double>(t.accelerationDivisor)) ||
                changed;
    }
    if (changed) PlanMove(key);
  }
  if (CommandRegionFree() && NextFrames()) SendCommandVector();
  observer[1]->SendReady(kReadyAssert);
}
