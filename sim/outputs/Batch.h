// quelbor-sim's batch run: a scenario (or the built-in tour) against the
// service on the deterministic host, the account of what happened, and the
// trace, CSV, plot and view it was asked for.
#pragma once

#include <string>

#include "sim/scenario/Recorder.h"

namespace sim {

inline constexpr int kFailure = 1;  // the exit status of a run that failed

struct BatchOptions {
  std::string design, motionDir, tracePath, modulePath, scenarioPath, csvPath, plotPath, viewPath, robot;
  bool designSet = false, motionDirSet = false, haveScenario = false, quiet = false, log = false, strict = false;
  double from = 0, to = -1;         // the plot's window in seconds; to < 0: the end
  double maxTilt = kFallenDegrees;  // against the floor, past which a robot with a body has fallen
};

// Runs the scenario at o.scenarioPath ("-": standard input), or the tour
// without one, and writes the outputs; the exit status.
int RunBatch(BatchOptions o);

// Says a problem on standard error, as the user gave it but printable; kFailure.
int Fail(const std::string& problem);

}  // namespace sim
