// quelbor-sim's batch run: a scenario (or the built-in tour) against the
// service on the deterministic host, the account of what happened, and the
// trace, CSV, plot and view it was asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/host/BodyPose.h"
#include "sim/host/Number.h"

namespace sim {

inline constexpr int kFailure = 1;  // the exit status of a run that failed
// Not an exit status: what a step of the command line returns when the
// program goes on.
inline constexpr int kGoOn = -1;

struct BatchOptions {
  std::string design, motionDir, tracePath, modulePath, scenarioPath, csvPath, plotPath, viewPath, robot;
  bool designSet = false, motionDirSet = false, haveScenario = false, quiet = false, log = false, strict = false;
  double from = 0, to = -1;         // the plot's window in seconds; to < 0: the end
  bool fromGo = false;              // the window begins at the first "GO" instead
  double maxTilt = kFallenDegrees;  // against the floor, past which a robot with a body has fallen
  std::optional<uint64_t> vary;     // the seed of a robot drawn from the description's ranges
};

// Two outputs given one file, or an output given the scenario's file: what
// to tell the user, or empty.
std::string OutputClash(const BatchOptions& o);

// Runs the scenario at o.scenarioPath ("-": standard input), or the tour
// without one, and writes the outputs; the exit status.
int RunBatch(BatchOptions o);

// Says a problem on standard error, as the user gave it but printable; kFailure.
int Fail(const std::string& problem);

// The frame at a robot time in seconds (0 or more); times beyond any run, a
// million years, all stand for that frame.
uint64_t FrameAt(double seconds);

}  // namespace sim
