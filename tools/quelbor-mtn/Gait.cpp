#include "Gait.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>

#include "Columns.h"
#include "FootSpace.h"
#include "JointLoad.h"
#include "PlayName.h"
#include "Source.h"
#include "Usage.h"
#include "files/OutputFile.h"
#include "mtnwriter/MTNWriter.h"
#include "sim/host/Joints.h"
#include "sim/host/Number.h"
#include "sim/host/Printable.h"
#include "sim/physics/RobotDescription.h"

namespace mtntool {

namespace {

using sim::Fixed;

constexpr double kPi = std::numbers::pi;
constexpr double kRadPerDeg = kPi / 180.0;
// A key-frame interval plays in two frames of 8 ms.
constexpr int kIntervalMs = 16;
constexpr double kIntervalS = kIntervalMs / 1000.0;
constexpr int64_t kMaxKeyFrames = 65535;
constexpr double kGravity = 9810;  // mm/s²
// The crawl's least margin on the ideal robot, and what it aims for, to
// spare the physics robot's lag and sway.
constexpr double kLeastMarginMm = 5.0;
constexpr double kWantedMarginMm = 12.0;
// Of a trot's swing, the share that speeds the foot up, and as much slows
// it down: short, as the foot's peak speed sets the knees' (see SwingAlong).
constexpr double kSwingRamp = 0.2;
// Of a joint's speed and acceleration limits, what --speed may plan to use:
// the source's 0.1 mm and the walk's other cycles move the key frames a
// little from the two-cycle trial that chooses.
constexpr double kMostLoad = 0.97;
// How much further back the trot sets its hind feet than home has them (see Plan).
constexpr double kTrotHindBackMm = 30;
// Settling into the walking stance, and back home.
constexpr int kSettleSteps = 31;

// The body's place on the ground: x, y in mm, the heading in radians.
struct Place {
  double x = 0, y = 0, heading = 0;
  // This place moved by (dx, dy) in its own frame and turned by `turn`.
  Place Then(double dx, double dy, double turn) const {
    const double c = std::cos(heading), s = std::sin(heading);
    return {x + dx * c - dy * s, y + dx * s + dy * c, heading + turn};
  }
  // A point given in this place's frame, on the ground frame.
  Mm3 Out(const Mm3& local) const {
    const double c = std::cos(heading), s = std::sin(heading);
    return {x + local[0] * c - local[1] * s, y + local[0] * s + local[1] * c, local[2]};
  }
  // A point of the ground frame in this place's frame.
  Mm3 In(const Mm3& ground) const {
    const double c = std::cos(heading), s = std::sin(heading);
    const double dx = ground[0] - x, dy = ground[1] - y;
    return {dx * c + dy * s, -dx * s + dy * c, ground[2]};
  }
};

// One row of the source: what changes, in the ground frame (the body's
// frame at the start).
struct Row {
  int steps = 0;
  std::optional<Place> body;
  std::array<std::optional<Mm3>, kLegs> feet;
  std::string comment;
  std::string note;     // a comment line before the row
  bool linear = false;  // one speed all the way, else eased in and out
};

// What the plan of a walk knows of the robot.
struct Stance {
  std::array<Mm3, kLegs> home{};     // the feet at home, body frame, mm
  std::array<Mm3, kLegs> neutral{};  // the feet under the walking body, in its frame
  double bodyZ = 0;                  // the walking body's height relative to home
  double forward = 0;                // the walking body's x: back from home, its weight over the middle of the feet
  double comHeightMm = 0;            // the centre of mass above the ground while it walks
};

Stance Plan(const Legs& legs, DesignId design, double bodyHeightMm, double hindBackMm) {
  Stance s;
  const std::vector<double> home = HomeAngles(design);
  s.home = legs.Feet(home);
  double ground = 0, middle = 0;
  for (const Mm3& f : s.home) {
    ground += f[2] / kLegs;
    middle += f[0] / kLegs;
  }
  const double homeHeight = -ground + legs.FootRadiusMm(0);
  s.bodyZ = bodyHeightMm - homeHeight;
  const auto place = [&] {
    for (int leg = 0; leg < kLegs; ++leg) {
      const Mm3& f = s.home[static_cast<size_t>(leg)];
      s.neutral[static_cast<size_t>(leg)] = {f[0] - s.forward, f[1], f[2] - s.bodyZ};
    }
  };
  // The centre of mass moves with the legs: a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    place();
    std::vector<double> degrees = home;
    for (int leg = 0; leg < kLegs; ++leg) {
      const std::array<double, 3> q = legs.Solve(leg, s.neutral[static_cast<size_t>(leg)], 0, "the walking stance: ");
      for (int j = 0; j < 3; ++j) degrees[static_cast<size_t>(legs.Position(leg, j))] = q[static_cast<size_t>(j)];
    }
    const Mm3 com = legs.CentreOfMass(degrees);
    s.forward = middle - com[0];
    s.comHeightMm = com[2] - (ground - s.bodyZ) + legs.FootRadiusMm(0);
  }
  place();
  // The hind feet further back: the diagonals then cross behind the centre
  // of mass, which the swinging legs' forward rush pushes back (each hind
  // foot set down early while the body pitched back onto it).
  s.neutral[1][0] -= hindBackMm;
  s.neutral[3][0] -= hindBackMm;
  return s;
}

// The columns of the source: the body, the feet, then the other joints,
// left where home has them.
std::vector<std::string> Titles(DesignId design) {
  std::vector<std::string> titles = {"body-x", "body-y", "body-z", "body-yaw"};
  for (int leg = 0; leg < kLegs; ++leg) {
    for (int axis = 0; axis < 3; ++axis) titles.push_back(FootSpaceName({false, leg, axis}));
  }
  for (int p = 0; p < ColumnCount(design); ++p) {
    const std::string name = ColumnName(design, p);
    if (!(name.starts_with("leg") && name.size() == 7)) titles.push_back(name);
  }
  return titles;
}

// The walk's rows as the source holds them: `source` is what `make` reads
// from `text`, built from the same numbers, so a candidate is weighed
// without writing it, and the text is written once.
struct Written {
  Source source;
  std::string text;
};

std::string Header(const GaitSpec& wanted, const std::string& what) {
  std::string text = "# " + wanted.command + "\n";
  text += "# " + what + "\n";
  text +=
      "# Feet (legN-x, -y, -z: the centre of each foot's sphere) and the body (body-x, -y, -z in mm, body-yaw in\n"
      "# degrees) are in the frame of the body where it stood at home: x forward, y to the left, z up. A foot\n"
      "# stays where a row puts it while the body moves over it; '-' keeps the previous row's value.\n";
  text += "name: " + wanted.name + "\n";
  text += "author: quelbor-mtn gait\n";
  text += std::string("design: ") + design::Get(wanted.design).name + "\n";
  text += "easing: ease\n\n";
  return text;
}

// Each value is written where it changes and "-" where it keeps the
// previous row's; the text only when `withText`, its columns aligned.
Written Write(const std::vector<Row>& rows, double bodyZ, const GaitSpec& wanted, const std::string& what,
              bool withText) {
  Written out;
  Source& source = out.source;
  source.name = wanted.name;
  source.author = "quelbor-mtn gait";
  source.design = design::Get(wanted.design).name;
  source.titles = Titles(wanted.design);
  // A walk with rows at one speed says each row's easing.
  const bool easing = std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.linear; });
  const size_t columns = source.titles.size();
  std::vector<std::vector<std::string>> cells;  // ms, [easing,] then the columns
  std::vector<std::string> last(columns);
  const double keep = std::numeric_limits<double>::quiet_NaN();
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    std::vector<std::string> value(columns);
    if (row.body) {
      value[0] = Fixed(row.body->x, 1);
      value[1] = Fixed(row.body->y, 1);
      value[2] = Fixed(bodyZ, 1);
      value[3] = Fixed(row.body->heading / kRadPerDeg, 2);
    }
    for (int leg = 0; leg < kLegs; ++leg) {
      const auto& f = row.feet[static_cast<size_t>(leg)];
      for (int axis = 0; axis < 3 && f; ++axis)
        value[4 + static_cast<size_t>(3 * leg + axis)] = Fixed((*f)[static_cast<size_t>(axis)], 1);
    }
    Source::Row sourceRow;
    sourceRow.steps = r == 0 ? 1 : row.steps;
    sourceRow.linear = r > 0 && row.linear;
    std::vector<std::string> line = {std::to_string(row.steps * kIntervalMs)};
    if (easing) line.push_back(row.linear ? "linear" : "ease");
    // The first row is home itself, the last goes back there.
    if (r == 0 || r + 1 == rows.size()) {
      sourceRow.values.pose = kHomePose;
      sourceRow.values.from = true;
      sourceRow.values.fields.assign(columns, keep);
    } else {
      for (size_t c = 0; c < columns; ++c) {
        if (value[c].empty() || value[c] == last[c]) {
          line.push_back("-");
          sourceRow.values.fields.push_back(keep);
        } else {
          line.push_back(last[c] = value[c]);
          sourceRow.values.fields.push_back(std::strtod(value[c].c_str(), nullptr));
        }
      }
    }
    source.rows.push_back(std::move(sourceRow));
    if (withText) cells.push_back(std::move(line));
  }
  if (!withText) return out;

  std::vector<std::string> titles = {"ms"};
  if (easing) titles.push_back("easing");
  titles.insert(titles.end(), source.titles.begin(), source.titles.end());
  std::vector<size_t> width(titles.size());
  for (size_t c = 0; c < titles.size(); ++c) {
    width[c] = titles[c].size();
    for (const auto& line : cells) width[c] = std::max(width[c], c < line.size() ? line[c].size() : 0);
  }
  const auto pad = [&](const std::vector<std::string>& line) {
    std::string text;
    for (size_t c = 0; c < line.size(); ++c) {
      text += (c ? "  " : "") + std::string(width[c] - line[c].size(), ' ') + line[c];
    }
    return text;
  };
  std::string& text = out.text;
  text = Header(wanted, what) + pad(titles) + "\n";
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!rows[r].note.empty()) text += "# " + rows[r].note + "\n";
    std::string line;
    if (r == 0) {
      line = "from home";
    } else if (r + 1 == rows.size()) {
      line = "from " + std::string(kHomePose) + " " + cells[r][0] + (easing ? " " + cells[r][1] : "");
    } else {
      line = pad(cells[r]);
    }
    text += line + (rows[r].comment.empty() ? "" : "  # " + rows[r].comment) + "\n";
  }
  return out;
}

