// Alignment, posture commanding and the trapezoidal move planner.
#include <cmath>
#include <limits>

#include <platform/SystemLogger.h>

#include "motion/Convert.h"
#include "motion/Profile.h"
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
  for (int i = 0; i < joints_.Count(); ++i) {
    JointState& j = joints_.At(i);
    j.targetAngle = ReadJointAngle(joints_.KeyAt(i));
    j.currentAngle = j.targetAngle;
    j.maxSpeed = 0.0;
    j.acceleration = 0.0;
    j.rampFrames = 0;
    j.accelFrames = 0;
    j.decelFrames = 0;
    j.moveFrames = 16;
    j.elapsedFrames = 0;
    j.currentSpeed = 0.0;
    // The hold keeps the robot where it is: no drift from the last move's cruise speed.
    j.cruiseSpeed = 0.0;
  }
}

void Quelbor::CommandPosition(int32_t stage) {
  SystemPrint("Quelbor::CommandPosition()\n");
  const design::Descriptor& t = Design();
  const double v = static_cast<double>(t.startMaxSpeed);
  const double a = static_cast<double>(t.startAcceleration);
  const bool posture = stage >= 0 && stage <= 2;
  for (int i = 0; i < joints_.Count(); ++i) {
    JointState& j = joints_.At(i);
    j.targetAngle = static_cast<double>(posture ? kPosture[stage][i] : design::HomeAngleAt(t, i));
    j.maxSpeed = v;
    j.acceleration = a;
    j.rampFrames = U(j.maxSpeed / j.acceleration);
    j.pendingMaxSpeed = 0.0;
    j.pendingAcceleration = 0.0;
    j.currentAngle = ReadJointAngle(joints_.KeyAt(i));
    PlanMove(joints_.KeyAt(i));
  }
}

void PlanProfile(JointState& j) {
  // The joint's values are read once into locals and each result is stored
  // once: a store of an unsigned field would otherwise make the compiler
  // reload every value after it.
  const double diff = j.targetAngle - j.currentAngle;
  // fabs rather than "-x if x < 0": they differ only in the sign of a zero,
  // which no formula below can see.
  const double dist = std::fabs(diff);
  const double v = j.maxSpeed;
  const double a = j.acceleration;
  double speed = j.currentSpeed;
  double e = std::fabs(speed);
  j.elapsedFrames = 0;

  // Invalid limits: the joint holds where it is until valid ones arrive.
  // (NaN fails every comparison.)
  if (!(v > 0.0 && v <= kMaxDouble && a > 0.0 && a <= kMaxDouble && dist <= kMaxDouble && e <= kMaxDouble)) {
    j.cruiseSpeed = 0.0;
    j.accelFrames = 0;
    j.decelFrames = 0;
    j.moveFrames = 0;
    return;
  }
  // A joint faster than the new limit steps down to it at once; the profile
  // below then never exceeds the larger of the two speeds.
  if (e > v) {
    speed = speed > 0 ? v : -v;
    j.currentSpeed = speed;
    e = v;
  }

  double cruise = diff >= 0 ? v : -v;
  Profile profile;
  if (cruise * speed < 0) {
    profile = TurnBack(dist, e, v, a, j.rampFrames);
  } else if (const double K = (e * e) / (a + a); (v * v) / a - K < dist) {
    profile = Cruise(dist, e, v, a);
  } else if (dist <= K) {
    profile = Overshoot(dist, e, a, K);
    cruise = -cruise;  // it passes the target and comes back
  } else {
    profile = Triangle(dist, e, a);
  }
  j.cruiseSpeed = cruise;
  j.accelFrames = profile.accel;
  j.decelFrames = profile.decel;
  j.moveFrames = profile.move;
}

void Quelbor::PlanMove(JointKey key) { PlanProfile(joints_[key]); }
