#include "Gait.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>

#include "Columns.h"
#include "FootSpace.h"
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
// The crawl's least margin on the ideal robot, and what it aims for, to
// spare the physics robot's lag and sway.
constexpr double kLeastMarginMm = 5.0;
constexpr double kWantedMarginMm = 12.0;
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
};

Stance Plan(const Legs& legs, DesignId design, double bodyHeightMm) {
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
    s.forward = middle - legs.CentreOfMass(degrees)[0];
  }
  place();
  return s;
}

// The columns of the source: the body, the feet, then the other joints,
// left where home has them.
std::vector<std::string> Titles(DesignId design, bool easing) {
  std::vector<std::string> titles = {"ms", "body-x", "body-y", "body-z", "body-yaw"};
  if (easing) titles.insert(titles.begin() + 1, "easing");
  for (int leg = 0; leg < kLegs; ++leg) {
    for (int axis = 0; axis < 3; ++axis) titles.push_back(FootSpaceName({false, leg, axis}));
  }
  for (int p = 0; p < ColumnCount(design); ++p) {
    const std::string name = ColumnName(design, p);
    if (!(name.starts_with("leg") && name.size() == 7)) titles.push_back(name);
  }
  return titles;
}

// The rows as text, each value written where it changes and "-" where it
// keeps the previous row's, the columns aligned.
std::string Table(const std::vector<Row>& rows, double bodyZ, DesignId design) {
  // A walk with rows at one speed says each row's easing.
  const bool easing = std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.linear; });
  const std::vector<std::string> titles = Titles(design, easing);
  const size_t first = easing ? 2 : 1;  // the body's first column
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> last(titles.size());
  for (const Row& row : rows) {
    std::vector<std::string> line(titles.size(), "-");
    line[0] = std::to_string(row.steps * kIntervalMs);
    if (easing) line[1] = row.linear ? "linear" : "ease";
    std::vector<std::string> value(titles.size());
    if (row.body) {
      value[first] = Fixed(row.body->x, 1);
      value[first + 1] = Fixed(row.body->y, 1);
      value[first + 2] = Fixed(bodyZ, 1);
      value[first + 3] = Fixed(row.body->heading / kRadPerDeg, 2);
    }
    for (int leg = 0; leg < kLegs; ++leg) {
      const auto& f = row.feet[static_cast<size_t>(leg)];
      for (int axis = 0; axis < 3 && f; ++axis)
        value[first + 4 + static_cast<size_t>(3 * leg + axis)] = Fixed((*f)[static_cast<size_t>(axis)], 1);
    }
    for (size_t c = first; c < titles.size(); ++c) {
      if (value[c].empty() || value[c] == last[c]) continue;
      line[c] = last[c] = value[c];
    }
    cells.push_back(std::move(line));
  }
  std::vector<size_t> width(titles.size());
  for (size_t c = 0; c < titles.size(); ++c) {
    width[c] = titles[c].size();
    for (const auto& line : cells) width[c] = std::max(width[c], line[c].size());
  }
  const auto pad = [&](const std::vector<std::string>& line) {
    std::string out;
    for (size_t c = 0; c < line.size(); ++c) {
      out += (c ? "  " : "") + std::string(width[c] - line[c].size(), ' ') + line[c];
    }
    return out;
  };
  std::string text = pad(titles) + "\n";
  // The first row is home itself, the last goes back there.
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
  return text;
}

// The whole motion's key frames from a source's text.
mtn::MotionSpec Compile(const std::string& text, const GaitSpec& wanted) {
  return BuildMotion(ParseSource(text), wanted.design, wanted.name);
}

// The least margin of the motion's key frames on the ideal robot.
double LeastMargin(const mtn::MotionSpec& motion, const Legs& legs, size_t* at = nullptr) {
  double least = std::numeric_limits<double>::infinity();
  std::vector<double> degrees;
  for (size_t k = 0; k < motion.keyFrames.size(); ++k) {
    degrees.clear();
    for (int32_t v : motion.keyFrames[k].values) degrees.push_back(mtn::MicroToDegrees(v));
    const double margin = legs.Stance(degrees).marginMm;
    if (!(margin >= least)) {
      least = margin;
      if (at != nullptr) *at = k;
    }
  }
  return least;
}

int Steps(double seconds) { return std::max(1, static_cast<int>(std::lround(seconds / kIntervalS))); }

const char* LegName(int leg) {
  static const char* const kNames[kLegs] = {"leg1 (left fore)", "leg2 (left hind)", "leg3 (right fore)",
                                            "leg4 (right hind)"};
  return kNames[leg];
}

