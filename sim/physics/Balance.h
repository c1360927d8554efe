// The stability margin: how far the centre of mass's projection on the
// ground lies inside the support polygon, the convex hull of what bears the
// robot's weight; negative outside.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sim/host/BodyPose.h"

namespace sim {

using Point2 = std::array<double, 2>;

// Below this margin (mm) a pose stands, but thinly.
inline constexpr double kThinMarginMm = 10.0;
// A pose whose weight falls outside its support leans when it comes to rest
// within this tilt on two feet set down together (a robot sitting back on
// its haunches, or bowing) or on its body; otherwise it would tip.
inline constexpr double kMaxLeanDeg = 30.0;

// The signed distance from `point` to the boundary of the convex hull of
// `supports`, in their unit: positive inside, negative outside. With one
// support, minus the distance to it; with two, or all in a line, minus the
// distance to that segment; NaN with none. `hull`, when given, receives the
// polygon's corners counter-clockwise.
double SignedMargin(std::vector<Point2> supports, const Point2& point, std::vector<Point2>* hull = nullptr);

// What bears the robot's weight, and how well.
struct Balance {
  double marginMm = std::numeric_limits<double>::quiet_NaN();
  std::array<bool, 4> feet{};      // leg 1..4's foot bears weight
  std::vector<std::string> parts;  // the other links that bear weight ("body", "leg2-thigh")
  Point2 centre{};                 // the centre of mass on the ground, metres
  std::vector<Point2> polygon;     // the support polygon's corners, metres, counter-clockwise

  // With the margin below 0, when the robot leans (see kMaxLeanDeg): its
  // tilt, and what then bears its weight; else NaN and empty.
  double restTiltDeg = std::numeric_limits<double>::quiet_NaN();
  std::string restsOn;

  bool WouldTip() const { return marginMm < 0 && std::isnan(restTiltDeg); }

  // "the feet of legs 2, 3 and 4", "the feet of legs 2 and 4 and the body", "nothing".
  std::string Supports() const;
  // "leg1 lifted", "legs 1 and 3 lifted"; empty when all four feet are down.
  std::string Lifted() const;
  // What the margin means, in words: "centre of mass 11.5 mm outside the
  // feet of legs 2, 3 and 4 (leg1 lifted); the robot would tip", "... the
  // robot leans 6° onto ...", or "on the feet of legs 1, 2, 3 and 4".
  std::string Describe() const;
};

}  // namespace sim
