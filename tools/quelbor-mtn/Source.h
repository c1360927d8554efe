// The readable source of a motion: a few "key: value" lines, a row of column
// titles, then one row per pose: joint angles in degrees, or a leg's foot and
// the body in millimetres and degrees. See the tool's --help.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mtnwriter/MTNWriter.h"

namespace mtntool {

struct SourceError : std::runtime_error {
  SourceError(int line_, const std::string& message) : std::runtime_error(message), line(line_) {}
  int line;  // 0 when the error belongs to no one line
};

// The pose every source knows without defining it: the design's home posture.
inline constexpr const char* kHomePose = "home";

struct Source {
  // The values of a row or pose in title order, NaN where the row leaves a
  // field to another: "-" to the previous row, a field left out after
  // "from NAME" to that pose. Or no values and the name of a pose taken
  // whole, mirrored from one side to the other or not.
  struct Values {
    std::vector<double> fields;
    std::string pose;
    bool mirror = false;
    bool from = false;  // the fields over the pose's values
  };
  struct Row {
    int line = 0;
    int steps = 1;        // key-frame intervals that lead to this pose
    bool linear = false;  // else eased in and out
    Values values;
  };
  struct Pose {
    int line = 0;
    std::string name;
    Values values;
  };
  std::optional<std::string> name, author, design, magic;
  std::optional<int> frameRate, dataType;
  bool linear = false;  // the file's easing ("easing:"), for rows that give none
  // Where the motion should leave the body, relative to where it started
  // ("walk: 400 mm", "side: -20 mm", "turn: 90 deg"); the file keeps none of it.
  struct Plan {
    std::optional<double> walkMm, sideMm, turnDeg;
    bool Declared() const { return walkMm || sideMm || turnDeg; }
  };
  Plan plan;
  int titleLine = 0;
  std::vector<std::string> titles;  // without the steps and easing columns
  std::vector<Row> rows;
  std::vector<Pose> poses;  // in the order they are defined
};

// Throws SourceError.
Source ParseSource(std::string_view text);

// The motion for a design: columns matched by title, feet and body turned
// into leg angles by the legs' inverse kinematics, eased steps expanded into
// key frames, degrees turned into micro-radians. `fallbackName` names a
// motion whose source has no "name:" line. Throws SourceError.
mtn::MotionSpec BuildMotion(const Source& source, DesignId designId, const std::string& fallbackName);

}  // namespace mtntool