// The crawl: per half cycle the body shifts, forward and away from one
// side's legs, and those two legs step, the hind one first (the fore one
// when walking backwards); the body moves only on four feet. Each foot lands
// where it stands under the body half a cycle later.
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

std::vector<Row> Crawl(const GaitSpec& wanted, const Stance& stance, double shift) {
  const double stride = wanted.strideMm, turn = wanted.turnDeg * kRadPerDeg;
  const int cycles = wanted.cycles;
  // The body's place each half cycle, from the walking stance on.
  std::vector<Place> at = {Place{stance.forward, 0, 0}};
  for (int h = 0; h < 2 * cycles; ++h)
    at.push_back(at.back().Then(stride / 2 * std::cos(turn / 4), stride / 2 * std::sin(turn / 4), turn / 2));
  const int half = Steps(wanted.periodS / 2);
  const int shiftSteps = std::max(3, static_cast<int>(std::lround(half * 0.3)));
  const int swing = std::max(3, (half - shiftSteps) / 2);
  // Of a swing, the slanting part takes longer than the straight one.
  const int fallSteps = std::max(1, static_cast<int>(std::lround(swing * 0.5)));
  const int riseSteps = std::max(1, swing - fallSteps);

  std::array<Mm3, kLegs> feet{};
  std::vector<Row> rows = Opening(at[0], stance, &feet);
  const bool forward = stride >= 0;
  for (int h = 0; h <= 2 * cycles; ++h) {
    const bool left = h % 2 == 0;
    const Place& body = at[static_cast<size_t>(h)];
    const Place& next = at[static_cast<size_t>(std::min(h + 1, 2 * cycles))];
    Row move{shiftSteps, body.Then(0, left ? -shift : shift, 0), {}, "", ""};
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
      // comes down there.
      Mm3 apex = forward ? to : feet[l];
      apex[2] += wanted.liftMm;
      Row rise{riseSteps, std::nullopt, {}, std::string(LegName(leg)) + (forward ? " up and forward" : " up"), ""};
      rise.feet[l] = apex;
      Row fall{fallSteps, std::nullopt, {}, forward ? "down" : "back and down", ""};
      fall.feet[l] = to;
      if (!forward) std::swap(rise.steps, fall.steps);
      rows.push_back(rise);
      rows.push_back(fall);
      feet[l] = to;
    }
  }
  rows.push_back({shiftSteps, at.back(), {}, "the body back over the middle of the feet", ""});
  rows.push_back({kSettleSteps, std::nullopt, {}, "home", ""});
  return rows;
}

// The trot: the diagonal pairs swing in turn, legs 1 and 4, then 3 and 2,
// while the body goes on at one speed; each foot lands a quarter stride
// ahead of where it stands under the body as it touches down. The first and
// last half cycles go a quarter stride, so that the walk starts and ends
// with the feet square.
std::vector<Row> Trot(const GaitSpec& wanted, const Stance& stance) {
  const double stride = wanted.strideMm, turn = wanted.turnDeg * kRadPerDeg;
  // `part` of a cycle further on.
  const auto advance = [&](const Place& p, double part) {
    return p.Then(stride * part * std::cos(turn * part / 2), stride * part * std::sin(turn * part / 2), turn * part);
  };
  const int halves = 2 * wanted.cycles + 1;
  std::vector<Place> at = {Place{stance.forward, 0, 0}};
  for (int h = 0; h < halves; ++h) at.push_back(advance(at.back(), h == 0 || h == halves - 1 ? 0.25 : 0.5));
  // Each half cycle in four rows at one speed: the body straight on, the
  // swinging feet along a cycloid, which leaves and meets the ground at rest.
  constexpr int kParts = 4;
  const int half = std::max(kParts, Steps(wanted.periodS / 2));

  std::array<Mm3, kLegs> feet{};
  std::vector<Row> rows = Opening(at[0], stance, &feet);
  for (int h = 0; h < halves; ++h) {
    const std::array<int, 2> pair = h % 2 == 0 ? std::array<int, 2>{0, 3} : std::array<int, 2>{2, 1};
    const Place& from = at[static_cast<size_t>(h)];
    const Place& to = at[static_cast<size_t>(h + 1)];
    const Place land = h == halves - 1 ? to : advance(to, 0.25);
    std::array<Mm3, kLegs> lift = feet, down = feet;
    for (const int leg : pair) {
      const size_t l = static_cast<size_t>(leg);
      down[l] = land.Out(stance.neutral[l]);
      down[l][2] = feet[l][2];
    }
    for (int part = 1; part <= kParts; ++part) {
      const double s = static_cast<double>(part) / kParts;
      const double along = s - std::sin(2 * kPi * s) / (2 * kPi), up = (1 - std::cos(2 * kPi * s)) / 2;
      Row row{half * part / kParts - half * (part - 1) / kParts,
              Place{from.x + (to.x - from.x) * s, from.y + (to.y - from.y) * s,
                    from.heading + (to.heading - from.heading) * s},
              {},
              "",
              "",
              true};
      if (part == 1) {
        row.comment = pair[0] == 0 ? "legs 1 and 4 up" : "legs 3 and 2 up";
        if (h % 2 == 0) row.note = h == halves - 1 ? "legs 1 and 4 close up" : "cycle " + std::to_string(h / 2 + 1);
      }
      if (part == kParts) row.comment = "down";
      for (const int leg : pair) {
        const size_t l = static_cast<size_t>(leg);
        row.feet[l] = Mm3{lift[l][0] + (down[l][0] - lift[l][0]) * along,
                          lift[l][1] + (down[l][1] - lift[l][1]) * along, lift[l][2] + wanted.liftMm * up};
      }
      rows.push_back(row);
    }
    feet = down;
  }
  rows.push_back({kSettleSteps, std::nullopt, {}, "home", "", false});
  return rows;
}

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

}  // namespace