// The least margin of the motion's key frames on the ideal robot.
double LeastMargin(const mtn::MotionSpec& motion, const Legs& legs, size_t* at = nullptr) {
  double least = std::numeric_limits<double>::infinity();
  std::vector<double> degrees;
  std::optional<sim::Balance> before;
  for (size_t k = 0; k < motion.keyFrames.size(); ++k) {
    degrees.clear();
    for (int32_t v : motion.keyFrames[k].values) degrees.push_back(mtn::MicroToDegrees(v));
    before = legs.Stance(degrees, before ? &before->feet : nullptr);
    const double margin = before->marginMm;
    if (!(margin >= least)) {
      least = margin;
      if (at != nullptr) *at = k;
    }
  }
  return least;
}

// Key-frame intervals in `seconds`, at least one; the options' ranges keep
// it far inside an int.
int Steps(double seconds) { return std::max(1, static_cast<int>(std::lround(seconds / kIntervalS))); }

const char* LegName(int leg) {
  static const char* const kNames[kLegs] = {"leg1 (left fore)", "leg2 (left hind)", "leg3 (right fore)",
                                            "leg4 (right hind)"};
  return kNames[leg];
}

// Every walk begins standing at home, then lowers the body and moves it
// over the feet set where the walk wants them; `feet` receives those.
std::vector<Row> Opening(const Place& start, const Stance& stance, std::array<Mm3, kLegs>* feet) {
  std::vector<Row> rows;
  rows.push_back({1, std::nullopt, {}, "standing at home", "", false});
  Row settle{kSettleSteps, start, {}, "lower the body and move it back over the middle of the feet", "", false};
  for (size_t leg = 0; leg < static_cast<size_t>(kLegs); ++leg) {
    (*feet)[leg] = start.Out(stance.neutral[leg]);
    (*feet)[leg][2] = stance.home[leg][2];
    settle.feet[leg] = (*feet)[leg];
  }
  rows.push_back(settle);
  return rows;
}

