/*
 * Implements the robot state that every kind of robot shares. Joints sit in joints_ in order of
 * first mention, and primitive ids are handed out from kFirstPrimitive in order of first Open,
 * with slotOfId_ mapping each id back to its joint. Receive holds each command vector's region and
 * either follows it at once or copies its words into copies_. Apply then plays the copies in
 * order, advances frameClock_ by each vector's frames and lets every region go; Release lets them
 * go unplayed. Subclasses supply the measuring, placing and following.
 */
#include "sim/host/Robot.h"

namespace sim {

CommandFrames::CommandFrames(const OCommandVectorData& vector, const Robot& robot)
    : info_(vector.GetInfo(0)), data_(vector.GetData(0)), count_(vector.numData), robot_(&robot) {
  // The vector lasts as long as its longest entry, where an entry's frame count is clamped to
  // kCommandMaxFrames.
  for (size_t i = 0; i < count_; ++i) {
    if (const uint32_t n = FramesOf(i); n > frames_) frames_ = n;
  }
}

// Room for the vectors a service sends, so that holding them takes no memory
// on the hot path.
Robot::Robot(bool followsWhenHanded) : followsWhenHanded_(followsWhenHanded) {
  held_.reserve(8);
  // Reserves room for eight vectors of 32 entries, counted in 32-bit words. A robot that follows
  // when handed never copies, so it reserves none.
  if (!followsWhenHanded_) copies_.reserve(8 * OCommandVectorData::SizeFor(32) / sizeof(uint32_t));
}

Robot::~Robot() { Release(); }

size_t Robot::JointFor(std::string_view locator) {
  if (const int j = FindJoint(locator); j >= 0) return static_cast<size_t>(j);
  // An unknown locator becomes a new joint at the end, so existing joint numbers never shift.
  joints_.emplace_back().locator = locator;
  return joints_.size() - 1;
}

int Robot::FindJoint(std::string_view locator) const {
  for (size_t j = 0; j < joints_.size(); ++j) {
    if (joints_[j].locator == locator) return static_cast<int>(j);
  }
  return -1;
}

OStatus Robot::Open(const char* locator, PrimitiveId* id) {
  *id = kInvalidPrimitiveId;
  if (locator[0] == '\0') return oFAIL;
  const size_t slot = JointFor(locator);
  Joint& j = joints_[slot];
  if (j.id == kInvalidPrimitiveId) {
    // Ids follow the order of first Open, not joint number. If a hand posed "b" before "a" was
    // opened, "a" still gets kFirstPrimitive and maps to slot 1. Opening a locator again returns
    // the id it already has.
    j.id = kFirstPrimitive + static_cast<PrimitiveId>(slotOfId_.size());
    slotOfId_.push_back(static_cast<int>(slot));
  }
  *id = j.id;
  return oSUCCESS;
}

OStatus Robot::Read(PrimitiveId id, int32_t word[4]) const {
  // All four words are zeroed first, so a failed read returns zeros; only word[0] ever carries an
  // angle.
  word[0] = word[1] = word[2] = word[3] = 0;
  const int slot = Slot(id);
  if (slot < 0) return oFAIL;
  word[0] = Measured(static_cast<size_t>(slot));
  return oSUCCESS;
}

OStatus Robot::Gain(qhost::GainCall call, PrimitiveId id, const uint16_t* values) {
  const int slot = Slot(id);
  if (slot < 0) return oFAIL;
  Joint& j = joints_[static_cast<size_t>(slot)];
  switch (call) {
    case qhost::GainCall::kBegin:
      // kBegin starts pending from the committed gains, so a kSet with null values leaves them
      // unchanged.
      j.pending = j.gains;
      break;
    case qhost::GainCall::kSet:
      if (values != nullptr) {
        for (size_t i = 0; i < j.pending.size(); ++i) j.pending[i] = values[i];
      }
      break;
    case qhost::GainCall::kEnd:
      // Only kEnd commits the gains and tells the subclass. GainsOf reports nothing for a joint
      // until its first kEnd.
      j.gains = j.pending;
      j.gainsSet = true;
      GainsSet(static_cast<size_t>(slot), j.gains);
      break;
  }
  return oSUCCESS;
}

void Robot::SetAngle(std::string_view locator, int32_t microRadians) { Place(JointFor(locator), microRadians); }

int32_t Robot::Angle(std::string_view locator) const {
  const int j = FindJoint(locator);
  return j >= 0 ? Measured(static_cast<size_t>(j)) : 0;
}

int32_t Robot::AngleOf(PrimitiveId id) const {
  const int slot = Slot(id);
  return slot < 0 ? 0 : Measured(static_cast<size_t>(slot));
}

PrimitiveId Robot::IdOf(std::string_view locator) const {
  const int j = FindJoint(locator);
  return j >= 0 ? joints_[static_cast<size_t>(j)].id : kInvalidPrimitiveId;
}

std::vector<std::string> Robot::Locators() const {
  std::vector<std::string> out;
  for (const Joint& j : joints_) out.push_back(j.locator);
  return out;
}

const JointGains* Robot::GainsOf(std::string_view locator) const {
  const int j = FindJoint(locator);
  return j >= 0 && joints_[static_cast<size_t>(j)].gainsSet ? &joints_[static_cast<size_t>(j)].gains : nullptr;
}

void Robot::Receive(RCRegion* region) {
  Held h{region, kNoCopy, 0};
  const auto* v = static_cast<const OCommandVectorData*>(region->Base());
  const size_t size = region->Size();
  // These are the same checks Trace::Vector makes: entries within capacity, capacity at most 4096,
  // and the whole vector inside the region. A region that fails them is still held, with 0 frames
  // and no copy, and is released like the others.
  if (v != nullptr && size >= sizeof(OCommandVectorData) && v->numData <= v->maxNumData && v->maxNumData <= 4096 &&
      OCommandVectorData::SizeFor(v->maxNumData) <= size) {
    const CommandFrames vector(*v, *this);
    h.frames = vector.Frames();
    if (followsWhenHanded_) {
      Follow(vector);
    } else {
      // The vector's sizes are multiples of 4 bytes.
      static_assert(OCommandVectorData::SizeFor(1) % sizeof(uint32_t) == 0);
      // copies_ may reallocate as more vectors arrive, so the copy is recorded as a word offset,
      // not a pointer.
      h.copy = copies_.size();
      const auto* words = static_cast<const uint32_t*>(region->Base());
      copies_.insert(copies_.end(), words, words + OCommandVectorData::SizeFor(v->maxNumData) / sizeof(uint32_t));
    }
  }
  held_.push_back(h);
}

void Robot::Apply() {
  // A robot with a body lives through a frame at a ready signal with nothing
  // held; for one without, time stands still until it is told to move.
  if (BodyState body; held_.empty() && Body(&body)) PassTime(1);
  if (held_.empty()) return;
  for (const Held& h : held_) {
    // Only copied vectors are followed here. A robot that followed in Receive only has its clock
    // advanced by this loop.
    if (h.copy != kNoCopy) Follow(CommandFrames(*reinterpret_cast<const OCommandVectorData*>(&copies_[h.copy]), *this));
    frameClock_ += h.frames;
  }
  if (followsWhenHanded_) Settle(true);
  LetGo();
}

void Robot::Release() {
  if (held_.empty()) return;
  // The vectors already followed are reported as unplayed, so the subclass can drop what Follow
  // did.
  if (followsWhenHanded_) Settle(false);
  LetGo();
}

void Robot::LetGo() {
  // Each held region gives back the one reference Receive took over, whether or not its vector
  // played. copies_ is cleared with them, since its offsets point only into this batch.
  for (const Held& h : held_) h.region->RemoveReference();
  held_.clear();
  copies_.clear();
}

}  // namespace sim
