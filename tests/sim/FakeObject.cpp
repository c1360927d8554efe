// A small loadable object for testing the host without the service: it logs
// what reaches it, so tests can check loading, delivery and the connections.
#include <platform/Connection.h>
#include <platform/Object.h>
#include <platform/Robot.h>
#include <platform/SystemLogger.h>

namespace {

// Handles the lifecycle events of the single global instance below, and owns the subject and
// observer that the entry functions use.
class Fake final : public OObject {
 public:
  // Logs its OID and the robot design, or "-" when fetching the design fails.
  Fake() {
    char design[ODesignedRobotProxy::kDesignNameSize];
    const OStatus status = ODesignedRobotProxy::GetRobotDesign(design);
    SystemPrint("fake constructed id=%u design=%s status=%d\n", OID(), status == oSUCCESS ? design : "-", status);
  }
  ~Fake() override {
    delete subject;
    delete observer;
  }

  // Counts every init but creates the subject and observer only on the first one, so a repeated
  // init keeps them. Entries 4, 7, 10 and 12 named here match handlers in kTable.
  OStatus DoInit(const SystemEvent&) override {
    ++inits;
    SystemPrint("fake init %d\n", inits);
    if (subject == nullptr) subject = new OSubject();
    if (observer == nullptr) observer = new OObserver();
    RegisterServiceEntry(EntryRef{myOID_, 4}, "Quelbor.Joints.OCommandVectorData.S");
    RegisterServiceEntry(EntryRef{myOID_, 10}, "Quelbor.Mover.byte.O");
    subject->SetReadyEntry(EntryRef{myOID_, 7});
    observer->SetNotify(EntryRef{myOID_, 12});
    return oSUCCESS;
  }
  // Returns 7 rather than oSUCCESS.
  OStatus DoStart(const SystemEvent&) override { return 7; }
  // Uses subject without a null check, so DoInit must have run first.
  OStatus DoStop(const SystemEvent&) override {
    subject->SetData("xy", 2);
    subject->DiscardData();
    return oSUCCESS;
  }
  OStatus DoDestroy(const SystemEvent&) override { return oSUCCESS; }

  OSubject* subject = nullptr;
  OObserver* observer = nullptr;
  int inits = 0;
};

Fake fake;

// Each lifecycle entry dispatches to the object, then hands control back to the system.
void Lifecycle(SystemEventKind kind, OMessage* msg) {
  fake.DispatchLifecycle(SystemEvent(kind, *msg));
  ReturnToSystem();
}
void Init(OMessage* msg) { Lifecycle(SystemEventKind::Init, msg); }
void Start(OMessage* msg) { Lifecycle(SystemEventKind::Start, msg); }
void Stop(OMessage* msg) { Lifecycle(SystemEventKind::Stop, msg); }
void Destroy(OMessage* msg) { Lifecycle(SystemEventKind::Destroy, msg); }

// Hands control back only when word[2] of the message is not this object's own OID.
void Control(OMessage* msg) {
  fake.subject->ControlHandler(*msg);
  if (msg->word[2] != fake.OID()) ReturnToSystem();
}

void Ready(OMessage* msg) {
  const OStatus status = fake.subject->ReadyHandler(*msg);
  SystemPrint("fake ready status=%d count=%d\n", status, fake.subject->ReadyObserverCount());
  ReturnToSystem();
}

void Connect(OMessage* msg) {
  fake.observer->ConnectHandler(*msg);
  ReturnToSystem();
}

// Logs the data count, the first region's size (or 0 when there is none) and the sender's object,
// then asserts ready through the observer.
void Notify(OMessage* msg) {
  NotifyEvent event(0);
  fake.observer->NotifyHandler(*msg, &event);
  const RCRegion* r = event.RegionAt(0);
  SystemPrint("fake notify %d bytes=%zu from=%u\n", event.NumOfData(), r != nullptr ? r->Size() : 0,
              event.Sender().object);
  fake.observer->SendReady(kReadyAssert, event);
  ReturnToSystem();
}

// A ready entry (8) with no ReturnToSystem at all, to see that the host records it.
void Silent(OMessage*) {}

// Maps entry numbers to handlers and ends at {-1, nullptr}. Entry 8 is listed here but DoInit
// never registers it.
constexpr OEntry kTable[] = {
    {0, Init},  {1, Start},    {2, Stop},    {3, Destroy}, {4, Control},
    {7, Ready}, {10, Connect}, {12, Notify}, {8, Silent},  {-1, nullptr},
};

}  // namespace

// extern "C" and default visibility keep the symbol unmangled and exported, so the host can find
// the table by name.
extern "C" __attribute__((visibility("default"))) const OEntry* ObjectEntryTable() { return kTable; }