// The crawl's half cycle in key-frame intervals: the shift of the body, and
// each foot's swing, its rise and its fall.
struct CrawlTiming {
  int shift = 0, rise = 0, fall = 0;
  int Half() const { return shift + 2 * (rise + fall); }
};

CrawlTiming CrawlSteps(const GaitSpec& wanted) {
  const int half = Steps(wanted.periodS / 2);
  CrawlTiming t;
  int swing = 0;
  if (wanted.duty > 0) {
    // Each foot stands `duty` of the cycle; the body shifts in what is left.
    swing = std::max(2, static_cast<int>(std::lround((1 - wanted.duty) * 2 * half)));
    t.shift = half - 2 * swing;
    if (t.shift < 3) {
      const double least = 1 - (static_cast<double>(half) - 3) / (4.0 * half);
      throw UsageError{"the crawl lifts one leg at a time and shifts the body in between: at a period of " +
                       Fixed(wanted.periodS, 2) + " s its --duty is from " + Fixed(std::ceil(least * 100) / 100, 2) +
                       " to below 1"};
    }
  } else {
    t.shift = std::max(3, static_cast<int>(std::lround(half * 0.3)));
    swing = std::max(3, (half - t.shift) / 2);
  }
  // Of a swing, the slanting part takes longer than the straight one.
  t.fall = std::max(1, static_cast<int>(std::lround(swing * 0.5)));
  t.rise = std::max(1, swing - t.fall);
  return t;
}

// The crawl: per half cycle the body shifts, forward and away from one
// side's legs, and those two legs step, the hind one first (the fore one
// when walking backwards); the body moves only on four feet. Each foot lands
// where it stands under the body half a cycle later.
std::vector<Row> Crawl(const GaitSpec& wanted, const Stance& stance, const CrawlTiming& timing, double shift) {
  const double stride = wanted.strideMm, turn = wanted.turnDeg * kRadPerDeg;
  const int cycles = wanted.cycles;
  // The body's place each half cycle, from the walking stance on.
  std::vector<Place> at = {Place{stance.forward, 0, 0}};
  for (int h = 0; h < 2 * cycles; ++h)
    at.push_back(at.back().Then(stride / 2 * std::cos(turn / 4), stride / 2 * std::sin(turn / 4), turn / 2));

  std::array<Mm3, kLegs> feet{};
  std::vector<Row> rows = Opening(at[0], stance, &feet);
  const bool forward = stride >= 0;
  for (int h = 0; h <= 2 * cycles; ++h) {
    const bool left = h % 2 == 0;
    const Place& body = at[static_cast<size_t>(h)];
    const Place& next = at[static_cast<size_t>(std::min(h + 1, 2 * cycles))];
    Row move{timing.shift, body.Then(0, left ? -shift : shift, 0), {}, "", ""};
    move.comment =
        std::string("shift ") + (left ? "right" : "left") + ", away from the " + (left ? "left" : "right") + " legs";
    if (h % 2 == 0) {
      move.note = h == 2 * cycles ? "the left legs close up" : "cycle " + std::to_string(h / 2 + 1);
    }
    rows.push_back(move);
    const int fore = left ? 0 : 2, hind = left ? 1 : 3;
    for (const int leg : forward ? std::array<int, 2>{hind, fore} : std::array<int, 2>{fore, hind}) {
      const size_t l = static_cast<size_t>(leg);
      Mm3 to = next.Out(stance.neutral[l]);
      to[2] = feet[l][2];
      // The foreleg cannot lift its foot far behind its hip (its first
      // joint swings back little): it rises on its way to the front, and
      // comes down there. Each part eases in and out, so the foot leaves
      // and meets the ground at rest.
      Mm3 apex = forward ? to : feet[l];
      apex[2] += wanted.liftMm;
      Row rise{timing.rise, std::nullopt, {}, std::string(LegName(leg)) + (forward ? " up and forward" : " up"), ""};
      rise.feet[l] = apex;
      Row fall{timing.fall, std::nullopt, {}, forward ? "down" : "back and down", ""};
      fall.feet[l] = to;
      if (!forward) std::swap(rise.steps, fall.steps);
      rows.push_back(rise);
      rows.push_back(fall);
      feet[l] = to;
    }
  }
  rows.push_back({timing.shift, at.back(), {}, "the body back over the middle of the feet", ""});
  rows.push_back({kSettleSteps, std::nullopt, {}, "home", ""});
  return rows;
}

// The trot's cycle in key-frame intervals: an even number, so that the two
// pairs swing half a cycle apart, and each foot's swing.
struct TrotTiming {
  int cycle = 0, swing = 0;
};

TrotTiming TrotSteps(const GaitSpec& wanted) {
  TrotTiming t;
  t.cycle = std::max(8, 2 * static_cast<int>(std::lround(wanted.periodS / kIntervalS / 2)));
  const double duty = wanted.duty > 0 ? wanted.duty : 0.5;
  t.swing = std::clamp(static_cast<int>(std::lround((1 - duty) * t.cycle)), 2, t.cycle / 2);
  return t;
}

