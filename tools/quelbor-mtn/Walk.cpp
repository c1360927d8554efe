#include "Walk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include "Cli.h"
#include "Columns.h"
#include "Files.h"
#include "FootSpace.h"
#include "mtnwriter/MTNWriter.h"
#include "sim/host/Frame.h"
#include "sim/host/Number.h"
#include "sim/inputs/InputFile.h"
#include "sim/physics/Body.h"

namespace mtntool {

using sim::Fixed;

namespace {

namespace fs = std::filesystem;

// The tolerances of a plan: a share of what was planned and a floor.
constexpr double kForwardShare = 0.15, kForwardMm = 10.0;
constexpr double kSidewaysShare = 0.10, kSidewaysMm = 10.0;
constexpr double kHeadingShare = 0.10, kHeadingDeg = 5.0;
// A foot that bears weight slides no more than this, its rolling removed.
constexpr double kMaxSlipMm = 5.0;
// A foot bears weight when the ground carries at least this share of the
// robot's weight on it: a foot that grazes the ground as it lifts off or
// lands carries next to none, and slides without slipping.
constexpr double kBearingLoad = 0.05;
// At mid-swing a foot clears the ground by at least this share of its planned lift.
constexpr double kLeastLiftShare = 0.5;
// The servos lag their targets by a few frames: mid-swing is looked for
// from its planned frame to this many after.
constexpr uint64_t kServoLagFrames = 6;

std::string Frame(uint64_t frame) { return Fixed(static_cast<double>(frame) / sim::kFramesPerSecond, 3) + " s"; }

// How far the material point of the foot that touches the ground moved
// between two frames (mm, on the ground): the centre's travel less what the
// sphere's turning about a level axis rolls it by.
std::array<double, 2> SlipStep(const sim::FootPlace& a, const sim::FootPlace& b) {
  // The turn from a to b, world frame: R_b R_a^T, as a small rotation vector.
  double d[3][3] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k)
        d[i][j] += b.rotation[static_cast<size_t>(3 * i + k)] * a.rotation[static_cast<size_t>(3 * j + k)];
    }
  }
  const double wx = (d[2][1] - d[1][2]) / 2, wy = (d[0][2] - d[2][0]) / 2;
  // The contact point lies a radius below the centre: w x (0, 0, -r).
  return {(b.centre[0] - a.centre[0] - b.radius * wy) * 1000, (b.centre[1] - a.centre[1] + b.radius * wx) * 1000};
}

// The largest slide of one foot's contact point within any of its stances
// from `first` to `last` (indices of frames).
struct Slip {
  double mm = 0;
  int leg = 0;
  uint64_t since = 0;
};
Slip WorstSlip(const std::vector<BodyLog::Frame>& frames, size_t first, size_t last) {
  Slip worst;
  for (size_t leg = 0; leg < 4; ++leg) {
    std::array<double, 2> moved{};
    uint64_t since = 0;
    const auto bears = [&](size_t i) {
      return frames[i].contact[leg] && frames[i].body.feet[leg].load >= kBearingLoad;
    };
    for (size_t i = first + 1; i <= last; ++i) {
      if (!bears(i) || !bears(i - 1)) {
        moved = {0, 0};
        since = frames[i].frame;
        continue;
      }
      const std::array<double, 2> step = SlipStep(frames[i - 1].body.feet[leg], frames[i].body.feet[leg]);
      moved[0] += step[0];
      moved[1] += step[1];
      const double mm = std::hypot(moved[0], moved[1]);
      if (mm > worst.mm) worst = {mm, static_cast<int>(leg) + 1, since};
    }
  }
  return worst;
}

// A swing of the plan: a leg's foot above the ground between key frames,
// highest at `peak`.
struct Swing {
  int leg = 0;
  int peak = 0;
  double liftMm = 0;
};

// The swings of the file's key frames as the ideal robot stands them, the
// body level: a foot more than the bearing tolerance above the lowest foot.
std::vector<Swing> PlannedSwings(const MTNFile& file, DesignId designId) {
  const std::unique_ptr<Legs> legs = Legs::Load(designId);
  const int n = file.GetNumKeyFrames();
  std::vector<std::array<double, kLegs>> lift(static_cast<size_t>(n));
  std::vector<double> degrees(static_cast<size_t>(file.GetNumJoints()));
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < file.GetNumJoints(); ++j)
      degrees[static_cast<size_t>(j)] = mtn::MicroToDegrees(file.GetJointValue(k, j));
    const std::array<Mm3, kLegs> feet = legs->Feet(degrees);
    double lowest = feet[0][2];
    for (const Mm3& f : feet) lowest = std::min(lowest, f[2]);
    for (int leg = 0; leg < kLegs; ++leg)
      lift[static_cast<size_t>(k)][static_cast<size_t>(leg)] = feet[static_cast<size_t>(leg)][2] - lowest;
  }
  std::vector<Swing> swings;
  for (int leg = 0; leg < kLegs; ++leg) {
    const auto up = [&](int k) {
      return lift[static_cast<size_t>(k)][static_cast<size_t>(leg)] > sim::BodyModel::kBearingMm;
    };
    for (int k = 0; k < n;) {
      if (!up(k)) {
        ++k;
        continue;
      }
      Swing s{leg + 1, k, 0};
      int top = k;
      for (; k < n && up(k); ++k) {
        const double h = lift[static_cast<size_t>(k)][static_cast<size_t>(leg)];
        if (h > s.liftMm + 1e-6) {
          s.liftMm = h;
          s.peak = top = k;
        } else if (h >= s.liftMm - 1e-6) {
          top = k;
        }
      }
      // The middle of a flat top.
      s.peak = (s.peak + top) / 2;
      swings.push_back(s);
    }
  }
  return swings;
}

}  // namespace

