// The trapezoid planner, checked by its phase lengths and then by stepping
// the frame generator through the whole move.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "motion/Profile.h"

namespace enginetest {
namespace {

constexpr JointKey kKey = 11;  // joint-list position 4 in both designs
constexpr uint32_t kPos = 4;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct PlanCase {
  const char* name;
  double angle, target, speed;  // degrees, degrees per frame
  double v, a;                  // maxSpeed, acceleration
  uint32_t accel, decel, move;  // expected phase lengths
  double cruise;                // expected cruiseSpeed
};

// Start-up limits unless a row says otherwise; cruise frames are
// move - accel - decel.
const PlanCase kPlans[] = {
    // From rest.
    {"90 degrees: cruise 20", 0, 90, 0, kV, kA, 159, 159, 338, 0.5},
    {"90 degrees backwards", 0, -90, 0, kV, kA, 159, 159, 338, -0.5},
    {"10 degrees: too short to cruise", 0, 10, 0, kV, kA, 56, 56, 112, 0.5},
    {"80 degrees: cruise 0", 0, 80, 0, kV, kA, 159, 159, 318, 0.5},
    {"at rest on target: cannot stop, no frames", 0, 0, 0, kV, kA, 0, 0, 0, -0.5},
    // Moving.
    {"-0.5 with target 10 ahead: moving away, short", 0, 10, -0.5, kV, kA, 285, 126, 411, 0.5},
    {"+0.5 with target 100 behind: moving away, cruise", 0, -100, 0.5, kV, kA, 318, 159, 597, -0.5},
    {"+0.5 with target 1 ahead: cannot stop", 0, 1, 0.5, kV, kA, 270, 111, 381, -0.5},
    {"+0.5 with target 50 ahead: no acceleration", 0, 50, 0.5, kV, kA, 0, 159, 179, 0.5},
    // A present speed above maxSpeed steps down to it: no phase length wraps.
    {"+2 with target 100 ahead", 0, 100, 2.0, kV, kA, 0, 159, 279, 0.5},
    {"-2 with target 100 ahead", 0, 100, -2.0, kV, kA, 318, 159, 597, 0.5},
    {"+2 with target 1 ahead", 0, 1, 2.0, kV, kA, 270, 111, 381, -0.5},
    {"+0.5 after maxSpeed fell to 0.25", 0, 40, 0.5, 0.25, kA, 0, 79, 199, 0.25},
    // Limits that are not finite and positive: a hold of zero frames.
    {"maxSpeed 0", 0, 10, 0, 0.0, kA, 0, 0, 0, 0.0},
    {"maxSpeed negative", 0, 10, 0, -0.5, kA, 0, 0, 0, 0.0},
    {"maxSpeed NaN", 0, 10, 0, kNaN, kA, 0, 0, 0, 0.0},
    {"maxSpeed infinite", 0, 10, 0, kInf, kA, 0, 0, 0, 0.0},
    {"acceleration 0", 0, 10, 0, kV, 0.0, 0, 0, 0, 0.0},
    {"acceleration negative", 0, 10, 0, kV, -kA, 0, 0, 0, 0.0},
    {"acceleration NaN", 0, 10, 0.3, kV, kNaN, 0, 0, 0, 0.0},
    {"acceleration infinite", 0, 10, 0, kV, kInf, 0, 0, 0, 0.0},
};

class PlannerTest : public Engine {};

TEST_F(PlannerTest, PhaseLengthsAndTheWholeMoveFrameByFrame) {
  for (const PlanCase& c : kPlans) {
    SCOPED_TRACE(c.name);
    Quelbor& s = Make();
    ASSERT_EQ(design::JointKeyAt(q->Design(), static_cast<int>(kPos)), kKey);
    Place(kKey, c.angle, c.speed, c.v, c.a);
    Edit(kKey, [&](JointState& j) {
      j.targetAngle = c.target;
      j.elapsedFrames = 7;
    });
    s.PlanMove(kKey);

    EXPECT_EQ(Joint(kKey).accelFrames, c.accel);
    EXPECT_EQ(Joint(kKey).decelFrames, c.decel);
    EXPECT_EQ(Joint(kKey).moveFrames, c.move);
    EXPECT_EQ(Joint(kKey).cruiseSpeed, c.cruise);
    EXPECT_EQ(Joint(kKey).elapsedFrames, 0u);
    EXPECT_EQ(Joint(kKey).targetAngle, c.target) << "the target is kept as it came";
    EXPECT_TRUE(std::isnan(c.v) ? std::isnan(Joint(kKey).maxSpeed) : Joint(kKey).maxSpeed == c.v)
        << "stored as it came";

    // Step the move out: one frame per pass, none after the last, the speed
    // never above the larger of the start speed and maxSpeed, and the end
    // within a degree of the target (the profile's truncations leave it a
    // little off; the measured angle takes over when the move completes).
    const bool moves = c.move != 0;
    const double bound = std::max(std::abs(c.speed), std::isfinite(c.v) ? std::abs(c.v) : 0.0) + 1e-12;
    OCommandVectorData* v = Vector(s.commandRegion);
    double previous = Joint(kKey).currentAngle;
    for (uint32_t f = 0; f < c.move; ++f) {
      s.NextFrames();
      ASSERT_EQ(v->GetInfo(kPos)->numFrames, 1u) << "frame " << f;
      const double step = Joint(kKey).currentAngle - previous;
      ASSERT_LE(std::abs(step), bound) << "frame " << f;
      ASSERT_EQ(v->GetData(kPos)->frame[0].value, conv::DegreesToMicro(Joint(kKey).currentAngle)) << "frame " << f;
      previous = Joint(kKey).currentAngle;
    }
    if (moves) {
      EXPECT_NEAR(Joint(kKey).currentAngle, c.target, 1.0);
    }
    EXPECT_EQ(Joint(kKey).elapsedFrames, Joint(kKey).moveFrames);
    EXPECT_FALSE(s.NextFrames()) << "complete: no joint has frames left";
    EXPECT_EQ(v->GetInfo(kPos)->numFrames, 0u);
    EXPECT_EQ(Joint(kKey).currentSpeed, 0.0);
  }
}

// The planner on a joint record of the test's own, no service built: the
// same phase lengths, and a move that steps out to its last frame.
TEST(ProfileTest, PlansAndStepsARecordOfItsOwn) {
  for (const PlanCase& c : kPlans) {
    SCOPED_TRACE(c.name);
    JointState j;
    j.currentAngle = c.angle;
    j.currentSpeed = c.speed;
    j.targetAngle = c.target;
    j.maxSpeed = c.v;
    j.acceleration = c.a;
    j.rampFrames = conv::U(c.v / c.a);
    j.elapsedFrames = 7;
    PlanProfile(j);
    EXPECT_EQ(j.accelFrames, c.accel);
    EXPECT_EQ(j.decelFrames, c.decel);
    EXPECT_EQ(j.moveFrames, c.move);
    EXPECT_EQ(j.cruiseSpeed, c.cruise);
    EXPECT_EQ(j.elapsedFrames, 0u);
    for (uint32_t f = 0; f < c.move; ++f) StepFrame(j);
    EXPECT_EQ(j.elapsedFrames, j.moveFrames);
    if (c.move != 0) {
      EXPECT_NEAR(j.currentAngle, c.target, 1.0);
    }
  }

  // 90 degrees from 0 at rest: its first three frames and its last, as the
  // platform gets them.
  JointState j;
  j.targetAngle = 90;
  j.maxSpeed = kV;
  j.acceleration = kA;
  j.rampFrames = conv::U(kV / kA);
  PlanProfile(j);
  std::vector<int32_t> frames;
  while (j.elapsedFrames < j.moveFrames) frames.push_back(conv::DegreesToMicro(StepFrame(j)));
  ASSERT_EQ(frames.size(), 338u);
  EXPECT_EQ(std::vector<int32_t>(frames.begin(), frames.begin() + 3), (std::vector<int32_t>{54, 163, 327}));
  EXPECT_EQ(frames.back(), conv::DegreesToMicro(89.5));
}

TEST_F(PlannerTest, StartUpRampIs159NotTheRounded160) {
  Quelbor& s = Make();
  s.CommandPosition(0);
  for (int i = 0; i < design::kJointCount; ++i) {
    const JointKey key = design::JointKeyAt(q->Design(), i);
    EXPECT_EQ(Joint(key).rampFrames, 159u) << int{key};
    EXPECT_EQ(Joint(key).maxSpeed, 0.5);
    EXPECT_EQ(Joint(key).acceleration, 0.0031250000465661287);
  }
}

// Every position of the joint list in order, for each stage; the home
// posture is the design's own.
TEST_F(PlannerTest, PosturesGiveEachJointListPositionItsTarget) {
  struct Stage {
    const char* design;
    int32_t stage;
    double target[18];
  };
  const Stage kStages[] = {
      {"PLQ-500", 0, {43, 0, 0, -3, 117, 89, 30, -117, 70, 30, 117, 89, 30, -117, 70, 30, 0, 0}},
      {"PLQ-500", 1, {-10, 0, 0, -3, 60, 0, 30, -117, 0, 147, 60, 0, 30, -117, 0, 147, 0, 0}},
      {"PLQ-500", 2, {-10, 0, 0, -3, 0, 0, 90, -90, 0, 147, 0, 0, 90, -90, 0, 147, 0, 0}},
      {"PLQ-500", 3, {0, 0, 0, -3, -10, 0, 30, 0, 0, 25, -10, 0, 30, 0, 0, 25, 0, 0}},
      {"KTV-3", 3, {-43, 0, 0, -3, -10, 0, 30, 0, 0, 25, -10, 0, 30, 0, 0, 25, 5, 0}},
      {"KTV-3", 7, {-43, 0, 0, -3, -10, 0, 30, 0, 0, 25, -10, 0, 30, 0, 0, 25, 5, 0}},
      {"KTV-3", -1, {-43, 0, 0, -3, -10, 0, 30, 0, 0, 25, -10, 0, 30, 0, 0, 25, 5, 0}},
      {"KTV-3", 1, {-10, 0, 0, -3, 60, 0, 30, -117, 0, 147, 60, 0, 30, -117, 0, 147, 0, 0}},
  };
  for (const Stage& st : kStages) {
    SCOPED_TRACE(std::string(st.design) + " stage " + std::to_string(st.stage));
    Quelbor& s = Make(st.design);
    for (int i = 0; i < 18; ++i) {
      const JointKey key = design::JointKeyAt(q->Design(), i);
      Edit(key, [](JointState& j) {
        j.pendingMaxSpeed = 0.1;
        j.pendingAcceleration = 0.1;
        j.currentAngle = 99;
      });
      Pose(key, 17453 * i);  // i/10 degree, about
    }
    s.CommandPosition(st.stage);
    for (int i = 0; i < 18; ++i) {
      const JointKey key = design::JointKeyAt(q->Design(), i);
      EXPECT_EQ(Joint(key).targetAngle, st.target[i]) << "position " << i;
      EXPECT_EQ(Joint(key).currentAngle, conv::MicroToDegrees(17453 * i)) << "starts from the measured angle";
      EXPECT_EQ(Joint(key).pendingMaxSpeed, 0.0);
      EXPECT_EQ(Joint(key).pendingAcceleration, 0.0);
      EXPECT_EQ(Joint(key).elapsedFrames, 0u);
    }
  }
}

TEST(ConvertTest, TruncationsNeverInvokeUndefinedBehaviour) {
  struct Case {
    double x;
    int32_t s;
    uint32_t u;
  };
  const Case kCases[] = {
      {159.99999761581424, 159, 159},
      {-3.5, -3, 0xFFFFFFFDu},  // a negative quotient, stored bit for bit
      {2147483648.0 + 5.0, INT32_MAX, 0x80000005u},
      {4294967295.5, INT32_MAX, 0xFFFFFFFFu},
      {1e20, INT32_MAX, 0xFFFFFFFFu},
      {-1e20, INT32_MIN, 0x80000000u},
      {kInf, INT32_MAX, 0xFFFFFFFFu},
      {-kInf, INT32_MIN, 0x80000000u},
      {kNaN, 0, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(conv::S(c.x), c.s) << c.x;
    EXPECT_EQ(conv::U(c.x), c.u) << c.x;
  }
  EXPECT_EQ(conv::DegreesToMicro(89.5), 1562069);
  EXPECT_EQ(conv::DegreesToMicro(-10.0), -174532) << "towards zero";
  EXPECT_EQ(conv::DegreesToMicro(kNaN), 0);
}

}  // namespace
}  // namespace enginetest
