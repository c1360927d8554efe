/*
 * Plays a motion on the physics robot and measures the middle of the walk against fixed limits.
 * WalkOnPhysics writes the motion into a scratch Folder and runs a session that boots, plays the
 * motion once and waits. A BodyLog collects the physics body's frames, and TravelOf turns the
 * judged span into a Travel, which is copied into WalkFigures. TargetGait builds the gait for each
 * WalkTargets entry, and Judge checks the figures against the speed TargetGait settled on.
 */
#include "WalkCheck.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "Source.h"
#include "sim/host/Frame.h"
#include "sim/host/Number.h"
#include "sim/scenario/Recorder.h"
#include "sim/scenario/Session.h"

namespace mtntool {
namespace {

using sim::Fixed;

// The targets (the same on both designs but for the speeds).
constexpr double kLeastShareOfSpeed = 0.85;
// Judge applies this only to trots with a forward speed, so a crawl is not held to it.
constexpr double kMostThreeOrFour = 0.25;
constexpr double kMostTiltDeg = 8;
constexpr double kMostHeadingDeg = 5;
constexpr double kMostSideShare = 0.05;
constexpr double kLeastTurnDegPerS = 20;
constexpr double kMostDriftMmPer90Deg = 30;

// A scratch folder for the motion file, removed with it.
class Folder {
 public:
  // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, which WalkOnPhysics tests
  // and the destructor skips.
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelbor-walk-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    // Removal errors go into ec and are dropped, so the destructor never throws.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::optional<Travel> TravelOf(const std::vector<BodyLog::Frame>& frames, uint64_t from, uint64_t to) {
  const auto start =
      std::find_if(frames.begin(), frames.end(), [&](const BodyLog::Frame& f) { return f.frame >= from; });
  // The search starts at start, so stop never comes before it, and a span with no logged frame
  // gives start == stop.
  const auto stop = std::find_if(start, frames.end(), [&](const BodyLog::Frame& f) { return f.frame > to; });
  if (start == stop) return std::nullopt;
  Travel t;
  size_t three = 0;
  double yaw = sim::AnglesOf(start->body).yaw;
  const double startYaw = yaw * std::numbers::pi / 180;
  for (auto f = start; f != stop; ++f) {
    if (std::count(f->body.footContact.begin(), f->body.footContact.end(), true) >= 3) ++three;
    t.tiltDeg = std::max(t.tiltDeg, sim::TiltOf(f->body));
    const double now = sim::AnglesOf(f->body).yaw;
    // remainder keeps each step's change within ±180°, so crossing the wrap does not jump: 179°
    // then -179° adds remainder(-358, 360) = 2°. Summing the steps lets whole turns add up.
    t.headingDeg += std::remainder(now - yaw, 360.0);
    yaw = now;
  }
  t.threeOrFour = static_cast<double>(three) / static_cast<double>(stop - start);
  const sim::BodyState& end = (stop - 1)->body;
  const double dx = (end.position[0] - start->body.position[0]) * 1000;
  const double dy = (end.position[1] - start->body.position[1]) * 1000;
  // The displacement, scaled by 1000 to mm, is rotated into the starting heading: with a start yaw
  // of 90°, dx = 0 and dy = 100, forward is 100 and sideways 0.
  t.forwardMm = dx * std::cos(startYaw) + dy * std::sin(startYaw);
  t.sidewaysMm = -dx * std::sin(startYaw) + dy * std::cos(startYaw);
  return t;
}

bool WalkOnPhysics(const mtn::MotionSpec& motion, DesignId design, WalkFigures* walk, std::string* error) {
  Folder folder;
  if (folder.path().empty()) {
    *error = "no scratch folder for the walk";
    return false;
  }
  const std::string file = "walk.mtn";
  const std::vector<uint8_t> bytes = mtn::WriteMTN(motion);
  {
    // The stream is scoped so it is flushed and closed before the session plays the file.
    std::ofstream out(folder.path() + "/" + file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      *error = "cannot write the walk's motion file";
      return false;
    }
  }
  sim::Trace trace;
  bool tipped = false;
  // Tipping over is read from the session's printed lines and remembered for the whole run.
  sim::Session session(trace, [&](uint64_t, const std::string& line) {
    tipped = tipped || line.find("tips over") != std::string::npos;
  });
  session.host().SetMotionDirectory(folder.path());
  BodyLog log;
  session.recorder().AddSink(&log);
  const std::string designName = design::Get(design).name;
  bool ok = session.Configure("physics", &designName, error);
  const std::string lines[] = {"boot", "play " + file + " 1", "run", "wait 1"};
  int number = 0;
  // Once a line fails, ok is false and the remaining lines are skipped.
  for (const std::string& line : lines) ok = ok && session.Line(line, "walk", ++number, error);
  // Finish runs even after a failure, and if Finish itself fails, ok also becomes false.
  ok = session.Finish(ok, error) && ok;
  const auto& motions = session.recorder().Motions();
  if (!ok || motions.empty() || !motions.front().ended || log.Frames().empty()) {
    if (error->empty()) *error = "the walk did not play to its end";
    return false;
  }
  const uint64_t begin = motions.front().begin, length = motions.front().end - begin;
  // The judged span sits in the middle of the motion: with a length of 1000 and kJudgedShare 0.6,
  // first is begin + 200 and last is first + 600.
  const uint64_t first =
      begin + static_cast<uint64_t>(std::llround(static_cast<double>(length) * (1 - kJudgedShare) / 2));
  const uint64_t last = first + static_cast<uint64_t>(std::llround(static_cast<double>(length) * kJudgedShare));
  const std::optional<Travel> travel = TravelOf(log.Frames(), first, last);
  if (!travel) {
    *error = "no body frames in the judged span";
    return false;
  }
  *walk = WalkFigures{};
  walk->seconds = static_cast<double>(std::min(last, log.Frames().back().frame) - first) / sim::kFramesPerSecond;
  walk->forwardMm = travel->forwardMm;
  walk->sideMm = travel->sidewaysMm;
  walk->headingDeg = travel->headingDeg;
  walk->tiltDeg = travel->tiltDeg;
  walk->threeOrFour = travel->threeOrFour;
  walk->findings = session.findings().Total();
  walk->tipped = tipped;
  // Counts every recorded frame, so the boot and the closing wait are included.
  walk->robotSeconds = static_cast<double>(session.recorder().Frames()) / sim::kFramesPerSecond;
  return true;
}

// Speeds are indexed by DesignId; a speed of 0 selects a turn in place of turnDeg per cycle.
std::vector<WalkTarget> WalkTargets() {
  using K = GaitSpec::Kind;
  // Speeds by design index: PLQ-500, KTV-3.
  return {
      {"trot", K::kTrot, {135, 150}, 0, 20},
      {"crawl", K::kCrawl, {30, 30}, 0, 20},
      {"trot turning in place", K::kTrot, {0, 0}, 36, 20},
  };
}

TargetWalk TargetGait(const WalkTarget& target, DesignId design) {
  GaitSpec base = DefaultGait(target.kind);
  base.design = design;
  base.cycles = target.cycles;
  base.liftMm = kLeastSpeedLiftMm;
  base.command = "walk target " + std::string(target.name);
  TargetWalk walk;
  walk.speed = target.speed[static_cast<size_t>(design)];
  // A turn in place needs no speed search: the stride is zero and only the turn is set.
  if (walk.speed == 0) {
    base.strideMm = 0;
    base.turnDeg = target.turnDeg;
    walk.gait = base;
    return walk;
  }
  try {
    walk.gait = ForSpeed(base, walk.speed);
    return walk;
  } catch (const SourceError& e) {
    // The message records which limit binds at the target speed; the search below then looks for a
    // lower speed that works.
    walk.beyond = e.what();
  }
  double low = 0, high = walk.speed;
  // Bisection keeps low at a speed ForSpeed accepted and high at one it refused, until the two are
  // within 2 mm/s; from 150 the first middles are 75, then 112.5 or 37.5.
  while (high - low > 2) {
    const double middle = (low + high) / 2;
    try {
      walk.gait = ForSpeed(base, middle);
      low = middle;
    } catch (const SourceError&) {
      high = middle;
    }
  }
  // The last middle tried may have been refused, so the gait is built again at the floored speed
  // to keep gait and speed in step.
  walk.speed = std::floor(low);
  walk.gait = ForSpeed(base, walk.speed);
  return walk;
}

std::string Judge(const WalkTarget& target, const TargetWalk& asked, const WalkFigures& w) {
  std::string missed;
  // Each failed check is appended after "; ", so one result lists every miss.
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
    // The sideways limit scales with distance: 400 mm forward allows 20 mm sideways.
    miss(std::fabs(w.sideMm) > kMostSideShare * std::fabs(w.forwardMm),
         "sideways " + Fixed(w.sideMm, 1) + " mm in " + Fixed(w.forwardMm, 1) + " mm");
    miss(w.tiltDeg > kMostTiltDeg, "tilt " + Fixed(w.tiltDeg, 1) + " deg");
  } else {
    const double rate = std::fabs(w.TurnRate());
    // Drift is the planar displacement per 90° turned, so 40 mm over 180° gives 20 mm per 90°; the
    // 1e-9 floor keeps a turn of 0° from dividing by zero.
    const double drift = std::hypot(w.forwardMm, w.sideMm) / std::max(std::fabs(w.headingDeg) / 90, 1e-9);
    miss(rate < kLeastTurnDegPerS, "turns " + Fixed(rate, 1) + " deg/s");
    miss(drift > kMostDriftMmPer90Deg, "drifts " + Fixed(drift, 1) + " mm per 90 deg");
  }
  miss(w.findings > 0, std::to_string(w.findings) + " breaches or refusals");
  miss(w.tipped, "tipped over");
  return missed.empty() ? "ok" : missed;
}

}  // namespace mtntool