std::optional<Source::Plan> PlanBeside(const std::string& path, const std::string& mtn, DesignId designId,
                                       std::string* problem) {
  const fs::path source = fs::path(path).replace_extension(".txt");
  std::error_code ec;
  if (!fs::exists(source, ec)) return std::nullopt;
  const std::string name = source.filename().string();
  std::string text;
  if (!sim::ReadTextFile(source.string(), &text, problem)) return std::nullopt;
  try {
    const Source parsed = ParseSource(text);
    if (!parsed.plan.Declared()) return std::nullopt;
    const DesignId design = parsed.design ? DesignOf(*parsed.design).value_or(designId) : designId;
    const std::vector<uint8_t> made = mtn::WriteMTN(BuildMotion(parsed, design, BaseName(source.string())));
    if (std::string(made.begin(), made.end()) != mtn) {
      *problem = "its source " + name + " is stale: make of it gives other bytes than " +
                 fs::path(path).filename().string() + ", so its plan is not judged; make it again";
      return std::nullopt;
    }
    return parsed.plan;
  } catch (const SourceError& e) {
    *problem = name + (e.line > 0 ? ":" + std::to_string(e.line) : "") + ": " + e.what();
  } catch (const std::invalid_argument& e) {
    *problem = name + ": " + e.what();
  }
  return std::nullopt;
}

std::string PlanText(const Source::Plan& plan) {
  return "walk " + Fixed(plan.walkMm.value_or(0), 1) + " mm, side " + Fixed(plan.sideMm.value_or(0), 1) + " mm, turn " +
         Fixed(plan.turnDeg.value_or(0), 1) + "°";
}

std::vector<std::string> JudgePlan(const Source::Plan& plan, const Travel& travel, const MTNFile& file,
                                   DesignId designId, const std::vector<BodyLog::Frame>& frames, uint64_t passStart,
                                   uint64_t end, std::string* figures) {
  std::vector<std::string> failed;
  const double walk = plan.walkMm.value_or(0), side = plan.sideMm.value_or(0), turn = plan.turnDeg.value_or(0);
  const struct {
    const char* what;
    double measured, planned, tolerance;
    const char* unit;
  } travels[] = {
      {"forward", travel.forwardMm, walk, kForwardShare * std::fabs(walk) + kForwardMm, " mm"},
      {"sideways", travel.sidewaysMm, side, kSidewaysShare * (std::fabs(walk) + std::fabs(side)) + kSidewaysMm, " mm"},
      {"heading", travel.headingDeg, turn, kHeadingShare * std::fabs(turn) + kHeadingDeg, "°"},
  };
  for (const auto& t : travels) {
    const double off = t.measured - t.planned;
    if (std::fabs(off) <= t.tolerance) continue;
    failed.push_back(std::string(t.what) + " " + Fixed(t.measured, 1) + t.unit + ", planned " + Fixed(t.planned, 1) +
                     t.unit + ": off by " + Fixed(std::fabs(off), 1) + t.unit + ", more than " + Fixed(t.tolerance, 1) +
                     t.unit);
  }

  const auto first =
      std::find_if(frames.begin(), frames.end(), [&](const BodyLog::Frame& f) { return f.frame >= passStart; });
  const auto last = std::find_if(first, frames.end(), [&](const BodyLog::Frame& f) { return f.frame >= end; });
  if (first == frames.end()) return failed;
  const size_t from = static_cast<size_t>(first - frames.begin());
  const size_t to = static_cast<size_t>((last == frames.end() ? frames.end() - 1 : last) - frames.begin());
  const Slip slip = WorstSlip(frames, from, to);
  *figures = "foot slip up to " + Fixed(slip.mm, 1) + " mm";
  if (slip.mm > kMaxSlipMm) {
    failed.push_back("foot slip " + Fixed(slip.mm, 1) + " mm (leg" + std::to_string(slip.leg) +
                     ", in the stance from " + Frame(slip.since) + "): more than " + Fixed(kMaxSlipMm, 0) + " mm");
  }

  // Key frame k >= 1 plays at passStart + 2k - 1.
  const auto at = [&](uint64_t frame) {
    const auto f = std::lower_bound(frames.begin(), frames.end(), frame,
                                    [](const BodyLog::Frame& a, uint64_t b) { return a.frame < b; });
    return f == frames.end() || f->frame != frame ? nullptr : &*f;
  };
  double worstShare = INFINITY;
  std::string worst;
  for (const Swing& s : PlannedSwings(file, designId)) {
    const uint64_t mid = passStart + (s.peak == 0 ? 0 : 2 * static_cast<uint64_t>(s.peak) - 1);
    double heightMm = -INFINITY;
    for (uint64_t f = mid; f <= mid + kServoLagFrames; ++f) {
      if (const BodyLog::Frame* frame = at(f)) {
        const sim::FootPlace& foot = frame->body.feet[static_cast<size_t>(s.leg - 1)];
        heightMm = std::max(heightMm, (foot.centre[2] - foot.radius) * 1000);
      }
    }
    if (!std::isfinite(heightMm)) continue;
    const double share = heightMm / s.liftMm;
    if (share >= worstShare) continue;
    worstShare = share;
    worst = "leg" + std::to_string(s.leg) + " " + Fixed(heightMm, 1) + " mm above the ground at mid-swing (" +
            Frame(mid) + "), planned " + Fixed(s.liftMm, 1) + " mm";
  }
  if (!worst.empty()) {
    *figures += ", least mid-swing clearance " + Fixed(100 * worstShare, 0) + "% of the planned lift";
    if (worstShare < kLeastLiftShare) failed.push_back(worst + ": less than half");
  }
  return failed;
}

}  // namespace mtntool
