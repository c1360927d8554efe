// The robot's body from its description: the legs' inverse kinematics
// against MuJoCo's forward kinematics, and the stability margin, of figures
// worked out by hand and of poses of the robot.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/physics/Body.h"

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

struct Design {
  const char* name;
  DesignId second;
};
constexpr Design kDesigns[] = {{"PLQ-500", DesignId::kFirst}, {"KTV-3", DesignId::kSecond}};

std::unique_ptr<sim::BodyModel> Load(DesignId second) {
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
  std::unique_ptr<sim::BodyModel> body = Load(DesignId::kSecond);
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

// The margin against figures worked out by hand (mm): inside, the distance
// to the nearest edge; outside, minus the distance to the polygon; one or two
// supports, minus the distance to that point or segment.
TEST(Balance, SignedMarginOfFiguresWorkedOutByHand) {
  const std::vector<sim::Point2> square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {50, 0}, {40, 60}};
  // Three feet down; the hypotenuse 80x + 120y = 9600 lies 7600 / 144.22 = 52.70 from (10, 10).
  const std::vector<sim::Point2> triangle = {{0, 0}, {120, 0}, {0, 80}};
  struct Case {
    const char* what;
    std::vector<sim::Point2> supports;
    sim::Point2 centre;
    double margin;
    size_t corners;
  };
  const Case cases[] = {
      {"square, centred", square, {50, 50}, 50, 4},
      {"square, near the left edge", square, {10, 50}, 10, 4},
      {"square, on an edge", square, {100, 30}, 0, 4},
      {"square, outside an edge", square, {150, 50}, -50, 4},
      {"square, outside a corner", square, {110, 110}, -std::sqrt(200.0), 4},
      {"three feet, inside", triangle, {10, 10}, 10, 3},
      {"three feet, the centre over a corner", triangle, {0, 0}, 0, 3},
      {"three feet, the centre 5 beyond a corner", triangle, {-3, -4}, -5, 3},
      {"three feet, beyond the hypotenuse", triangle, {120, 80}, -(9600 + 7600 - 9600 + 9600 - 7600) / 144.22205, 3},
      {"two feet: the segment", {{0, 0}, {100, 0}}, {50, 30}, -30, 2},
      {"two feet: beyond its end", {{0, 0}, {100, 0}}, {103, -4}, -5, 2},
      {"three feet in a line", {{0, 0}, {50, 0}, {100, 0}}, {50, 0}, 0, 2},
      {"one foot", {{10, 10}}, {13, 14}, -5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<sim::Point2> hull;
    EXPECT_NEAR(sim::SignedMargin(c.supports, c.centre, &hull), c.margin, 1e-3);
    EXPECT_EQ(hull.size(), c.corners);
  }
  EXPECT_TRUE(std::isnan(sim::SignedMargin({}, {0, 0})));
}

// Poses of the robot, by short name in degrees; the joints not named at home.
class Stance : public testing::Test {
 protected:
  sim::Balance Pose(sim::BodyModel& body, DesignId second, std::map<std::string, double> degrees) {
    std::map<std::string, double> home = {{"head-tilt", second == DesignId::kSecond ? -43 : 0},
                                          {"mouth", -3},
                                          {"leg1-j1", -10},
                                          {"leg1-j3", 30},
                                          {"leg2-j3", 25},
                                          {"leg3-j1", -10},
                                          {"leg3-j3", 30},
                                          {"leg4-j3", 25},
                                          {"tail2", second == DesignId::kSecond ? 5 : 0}};
    for (const auto& [name, value] : degrees) home[name] = value;
    std::vector<double> angles(body.Joints().size(), 0.0);
    for (const auto& [name, value] : home) {
      const int j = body.JointIndex(name);
      EXPECT_GE(j, 0) << name;
      if (j >= 0) angles[static_cast<size_t>(j)] = value * kDeg;
    }
    body.Pose(angles);
    return body.Stance();
  }
};

// At home four feet stand on a rectangle; the margin is the centre of mass's
// distance to its nearest side, worked out from MuJoCo's feet and centre.
TEST_F(Stance, HomeStandsOnFourFeet) {
  for (const Design& d : kDesigns) {
    SCOPED_TRACE(d.name);
    std::unique_ptr<sim::BodyModel> body = Load(d.second);
    ASSERT_NE(body, nullptr);
    const sim::Balance b = Pose(*body, d.second, {});
    EXPECT_EQ(b.feet, (std::array<bool, 4>{true, true, true, true}));
    EXPECT_TRUE(b.parts.empty());
    EXPECT_EQ(b.polygon.size(), 4u);
    const sim::Vec3 c = body->CentreOfMass();
    const double front = body->Foot(1)[0], hind = body->Foot(2)[0], left = body->Foot(1)[1], right = body->Foot(3)[1];
    const double byHand = std::min({front - c[0], c[0] - hind, left - c[1], c[1] - right}) * 1000;
    EXPECT_NEAR(b.marginMm, byHand, 1e-9);
    EXPECT_GT(b.marginMm, sim::kThinMarginMm);
    EXPECT_FALSE(b.WouldTip());
    EXPECT_EQ(b.Lifted(), "");
  }
}

// A foreleg lifted from home (as the wave does) leaves the centre of mass
// outside the other three feet: the robot would tip. Sitting back on the hind
// legs, or lying down, the weight also falls outside what bears it with the
// body level, but the robot comes to rest a little tilted on its haunches or
// its belly: not tipping.
// A foot bears weight with hysteresis: one that bore weight a moment before
// keeps it up to 5 mm above the ground, one that did not takes it within
// 2 mm; alone, a pose counts every foot within 5 mm.
TEST_F(Stance, AFootTakesWeightWithin2MmAndGivesItUpAbove5) {
  for (const Design& d : kDesigns) {
    SCOPED_TRACE(d.name);
    std::unique_ptr<sim::BodyModel> body = Load(d.second);
    ASSERT_NE(body, nullptr);
    Pose(*body, d.second, {});
    double ground = 1;
    for (int leg = 2; leg <= 4; ++leg) ground = std::min(ground, body->Foot(leg)[2]);
    const sim::Vec3 home = body->Foot(1);
    const std::array<bool, 4> bore = {true, true, true, true}, lifted = {false, true, true, true};
    const struct {
      double aboveMm;
      bool alone, afterBearing, afterLifted;
    } cases[] = {{1.5, true, true, true}, {3.5, true, true, false}, {5.5, false, false, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.aboveMm);
      const sim::LegSolution s = body->SolveLeg(1, {home[0], home[1], ground + c.aboveMm / 1000});
      ASSERT_TRUE(s.ok());
      const sim::Balance alone =
          Pose(*body, d.second,
               {{"leg1-j1", s.radians[0] / kDeg}, {"leg1-j2", s.radians[1] / kDeg}, {"leg1-j3", s.radians[2] / kDeg}});
      EXPECT_EQ(alone.feet[0], c.alone);
      EXPECT_EQ(body->Stance(&bore).feet[0], c.afterBearing);
      EXPECT_EQ(body->Stance(&lifted).feet[0], c.afterLifted);
    }
  }
}

TEST_F(Stance, ALiftedForelegTipsASittingRobotDoesNot) {
  for (const Design& d : kDesigns) {
    SCOPED_TRACE(d.name);
    std::unique_ptr<sim::BodyModel> body = Load(d.second);
    ASSERT_NE(body, nullptr);
    const sim::Balance wave = Pose(*body, d.second, {{"leg1-j1", 60}});
    EXPECT_EQ(wave.feet, (std::array<bool, 4>{false, true, true, true}));
    EXPECT_EQ(wave.Lifted(), "leg1 lifted");
    EXPECT_EQ(wave.Supports(), "the feet of legs 2, 3 and 4");
    EXPECT_LT(wave.marginMm, -10);
    EXPECT_GT(wave.marginMm, -16);
    EXPECT_TRUE(wave.WouldTip());

    // The sit sample's sitting pose.
    const sim::Balance sit = Pose(*body, d.second,
                                  {{"leg1-j1", 15},
                                   {"leg1-j3", 40},
                                   {"leg3-j1", 15},
                                   {"leg3-j3", 40},
                                   {"leg2-j1", -60},
                                   {"leg2-j3", 110},
                                   {"leg4-j1", -60},
                                   {"leg4-j3", 110}});
    EXPECT_LT(sit.marginMm, 0);
    EXPECT_LT(sit.restTiltDeg, sim::kMaxLeanDeg);
    EXPECT_NE(sit.restsOn.find("the feet of legs 1, 2, 3 and 4"), std::string::npos) << sit.restsOn;
    EXPECT_FALSE(sit.WouldTip());

    // The first start-up posture: legs splayed, the body down on its belly.
    const sim::Balance belly = Pose(*body, d.second,
                                    {{"head-tilt", 43},
                                     {"leg1-j1", 117},
                                     {"leg1-j2", 89},
                                     {"leg3-j1", 117},
                                     {"leg3-j2", 89},
                                     {"leg2-j1", -117},
                                     {"leg2-j2", 70},
                                     {"leg2-j3", 30},
                                     {"leg4-j1", -117},
                                     {"leg4-j2", 70},
                                     {"leg4-j3", 30},
                                     {"tail2", 0}});
    EXPECT_NE(belly.restsOn.find("the body"), std::string::npos) << belly.restsOn;
    EXPECT_FALSE(belly.WouldTip());
  }
}

}  // namespace
