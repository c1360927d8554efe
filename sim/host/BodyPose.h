// Where a robot with a body of its own stands: its state as the robot tells
// it, and its pose in the units the outputs show.
#pragma once

#include <array>

namespace sim {

// The angles against the floor (with sim::kMaxLeanDeg, docs/robot.md's
// table): past kFallenDegrees (or --max-tilt) the robot has fallen, past
// kTipOverDegrees it tips over.
inline constexpr double kFallenDegrees = 20.0;
inline constexpr double kMinMaxTiltDegrees = 5.0;
inline constexpr double kMaxMaxTiltDegrees = 90.0;
inline constexpr double kTipOverDegrees = 60.0;

// A foot's sphere on a robot with a body: its centre (metres, world frame),
// its orientation (a row-major rotation matrix, world from foot) and its
// radius; with two of them a frame apart, how the foot slid and rolled.
// `load` is the share of the robot's weight that the ground pushes it up
// with: a foot that only grazes the ground bears none.
struct FootPlace {
  std::array<double, 3> centre{};
  std::array<double, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  double radius = 0;
  double load = 0;
};

// What a robot with a body can tell beyond its joints.
struct BodyState {
  std::array<double, 3> position{};               // metres, world frame
  std::array<double, 4> orientation{1, 0, 0, 0};  // unit quaternion w, x, y, z
  std::array<bool, 4> footContact{};              // front left, front right, rear left, rear right
  std::array<FootPlace, 4> feet{};                // leg 1..4's
};

// The body's roll (about x), pitch (about y) and yaw (about z), in degrees.
struct BodyAngles {
  double roll = 0, pitch = 0, yaw = 0;
};
BodyAngles AnglesOf(const BodyState& body);
// How far the body's up axis leans from the floor's normal, in degrees.
double TiltOf(const BodyState& body);

// The body's pose: position in metres, roll, pitch and yaw in degrees
// (applied in that order).
struct BodyPoseDeg {
  double x = 0, y = 0, z = 0;
  double roll = 0, pitch = 0, yaw = 0;
};
BodyPoseDeg PoseOf(const BodyState& body);

}  // namespace sim
