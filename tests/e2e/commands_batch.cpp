// The batch protocol through the host: positions to keys, the comparison
// with the last applied batch, deferral, and the vector it may send.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/commands_fixture.h"

namespace {

using e2e::Bytes;
using e2e::kBatchName;
using e2e::kJoints;
using e2e::Service;
using e2e::StartBatch;
using sim::Peer;

constexpr double kStartAcceleration = static_cast<double>(0.003125f);

int32_t MicroRadians(double degrees) { return static_cast<int32_t>(degrees * std::numbers::pi / 180.0 * 1000000.0); }
double Degrees(int32_t micro) { return static_cast<double>(micro) / 1000000.0 * 180.0 / std::numbers::pi; }

size_t Row(int row, int position) { return static_cast<size_t>(row * kJoints + position); }

// Each position of each row reaches the key the design's joint list gives it.
TEST(CommandsBatch, PositionsAddressTheDesignsJointKeys) {
  for (const char* design : {"PLQ-500", "KTV-3"}) {
    SCOPED_TRACE(design);
    Service s(design);
    ASSERT_TRUE(s.ok() && s.Run("boot\n"));
    auto batch = StartBatch(s.designIdx());
    const auto start = s.All();
    ASSERT_TRUE(s.Send(Peer::kBatch, Bytes(batch)));
    EXPECT_EQ(s.All(), start) << "the start-up values are what the service holds";

    for (int p = 0; p < kJoints; ++p) {
      SCOPED_TRACE(p);
      const JointKey key = e2e::kJointKeys[static_cast<size_t>(s.designIdx())][static_cast<size_t>(p)];
      const auto before = s.All();
      batch[Row(0, p)] = static_cast<int16_t>(1000 + 100 * p + 7);
      batch[Row(1, p)] = 9000;
      batch[Row(2, p)] = 9000;
      const size_t mark = s.Mark();
      ASSERT_TRUE(s.Send(Peer::kBatch, Bytes(batch)));
      const JointState j = s.State(key);
      EXPECT_DOUBLE_EQ(j.targetAngle, (1000 + 100 * p + 7) / 100.0);
      EXPECT_DOUBLE_EQ(j.maxSpeed, 0.72);
      EXPECT_DOUBLE_EQ(j.acceleration, 0.00576);
      EXPECT_EQ(j.rampFrames, 124u) << "0.72 / 0.00576 is just below 125";
      EXPECT_EQ(j.elapsedFrames, 1u) << "re-planned, and its first frame sent at once";
      EXPECT_EQ(s.Track(mark, key).size(), 1u);
      for (int i = 0; i < kJoints; ++i) {
        if (i == p) continue;
        const JointState& was = before[static_cast<size_t>(i)];
        const JointState now = s.State(s.KeyAt(i));
        EXPECT_EQ(now.targetAngle, was.targetAngle) << "position " << i;
        EXPECT_EQ(now.maxSpeed, was.maxSpeed) << "position " << i;
        EXPECT_EQ(now.acceleration, was.acceleration) << "position " << i;
      }
      EXPECT_EQ(s.Readies(mark, kBatchName), 1u);
      ASSERT_TRUE(s.Run("run\n"));
    }
  }
}

// A batch equal to the last one applies nothing, and still runs a frame pass
// when the command vector is free.
TEST(CommandsBatch, IdenticalBatchChangesNothingButStepsTheJoints) {
  struct Case {
    const char* name;
    const char* setup;  // after start-up and a first batch
    size_t vectors;     // sent by the identical batch
  };
  const Case cases[] = {
      // Nothing moves; the frame pass re-reads the joint that a hand moved.
      {"vector free, nothing moving", "pose 11 20\n", 0},
      // A speed command re-planned the last bit of a move and sent nothing.
      {"vector free, a move planned", "mover J 11 2000\nrun\nmover V 11 6250\n", 1},
      {"robot holds the vector", "mover J 11 2000\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    ASSERT_TRUE(s.ok() && s.Run("boot\n"));
    auto batch = StartBatch(1);
    batch[Row(0, 7)] = 1500;
    ASSERT_TRUE(s.Send(Peer::kBatch, Bytes(batch)) && s.Run("run\n"));
    ASSERT_TRUE(s.Run(c.setup));
    const bool held = s.robot().Holds();
    if (c.vectors == 1) {
      ASSERT_GT(s.State(11).moveFrames, s.State(11).elapsedFrames) << "a move waits to be sent";
    }
    const JointState before = s.State(11);
    const auto all = s.All();
    const std::vector<int16_t> cache(s.q().batchCache, s.q().batchCache + 3 * kJoints);

    const size_t mark = s.Mark();
    ASSERT_TRUE(s.Send(Peer::kBatch, Bytes(batch)));
    EXPECT_EQ(std::vector<int16_t>(s.q().batchCache, s.q().batchCache + 3 * kJoints), cache);
    for (int i = 0; i < kJoints; ++i) {
      const JointState& was = all[static_cast<size_t>(i)];
      const JointState now = s.State(s.KeyAt(i));
      EXPECT_EQ(now.targetAngle, was.targetAngle) << "position " << i;
      EXPECT_EQ(now.maxSpeed, was.maxSpeed) << "position " << i;
      EXPECT_EQ(now.acceleration, was.acceleration) << "position " << i;
      EXPECT_EQ(now.moveFrames, was.moveFrames) << "nothing re-planned, position " << i;
    }
    EXPECT_EQ(s.JointVectors(mark).size(), c.vectors);
    EXPECT_EQ(s.Readies(mark, kBatchName), 1u);
    const JointState after = s.State(11);
    if (held) {
      EXPECT_EQ(after, before) << "no frame pass while the robot holds the vector";
    } else if (c.vectors == 0) {
      EXPECT_DOUBLE_EQ(after.currentAngle, Degrees(MicroRadians(20))) << "re-read by the frame pass";
    } else {
      EXPECT_EQ(after.elapsedFrames, before.elapsedFrames + 1);
      EXPECT_EQ(s.Track(mark, 11).size(), 1u);
    }
  }
}

// A value lower than the present one during a move is only parked; the
// cache takes it all the same.
TEST(CommandsBatch, LoweredValuesDuringAMoveOnlyDefer) {
  struct Case {
    const char* name;
    int16_t target, speed, accel;  // position 4: key 11
    double maxSpeed, pendingMaxSpeed, acceleration, pendingAcceleration;
    bool replanned;
  };
  const Case cases[] = {
      {"lower speed", -1000, 3000, 4883, 0.5, 0.24, kStartAcceleration, 0, false},
      {"lower acceleration", -1000, 6250, 625, 0.5, 0, kStartAcceleration, 0.0004, false},
      {"lower speed, new target", 7000, 3000, 4883, 0.5, 0.24, kStartAcceleration, 0, true},
      {"speed 0", -1000, 0, 4883, 0.5, 0, kStartAcceleration, 0, false},
      {"higher speed", -1000, 9000, 4883, 0.72, 0, kStartAcceleration, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    ASSERT_TRUE(s.ok() && s.Run("boot\nmover J 11 8000\nready 20\n"));
    const JointState before = s.State(11);
    auto batch = StartBatch(1);
    batch[Row(0, 4)] = c.target;
    batch[Row(1, 4)] = c.speed;
    batch[Row(2, 4)] = c.accel;
    ASSERT_TRUE(s.Send(Peer::kBatch, Bytes(batch)));
    const JointState j = s.State(11);
    EXPECT_DOUBLE_EQ(j.maxSpeed, c.maxSpeed);
    EXPECT_DOUBLE_EQ(j.pendingMaxSpeed, c.pendingMaxSpeed);
    EXPECT_DOUBLE_EQ(j.acceleration, c.acceleration);
    EXPECT_DOUBLE_EQ(j.pendingAcceleration, c.pendingAcceleration);
    EXPECT_EQ(s.q().batchCache[Row(1, 4)], c.speed);
    EXPECT_EQ(s.q().batchCache[Row(2, 4)], c.accel);
    if (c.replanned) {
      EXPECT_EQ(j.elapsedFrames, 0u);
    } else {
      JointState expected = before;
      expected.pendingMaxSpeed = c.pendingMaxSpeed;
      expected.pendingAcceleration = c.pendingAcceleration;
      EXPECT_EQ(j, expected);
    }
  }
}

// A value equal to the cached one is skipped, even when another path has
// changed the table since.
TEST(CommandsBatch, CachedValueDoesNotUndoAMoverCommand) {
  struct Case {
    const char* name;
    int row;
    int16_t value;            // in the batch, position 7 (key 21)
    const char* mover;        // changes the same table for key 21
    double target, maxSpeed;  // of key 21 afterwards
  };
  const Case cases[] = {
      {"target", 0, 1500, "mover J 21 -2000\nrun\n", -20.0, 0.5},
      {"speed", 1, 3000, "mover V 21 6250\nready\nrun\n", 0.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    ASSERT_TRUE(s.ok() && s.Run("boot\n"));
    auto batch = StartBatch(1);
    batch[Row(c.row, 7)] = c.value;
    ASSERT_TRUE(s.Send(Peer::kBatch, Bytes(batch)) && s.Run("run\n"));
    ASSERT_TRUE(s.Run(c.mover));
    const JointState moved = s.State(21);
    const int32_t angle = s.robot().AngleOf(s.q().primitiveIds[21]);

    // The same batch again, then one that changes only joint 22.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      if (round == 1) batch[Row(0, 8)] = 4000;
      const size_t mark = s.Mark();
      ASSERT_TRUE(s.Send(Peer::kBatch, Bytes(batch)) && s.Run("run\n"));
      const JointState j = s.State(21);
      EXPECT_DOUBLE_EQ(j.targetAngle, c.target);
      EXPECT_DOUBLE_EQ(j.maxSpeed, c.maxSpeed);
      EXPECT_EQ(j.moveFrames, moved.moveFrames) << "joint 21 not re-planned";
      EXPECT_TRUE(s.Track(mark, 21).empty());
      EXPECT_EQ(s.robot().AngleOf(s.q().primitiveIds[21]), angle);
      if (round == 1) {
        EXPECT_DOUBLE_EQ(s.State(22).targetAngle, 40.0);
      }
    }
  }
}

// Targets, speeds and accelerations are taken whatever the state machine does.
TEST(CommandsBatch, TakenInEveryState) {
  for (const int32_t state : {QLBR_IDLE, QLBR_HOME, QLBR_READY, QLBR_MTN_APPROACH, QLBR_MTN_PLAY}) {
    SCOPED_TRACE(state);
    e2e::MotionDir dir;
    Service s("KTV-3", dir.path());
    ASSERT_TRUE(s.ok() && e2e::Reach(s, dir, state));
    auto batch = StartBatch(1);
    batch[Row(0, 5)] = 1111;
    batch[Row(1, 5)] = 9000;
    const size_t mark = s.Mark();
    ASSERT_TRUE(s.Send(Peer::kBatch, Bytes(batch)));
    EXPECT_DOUBLE_EQ(s.State(12).targetAngle, 11.11);
    EXPECT_DOUBLE_EQ(s.State(12).maxSpeed, 0.72);
    EXPECT_EQ(s.q().MoverState(), state);
    EXPECT_EQ(s.Readies(mark, kBatchName), 1u);
  }
}

}  // namespace
