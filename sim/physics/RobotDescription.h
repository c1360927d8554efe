// The robot description of each design (robot/<file>.urdf): where it is, its
// text, and the limits of its driven joints. A URDF <limit> holds a joint's
// range, speed and torque; its acceleration limit lives in a file beside the
// description (robot/<design>-accelerations.txt). Every tool takes its limits
// from here.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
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
  // What a drawn robot varies besides the flaws, by the names of kVaried.
  std::vector<std::pair<std::string, Range>> varied;
};

// One value a drawn robot varies besides the servos' flaws: its name in the
// servo file, its unit, and whether each joint draws its own.
struct VariedValue {
  const char* name;
  const char* unit;
  bool perJoint;
};
// The values by name, as a drawn robot draws them: one row each.
inline constexpr VariedValue kVaried[] = {
    {"friction", "", false},     {"payload", " kg", false}, {"payload-x", " mm", false},
    {"payload-y", " mm", false}, {"tilt", "°", false},      {"tilt-towards", "°", false},
    {"torque", "×", true},       {"speed", "×", true},      {"rotor", "×", true},
};
inline constexpr size_t kVariedCount = std::size(kVaried);

// A robot drawn from the description's ranges: the value of each row of
// kVaried (by row; a per-joint row has one per joint, in the description's
// order, else one) and each joint's servo flaws.
struct DrawnRobot {
  uint64_t seed = 0;
  std::array<std::vector<double>, kVariedCount> values;
  std::vector<ServoFlaws> flaws;

  // The value of the row named `name` for `joint` (any joint for a row of the body).
  double Value(std::string_view name, size_t joint = 0) const;
  // Every drawn value in words: a line of the body's values, then a line per
  // per-joint value and per flaw, each naming the joints.
  std::vector<std::string> Describe(const std::vector<JointRange>& joints) const;
};

// Draws a robot from the ranges, the same for the same seed and joints:
// each value evenly within its range, to three decimals (a delay to whole
// frames).
DrawnRobot DrawRobot(uint64_t seed, const std::vector<JointRange>& joints, const ServoFlawRanges& ranges);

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
// in the order of the range lines, and a line "vary NAME LOWEST HIGHEST" for
// each row of kVaried; '#' starts a comment. False for a line that is not
// one, a range, value or joint unknown, given twice or missing, a range that
// is empty (or, for a flaw, below 0), a delay that is not whole, and a value
// outside its range.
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
