// The seam between the platform's host implementation and the program that
// plays the robot's system (the simulator, a test). The service never sees
// this header: it talks to the platform headers only, and every platform call
// that needs the "system" ends up at the installed Backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <platform/CommandVector.h>
#include <platform/Connection.h>
#include <platform/Object.h>
#include <platform/Region.h>
#include <platform/Types.h>

namespace qhost {

// Which end of a connection the service holds.
enum class ServiceEnd : uint8_t { kSubject, kObserver };

// One connection between an end of the service and a peer of the host. The
// host owns it and keeps it alive for as long as the service is loaded; it is
// the body of the control or connect message that sets the connection up, and
// of every ready message on it.
struct HostConnection {
  const char* serviceName = "";
  ServiceEnd serviceEnd = ServiceEnd::kSubject;
  ObjectId peer = 0;  // the host peer's object id
  int index = 0;      // the host's number for this connection
  void* hostData = nullptr;

  // Filled by the platform when the service's end takes the connection.
  void* end = nullptr;      // the OSubject::Impl or OObserver::Impl
  EntryRef serviceEntry{};  // subject: its ready entry; observer: its notify entry
  bool ready = false;       // subject side: the peer observer asked for data
};

// The body of a notify message from a host sender to a service observer.
struct HostNotification {
  HostConnection* connection = nullptr;
  EntryRef sender{};
  RCRegion* region[kNotifyMaxData] = {};
  int count = 0;
};

// Layout of the words of the messages that the host sends. word[0] is always
// the selector the message is for.
//   control / connect: word[1] connection index, word[2] peer object id
//   ready:             word[1] command (3 or 4), word[2] peer object id, word[3] connection index
//   notify:            word[1] number of regions, word[2] peer object id, word[3] connection index

enum class GainCall : uint8_t { kBegin, kSet, kEnd };

class Backend {
 public:
  virtual ~Backend() = default;

  // Objects and the registry.
  virtual ObjectId ObjectIdForNewObject() = 0;
  virtual OStatus RegisterServiceEntry(const EntryRef& entry, const char* serviceName) = 0;
  virtual OStatus CleanUpServiceEntriesOf(ObjectId object) = 0;
  virtual void ReturnToSystem() = 0;
  virtual void LifecycleStatus(ObjectId object, SystemEventKind kind, OStatus status) = 0;

  // The robot.
  virtual OStatus GetRobotDesign(char* name, size_t size) = 0;
  virtual OStatus OpenPrimitive(const char* locator, PrimitiveId* id) = 0;
  virtual OStatus NewCommandVectorData(uint32_t count, RegionId* regionId, OCommandVectorData** vector) = 0;
  // The last reference to a region over memory the region does not own (a
  // command vector's) went: the backend may take that memory back.
  virtual void RegionReleased(void* /*base*/) {}
  // `values` holds the six gains for kSet, nullptr otherwise.
  virtual OStatus Gain(GainCall call, PrimitiveId id, const uint16_t* values) = 0;
  virtual OStatus ReadJointValue(PrimitiveId id, int32_t word[4]) = 0;

  // The log: text already cut, not NUL-terminated necessarily.
  virtual void Log(int priority, const char* text, size_t length) = 0;

  // Connections. Notified takes over one reference of `region`, which the
  // backend releases when its peer is done with the data.
  virtual void Notified(HostConnection& connection, RCRegion* region) = 0;
  virtual void Discarded(HostConnection& connection, int dropped) = 0;
  virtual void ReadyReply(HostConnection& connection, int32_t command) = 0;

  // Files and memory. MapRobotPath turns a robot path into a host path, or
  // returns false for a path the robot's file system does not have.
  virtual bool MapRobotPath(const char* robotPath, std::string* hostPath) = 0;
  virtual bool NewMemoryFails(size_t size) = 0;
  // File faults by robot path: the open fails, or every read of the open file
  // stops one byte short of what was asked.
  virtual bool FileOpenFails(const char* /*robotPath*/) { return false; }
  virtual bool FileReadsShort(const char* /*robotPath*/) { return false; }
  // A file the backend holds in memory, read beforehand off the caller's
  // thread; null: the file is read from the host folder.
  virtual std::shared_ptr<const std::string> HeldFile(const char* /*robotPath*/) { return nullptr; }
};

// Installs the backend that platform calls reach; nullptr restores the default
// one, which fails every robot call and writes log lines to stderr.
void Install(Backend* backend);
namespace detail {
// The installed backend; never null.
extern Backend* installed;
}  // namespace detail
// Inline: every platform call that reaches the system goes through it.
inline Backend& Current() { return *detail::installed; }

// Detaches a connection from the service end that took it (the host withdraws it).
void Disconnect(HostConnection& connection);

// A region from the pool, with room for `size` bytes, reference count 1.
// RemoveReference gives it back to the pool.
RCRegion* NewPooledRegion(size_t size);
// Regions currently taken from the pool, and all regions alive (for leak checks).
size_t PooledRegionsInUse();
size_t RegionsAlive();

// Blocks from NewMemory not yet given back (a loaded motion holds one).
size_t MemoryBlocksAlive();

}  // namespace qhost
