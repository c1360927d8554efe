// Instruction counts of the hot operations, for bench/callgrind.sh. Run under
// valgrind --tool=callgrind --collect-atstart=no: collection is switched on
// only around the measured loops, and each loop's totals are dumped under a
// name "CASE|op|N" (N operations) or "CASE|base|N" (the same loop with the
// operation left out); the script subtracts and divides. Host runs are dumped
// as "CASE|run|FRAMES". Outside valgrind the requests do nothing.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/Rig.h"

namespace qbench {
namespace {

inline void Barrier() { asm volatile("" ::: "memory"); }

void Dump(const std::string& name, const char* kind, long n) {
  char label[160];
  std::snprintf(label, sizeof(label), "%s|%s|%ld", name.c_str(), kind, n);
  CALLGRIND_DUMP_STATS_AT(label);
}

// `rounds` times: `setup` (not counted), then `perRound` operations. Then the
// same rounds with only `base` in the loop body, as the baseline.
template <class Setup, class Op, class Base>
void Count(const std::string& name, int rounds, int perRound, Setup setup, Op op, Base base) {
  CALLGRIND_ZERO_STATS;
  for (int r = 0; r < rounds; ++r) {
    setup();
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < perRound; ++i) {
      op(r * perRound + i);
      Barrier();
    }
    CALLGRIND_TOGGLE_COLLECT;
  }
  Dump(name, "op", static_cast<long>(rounds) * perRound);
  CALLGRIND_ZERO_STATS;
  for (int r = 0; r < rounds; ++r) {
    setup();
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < perRound; ++i) {
      base();
      Barrier();
    }
    CALLGRIND_TOGGLE_COLLECT;
  }
  Dump(name, "base", static_cast<long>(rounds) * perRound);
}

void Nothing() {}

template <class Setup, class Op>
void Count(const std::string& name, int rounds, int perRound, Setup setup, Op op) {
  Count(name, rounds, perRound, setup, op, Nothing);
}

void Engine(const MotionFolder& folder) {
  ServiceRig rig(folder.path());
  Quelbor& q = rig.q();

  constexpr JointKey kKey = 11;
  for (const PlanCase& c : kPlanCases) {
    std::string name = std::string("PlanMove/") + c.name;
    for (char& ch : name) ch = ch == ' ' ? '-' : ch;
    Count(
        name, 1, 1000, [&] { PlaceForCase(q, kKey, c); }, [&](int) { q.PlanMove(kKey); });
  }

  Count(
      "NextFrames/18-moving", 10, 300, [&] { StartLongMoves(q); }, [&](int) { q.NextFrames(); });
  Count(
      "NextFrames/18-at-rest", 1, 1000, [&] { CompleteMoves(q); }, [&](int) { q.NextFrames(); });

  // The host's robot takes each vector handed over; what it does with it is
  // counted in the baseline too, so that the figure is the service's own.
  // Before each cycle (not counted) the robot lets go of what it holds and
  // the joints get new targets.
  int row = 0;
  const auto newTargets = [&] {
    rig.Release();
    SetTargets(q, row++);
  };
  Count(
      "ReadyCycle/18-replanned-and-stepped", 2000, 1, newTargets,
      [&](int) {
        PlanAll(q);
        q.ReadyCycle(rig.event());
      },
      [&] { rig.Receive(q.commandRegion); });
  // The same re-plans without the cycle, to split the figure above.
  Count("ReadyCycle/18-replans-only", 2000, 1, newTargets, [&](int) { PlanAll(q); });
}

// The play step on a service that plays a motion of 16,009 key frames,
// started by its command: each step takes 8 intervals, and the two counts
// below take 1000 steps each. Then loads of motion files.
void Play(const MotionFolder& folder) {
  ServiceRig rig(folder.path());
  Quelbor& q = rig.q();
  if (!rig.Play("play")) {
    std::fprintf(stderr, "instructions: the motion does not play\n");
    return;
  }
  // As above, the robot's side of the step (its 20 joint reads) is counted in
  // the baseline too; the platform calls that reach it stay in the figure.
  // The columns' primitives, as the service's motion vector names them.
  const auto* motionVector = static_cast<const OCommandVectorData*>(q.mtnRegion->Base());
  std::vector<PrimitiveId> columns;
  for (uint32_t i = 0; i < motionVector->numData; ++i) columns.push_back(motionVector->GetInfo(i)->primitiveId);
  Count(
      "PlayMTNStep/20-columns-8-intervals", 1, 1000, Nothing, [&](int) { q.PlayMTNStep(); },
      [&] {
        for (const PrimitiveId id : columns) {
          int32_t word[4];
          rig.host().robot().Read(id, word);
          Barrier();
        }
      });
  // The same step with the robot's reads in the figure.
  Count("PlayMTNStep/20-columns-8-intervals-with-reads", 1, 1000, Nothing, [&](int) { q.PlayMTNStep(); });

  // Each load replaces the motion loaded before it.
  for (const char* file : {"load100", "load1000", "load10000"}) {
    Count(std::string("LoadMTN/") + file, 1, 20, Nothing, [&](int) { q.LoadMTN(file); });
  }
}

void HostRun(const std::string& name, std::FILE* trace, const MotionFolder& folder) {
  HostRig rig(folder.path(), trace);
  rig.Load();
  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
  const uint64_t boot = rig.Boot();
  CALLGRIND_TOGGLE_COLLECT;
  Dump("Host/boot-to-GO" + name, "run", static_cast<long>(boot));

  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
  const uint64_t played = rig.Play("swing", 50);
  CALLGRIND_TOGGLE_COLLECT;
  Dump("Host/play-75000-frames" + name, "run", static_cast<long>(played));

  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
  const uint64_t moved = rig.MoveJoints(75000);
  CALLGRIND_TOGGLE_COLLECT;
  Dump("Host/joints-75000-frames" + name, "run", static_cast<long>(moved));
}

// One frame of the physics robot standing at home (four simulation steps).
void PhysicsFrames() {
  std::string error;
  const std::unique_ptr<sim::Physics> p = StandingPhysics(&error);
  if (p == nullptr) {
    std::fprintf(stderr, "instructions: %s\n", error.c_str());
    return;
  }
  Count("Physics/frame-standing", 1, 200, Nothing, [&](int) { p->StepFrame(); });
}

}  // namespace
}  // namespace qbench

int main() {
  qbench::MotionFolder folder;
  folder.Write("play", 16009);
  folder.Write("load100", 100);
  folder.Write("load1000", 1000);
  folder.Write("load10000", 10000);
  folder.Write("swing", 751);

  qbench::Engine(folder);
  qbench::Play(folder);
  qbench::PhysicsFrames();
  qbench::HostRun("", nullptr, folder);
  std::FILE* trace = std::tmpfile();
  if (trace == nullptr) {
    std::fprintf(stderr, "instructions: no file for the trace\n");
    return 1;
  }
  qbench::HostRun("/trace", trace, folder);
  std::fclose(trace);
  return 0;
}