GaitSpec DefaultGait(GaitSpec::Kind kind) {
  GaitSpec wanted;
  wanted.kind = kind;
  wanted.name = kind == GaitSpec::Kind::kCrawl ? "crawl" : "trot";
  // The trot within the servos' speed limits: a short period, or the body
  // rolls onto a lifted foot; a low lift, as its feet swing fast.
  const bool crawl = kind == GaitSpec::Kind::kCrawl;
  wanted.strideMm = crawl ? 40 : 60;
  wanted.liftMm = crawl ? 20 : 10;
  wanted.periodS = crawl ? 3.0 : 0.6;
  wanted.turnDeg = 0;
  wanted.cycles = 4;
  return wanted;
}

double DefaultBodyHeightMm(GaitSpec::Kind kind, DesignId design) {
  (void)kind;
  std::unique_ptr<Legs> legs = Legs::Load(design);
  const std::array<Mm3, kLegs> home = legs->Feet(HomeAngles(design));
  double ground = 0;
  for (const Mm3& f : home) ground += f[2] / kLegs;
  // 10 mm below home: the forelegs reach a stride's length there and can
  // lift their feet 30 mm at the front of it.
  return std::round(-ground + legs->FootRadiusMm(0) - 10);
}

std::string GaitSource(const GaitSpec& wanted) {
  std::unique_ptr<Legs> legs = Legs::Load(wanted.design);
  const double height = wanted.bodyHeightMm > 0 ? wanted.bodyHeightMm : DefaultBodyHeightMm(wanted.kind, wanted.design);
  const Stance stance = Plan(*legs, wanted.design, height);
  const std::string walk = std::to_string(wanted.cycles) + " cycles of " + Fixed(wanted.strideMm, 1) + " mm in " +
                           Fixed(wanted.periodS, 2) + " s, turning " + Fixed(wanted.turnDeg, 1) +
                           " degrees a cycle, the body " + Fixed(height, 1) + " mm high";
  if (wanted.kind == GaitSpec::Kind::kTrot) {
    return Header(wanted, "A trot: " + walk + ".") + Table(Trot(wanted, stance), stance.bodyZ, wanted.design);
  }
  // The least shift of the body that keeps the centre of mass well inside
  // the three standing feet; the best one when none does.
  double best = -std::numeric_limits<double>::infinity(), bestShift = 0;
  std::string bestText;
  for (double shift = 10; shift <= 45; shift += 2.5) {
    const std::string what =
        "A crawl: " + walk + " and shifted " + Fixed(shift, 1) + " mm away from the legs that step.";
    const std::string text = Header(wanted, what) + Table(Crawl(wanted, stance, shift), stance.bodyZ, wanted.design);
    const double least = LeastMargin(Compile(text, wanted), *legs);
    if (least > best) {
      best = least;
      bestShift = shift;
      bestText = text;
    }
    if (least >= kWantedMarginMm) break;
  }
  if (!(best >= kLeastMarginMm)) {
    throw SourceError(0, "no shift of the body keeps the crawl's centre of mass " + Fixed(kLeastMarginMm, 0) +
                             " mm inside the standing feet (at best " + Fixed(best, 1) + " mm, shifted " +
                             Fixed(bestShift, 1) + " mm); try a shorter --stride or a smaller --turn");
  }
  return bestText;
}

