// The Mover protocol: 4-byte joint commands and the 16-byte motion-file command.
#include <cstring>

#include <platform/SystemLogger.h>

#include "motion/Convert.h"
#include "service/Quelbor.h"

namespace {

constexpr size_t kJointCommandSize = 4;
constexpr size_t kMotionCommandSize = 16;
constexpr size_t kNameBytes = 12;

int16_t I16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A lower value during a move waits for the move's end.
bool Defer(double value, double present, uint32_t elapsed, uint32_t move) {
  return value < present && elapsed != 0 && move != elapsed;
}

}  // namespace

bool Quelbor::ApplySpeed(JointKey key, double s) {
  if (Defer(s, maxSpeed[key], elapsedFrames[key], moveFrames[key])) {
    pendingMaxSpeed[key] = s;
    return false;
  }
  maxSpeed[key] = s;
  rampFrames[key] = conv::U(maxSpeed[key] / acceleration[key]);
  return true;
}

bool Quelbor::ApplyAcceleration(JointKey key, double a) {
  if (Defer(a, acceleration[key], elapsedFrames[key], moveFrames[key])) {
    pendingAcceleration[key] = a;
    return false;
  }
  acceleration[key] = a;
  rampFrames[key] = conv::U(maxSpeed[key] / acceleration[key]);
  return true;
}

bool Quelbor::CommandRegionFree() const { return commandRegion != nullptr && commandRegion->NumberOfReference() == 1; }

void Quelbor::NotifyMover(const NotifyEvent& event) {
  const RCRegion* region = event.RegionAt(0);
  const size_t size = region != nullptr ? region->Size() : 0;
  const uint8_t* m = region != nullptr ? static_cast<const uint8_t*>(region->Base()) : nullptr;

  if (size == kJointCommandSize) {
    const JointKey key = m[1];
    const double h = static_cast<double>(I16(m + 2)) / 100.0;
    const design::Tables& t = design::Current();
    switch (m[0]) {
      case 'J':
        if (moverState != QLBR_READY) break;
        targetAngle[key] = h;
        PlanMove(key);
        if (CommandRegionFree() && NextFrames()) SendCommandVector();
        break;
      case 'V':
        if (ApplySpeed(key, h / static_cast<double>(t.speedDivisor))) PlanMove(key);
        break;
      case 'A':
        if (ApplyAcceleration(key, h / static_cast<double>(t.accelerationDivisor))) PlanMove(key);
        break;
      default:
        break;
    }
    observer[0]->SendReady(kReadyAssert, event);
    return;
  }

  if (size < kMotionCommandSize) {
    // Neither a joint command nor a whole motion-file command.
    SystemPrint("Quelbor::NotifyMover(): ignored %zu-byte message\n", size);
    observer[0]->SendReady(kReadyAssert, event);
    return;
  }

  const uint16_t count = U16(m + 14);
  if (count == 0) {
    repeatCount = 0;
    observer[0]->SendReady(kReadyAssert);
    return;
  }
  repeatCount = static_cast<uint16_t>(count - 1);
  const uint8_t frames = m[1];
  mtnFramesPerVector = frames < 2 ? 2 : frames > 16 ? 16 : frames;
  if (moverState == QLBR_READY) {
    char name[kNameBytes + 1] = {};
    for (size_t i = 0; i < kNameBytes && m[2 + i] != 0; ++i) name[i] = static_cast<char>(m[2 + i]);
    LoadMTN(name);
    if (motion) StartMotion();
  }
  observer[0]->SendReady(kReadyAssert, event);
}
