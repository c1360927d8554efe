// The robot's body from its description: the legs' inverse kinematics
// against MuJoCo's forward kinematics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/Body.h"

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

struct Design {
  const char* name;
  bool second;
};
constexpr Design kDesigns[] = {{"PLQ-500", false}, {"KTV-3", true}};

std::unique_ptr<sim::BodyModel> Load(bool second) {
  std::string error;
  std::unique_ptr<sim::BodyModel> body = sim::BodyModel::Load(second, &error);
  EXPECT_NE(body, nullptr) << error;
  return body;
}

// `n` angles from `lower` to `upper` degrees, both ends included.
std::vector<double> Grid(double lower, double upper, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back((lower + (upper - lower) * i / (n - 1)) * kDeg);
  return out;
}

double Distance(const sim::Vec3& a, const sim::Vec3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// On a grid over each joint's range, in the knee branch the design uses (j3
// bent forward of the straight leg on the forelegs, behind it on the hind
// legs: positive), the inverse kinematics gives back the angles that put the
// foot where MuJoCo's forward kinematics does, and those angles put it there.
// j2 stops short of 90 degrees: past it, a leg out to its side above level
// reaches the same foot at 180 degrees less j2 with j1 turned, both in
// range; at 90 the two meet and the foot's place no longer fixes j1 to 1e-6.
TEST(Body, LegInverseKinematicsUndoesMuJoCosForwardKinematics) {
  constexpr int kSteps = 13;
  for (const Design& d : kDesigns) {
    SCOPED_TRACE(d.name);
    std::unique_ptr<sim::BodyModel> body = Load(d.second);
    ASSERT_NE(body, nullptr);
    std::vector<double> angles(body->Joints().size(), 0.0);
    double worstAngle = 0, worstFoot = 0;
    int solved = 0;
    for (int leg = 1; leg <= sim::BodyModel::kLegs; ++leg) {
      std::vector<int> joint;
      for (int j = 1; j <= 3; ++j)
        joint.push_back(body->JointIndex("leg" + std::to_string(leg) + "-j" + std::to_string(j)));
      ASSERT_TRUE(std::all_of(joint.begin(), joint.end(), [](int j) { return j >= 0; }));
      const auto range = [&](int j) { return body->Joints()[static_cast<size_t>(joint[static_cast<size_t>(j)])]; };
      for (double q1 : Grid(range(0).lowerDeg, range(0).upperDeg, kSteps)) {
        for (double q2 : Grid(range(1).lowerDeg, std::min(range(1).upperDeg, 89.0), kSteps)) {
          for (double q3 : Grid(1.0, range(2).upperDeg, kSteps)) {
            angles[static_cast<size_t>(joint[0])] = q1;
            angles[static_cast<size_t>(joint[1])] = q2;
            angles[static_cast<size_t>(joint[2])] = q3;
            body->Pose(angles);
            const sim::Vec3 foot = body->Foot(leg);
            const sim::LegSolution s = body->SolveLeg(leg, foot);
            ASSERT_TRUE(s.ok()) << "leg " << leg << " at " << q1 / kDeg << ", " << q2 / kDeg << ", " << q3 / kDeg
                                << ": short by " << s.shortMm << " mm, joint " << s.outOfRange << " beyond by "
                                << s.beyondDeg;
            const double error =
                std::max({std::fabs(s.radians[0] - q1), std::fabs(s.radians[1] - q2), std::fabs(s.radians[2] - q3)});
            for (int j = 0; j < 3; ++j)
              angles[static_cast<size_t>(joint[static_cast<size_t>(j)])] = s.radians[static_cast<size_t>(j)];
            body->Pose(angles);
            const double off = Distance(body->Foot(leg), foot);
            ASSERT_LT(error, 1e-6) << "leg " << leg << " at " << q1 / kDeg << ", " << q2 / kDeg << ", " << q3 / kDeg;
            ASSERT_LT(off, 1e-6) << "leg " << leg << " at " << q1 / kDeg << ", " << q2 / kDeg << ", " << q3 / kDeg;
            worstAngle = std::max(worstAngle, error);
            worstFoot = std::max(worstFoot, off);
            ++solved;
          }
        }
      }
      angles.assign(angles.size(), 0.0);
    }
    EXPECT_EQ(solved, 4 * kSteps * kSteps * kSteps);
    std::printf("%s: %d poses, largest angle error %.3g rad, largest foot error %.3g m\n", d.name, solved, worstAngle,
                worstFoot);
  }
}

// A foot out of reach, or one that only an angle outside its joint's range
// reaches, is refused with by how much.
TEST(Body, LegInverseKinematicsSaysWhyItCannot) {
  std::unique_ptr<sim::BodyModel> body = Load(true);
  ASSERT_NE(body, nullptr);
  std::vector<double> angles(body->Joints().size(), 0.0);
  body->Pose(angles);
  const sim::Vec3 straight = body->Foot(1);
  // Straight down is as far as the leg reaches: 30 mm further is 30 mm short.
  const sim::LegSolution far = body->SolveLeg(1, {straight[0], straight[1], straight[2] - 0.03});
  EXPECT_FALSE(far.reached);
  EXPECT_NEAR(far.shortMm, 30.0, 1e-6);
  // Leg 1's j1 swings 30 degrees back at most: 40 is 10 beyond.
  const int j1 = body->JointIndex("leg1-j1"), j3 = body->JointIndex("leg1-j3");
  angles[static_cast<size_t>(j1)] = -40 * kDeg;
  angles[static_cast<size_t>(j3)] = 20 * kDeg;
  body->Pose(angles);
  const sim::LegSolution back = body->SolveLeg(1, body->Foot(1));
  EXPECT_TRUE(back.reached);
  EXPECT_FALSE(back.ok());
  EXPECT_EQ(back.outOfRange, 0);
  EXPECT_NEAR(back.beyondDeg, 10.0, 1e-6);
  EXPECT_NEAR(back.radians[0], -40 * kDeg, 1e-9);
}

}  // namespace
