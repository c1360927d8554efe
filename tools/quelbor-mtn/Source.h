// The readable source of a motion: a few "key: value" lines, a row of column
// titles, then one row of angles in degrees per pose. See the tool's --help.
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

struct Source {
  // Angles in title order, or the name of a pose defined before, mirrored
  // from one side to the other or not.
  struct Angles {
    std::vector<double> degrees;
    std::string pose;
    bool mirror = false;
  };
  struct Row {
    int line = 0;
    int steps = 1;        // key-frame intervals that lead to this pose
    bool linear = false;  // else eased in and out
    Angles angles;
  };
  struct Pose {
    int line = 0;
    std::string name;
    Angles angles;
  };
  std::optional<std::string> name, author, design, magic;
  std::optional<int> frameRate, dataType;
  int titleLine = 0;
  std::vector<std::string> titles;  // without the steps column
  std::vector<Row> rows;
  std::vector<Pose> poses;  // in the order they are defined
};

// Throws SourceError.
Source ParseSource(std::string_view text);

// The motion for a design: columns matched by title, eased steps expanded
// into key frames, degrees turned into micro-radians. `fallbackName` names a
// motion whose source has no "name:" line. Throws SourceError.
mtn::MotionSpec BuildMotion(const Source& source, int designIndex, const std::string& fallbackName);

}  // namespace mtntool
