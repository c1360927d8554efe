/*
 * Adapts the linked-in service for the host and works on its instance directly. FreshStart reloads
 * it on a new ideal robot and runs init and start. Boot then gives ready signals until the ready
 * state, capturing a snapshot on each change into a state from QLBR_GAIN to QLBR_READY. Restore
 * rebuilds a snapshot by replaying legal state changes found breadth first. Capture, EngineFault,
 * MotionPotential and ReportCounter read the instance that LinkedInstance returns, so a linked
 * service must be loaded.
 */
#include "sim/host/InProcess.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "commands/Wire.h"
#include "service/InProcess.h"
#include "sim/host/IdealRobot.h"

namespace sim {
namespace {

// The LinkedService config pointer is a design::Detection, which the host hands back to construct
// on each load.
void* Construct(const void* detection) {
  return inprocess::Construct(*static_cast<const design::Detection*>(detection));
}
void Destroy(void* instance) { inprocess::Destroy(static_cast<Quelbor*>(instance)); }

const LinkedService kInProcess{Construct, Destroy, inprocess::EntryTable, &design::BuiltInDetection()};

// Unload comes first because the robot may be replaced only while the service is not loaded.
bool FreshStart(Host& host, std::string* error) {
  host.Unload();
  host.SetRobot(MakeIdealRobot());
  if (!host.Load(error)) return false;
  host.Lifecycle(SystemEventKind::Init);
  host.Lifecycle(SystemEventKind::Start);
  return true;
}

// The state machine walked to `state` by the fewest legal changes; false
// when none leads there.
bool WalkTo(Quelbor& q, int32_t state) {
  // Breadth first over the states, from the present one.
  constexpr int kStates = QLBR_MTN_PLAY + 1;
  const int32_t start = q.MoverState();
  if (state < 0 || state >= kStates || start < 0 || start >= kStates) return false;
  std::array<int32_t, kStates> from;
  from.fill(-1);
  // Marking a state in `from` before queueing it puts each state in the queue at most once, so
  // kStates slots suffice.
  std::array<int32_t, kStates> queue{start};
  // The start points to itself, so the search never queues it again and the backtrack below stops
  // there.
  from[static_cast<size_t>(start)] = start;
  for (size_t head = 0, tail = 1; head < tail; ++head) {
    const int32_t s = queue[head];
    for (int32_t next = 0; next < kStates; ++next) {
      if (from[static_cast<size_t>(next)] < 0 && LegalTransition(s, next)) {
        from[static_cast<size_t>(next)] = s;
        queue[tail++] = next;
      }
    }
  }
  if (from[static_cast<size_t>(state)] < 0) return false;
  std::array<int32_t, kStates> path{};
  size_t steps = 0;
  // Backtracks from the goal, collecting states in reverse. For example, start 2 and goal 4
  // reached through 3 give path {4, 3}, applied as 3 and then 4. A goal equal to the start applies
  // nothing.
  for (int32_t s = state; s != start; s = from[static_cast<size_t>(s)]) path[steps++] = s;
  while (steps > 0) q.SetMoverState(path[--steps]);
  return true;
}

}  // namespace

const LinkedService& InProcessService() { return kInProcess; }

LinkedService InProcessService(const design::Detection& detection) {
  return LinkedService{Construct, Destroy, inprocess::EntryTable, &detection};
}

Quelbor* LinkedInstance(const Host& host) {
  return host.Loaded() ? static_cast<Quelbor*>(host.LinkedContext()) : nullptr;
}

EngineState Capture(const Host& host) {
  // Dereferenced without a check, so the host must hold a loaded linked instance.
  const Quelbor& q = *LinkedInstance(host);
  EngineState s;
  s.moverState = q.MoverState();
  s.joints = q.Joints();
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
  Quelbor& q = *LinkedInstance(host);
  q.RestoreJoints(s.joints);
  if (!WalkTo(q, s.moverState)) {
    if (error != nullptr) *error = "no legal way to state " + std::to_string(s.moverState);
    return false;
  }
  for (const auto& [locator, angle] : s.angles) host.robot().SetAngle(locator, angle);
  // The robot waits for its next vector.
  host.Connection(Peer::kRobot).ready = true;
  return true;
}

bool Boot(Host& host, EngineState* atState, std::string* error) {
  if (!FreshStart(host, error)) return false;
  const Quelbor& q = *LinkedInstance(host);
  // A boot is four moves of at most a few hundred frames each.
  for (int cycle = 0; cycle < 10000; ++cycle) {
    // Comparing the state before and after the signal shows whether this cycle changed state. The
    // snapshot is indexed by state number, so atState needs room up to QLBR_READY.
    const int32_t before = q.MoverState();
    if (!host.ReadySignal()) return false;
    const int32_t now = q.MoverState();
    if (now != before && now >= QLBR_GAIN && now <= QLBR_READY && atState != nullptr) atState[now] = Capture(host);
    if (now == QLBR_READY) return true;
  }
  // Giving up after 10000 ready signals without reaching ready counts as a failed boot.
  return false;
}

void ReportCounter::Attach(Host& host) {
  host.SetNotifiedTap([this, &host](Peer to, const void* bytes, size_t size) {
    switch (to) {
      case Peer::kRobot:
        break;
      case Peer::kCommandedValue:
        ++reports;
        // A commanded-value report must be exactly the wire size for the loaded design's motion
        // joint count.
        if (size != wire::CommandedValueSize(static_cast<size_t>(LinkedInstance(host)->Design().motionJointCount))) {
          ++bad;
        }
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

const char* EngineFault(const Quelbor& q) {
  if (q.MoverState() < QLBR_IDLE || q.MoverState() > QLBR_MTN_PLAY) return "moverState outside 0 ... 9";
  const JointStates& joints = q.Joints();
  for (int i = 0; i < joints.Count(); ++i) {
    if (!std::isfinite(joints.At(i).currentAngle) || !std::isfinite(joints.At(i).currentSpeed)) {
      return "a joint's angle or speed is not finite";
    }
  }
  return nullptr;
}

uint64_t MotionPotential(const Quelbor& q) {
  if (q.MoverState() == QLBR_MTN_PLAY && q.motion) {
    const auto n = static_cast<uint64_t>(q.motion->numKeyFrames);
    // During play, the result is the remaining passes times the key frames, plus the key frames
    // left in this pass. For example, repeatCount 2 with 5 key frames at key frame 1 gives 2*5 + 3
    // = 13.
    return uint64_t{q.repeatCount} * n + (n - 1 - static_cast<uint64_t>(q.motion->keyFrame));
  }
  uint64_t left = 0;
  const JointStates& joints = q.Joints();
  for (int i = 0; i < joints.Count(); ++i) {
    // Outside play, the result is the most frames any joint has left in its move.
    left = std::max<uint64_t>(left, joints.At(i).moveFrames - joints.At(i).elapsedFrames);
  }
  return left;
}

}  // namespace sim
