// The virtual robot: its joints' measured angles, the primitives opened on
// them, and the command vectors it holds between two ready signals.
//
// Rules the traces rely on: a notified vector is copied and its region kept
// until the robot's next ready signal; at that signal the held vectors are
// applied in the order received (an entry with n > 0 frames sets its joint's
// measured angle to frame n - 1: ideal tracking, and the frame clock advances
// by the largest frame count of each vector), then the regions are released.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <platform/Region.h>
#include <platform/Types.h>

namespace sim {

class VirtualRobot {
 public:
  static constexpr PrimitiveId kFirstPrimitive = 1000;

  VirtualRobot() = default;
  ~VirtualRobot();
  VirtualRobot(const VirtualRobot&) = delete;
  VirtualRobot& operator=(const VirtualRobot&) = delete;

  // Fault injection.
  void FailOpen(std::string_view locator, OStatus status);
  void FailRead(std::string_view locator);

  OStatus Open(const char* locator, PrimitiveId* id);
  bool IsOpen(PrimitiveId id) const { return Slot(id) >= 0; }
  OStatus Read(PrimitiveId id, int32_t word[4]) const;

  // A hand moves the joint.
  void SetAngle(std::string_view locator, int32_t microRadians);
  int32_t Angle(std::string_view locator) const;
  int32_t AngleOf(PrimitiveId id) const;
  PrimitiveId IdOf(std::string_view locator) const;
  // Every joint known so far (opened, posed or set to fail), in order of first mention.
  std::vector<std::string> Locators() const;

  // Takes over one reference of `region`, whose bytes hold a command vector.
  void Receive(RCRegion* region);
  // Applies the held vectors, advances the frame clock and releases them.
  void Apply();
  // Releases what it holds without applying it.
  void Release();
  bool Holds() const { return !held_.empty(); }
  // Time passes with nothing to play.
  void Idle(uint64_t frames) { frameClock_ += frames; }

  uint64_t FrameClock() const { return frameClock_; }
  const uint64_t* FrameClockAddress() const { return &frameClock_; }

  // After it connects the robot owes its first ready signal.
  bool owesFirstReady = false;

 private:
  struct Joint {
    std::string locator;
    int32_t angle = 0;
    bool failRead = false;
    OStatus failOpen = oSUCCESS;
    PrimitiveId id = kInvalidPrimitiveId;
  };
  struct HeldEntry {
    PrimitiveId primitive;
    uint32_t frames;
    int32_t last;  // first word of the last frame
  };
  struct HeldVector {
    RCRegion* region;
    size_t first;  // in entries_
    size_t count;
    uint32_t maxFrames;
  };

  int Slot(PrimitiveId id) const {
    const int64_t i = static_cast<int64_t>(id) - kFirstPrimitive;
    return i >= 0 && i < static_cast<int64_t>(slotOfId_.size()) ? slotOfId_[static_cast<size_t>(i)] : -1;
  }
  Joint& JointFor(std::string_view locator);
  const Joint* FindJoint(std::string_view locator) const;

  std::vector<Joint> joints_;
  std::vector<int> slotOfId_;  // primitive id - kFirstPrimitive -> joints_ index
  std::vector<HeldVector> held_;
  std::vector<HeldEntry> entries_;
  uint64_t frameClock_ = 0;
};

}  // namespace sim
