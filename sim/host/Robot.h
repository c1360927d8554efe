// The robot behind the host: the joints the service opens, reads and sets the
// gains of, and the command vectors it is sent. What every robot shares (the
// primitives and their faults, the held vectors, the frame clock) lives here;
// how the joints follow their targets is up to each kind of robot.
//
// Rules the traces rely on: a notified vector is kept, as its bytes stood
// when it was handed over, with its region until the robot's next ready
// signal; at that signal the held vectors are played in the order received,
// each for as many frames as its longest entry (an entry of n frames holds
// its last target for the rest), the frame clock advances by those frames,
// and the regions are released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <platform/CommandVector.h>

#include "platform/host/HostBackend.h"
#include "service/Design.h"
#include "sim/host/BodyPose.h"

namespace sim {

struct Balance;

// The six values of one SetGain call.
using JointGains = std::array<uint16_t, 6>;

class Robot;

// One command vector, read in its own bytes: per entry, the joint it drives
// and its frames.
class CommandFrames {
 public:
  struct Entry {
    int joint;        // the robot's joint number, -1 for a primitive it never opened
    uint32_t frames;  // 0 to 16
  };

  uint32_t Frames() const { return frames_; }
  size_t Entries() const { return count_; }
  Entry At(size_t i) const;
  // The target of entry i at frame f: its last one once its frames ran out.
  int32_t Target(size_t i, uint32_t f) const {
    const uint32_t n = FramesOf(i);
    return data_[i].frame[f < n ? f : n - 1].value;
  }

 private:
  friend class Robot;
  // `vector` is well formed (Robot::Receive checks it).
  CommandFrames(const OCommandVectorData& vector, const Robot& robot);
  uint32_t FramesOf(size_t i) const {
    const uint32_t n = info_[i].numFrames;
    return n < kCommandMaxFrames ? n : kCommandMaxFrames;
  }

  const OCommandInfo* info_;
  const OCommandData* data_;
  size_t count_;
  const Robot* robot_;
  uint32_t frames_ = 0;
};

class Robot {
 public:
  static constexpr PrimitiveId kFirstPrimitive = 1000;

  virtual ~Robot();
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;

  // The service's robot calls.
  OStatus Open(const char* locator, PrimitiveId* id);
  bool IsOpen(PrimitiveId id) const { return Slot(id) >= 0; }
  OStatus Read(PrimitiveId id, int32_t word[4]) const;
  OStatus Gain(qhost::GainCall call, PrimitiveId id, const uint16_t* values);

  // A hand moves the joint; reading a joint never mentioned gives 0.
  void SetAngle(std::string_view locator, int32_t microRadians);
  int32_t Angle(std::string_view locator) const;
  int32_t AngleOf(PrimitiveId id) const;
  PrimitiveId IdOf(std::string_view locator) const;
  // Every joint known so far (opened or posed), in order of first mention.
  std::vector<std::string> Locators() const;
  // The gains an EndGain last completed on the joint; nullptr if none did.
  const JointGains* GainsOf(std::string_view locator) const;

  // Takes over one reference of `region`, whose bytes hold a command vector.
  // Anything that is not a well-formed vector is held, and plays nothing.
  void Receive(RCRegion* region);
  // Plays the held vectors, advances the frame clock and releases them.
  void Apply();
  // Releases what it holds without playing it.
  void Release();
  bool Holds() const { return !held_.empty(); }
  // Time passes with nothing to play: a robot with a body lives through it.
  void PassTime(uint64_t frames) {
    Idle(frames);
    frameClock_ += frames;
  }

  uint64_t FrameClock() const { return frameClock_; }
  const uint64_t* FrameClockAddress() const { return &frameClock_; }

  // The design is known and the service is about to load: a robot that
  // models the design loads it; false, with the reason, when it cannot.
  virtual bool DesignKnown(DesignId designId, std::string* error) {
    (void)designId;
    (void)error;
    return true;
  }

  // For a robot drawn from a description's ranges, every drawn value, as
  // account lines; empty for any other.
  virtual std::vector<std::string> Drawn() const { return {}; }

