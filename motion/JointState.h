// The motion engine's state of each joint, one record per joint key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "motion/JointTable.h"

// Where one joint's move stands, and what it is planned with. A record fills
// two cache lines exactly: the frame pass reads the first of them, and a key
// finds its record with a shift.
struct alignas(64) JointState {
  // What the frame pass reads, together.
  uint32_t moveFrames = 0;     // length of the planned move
  uint32_t elapsedFrames = 0;  // frames of it already generated
  uint32_t accelFrames = 0;    // length of the acceleration phase
  uint32_t decelFrames = 0;    // length of the braking phase
  double cruiseSpeed = 0.0;    // degree per frame, signed: its sign is the direction of travel
  double acceleration = 0.0;   // degree per frame per frame, a magnitude
  double currentSpeed = 0.0;   // degree per frame, signed, at the last generated frame
  double currentAngle = 0.0;   // degree, the angle last commanded
  // What the planner and the commands read besides.
  double targetAngle = 0.0;          // degree
  double maxSpeed = 0.0;             // degree per frame, a magnitude
  double pendingMaxSpeed = 0.0;      // a lower maxSpeed for when the move ends; 0 = none
  double pendingAcceleration = 0.0;  // a lower acceleration for when the move ends; 0 = none
  uint32_t rampFrames = 0;           // maxSpeed / acceleration, truncated

  bool operator==(const JointState&) const = default;
};
static_assert(sizeof(JointState) == 128);

// A record for every joint key, each starting at zero. The joints of a list
// (the design's joint list) come first and in its order, so that a pass over
// the joints walks the records one after the other; the other keys follow,
// kept but driven by nothing. Copying it copies the whole engine's joints.
class JointStates {
 public:
  static constexpr int kKeys = 256;

  // Every key in ascending order, none listed.
  JointStates() : JointStates(nullptr, 0) {}
  JointStates(const JointKey* list, int count) : count_(count) {
    std::array<bool, kKeys> listed{};
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
      listed[list[i]] = true;
      Put(list[i], at++);
    }
    for (int k = 0; k < kKeys; ++k) {
      if (!listed[static_cast<size_t>(k)]) Put(static_cast<JointKey>(k), at++);
    }
  }

  JointState& operator[](JointKey key) { return record_[slot_[key]]; }
  const JointState& operator[](JointKey key) const { return record_[slot_[key]]; }
  // The joint at position i of the list.
  JointState& At(int i) { return record_[static_cast<size_t>(i)]; }
  const JointState& At(int i) const { return record_[static_cast<size_t>(i)]; }
  JointKey KeyAt(int i) const { return key_[static_cast<size_t>(i)]; }
  // Joints in the list.
  int Count() const { return count_; }

 private:
  void Put(JointKey key, size_t at) {
    slot_[key] = static_cast<uint8_t>(at);
    key_[at] = key;
  }

  std::array<JointState, kKeys> record_{};
  std::array<uint8_t, kKeys> slot_{};  // key -> record
  std::array<JointKey, kKeys> key_{};  // record -> key
  int count_ = 0;
};
