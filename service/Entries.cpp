// The work behind the entry points; service/Instance.cpp binds them to the
// one global instance.
#include "service/Quelbor.h"

void Quelbor::ControlEntry(int index, OMessage* msg) {
  subject[index]->ControlHandler(*msg);
  // A control message that the object sent itself is not returned.
  if (msg->word[2] != myOID_) ReturnToSystem();
}

void Quelbor::ReadyEntry(int index, OMessage* msg) {
  subject[index]->ReadyHandler(*msg);
  if (index == 0) ReadyCycle(ReadyEvent(0, *msg));
  ReturnToSystem();
}

void Quelbor::ConnectEntry(int index, OMessage* msg) {
  observer[index]->ConnectHandler(*msg);
  ReturnToSystem();
}

void Quelbor::NotifyEntry(int index, OMessage* msg) {
  NotifyEvent event(index);
  observer[index]->NotifyHandler(*msg, &event);
  if (index == 0) {
    NotifyMover(event);
  } else {
    NotifyBatchMover(event);
  }
  ReturnToSystem();
}
