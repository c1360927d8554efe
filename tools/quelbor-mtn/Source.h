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
  struct Row {
    int line = 0;
    int steps = 1;  // key-frame intervals that lead to this pose
    std::vector<double> degrees;
  };
  std::optional<std::string> name, author, design, magic;
  std::optional<int> frameRate, dataType;
  int titleLine = 0;
  std::vector<std::string> titles;  // without the steps column
  std::vector<Row> rows;
};

// Throws SourceError.
Source ParseSource(std::string_view text);

// The motion for a design: columns matched by title, eased steps expanded
// into key frames, degrees turned into micro-radians. `fallbackName` names a
// motion whose source has no "name:" line. Throws SourceError.
mtn::MotionSpec BuildMotion(const Source& source, int designIndex, const std::string& fallbackName);

}  // namespace mtntool
