// The deterministic host: it loads the service object as the robot's system
// would, connects the host's peers to the service's connections, and delivers
// one message at a time, each to completion, in the order they were posted.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/HostBackend.h"
#include "sim/host/FaultyRobot.h"
#include "sim/host/Robot.h"
#include "sim/host/Trace.h"

namespace sim {

// The host's peers, one per connection of the service.
enum class Peer : int { kRobot = 0, kCommandedValue, kStart, kMover, kBatch };
inline constexpr int kNumPeers = 5;

// The service name a peer connects to.
const char* ServiceNameOf(Peer peer);

// A service linked into the program instead of loaded from its module file:
// what a load and an unload do, and its entry table. `construct` makes an
// instance from `config`; every message to it carries the instance as its
// context, so that one process can run several.
struct LinkedService {
  void* (*construct)(const void* config);
  void (*destroy)(void* instance);
  const OEntry* (*entryTable)();
  const void* config = nullptr;
};

// One delivered message, when recording is on.
struct Delivery {
  EntrySelector selector;
  uint32_t word[4];
  bool returned;  // the entry called ReturnToSystem
};

class Host final : public qhost::Backend {
 public:
  static constexpr ObjectId kServiceObject = 0x100;
  static constexpr int kMaxSelectors = 64;

  // The ideal robot unless given another.
  explicit Host(Trace& trace, std::unique_ptr<Robot> robot = nullptr);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Configuration; the design must be set before Load.
  void SetDesign(std::string name) { design_ = std::move(name); }
  void SetDesignFailure(OStatus status) { designStatus_ = status; }
  const std::string& design() const { return design_; }
  OStatus designFailure() const { return designStatus_; }
  void FailVector(uint32_t count, OStatus status);
  void FailMemory(size_t size) { failMemory_.push_back(size); }
  // Faults of a motion file, by its name in the motion directory.
  // Each name once, kMaxFaultFiles at most: false when the list is full.
  static constexpr size_t kMaxFaultFiles = 64;
  bool FailFileOpen(std::string name) { return AddFaultFile(&failOpenFiles_, std::move(name)); }
  bool ShortFileRead(std::string name) { return AddFaultFile(&shortReadFiles_, std::move(name)); }
  void SetMotionDirectory(std::string dir) { motionDir_ = std::move(dir); }
  const std::string& motionDirectory() const { return motionDir_; }
  // The motion files by name, read beforehand: from now on the service
  // reads these and no other file (live use, where the loop does no file I/O).
  using HeldFiles = std::map<std::string, std::shared_ptr<const std::string>, std::less<>>;
  void HoldFiles(HeldFiles files) {
    held_ = std::move(files);
    holding_ = true;
  }
  void SetModulePath(std::string path) { modulePath_ = std::move(path); }
  // Loads this service instead of a module file; nullptr: the module again.
  void SetLinkedService(const LinkedService* service) { linked_ = service; }
  // Log lines as the robot's console shows them; nullptr for none.
  void SetLogOutput(std::FILE* out) { logOut_ = out; }
  void RecordDeliveries(bool on) { recordDeliveries_ = on; }
  // Sees the bytes of every vector and report the service sends, before the
  // trace does; for checks that must not pay for the trace.
  using NotifiedTap = std::function<void(Peer to, const void* bytes, size_t size)>;
  void SetNotifiedTap(NotifiedTap tap) { tap_ = std::move(tap); }
  Trace& trace() { return trace_; }

  // The service module that Load would use: the configured path, else
  // $QUELBOR_MODULE, else quelbor.so next to (or above) this program, else the
  // path the build configured.
  std::string ModulePath() const;

  // dlopen, or the linked service's construct: the instance is constructed here.
  bool Load(std::string* error);
  // dlclose or destroy, after the robot let go of what it holds: a later Load
  // constructs anew.
  void Unload();
  bool Loaded() const { return loaded_; }
  // The linked service's instance while loaded; null for a module.
  void* LinkedContext() const { return context_; }

  // Posts a lifecycle message and runs it; after init, connects the peers.
  void Lifecycle(SystemEventKind kind);
  // One ready signal of the virtual robot: apply, release, signal. False when
  // the robot is not connected.
  bool ReadySignal();
  // Ready signals while the robot holds something or owes its first one.
  uint64_t Run(uint64_t max);
  // A message from the mover or batch sender. False when not connected.
  bool Send(Peer sender, const void* bytes, size_t size);
  // A ready signal of a report observer (kCommandedValue, kStart).
  bool ReportReady(Peer observer, int32_t command);

  // Raw messages, for tests: queued, then delivered by RunPending.
  void Post(EntrySelector selector, const OMessage& msg);
  void RunPending();

