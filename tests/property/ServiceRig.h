// A Quelbor constructed in this process on a small host backend, with the
// host's virtual robot and five peer connections, so that fuzzers and
// property tests can drive millions of inputs without loading the module
// for each. Messages are delivered at once, each to completion, like the
// host does; the robot holds what it is sent until its next ready signal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/HostBackend.h"
#include "service/Quelbor.h"
#include "sim/IdealRobot.h"

namespace rig {

// What a service's motion engine and the robot's joints hold at one moment.
// Taken during one real boot and put back into a freshly started service, it
// stands in for the ~1600 frames that a boot takes.
struct EngineState {
  int32_t moverState = QLBR_IDLE;
  JointTable<double> targetAngle, maxSpeed, acceleration, currentAngle, cruiseSpeed, currentSpeed, pendingMaxSpeed,
      pendingAcceleration;
  JointTable<uint32_t> moveFrames, rampFrames, elapsedFrames, accelFrames, decelFrames;
  std::vector<std::pair<std::string, int32_t>> angles;  // measured, by locator
};

enum class Peer : int { kRobot = 0, kCommandedValue, kStart, kMover, kBatch };
inline constexpr int kNumPeers = 5;

class ServiceRig final : public qhost::Backend {
 public:
  // The design name the query answers, and the host folder that stands for
  // the robot's motion directory.
  ServiceRig(std::string design, std::string motionDir);
  ~ServiceRig() override;
  ServiceRig(const ServiceRig&) = delete;
  ServiceRig& operator=(const ServiceRig&) = delete;

  // The design name the next construction is answered with.
  void SetDesign(std::string design) { design_ = std::move(design); }
  // Makes this rig the backend that platform calls reach.
  void Activate() { qhost::Install(this); }

  // Constructs the service on a fresh robot (destroying any earlier one).
  Quelbor& Construct();
  // Destroys the service and the robot, so that nothing allocated since
  // Construct stays behind (the fuzzers' leak checks count per input).
  void Dispose();
  Quelbor& service() { return *service_; }
  bool Constructed() const { return service_ != nullptr; }

  // Real boot: init, start, then ready signals until "GO" (false if it never
  // comes). `atState[s]` receives the state at the end of the first ready
  // cycle that entered state s, for s = 2 ... 7 (may be null).
  bool Boot(EngineState* atState = nullptr);
  EngineState Capture();
  // Construct, init, start, then the engine and the robot as captured; the
  // robot holds nothing.
  void Restore(const EngineState& state);

  // Lifecycle messages; after init the peers connect, as the host's do.
  void Init();
  void Start();
  void Stop();
  void Destroy();

  // One ready signal of the robot: what it held is applied and released
  // first. False when the robot is not connected.
  bool Ready();
  // A message from the mover or the batch sender. False when not connected.
  bool Send(Peer sender, const void* bytes, size_t size);
  // A ready signal of a report observer.
  bool ReportReady(Peer observer, int32_t command);

  bool Connected(Peer peer) const { return connection_[Index(peer)].end != nullptr; }
  qhost::HostConnection& Connection(Peer peer) { return connection_[Index(peer)]; }
  // Ready signals (command 3) a sender peer got.
  uint64_t ReadyReplies(Peer peer) const { return readyReplies_[Index(peer)]; }
  uint64_t Reports() const { return reports_; }
  uint64_t BadReports() const { return badReports_; }
  uint64_t Vectors() const { return vectors_; }
  sim::Robot& robot() { return *robot_; }

  // The log: lines are counted; kept only when asked for.
  void KeepLog(bool on) { keepLog_ = on; }
  const std::vector<std::string>& LogLines() const { return log_; }
  uint64_t LogCount() const { return logCount_; }

  // Memory requests of this size fail.
  void FailMemory(size_t size) { failMemory_ = size; }

  // qhost::Backend
  ObjectId ObjectIdForNewObject() override { return kServiceObject; }
  OStatus RegisterServiceEntry(const EntryRef& entry, const char* serviceName) override;
  OStatus CleanUpServiceEntriesOf(ObjectId object) override;
  void ReturnToSystem() override {}
  void LifecycleStatus(ObjectId, SystemEventKind, OStatus) override {}
  OStatus GetRobotDesign(char* name, size_t size) override;
  OStatus OpenPrimitive(const char* locator, PrimitiveId* id) override { return robot_->Open(locator, id); }
  OStatus NewCommandVectorData(uint32_t count, RegionId* regionId, OCommandVectorData** vector) override;
  OStatus Gain(qhost::GainCall, PrimitiveId id, const uint16_t*) override {
    return robot_->IsOpen(id) ? oSUCCESS : oFAIL;
  }
  OStatus ReadJointValue(PrimitiveId id, int32_t word[4]) override { return robot_->Read(id, word); }
  void Log(int priority, const char* text, size_t length) override;
  void Notified(qhost::HostConnection& connection, RCRegion* region) override;
  void Discarded(qhost::HostConnection&, int) override {}
  void ReadyReply(qhost::HostConnection& connection, int32_t command) override;
  bool MapRobotPath(const char* robotPath, std::string* hostPath) override;
  bool NewMemoryFails(size_t size) override { return size == failMemory_; }

  static constexpr ObjectId kServiceObject = 0x100;

 private:
  static size_t Index(Peer p) { return static_cast<size_t>(p); }
  void Lifecycle(SystemEventKind kind);
  void ConnectPeers();

  std::string design_;
  std::string motionDir_;
  std::unique_ptr<Quelbor> service_;
  std::unique_ptr<sim::Robot> robot_;
  std::array<qhost::HostConnection, kNumPeers> connection_{};
  std::vector<std::unique_ptr<unsigned char[]>> vectorMemory_;
  RegionId nextRegion_ = 1;
  std::array<uint64_t, kNumPeers> readyReplies_{};
  uint64_t reports_ = 0;
  uint64_t badReports_ = 0;
  uint64_t vectors_ = 0;
  bool keepLog_ = false;
  std::vector<std::string> log_;
  uint64_t logCount_ = 0;
  size_t failMemory_ = SIZE_MAX;
  bool registered_ = false;
};

// Checks that hold for any input, after every message and ready signal: the
// state is one of the ten, and the engine's angles and speeds of the joint
// list are finite. Returns what is wrong, or nullptr.
const char* EngineFault(const Quelbor& q);

// A measure that every ready signal of a motion in progress must lower:
// during the approach, the most frames any joint has left; during play, the
// play steps left in this and the remaining passes.
uint64_t MotionPotential(const Quelbor& q);

}  // namespace rig
