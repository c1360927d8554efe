/*
 * Wraps a Robot with a list of per-locator faults. Open and Read check that list first and pass
 * every call they do not fail through to the wrapped robot.
 */
#include "sim/host/FaultyRobot.h"

namespace sim {

FaultyRobot::Fault& FaultyRobot::FaultOf(std::string_view locator) {
  for (Fault& f : faults_) {
    if (f.locator == locator) return f;
  }
  Fault& f = faults_.emplace_back();
  f.locator = locator;
  return f;
}

void FaultyRobot::FailOpen(std::string_view locator, OStatus status) { FaultOf(locator).open = status; }

void FaultyRobot::FailRead(std::string_view locator, bool fails) {
  Fault& f = FaultOf(locator);
  // failingReads_ counts faults with the read flag set. It changes only when the flag flips, so
  // setting the same fault twice counts once.
  if (f.read != fails) failingReads_ = fails ? failingReads_ + 1 : failingReads_ - 1;
  f.read = fails;
}

OStatus FaultyRobot::Open(const char* locator, PrimitiveId* id) {
  // An empty locator skips the search and goes straight to the wrapped robot.
  if (locator[0] != '\0') {
    for (const Fault& f : faults_) {
      if (f.open != oSUCCESS && f.locator == locator) {
        *id = kInvalidPrimitiveId;
        return f.open;
      }
    }
  }
  return robot_->Open(locator, id);
}

OStatus FaultyRobot::Read(PrimitiveId id, int32_t word[4]) const {
  // The service reads every joint each frame: no search while nothing fails.
  if (failingReads_ > 0) {
    for (const Fault& f : faults_) {
      // The match goes through the wrapped robot's id for the locator, so a read fault on a joint
      // never opened matches nothing.
      if (f.read && id != kInvalidPrimitiveId && robot_->IdOf(f.locator) == id) {
        word[0] = word[1] = word[2] = word[3] = 0;
        return oFAIL;
      }
    }
  }
  return robot_->Read(id, word);
}

}  // namespace sim