// Solves y - y''/w² = p on the key-frame grid with y at rest at both ends:
// the body's sideways sway whose zero-moment point, on a pendulum of the
// centre of mass's height, follows p.
std::vector<double> Sway(const std::vector<double>& p, double comHeightMm) {
  const size_t n = p.size();
  std::vector<double> y(n, 0.0);
  if (n < 3) return y;
  const double k = comHeightMm / kGravity / (kIntervalS * kIntervalS);  // 1/(w² dt²)
  // Tridiagonal: -k y[i-1] + (1 + 2k) y[i] - k y[i+1] = p[i], y[0] = y[n-1] = 0.
  std::vector<double> c(n, 0.0), d(n, 0.0);
  for (size_t i = 1; i + 1 < n; ++i) {
    const double m = (1 + 2 * k) + k * c[i - 1];
    c[i] = -k / m;
    d[i] = (p[i] + k * d[i - 1]) / m;
  }
  for (size_t i = n - 2; i >= 1; --i) y[i] = d[i] - c[i] * y[i + 1];
  return y;
}

// A swinging foot's way along the ground, from 0 to 1 as `u` goes from lift-off
// to touch-down: at rest at both ends, speeding up and slowing down over
// kSwingRamp of the swing each, at one speed between. Its peak speed is
// what the knees must follow, 1/(1 - kSwingRamp) of the mean.
double SwingAlong(double u) {
  const double a = kSwingRamp, top = 1 / (1 - a);
  if (u > 1 - a) return 1 - SwingAlong(1 - u);
  if (u < a) return top * (u / 2 - a / (2 * kPi) * std::sin(kPi * u / a));
  return top * (a / 2 + (u - a));
}

// Its height, of the lift: leaving and meeting the ground at no vertical speed.
double SwingUp(double u) {
  const double s = std::sin(kPi * u);
  return s * s;
}

// The trot: the diagonal pairs swing in turn, legs 1 and 4, then 3 and 2,
// half a cycle apart, each foot standing `duty` of the cycle; the body
// speeds up over the first half cycle, goes on at one speed and slows down
// over the last. A swinging foot leaves the ground and meets it at rest
// (SwingAlong, SwingUp), landing
// where it will stand under the body's middle halfway through its stance;
// its last swing lands square under the body's last place. One row per key
// frame.
std::vector<Row> Trot(const GaitSpec& wanted, const Stance& stance, const TrotTiming& timing) {
  const double stride = wanted.strideMm, turn = wanted.turnDeg * kRadPerDeg;
  const int cycle = timing.cycle, half = cycle / 2, swing = timing.swing;
  const int total = wanted.cycles * cycle + half;  // pair 1-4 swings once more, to close up
  // How many cycles the body has gone at key frame k.
  const auto gone = [&](int k) {
    const double t = std::clamp(k, 0, total);
    const double ramp = half;
    double steps = 0;
    if (t < ramp) {
      steps = t / 2 - ramp / (2 * kPi) * std::sin(kPi * t / ramp);
    } else if (t <= total - ramp) {
      steps = ramp / 2 + (t - ramp);
    } else {
      const double u = total - t;
      steps = (total - ramp) - (u / 2 - ramp / (2 * kPi) * std::sin(kPi * u / ramp));
    }
    return steps / cycle;
  };
  // The body along an arc of `stride` per cycle turning `turn` per cycle.
  const Place start{stance.forward, 0, 0};
  const auto along = [&](double cycles) {
    const double a = turn * cycles;
    if (std::fabs(turn) < 1e-12) return start.Then(stride * cycles, 0, 0);
    const double r = stride / turn;
    return start.Then(r * std::sin(a), r * (1 - std::cos(a)), a);
  };

  // Each foot's swings: the key frame it lifts at.
  const std::array<int, kLegs> offset = {0, half, half, 0};  // legs 1 and 4, then 3 and 2
  const auto lastSwing = [&](int leg) {
    return offset[static_cast<size_t>(leg)] == 0 ? wanted.cycles : wanted.cycles - 1;
  };
  std::array<Mm3, kLegs> ground{};
  std::vector<Row> rows = Opening(start, stance, &ground);
  const double groundZ = ground[0][2];

  // Where each foot is at every key frame, and which stand.
  std::vector<std::array<Mm3, kLegs>> feet(static_cast<size_t>(total) + 1);
  std::vector<std::array<bool, kLegs>> stands(static_cast<size_t>(total) + 1);
  for (int leg = 0; leg < kLegs; ++leg) {
    const size_t l = static_cast<size_t>(leg);
    Mm3 at = ground[l];
    int swingNumber = 0;
    for (int k = 0; k <= total; ++k) {
      const int lift = offset[l] + swingNumber * cycle;
      const bool swinging = swingNumber <= lastSwing(leg) && k > lift && k < lift + swing;
      stands[static_cast<size_t>(k)][l] = !swinging;
      if (swinging) {
        const int land = lift + swing;
        Mm3 to = (swingNumber == lastSwing(leg) ? along(gone(total)) : along(gone(land + (cycle - swing) / 2)))
                     .Out(stance.neutral[l]);
        to[2] = groundZ;
        const double u = static_cast<double>(k - lift) / swing;
        const double s = SwingAlong(u);
        const double up = SwingUp(u);
        feet[static_cast<size_t>(k)][l] = {at[0] + (to[0] - at[0]) * s, at[1] + (to[1] - at[1]) * s,
                                           groundZ + wanted.liftMm * up};
        if (k + 1 == land) at = to;
      } else {
        feet[static_cast<size_t>(k)][l] = at;
      }
      if (k + 1 == lift + swing && swingNumber <= lastSwing(leg)) ++swingNumber;
    }
  }

  // Where the zero-moment point should be sideways at each key frame: on the
  // line through the two feet that stand, across from the centre of mass;
  // on four feet, on its way from one diagonal to the next.
  const double comX = [&] {
    double x = 0;
    for (const Mm3& f : stance.neutral) x += f[0] / kLegs;
    return x;
  }();
  std::vector<double> wanted_y(static_cast<size_t>(total) + 1, std::numeric_limits<double>::quiet_NaN());
  for (int k = 0; k <= total; ++k) {
    const auto& on = stands[static_cast<size_t>(k)];
    const int count = static_cast<int>(std::count(on.begin(), on.end(), true));
    if (count != 2) continue;
    const Place body = along(gone(k));
    std::array<Mm3, 2> pair{};
    size_t i = 0;
    for (int leg = 0; leg < kLegs; ++leg)
      if (on[static_cast<size_t>(leg)]) pair[i++] = body.In(feet[static_cast<size_t>(k)][static_cast<size_t>(leg)]);
    const double dx = pair[1][0] - pair[0][0];
    if (std::fabs(dx) < 1) continue;
    wanted_y[static_cast<size_t>(k)] = pair[0][1] + (pair[1][1] - pair[0][1]) * (comX - pair[0][0]) / dx;
  }
  // Between, and before the first and after the last, straight lines (to 0 at the ends).
  wanted_y.front() = std::isnan(wanted_y.front()) ? 0 : wanted_y.front();
  wanted_y.back() = std::isnan(wanted_y.back()) ? 0 : wanted_y.back();
  for (size_t k = 1; k < wanted_y.size(); ++k) {
    if (!std::isnan(wanted_y[k])) continue;
    size_t next = k;
    while (std::isnan(wanted_y[next])) ++next;
    for (size_t m = k; m < next; ++m)
      wanted_y[m] = wanted_y[k - 1] + (wanted_y[next] - wanted_y[k - 1]) * static_cast<double>(m - k + 1) /
                                          static_cast<double>(next - k + 1);
  }
  const std::vector<double> sway = Sway(wanted_y, stance.comHeightMm);

  for (int k = 1; k <= total; ++k) {
    Row row{1, along(gone(k)).Then(0, sway[static_cast<size_t>(k)], 0), {}, "", "", true};
    for (int leg = 0; leg < kLegs; ++leg) {
      const size_t l = static_cast<size_t>(leg);
      const Mm3& now = feet[static_cast<size_t>(k)][l];
      if (now != feet[static_cast<size_t>(k - 1)][l]) row.feet[l] = now;
    }
    const int phase = (k - 1) % cycle;
    if (phase == 0) {
      row.note =
          k - 1 == wanted.cycles * cycle ? "legs 1 and 4 close up" : "cycle " + std::to_string((k - 1) / cycle + 1);
      row.comment = "legs 1 and 4 up";
    } else if (phase == half && k - 1 < wanted.cycles * cycle) {
      row.comment = "legs 3 and 2 up";
    } else if (phase == swing - 1 || phase == half + swing - 1) {
      row.comment = "down";
    }
    rows.push_back(row);
  }
  rows.push_back({kSettleSteps, std::nullopt, {}, "home", "", false});
  return rows;
}

