/*
 * Builds the service and runs its lifecycle. Construction detects the design and sizes the joint
 * states. DoInit creates the endpoints, registers them under the entry table's selectors, opens
 * the primitives and allocates both command vectors. DoStart asserts ready to both observers and
 * enters start-up, while DoStop and DoDestroy put the state back to idle. Every state change goes
 * through SetMoverState, which checks it against LegalTransition.
 */
#include "service/Quelbor.h"

#include <cassert>

#include <platform/File.h>
#include <platform/Robot.h>
#include <platform/SystemLogger.h>

#include "commands/Wire.h"

namespace {

// Order matters here: the ready entry of subject 0, the command vector service, is the one that
// drives the ready cycle.
const char* const kSubjectName[kNumSubjects] = {
    wire::kCommandVectorService,
    wire::kCommandedValueService,
    wire::kStartService,
};
const char* const kObserverName[kNumObservers] = {
    wire::kMoverService,
    wire::kBatchService,
};

}  // namespace

void Quelbor::SetMoverState(int32_t next) {
  const bool legal = LegalTransition(moverState_, next);
  // With NDEBUG the assert vanishes, and the if alone refuses the change, leaving the state as it
  // was.
  assert(legal);
  if (legal) moverState_ = next;
}

Quelbor::Quelbor(const design::Detection& detection) : design_(&design::Detect(detection)) {
  joints_ = JointStates(design_->jointKey, design_->jointCount);
}

Quelbor::~Quelbor() {
  if (mtnRegion != nullptr) mtnRegion->RemoveReference();
  if (commandRegion != nullptr) commandRegion->RemoveReference();
  // Deleting a null endpoint does nothing, so an instance whose DoInit never ran is torn down the
  // same way.
  for (OObserver* o : observer) delete o;
  for (OSubject* s : subject) delete s;
}

OStatus Quelbor::DoInit(const SystemEvent&) {
  SystemPrint("Quelbor::DoInit()\n");
  if (destroyed_) {
    // The arrays that opening the primitives fills were released.
    SystemLog(1, "%s : %s\n", "Quelbor::DoInit()", "destroyed");
    return oSUCCESS;
  }
  for (OSubject*& s : subject) {
    // Endpoints are created only when missing, so a repeated init keeps the existing ones.
    if (s == nullptr) s = new OSubject();
  }
  for (OObserver*& o : observer) {
    if (o == nullptr) o = new OObserver();
  }
  // Selectors 4 + i, 7 + i, 10 + i and 12 + i are the ones the entry table binds to Control,
  // Ready, Connect and Notify.
  for (int i = 0; i < kNumSubjects; ++i) RegisterServiceEntry(EntryRef{myOID_, 4 + i}, kSubjectName[i]);
  for (int i = 0; i < kNumObservers; ++i) RegisterServiceEntry(EntryRef{myOID_, 10 + i}, kObserverName[i]);
  for (int i = 0; i < kNumSubjects; ++i) subject[i]->SetReadyEntry(EntryRef{myOID_, 7 + i});
  for (int i = 0; i < kNumObservers; ++i) observer[i]->SetNotify(EntryRef{myOID_, 12 + i});
  // The primitives must open first, because NewVector copies their ids into each command slot.
  OpenPrimitives();
  NewCommandVectorData(commandRegion);
  NewCommandVectorDataMTN(mtnRegion);
  return oSUCCESS;
}

OStatus Quelbor::DoStart(const SystemEvent&) {
  SystemPrint("Quelbor::DoStart()\n");
  if (observer[0] == nullptr || destroyed_) {
    SystemLog(1, "%s : %s\n", "Quelbor::DoStart()", "not initialised, or destroyed");
    return oSUCCESS;
  }
  observer[0]->SendReady(kReadyAssert);
  observer[1]->SendReady(kReadyAssert);
  if (commandRegion == nullptr) {
    // Without its command vector the service cannot move a joint: start-up
    // ends here rather than report a robot ready that it cannot drive.
    SystemLog(1, "%s : %s\n", "Quelbor::DoStart()", "no command vector, start-up ended");
    SetMoverState(QLBR_IDLE);
    return oSUCCESS;
  }
  AdjustDiffJointValue();
  NextFrames();
  if (subject[0]->ReadyObserverCount() != 0) {
    SetMoverState(QLBR_GAIN);
    SendCommandVector();
  } else {
    SetMoverState(QLBR_START);
  }
  return oSUCCESS;
}

OStatus Quelbor::DoStop(const SystemEvent&) {
  SystemPrint("Quelbor::DoStop()\n");
  SetMoverState(QLBR_IDLE);
  if (observer[0] == nullptr) return oSUCCESS;  // never initialised
  for (OSubject* s : subject) s->DiscardData();
  observer[0]->SendReady(kReadyDeassert);
  observer[1]->SendReady(kReadyDeassert);
  return oSUCCESS;
}

OStatus Quelbor::DoDestroy(const SystemEvent&) {
  SetMoverState(QLBR_IDLE);  // nothing may run on the released arrays
  destroyed_ = true;
  motion.reset();
  return oSUCCESS;
}
