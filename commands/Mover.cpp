// The Mover protocol: 4-byte joint commands and the 16-byte motion-file command.
#include <platform/SystemLogger.h>

#include "commands/Wire.h"
#include "motion/Convert.h"
#include "service/Quelbor.h"

namespace {

// A lower value during a move waits for the move's end.
bool Defer(double value, double present, uint32_t elapsed, uint32_t move) {
  // Only a decrease mid-move waits: lowering speed at frame 50 of a 338-frame move goes to
  // pending, while a raise, or any change at rest or at the move's last frame, applies at once.
  return value < present && elapsed != 0 && move != elapsed;
}

}  // namespace

bool Quelbor::ApplySpeed(JointState& j, double s) {
  if (Defer(s, j.maxSpeed, j.elapsedFrames, j.moveFrames)) {
    j.pendingMaxSpeed = s;
    return false;
  }
  j.maxSpeed = s;
  // True means the limit took effect now; rampFrames is recomputed from both limits, about 160
  // with the start-up ones.
  j.rampFrames = conv::U(j.maxSpeed / j.acceleration);
  return true;
}

bool Quelbor::ApplyAcceleration(JointState& j, double a) {
  if (Defer(a, j.acceleration, j.elapsedFrames, j.moveFrames)) {
    j.pendingAcceleration = a;
    return false;
  }
  j.acceleration = a;
  j.rampFrames = conv::U(j.maxSpeed / j.acceleration);
  return true;
}

// Free means only the service's own reference remains.
bool Quelbor::CommandRegionFree() const { return commandRegion != nullptr && commandRegion->NumberOfReference() == 1; }

void Quelbor::NotifyMover(const NotifyEvent& event) {
  const RCRegion* region = event.RegionAt(0);
  const size_t size = region != nullptr ? region->Size() : 0;
  const std::span<const uint8_t> bytes(region != nullptr ? static_cast<const uint8_t*>(region->Base()) : nullptr, size);

  if (const std::optional<wire::JointCommand> c = wire::DecodeJointCommand(bytes)) {
    const JointKey key = c->key;
    // Values are in hundredths: 9000 is 90 degrees, and V and A are further divided by the
    // design's divisors.
    const double h = static_cast<double>(c->value) / 100.0;
    const design::Descriptor& t = Design();
    switch (c->letter) {
      case 'J':
        // Targets are ignored unless the mover is ready, for example while a motion plays, but the
        // command is still acknowledged.
        if (moverState_ != QLBR_READY) break;
        joints_[key].targetAngle = h;
        PlanMove(key);
        if (CommandRegionFree() && NextFrames()) SendCommandVector();
        break;
      case 'V':
        if (ApplySpeed(joints_[key], h / static_cast<double>(t.speedDivisor))) PlanMove(key);
        break;
      case 'A':
        if (ApplyAcceleration(joints_[key], h / static_cast<double>(t.accelerationDivisor))) PlanMove(key);
        break;
      default:
        break;
    }
    // Every decoded joint command is acknowledged with its event, unknown letters included.
    observer[0]->SendReady(kReadyAssert, event);
    return;
  }

  const std::optional<wire::MotionCommand> c = wire::DecodeMotionCommand(bytes);
  if (!c) {
    // Neither a joint command nor a whole motion-file command.
    SystemPrint("Quelbor::NotifyMover(): ignored %zu-byte message\n", size);
    observer[0]->SendReady(kReadyAssert, event);
    return;
  }

  const uint16_t count = c->count;
  // A count of 0 only clears pending repeats and loads nothing.
  if (count == 0) {
    repeatCount = 0;
    observer[0]->SendReady(kReadyAssert);
    return;
  }
  // A count of n means n plays: the first plus n - 1 repeats.
  repeatCount = static_cast<uint16_t>(count - 1);
  const uint8_t frames = c->frames;
  // Clamped to [2, 16]: 1 becomes 2, 40 becomes 16.
  mtnFramesPerVector = frames < 2 ? 2 : frames > 16 ? 16 : frames;
  // When not ready, only the repeat count and frames per vector change.
  if (moverState_ == QLBR_READY) {
    // One byte longer than the wire field and zero-filled, so the name stays terminated even when
    // it fills the field.
    char name[wire::kMotionNameBytes + 1] = {};
    const std::string_view given = c->Name();
    given.copy(name, given.size());
    LoadMTN(name);
    if (motion) StartMotion();
  }
  observer[0]->SendReady(kReadyAssert, event);
}
