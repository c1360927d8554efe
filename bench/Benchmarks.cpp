// Times of the service's hot operations and of the host. The instruction
// counts that the budgets are set in come from bench/callgrind.sh; times on
// a shared machine only show the order of magnitude.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/Rig.h"
#include "sim/host/Frame.h"
#include "sim/scenario/Demo.h"
#include "sim/scenario/Scenario.h"

namespace qbench {
namespace {

constexpr JointKey kPlanKey = 11;
constexpr int kLongMoveFrames = 300;  // of the 338 of StartLongMoves
constexpr int kPlayKeyFrames = 8001;  // 1000 steps of 8 intervals
constexpr int kMotionFrames = 75000;  // ten minutes
constexpr int kSwingKeyFrames = 751;  // 1500 frames a pass
constexpr uint16_t kSwingPasses = 50;

void PlanMove(benchmark::State& state) {
  ServiceRig rig;
  const PlanCase& c = kPlanCases[static_cast<size_t>(state.range(0))];
  PlaceForCase(rig.q(), kPlanKey, c);
  for (auto _ : state) {
    rig.q().PlanMove(kPlanKey);
    benchmark::ClobberMemory();
  }
  state.SetLabel(c.name);
}
BENCHMARK(PlanMove)->DenseRange(0, static_cast<int>(kPlanCases.size()) - 1);

void NextFramesMoving(benchmark::State& state) {
  ServiceRig rig;
  Quelbor& q = rig.q();
  StartLongMoves(q);
  int frame = 0;
  for (auto _ : state) {
    if (frame == kLongMoveFrames) {
      state.PauseTiming();
      StartLongMoves(q);
      frame = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(q.NextFrames());
    ++frame;
  }
}
BENCHMARK(NextFramesMoving);

void NextFramesAtRest(benchmark::State& state) {
  ServiceRig rig;
  Quelbor& q = rig.q();
  CompleteMoves(q);
  for (auto _ : state) benchmark::DoNotOptimize(q.NextFrames());
}
BENCHMARK(NextFramesAtRest);

// One ready signal in QLBR_READY after all 18 joints got new targets: 18
// re-plans, one NextFrames pass and the vector handed over; the robot takes
// it and lets go of it. The new targets are put in untimed.
void ReplanAndCycle(benchmark::State& state) {
  ServiceRig rig;
  Quelbor& q = rig.q();
  int row = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SetTargets(q, row++);
    state.ResumeTiming();
    PlanAll(q);
    q.ReadyCycle(rig.event());
    rig.Release();
  }
}
BENCHMARK(ReplanAndCycle);

// Play steps of 8 intervals; when the motion runs out it is played again.
void PlayMTNStep(benchmark::State& state) {
  MotionFolder folder;
  const std::string name = folder.Write("play", kPlayKeyFrames);
  ServiceRig rig(folder.path());
  Quelbor& q = rig.q();
  if (!rig.Play(name)) {
    state.SkipWithError("the motion does not play");
    return;
  }
  for (auto _ : state) {
    if (!q.PlayMTNStep()) {
      state.PauseTiming();
      rig.Play(name);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(PlayMTNStep);

void LoadMTN(benchmark::State& state) {
  MotionFolder folder;
  const std::string name = folder.Write("load", static_cast<int>(state.range(0)));
  ServiceRig rig(folder.path());
  Quelbor& q = rig.q();
  for (auto _ : state) {
    q.LoadMTN(name.c_str());
    if (!q.motion) {
      state.SkipWithError("the motion did not load");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(q.motion->size));
}
BENCHMARK(LoadMTN)->Arg(100)->Arg(1000)->Arg(10000);

// Robot frames per wall second, over 125: how much faster than the robot.
void RealTimeCounters(benchmark::State& state, uint64_t frames) {
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / sim::kFramesPerSecond, benchmark::Counter::kIsRate);
}

std::FILE* TraceFile(benchmark::State& state) {
  if (state.range(0) == 0) return nullptr;
  std::FILE* f = std::tmpfile();
  if (f == nullptr) state.SkipWithError("no file for the trace");
  return f;
}

void CloseTrace(std::FILE* f) {
  if (f != nullptr) std::fclose(f);
}

// init, start and the start-up sequence up to "GO" (loading the module is not timed).
void HostBoot(benchmark::State& state) {
  std::FILE* trace = TraceFile(state);
  {
    HostRig rig(".", trace);
    uint64_t frames = 0;
    for (auto _ : state) {
      state.PauseTiming();
      rig.Unload();
      rig.Load();
      if (trace != nullptr) std::rewind(trace);
      state.ResumeTiming();
      frames += rig.Boot();
    }
    RealTimeCounters(state, frames);
  }
  CloseTrace(trace);
}
BENCHMARK(HostBoot)->ArgName("trace")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A booted host in `folder` running `run` (which returns the frames it
// played) once per iteration, the trace written over each time.
template <typename Run>
void HostRun(benchmark::State& state, const std::string& folder, Run run) {
  std::FILE* trace = TraceFile(state);
  {
    HostRig rig(folder, trace);
    rig.Load();
    rig.Boot();
    uint64_t frames = 0;
    for (auto _ : state) {
      if (trace != nullptr) {
        state.PauseTiming();
        std::rewind(trace);
        state.ResumeTiming();
      }
      frames += run(rig);
    }
    RealTimeCounters(state, frames);
  }
  CloseTrace(trace);
}

// Ten minutes of a motion file: 50 passes of 1500 frames, 16 frames per vector.
void HostPlay(benchmark::State& state) {
  MotionFolder folder;
  const std::string name = folder.Write("swing", kSwingKeyFrames);
  HostRun(state, folder.path(), [&](HostRig& rig) { return rig.Play(name, kSwingPasses); });
}
BENCHMARK(HostPlay)->ArgName("trace")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Ten minutes of joint moves, one frame per ready signal: batches that swing
// all 18 joints 60 degrees back and forth.
void HostJoints(benchmark::State& state) {
  HostRun(state, ".", [](HostRig& rig) { return rig.MoveJoints(kMotionFrames); });
}
BENCHMARK(HostJoints)->ArgName("trace")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The tour of quelbor-sim, on the ideal robot (0) and on the physics robot
// (1): loading the module and, for physics, the robot description included.
void Tour(benchmark::State& state) {
  const bool physics = state.range(0) == 1;
  std::string scenario = physics ? "robot physics\n" : "";
  scenario += sim::kDemoTour;
  uint64_t frames = 0;
  for (auto _ : state) {
    sim::Trace trace;
    sim::Host host(trace);
    host.SetMotionDirectory(std::string(QUELBOR_SAMPLES_DIR) + "/" + sim::kDemoSamplesFolder);
    sim::ScenarioRunner runner(host);
    std::string error;
    if (!runner.Run(scenario, "tour", &error) || !runner.Finish(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    frames += host.robot().FrameClock();
    host.Unload();
  }
  RealTimeCounters(state, frames);
}
BENCHMARK(Tour)->ArgName("physics")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One frame of the physics robot standing at home: four simulation steps.
void PhysicsFrame(benchmark::State& state) {
  std::string error;
  const std::unique_ptr<sim::Physics> p = StandingPhysics(&error);
  if (p == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) p->StepFrame();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * sim::Physics::kStepsPerFrame);
  state.SetLabel("items: simulation steps");
}
BENCHMARK(PhysicsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qbench

BENCHMARK_MAIN();
