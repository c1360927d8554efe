// The planner as free functions on one joint's state: the trapezoid profile
// and the frame step. The service calls them for its joints; tests and host
// tools may call them on a JointState of their own, without a service.
#pragma once

#include <cstdint>

#include "motion/JointState.h"

// Plans the joint's move from its present angle and speed to targetAngle with
// maxSpeed, acceleration and rampFrames: sets cruiseSpeed and the three phase
// lengths, and starts the move (elapsedFrames 0). Limits that are not finite
// and positive give a move of no frames.
void PlanProfile(JointState& j);

// One frame of the planned move, which must have frames left: accelerating,
// cruising or braking by elapsedFrames, in the direction of cruiseSpeed.
// Advances currentSpeed and currentAngle and counts the frame; returns the
// new angle. The speed changes by the acceleration added or taken away, never
// by its negation added: the two differ in the sign of a NaN.
inline double StepFrame(JointState& j) {
  const uint32_t elapsed = j.elapsedFrames;
  const double l = j.cruiseSpeed;
  const double a = j.acceleration;
  const bool forwards = l >= 0;
  double speed = j.currentSpeed;
  if (elapsed < j.accelFrames) {
    speed = forwards ? speed + a : speed - a;
  } else if (elapsed < j.moveFrames - j.decelFrames) {
    speed = l;
  } else {
    speed = forwards ? speed - a : speed + a;
  }
  const double angle = j.currentAngle + speed;
  j.elapsedFrames = elapsed + 1;
  j.currentSpeed = speed;
  j.currentAngle = angle;
  return angle;
}
