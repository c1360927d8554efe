// The one global service instance and its entry table.
#include "service/Quelbor.h"

namespace {

Quelbor quelbor;

void Lifecycle(SystemEventKind kind, OMessage* msg) {
  quelbor.DispatchLifecycle(SystemEvent(kind, *msg));
  ReturnToSystem();
}

void Init(OMessage* msg) { Lifecycle(SystemEventKind::Init, msg); }
void Start(OMessage* msg) { Lifecycle(SystemEventKind::Start, msg); }
void Stop(OMessage* msg) { Lifecycle(SystemEventKind::Stop, msg); }
void Destroy(OMessage* msg) { Lifecycle(SystemEventKind::Destroy, msg); }

template <int I>
void Control(OMessage* msg) {
  quelbor.ControlEntry(I, msg);
}
template <int I>
void Ready(OMessage* msg) {
  quelbor.ReadyEntry(I, msg);
}
template <int I>
void Connect(OMessage* msg) {
  quelbor.ConnectEntry(I, msg);
}
template <int I>
void Notify(OMessage* msg) {
  quelbor.NotifyEntry(I, msg);
}

// Each endpoint's two entries side by side; selectors are numbered by kind.
constexpr OEntry kEntryTable[] = {
    {0, Init},        {1, Start},       {2, Stop},        {3, Destroy},     {4, Control<0>},
    {7, Ready<0>},    {5, Control<1>},  {8, Ready<1>},    {6, Control<2>},  {9, Ready<2>},
    {10, Connect<0>}, {12, Notify<0>},  {11, Connect<1>}, {13, Notify<1>},  {-1, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const OEntry* ObjectEntryTable() { return kEntryTable; }
