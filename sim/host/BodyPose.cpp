/*
 * Converts the body's unit quaternion to roll, pitch and yaw in degrees, derives the up axis's
 * tilt, and joins the angles with the position into a pose.
 */
#include "sim/host/BodyPose.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim {

BodyAngles AnglesOf(const BodyState& body) {
  const auto& [w, x, y, z] = body.orientation;
  constexpr double kDeg = 180.0 / std::numbers::pi;
  BodyAngles a;
  a.roll = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)) * kDeg;
  // The clamp keeps rounding near pitch ±90° from pushing asin past ±1 into NaN.
  a.pitch = std::asin(std::clamp(2 * (w * y - z * x), -1.0, 1.0)) * kDeg;
  a.yaw = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z)) * kDeg;
  return a;
}

double TiltOf(const BodyState& body) {
  const double x = body.orientation[1], y = body.orientation[2];
  // The world z of the body's up axis is 1 - 2(x² + y²); the identity quaternion gives acos(1) =
  // 0°.
  return std::acos(std::clamp(1 - 2 * (x * x + y * y), -1.0, 1.0)) * 180.0 / std::numbers::pi;
}

BodyPoseDeg PoseOf(const BodyState& body) {
  const BodyAngles a = AnglesOf(body);
  return {body.position[0], body.position[1], body.position[2], a.roll, a.pitch, a.yaw};
}

}  // namespace sim