namespace {

double Number(const std::map<std::string, std::string>& options, const std::string& option, double fallback,
              bool positive) {
  const auto it = options.find(option);
  if (it == options.end()) return fallback;
  char* end = nullptr;
  const double value = std::strtod(it->second.c_str(), &end);
  if (it->second.empty() || *end != '\0' || !std::isfinite(value) || (positive && !(value > 0))) {
    throw UsageError{option + " needs " + (positive ? "a positive number" : "a number") + ", not '" + it->second + "'"};
  }
  return value;
}

// The parts of the command line, checked.
GaitSpec SpecOf(const std::vector<std::string>& positional, const std::map<std::string, std::string>& options,
                std::string* output) {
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
  wanted.strideMm = Number(options, "--stride", wanted.strideMm, false);
  wanted.liftMm = Number(options, "--lift", wanted.liftMm, true);
  wanted.bodyHeightMm = Number(options, "--body-height", 0, true);
  wanted.periodS = Number(options, "--period", wanted.periodS, true);
  wanted.turnDeg = Number(options, "--turn", wanted.turnDeg, false);
  const double cycles = Number(options, "--cycles", wanted.cycles, true);
  if (cycles != std::floor(cycles) || cycles > 1000) throw UsageError{"--cycles needs a whole number from 1 to 1000"};
  wanted.cycles = static_cast<int>(cycles);
  if (std::fabs(wanted.turnDeg) > 45) throw UsageError{"--turn takes at most 45 degrees a cycle either way"};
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

// Warns of columns faster than their joint's speed limit.
void WarnOfSpeed(const mtn::MotionSpec& motion, DesignId design) {
  std::vector<sim::JointRange> joints;
  std::string error;
  if (!sim::JointLimits(design, &joints, &error)) return;
  for (size_t p = 0; p < motion.keyFrames.front().values.size(); ++p) {
    const std::string name = ColumnName(design, static_cast<int>(p));
    const auto limit = std::find_if(joints.begin(), joints.end(), [&](const auto& j) { return j.name == name; });
    if (limit == joints.end()) continue;
    double fastest = 0;
    for (size_t k = 1; k < motion.keyFrames.size(); ++k) {
      const double step =
          mtn::MicroToDegrees(motion.keyFrames[k].values[p]) - mtn::MicroToDegrees(motion.keyFrames[k - 1].values[p]);
      fastest = std::max(fastest, std::fabs(step) / kIntervalS);
    }
    if (fastest > limit->maxSpeedDegPerS) {
      std::fprintf(stderr,
                   "quelbor-mtn: warning: %s turns at up to %.0f deg/s, beyond its %.0f deg/s; a longer --period, a "
                   "shorter --stride or a lower --lift keeps it within (quelbor-mtn lint tells more)\n",
                   name.c_str(), fastest, limit->maxSpeedDegPerS);
    }
  }
}

}  // namespace

int GaitCommand(const std::vector<std::string>& positional, const std::map<std::string, std::string>& options,
                const std::vector<std::string>& order) {
  GaitSpec wanted;
  std::string output;
  wanted = SpecOf(positional, options, &output);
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
    const std::string text = GaitSource(wanted);
    const mtn::MotionSpec motion = BuildMotion(ParseSource(text), wanted.design, wanted.name);
    const std::vector<uint8_t> bytes = mtn::WriteMTN(motion);
    if (!WritePair(output, bytes, sourcePath, text)) return 1;
    std::unique_ptr<Legs> legs = Legs::Load(wanted.design);
    size_t at = 0;
    const double least = LeastMargin(motion, *legs, &at);
    std::printf("%s: \"%s\" for %s, %zu key frames (%.2f s), %zu bytes; its source is %s\n",
                sim::Printable(output).c_str(), sim::Printable(motion.name).c_str(), DesignLabel(wanted.design),
                motion.keyFrames.size(), static_cast<double>(motion.keyFrames.size() - 1) * kIntervalS, bytes.size(),
                sim::Printable(sourcePath).c_str());
    std::printf("least margin %.1f mm at key frame %zu, on the ideal robot with its body level\n", least, at);
    WarnOfSpeed(motion, wanted.design);
    return 0;
  } catch (const SourceError& e) {
    std::fprintf(stderr, "quelbor-mtn: gait %s: %s\n", positional[0].c_str(), sim::Printable(e.what()).c_str());
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "quelbor-mtn: gait %s: %s\n", positional[0].c_str(), sim::Printable(e.what()).c_str());
  }
  return 1;
}

}  // namespace mtntool
