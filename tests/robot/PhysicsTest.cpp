// The simulated servos and body, driven directly: gains, limits, strain,
// and a leg servo's step response.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/host/Joints.h"
#include "sim/physics/Body.h"
#include "sim/physics/Physics.h"
#include "sim/physics/PhysicsRobot.h"
#include "sim/scenario/Scenario.h"

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

std::unique_ptr<sim::Physics> Load(DesignId second) {
  std::string error;
  std::unique_ptr<sim::Physics> p = sim::Physics::Load(second, &error);
  EXPECT_NE(p, nullptr) << error;
  return p;
}

void Frames(sim::Physics& p, int n) {
  for (int i = 0; i < n; ++i) p.StepFrame();
}

// Stiffness, integral and damping from the values; the last three values
// scale the first three by powers of two.
TEST(Physics, GainValuesToServoUnits) {
  struct Case {
    uint16_t values[6];
    double stiffness, integral, damping;
  };
  const Case kCases[] = {
      {{22, 4, 8, 14, 2, 15}, 11.0, 2.0, 0.032}, {{28, 8, 1, 14, 2, 15}, 14.0, 4.0, 0.004},
      {{22, 4, 8, 15, 3, 16}, 5.5, 1.0, 0.016},  {{22, 4, 8, 13, 1, 14}, 22.0, 4.0, 0.064},
      {{0, 0, 0, 14, 2, 15}, 0, 0, 0},           {{65535, 0, 0, 65535, 2, 15}, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    const sim::ServoGain g = sim::GainFromValues(c.values);
    EXPECT_NEAR(g.stiffness, c.stiffness, 1e-9 + c.stiffness * 1e-4);
    EXPECT_NEAR(g.integral, c.integral, 1e-9);
    EXPECT_NEAR(g.damping, c.damping, 1e-12);
  }
}

// A joint hangs limp until its gains are set; then it holds its target.
TEST(Physics, LimpUntilGainsThenHolds) {
  std::unique_ptr<sim::Physics> p = Load(DesignId::kSecond);
  ASSERT_NE(p, nullptr);
  const int tail = p->JointIndex("tail2");
  ASSERT_GE(tail, 0);
  EXPECT_FALSE(p->Powered(tail));
  Frames(*p, 125);
  // Nothing holds the tail up: it sinks to the end of its range.
  EXPECT_LT(p->Angle(tail), (p->Range(tail).lowerDeg + 5) * kDeg);

  const uint16_t gains[6] = {10, 4, 4, 14, 2, 15};
  p->SetGain(tail, sim::GainFromValues(gains));
  p->SetTarget(tail, 20 * kDeg);
  Frames(*p, 250);
  EXPECT_NEAR(p->Angle(tail), 20 * kDeg, 0.5 * kDeg);
  EXPECT_EQ(p->StrainOf(tail), sim::Physics::Strain::kNone);
}

// However stiff the servo, the joint turns no faster than its speed limit and
// pushes no harder than its torque limit, and it stops at the end of its range.
TEST(Physics, SpeedTorqueAndRangeLimits) {
  std::unique_ptr<sim::Physics> p = Load(DesignId::kFirst);
  ASSERT_NE(p, nullptr);
  const int pan = p->JointIndex("head-pan");
  ASSERT_GE(pan, 0);
  const sim::JointRange& range = p->Range(pan);
  // The limp robot has sunk to the ground: the integral takes the weight of the head.
  p->SetGain(pan, sim::ServoGain{5.0, 2.0, 0.02});
  p->SetTarget(pan, 60 * kDeg);
  const double perFrame = range.maxSpeedDegPerS * kDeg * sim::Physics::kStepSeconds * sim::Physics::kStepsPerFrame;
  double last = p->Angle(pan);
  for (int f = 0; f < 125; ++f) {
    p->StepFrame();
    EXPECT_LE(std::fabs(p->Angle(pan) - last), perFrame * 1.02) << "frame " << f;
    last = p->Angle(pan);
  }
  Frames(*p, 125);
  EXPECT_NEAR(p->Angle(pan), 60 * kDeg, 0.5 * kDeg);

  // A servo far too stiff for its joint saturates while it moves.
  p->SetGain(pan, sim::ServoGain{500.0, 0.0, 0.02});
  p->SetTarget(pan, 0);
  bool saturated = false;
  for (int f = 0; f < 10; ++f) {
    p->StepFrame();
    saturated = saturated || p->StrainOf(pan) == sim::Physics::Strain::kTorqueLimit;
  }
  EXPECT_TRUE(saturated);

  // Beyond its range: the joint rests at the end and the servo pushes on.
  p->SetGain(pan, sim::ServoGain{2.0, 0.0, 0.02});
  p->SetTarget(pan, (range.upperDeg + 30) * kDeg);
  Frames(*p, 125);
  EXPECT_NEAR(p->Angle(pan), range.upperDeg * kDeg, 1.0 * kDeg);
  EXPECT_EQ(p->StrainOf(pan), sim::Physics::Strain::kRangeEnd);
}

// The robot starts level on its four straight legs, every joint at 0.
TEST(Physics, StartsLevelOnStraightLegs) {
  for (DesignId second : {DesignId::kFirst, DesignId::kSecond}) {
    SCOPED_TRACE(second == DesignId::kSecond ? "second design" : "first design");
    std::unique_ptr<sim::Physics> p = Load(second);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->JointCount(), second == DesignId::kSecond ? 20 : 18);
    for (int j = 0; j < p->JointCount(); ++j) EXPECT_EQ(p->Angle(j), 0.0) << p->Range(j).name;
    const sim::BodyPoseDeg pose = p->Pose();
    EXPECT_NEAR(pose.roll, 0, 1e-9);
    EXPECT_NEAR(pose.pitch, 0, 1e-9);
    EXPECT_GT(pose.z, 0.15);
    p->StepFrame();
    int down = 0;
    for (int leg = 1; leg <= sim::Physics::kLegs; ++leg) down += p->FootOnGround(leg) ? 1 : 0;
    EXPECT_GE(down, 2);
  }
}

