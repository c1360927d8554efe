// Alignment, posture commanding and the trapezoidal move planner.
#include <cmath>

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

bool FinitePositive(double x) { return std::isfinite(x) && x > 0.0; }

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
  const double diff = targetAngle[key] - currentAngle[key];
  const double dist = diff < 0 ? -diff : diff;
  const double v = maxSpeed[key];
  const double a = acceleration[key];
  elapsedFrames[key] = 0;

  // Invalid limits: the joint holds where it is until valid ones arrive.
  if (!FinitePositive(v) || !FinitePositive(a) || !std::isfinite(dist) || !std::isfinite(currentSpeed[key])) {
    cruiseSpeed[key] = 0.0;
    accelFrames[key] = 0;
    decelFrames[key] = 0;
    moveFrames[key] = 0;
    return;
  }
  // A joint faster than the new limit steps down to it at once; the profile
  // below then never exceeds the larger of the two speeds.
  if (currentSpeed[key] > v) currentSpeed[key] = v;
  if (currentSpeed[key] < -v) currentSpeed[key] = -v;

  const double e = currentSpeed[key] < 0 ? -currentSpeed[key] : currentSpeed[key];
  cruiseSpeed[key] = diff >= 0 ? v : -v;

  if (cruiseSpeed[key] * currentSpeed[key] < 0) {
    // Moving away from the target: stop first, then travel back.
    const uint32_t c0 = U(e / a);
    const double dist2 = dist + (e * static_cast<double>(c0)) * 0.5;
    const int32_t b = S(dist2 / v - static_cast<double>(rampFrames[key]));
    if (b < 0) {
      const uint32_t r = U(std::sqrt(dist2 / a));
      accelFrames[key] = c0 + r;
      decelFrames[key] = r;
      moveFrames[key] = c0 + r + r;
    } else {
      accelFrames[key] = c0 + rampFrames[key];
      decelFrames[key] = rampFrames[key];
      moveFrames[key] = c0 + rampFrames[key] + static_cast<uint32_t>(b) + rampFrames[key];
    }
    return;
  }

  const double K = (e * e) / (a + a);  // braking distance
  if ((v * v) / a - K < dist) {
    // Reaches the cruise speed.
    accelFrames[key] = U((v - e) / a);
    decelFrames[key] = U(v / a);
    const uint32_t b = U(((dist - (v * v) / a) + (e * e) / (a + a)) / v);
    moveFrames[key] = accelFrames[key] + b + decelFrames[key];
  } else if (dist <= K) {
    // Cannot stop before the target: brake, pass it, and come back.
    const uint32_t c0 = U(e / a);
    const uint32_t r = U(std::sqrt((K - dist) / a));
    accelFrames[key] = c0 + r;
    decelFrames[key] = r;
    moveFrames[key] = c0 + r + r;
    cruiseSpeed[key] = -cruiseSpeed[key];
  } else {
    // Too short to reach the cruise speed: a triangle with peak speed p.
    const double p = std::sqrt(dist * a + (e * e) * 0.5);
    accelFrames[key] = U((p - e) / a);
    decelFrames[key] = U(p / a);
    moveFrames[key] = accelFrames[key] + decelFrames[key];
  }
}
