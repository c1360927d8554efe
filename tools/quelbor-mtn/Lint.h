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
// The least stability margin of a file's key frames on the ideal robot, as
// lint tells it.
struct LeastMargin {
  double marginMm = 0;
  int keyFrame = 0;
  std::string meaning;  // "on the feet of legs 1, 2, 3 and 4", "centre of mass ... the robot would tip"
  std::string leans;    // when the weight falls outside but the robot leans: "leans 6° onto ..."
  // The key frame that would tip with the least margin, -1 when none would.
  int tipsAt = -1;
  double tipsMm = 0;
  std::string tips;  // what it means, as `meaning`
};

// Weighs each key frame of `file` (in bounds, two key frames or more, of a
// design's code) whose columns carry `titles`; false and `error` when the
// design's body cannot be loaded.
bool WeighKeyFrames(const MTNFile& file, const std::vector<std::string>& titles, LeastMargin* out, std::string* error);

int LintMotion(const MTNFile& file, const std::string& path, const std::vector<std::string>& titles,
               const LintOptions& options, std::FILE* out);

}  // namespace mtntool
