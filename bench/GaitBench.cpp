// The gaits of quelbor-mtn gait on the physics robot, against the targets
// they are built to (mtntool::WalkTargets): each design boots, plays the walk
// once and stands one more second; the middle 60% of the walk is measured
// along the heading it had there: its speed and how far it went, sideways
// and turned, its largest tilt, the share of frames on three or four feet,
// what the account found and whether it tipped; and the processor time per
// simulated second. The label says whether the walk met its targets.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "quelbor-mtn/Gait.h"
#include "quelbor-mtn/Source.h"
#include "quelbor-mtn/Usage.h"
#include "quelbor-mtn/WalkCheck.h"

namespace qbench {
namespace {

void Walk(benchmark::State& state) {
  const auto design = static_cast<DesignId>(state.range(0));
  const mtntool::WalkTarget target = mtntool::WalkTargets()[static_cast<size_t>(state.range(1))];
  mtntool::TargetWalk asked;
  mtn::MotionSpec motion;
  try {
    asked = mtntool::TargetGait(target, design);
    motion = mtntool::MakeGait(asked.gait).motion;
  } catch (const mtntool::SourceError& e) {
    state.SkipWithError(e.what());
    return;
  } catch (const mtntool::UsageError& e) {
    state.SkipWithError(e.message.c_str());
    return;
  }
  mtntool::WalkFigures walk;
  double seconds = 0;
  for (auto _ : state) {
    std::string error;
    if (!mtntool::WalkOnPhysics(motion, design, &walk, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    seconds += walk.robotSeconds;
  }
  state.counters["asked_mm_s"] = asked.speed;
  state.counters["stride_mm"] = asked.gait.strideMm;
  state.counters["period_s"] = asked.gait.periodS;
  state.counters["speed_mm_s"] = walk.Speed();
  state.counters["side_mm"] = walk.sideMm;
  state.counters["heading_deg"] = walk.headingDeg;
  state.counters["turn_deg_s"] = walk.TurnRate();
  state.counters["tilt_deg"] = walk.tiltDeg;
  state.counters["three_or_four"] = walk.threeOrFour;
  state.counters["findings"] = static_cast<double>(walk.findings);
  state.counters["tipped"] = walk.tipped ? 1 : 0;
  // Processor time per simulated second (the boot included).
  state.counters["cpu_per_sim_s"] =
      benchmark::Counter(seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // A target beyond the servos: the fastest walk within them, and why.
  const std::string beyond = asked.beyond.empty() ? "" : " (" + asked.beyond + ")";
  state.SetLabel(std::string(design::Get(design).name) + " " + target.name + ": " +
                 mtntool::Judge(target, asked, walk) + beyond);
}

BENCHMARK(Walk)
    ->ArgNames({"design", "target"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qbench
