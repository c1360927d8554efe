/*
 * Drives the single service instance linked into this program through a Host. FreshStart unloads
 * the service, gives the host a new ideal robot, loads the service again and sends Init and Start.
 * Boot and Restore both begin this way. Boot then steps ready signals until the mover reaches
 * QLBR_READY, and Restore writes a captured EngineState back into the instance and the robot.
 * ReportCounter, EngineFault and MotionPotential inspect the messages the service sends and its
 * state, so tests can check a run.
 */
#include "sim/InProcess.h"

#include <algorithm>
#include <cmath>

#include "commands/Wire.h"
#include "service/InProcess.h"
#include "sim/IdealRobot.h"

namespace sim {
namespace {

constexpr LinkedService kInProcess{inprocess::Construct, inprocess::Destroy, inprocess::EntryTable};

// The order matters: the old service unloads before the robot is replaced and the new one loads,
// and Init and Start are sent only after a successful load.
bool FreshStart(Host& host, std::string* error) {
  host.Unload();
  host.SetRobot(MakeIdealRobot());
  if (!host.Load(error)) return false;
  host.Lifecycle(SystemEventKind::Init);
  host.Lifecycle(SystemEventKind::Start);
  return true;
}

}  // namespace

const LinkedService& InProcessService() { return kInProcess; }

Quelbor* LinkedInstance() { return inprocess::Instance(); }

// The mover fields come from the linked instance, not from the host; the robot's angles are listed
// by locator.
EngineState Capture(const Host& host) {
  const Quelbor& q = *inprocess::Instance();
  EngineState s;
  s.moverState = q.moverState;
  s.targetAngle = q.targetAngle;
  s.maxSpeed = q.maxSpeed;
  s.acceleration = q.acceleration;
  s.currentAngle = q.currentAngle;
  s.cruiseSpeed = q.cruiseSpeed;
  s.currentSpeed = q.currentSpeed;
  s.pendingMaxSpeed = q.pendingMaxSpeed;
  s.pendingAcceleration = q.pendingAcceleration;
  s.moveFrames = q.moveFrames;
  s.rampFrames = q.rampFrames;
  s.elapsedFrames = q.elapsedFrames;
  s.accelFrames = q.accelFrames;
  s.decelFrames = q.decelFrames;
  for (const std::string& locator : host.robot().Locators())
    s.angles.emplace_back(locator, host.robot().Angle(locator));
  return s;
}

bool Restore(Host& host, const EngineState& s, std::string* error) {
  if (!FreshStart(host, error)) return false;
  // The robot's first ready signal takes the hold vector, which the captured
  // engine replaces.
  host.ReadySignal();
  host.robot().Release();
  Quelbor& q = *inprocess::Instance();
  q.moverState = s.moverState;
  q.targetAngle = s.targetAngle;
  q.maxSpeed = s.maxSpeed;
  q.acceleration = s.acceleration;
  q.currentAngle = s.currentAngle;
  q.cruiseSpeed = s.cruiseSpeed;
  q.currentSpeed = s.currentSpeed;
  q.pendingMaxSpeed = s.pendingMaxSpeed;
  q.pendingAcceleration = s.pendingAcceleration;
  q.moveFrames = s.moveFrames;
  q.rampFrames = s.rampFrames;
  q.elapsedFrames = s.elapsedFrames;
  q.accelFrames = s.accelFrames;
  q.decelFrames = s.decelFrames;
  // Joint angles are set after the engine fields, so the robot matches the captured engine.
  for (const auto& [locator, angle] : s.angles) host.robot().SetAngle(locator, angle);
  // The robot waits for its next vector.
  host.Connection(Peer::kRobot).ready = true;
  return true;
}

// atState is indexed by mover state, so it needs room up to QLBR_READY. It may be null.
bool Boot(Host& host, EngineState* atState, std::string* error) {
  if (!FreshStart(host, error)) return false;
  const Quelbor& q = *inprocess::Instance();
  // A boot is four moves of at most a few hundred frames each.
  for (int cycle = 0; cycle < 10000; ++cycle) {
    const int32_t before = q.moverState;
    if (!host.ReadySignal()) return false;
    const int32_t now = q.moverState;
    // A snapshot is taken only when the state changes to one between QLBR_GAIN and QLBR_READY;
    // coming back into a state replaces its earlier snapshot.
    if (now != before && now >= QLBR_GAIN && now <= QLBR_READY && atState != nullptr) atState[now] = Capture(host);
    if (now == QLBR_READY) return true;
  }
  // Fails if any ready signal fails or if 10000 cycles pass without reaching QLBR_READY.
  return false;
}

void ReportCounter::Attach(Host& host) {
  // Messages to the robot are ignored. Each commanded-value report is counted, and bad counts a
  // wrong report size, a malformed start report, or any other peer.
  host.SetNotifiedTap([this](Peer to, const void* bytes, size_t size) {
    switch (to) {
      case Peer::kRobot:
        break;
      case Peer::kCommandedValue:
        ++reports;
        if (size != wire::CommandedValueSize(static_cast<size_t>(design::Current().motionJointCount))) ++bad;
        break;
      case Peer::kStart:
        if (!wire::IsStartReport({static_cast<const uint8_t*>(bytes), size})) ++bad;
        break;
      default:
        ++bad;  // the service has no subject on a sender's connection
        break;
    }
  });
}

// Returns the first problem found, or nullptr when the mover state is in range and every joint's
// angle and speed are finite.
const char* EngineFault(const Quelbor& q) {
  if (q.moverState < QLBR_IDLE || q.moverState > QLBR_MTN_PLAY) return "moverState outside 0 ... 9";
  const design::Tables& t = design::Current();
  for (int i = 0; i < t.jointCount; ++i) {
    const JointKey key = design::JointKeyAt(t, i);
    if (!std::isfinite(q.currentAngle[key]) || !std::isfinite(q.currentSpeed[key])) {
      return "a joint's angle or speed is not finite";
    }
  }
  return nullptr;
}

// While a motion plays, the result counts key frames. Example: 5 key frames, keyFrame 1 and
// repeatCount 2 give 2*5 + (5-1-1) = 13. Otherwise it is the most frames any joint still has left
// in its move.
uint64_t MotionPotential(const Quelbor& q) {
  if (q.moverState == QLBR_MTN_PLAY && q.motion) {
    const auto n = static_cast<uint64_t>(q.motion->numKeyFrames);
    return uint64_t{q.repeatCount} * n + (n - 1 - static_cast<uint64_t>(q.motion->keyFrame));
  }
  uint64_t left = 0;
  const design::Tables& t = design::Current();
  for (int i = 0; i < t.jointCount; ++i) {
    const JointKey key = design::JointKeyAt(t, i);
    left = std::max<uint64_t>(left, q.moveFrames[key] - q.elapsedFrames[key]);
  }
  return left;
}

}  // namespace sim
