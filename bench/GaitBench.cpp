// The gaits of quelbor-mtn gait on the physics robot: each design boots,
// plays the gait once and stands one more second. Measured from the gait's
// first frame to one second after its last, along the heading the robot had
// at its first: how far it went, how far it drifted sideways, how much its
// heading changed, its largest roll and pitch at any frame, what the account
// found (breaches, refused commands) and whether it tipped; and the processor
// time per simulated second. The label says whether the gait met its aims.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/Rig.h"
#include "quelbor-mtn/Gait.h"
#include "quelbor-mtn/Source.h"
#include "sim/scenario/Recorder.h"
#include "sim/scenario/Session.h"

namespace qbench {
namespace {

// What a gait is to reach with ten cycles (the crawl's aims).
constexpr double kMinDistanceMm = 250;
constexpr double kMaxDriftMm = 30;
constexpr double kMaxHeadingDeg = 5;
constexpr double kMaxTiltDeg = 5;
constexpr double kTurnMinDeg = 60, kTurnMaxDeg = 120;

struct Variant {
  const char* name;
  double stride, turn, period;  // 0 stride or period: the default
};
constexpr Variant kCrawls[] = {{"forward", 0, 0, 0}, {"left", 0, 9, 0}, {"right", 0, -9, 0}, {"backward", -40, 0, 0}};
// The trot's defaults, the fastest that passes, and the next step up.
constexpr Variant kTrots[] = {{"forward", 0, 0, 0}, {"64 mm in 0.6 s", 64, 0, 0.6}, {"68 mm in 0.6 s", 68, 0, 0.6}};
constexpr const char* kDesignNames[] = {"PLQ-500", "KTV-3"};

// The body at every frame.
class BodyLog final : public sim::RowSink {
 public:
  void Begin(const std::vector<sim::Channel>&) override {}
  void Row(uint64_t, const double*, const double*) override {}
  void Body(uint64_t frame, const sim::BodyState& body) override {
    if (frames.size() <= frame) frames.resize(frame + 1);
    frames[frame] = body;
  }
  std::vector<sim::BodyState> frames;
};

struct Walk {
  double forwardMm = 0, sideMm = 0, headingDeg = 0, tiltDeg = 0;
  uint64_t findings = 0;
  bool tipped = false;
  double seconds = 0;  // simulated
};

// Boots the design on the physics robot, plays `file` from `folder` once,
// and waits a second.
bool WalkOnce(const std::string& folder, const std::string& file, const char* design, Walk* walk, std::string* error) {
  sim::Trace trace;
  bool tipped = false;
  sim::Session session(trace, [&](uint64_t, const std::string& line) {
    tipped = tipped || line.find("tips over") != std::string::npos;
  });
  session.host().SetMotionDirectory(folder);
  BodyLog log;
  session.recorder().AddSink(&log);
  const std::string designName = design;
  bool ok = session.Configure("physics", &designName, error);
  const std::string lines[] = {"boot", "play " + file + " 1", "run", "wait 1"};
  int number = 0;
  for (const std::string& line : lines) ok = ok && session.Line(line, "gait", ++number, error);
  ok = session.Finish(ok, error) && ok;
  const auto& motions = session.recorder().Motions();
  if (!ok || motions.empty() || !motions.front().ended) {
    if (error->empty()) *error = "the gait did not play to its end";
    return false;
  }
  const uint64_t first = motions.front().begin;
  const uint64_t last =
      std::min<uint64_t>(motions.front().end + static_cast<uint64_t>(sim::kFramesPerSecond), log.frames.size() - 1);
  const sim::BodyState& a = log.frames[first];
  const sim::BodyState& b = log.frames[last];
  const double heading = sim::AnglesOf(a).yaw * std::numbers::pi / 180;
  const double dx = (b.position[0] - a.position[0]) * 1000, dy = (b.position[1] - a.position[1]) * 1000;
  walk->forwardMm = dx * std::cos(heading) + dy * std::sin(heading);
  walk->sideMm = -dx * std::sin(heading) + dy * std::cos(heading);
  // The heading turned, frame by frame, through any half turn.
  double turned = 0, before = sim::AnglesOf(a).yaw;
  for (uint64_t f = first; f <= last; ++f) {
    const sim::BodyAngles angles = sim::AnglesOf(log.frames[f]);
    turned += std::remainder(angles.yaw - before, 360.0);
    before = angles.yaw;
    walk->tiltDeg = std::max({walk->tiltDeg, std::fabs(angles.roll), std::fabs(angles.pitch)});
  }
  walk->headingDeg = turned;
  walk->findings = session.findings().Total();
  walk->tipped = tipped;
  walk->seconds = static_cast<double>(session.recorder().Frames()) / sim::kFramesPerSecond;
  return true;
}

// The verdict on a walk: "ok", or what it missed.
std::string Verdict(const Walk& w, const Variant& v) {
  std::string missed;
  const auto miss = [&](bool failed, const std::string& what) {
    if (failed) missed += (missed.empty() ? "" : ", ") + what;
  };
  if (v.turn == 0) {
    miss(v.stride < 0 ? w.forwardMm > -kMinDistanceMm : w.forwardMm < kMinDistanceMm, "distance");
    miss(std::fabs(w.sideMm) > kMaxDriftMm, "drift");
    miss(std::fabs(w.headingDeg) > kMaxHeadingDeg, "heading");
  } else {
    const double turned = v.turn > 0 ? w.headingDeg : -w.headingDeg;
    miss(turned < kTurnMinDeg || turned > kTurnMaxDeg, "turn");
  }
  miss(w.tiltDeg > kMaxTiltDeg, "tilt");
  miss(w.findings > 0, "breaches");
  miss(w.tipped, "tipped");
  return missed.empty() ? "ok" : "missed: " + missed;
}

void GaitOnPhysics(benchmark::State& state, mtntool::GaitSpec::Kind kind) {
  const auto design = static_cast<DesignId>(state.range(0));
  const Variant& variant = (kind == mtntool::GaitSpec::Kind::kCrawl ? kCrawls : kTrots)[state.range(1)];
  mtntool::GaitSpec plan = mtntool::DefaultGait(kind);
  plan.design = design;
  plan.cycles = 10;
  if (variant.stride != 0) plan.strideMm = variant.stride;
  if (variant.period != 0) plan.periodS = variant.period;
  plan.turnDeg = variant.turn;
  plan.command = "bench";
  MotionFolder folder;
  const std::string file = plan.name + ".mtn";
  try {
    const std::vector<uint8_t> bytes =
        mtn::WriteMTN(mtntool::BuildMotion(mtntool::ParseSource(mtntool::GaitSource(plan)), design, plan.name));
    std::FILE* f = std::fopen((folder.path() + "/" + file).c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f == nullptr || std::fclose(f) != 0 || !written) throw std::runtime_error("cannot write " + file);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  Walk walk;
  double seconds = 0;
  for (auto _ : state) {
    walk = Walk();
    std::string error;
    if (!WalkOnce(folder.path(), file, kDesignNames[static_cast<size_t>(design)], &walk, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    seconds += walk.seconds;
  }
  state.counters["distance_mm"] = walk.forwardMm;
  state.counters["of_planned"] = walk.forwardMm / (plan.strideMm * plan.cycles);
  state.counters["drift_mm"] = walk.sideMm;
  state.counters["heading_deg"] = walk.headingDeg;
  state.counters["tilt_deg"] = walk.tiltDeg;
  state.counters["findings"] = static_cast<double>(walk.findings);
  state.counters["tipped"] = walk.tipped ? 1 : 0;
  // Processor time per simulated second (the boot included).
  state.counters["cpu_per_sim_s"] =
      benchmark::Counter(seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(std::string(kDesignNames[static_cast<size_t>(design)]) + " " + variant.name + ": " + Verdict(walk, variant));
}

void Crawl(benchmark::State& state) { GaitOnPhysics(state, mtntool::GaitSpec::Kind::kCrawl); }
BENCHMARK(Crawl)
    ->ArgNames({"design", "variant"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void Trot(benchmark::State& state) { GaitOnPhysics(state, mtntool::GaitSpec::Kind::kTrot); }
BENCHMARK(Trot)
    ->ArgNames({"design", "variant"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qbench
