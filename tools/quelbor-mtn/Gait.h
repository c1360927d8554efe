// quelbor-mtn gait: a walk written as a motion source in foot space, and the
// motion file made from it.
//
// The crawl lifts one leg at a time, hind leg then foreleg on one side, then
// on the other, and moves the body only while all four feet are down: before
// each pair of legs it shifts the body away from them, over the other two, so
// that the centre of mass stays inside the three feet that stand. The trot
// swings the diagonal pairs (legs 1 and 4, then 3 and 2) while the body
// moves on, swaying so that its weight stays over the two feet that stand.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mtnwriter/MTNWriter.h"
#include "service/Design.h"

namespace mtntool {

struct GaitSpec {
  enum class Kind { kCrawl, kTrot };
  Kind kind = Kind::kCrawl;
  DesignId design = DesignId::kSecond;
  std::string name = "crawl";  // the motion's name
  double strideMm = 0;         // how far the body goes per cycle; below 0 backwards
  double liftMm = 0;           // the swinging foot's clearance
  double bodyHeightMm = 0;     // the body link above the ground; 0: the kind's default for the design
  double periodS = 0;          // one cycle
  double turnDeg = 0;          // heading change per cycle, to the left
  double duty = 0;             // the share of a cycle each foot stands; 0: the kind's own
  int cycles = 0;
  std::string command;  // the command line, for the source's first lines
};

// The option ranges, checked on the command line and by GaitSource.
struct GaitRange {
  const char* option;
  double low, high;
  bool lowOpen;  // low itself is outside
  bool highOpen;
};
inline constexpr GaitRange kStrideRange{"--stride", -150, 150, false, false};
inline constexpr GaitRange kLiftRange{"--lift", 1, 60, false, false};
inline constexpr GaitRange kBodyHeightRange{"--body-height", 50, 300, false, false};
inline constexpr GaitRange kPeriodRange{"--period", 0.2, 20, false, false};
inline constexpr GaitRange kTurnRange{"--turn", -45, 45, false, false};
inline constexpr GaitRange kCyclesRange{"--cycles", 1, 1000, false, false};
inline constexpr GaitRange kSpeedRange{"--speed", 0, 500, true, false};
inline constexpr GaitRange kDutyRange{"--duty", 0.5, 1, false, true};
// A --speed trot lifts its feet at least this high.
inline constexpr double kLeastSpeedLiftMm = 10;

// The kind's defaults (all but the body height, which depends on the design).
GaitSpec DefaultGait(GaitSpec::Kind kind);
// The default body height of a kind on a design, mm: the home posture's
// height, lowered so that the legs reach a stride's length.
double DefaultBodyHeightMm(GaitSpec::Kind kind, DesignId design);

// A walk: its source (foot-space text that `make` builds into `motion` byte
// for byte), its key frames, and what gait has to say of it.
struct Gait {
  std::string source;
  mtn::MotionSpec motion;
  double playedPeriodS = 0;         // the cycle on the 16 ms key-frame grid
  std::vector<std::string> limits;  // each joint beyond a limit of the robot description, in words
};

// Throws SourceError when the legs cannot do it (a foot out of reach, a
// joint out of range) or, for the crawl, when no shift of the body keeps the
// centre of mass over the standing feet; UsageError for options that no
// walk has (a duty the crawl cannot step at, more key frames than a file
// holds).
Gait MakeGait(const GaitSpec& wanted);

// The stride and period of a walk at `speedMmPerS`, the rest as `wanted`
// has it: of those within every joint's limits, the one whose busiest joint
// has the most to spare. Throws
// SourceError naming the binding limit when none is within them.
GaitSpec ForSpeed(GaitSpec wanted, double speedMmPerS);

// The command: `positional` holds the kind, `options` the values by option
// ("--stride" -> "40"), and `order` the options in the order the source's
// comment repeats them. Prints what it wrote, or why not; returns the exit
// status. Throws UsageError for a wrong command line.
int GaitCommand(const std::vector<std::string>& positional, const std::map<std::string, std::string>& options,
                const std::vector<std::string>& order);

}  // namespace mtntool