// How much of each leg joint's limits the motion uses: the largest share of
// speed or acceleration, and where a limit is passed, in words.
struct Load {
  double share = 0;
  std::string busiest;  // "leg1-j3's speed: 290 deg/s of 344"
  std::vector<std::string> beyond;
};

Load LoadOf(const mtn::MotionSpec& motion, DesignId design) {
  Load load;
  std::vector<sim::JointRange> joints;
  std::string error;
  if (!sim::JointLimits(design, &joints, &error)) throw SourceError(0, "no joint limits to check: " + error);
  std::vector<double> degrees(motion.keyFrames.size());
  for (size_t p = 0; p < motion.keyFrames.front().values.size(); ++p) {
    const std::string name = ColumnName(design, static_cast<int>(p));
    const auto limit = std::find_if(joints.begin(), joints.end(), [&](const auto& j) { return j.name == name; });
    if (limit == joints.end()) continue;
    for (size_t k = 0; k < degrees.size(); ++k) degrees[k] = mtn::MicroToDegrees(motion.keyFrames[k].values[p]);
    const ColumnLoad c = MeasureColumn(degrees, &*limit);
    const double speed = c.Speed() / limit->maxSpeedDegPerS, accel = c.accel / limit->maxAccelDegPerS2;
    if (std::max(speed, accel) > load.share) {
      load.share = std::max(speed, accel);
      load.busiest =
          speed >= accel
              ? name + "'s speed, " + Fixed(c.Speed(), 0) + " deg/s of " + Fixed(limit->maxSpeedDegPerS, 0)
              : name + "'s acceleration, " + Fixed(c.accel, 0) + " deg/s2 of " + Fixed(limit->maxAccelDegPerS2, 0);
    }
    if (c.Speed() > limit->maxSpeedDegPerS) {
      load.beyond.push_back(name + " turns at up to " + Fixed(c.Speed(), 0) + " deg/s, beyond its " +
                            Fixed(limit->maxSpeedDegPerS, 0) + " deg/s");
    }
    if (c.accel > limit->maxAccelDegPerS2) {
      load.beyond.push_back(name + " accelerates at up to " + Fixed(c.accel, 0) + " deg/s2, beyond its " +
                            Fixed(limit->maxAccelDegPerS2, 0) + " deg/s2");
    }
    if (c.outsideAt >= 0) {
      load.beyond.push_back(name + " leaves its range " + Fixed(limit->lowerDeg, 0) + " .. " +
                            Fixed(limit->upperDeg, 0) + " at key frame " + std::to_string(c.outsideAt));
    }
  }
  return load;
}