// The gains the service sets for each joint of leg 1, as the robot received
// them when the design booted.
std::array<sim::JointGains, 3> ServiceLegGains(const char* design, DesignId second) {
  sim::SimulationOptions o;
  o.modulePath = QUELBOR_MODULE_PATH;
  sim::Simulation s(o);
  s.host().SetDesign(design);
  EXPECT_TRUE(s.Run("boot\n")) << s.error();
  std::array<sim::JointGains, 3> gains{};
  for (const std::string& locator : s.robot().Locators()) {
    const std::string name = sim::ShortNameOf(locator, second);
    for (int j = 0; j < 3; ++j) {
      if (name != "leg1-j" + std::to_string(j + 1)) continue;
      const sim::JointGains* g = s.robot().GainsOf(locator);
      EXPECT_NE(g, nullptr) << name;
      if (g != nullptr) gains[static_cast<size_t>(j)] = *g;
    }
  }
  return gains;
}

// A lifted leg's servo, at the gains the service sets, follows a 20 degree
// step of its setpoint (at its speed limit) without ringing: within 1
// degree of it in 0.15 s, with at most 5% overshoot.
TEST(Physics, LegServoStepSettlesWithoutRinging) {
  constexpr double kStep = 20.0;
  for (const auto& [design, second] : {std::pair{"PLQ-500", DesignId::kFirst}, std::pair{"KTV-3", DesignId::kSecond}}) {
    SCOPED_TRACE(design);
    const std::array<sim::JointGains, 3> gains = ServiceLegGains(design, second);
    std::unique_ptr<sim::Physics> p = Load(second);
    ASSERT_NE(p, nullptr);
    p->FixBodyInAir();
    for (int j = 0; j < 3; ++j) {
      const int joint = p->JointIndex("leg1-j" + std::to_string(j + 1));
      ASSERT_GE(joint, 0);
      p->SetGain(joint, sim::GainFromValues(gains[static_cast<size_t>(j)].data()));
    }
    const int j1 = p->JointIndex("leg1-j1");
    Frames(*p, 63);
    ASSERT_NEAR(p->Angle(j1), 0.0, 0.1 * kDeg) << "the leg hangs still before the step";

    p->SetTarget(j1, kStep * kDeg);
    double peak = 0, settled = 0;
    const double start = p->Time();
    for (int f = 0; f < 63; ++f) {
      p->StepFrame();
      const double angle = p->Angle(j1) / kDeg;
      peak = std::max(peak, angle);
      if (std::fabs(angle - kStep) > 1.0) settled = p->Time() - start;
    }
    EXPECT_LE(settled, 0.15);
    EXPECT_LE(peak, kStep * 1.05);
    EXPECT_NEAR(p->Angle(j1) / kDeg, kStep, 0.2);
  }
}

