// The service linked into this program, for the host to load instead of the
// module file: tests, fuzz targets and benchmarks that run it thousands of
// times, read what never shows on a connection, or start from a snapshot of
// a booted engine instead of booting each time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "service/Quelbor.h"
#include "sim/host/Host.h"

namespace sim {

// For Host::SetLinkedService: the service with the designs this build knows.
const LinkedService& InProcessService();
// The same service detecting its design with `detection`, which must outlive
// every load.
LinkedService InProcessService(const design::Detection& detection);

// The instance `host` loaded from an InProcessService; nullptr when none is.
Quelbor* LinkedInstance(const Host& host);

// What the motion engine and the robot's joints hold at one moment. Taken
// during one real boot and put back into a freshly started service, it stands
// in for the ~1600 frames that a boot takes.
struct EngineState {
  int32_t moverState = QLBR_IDLE;
  JointStates joints;
  std::vector<std::pair<std::string, int32_t>> angles;  // measured, by locator
};

EngineState Capture(const Host& host);
// A fresh load on a fresh ideal robot, init and start, then the engine and
// the robot's joints as captured, the state reached by legal changes; the
// robot holds nothing and has signalled ready.
bool Restore(Host& host, const EngineState& state, std::string* error = nullptr);
// A fresh load on a fresh ideal robot, init, start, then ready signals until "GO" (false if it never
// comes). `atState[s]` receives the state at the end of the first ready
// cycle that entered state s, for s = 2 ... 7 (may be null).
bool Boot(Host& host, EngineState* atState = nullptr, std::string* error = nullptr);

// Counts the reports the service sends, and those of the wrong size or content
// (or on a connection that carries none), from the host's tap.
class ReportCounter {
 public:
  void Attach(Host& host);
  uint64_t reports = 0;
  uint64_t bad = 0;
};

// Checks that hold for any input, after every message and ready signal: the
// state is one of the ten, and the engine's angles and speeds of the joint
// list are finite. Returns what is wrong, or nullptr.
const char* EngineFault(const Quelbor& q);

// A measure that every ready signal of a motion in progress must lower:
// during the approach, the most frames any joint has left; during play, the
// play steps left in this and the remaining passes.
uint64_t MotionPotential(const Quelbor& q);

}  // namespace sim