// The key frames that the options ask for, counted in 64 bits before any is made.
void CheckSize(const GaitSpec& wanted) {
  const int64_t cycle = wanted.kind == GaitSpec::Kind::kTrot ? TrotSteps(wanted).cycle : 2 * CrawlSteps(wanted).Half();
  const int64_t frames = static_cast<int64_t>(wanted.cycles + 1) * cycle + 4 * kSettleSteps;
  if (frames > kMaxKeyFrames) {
    throw UsageError{std::to_string(wanted.cycles) + " cycles of " + Fixed(wanted.periodS, 2) + " s make about " +
                     std::to_string(frames) + " key frames, and a motion holds at most " +
                     std::to_string(kMaxKeyFrames) + ": fewer --cycles or a shorter --period"};
  }
}

bool Within(const GaitRange& r, double v) {
  return (r.lowOpen ? v > r.low : v >= r.low) && (r.highOpen ? v < r.high : v <= r.high);
}

std::string RangeText(const GaitRange& r) {
  const auto number = [](double v) {
    std::string text = Fixed(v, 2);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
  };
  return std::string(r.lowOpen ? "(" : "[") + number(r.low) + ", " + number(r.high) + (r.highOpen ? ")" : "]");
}

void CheckRange(const GaitRange& r, double v) {
  if (!Within(r, v))
    throw UsageError{std::string(r.option) + " takes a value in " + RangeText(r) + ", not " + Fixed(v, 3)};
}

void CheckRanges(const GaitSpec& w) {
  CheckRange(kStrideRange, w.strideMm);
  CheckRange(kLiftRange, w.liftMm);
  if (w.bodyHeightMm != 0) CheckRange(kBodyHeightRange, w.bodyHeightMm);
  CheckRange(kPeriodRange, w.periodS);
  CheckRange(kTurnRange, w.turnDeg);
  CheckRange(kCyclesRange, w.cycles);
  if (w.duty != 0) CheckRange(kDutyRange, w.duty);
  CheckSize(w);
}

}  // namespace

GaitSpec DefaultGait(GaitSpec::Kind kind) {
  GaitSpec wanted;
  wanted.kind = kind;
  wanted.name = kind == GaitSpec::Kind::kCrawl ? "crawl" : "trot";
  const bool crawl = kind == GaitSpec::Kind::kCrawl;
  wanted.strideMm = crawl ? 40 : 60;
  wanted.liftMm = crawl ? 20 : 10;
  wanted.periodS = crawl ? 3.0 : 0.6;
  wanted.turnDeg = 0;
  wanted.cycles = 4;
  return wanted;
}

double DefaultBodyHeightMm(GaitSpec::Kind kind, DesignId design) {
  std::unique_ptr<Legs> legs = Legs::Load(design);
  const std::array<Mm3, kLegs> home = legs->Feet(HomeAngles(design));
  double ground = 0;
  for (const Mm3& f : home) ground += f[2] / kLegs;
  // The crawl 10 mm below home: the forelegs reach a stride's length there
  // and can lift their feet 30 mm at the front of it. The trot 17 mm below:
  // nearer straight, the forelegs' knees turn too far to lift a foot, and
  // lower the forelegs' first joints leave their range.
  return std::round(-ground + legs->FootRadiusMm(0) - (kind == GaitSpec::Kind::kTrot ? 17 : 10));
}

namespace {

// The walk's source and key frames; the text only when `withText`.
Gait Walk(const GaitSpec& wanted, bool withText) {
  CheckRanges(wanted);
  std::unique_ptr<Legs> legs = Legs::Load(wanted.design);
  const double height = wanted.bodyHeightMm > 0 ? wanted.bodyHeightMm : DefaultBodyHeightMm(wanted.kind, wanted.design);
  const bool trot = wanted.kind == GaitSpec::Kind::kTrot;
  const Stance stance = Plan(*legs, wanted.design, height, trot ? kTrotHindBackMm : 0);
  const std::string walk = std::to_string(wanted.cycles) + " cycles of " + Fixed(wanted.strideMm, 1) + " mm in " +
                           Fixed(wanted.periodS, 3) + " s, turning " + Fixed(wanted.turnDeg, 1) +
                           " degrees a cycle, the body " + Fixed(height, 1) + " mm high";
  Gait gait;
  if (wanted.kind == GaitSpec::Kind::kTrot) {
    const TrotTiming timing = TrotSteps(wanted);
    gait.playedPeriodS = timing.cycle * kIntervalS;
    const std::string what = "A trot: " + walk + ", each foot on the ground " +
                             Fixed(1 - static_cast<double>(timing.swing) / timing.cycle, 2) + " of the cycle.";
    Written w = Write(Trot(wanted, stance, timing), stance.bodyZ, wanted, what, withText);
    gait.motion = BuildMotion(w.source, wanted.design, wanted.name);
    gait.source = std::move(w.text);
  } else {
    const CrawlTiming timing = CrawlSteps(wanted);
    gait.playedPeriodS = 2 * timing.Half() * kIntervalS;
    // The least shift of the body that keeps the centre of mass well inside
    // the three standing feet; the best one when none does.
    double best = -std::numeric_limits<double>::infinity(), bestShift = 0;
    std::optional<Written> chosen;
    for (double shift = 10; shift <= 45; shift += 2.5) {
      Written w = Write(Crawl(wanted, stance, timing, shift), stance.bodyZ, wanted, "", false);
      mtn::MotionSpec motion = BuildMotion(w.source, wanted.design, wanted.name);
      const double least = LeastMargin(motion, *legs);
      if (least > best) {
        best = least;
        bestShift = shift;
        gait.motion = std::move(motion);
      }
      if (least >= kWantedMarginMm) break;
    }
    if (!(best >= kLeastMarginMm)) {
      throw SourceError(0, "no shift of the body keeps the crawl's centre of mass " + Fixed(kLeastMarginMm, 0) +
                               " mm inside the standing feet (at best " + Fixed(best, 1) + " mm, shifted " +
                               Fixed(bestShift, 1) + " mm); try a shorter --stride or a smaller --turn");
    }
    if (withText) {
      const std::string what =
          "A crawl: " + walk + " and shifted " + Fixed(bestShift, 1) + " mm away from the legs that step.";
      gait.source = Write(Crawl(wanted, stance, timing, bestShift), stance.bodyZ, wanted, what, true).text;
    }
  }
  gait.limits = LoadOf(gait.motion, wanted.design).beyond;
  return gait;
}

}  // namespace

