// The robot description of each design (robot/<file>.urdf): where it is, its
// text, and the ranges and servo limits of its driven joints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct JointRange {
  std::string name;  // the joint's short name, e.g. "leg1-j2"
  double lowerDeg = 0, upperDeg = 0;
  double maxSpeedDegPerS = 0;  // the servo's speed limit
  double maxTorqueNm = 0;      // the servo's torque limit
};

// The file name of a design's description, e.g. "ktv-3.urdf".
const char* RobotDescriptionFile(bool secondDesign);

// robot/<file>.urdf of a design: found via $QUELBOR_ROBOT_DIR, next to or
// above the program, or the source tree path the build configured.
std::string RobotDescriptionPath(bool secondDesign);

// Reads the description; false with `error` set when it cannot.
bool ReadRobotDescription(bool secondDesign, std::string* urdf, std::string* error);

// The revolute joints, in file order. A joint without a full <limit> gets
// zeros for what is missing.
std::vector<JointRange> JointRanges(std::string_view urdf);

}  // namespace sim
