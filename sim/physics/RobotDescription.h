// The robot description of each design (robot/<file>.urdf): where it is, its
// text, and the limits of its driven joints. A URDF <limit> holds a joint's
// range, speed and torque; its acceleration limit lives in a file beside the
// description (robot/<design>-accelerations.txt). Every tool takes its limits
// from here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/Design.h"

struct mjModel_;

namespace sim {

struct JointRange {
  std::string name;  // the joint's short name, e.g. "leg1-j2"
  double lowerDeg = 0, upperDeg = 0;
  double maxSpeedDegPerS = 0;   // the servo's speed limit
  double maxAccelDegPerS2 = 0;  // what the servo can give its load
  double maxTorqueNm = 0;       // the servo's torque limit
};

// The file name of a design's description, e.g. "ktv-3.urdf".
const char* RobotDescriptionFile(DesignId designId);

// robot/<file>.urdf of a design: found via $QUELBOR_ROBOT_DIR, next to or
// above the program, or the source tree path the build configured.
std::string RobotDescriptionPath(DesignId designId);
// The acceleration limits beside it, e.g. robot/ktv-3-accelerations.txt.
std::string AccelerationLimitsPath(DesignId designId);

// Reads the description; false with `error` set when it cannot.
bool ReadRobotDescription(DesignId designId, std::string* urdf, std::string* error);

// The revolute joints of a description, in file order, each with the range,
// speed and torque of its <limit>. False, with `error` saying what and on
// which line, for text that is not well-formed XML or a revolute joint whose
// <limit> lacks one of lower, upper, velocity and effort.
bool JointRanges(std::string_view urdf, std::vector<JointRange>* joints, std::string* error);

// Sets each joint's acceleration limit from an acceleration file: a line
// "NAME RAD_PER_S2" per joint, '#' starting a comment. False for a line that
// is not one, a value that is not positive, and a name that is unknown,
// given twice or missing.
bool ReadAccelerations(std::string_view text, std::vector<JointRange>* joints, std::string* error);

// A design's driven joints with all their limits, from its two files.
bool JointLimits(DesignId designId, std::vector<JointRange>* joints, std::string* error);

// The design's robot description as MuJoCo loads it, with its joints'
// limits; nullptr (and `error`) when either cannot be read. The caller owns
// the model (mj_deleteModel).
mjModel_* LoadRobotModel(DesignId designId, std::vector<JointRange>* joints, std::string* error);

}  // namespace sim
