/*
 * Lints a motion in two passes. First, each column goes through MeasureColumn and is compared with
 * its joint's limits from the design, or with the command-line overrides; this prints a table and
 * one summary line per kind of fault. Second, Stances poses the design's body at every key frame,
 * tracks it over the ground and feeds a ZmpTracker. Judged folds the tracker's delayed verdicts
 * into per-key-frame Balance records and runs of tipping key frames, which ReportBalance prints.
 * WeighKeyFrames reuses Stances and Least to give one file's least margin to a caller instead of a
 * report.
 */
#include "Lint.h"

#include "Columns.h"
#include "JointLoad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "motionfile/MTNFile.h"
#include "mtnwriter/MTNWriter.h"
#include "service/Design.h"
#include "sim/host/Frame.h"
#include "sim/host/Joints.h"
#include "sim/host/Number.h"
#include "sim/physics/Body.h"
#include "sim/physics/Dynamics.h"
#include "sim/physics/RobotDescription.h"

namespace mtntool {
namespace {

using sim::Fixed;
// No limit.
constexpr double kNone = std::numeric_limits<double>::infinity();
// Same interval as MeasureColumn uses, so speeds computed here agree with its steps.
constexpr double kIntervalSeconds = kKeyFrameSeconds;

// Converts each key frame's micro value in `column` to degrees and measures them as one column;
// the vector holds exactly one entry per key frame.
ColumnLoad Measure(const MTNFile& file, int column, const sim::JointRange* limits) {
  std::vector<double> degrees(static_cast<size_t>(file.GetNumKeyFrames()));
  for (size_t k = 0; k < degrees.size(); ++k)
    degrees[k] = mtn::MicroToDegrees(file.GetJointValue(static_cast<int>(k), column));
  return MeasureColumn(degrees, limits);
}

// A run of key frames that would tip: from where the capture point began to
// lag to the verdict.
struct TipRun {
  // `first` is where the capture point began to lag (never after the verdict), `verdict` is the
  // key frame the tracker judged, and `last` grows as tipping verdicts arrive back to back.
  size_t first = 0, verdict = 0, last = 0;
};

// The ZMP of a key frame and, where the robot would tip, that verdict on it.
void Judged(const sim::Dynamic& d, std::vector<sim::Balance>* stances, std::vector<TipRun>* runs) {
  // d.sample indexes `stances`, so the stance for that key frame must already exist: Stances
  // pushes each stance before calling Add, and checks flushed samples against the size.
  sim::Balance& b = (*stances)[d.sample];
  b.zmp = d.zmp;
  b.zmpMarginMm = d.marginMm;
  b.lagMm = d.lagMm;
  b.tips = d.tips;
  if (!d.tips) return;
  // A tipping verdict right after the current run's last key frame extends it. Otherwise a new run
  // starts, e.g. a run ending at 5 with sample 6 becomes last=6, while sample 8 opens
  // {min(lagSince, 8), 8, 8}.
  if (!runs->empty() && runs->back().last + 1 == d.sample) {
    runs->back().last = d.sample;
  } else {
    runs->push_back({std::min(d.lagSince, d.sample), d.sample, d.sample});
  }
}

// Each key frame's stance on the ideal robot, tracked over the ground, with
// its ZMP and the tipping verdict over time (the robot at rest before the
// first key frame and after the last); the joints that the file does not
// carry stand at home (named in `atHome`).
bool Stances(const MTNFile& file, DesignId designId, const std::vector<std::string>& titles,
             std::vector<sim::Balance>* out, std::vector<TipRun>* runs, std::string* atHome, std::string* error) {
  // On failure Load fills `error`, and nothing is pushed to `out` or `runs`.
  std::unique_ptr<sim::BodyModel> body = sim::BodyModel::Load(designId, error);
  if (body == nullptr) return false;
  sim::GroundTracker ground;
  sim::ZmpTracker zmp(*body, kIntervalSeconds);
  constexpr double kRadPerDeg = 3.141592653589793 / 180.0;
  // `angles` is in radians per body joint; `column[j]` is the file column feeding body joint j, or
  // -1 for none.
  std::vector<double> angles(body->Joints().size(), 0.0);
  std::vector<int> column(angles.size(), -1);
  const design::Descriptor& t = design::Get(designId);
  // A body joint named by a column title takes that column. Otherwise it takes the home angle of
  // the design joint with the same short name, and its name is added to `atHome` as a
  // comma-separated list. A joint that matches neither stays at 0 and is not named.
  for (size_t j = 0; j < angles.size(); ++j) {
    const std::string& name = body->Joints()[j].name;
    const auto found = std::find(titles.begin(), titles.end(), name);
    if (found != titles.end()) {
      column[j] = static_cast<int>(found - titles.begin());
      continue;
    }
    for (int i = 0; i < t.jointCount; ++i) {
      if (sim::ShortNameOf(t.locator[t.jointList[i]], designId) != name) continue;
      angles[j] = static_cast<double>(design::HomeAngleAt(t, i)) * kRadPerDeg;
      atHome->append(atHome->empty() ? "" : ", ").append(name);
    }
  }
  for (int k = 0; k < file.GetNumKeyFrames(); ++k) {
    for (size_t j = 0; j < angles.size(); ++j) {
      // File values divided by 1e6 are radians, the same reading Plot's degree conversion uses.
      if (column[j] >= 0) angles[j] = file.GetJointValue(k, column[j]) / 1e6;
    }
    body->Pose(angles);
    // A foot that bore weight at the key frame before keeps it a little longer.
    out->push_back(body->Stance(out->empty() ? nullptr : &out->back().feet));
    // The ground tracker places the whole body from the feet just found, then updates the stance
    // just pushed.
    const sim::WholePose place = ground.Track(*body, out->back().feet, angles);
    ground.ToGround(&out->back());
    sim::Dynamic d;
    // The tracker may hold back its verdict; when it gives one, d.sample can name an earlier key
    // frame than k.
    if (zmp.Add(place, out->back(), &d)) Judged(d, out, runs);
  }
  // After the last key frame, Flush drains the verdicts still held, with the robot at rest.
  // Samples past the last stance are skipped, since no Balance exists for them.
  for (sim::Dynamic d; !out->empty() && zmp.Flush(&d) && d.sample < out->size();) Judged(d, out, runs);
  return true;
}

// How a key frame stands, by its static margin: a pose whose weight falls
// outside its support tips only when the motion holds it there long enough
// (sim::ZmpTracker judges that).
enum class Kind { kHolds, kThin, kLeans, kOutside };

// The checks run in order: tipping first, then a negative static margin (leans), then a margin
// below kThinMarginMm (thin). A pose with margin 5 mm that does not tip is thin if kThinMarginMm
// exceeds 5.
Kind KindOf(const sim::Balance& b) {
  if (b.WouldTip()) return Kind::kOutside;
  if (b.marginMm < 0) return Kind::kLeans;
  return b.marginMm < sim::kThinMarginMm ? Kind::kThin : Kind::kHolds;
}

std::string Mm(double v) { return Fixed(v, 1) + " mm"; }

// KeyFrames(3, 3) gives "key frame 3"; KeyFrames(3, 7) gives "key frames 3-7".
std::string KeyFrames(size_t first, size_t last) {
  return first == last ? "key frame " + std::to_string(first)
                       : "key frames " + std::to_string(first) + "-" + std::to_string(last);
}

// The key frame of the least margin among those that `count`.
template <typename Count>
int Least(const std::vector<sim::Balance>& stances, Count count) {
  // Returns -1 when nothing counts; the strict < keeps the earliest key frame among equal margins.
  int least = -1;
  for (size_t k = 0; k < stances.size(); ++k) {
    if (count(stances[k]) && (least < 0 || stances[k].marginMm < stances[static_cast<size_t>(least)].marginMm)) {
      least = static_cast<int>(k);
    }
  }
  return least;
}

// The margins: the least, each run of key frames whose weight falls outside
// their support, leans or stands thinly; the least dynamic margin, and each
// run of key frames that would tip by the rule over time. True when one would.
bool ReportBalance(const std::vector<sim::Balance>& stances, const std::vector<TipRun>& runs, const std::string& path,
                   const LintOptions& options, std::FILE* out) {
  if (options.margins) {
    std::fprintf(out, "%9s %11s %11s  %s\n", "key frame", "margin(mm)", "ZMP(mm)", "what bears the weight");
    for (size_t k = 0; k < stances.size(); ++k) {
      std::fprintf(out, "%9zu %11.1f %11.1f  %s\n", k, stances[k].marginMm, stances[k].zmpMarginMm,
                   stances[k].Describe().c_str());
    }
  }
  const auto least = static_cast<size_t>(Least(stances, [](const sim::Balance&) { return true; }));
  std::fprintf(out, "%s: least margin %s at key frame %zu: %s\n", path.c_str(), Mm(stances[least].marginMm).c_str(),
               least, stances[least].Describe().c_str());
  // Splits the key frames into maximal runs of one Kind and keeps each run's least-margin key
  // frame (the earliest on ties). Runs that hold print nothing, so kinds Holds, Thin, Thin, Holds
  // give one line for key frames 1-2.
  for (size_t first = 0; first < stances.size();) {
    const Kind kind = KindOf(stances[first]);
    size_t last = first, worst = first;
    while (last + 1 < stances.size() && KindOf(stances[last + 1]) == kind) {
      ++last;
      if (stances[last].marginMm < stances[worst].marginMm) worst = last;
    }
    if (kind != Kind::kHolds) {
      const sim::Balance& b = stances[worst];
      const std::string lifted = b.Lifted().empty() ? "" : " (" + b.Lifted() + ")";
      const std::string what = kind == Kind::kOutside ? "weight outside the support"
                               : kind == Kind::kLeans ? "leans " + Fixed(b.restTiltDeg, 0) + "° onto " + b.restsOn
                                                      : "thin margin (below 10 mm)";
      std::fprintf(out, "%s: %s: %s; least %s at %zu%s\n", path.c_str(), KeyFrames(first, last).c_str(), what.c_str(),
                   Mm(b.marginMm).c_str(), worst, lifted.c_str());
    }
    first = last + 1;
  }
  // Scans the ZMP margins from key frame 0 and keeps the earliest minimum; the ZMP is printed in
  // millimetres from metres.
  size_t dynamic = 0;
  for (size_t k = 1; k < stances.size(); ++k) {
    if (stances[k].zmpMarginMm < stances[dynamic].zmpMarginMm) dynamic = k;
  }
  std::fprintf(out, "%s: least dynamic margin %s at key frame %zu (ZMP at %s, %s mm)\n", path.c_str(),
               Mm(stances[dynamic].zmpMarginMm).c_str(), dynamic, Fixed(stances[dynamic].zmp[0] * 1000, 1).c_str(),
               Fixed(stances[dynamic].zmp[1] * 1000, 1).c_str());
  for (const TipRun& run : runs) {
    // Strips the leading "the robot would tip: " from the verdict key frame's text, so the line
    // reads "would tip: …".
    std::fprintf(out, "%s: %s: would tip: %s\n", path.c_str(), KeyFrames(run.first, run.last).c_str(),
                 stances[run.verdict].DescribeTipping().substr(std::string("the robot would tip: ").size()).c_str());
  }
  // Only dynamic tipping runs make the balance report fail; thin, leaning or outside static
  // margins are printed but do not.
  return !runs.empty();
}

}  // namespace

// Finds the least static margin over all key frames and, when any run would tip, reports the
// verdict key frame of the earliest run. An unknown design code or a body that does not load
// returns false with `error` set.
bool WeighKeyFrames(const MTNFile& file, const std::vector<std::string>& titles, LeastMargin* out, std::string* error) {
  const std::optional<DesignId> designId = DesignOfCode(file.GetDesign());
  if (!designId) {
    *error = "no design has the code \"" + std::string(file.GetDesign()) + "\"";
    return false;
  }
  std::vector<sim::Balance> stances;
  std::vector<TipRun> runs;
  std::string atHome;
  if (!Stances(file, *designId, titles, &stances, &runs, &atHome, error)) return false;
  const int least = Least(stances, [](const sim::Balance&) { return true; });
  const sim::Balance& b = stances[static_cast<size_t>(least)];
  *out = LeastMargin{};
  out->marginMm = b.marginMm;
  out->keyFrame = least;
  out->meaning = b.Describe();
  // `leans` is filled only when the least-margin key frame is a lean, not when it is outside or
  // thin.
  if (KindOf(b) == Kind::kLeans) out->leans = "leans " + Fixed(b.restTiltDeg, 0) + "° onto " + b.restsOn;
  if (!runs.empty()) {
    const sim::Balance& tips = stances[runs.front().verdict];
    out->tipsAt = static_cast<int>(runs.front().verdict);
    out->tipsMm = tips.marginMm;
    out->tips = tips.DescribeTipping();
  }
  return true;
}

int LintMotion(const MTNFile& file, const std::string& path, const std::vector<std::string>& titles,
               const LintOptions& options, std::FILE* out) {
  const std::string code = file.GetDesign();
  const std::optional<DesignId> designId = DesignOfCode(code);
  if (!designId) {
    std::fprintf(stderr,
                 "quelbor-mtn: %s has the design code \"%s\", which no design has: lint needs the design's joint "
                 "limits (PLQ-500 or PLQ-6000)\n",
                 path.c_str(), code.c_str());
    return 1;
  }
  std::vector<sim::JointRange> joints;
  std::string error;
  // Limits come from the design named by the file's own code, not from any command-line design.
  if (!sim::JointLimits(*designId, &joints, &error)) {
    std::fprintf(stderr, "quelbor-mtn: no joint limits to lint against: %s\n", error.c_str());
    return 1;
  }

  std::fprintf(out, "%-24s %10s %6s %13s  %6s %14s  %6s %6s %16s  %12s %6s\n", "column", "step(deg)", "from",
               "speed(deg/s)", "limit", "accel(deg/s2)", "limit", "at", "key frames(deg)", "range(deg)", "at");
  std::string fast, sharp, outside, jumps;
  const int n = file.GetNumKeyFrames();
  for (int j = 0; j < file.GetNumJoints(); ++j) {
    const std::string& title = titles[static_cast<size_t>(j)];
    // Columns are matched to limits by exact title. A column with no match has null limits: no
    // range check, and no speed or acceleration limit unless an override is given.
    const auto found =
        std::find_if(joints.begin(), joints.end(), [&](const sim::JointRange& r) { return r.name == title; });
    const sim::JointRange* limits = found == joints.end() ? nullptr : &*found;
    const ColumnLoad r = Measure(file, j, limits);
    // For example, a step of 3 degrees gives a speed of 3 / kIntervalSeconds deg/s.
    const double speed = r.step / kIntervalSeconds;
    // A column the design does not have (the loader refuses the file) has no limits but the overrides.
    const double maxSpeed = options.maxSpeed.value_or(limits != nullptr ? limits->maxSpeedDegPerS : kNone);
    const double maxAccel = options.maxAccel.value_or(limits != nullptr ? limits->maxAccelDegPerS2 : kNone);
    const bool tooFast = speed > maxSpeed, tooSharp = r.accel > maxAccel, isOutside = r.outsideAt >= 0;
    const std::string range =
        limits != nullptr ? Fixed(limits->lowerDeg, 0) + " .. " + Fixed(limits->upperDeg, 0) : std::string("-");
    std::fprintf(out, "%-24s %10.2f %6d %12.1f%c  %6s %13.0f%c  %6s %6d %16s%c %12s %6s\n", title.c_str(), r.step,
                 r.stepAt, speed, tooFast ? '!' : ' ', std::isfinite(maxSpeed) ? Fixed(maxSpeed, 0).c_str() : "-",
                 r.accel, tooSharp ? '!' : ' ', std::isfinite(maxAccel) ? Fixed(maxAccel, 0).c_str() : "-", r.accelAt,
                 (Fixed(r.lowest, 2) + " .. " + Fixed(r.highest, 2)).c_str(), isOutside ? '!' : ' ', range.c_str(),
                 isOutside ? std::to_string(r.outsideAt).c_str() : "-");
    if (tooFast) fast.append(" ").append(title);
    if (tooSharp) sharp.append(" ").append(title);
    if (isOutside) outside.append(" ").append(title);
    // Played in a loop, the last key frame goes straight back to the first in one interval. So the
    // distance is compared with the largest step the speed limit allows in that time; an infinite
    // limit never flags.
    const double wrap =
        std::fabs(mtn::MicroToDegrees(file.GetJointValue(n - 1, j)) - mtn::MicroToDegrees(file.GetJointValue(0, j)));
    if (wrap > maxSpeed * kIntervalSeconds) jumps.append(" ").append(title);
  }
  if (!jumps.empty()) {
    std::fprintf(out, "note: the last key frame is far from the first; played more than once, these jump:%s\n",
                 jumps.c_str());
  }
  const std::string speedLimit =
      options.maxSpeed ? Fixed(*options.maxSpeed, 0) + " deg/s (--max-speed)" : std::string("its joint's speed limit");
  const std::string accelLimit = options.maxAccel ? Fixed(*options.maxAccel, 0) + " deg/s2 (--max-accel)"
                                                  : std::string("its joint's acceleration limit");
  if (!fast.empty()) std::fprintf(out, "%s: faster than %s:%s\n", path.c_str(), speedLimit.c_str(), fast.c_str());
  if (!sharp.empty()) std::fprintf(out, "%s: above %s:%s\n", path.c_str(), accelLimit.c_str(), sharp.c_str());
  if (!outside.empty()) {
    std::fprintf(out, "%s: a key frame outside its joint's range:%s\n", path.c_str(), outside.c_str());
  }
  // Holds the column verdict; the balance verdict is ORed in below.
  bool flagged = !fast.empty() || !sharp.empty() || !outside.empty();
  if (!flagged) {
    std::fprintf(out, "%s: every column within its joint's range, below %s and %s\n", path.c_str(),
                 options.maxSpeed ? speedLimit.c_str() : "its speed limit",
                 options.maxAccel ? accelLimit.c_str() : "its acceleration limit");
  }

  std::vector<sim::Balance> stances;
  std::vector<TipRun> runs;
  std::string atHome;
  if (!Stances(file, *designId, titles, &stances, &runs, &atHome, &error)) {
    std::fprintf(stderr, "quelbor-mtn: no balance to check: %s\n", error.c_str());
    return 1;
  }
  // The robot is named by design id alone: kSecond prints one label, and every other design prints
  // the other.
  std::fprintf(out, "balance on %s, body level%s:\n", *designId == DesignId::kSecond ? "KTV-3 (PLQ-6000)" : "PLQ-500",
               atHome.empty() ? "" : ("; at home, as the file does not move them: " + atHome).c_str());
  // ReportBalance comes first in the ||, so the balance report is printed even when a column has
  // already failed.
  flagged = ReportBalance(stances, runs, path, options, out) || flagged;
  return flagged ? 1 : 0;
}

}  // namespace mtntool
