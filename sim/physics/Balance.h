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

// The point of the polygon's boundary (a point, a segment or a polygon)
// nearest to `p`.
Point2 NearestOnBoundary(const std::vector<Point2>& polygon, const Point2& p);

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

  // In motion (see Dynamics.h): the zero-moment point on the ground and its
  // signed margin, the contacts' half-width counted; on a robot with a body
  // the centre of pressure of the contact forces; NaN when unknown. `tips`:
  // the motion would tip the robot here, judged over time.
  Point2 zmp{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  double zmpMarginMm = std::numeric_limits<double>::quiet_NaN();
  Point2 cop{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  double lagMm = 0;  // how far the capture point lags behind the motion's
  bool tips = false;

  bool WouldTip() const { return marginMm < 0 && std::isnan(restTiltDeg); }

  // "the feet of legs 2, 3 and 4", "the feet of legs 2 and 4 and the body", "nothing".
  std::string Supports() const;
  // "leg1 lifted", "legs 1 and 3 lifted"; empty when all four feet are down.
  std::string Lifted() const;
  // What the margin means, in words: "centre of mass 11.5 mm outside the
  // feet of legs 2, 3 and 4 (leg1 lifted); the robot would tip", "... the
  // robot leans 6° onto ...", or "on the feet of legs 1, 2, 3 and 4".
  std::string Describe() const;
  // Where the motion would tip the robot, judged over time: "the robot would
  // tip: its capture point 31.0 mm behind the motion's, ZMP 8.2 mm outside
  // the feet of legs 2, 3 and 4 (leg1 lifted)".
  std::string DescribeTipping() const;
};

}  // namespace sim
