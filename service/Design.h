// The robot designs as data: one descriptor per design, and the detection
// table that picks one from the name the platform reports.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "motion/JointTable.h"
#include "service/Vocabulary.h"

// A design's number: its row in the table of descriptors, and the index of
// every per-design value.
enum class DesignId : uint8_t { kFirst = 0, kSecond = 1 };

namespace design {

inline constexpr int kJointCount = 18;
inline constexpr int kMaxMotionJoints = 20;
inline constexpr int kMaxDevices = 73;
inline constexpr int kMaxEars = 2;

// The gains of one joint: g1, g2 and g3 (g4 to g6 are the same for every joint).
struct GainRow {
  JointKey key;
  uint16_t g1, g2, g3;
};

struct Descriptor {
  DesignId id;
  // What users call the design, which is also what its robot reports.
  const char* name;
  const char* designCode;  // of this design's motion files
  const char* samples;     // folder of its sample motions
  const char* robotModel;  // its robot description, in robot/
  int jointCount;
  int motionJointCount;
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
  const GainRow* gains;  // jointCount rows, in the order the gains are set
  // The tools' words: the joint list, then the ears; and a motion file's
  // columns as positions in it.
  std::span<const vocab::Joint> words;
  std::span<const uint8_t> columns;
};

// Picks a descriptor from the reported name: the first row whose name equals
// it (exact text), else `otherwise`; `queryFails` when there is no name.
struct DetectionRow {
  const char* name;
  const Descriptor* descriptor;
};
struct Detection {
  std::span<const DetectionRow> rows;
  const Descriptor* otherwise;
  const Descriptor* queryFails;

  const Descriptor& For(std::string_view reported) const {
    for (const DetectionRow& row : rows) {
      if (reported == row.name) return *row.descriptor;
    }
    return *otherwise;
  }
};

// Every design this build knows, in DesignId order.
std::span<const Descriptor> Known();
const Descriptor& Get(DesignId id);
// "KTV-3" is the second design; any other name, the first; a failed query
// leaves the second.
const Detection& BuiltInDetection();

// Asks the platform for the design name, logs it, and picks the descriptor.
const Descriptor& Detect(const Detection& detection);

// Key of the joint at joint-list position i.
inline JointKey JointKeyAt(const Descriptor& t, int i) { return t.jointKey[i]; }
// Key of the joint at motion-joint-list position i.
inline JointKey MotionKeyAt(const Descriptor& t, int i) { return t.motionKey[i]; }
inline float HomeAngleAt(const Descriptor& t, int i) { return t.homeAngle[t.jointList[i]]; }

// Which ear motion-joint-list position i carries, or -1 for a joint.
constexpr int EarAt(const Descriptor& t, int i) {
  for (int e = 0; e < t.earCount; ++e) {
    if (t.earPosition[e] == i) return e;
  }
  return -1;
}
inline bool IsEarPosition(const Descriptor& t, int i) { return EarAt(t, i) >= 0; }

}  // namespace design
