// The object base, the lifecycle dispatch and the service registry.
#pragma once

#include <platform/Types.h>

enum class SystemEventKind : int32_t { Init = 0, Start = 1, Stop = 2, Destroy = 3 };

// The lifecycle event of an init, start, stop or destroy message.
struct SystemEvent {
  SystemEventKind kind = SystemEventKind::Init;
  uint32_t word[3] = {0, 0, 0};

  SystemEvent() = default;
  SystemEvent(SystemEventKind k, const OMessage& msg) : kind(k), word{msg.word[1], msg.word[2], msg.word[3]} {}
};

class OObject {
 public:
  OObject();
  virtual ~OObject();
  OObject(const OObject&) = delete;
  OObject& operator=(const OObject&) = delete;

  virtual OStatus DoInit(const SystemEvent& event) = 0;
  virtual OStatus DoStart(const SystemEvent& event) = 0;
  virtual OStatus DoStop(const SystemEvent& event) = 0;
  virtual OStatus DoDestroy(const SystemEvent& event) = 0;

  // Calls the lifecycle operation that the event names and reports its status
  // to the system; after destroy it withdraws the object's service entries.
  void DispatchLifecycle(const SystemEvent& event);

  ObjectId OID() const { return myOID_; }

 protected:
  ObjectId myOID_;
};

// Publishes one connection end of an object under a service name.
OStatus RegisterServiceEntry(const EntryRef& entry, const char* serviceName);
// Withdraws every service entry of an object.
OStatus CleanUpServiceEntriesOf(ObjectId object);
// Ends the handling of the current message.
void ReturnToSystem();

// One row of an object's entry table: the platform delivers messages for
// `selector` to `entry`. The table ends with selector -1.
struct OEntry {
  EntrySelector selector;
  void (*entry)(OMessage* msg);
};

// Every loadable object defines this function, which returns its entry table.
extern "C" const OEntry* ObjectEntryTable();
