// What the benchmarks and the instruction counter drive: the service built
// into the process on a minimal robot (so that an operation costs what the
// service's code costs, plus the platform calls it makes), motion files in a
// scratch folder, and the deterministic host running the real module.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/HostBackend.h"
#include "service/Quelbor.h"
#include "sim/Host.h"
#include "sim/Physics.h"
#include "sim/Trace.h"

namespace qbench {

// A robot that answers from fixed arrays: opening, reading a joint and taking
// a notified region cost a few instructions, so they do not hide the
// service's own work.
class BenchRobot final : public qhost::Backend {
 public:
  static constexpr PrimitiveId kFirstId = 1000;
  static constexpr int kMaxPrimitives = 64;

  // Motion files are read from here (a host folder).
  std::string motionDir;
  std::array<int32_t, kMaxPrimitives> angle{};  // micro-radians, by id - kFirstId

  ObjectId ObjectIdForNewObject() override { return 0x100; }
  OStatus RegisterServiceEntry(const EntryRef&, const char*) override { return oSUCCESS; }
  OStatus CleanUpServiceEntriesOf(ObjectId) override { return oSUCCESS; }
  void ReturnToSystem() override {}
  void LifecycleStatus(ObjectId, SystemEventKind, OStatus) override {}
  OStatus GetRobotDesign(char* name, size_t size) override;
  OStatus OpenPrimitive(const char* locator, PrimitiveId* id) override;
  OStatus NewCommandVectorData(uint32_t count, RegionId* regionId, OCommandVectorData** vector) override;
  OStatus Gain(qhost::GainCall, PrimitiveId, const uint16_t*) override { return oSUCCESS; }
  OStatus ReadJointValue(PrimitiveId id, int32_t word[4]) override {
    const auto i = static_cast<uint32_t>(id - kFirstId);
    if (i >= kMaxPrimitives) return oFAIL;
    word[0] = angle[i];
    return oSUCCESS;
  }
  void Log(int, const char*, size_t) override {}
  void Notified(qhost::HostConnection&, RCRegion* region) override { region->RemoveReference(); }
  void Discarded(qhost::HostConnection&, int) override {}
  void ReadyReply(qhost::HostConnection&, int32_t) override {}
  bool MapRobotPath(const char* robotPath, std::string* hostPath) override;
  bool NewMemoryFails(size_t) override { return false; }

 private:
  int opened_ = 0;
  std::vector<std::unique_ptr<unsigned char[]>> vectors_;
};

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
  std::vector<std::string> files_;
};

// The second design's service, in this process, started and brought through
// its start-up sequence to QLBR_READY on the bench robot. Its three subjects
// are connected, so every vector and report is really queued and handed over.
class ServiceRig {
 public:
  explicit ServiceRig(const std::string& motionDir = ".");
  ~ServiceRig();
  ServiceRig(const ServiceRig&) = delete;
  ServiceRig& operator=(const ServiceRig&) = delete;

  Quelbor& q() { return *q_; }
  const ReadyEvent& event() const { return event_; }
  int readyCycles() const { return readyCycles_; }

  // Key of joint-list position i.
  static JointKey Key(int i);

 private:
  BenchRobot robot_;
  std::array<qhost::HostConnection, kNumSubjects> connection_{};
  std::unique_ptr<Quelbor> q_;
  ReadyEvent event_{};
  int readyCycles_ = 0;
};

// The planner's cases, each on one joint of a started service.
struct PlanCase {
  const char* name;
  double angle, target, speed;  // degrees, degrees per frame
};
extern const std::array<PlanCase, 7> kPlanCases;
// Puts joint `key` in the state of the case, with the start-up limits.
void PlaceForCase(Quelbor& q, JointKey key, const PlanCase& c);

// All 18 joints start a move of 90 degrees from rest (338 frames: 159
// accelerating, 20 cruising, 159 braking), in alternating directions.
void StartLongMoves(Quelbor& q);
// Every joint's move is complete: each NextFrames pass re-reads the joints.
void CompleteMoves(Quelbor& q);
// Targets for the re-plan cycle: 64 rows of 18 angles in [-90, 90] degrees.
const std::array<std::array<double, 18>, 64>& ReplanTargets();
// Re-plans all 18 joints towards row `row % 64` of ReplanTargets().
void ReplanAll(Quelbor& q, int row);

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
