// quelbor-mtn lint: what playback asks of each column (its largest step,
// speed and acceleration, the span of its angles) against its joint's limits
// from the robot description of the file's design.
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
};

// Prints the report of `file` (in bounds, with two key frames or more) whose
// columns carry `titles`. Returns the exit status: 0 when every column keeps
// its limits, 1 when one does not or the limits cannot be read.
int LintMotion(const MTNFile& file, const std::string& path, const std::vector<std::string>& titles,
               const LintOptions& options, std::FILE* out);

}  // namespace mtntool
