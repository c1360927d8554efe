// What the service fuzzers share: one host with the service linked in, for
// both designs, the motion folder, the boot snapshots, an input reader, and
// the checks that stop the fuzzer (as a crash) when an input breaks a rule
// that holds for any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/host/Host.h"
#include "sim/host/IdealRobot.h"
#include "sim/host/InProcess.h"
#include "sim/host/Trace.h"

namespace fuzz {

// Reads an input front to back; past its end every read gives zero.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Up to n bytes; fewer at the end of the input.
  size_t Take(uint8_t* out, size_t n) {
    size_t i = 0;
    for (; i < n && pos_ < size_; ++i) out[i] = data_[pos_++];
    return i;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Where a message fuzzer's input starts: the first byte of the input picks
// the design, the second one of these.
enum Start : uint8_t {
  kInitialised,  // init only: QLBR_IDLE
  kStarted,      // init and start: QLBR_START
  kGain,         // the boot's states, restored from the snapshots
  kPosture0,
  kPosture1,
  kPosture2,
  kHome,
  kReady,
  kApproach,  // a motion far from the robot: QLBR_MTN_APPROACH
  kPlay,      // a motion close to it, three passes: QLBR_MTN_PLAY
  kStopped,   // booted, then stopped
  kStarts
};

class Harness {
 public:
  static Harness& Get();

  // A fresh service of `design` (0 or 1) on a fresh robot, in the given start state.
  sim::Host& Begin(int design, Start start);
  // Unloads the service and replaces the robot by a blank one, so that nothing
  // of the input's run stays allocated: an input whose mallocs and frees do
  // not balance is run a second time by libFuzzer's leak check.
  void End() {
    host_.Unload();
    host_.SetRobot(sim::MakeIdealRobot());
  }
  sim::Host& host() { return host_; }
  Quelbor& service() { return *sim::LinkedInstance(host_); }
  const std::string& MotionDir() const { return dir_; }
  // CommandedValue reports sent, and reports of the wrong size or content.
  uint64_t Reports() const { return reports_.reports; }
  uint64_t BadReports() const { return reports_.bad; }

 private:
  Harness();

  std::string dir_;
  sim::Trace trace_;  // writes nothing: the checks read the service and the tap
  sim::Host host_;
  sim::EngineState booted_[2][QLBR_READY + 1];
  sim::ReportCounter reports_;
};

// Stops the run with `what` on stderr when `ok` is false.
void Require(bool ok, const char* what);

// Runs a sequence of operations read from `in` against the started service: ready
// signals, lifecycle messages, and messages to `peer` (kMover or kBatch).
// After each it checks the engine, the ready signal every message is owed,
// and the progress every ready signal of a motion must make.
void RunOperations(Harness& h, Reader& in, sim::Peer peer);
// A handler target's whole input: design byte, start state byte, operations
// whose messages go to `peer`.
int FuzzHandler(const uint8_t* data, size_t size, sim::Peer peer);

}  // namespace fuzz
