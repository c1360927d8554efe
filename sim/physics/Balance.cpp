/*
 * Measures how far a ground point lies inside or outside the convex hull of support points, finds
 * the hull boundary point nearest a given point, and turns a Balance into English phrases.
 * SignedMargin builds a counter-clockwise hull with the monotone chain and reports a margin that
 * is positive inside and negative outside. Body.cpp's Stance uses NearestOnBoundary to pick the
 * direction in which the robot tips. Supports and Lifted feed Describe and DescribeTipping, and
 * all of them join lists through Listed.
 */
#include "sim/physics/Balance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace sim {
namespace {

double Cross(const Point2& o, const Point2& a, const Point2& b) {
  // The z of (a−o)×(b−o): positive when o, a, b turn counter-clockwise, zero when they lie in a
  // line.
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// The distance from `p` to the segment from `a` to `b`.
double ToSegment(const Point2& p, const Point2& a, const Point2& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double length2 = dx * dx + dy * dy;
  // t projects p onto the segment and is clamped to [0,1] so the nearest point stays between a and
  // b; a zero-length segment uses a. Example: p=(1,1), a=(0,0), b=(2,0) gives t=0.5 and distance
  // 1.
  const double t = length2 > 0 ? std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length2, 0.0, 1.0) : 0.0;
  return std::hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
}

// "1", "1 and 2", "1, 2 and 3".
std::string Listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // No separator before the first item, " and " before the last, ", " otherwise: {"1","2","3"}
    // gives "1, 2 and 3".
    out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  return out;
}

}  // namespace

double SignedMargin(std::vector<Point2> supports, const Point2& point, std::vector<Point2>* hull) {
  // The convex hull, counter-clockwise (Andrew's monotone chain); points in
  // a line between two others drop out.
  std::sort(supports.begin(), supports.end());
  // Duplicates are dropped so coincident supports do not count towards the three points a polygon
  // needs.
  supports.erase(std::unique(supports.begin(), supports.end()), supports.end());
  std::vector<Point2> h;
  if (supports.size() < 3) {
    h = supports;
  } else {
    // The lower and upper chains together hold at most 2n points.
    h.resize(2 * supports.size());
    size_t k = 0;
    for (size_t i = 0; i < supports.size(); ++i) {
      while (k >= 2 && Cross(h[k - 2], h[k - 1], supports[i]) <= 0) --k;
      h[k++] = supports[i];
    }
    // The upper chain walks back from the end; `lower` keeps the pops from eating into the lower
    // chain.
    for (size_t i = supports.size() - 1, lower = k + 1; i-- > 0;) {
      while (k >= lower && Cross(h[k - 2], h[k - 1], supports[i]) <= 0) --k;
      h[k++] = supports[i];
    }
    // The last point pushed repeats the first. Three points in a line end as [p0, p2], a segment.
    h.resize(k - 1);
  }
  if (hull != nullptr) *hull = h;
  if (h.empty()) return std::numeric_limits<double>::quiet_NaN();
  // A point or a segment has no inside, so the margin is minus the distance to it.
  if (h.size() == 1) return -std::hypot(point[0] - h[0][0], point[1] - h[0][1]);
  if (h.size() == 2) return -ToSegment(point, h[0], h[1]);
  bool inside = true;
  double nearest = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < h.size(); ++i) {
    const Point2& a = h[i];
    const Point2& b = h[(i + 1) % h.size()];
    // The point is inside only if it lies left of or on every counter-clockwise edge, so a point
    // on an edge counts as inside with margin 0.
    inside = inside && Cross(a, b, point) >= 0;
    nearest = std::min(nearest, ToSegment(point, a, b));
  }
  return inside ? nearest : -nearest;
}

// The point of the polygon's boundary (a point, a segment or a polygon)
// nearest to `p`.
Point2 NearestOnBoundary(const std::vector<Point2>& polygon, const Point2& p) {
  Point2 best = polygon.front();
  double distance = std::numeric_limits<double>::infinity();
  // One point gives a single zero-length edge yielding that point; two points give only the a→b
  // edge. The polygon must not be empty, because front() is read.
  const size_t edges = polygon.size() == 1 ? 1 : polygon.size() == 2 ? 1 : polygon.size();
  for (size_t i = 0; i < edges; ++i) {
    const Point2& a = polygon[i];
    const Point2& b = polygon[(i + 1) % polygon.size()];
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double length2 = dx * dx + dy * dy;
    const double t = length2 > 0 ? std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length2, 0.0, 1.0) : 0.0;
    const Point2 q = {a[0] + t * dx, a[1] + t * dy};
    const double d = std::hypot(p[0] - q[0], p[1] - q[1]);
    if (d < distance) {
      distance = d;
      best = q;
    }
  }
  return best;
}

std::string Balance::Supports() const {
  std::vector<std::string> legs, all;
  for (size_t i = 0; i < feet.size(); ++i) {
    if (feet[i]) legs.push_back(std::to_string(i + 1));
  }
  if (!legs.empty())
    all.push_back(std::string(legs.size() == 1 ? "the foot of leg " : "the feet of legs ") + Listed(legs));
  for (const std::string& part : parts) all.push_back("the " + part);
  return all.empty() ? "nothing" : Listed(all);
}

std::string Balance::Lifted() const {
  std::vector<std::string> legs;
  for (size_t i = 0; i < feet.size(); ++i) {
    if (!feet[i]) legs.push_back(std::to_string(i + 1));
  }
  if (legs.empty()) return "";
  return (legs.size() == 1 ? "leg" : "legs ") + Listed(legs) + " lifted";
}

std::string Balance::Describe() const {
  const auto fixed = [](double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return std::string(text);
  };
  const std::string lifted = Lifted().empty() ? "" : " (" + Lifted() + ")";
  // !(x < 0) is also true for NaN, so an unknown margin reads as standing "on" the supports.
  if (!(marginMm < 0)) return "on " + Supports() + lifted;
  const std::string outside = "centre of mass " + fixed(-marginMm, 1) + " mm outside " + Supports() + lifted;
  if (WouldTip()) return outside + "; held there, the robot would tip";
  return outside + "; the robot leans " + fixed(restTiltDeg, 0) + "° onto " + restsOn;
}

std::string Balance::DescribeTipping() const {
  const auto fixed = [](double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", v);
    return std::string(text);
  };
  const std::string lifted = Lifted().empty() ? "" : " (" + Lifted() + ")";
  return "the robot would tip: its capture point " + fixed(lagMm) + " mm behind the motion's, ZMP " +
         fixed(std::fabs(zmpMarginMm)) + " mm " + (zmpMarginMm < 0 ? "outside " : "inside ") + Supports() + lifted;
}

}  // namespace sim