  bool Connected(Peer peer) const { return connections_[Index(peer)].end != nullptr; }
  qhost::HostConnection& Connection(Peer peer) { return connections_[Index(peer)]; }
  Robot& robot() { return robot_.robot(); }
  const Robot& robot() const { return robot_.robot(); }
  // The robot's primitives that fail on purpose.
  FaultyRobot& faults() { return robot_; }
  const FaultyRobot& faults() const { return robot_; }
  // Replaces the robot; only while the service is not loaded.
  void SetRobot(std::unique_ptr<Robot> robot);
  uint64_t Delivered(EntrySelector selector) const;
  uint64_t Returned(EntrySelector selector) const;
  uint64_t Undelivered() const { return undelivered_; }
  const std::vector<Delivery>& Deliveries() const { return deliveries_; }
  // Last lifecycle status reported for init, start, stop, destroy (-1: none yet).
  OStatus LifecycleResult(SystemEventKind kind) const { return lifecycle_[static_cast<size_t>(kind)]; }
  // Ready replies (command 3 and 4) that a sender peer got.
  uint64_t ReadyReplies(Peer peer, int32_t command) const;
  // The names the service registered since it was last loaded.
  const std::vector<std::string>& Registered() const { return registeredNames_; }
  // The robot connected and has not yet given its first ready signal.
  bool OwesFirstReady() const { return owesFirstReady_; }

  // qhost::Backend
  ObjectId ObjectIdForNewObject() override { return kServiceObject; }
  OStatus RegisterServiceEntry(const EntryRef& entry, const char* serviceName) override;
  OStatus CleanUpServiceEntriesOf(ObjectId object) override;
  void ReturnToSystem() override { returned_ = true; }
  void LifecycleStatus(ObjectId object, SystemEventKind kind, OStatus status) override;
  OStatus GetRobotDesign(char* name, size_t size) override;
  OStatus OpenPrimitive(const char* locator, PrimitiveId* id) override;
  OStatus NewCommandVectorData(uint32_t count, RegionId* regionId, OCommandVectorData** vector) override;
  void RegionReleased(void* base) override;
  // Command vectors the service holds memory for (for leak checks).
  size_t VectorsAlive() const { return vectorMemory_.size(); }
  OStatus Gain(qhost::GainCall call, PrimitiveId id, const uint16_t* values) override;
  OStatus ReadJointValue(PrimitiveId id, int32_t word[4]) override { return robot_.Read(id, word); }
  void Log(int priority, const char* text, size_t length) override;
  void Notified(qhost::HostConnection& connection, RCRegion* region) override;
  void Discarded(qhost::HostConnection& connection, int dropped) override;
  void ReadyReply(qhost::HostConnection& connection, int32_t command) override;
  bool MapRobotPath(const char* robotPath, std::string* hostPath) override;
  bool NewMemoryFails(size_t size) override;
  bool FileOpenFails(const char* robotPath) override;
  std::shared_ptr<const std::string> HeldFile(const char* robotPath) override;
  bool FileReadsShort(const char* robotPath) override;

 private:
  void SendReadySignal(qhost::HostConnection& c, int32_t command);
  using EntryFn = void (*)(OMessage*);
  struct Pending {
    EntrySelector selector;
    OMessage msg;
    bool notify;
    qhost::HostNotification notification;
  };
  struct Registration {
    std::string name;
    EntryRef entry;
  };

  static size_t Index(Peer p) { return static_cast<size_t>(p); }
  static bool AddFaultFile(std::vector<std::string>* list, std::string name);
  static ObjectId PeerObject(Peer p) { return 0x200 + static_cast<ObjectId>(p); }
  void Deliver(Pending& p);
  void ConnectPeers();
  void DisconnectAll();
  std::string ReadEntryTable(const OEntry* table);

  Trace& trace_;
  std::string design_ = "KTV-3";
  OStatus designStatus_ = oSUCCESS;
  std::vector<std::pair<uint32_t, OStatus>> failVector_;
  std::vector<size_t> failMemory_;
  std::vector<std::string> failOpenFiles_;
  std::vector<std::string> shortReadFiles_;
  std::string motionDir_ = ".";
  bool holding_ = false;
  HeldFiles held_;
  std::string modulePath_;
  std::FILE* logOut_ = nullptr;
  bool recordDeliveries_ = false;
  NotifiedTap tap_;

  const LinkedService* linked_ = nullptr;
  bool loaded_ = false;
  void* context_ = nullptr;
  void* module_ = nullptr;
  std::array<EntryFn, kMaxSelectors> entry_{};
  std::vector<Registration> registry_;
  std::vector<std::string> registeredNames_;
  std::array<qhost::HostConnection, kNumPeers> connections_{};
  // Each command vector's memory until the service lets go of its region.
  std::vector<std::unique_ptr<unsigned char[]>> vectorMemory_;
  RegionId nextVectorRegion_ = 1;

  std::vector<Pending> pending_;
  size_t head_ = 0;
  bool returned_ = false;
  std::array<uint64_t, kMaxSelectors> delivered_{};
  std::array<uint64_t, kMaxSelectors> returnedCount_{};
  uint64_t undelivered_ = 0;
  std::vector<Delivery> deliveries_;
  std::array<OStatus, 4> lifecycle_{-1, -1, -1, -1};
  std::array<std::array<uint64_t, 2>, kNumPeers> readyReplies_{};

  FaultyRobot robot_;
  // After it connects the robot owes its first ready signal.
  bool owesFirstReady_ = false;
};

}  // namespace sim
