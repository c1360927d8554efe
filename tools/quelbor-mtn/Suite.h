// quelbor-mtn test: every motion file in a folder played on the design it is
// for, each run in a process of its own, told file by file and, for CI
// systems, as JUnit XML.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/host/BodyPose.h"

namespace mtntool {

struct SuiteOptions {
  std::string folder;
  std::string robot = "ideal";           // or "physics"
  std::optional<std::string> design;     // only the files of this design, run under this name
  int jobs = 1;                          // runs at a time
  std::string junitPath;                 // empty: no JUnit file
  double maxTilt = sim::kFallenDegrees;  // against the floor, past which the physics robot has fallen
  int shard = 1, shards = 1;             // run the shard-th of this many parts of the motions
  // Each motion also on the robots drawn by these seeds (none: 0 .. -1);
  // it passes on the nominal robot and on passFraction of those that finish
  // the start-up.
  uint64_t firstSeed = 1, lastSeed = 0;
  double passFraction = 0.9;
  bool Varies() const { return lastSeed >= firstSeed; }
};

// Runs the suite: a line per file and design on standard output, then the
// counts. The exit status: 0 when every run passed, 1 otherwise.
int RunSuite(const SuiteOptions& options);

// The processors this process may run on.
int Processors();

}  // namespace mtntool
