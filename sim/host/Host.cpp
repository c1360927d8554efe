/*
 * Hosts the service module for the simulator. It loads the module with dlopen or from a linked-in
 * table, fills a selector-indexed entry table, and delivers messages through a pending queue that
 * RunPending drains in order. Lifecycle posts the four system events; after init, ConnectPeers
 * joins each registered service name to its peer's connection. Peer traffic enters through Send,
 * ReportReady and ReadySignal, and the platform calls back into Notified, ReadyReply and the other
 * backend methods, which trace what they see and pass robot vectors to the robot. qhost::Install
 * makes this host the current backend around each call into the service.
 */
#include "sim/host/Host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <platform/Object.h>

#include "commands/Wire.h"
#include "sim/host/IdealRobot.h"
#include "sim/host/ProgramDirectory.h"

namespace sim {
namespace {

// Indexed by Peer, so the order must follow the Peer enumeration.
constexpr const char* kServiceName[kNumPeers] = {
    wire::kCommandVectorService, wire::kCommandedValueService, wire::kStartService,
    wire::kMoverService,         wire::kBatchService,
};

// Indexed by SystemEventKind, like lifecycle_.
constexpr const char* kLifecycleName[4] = {"init", "start", "stop", "destroy"};

constexpr const char* kRobotDirectory = "/KD/VEXA/MW/DATA/P/";

// The file name of a robot path in the motion directory; empty for any other path.
std::string_view MotionFileName(const char* robotPath) {
  // A path without the prefix yields an empty name, which Listed never matches.
  const size_t prefix = std::strlen(kRobotDirectory);
  if (robotPath == nullptr || std::strncmp(robotPath, kRobotDirectory, prefix) != 0) return {};
  return std::string_view(robotPath + prefix);
}

// An empty name matches nothing, not even an empty entry in the list.
bool Listed(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names) {
    if (!name.empty() && n == name) return true;
  }
  return false;
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes a path that cannot be examined count as not a file, instead of
  // throwing.
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

const char* ServiceNameOf(Peer peer) { return kServiceName[static_cast<size_t>(peer)]; }

Host::Host(Trace& trace, std::unique_ptr<Robot> robot)
    : trace_(trace), robot_(robot != nullptr ? std::move(robot) : MakeIdealRobot()) {
  // The trace reads the frame clock through this pointer. It is re-pointed in SetRobot and cleared
  // in the destructor, whenever the robot it points into changes or goes away.
  trace_.SetFrameClock(robot_.robot().FrameClockAddress());
  for (int i = 0; i < kNumPeers; ++i) {
    qhost::HostConnection& c = connections_[static_cast<size_t>(i)];
    c.serviceName = kServiceName[i];
    // Peers up to and including kStart in index order are the service's subjects; the later ones
    // are observers.
    c.serviceEnd = i <= static_cast<int>(Peer::kStart) ? qhost::ServiceEnd::kSubject : qhost::ServiceEnd::kObserver;
    c.peer = PeerObject(static_cast<Peer>(i));
    c.index = i;
  }
  pending_.reserve(64);
}

Host::~Host() {
  Unload();
  trace_.SetFrameClock(nullptr);
}

void Host::SetRobot(std::unique_ptr<Robot> robot) {
  // Ignored while the service is loaded, and for a null robot.
  if (loaded_ || robot == nullptr) return;
  // A new robot starts whole: the faults were set up for the one it replaces.
  robot_ = FaultyRobot(std::move(robot));
  trace_.SetFrameClock(robot_.robot().FrameClockAddress());
}

void Host::FailVector(uint32_t count, OStatus status) { failVector_.emplace_back(count, status); }

std::string Host::ModulePath() const {
  // Lookup order: the set path, then a non-empty QUELBOR_MODULE, then quelbor.so beside the
  // program or one folder up, then the build's default.
  if (!modulePath_.empty()) return modulePath_;
  if (const char* env = std::getenv("QUELBOR_MODULE"); env != nullptr && env[0] != '\0') return env;
  const std::string dir = ProgramDirectory();
  if (!dir.empty()) {
    for (const std::string& candidate : {dir + "/quelbor.so", dir + "/../quelbor.so"}) {
      if (IsFile(candidate)) return candidate;
    }
  }
#ifdef QUELBOR_DEFAULT_MODULE
  return QUELBOR_DEFAULT_MODULE;
#else
  return "quelbor.so";
#endif
}

bool Host::Load(std::string* error) {
  if (loaded_) {
    if (error != nullptr) *error = "the service is already loaded";
    return false;
  }
  // The instance is constructed inside dlopen or construct: the design query
  // and its log line need the backend in place already.
  qhost::Install(this);
  registeredNames_.clear();  // what this load registers
  std::string problem;
  if (linked_ != nullptr) {
    // loaded_ is set before the table is read, in both branches, because Unload below does nothing
    // unless it is set.
    context_ = linked_->construct(linked_->config);
    loaded_ = true;
    problem = ReadEntryTable(linked_->entryTable());
  } else {
    const std::string path = ModulePath();
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than mid-run.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
      if (error != nullptr) *error = std::string("cannot load the service: ") + dlerror();
      // Nothing was loaded, so the backend is removed directly instead of through Unload.
      qhost::Install(nullptr);
      return false;
    }
    loaded_ = true;
    auto table = reinterpret_cast<const OEntry* (*)()>(dlsym(module_, "ObjectEntryTable"));
    problem = table == nullptr ? path + " has no ObjectEntryTable()" : ReadEntryTable(table());
  }
  if (!problem.empty()) {
    Unload();
    if (error != nullptr) *error = problem;
    return false;
  }
  return true;
}

std::string Host::ReadEntryTable(const OEntry* e) {
  entry_.fill(nullptr);
  // The table ends at selector -1. Reaching kMaxSelectors entries without that end, a selector out
  // of range or a null entry rejects the whole table. A repeated selector keeps the later entry.
  for (int i = 0; e != nullptr && e[i].selector != -1; ++i) {
    if (i == kMaxSelectors || e[i].selector < 0 || e[i].selector >= kMaxSelectors || e[i].entry == nullptr) {
      return "entry table: bad entry " + std::to_string(i);
    }
    entry_[static_cast<size_t>(e[i].selector)] = e[i].entry;
  }
  return {};
}

void Host::Unload() {
  if (!loaded_) return;
  // The instance's destructor may call the platform: this host's.
  qhost::Install(this);
  // Regions held for the next ready signal are dropped unapplied.
  robot().Release();
  owesFirstReady_ = false;
  // Messages still queued die with the object; release what they carry.
  for (size_t i = head_; i < pending_.size(); ++i) {
    if (pending_[i].notify) {
      for (int r = 0; r < pending_[i].notification.count; ++r) pending_[i].notification.region[r]->RemoveReference();
    }
  }
  pending_.clear();
  head_ = 0;
  // Destroys the instance, which detaches its ends.
  if (module_ != nullptr) {
    dlclose(module_);
    module_ = nullptr;
  } else if (linked_ != nullptr) {
    linked_->destroy(context_);
    context_ = nullptr;
  }
  loaded_ = false;
  // The connections are dropped only after the instance has been destroyed or closed.
  DisconnectAll();
  entry_.fill(nullptr);
  registry_.clear();
  vectorMemory_.clear();
  // Uninstalls only while still current, so a host installed meanwhile stays in place.
  if (&qhost::Current() == this) qhost::Install(nullptr);
}

void Host::Post(EntrySelector selector, const OMessage& msg) {
  // Post only queues the message; nothing runs until RunPending.
  Pending& p = pending_.emplace_back();
  p.selector = selector;
  p.msg = msg;
  p.notify = false;
  p.notification = qhost::HostNotification{};
}

void Host::RunPending() {
  while (head_ < pending_.size()) {
    // Copied out: the entry may post messages, which can move the queue.
    Pending p = pending_[head_++];
    Deliver(p);
  }
  // The queue is cleared only after the loop, so messages posted during a delivery are appended
  // and delivered in the same run.
  pending_.clear();
  head_ = 0;
}

void Host::Deliver(Pending& p) {
  // The body points into this copy's notification, which lives for the whole entry call.
  if (p.notify) p.msg.body = &p.notification;
  const bool known =
      p.selector >= 0 && p.selector < kMaxSelectors && entry_[static_cast<size_t>(p.selector)] != nullptr;
  if (!known) {
    // Messages for a selector with no entry are counted and dropped, but their region references
    // are still released below.
    ++undelivered_;
  } else {
    const auto s = static_cast<size_t>(p.selector);
    // Reset so that a return made during this call is counted against this selector.
    returned_ = false;
    // Another host may have run its service since: the platform calls this
    // message makes are this host's.
    qhost::Install(this);
    p.msg.context = context_;
    entry_[s](&p.msg);
    ++delivered_[s];
    if (returned_) ++returnedCount_[s];
    if (recordDeliveries_) {
      deliveries_.push_back(
          Delivery{p.selector, {p.msg.word[0], p.msg.word[1], p.msg.word[2], p.msg.word[3]}, returned_});
    }
  }
  // The sender's own reference; the service added one if it keeps the data.
  if (p.notify) {
    for (int r = 0; r < p.notification.count; ++r) p.notification.region[r]->RemoveReference();
  }
}

void Host::Lifecycle(SystemEventKind kind) {
  const auto selector = static_cast<EntrySelector>(kind);
  OMessage msg;
  msg.word[0] = static_cast<uint32_t>(selector);
  Post(selector, msg);
  RunPending();
  // The event runs at once; only init goes on to connect peers, after the service has handled it.
  if (kind == SystemEventKind::Init) ConnectPeers();
}

void Host::ConnectPeers() {
  const bool robotWasConnected = Connected(Peer::kRobot);
  // In the order the service registered its names.
  for (const Registration& r : registry_) {
    for (size_t i = 0; i < kNumPeers; ++i) {
      qhost::HostConnection& c = connections_[i];
      // A connection that already has an end is skipped, so a repeat call connects only what is
      // new.
      if (r.name != c.serviceName || c.end != nullptr) continue;
      OMessage msg;
      msg.word[0] = static_cast<uint32_t>(r.entry.selector);
      msg.word[1] = static_cast<uint32_t>(c.index);
      msg.word[2] = c.peer;
      msg.body = &c;
      Post(r.entry.selector, msg);
    }
  }
  RunPending();
  // The first ready is owed only when the robot becomes connected during this call.
  if (!robotWasConnected && Connected(Peer::kRobot)) owesFirstReady_ = true;
}

void Host::DisconnectAll() {
  for (qhost::HostConnection& c : connections_) qhost::Disconnect(c);
}

// A ready signal from a peer to the service subject it observes, delivered at once.
void Host::SendReadySignal(qhost::HostConnection& c, int32_t command) {
  OMessage msg;
  msg.word[0] = static_cast<uint32_t>(c.serviceEntry.selector);
  msg.word[1] = static_cast<uint32_t>(command);
  msg.word[2] = c.peer;
  msg.word[3] = static_cast<uint32_t>(c.index);
  msg.body = &c;
  Post(c.serviceEntry.selector, msg);
  RunPending();
}

bool Host::ReadySignal() {
  qhost::HostConnection& c = connections_[Index(Peer::kRobot)];
  if (c.end == nullptr) return false;
  // Held vectors are applied before the service hears ready, so the angles it then reads include
  // what it sent.
  robot().Apply();
  owesFirstReady_ = false;
  SendReadySignal(c, kReadyAssert);
  return true;
}

uint64_t Host::Run(uint64_t max) {
  uint64_t n = 0;
  // Each signal may make the service send more vectors, so the loop stops only at max, on
  // disconnection, or when nothing is held and no first ready is owed; it returns how many signals
  // were sent.
  while (n < max && Connected(Peer::kRobot) && (robot().Holds() || owesFirstReady_)) {
    ReadySignal();
    ++n;
  }
  return n;
}

bool Host::Send(Peer sender, const void* bytes, size_t size) {
  // Only the mover and batch peers send data. The bytes are copied into a pooled region whose one
  // reference travels with the message and is dropped in Deliver.
  if (sender != Peer::kMover && sender != Peer::kBatch) return false;
  qhost::HostConnection& c = connections_[Index(sender)];
  if (c.end == nullptr) return false;
  RCRegion* region = qhost::NewPooledRegion(size);
  if (size != 0) std::memcpy(region->Base(), bytes, size);
  Pending& p = pending_.emplace_back();
  p.selector = c.serviceEntry.selector;
  p.msg = OMessage{};
  p.msg.word[0] = static_cast<uint32_t>(p.selector);
  p.msg.word[1] = 1;
  p.msg.word[2] = c.peer;
  p.msg.word[3] = static_cast<uint32_t>(c.index);
  p.notify = true;
  p.notification = qhost::HostNotification{};
  p.notification.connection = &c;
  p.notification.sender = EntryRef{c.peer, 0};
  p.notification.region[0] = region;
  p.notification.count = 1;
  RunPending();
  return true;
}

bool Host::ReportReady(Peer observer, int32_t command) {
  // Only the commanded-value and start observers report ready.
  if (observer != Peer::kCommandedValue && observer != Peer::kStart) return false;
  qhost::HostConnection& c = connections_[Index(observer)];
  if (c.end == nullptr) return false;
  SendReadySignal(c, command);
  return true;
}

uint64_t Host::Delivered(EntrySelector selector) const {
  return selector >= 0 && selector < kMaxSelectors ? delivered_[static_cast<size_t>(selector)] : 0;
}

uint64_t Host::Returned(EntrySelector selector) const {
  return selector >= 0 && selector < kMaxSelectors ? returnedCount_[static_cast<size_t>(selector)] : 0;
}

uint64_t Host::ReadyReplies(Peer peer, int32_t command) const {
  // Replies are counted in two buckets: the assert command and every other command.
  const size_t k = command == kReadyAssert ? 0 : 1;
  return readyReplies_[Index(peer)][k];
}

OStatus Host::RegisterServiceEntry(const EntryRef& entry, const char* serviceName) {
  for (Registration& r : registry_) {
    if (r.name != serviceName) continue;
    // The same object re-registering a name replaces its entry; another object is refused and the
    // first keeps the name. Only new names are added to registeredNames_.
    if (r.entry.object != entry.object) return oFAIL;  // the name belongs to another object
    r.entry = entry;
    return oSUCCESS;
  }
  registry_.push_back(Registration{serviceName, entry});
  registeredNames_.emplace_back(serviceName);
  return oSUCCESS;
}

OStatus Host::CleanUpServiceEntriesOf(ObjectId object) {
  bool any = false;
  // Walks backward so that an erase does not shift entries not yet checked.
  for (size_t i = registry_.size(); i-- > 0;) {
    if (registry_[i].entry.object != object) continue;
    registry_.erase(registry_.begin() + static_cast<std::ptrdiff_t>(i));
    any = true;
  }
  for (qhost::HostConnection& c : connections_) {
    if (c.end != nullptr && c.serviceEntry.object == object) qhost::Disconnect(c);
  }
  // If the robot's connection went with the object, a pending first ready no longer applies.
  if (!Connected(Peer::kRobot)) owesFirstReady_ = false;
  // Returns oFAIL when the object had no names registered, even if connections were dropped.
  return any ? oSUCCESS : oFAIL;
}

void Host::LifecycleStatus(ObjectId, SystemEventKind kind, OStatus status) {
  const auto k = static_cast<size_t>(kind);
  // Kinds beyond the four tracked ones are ignored.
  if (k >= lifecycle_.size()) return;
  lifecycle_[k] = status;
  trace_.Status(kLifecycleName[k], status);
}

OStatus Host::GetRobotDesign(char* name, size_t size) {
  if (designStatus_ != oSUCCESS) return designStatus_;
  // As a robot's system does: the bytes as they are, a NUL only where there
  // is room for one.
  const size_t n = design_.size() < size ? design_.size() : size;
  std::memcpy(name, design_.data(), n);
  if (n < size) name[n] = '\0';
  return oSUCCESS;
}

OStatus Host::OpenPrimitive(const char* locator, PrimitiveId* id) {
  const OStatus status = robot_.Open(locator, id);
  trace_.Open(locator, *id, status);
  return status;
}

OStatus Host::NewCommandVectorData(uint32_t count, RegionId* regionId, OCommandVectorData** vector) {
  // An injected failure for this exact count is returned before the size limit is checked.
  for (const auto& [failCount, status] : failVector_) {
    if (failCount == count) return status;
  }
  if (count > 4096) return oFAIL;
  const size_t size = OCommandVectorData::SizeFor(count);
  auto memory = std::make_unique<unsigned char[]>(size);  // zeroed
  auto* v = reinterpret_cast<OCommandVectorData*>(memory.get());
  // Region ids rise with each allocation.
  v->regionId = nextVectorRegion_++;
  v->offset = 0;
  v->totalSize = static_cast<uint32_t>(size);
  v->numData = 0;
  v->maxNumData = count;
  // The host owns this memory until RegionReleased is given its base.
  vectorMemory_.push_back(std::move(memory));
  *regionId = v->regionId;
  *vector = v;
  return oSUCCESS;
}

void Host::RegionReleased(void* base) {
  for (auto& memory : vectorMemory_) {
    if (memory.get() != base) continue;
    // Swap and pop: the order of vectorMemory_ is not kept, and an unknown base is ignored.
    std::swap(memory, vectorMemory_.back());
    vectorMemory_.pop_back();
    return;
  }
}

bool Host::AddFaultFile(std::vector<std::string>* list, std::string name) {
  // A name already listed succeeds even when the list is full; a new name beyond kMaxFaultFiles is
  // refused.
  if (Listed(*list, name)) return true;
  if (list->size() >= kMaxFaultFiles) return false;
  list->push_back(std::move(name));
  return true;
}

OStatus Host::Gain(qhost::GainCall call, PrimitiveId id, const uint16_t* values) {
  const OStatus status = robot().Gain(call, id, values);
  static constexpr const char* kCall[] = {"BeginGain", "SetGain", "EndGain"};
  // Indexed by the GainCall value.
  trace_.Gain(kCall[static_cast<size_t>(call)], id, values, status);
  return status;
}

void Host::Log(int priority, const char* text, size_t length) {
  trace_.Log(priority, text, length);
  if (logOut_ != nullptr) std::fwrite(text, 1, length, logOut_);
}

void Host::Notified(qhost::HostConnection& connection, RCRegion* region) {
  // The tap sees every notification before it is routed.
  if (tap_) tap_(static_cast<Peer>(connection.index), region->Base(), region->Size());
  switch (static_cast<Peer>(connection.index)) {
    case Peer::kRobot:
      trace_.Vector(connection.serviceName, region->Base(), region->Size());
      // The robot keeps this region's reference, so the release at the end is skipped; every other
      // peer's region is released after tracing.
      robot().Receive(region);  // kept until its next ready signal
      return;
    case Peer::kCommandedValue:
      trace_.Report(connection.serviceName, region->Base(), region->Size());
      break;
    case Peer::kStart:
      trace_.Start(connection.serviceName, region->Base(), region->Size());
      break;
    default:
      break;
  }
  region->RemoveReference();
}

void Host::Discarded(qhost::HostConnection& connection, int dropped) {
  trace_.Discard(connection.serviceName, dropped);
}

void Host::ReadyReply(qhost::HostConnection& connection, int32_t command) {
  trace_.ReadyReply(connection.serviceName, command);
  const size_t k = command == kReadyAssert ? 0 : 1;
  ++readyReplies_[static_cast<size_t>(connection.index)][k];
}

bool Host::MapRobotPath(const char* robotPath, std::string* hostPath) {
  const size_t prefix = std::strlen(kRobotDirectory);
  if (std::strncmp(robotPath, kRobotDirectory, prefix) != 0) return false;
  const std::string_view name(robotPath + prefix);
  // One plain file name: nothing outside the motion folder is reachable.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
  // While files are held, only held names map to disk. For example, motionDir_ "m" and name "x"
  // give "m/x".
  if (holding_ && held_.find(name) == held_.end()) return false;
  *hostPath = motionDir_;
  if (!hostPath->empty() && hostPath->back() != '/') hostPath->push_back('/');
  hostPath->append(name);
  return true;
}

bool Host::NewMemoryFails(size_t size) {
  // Only an allocation of exactly a listed size fails.
  for (size_t s : failMemory_) {
    if (s == size) return true;
  }
  return false;
}

bool Host::FileOpenFails(const char* robotPath) { return Listed(failOpenFiles_, MotionFileName(robotPath)); }

bool Host::FileReadsShort(const char* robotPath) { return Listed(shortReadFiles_, MotionFileName(robotPath)); }

std::shared_ptr<const std::string> Host::HeldFile(const char* robotPath) {
  // Gives nullptr when no files are held or this name is not among them.
  if (!holding_) return nullptr;
  const auto it = held_.find(MotionFileName(robotPath));
  return it == held_.end() ? nullptr : it->second;
}

}  // namespace sim
