// Alignment, posture commanding and the trapezoidal move planner.
#include <cmath>
#include <limits>

#include <platform/SystemLogger.h>

#include "motion/Convert.h"
#include "service/Quelbor.h"

using conv::S;
using conv::U;

namespace {

// Start-up postures 0, 1 and 2 by joint-list position, the same for both designs.
constexpr float kPosture[3][design::kJointCount] = {
    {43, 0, 0, -3, 117, 89, 30, -117, 70, 30, 117, 89, 30, -117, 70, 30, 0, 0},
    {-10, 0, 0, -3, 60, 0, 30, -117, 0, 147, 60, 0, 30, -117, 0, 147, 0, 0},
    {-10, 0, 0, -3, 0, 0, 90, -90, 0, 147, 0, 0, 90, -90, 0, 147, 0, 0},
};

constexpr double kMaxDouble = std::numeric_limits<double>::max();

// Frame counts of a move: accelerating until `accel`, braking for the last
// `decel` of `move`.
struct Profile {
  uint32_t accel, decel, move;
};

// Moving away from the target: stop in c0 = e / a frames, which adds
// e c0 / 2 to the way back; then a trapezoid with ramps of `ramp` frames and
// b = dist2 / v - ramp cruise frames, or a triangle with ramps of
// r = sqrt(dist2 / a) when there is no room to cruise.
inline Profile TurnBack(double dist, double e, double v, double a, uint32_t ramp) {
  const uint32_t c0 = U(e / a);
  const double dist2 = dist + (e * static_cast<double>(c0)) * 0.5;
  const int32_t b = S(dist2 / v - static_cast<double>(ramp));
  if (b < 0) {
    const uint32_t r = U(std::sqrt(dist2 / a));
    return {c0 + r, r, c0 + r + r};
  }
  return {c0 + ramp, ramp, c0 + ramp + static_cast<uint32_t>(b) + ramp};
}

// Reaches the cruise speed: (v - e) / a frames up, v / a down, and the rest
// of the way, dist - v^2 / a + e^2 / 2a, at v.
inline Profile Cruise(double dist, double e, double v, double a) {
  const uint32_t accel = U((v - e) / a);
  const uint32_t decel = U(v / a);
  const uint32_t b = U(((dist - (v * v) / a) + (e * e) / (a + a)) / v);
  return {accel, decel, accel + b + decel};
}

// Cannot stop before the target, whose braking distance K exceeds dist: stop
// in c0 = e / a frames, then come back over K - dist in ramps of
// r = sqrt((K - dist) / a).
inline Profile Overshoot(double dist, double e, double a, double K) {
  const uint32_t c0 = U(e / a);
  const uint32_t r = U(std::sqrt((K - dist) / a));
  return {c0 + r, r, c0 + r + r};
}

// Too short to cruise: up to the peak speed p = sqrt(dist a + e^2 / 2), and
// down from it.
inline Profile Triangle(double dist, double e, double a) {
  const double p = std::sqrt(dist * a + (e * e) * 0.5);
  const uint32_t accel = U((p - e) / a);
  const uint32_t decel = U(p / a);
  return {accel, decel, accel + decel};
}

}  // namespace

void Quelbor::AdjustDiffJointValue() {
  SystemPrint("Quelbor::AdjustDiffJointValue()\n");
  const design::Tables& t = design::Current();
  for (int i = 0; i < t.jointCount; ++i) {
    const JointKey key = design::JointKeyAt(t, i);
    targetAngle[key] = ReadJointAngle(key);
    currentAngle[key] = targetAngle[key];
    maxSpeed[key] = 0.0;
    acceleration[key] = 0.0;
    rampFrames[key] = 0;
    accelFrames[key] = 0;
    decelFrames[key] = 0;
    moveFrames[key] = 16;
    elapsedFrames[key] = 0;
    currentSpeed[key] = 0.0;
    // The hold keeps the robot where it is: no drift from the last move's cruise speed.
    cruiseSpeed[key] = 0.0;
  }
}

void Quelbor::CommandPosition(int32_t stage) {
  SystemPrint("Quelbor::CommandPosition()\n");
  const design::Tables& t = design::Current();
  const double v = static_cast<double>(t.startMaxSpeed);
  const double a = static_cast<double>(t.startAcceleration);
  const bool posture = stage >= 0 && stage <= 2;
  for (int i = 0; i < t.jointCount; ++i) {
    const JointKey key = design::JointKeyAt(t, i);
    targetAngle[key] = static_cast<double>(posture ? kPosture[stage][i] : design::HomeAngleAt(t, i));
    maxSpeed[key] = v;
    acceleration[key] = a;
    rampFrames[key] = U(maxSpeed[key] / acceleration[key]);
    pendingMaxSpeed[key] = 0.0;
    pendingAcceleration[key] = 0.0;
    currentAngle[key] = ReadJointAngle(key);
    PlanMove(key);
  }
}

void Quelbor::PlanMove(JointKey key) {
  // The joint's values are read once into locals and each result is stored
  // once: the stores of the unsigned tables would otherwise make the compiler
  // reload every value after them.
  const double diff = targetAngle[key] - currentAngle[key];
  // fabs rather than "-x if x < 0": they differ only in the sign of a zero,
  // which no formula below can see.
  const double dist = std::fabs(diff);
  const double v = maxSpeed[key];
  const double a = acceleration[key];
  double speed = currentSpeed[key];
  double e = std::fabs(speed);
  elapsedFrames[key] = 0;

  // Invalid limits: the joint holds where it is until valid ones arrive.
  // (NaN fails every comparison.)
  if (!(v > 0.0 && v <= kMaxDouble && a > 0.0 && a <= kMaxDouble && dist <= kMaxDouble && e <= kMaxDouble)) {
    cruiseSpeed[key] = 0.0;
    accelFrames[key] = 0;
    decelFrames[key] = 0;
    moveFrames[key] = 0;
    return;
  }
  // A joint faster than the new limit steps down to it at once; the profile
  // below then never exceeds the larger of the two speeds.
  if (e > v) {
    speed = speed > 0 ? v : -v;
    currentSpeed[key] = speed;
    e = v;
  }

  double cruise = diff >= 0 ? v : -v;
  Profile profile;
  if (cruise * speed < 0) {
    profile = TurnBack(dist, e, v, a, rampFrames[key]);
  } else if (const double K = (e * e) / (a + a); (v * v) / a - K < dist) {
    profile = Cruise(dist, e, v, a);
  } else if (dist <= K) {
    profile = Overshoot(dist, e, a, K);
    cruise = -cruise;  // it passes the target and comes back
  } else {
    profile = Triangle(dist, e, a);
  }
  cruiseSpeed[key] = cruise;
  accelFrames[key] = profile.accel;
  decelFrames[key] = profile.decel;
  moveFrames[key] = profile.move;
}
