// Where a robot with a body of its own stands: its state as the robot tells
// it, and its pose in the units the outputs show.
#pragma once

#include <array>

namespace sim {

// What a robot with a body can tell beyond its joints.
struct BodyState {
  std::array<double, 3> position{};               // metres, world frame
  std::array<double, 4> orientation{1, 0, 0, 0};  // unit quaternion w, x, y, z
  std::array<bool, 4> footContact{};              // front left, front right, rear left, rear right
};

// The body's roll (about x), pitch (about y) and yaw (about z), in degrees.
struct BodyAngles {
  double roll = 0, pitch = 0, yaw = 0;
};
BodyAngles AnglesOf(const BodyState& body);

// The body's pose: position in metres, roll, pitch and yaw in degrees
// (applied in that order).
struct BodyPoseDeg {
  double x = 0, y = 0, z = 0;
  double roll = 0, pitch = 0, yaw = 0;
};
BodyPoseDeg PoseOf(const BodyState& body);

}  // namespace sim