  // The body's pose and foot contacts; false for a robot without a body.
  virtual bool Body(BodyState* out) const {
    (void)out;
    return false;
  }

  // What a frame ended with, for a robot whose joints do not simply follow:
  // measured angles and strain by joint number, and the body.
  static constexpr uint8_t kAtTorqueLimit = 1;
  static constexpr uint8_t kAgainstRange = 2;
  struct FrameRecord {
    std::vector<int32_t> angle;     // micro-radians
    std::vector<uint8_t> strained;  // 0, kAtTorqueLimit or kAgainstRange
    BodyState body;
    std::unique_ptr<Balance> balance;  // what touches the ground bears the weight
  };
  // Once asked, such a robot keeps the record of every frame it plays until
  // ForgetFramesBefore; nullptr for a frame it kept none of.
  virtual void KeepFrames(bool on) { (void)on; }
  virtual const FrameRecord* FrameAt(uint64_t frame) const {
    (void)frame;
    return nullptr;
  }
  virtual void ForgetFramesBefore(uint64_t frame) { (void)frame; }
  // The joint number of a primitive, -1 for one never opened.
  int JointOf(PrimitiveId id) const { return Slot(id); }

 protected:
  // A robot whose joints go straight to their targets may follow each vector
  // when it is handed over, in the bytes the service handed over, and keep
  // no copy of it: what Follow does then shows from the next ready signal
  // on, when the base calls Settle(true), and never if the robot lets go of
  // the vector unplayed (Settle(false)). Any other robot keeps a copy of
  // each vector and follows it at the ready signal.
  explicit Robot(bool followsWhenHanded = false);

  // Joints are numbered 0, 1, ... in order of first mention; a vector's
  // entries name no joint beyond them.
  size_t JointCount() const { return joints_.size(); }
  const std::string& LocatorOf(size_t joint) const { return joints_[joint].locator; }

  // The joint's measured angle in micro-radians.
  virtual int32_t Measured(size_t joint) const = 0;
  // A hand puts the joint at this angle.
  virtual void Place(size_t joint, int32_t microRadians) = 0;
  // The service completed a gain setting on the joint.
  virtual void GainsSet(size_t joint, const JointGains& gains) {
    (void)joint;
    (void)gains;
  }
  // Plays one vector, frame by frame (Frames() frames of 8 ms); the base
  // advances the clock afterwards.
  virtual void Follow(const CommandFrames& vector) = 0;
  // For a robot that follows vectors when handed: the next ready signal
  // came (played), or the vectors followed since the last one were let go.
  virtual void Settle(bool played) { (void)played; }
  // Frames from FrameClock() on with nothing to play; the base advances the
  // clock afterwards. A robot that only moves when told has nothing to do.
  virtual void Idle(uint64_t frames) { (void)frames; }

 private:
  struct Joint {
    std::string locator;
    PrimitiveId id = kInvalidPrimitiveId;
    bool gainsSet = false;
    JointGains gains{};
    JointGains pending{};
  };
  static constexpr size_t kNoCopy = SIZE_MAX;
  struct Held {
    RCRegion* region;
    size_t copy;  // where the copy of its bytes starts in copies_; kNoCopy for none
    uint32_t frames;
  };

  int Slot(PrimitiveId id) const {
    const int64_t i = static_cast<int64_t>(id) - kFirstPrimitive;
    return i >= 0 && i < static_cast<int64_t>(slotOfId_.size()) ? slotOfId_[static_cast<size_t>(i)] : -1;
  }
  size_t JointFor(std::string_view locator);
  int FindJoint(std::string_view locator) const;
  void LetGo();

  std::vector<Joint> joints_;
  std::vector<int> slotOfId_;  // primitive id - kFirstPrimitive -> joints_ index
  const bool followsWhenHanded_;
  std::vector<Held> held_;
  std::vector<uint32_t> copies_;  // the bytes of held vectors, one after the other
  uint64_t frameClock_ = 0;
};

inline CommandFrames::Entry CommandFrames::At(size_t i) const {
  return {robot_->JointOf(info_[i].primitiveId), FramesOf(i)};
}

}  // namespace sim
