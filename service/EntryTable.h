// The service's entry points, bound to the instance that `Instance` finds for
// a message: the module binds them to its global instance, a host that links
// the service in to the instance it constructed, which each message carries
// as its context.
#pragma once

#include "service/Quelbor.h"

template <Quelbor& (*Instance)(const OMessage& msg)>
class EntryTableOf {
  static void Lifecycle(SystemEventKind kind, OMessage* msg) {
    Instance(*msg).DispatchLifecycle(SystemEvent(kind, *msg));
    ReturnToSystem();
  }
  static void Init(OMessage* msg) { Lifecycle(SystemEventKind::Init, msg); }
  static void Start(OMessage* msg) { Lifecycle(SystemEventKind::Start, msg); }
  static void Stop(OMessage* msg) { Lifecycle(SystemEventKind::Stop, msg); }
  static void Destroy(OMessage* msg) { Lifecycle(SystemEventKind::Destroy, msg); }

  template <int I>
  static void Control(OMessage* msg) {
    Instance(*msg).ControlEntry(I, msg);
  }
  template <int I>
  static void Ready(OMessage* msg) {
    Instance(*msg).ReadyEntry(I, msg);
  }
  template <int I>
  static void Connect(OMessage* msg) {
    Instance(*msg).ConnectEntry(I, msg);
  }
  template <int I>
  static void Notify(OMessage* msg) {
    Instance(*msg).NotifyEntry(I, msg);
  }

 public:
  // Each endpoint's two entries side by side; selectors are numbered by kind.
  static constexpr OEntry kTable[] = {
      {0, Init},        {1, Start},      {2, Stop},        {3, Destroy},    {4, Control<0>},
      {7, Ready<0>},    {5, Control<1>}, {8, Ready<1>},    {6, Control<2>}, {9, Ready<2>},
      {10, Connect<0>}, {12, Notify<0>}, {11, Connect<1>}, {13, Notify<1>}, {-1, nullptr},
  };
};
