/*
 * Keeps the virtual robot's joints in a vector searched by locator, and maps primitive ids to
 * joint slots by their offset from kFirstPrimitive. Open hands out ids in the order joints are
 * first opened; Read, AngleOf and Apply reach a joint only through Slot. Receive records each
 * command vector's primitive, frame count and last value in entries_ and keeps its region. Apply
 * replays these in arrival order, advances the frame clock, and then Release drops every held
 * region reference, which the destructor also does.
 */
#include "sim/VirtualRobot.h"

#include <platform/CommandVector.h>

namespace sim {

// Releasing here gives back the references Receive took over but no Apply consumed.
VirtualRobot::~VirtualRobot() { Release(); }

// Any mention (a fault, a pose, an open) creates the joint. The append can move joints_, so a
// reference from an earlier call must not be kept across a later one.
VirtualRobot::Joint& VirtualRobot::JointFor(std::string_view locator) {
  for (Joint& j : joints_) {
    if (j.locator == locator) return j;
  }
  Joint& j = joints_.emplace_back();
  j.locator = locator;
  return j;
}

// Unlike JointFor this never creates a joint: an unknown locator gives nullptr.
const VirtualRobot::Joint* VirtualRobot::FindJoint(std::string_view locator) const {
  for (const Joint& j : joints_) {
    if (j.locator == locator) return &j;
  }
  return nullptr;
}

void VirtualRobot::FailOpen(std::string_view locator, OStatus status) { JointFor(locator).failOpen = status; }

void VirtualRobot::FailRead(std::string_view locator) { JointFor(locator).failRead = true; }

OStatus VirtualRobot::Open(const char* locator, PrimitiveId* id) {
  *id = kInvalidPrimitiveId;
  // An empty locator fails before a joint is created, with *id already set invalid.
  if (locator[0] == '\0') return oFAIL;
  Joint& j = JointFor(locator);
  // An injected open failure is returned as set, and the joint is left without an id.
  if (j.failOpen != oSUCCESS) return j.failOpen;
  // Only the first successful open assigns an id, equal to kFirstPrimitive plus the number of ids
  // so far. For example, the third joint opened gets 1002, and slotOfId_[2] holds its index in
  // joints_. Reopening returns the same id.
  if (j.id == kInvalidPrimitiveId) {
    j.id = kFirstPrimitive + static_cast<PrimitiveId>(slotOfId_.size());
    slotOfId_.push_back(static_cast<int>(&j - joints_.data()));
  }
  *id = j.id;
  return oSUCCESS;
}

OStatus VirtualRobot::Read(PrimitiveId id, int32_t word[4]) const {
  // The words are zeroed before any failure, so a caller sees zeros on oFAIL; only word[0] ever
  // carries the angle.
  word[0] = word[1] = word[2] = word[3] = 0;
  const int slot = Slot(id);
  if (slot < 0) return oFAIL;
  const Joint& j = joints_[static_cast<size_t>(slot)];
  if (j.failRead) return oFAIL;
  word[0] = j.angle;
  return oSUCCESS;
}

void VirtualRobot::SetAngle(std::string_view locator, int32_t microRadians) { JointFor(locator).angle = microRadians; }

int32_t VirtualRobot::Angle(std::string_view locator) const {
  const Joint* j = FindJoint(locator);
  // An unknown locator reads as angle 0, as does an unopened id in AngleOf.
  return j != nullptr ? j->angle : 0;
}

int32_t VirtualRobot::AngleOf(PrimitiveId id) const {
  const int slot = Slot(id);
  return slot < 0 ? 0 : joints_[static_cast<size_t>(slot)].angle;
}

PrimitiveId VirtualRobot::IdOf(std::string_view locator) const {
  const Joint* j = FindJoint(locator);
  return j != nullptr ? j->id : kInvalidPrimitiveId;
}

std::vector<std::string> VirtualRobot::Locators() const {
  std::vector<std::string> out;
  for (const Joint& j : joints_) out.push_back(j.locator);
  return out;
}

void VirtualRobot::Receive(RCRegion* region) {
  // The record starts empty at the current end of entries_. A malformed region is therefore still
  // held, and later released, with count 0 and maxFrames 0.
  HeldVector h{region, entries_.size(), 0, 0};
  const auto* v = static_cast<const OCommandVectorData*>(region->Base());
  const size_t size = region->Size();
  // Anything that is not a well-formed vector is held, and applies nothing.
  if (v != nullptr && size >= sizeof(OCommandVectorData) && v->numData <= v->maxNumData && v->maxNumData <= 4096 &&
      OCommandVectorData::SizeFor(v->maxNumData) <= size) {
    for (uint32_t i = 0; i < v->numData; ++i) {
      const OCommandInfo* info = v->GetInfo(i);
      // Frame counts above kCommandMaxFrames are cut to it, and only the value of the last kept
      // frame is stored. An entry with no frames keeps last 0, and Apply skips it.
      const uint32_t n = info->numFrames < kCommandMaxFrames ? info->numFrames : kCommandMaxFrames;
      const int32_t last = n > 0 ? v->GetData(i)->frame[n - 1].value : 0;
      entries_.push_back(HeldEntry{info->primitiveId, n, last});
      if (n > h.maxFrames) h.maxFrames = n;
    }
    // The count matches the entries pushed above, so first..first+count indexes exactly this
    // vector's entries.
    h.count = v->numData;
  }
  held_.push_back(h);
}

void VirtualRobot::Apply() {
  // Vectors apply in arrival order, so when two vectors in one round move the same joint, the
  // later one's last frame wins. The clock advances by each vector's largest count: vectors of 3
  // and 5 frames advance it by 8.
  for (const HeldVector& h : held_) {
    for (size_t i = h.first; i < h.first + h.count; ++i) {
      const HeldEntry& e = entries_[i];
      if (e.frames == 0) continue;
      // Entries for primitives not opened here change nothing.
      const int slot = Slot(e.primitive);
      if (slot >= 0) joints_[static_cast<size_t>(slot)].angle = e.last;
    }
    frameClock_ += h.maxFrames;
  }
  Release();
}

// Drops the one reference held per received region and empties both lists, so entries_ indices
// start again at 0 for the next round.
void VirtualRobot::Release() {
  for (const HeldVector& h : held_) h.region->RemoveReference();
  held_.clear();
  entries_.clear();
}

}  // namespace sim
