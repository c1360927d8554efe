// quelbor-mtn lint: what playback asks of each column (its largest step,
// speed and acceleration, the span of its angles) against its joint's limits
// from the robot description of the file's design, and each key frame's
// stability margin on the ideal robot.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "motionfile/MTNFile.h"

namespace mtntool {

struct LintOptions {
  // Given, they replace every joint's own limit (deg/s, deg/s²).
  std::optional<double> maxSpeed, maxAccel;
  bool margins = false;  // print every key frame's margin
};

// Prints the report of `file` (in bounds, with two key frames or more) whose
// columns carry `titles`. Returns the exit status: 0 when every column keeps
// its limits and no key frame would tip the robot, 1 otherwise or when the
// robot description cannot be read.
int LintMotion(const MTNFile& file, const std::string& path, const std::vector<std::string>& titles,
               const LintOptions& options, std::FILE* out);

}  // namespace mtntool
