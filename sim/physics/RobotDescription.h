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

// What a real servo does that an ideal one does not; all 0 is the ideal servo.
struct ServoFlaws {
  int delayFrames = 0;     // frames between a command and the servo acting on it
  double deadbandDeg = 0;  // an error within it moves nothing
  double backlashDeg = 0;  // the gears' play: lost motion on each reversal
  double stepDeg = 0;      // resolution of the angle the servo reports; 0: exact
};

// The range a real robot's servo flaws lie in, from the description.
struct ServoFlawRanges {
  struct Range {
    double lowest = 0, highest = 0;
  };
  Range delayFrames, deadbandDeg, backlashDeg, stepDeg;
};

// The file name of a design's description, e.g. "ktv-3.urdf".
const char* RobotDescriptionFile(DesignId designId);

// robot/<file>.urdf of a design: found via $QUELBOR_ROBOT_DIR, next to or
// above the program, or the source tree path the build configured.
std::string RobotDescriptionPath(DesignId designId);
// The acceleration limits beside it, e.g. robot/ktv-3-accelerations.txt.
std::string AccelerationLimitsPath(DesignId designId);

// The servos' flaws beside it, e.g. robot/ktv-3-servos.txt.
std::string ServoFlawsPath(DesignId designId);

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

// Each joint's servo flaws (in `joints`' order) and the flaws' ranges from a
// servo file: a line "range NAME LOWEST HIGHEST" for each of delay, deadband,
// backlash and step, then a line "JOINT V1 V2 ..." per joint with its values
// in the order of the range lines; '#' starts a comment. False for a line
// that is not one, a range or joint unknown, given twice or missing, a range
// that is empty or below 0, a delay that is not whole, and a value outside
// its range.
bool ReadServoFlaws(std::string_view text, const std::vector<JointRange>& joints, std::vector<ServoFlaws>* flaws,
                    ServoFlawRanges* ranges, std::string* error);
bool DescriptionServoFlaws(DesignId designId, const std::vector<JointRange>& joints, std::vector<ServoFlaws>* flaws,
                           ServoFlawRanges* ranges, std::string* error);

// A design's driven joints with all their limits, from its two files.
bool JointLimits(DesignId designId, std::vector<JointRange>* joints, std::string* error);

// The design's robot description as MuJoCo loads it, with its joints'
// limits; nullptr (and `error`) when either cannot be read. The caller owns
// the model (mj_deleteModel).
mjModel_* LoadRobotModel(DesignId designId, std::vector<JointRange>* joints, std::string* error);

}  // namespace sim
