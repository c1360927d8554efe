// quelbor-mtn gait: a walk written as a motion source in foot space, and the
// motion file made from it.
//
// The crawl lifts one leg at a time, hind leg then foreleg on one side, then
// on the other, and moves the body only while all four feet are down: before
// each pair of legs it shifts the body away from them, over the other two, so
// that the centre of mass stays inside the three feet that stand. The trot
// swings the diagonal pairs (legs 1 and 4, then 3 and 2) while the body
// moves on.
#pragma once

#include <map>
#include <string>
#include <vector>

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
  int cycles = 0;
  std::string command;  // the command line, for the source's first lines
};

// The kind's defaults (all but the body height, which depends on the design).
GaitSpec DefaultGait(GaitSpec::Kind kind);
// The default body height of a kind on a design, mm: the home posture's
// height, lowered so that the legs reach a stride's length.
double DefaultBodyHeightMm(GaitSpec::Kind kind, DesignId design);

// The source of the gait, foot-space text that `make` builds. Throws
// SourceError when the legs cannot do it (a foot out of reach, a joint out
// of range) or, for the crawl, when no shift of the body keeps the centre of
// mass over the standing feet.
std::string GaitSource(const GaitSpec& wanted);

// The command: `positional` holds the kind, `options` the values by option
// ("--stride" -> "40"), and `order` the options in the order the source's
// comment repeats them. Prints what it wrote, or why not; returns the exit
// status. Throws UsageError for a wrong command line.
int GaitCommand(const std::vector<std::string>& positional, const std::map<std::string, std::string>& options,
                const std::vector<std::string>& order);

}  // namespace mtntool
