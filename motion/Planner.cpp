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
  uint32_t accel, decel, move;

  if (cruise * speed < 0) {
    // Moving away from the target: stop first, then travel back.
    const uint32_t ramp = rampFrames[key];
    const uint32_t c0 = U(e / a);
    const double dist2 = dist + (e * static_cast<double>(c0)) * 0.5;
    const int32_t b = S(dist2 / v - static_cast<double>(ramp));
    if (b < 0) {
      const uint32_t r = U(std::sqrt(dist2 / a));
      accel = c0 + r;
      decel = r;
      move = c0 + r + r;
    } else {
      accel = c0 + ramp;
      decel = ramp;
      move = c0 + ramp + static_cast<uint32_t>(b) + ramp;
    }
  } else {
    const double K = (e * e) / (a + a);  // braking distance
    if ((v * v) / a - K < dist) {
      // Reaches the cruise speed.
      accel = U((v - e) / a);
      decel = U(v / a);
      const uint32_t b = U(((dist - (v * v) / a) + (e * e) / (a + a)) / v);
      move = accel + b + decel;
    } else if (dist <= K) {
      // Cannot stop before the target: brake, pass it, and come back.
      const uint32_t c0 = U(e / a);
      const uint32_t r = U(std::sqrt((K - dist) / a));
      accel = c0 + r;
      decel = r;
      move = c0 + r + r;
      cruise = -cruise;
    } else {
      // Too short to reach the cruise speed: a triangle with peak speed p.
      const double p = std::sqrt(dist * a + (e * e) * 0.5);
      accel = U((p - e) / a);
      decel = U(p / a);
      move = accel + decel;
    }
  }
  cruiseSpeed[key] = cruise;
  accelFrames[key] = accel;
  decelFrames[key] = decel;
  moveFrames[key] = move;
}
