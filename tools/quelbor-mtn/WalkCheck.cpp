#include "WalkCheck.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "Source.h"
#include "sim/scenario/Recorder.h"
#include "sim/scenario/Session.h"

namespace mtntool {
namespace {

constexpr double kFramesPerSecond = 125;
// The targets (the same on both designs but for the speeds).
constexpr double kLeastShareOfSpeed = 0.85;
constexpr double kMostThreeOrFour = 0.25;
constexpr double kMostTiltDeg = 8;
constexpr double kMostHeadingDeg = 5;
constexpr double kMostSideShare = 0.05;
constexpr double kLeastTurnDegPerS = 20;
constexpr double kMostDriftMmPer90Deg = 30;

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

// A scratch folder for the motion file, removed with it.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelbor-walk-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

bool WalkOnPhysics(const mtn::MotionSpec& motion, int design, WalkFigures* walk, std::string* error) {
  Folder folder;
  if (folder.path().empty()) {
    *error = "no scratch folder for the walk";
    return false;
  }
  const std::string file = "walk.mtn";
  const std::vector<uint8_t> bytes = mtn::WriteMTN(motion);
  {
    std::ofstream out(folder.path() + "/" + file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      *error = "cannot write the walk's motion file";
      return false;
    }
  }
  sim::Trace trace;
  bool tipped = false;
  sim::Session session(trace, [&](uint64_t, const std::string& line) {
    tipped = tipped || line.find("tips over") != std::string::npos;
  });
  session.host().SetMotionDirectory(folder.path());
  BodyLog log;
  session.recorder().AddSink(&log);
  const std::string designName = kDesignNames[design == 1 ? 1 : 0];
  bool ok = session.Configure("physics", &designName, error);
  const std::string lines[] = {"boot", "play " + file + " 1", "run", "wait 1"};
  int number = 0;
  for (const std::string& line : lines) ok = ok && session.Line(line, "walk", ++number, error);
  ok = session.Finish(ok, error) && ok;
  const auto& motions = session.recorder().Motions();
  if (!ok || motions.empty() || !motions.front().ended || log.frames.empty()) {
    if (error->empty()) *error = "the walk did not play to its end";
    return false;
  }
  const uint64_t begin = motions.front().begin, length = motions.front().end - begin;
  const uint64_t first =
      begin + static_cast<uint64_t>(std::llround(static_cast<double>(length) * (1 - kJudgedShare) / 2));
  const uint64_t last = std::min<uint64_t>(
      first + static_cast<uint64_t>(std::llround(static_cast<double>(length) * kJudgedShare)), log.frames.size() - 1);
  const sim::BodyState& a = log.frames[first];
  const sim::BodyState& b = log.frames[last];
  const double heading = sim::AnglesOf(a).yaw * std::numbers::pi / 180;
  const double dx = (b.position[0] - a.position[0]) * 1000, dy = (b.position[1] - a.position[1]) * 1000;
  *walk = WalkFigures{};
  walk->seconds = static_cast<double>(last - first) / kFramesPerSecond;
  walk->forwardMm = dx * std::cos(heading) + dy * std::sin(heading);
  walk->sideMm = -dx * std::sin(heading) + dy * std::cos(heading);
  // The heading turned, frame by frame, through any half turn.
  double turned = 0, before = sim::AnglesOf(a).yaw;
  uint64_t three = 0;
  for (uint64_t f = first; f <= last; ++f) {
    const sim::BodyAngles angles = sim::AnglesOf(log.frames[f]);
    turned += std::remainder(angles.yaw - before, 360.0);
    before = angles.yaw;
    walk->tiltDeg = std::max({walk->tiltDeg, std::fabs(angles.roll), std::fabs(angles.pitch)});
    const auto& on = log.frames[f].footContact;
    if (std::count(on.begin(), on.end(), true) >= 3) ++three;
  }
  walk->headingDeg = turned;
  walk->threeOrFour = static_cast<double>(three) / static_cast<double>(last - first + 1);
  walk->findings = session.findings().Total();
  walk->tipped = tipped;
  walk->robotSeconds = static_cast<double>(session.recorder().Frames()) / kFramesPerSecond;
  return true;
}

std::vector<WalkTarget> WalkTargets() {
  using K = GaitSpec::Kind;
  // Speeds by design index: PLQ-500, KTV-3.
  return {
      {"trot", K::kTrot, {135, 150}, 0, 20},
      {"crawl", K::kCrawl, {30, 30}, 0, 20},
      {"trot turning in place", K::kTrot, {0, 0}, 36, 20},
  };
}

TargetWalk TargetGait(const WalkTarget& target, int design) {
  GaitSpec spec = DefaultGait(target.kind);
  spec.design = design;
  spec.cycles = target.cycles;
  spec.liftMm = kLeastSpeedLiftMm;
  spec.command = "walk target " + std::string(target.name);
  TargetWalk walk;
  walk.speed = target.speed[design == 1 ? 1 : 0];
  if (walk.speed == 0) {
    spec.strideMm = 0;
    spec.turnDeg = target.turnDeg;
    walk.spec = spec;
    return walk;
  }
  try {
    walk.spec = ForSpeed(spec, walk.speed);
    return walk;
  } catch (const SourceError& e) {
    walk.beyond = e.what();
  }
  double low = 0, high = walk.speed;
  while (high - low > 2) {
    const double middle = (low + high) / 2;
    try {
      walk.spec = ForSpeed(spec, middle);
      low = middle;
    } catch (const SourceError&) {
      high = middle;
    }
  }
  walk.speed = std::floor(low);
  walk.spec = ForSpeed(spec, walk.speed);
  return walk;
}

std::string Judge(const WalkTarget& target, const TargetWalk& asked, const WalkFigures& w) {
  std::string missed;
  const auto miss = [&](bool failed, const std::string& what) {
    if (failed) missed += (missed.empty() ? "" : "; ") + what;
  };
  const double speed = asked.speed;
  if (speed > 0) {
    miss(w.Speed() < kLeastShareOfSpeed * speed, "speed " + Fixed(w.Speed(), 1) + " mm/s, below " +
                                                     Fixed(kLeastShareOfSpeed * 100, 0) + "% of " + Fixed(speed, 0));
    if (target.kind == GaitSpec::Kind::kTrot) {
      miss(w.threeOrFour > kMostThreeOrFour, "on three or four feet " + Fixed(w.threeOrFour * 100, 1) +
                                                 "% of the frames, above " + Fixed(kMostThreeOrFour * 100, 0) + "%");
    }
    miss(std::fabs(w.headingDeg) > kMostHeadingDeg, "heading changed " + Fixed(w.headingDeg, 2) + " deg");
    miss(std::fabs(w.sideMm) > kMostSideShare * std::fabs(w.forwardMm),
         "sideways " + Fixed(w.sideMm, 1) + " mm in " + Fixed(w.forwardMm, 1) + " mm");
    miss(w.tiltDeg > kMostTiltDeg, "tilt " + Fixed(w.tiltDeg, 1) + " deg");
  } else {
    const double rate = std::fabs(w.TurnRate());
    const double drift = std::hypot(w.forwardMm, w.sideMm) / std::max(std::fabs(w.headingDeg) / 90, 1e-9);
    miss(rate < kLeastTurnDegPerS, "turns " + Fixed(rate, 1) + " deg/s");
    miss(drift > kMostDriftMmPer90Deg, "drifts " + Fixed(drift, 1) + " mm per 90 deg");
  }
  miss(w.findings > 0, std::to_string(w.findings) + " breaches or refusals");
  miss(w.tipped, "tipped over");
  return missed.empty() ? "ok" : missed;
}

}  // namespace mtntool
