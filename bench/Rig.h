// What the benchmarks and the instruction counter drive: the service linked
// into the process and loaded by the host (its operations called one by one),
// motion files in a scratch folder, and the host running the real module.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "service/Quelbor.h"
#include "sim/host/Host.h"
#include "sim/host/Trace.h"
#include "sim/physics/Physics.h"

namespace qbench {

// A scratch folder for motion files, removed with its files at the end.
class MotionFolder {
 public:
  MotionFolder();
  ~MotionFolder();
  MotionFolder(const MotionFolder&) = delete;
  MotionFolder& operator=(const MotionFolder&) = delete;

  const std::string& path() const { return path_; }
  // Writes a second-design motion of `keyFrames` key frames whose first key
  // frame is the home posture (so playback needs no approach); returns its name.
  std::string Write(const std::string& name, int keyFrames);

 private:
  std::string path_;
};

// The second design's service linked into this process and loaded by the
// host on its ideal robot, booted to QLBR_READY. Its connections are the
// host's, so every vector and report is really queued and handed over; the
// operations are called on the instance directly.
class ServiceRig {
 public:
  explicit ServiceRig(const std::string& motionDir = ".");
  ~ServiceRig();
  ServiceRig(const ServiceRig&) = delete;
  ServiceRig& operator=(const ServiceRig&) = delete;

  Quelbor& q() { return *q_; }
  sim::Host& host() { return host_; }
  const ReadyEvent& event() const { return event_; }
  // The robot lets go of the vectors handed to it, unplayed.
  void Release() { host_.robot().Release(); }
  // What the robot's end does with one vector in `region`, as the service's
  // hand-over would, without the service.
  void Receive(RCRegion* region);

  // Key of joint-list position i.
  static JointKey Key(int i);

  // Plays the motion `name` once, 16 frames per vector, from its command, as
  // a controller would; a motion still playing is first played out. False
  // unless the service is playing it (QLBR_MTN_PLAY) afterwards. The robot
  // lets go of what it was handed.
  bool Play(const std::string& name);

 private:
  sim::Trace trace_;
  sim::Host host_;
  Quelbor* q_ = nullptr;
  ReadyEvent event_{};
};

// The planner's cases, each on one joint of a started service.
struct PlanCase {
  const char* name;
  double angle, target, speed;  // degrees, degrees per frame
};
extern const std::array<PlanCase, 7> kPlanCases;
// The benchmarks put the joints in the states they start from as a restore
// does: a snapshot of the service's joints, changed, then restored.

// Puts joint `key` in the state of the case, with the start-up limits.
void PlaceForCase(Quelbor& q, JointKey key, const PlanCase& c);

// All 18 joints start a move of 90 degrees from rest (338 frames: 159
// accelerating, 20 cruising, 159 braking), in alternating directions.
void StartLongMoves(Quelbor& q);
// Every joint's move runs out: NextFrames passes until no joint moves. Each
// later pass re-reads the joints.
void CompleteMoves(Quelbor& q);
// Targets for the re-plan cycle: 64 rows of 18 angles in [-90, 90] degrees.
const std::array<std::array<double, 18>, 64>& ReplanTargets();
// Gives all 18 joints the targets of row `row % 64` of ReplanTargets().
void SetTargets(Quelbor& q, int row);
// Re-plans all 18 joints towards their targets.
void PlanAll(Quelbor& q);

// The second design's physics robot with every servo on, standing at home
// after a few seconds; nullptr with `error` set if it does not load.
std::unique_ptr<sim::Physics> StandingPhysics(std::string* error);

// The real module on the deterministic host, booted to "GO".
class HostRig {
 public:
  // `traceFile`: nullptr for no trace, else the JSON Lines trace goes there.
  HostRig(const std::string& motionDir, std::FILE* traceFile);
  ~HostRig();
  HostRig(const HostRig&) = delete;
  HostRig& operator=(const HostRig&) = delete;

  sim::Host& host() { return host_; }
  // Loads the module (not timed by the callers).
  void Load();
  // init, start, ready signals until "GO"; returns the frames it took.
  uint64_t Boot();
  void Unload() { host_.Unload(); }
  // Plays `name` `count` times with 16 frames per vector; returns the frames.
  uint64_t Play(const std::string& name, uint16_t count);
  // Batches that move all 18 joints between two postures until at least
  // `frames` frames went by; returns the frames.
  uint64_t MoveJoints(uint64_t frames);

 private:
  sim::Trace trace_;
  sim::Host host_;
  int batch_ = 0;
};

}  // namespace qbench
