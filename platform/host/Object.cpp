// The object base, lifecycle dispatch and the registry, all kept by the host.
#include <platform/Object.h>

#include "HostBackend.h"

// The installed backend assigns the object id at construction.
OObject::OObject() : myOID_(qhost::Current().ObjectIdForNewObject()) {}

OObject::~OObject() = default;

void OObject::DispatchLifecycle(const SystemEvent& event) {
  OStatus status = oFAIL;
  switch (event.kind) {
    case SystemEventKind::Init:
      status = DoInit(event);
      break;
    case SystemEventKind::Start:
      status = DoStart(event);
      break;
    case SystemEventKind::Stop:
      status = DoStop(event);
      break;
    case SystemEventKind::Destroy:
      status = DoDestroy(event);
      break;
  }
  // The status is reported for every event; it stays oFAIL if the kind matches no case.
  qhost::Current().LifecycleStatus(myOID_, event.kind, status);
  // After Destroy, the object's service entries are cleaned up whatever status DoDestroy returned.
  if (event.kind == SystemEventKind::Destroy) CleanUpServiceEntriesOf(myOID_);
}

OStatus RegisterServiceEntry(const EntryRef& entry, const char* serviceName) {
  // A null name is refused before the backend sees it.
  if (serviceName == nullptr) return oFAIL;
  return qhost::Current().RegisterServiceEntry(entry, serviceName);
}

OStatus CleanUpServiceEntriesOf(ObjectId object) { return qhost::Current().CleanUpServiceEntriesOf(object); }

void ReturnToSystem() { qhost::Current().ReturnToSystem(); }