Gait MakeGait(const GaitSpec& wanted) { return Walk(wanted, true); }

GaitSpec ForSpeed(GaitSpec wanted, double speedMmPerS) {
  CheckRange(kSpeedRange, speedMmPerS);
  const bool trot = wanted.kind == GaitSpec::Kind::kTrot;
  // Two cycles show every joint's busiest moment; the periods on the grid
  // that the kind walks at.
  GaitSpec trial = wanted;
  trial.cycles = 2;
  const double backwards = wanted.strideMm < 0 ? -1 : 1;
  const double step = trot ? 2 * kIntervalS : 0.5, shortest = trot ? 0.288 : 1.0, longest = trot ? 1.2 : 8.0;
  std::optional<GaitSpec> best;
  double bestShare = std::numeric_limits<double>::infinity();
  std::string busiest, unreachable;
  for (double period = shortest; period <= longest + 1e-9; period += step) {
    trial.periodS = period;
    trial.strideMm = backwards * speedMmPerS * period;
    if (!Within(kStrideRange, trial.strideMm)) break;
    try {
      const Gait g = Walk(trial, false);
      const Load load = LoadOf(g.motion, wanted.design);
      if (load.share < bestShare) {
        bestShare = load.share;
        busiest = load.busiest;
        best = trial;
      }
    } catch (const SourceError& e) {
      if (unreachable.empty()) unreachable = e.what();
    }
  }
  const std::string kind = trot ? "trot" : "crawl";
  if (!best) {
    throw SourceError(0, "no " + kind + " reaches " + Fixed(speedMmPerS, 0) + " mm/s within the legs' reach: " +
                             (unreachable.empty() ? "every stride is beyond --stride's range" : unreachable));
  }
  if (bestShare > kMostLoad) {
    throw SourceError(0, "no " + kind + " reaches " + Fixed(speedMmPerS, 0) +
                             " mm/s within the servos' limits, 3% spared: at best (" + Fixed(best->periodS, 3) +
                             " s a cycle, " + Fixed(std::fabs(best->strideMm), 1) + " mm a stride) " + busiest);
  }
  best->cycles = wanted.cycles;
  return *best;
}

namespace {

double Number(const std::map<std::string, std::string>& options, const GaitRange& range, double fallback) {
  const auto it = options.find(range.option);
  if (it == options.end()) return fallback;
  char* end = nullptr;
  const double value = std::strtod(it->second.c_str(), &end);
  if (it->second.empty() || *end != '\0' || !std::isfinite(value) || !Within(range, value)) {
    throw UsageError{std::string(range.option) + " takes a number in " + RangeText(range) + ", not '" + it->second +
                     "'"};
  }
  return value;
}

// The parts of the command line, checked; `speed` receives --speed, 0 when
// not given.
GaitSpec SpecOf(const std::vector<std::string>& positional, const std::map<std::string, std::string>& options,
                std::string* output, double* speed) {
  if (positional.size() != 1 || (positional[0] != "crawl" && positional[0] != "trot")) {
    throw UsageError{"gait takes one kind of gait, crawl or trot" +
                     (positional.empty() ? std::string(", none given") : ", not '" + positional[0] + "'")};
  }
  GaitSpec wanted = DefaultGait(positional[0] == "crawl" ? GaitSpec::Kind::kCrawl : GaitSpec::Kind::kTrot);
  const auto design = options.find("--design");
  if (design == options.end()) throw UsageError{"gait needs --design NAME (for example --design KTV-3)"};
  const std::optional<DesignId> named = sim::DesignNamed(design->second);
  if (!named) throw UsageError{"--design: " + sim::NoSuchDesign(design->second)};
  wanted.design = *named;
  const auto out = options.find("-o");
  if (out == options.end())
    throw UsageError{"gait needs -o FILE, the motion file to write (its source goes beside it)"};
  *output = out->second;
  *speed = Number(options, kSpeedRange, 0);
  if (*speed > 0 && (options.contains("--stride") || options.contains("--period"))) {
    throw UsageError{"--speed chooses the stride and the period: give --speed, or --stride and --period, not both"};
  }
  wanted.strideMm = Number(options, kStrideRange, wanted.strideMm);
  wanted.liftMm = Number(options, kLiftRange, wanted.liftMm);
  wanted.bodyHeightMm = Number(options, kBodyHeightRange, 0);
  wanted.periodS = Number(options, kPeriodRange, wanted.periodS);
  wanted.turnDeg = Number(options, kTurnRange, wanted.turnDeg);
  wanted.duty = Number(options, kDutyRange, 0);
  const double cycles = Number(options, kCyclesRange, wanted.cycles);
  if (cycles != std::floor(cycles)) {
    throw UsageError{"--cycles takes a whole number in " + RangeText(kCyclesRange) + ", not '" +
                     options.at("--cycles") + "'"};
  }
  wanted.cycles = static_cast<int>(cycles);
  return wanted;
}

// The source's path: the motion file's, ending in .txt.
std::string SourcePath(const std::string& output) {
  std::filesystem::path path(output);
  path.replace_extension(".txt");
  return path.string();
}

// The motion file and its source land both or neither.
bool WritePair(const std::string& motionPath, const std::vector<uint8_t>& motion, const std::string& sourcePath,
               const std::string& source) {
  files::OutputFile motionFile, sourceFile;
  std::string why;
  const auto fill = [&](files::OutputFile& file, const std::string& path, const void* data, size_t size) {
    if (!file.Open(path, &why)) {
      std::fprintf(stderr, "quelbor-mtn: cannot write %s: %s\n", sim::Printable(path).c_str(), why.c_str());
      return false;
    }
    std::fwrite(data, 1, size, file.stream());
    return true;
  };
  if (!fill(motionFile, motionPath, motion.data(), motion.size()) ||
      !fill(sourceFile, sourcePath, source.data(), source.size())) {
    return false;
  }
  files::OutputFile* both[] = {&motionFile, &sourceFile};
  if (!files::CommitAll(both, &why)) {
    std::fprintf(stderr, "quelbor-mtn: cannot write %s and %s: %s; neither written\n",
                 sim::Printable(motionPath).c_str(), sim::Printable(sourcePath).c_str(), why.c_str());
    return false;
  }
  return true;
}

// The largest turn a cycle (in whole tenths of a degree, on the side asked)
// that the legs reach with the rest of `wanted`; 0 when none does.
double LargestTurn(GaitSpec wanted) {
  const double side = wanted.turnDeg < 0 ? -1 : 1;
  // Two cycles or more reach the walk's steady turn.
  wanted.cycles = std::min(wanted.cycles, 2);
  double low = 0, high = std::fabs(wanted.turnDeg);
  const auto reaches = [&](double turn) {
    wanted.turnDeg = side * turn;
    try {
      Walk(wanted, false);
      return true;
    } catch (const SourceError&) {
      return false;
    }
  };
  if (!reaches(0)) return 0;
  while (high - low > 0.1) {
    const double middle = (low + high) / 2;
    (reaches(middle) ? low : high) = middle;
  }
  return side * std::floor(low * 10) / 10;
}

}  // namespace

