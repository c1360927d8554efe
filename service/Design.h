// The two robot designs and every table that depends on them.
#pragma once

#include <cstdint>

#include "motion/JointTable.h"

// 0 for the first design, 1 for "KTV-3". Holds 1 until detection has run.
extern int32_t designIndex;

namespace design {

inline constexpr int kDesigns = 2;
inline constexpr int kJointCount = 18;
inline constexpr int kMaxMotionJoints = 20;
inline constexpr int kMaxDevices = 73;
inline constexpr int kMaxEars = 2;

struct Tables {
  int jointCount;
  int motionJointCount;
  const char* designCode;  // of this design's motion files
  const char* motionDirectory;
  int32_t speedDivisor;
  int32_t accelerationDivisor;
  float startMaxSpeed;         // degree per frame
  float startAcceleration;     // degree per frame per frame
  int deviceCount;             // devices with a locator
  int keyCount;                // entries of the key table
  const char* const* locator;  // by device index
  const JointKey* key;         // by device index
  const float* homeAngle;      // by device index: first value of the joint record
  const int* jointList;        // joint-list position to device index
  const int* motionJointList;  // motion-joint-list position to device index
  const JointKey* jointKey;    // by joint-list position: key[jointList[i]]
  const JointKey* motionKey;   // by motion-joint-list position: key[motionJointList[i]]
  // Motion-joint-list positions that carry an ear device: the planner does
  // not drive them, and they have primitives of their own.
  int earCount;
  int earPosition[kMaxEars];
};

const Tables& Get(int index);
inline const Tables& Current() { return Get(designIndex); }

// Key of the joint at joint-list position i.
inline JointKey JointKeyAt(const Tables& t, int i) { return t.jointKey[i]; }
// Key of the joint at motion-joint-list position i.
inline JointKey MotionKeyAt(const Tables& t, int i) { return t.motionKey[i]; }
inline float HomeAngleAt(const Tables& t, int i) { return t.homeAngle[t.jointList[i]]; }

// Which ear motion-joint-list position i carries, or -1 for a joint.
constexpr int EarAt(const Tables& t, int i) {
  for (int e = 0; e < t.earCount; ++e) {
    if (t.earPosition[e] == i) return e;
  }
  return -1;
}
inline bool IsEarPosition(const Tables& t, int i) { return EarAt(t, i) >= 0; }
inline bool IsEarPosition(int designIdx, int i) { return IsEarPosition(Get(designIdx), i); }

// Asks the platform for the design name and sets designIndex.
void Detect();

}  // namespace design