// Each flaw of a real servo, on leg1-j1 of a lifted leg at the service's
// gains: the setpoint steps from 0 to `first`, then to `second` (a reversal
// when it is smaller), each held 0.5 s.
TEST(Physics, ServoFlawsStepResponse) {
  struct Case {
    const char* what;
    sim::ServoFlaws flaws;
    double first, second;       // degrees
    double firstLo, firstHi;    // where the joint rests after the first step
    double secondLo, secondHi;  // and after the second
  };
  const Case kCases[] = {
      {"no flaw: each setpoint reached", {}, 10, 5, 9.9, 10.1, 4.9, 5.1},
      {"a delay: the same response, later", {.delayFrames = 3}, 10, 5, 9.9, 10.1, 4.9, 5.1},
      {"a step within the deadband moves nothing", {.deadbandDeg = 1}, 0.8, 0.8, -0.05, 0.05, -0.05, 0.05},
      {"a move stops short, within the deadband", {.deadbandDeg = 1}, 10, 5, 9.0, 9.95, 5.05, 6.0},
      {"backlash: 2 degrees lost on the reversal", {.backlashDeg = 2}, 10, 5, 8.9, 9.1, 5.9, 6.1},
      {"a position step: the joint moves as without", {.stepDeg = 0.5}, 10, 5, 9.9, 10.1, 4.9, 5.1},
  };
  const std::array<sim::JointGains, 3> gains = ServiceLegGains("KTV-3", DesignId::kSecond);
  constexpr int kHold = 63;
  // The joint's true and reported angle (degrees) at each frame after the first step.
  struct Response {
    double rest = 0;  // before the first step
    std::vector<double> angle, reported;
  };
  const auto respond = [&](const Case& c) {
    Response r;
    std::unique_ptr<sim::Physics> p = Load(DesignId::kSecond);
    if (p == nullptr) return r;
    p->FixBodyInAir();
    const int j1 = p->JointIndex("leg1-j1");
    p->SetFlaws(j1, c.flaws);
    for (int j = 0; j < 3; ++j) {
      p->SetGain(p->JointIndex("leg1-j" + std::to_string(j + 1)),
                 sim::GainFromValues(gains[static_cast<size_t>(j)].data()));
    }
    Frames(*p, kHold);
    r.rest = p->Angle(j1) / kDeg;
    for (const double setpoint : {c.first, c.second}) {
      p->SetTarget(j1, setpoint * kDeg);
      for (int f = 0; f < kHold; ++f) {
        p->StepFrame();
        r.angle.push_back(p->Angle(j1) / kDeg);
        r.reported.push_back(p->ReportedAngle(j1) / kDeg);
      }
    }
    return r;
  };

  const Response ideal = respond(kCases[0]);
  ASSERT_EQ(ideal.angle.size(), 2u * kHold);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Response r = respond(c);
    ASSERT_EQ(r.angle.size(), 2u * kHold);
    EXPECT_GE(r.angle[kHold - 1], c.firstLo);
    EXPECT_LE(r.angle[kHold - 1], c.firstHi);
    EXPECT_GE(r.angle.back(), c.secondLo);
    EXPECT_LE(r.angle.back(), c.secondHi);
    const int delay = c.flaws.delayFrames;
    for (size_t f = 0; f < r.angle.size(); ++f) {
      // Still before the delay has passed; then the flawless response, `delay` frames later.
      const double expected = f < static_cast<size_t>(delay) ? ideal.rest : ideal.angle[f - static_cast<size_t>(delay)];
      if (delay > 0) {
        ASSERT_NEAR(r.angle[f], expected, 0.01) << "frame " << f;
      }
      const double step = c.flaws.stepDeg;
      if (step == 0) {
        ASSERT_EQ(r.reported[f], r.angle[f]) << "frame " << f;
        continue;
      }
      ASSERT_LE(std::fabs(r.reported[f] - r.angle[f]), step / 2 + 1e-9) << "frame " << f;
      ASSERT_NEAR(std::remainder(r.reported[f], step), 0.0, 1e-9) << "frame " << f;
    }
    if (c.flaws.stepDeg > 0) {
      // The joint takes a new angle each frame; the report only one per step it crosses.
      std::vector<double> values = r.reported;
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
      const auto [low, high] = std::minmax_element(r.angle.begin(), r.angle.end());
      EXPECT_GT(values.size(), 2u);
      EXPECT_LE(values.size(), static_cast<size_t>((*high - *low) / c.flaws.stepDeg) + 2);
    }
  }
}

// The physics robot's balance comes from what touches the ground: booted
// and standing at home, four feet, and the margin the ideal robot gives the
// same angles with its body level, to a millimetre.
TEST(Physics, StandsOnWhatTouchesTheGround) {
  for (const auto& [design, second] : {std::pair{"PLQ-500", DesignId::kFirst}, std::pair{"KTV-3", DesignId::kSecond}}) {
    SCOPED_TRACE(design);
    sim::SimulationOptions o;
    o.modulePath = QUELBOR_MODULE_PATH;
    sim::Simulation s(o);
    ASSERT_TRUE(s.Run(std::string("robot physics\ndesign ") + design + "\nboot\nready 125\n")) << s.error();
    const auto* robot = dynamic_cast<const sim::PhysicsRobot*>(&s.robot());
    ASSERT_NE(robot, nullptr);
    const sim::Physics& physics = *robot->physics();
    const sim::Balance real = physics.Stance();

    std::string error;
    std::unique_ptr<sim::BodyModel> body = sim::BodyModel::Load(second, &error);
    ASSERT_NE(body, nullptr) << error;
    std::vector<double> angles(body->Joints().size(), 0.0);
    for (size_t j = 0; j < angles.size(); ++j) angles[j] = physics.Angle(physics.JointIndex(body->Joints()[j].name));
    body->Pose(angles);
    const sim::Balance ideal = body->Stance();

    EXPECT_EQ(real.feet, (std::array<bool, 4>{true, true, true, true}));
    EXPECT_TRUE(real.parts.empty());
    EXPECT_GT(real.marginMm, sim::kThinMarginMm);
    EXPECT_NEAR(real.marginMm, ideal.marginMm, 1.0);
  }
}

}  // namespace