int GaitCommand(const std::vector<std::string>& positional, const std::map<std::string, std::string>& options,
                const std::vector<std::string>& order) {
  std::string output;
  double speed = 0;
  GaitSpec wanted = SpecOf(positional, options, &output, &speed);
  const std::string sourcePath = SourcePath(output);
  if (sourcePath == output) {
    std::fprintf(stderr, "quelbor-mtn: %s would be its own source; name the motion file FILE.mtn\n",
                 sim::Printable(output).c_str());
    return 2;
  }
  wanted.name = std::filesystem::path(output).stem().string();
  wanted.command = "quelbor-mtn gait " + positional[0];
  for (const std::string& option : order) {
    const auto it = options.find(option);
    if (it != options.end())
      wanted.command +=
          " " + option + " " + (option == "-o" ? std::filesystem::path(it->second).filename().string() : it->second);
  }
  try {
    if (speed > 0) {
      // The least lift that clears the ground, unless asked for more.
      wanted.liftMm = options.contains("--lift") ? std::max(wanted.liftMm, kLeastSpeedLiftMm) : kLeastSpeedLiftMm;
      wanted = ForSpeed(wanted, speed);
    }
    const Gait gait = MakeGait(wanted);
    const std::vector<uint8_t> bytes = mtn::WriteMTN(gait.motion);
    if (!WritePair(output, bytes, sourcePath, gait.source)) return 1;
    std::unique_ptr<Legs> legs = Legs::Load(wanted.design);
    size_t at = 0;
    const double least = LeastMargin(gait.motion, *legs, &at);
    const mtn::MotionSpec& motion = gait.motion;
    std::printf("%s: \"%s\" for %s, %zu key frames (%.2f s), %zu bytes; its source is %s\n",
                sim::Printable(output).c_str(), sim::Printable(motion.name).c_str(), DesignLabel(wanted.design),
                motion.keyFrames.size(), static_cast<double>(motion.keyFrames.size() - 1) * kIntervalS, bytes.size(),
                sim::Printable(sourcePath).c_str());
    if (speed > 0) {
      std::printf("for %.0f mm/s: --stride %.1f --period %.3f --lift %.1f\n", speed, wanted.strideMm, wanted.periodS,
                  wanted.liftMm);
    }
    std::printf("least margin %.1f mm at key frame %zu, on the ideal robot with its body level\n", least, at);
    if (std::fabs(gait.playedPeriodS - wanted.periodS) > 1e-9) {
      std::printf("the period plays as %.3f s, on the 16 ms key-frame grid (asked %.3f s)\n", gait.playedPeriodS,
                  wanted.periodS);
    }
    for (const std::string& beyond : gait.limits) {
      std::fprintf(stderr,
                   "quelbor-mtn: warning: %s; a longer --period, a shorter --stride or a lower --lift keeps it within "
                   "(quelbor-mtn lint tells more)\n",
                   beyond.c_str());
    }
    WarnOfPlayName(output);
    return 0;
  } catch (const SourceError& e) {
    std::string message = e.what();
    if (wanted.turnDeg != 0) {
      // Say what the turn can be, when the turn is what the legs cannot reach.
      const double largest = LargestTurn(wanted);
      if (std::fabs(largest) < std::fabs(wanted.turnDeg) - 0.1) {
        message += "; with --stride " + Fixed(wanted.strideMm, 1) + " the largest --turn the legs reach is " +
                   Fixed(largest, 1) + " degrees a cycle";
      }
    }
    std::fprintf(stderr, "quelbor-mtn: gait %s: %s\n", positional[0].c_str(), sim::Printable(message).c_str());
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "quelbor-mtn: gait %s: %s\n", positional[0].c_str(), sim::Printable(e.what()).c_str());
  }
  return 1;
}

}  // namespace mtntool
