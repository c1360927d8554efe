// The frame generator: its three phases, what a completed move does to the
// joint's tables, and its result.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "EngineFixture.h"

namespace enginetest {
namespace {

constexpr JointKey kKey = 11;  // joint-list position 4 in both designs
constexpr uint32_t kPos = 4;

class NextFramesTest : public Engine {};

TEST_F(NextFramesTest, NinetyDegreesFromRestFrameByFrame) {
  Quelbor& s = Make();
  Place(kKey, 0.0, 0.0);
  Edit(kKey, [](JointState& j) { j.targetAngle = 90.0; });
  s.PlanMove(kKey);
  ASSERT_EQ(Joint(kKey).moveFrames, 338u);

  OCommandVectorData* v = Vector(s.commandRegion);
  std::vector<int32_t> frames;
  double angle = 0.0, speed = 0.0;
  for (uint32_t f = 1; f <= 338; ++f) {
    ASSERT_TRUE(s.NextFrames());
    const OCommandInfo* info = v->GetInfo(kPos);
    ASSERT_EQ(info->type, kJointCommandType);
    ASSERT_EQ(info->primitiveId, s.primitiveIds[kKey]);
    ASSERT_EQ(info->numFrames, 1u);
    ASSERT_EQ(Joint(kKey).elapsedFrames, f);
    frames.push_back(v->GetData(kPos)->frame[0].value);
    const double dv = Joint(kKey).currentSpeed - speed;
    const double da = Joint(kKey).currentAngle - angle;
    if (f <= 159) {  // accelerating by a per frame, the angle advancing by the new speed
      ASSERT_NEAR(dv, kA, 1e-15) << f;
    } else if (f <= 179) {  // cruising at exactly cruiseSpeed
      ASSERT_EQ(Joint(kKey).currentSpeed, 0.5) << f;
      ASSERT_EQ(da, 0.5) << f;
    } else {  // braking
      ASSERT_NEAR(dv, -kA, 1e-15) << f;
    }
    ASSERT_DOUBLE_EQ(da, Joint(kKey).currentSpeed) << f;
    angle = Joint(kKey).currentAngle;
    speed = Joint(kKey).currentSpeed;
  }
  EXPECT_EQ((std::vector<int32_t>{frames[0], frames[1], frames[2]}), (std::vector<int32_t>{54, 163, 327}));
  EXPECT_EQ(frames.back(), 1562069) << "89.5 degrees: half a degree short";

  // Right after the last frame the profile's last values stand; the next
  // pass re-reads the joint and keeps the move's signed cruise speed.
  EXPECT_GT(Joint(kKey).currentSpeed, 0.0);
  Pose(kKey, 1570000);
  EXPECT_FALSE(s.NextFrames());
  EXPECT_EQ(v->GetInfo(kPos)->numFrames, 0u);
  EXPECT_EQ(Joint(kKey).currentSpeed, 0.0);
  EXPECT_EQ(Joint(kKey).currentAngle, 1570000 / 1000000.0 * 180.0 / 3.141592653589793);
  EXPECT_EQ(Joint(kKey).cruiseSpeed, 0.5);
  EXPECT_EQ(Joint(kKey).elapsedFrames, 338u);
}

// At a move's end, pending lower limits are taken over and the ramp is
// recomputed from both; while the move still runs nothing is taken over.
TEST_F(NextFramesTest, CompletionTakesOverPendingLimits) {
  struct Case {
    const char* name;
    bool complete;
    double pendingV, pendingA;
    double v, a;
    uint32_t ramp;
  };
  const Case kCases[] = {
      {"nothing pending", true, 0.0, 0.0, kV, kA, 7},
      {"speed", true, 0.25, 0.0, 0.25, kA, 79},
      {"acceleration", true, 0.0, 0.01, kV, 0.01, 50},
      {"both", true, 0.2, 0.01, 0.2, 0.01, 20},
      {"both, move still running", false, 0.2, 0.01, kV, kA, 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Quelbor& s = Make();
    Place(kKey, 3.0, 0.1);
    Edit(kKey, [&](JointState& j) {
      j.rampFrames = 7;  // left alone unless something is taken over
      j.moveFrames = 10;
      j.elapsedFrames = c.complete ? 10 : 9;
      j.accelFrames = 10;
      j.pendingMaxSpeed = c.pendingV;
      j.pendingAcceleration = c.pendingA;
    });
    Pose(kKey, 100000);

    EXPECT_EQ(s.NextFrames(), !c.complete);
    EXPECT_EQ(Joint(kKey).maxSpeed, c.v);
    EXPECT_EQ(Joint(kKey).acceleration, c.a);
    EXPECT_EQ(Joint(kKey).rampFrames, c.ramp);
    EXPECT_EQ(Joint(kKey).pendingMaxSpeed, c.complete ? 0.0 : c.pendingV);
    EXPECT_EQ(Joint(kKey).pendingAcceleration, c.complete ? 0.0 : c.pendingA);
    EXPECT_EQ(Joint(kKey).currentAngle, c.complete ? conv::MicroToDegrees(100000) : 3.0 + (0.1 + kA));
    EXPECT_EQ(Joint(kKey).currentSpeed, c.complete ? 0.0 : 0.1 + kA);
  }
}

// A joint whose read fails stays where the service last had it, at the
// alignment and at a completed move alike.
TEST_F(NextFramesTest, AFailedReadKeepsTheLastAngle) {
  Quelbor& s = Make();
  Pose(kKey, 200000);
  FailRead(kKey, true);
  Edit(kKey, [](JointState& j) { j.currentAngle = 12.5; });
  s.AdjustDiffJointValue();
  EXPECT_EQ(Joint(kKey).targetAngle, 12.5);
  EXPECT_EQ(Joint(kKey).currentAngle, 12.5);

  Edit(kKey, [](JointState& j) {
    j.moveFrames = j.elapsedFrames = 0;
    j.currentAngle = -4.25;
  });
  s.NextFrames();
  EXPECT_EQ(Joint(kKey).currentAngle, -4.25);

  FailRead(kKey, false);
  s.NextFrames();
  EXPECT_EQ(Joint(kKey).currentAngle, conv::MicroToDegrees(200000));
}

// The result is true exactly when some joint got a frame in this pass.
TEST_F(NextFramesTest, ResultSaysWhetherAnyJointGotAFrame) {
  struct Case {
    const char* name;
    std::function<void(Quelbor&)> setUp;
    std::vector<bool> results;  // of successive passes
  };
  const Case kCases[] = {
      {"nothing planned", [](Quelbor&) {}, {false, false}},
      {"one frame left on the last joint",
       [this](Quelbor&) {
         Edit(design::JointKeyAt(q->Design(), 17), [](JointState& j) {
           j.moveFrames = 5;
           j.elapsedFrames = 4;
           j.acceleration = kA;
         });
       },
       {true, false}},
      {"two joints, two and three frames left",
       [this](Quelbor&) {
         Edit(1, [](JointState& j) { j.moveFrames = 2; });
         Edit(43, [](JointState& j) { j.moveFrames = 3; });
       },
       {true, true, true, false}},
      {"the start-up hold: 16 frames",
       [](Quelbor& s) { s.AdjustDiffJointValue(); },
       {true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Quelbor& s = Make();
    c.setUp(s);
    for (size_t pass = 0; pass < c.results.size(); ++pass) EXPECT_EQ(s.NextFrames(), c.results[pass]) << pass;
  }
}

// The hold that starts the service keeps every joint at its measured angle,
// also after a stop in the middle of a move: the cruise speed of that move
// must not creep into the hold.
TEST_F(NextFramesTest, StartUpHoldStaysAtTheMeasuredAngle) {
  for (const char* design : {"KTV-3", "PLQ-500"}) {
    SCOPED_TRACE(design);
    Quelbor& s = Make(design);
    for (int i = 0; i < 18; ++i) {
      const JointKey key = design::JointKeyAt(q->Design(), i);
      Pose(key, -300000 + 40000 * i);
      Edit(key, [&](JointState& j) {
        j.cruiseSpeed = i % 2 == 0 ? 0.5 : -0.5;  // left from an interrupted move
        j.currentSpeed = 0.3;
      });
    }
    s.AdjustDiffJointValue();
    OCommandVectorData* v = Vector(s.commandRegion);
    for (int pass = 0; pass < 16; ++pass) {
      ASSERT_TRUE(s.NextFrames());
      for (uint32_t i = 0; i < 18; ++i) {
        const JointKey key = design::JointKeyAt(q->Design(), static_cast<int>(i));
        ASSERT_EQ(v->GetInfo(i)->numFrames, 1u);
        ASSERT_EQ(v->GetInfo(i)->primitiveId, s.primitiveIds[key]);
        const int32_t measured = -300000 + 40000 * static_cast<int32_t>(i);
        // Degrees and back may lose one micro-radian to truncation.
        ASSERT_NEAR(v->GetData(i)->frame[0].value, measured, 1) << "position " << i << " pass " << pass;
      }
    }
    EXPECT_FALSE(s.NextFrames());
  }
}

}  // namespace
}  // namespace enginetest
