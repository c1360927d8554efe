// The virtual robot's rules, on command vectors built by hand.
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <platform/CommandVector.h>
#include <platform/Region.h>

#include "sim/host/FaultyRobot.h"
#include "sim/host/IdealRobot.h"

namespace {

struct EntrySpec {
  PrimitiveId primitive;
  std::vector<int32_t> frames;
  uint32_t numFrames;  // as written in the info record
};

// A command vector in its own memory, with a region over it as the service makes one.
class VectorFixture {
 public:
  explicit VectorFixture(const std::vector<EntrySpec>& entries) {
    const auto count = static_cast<uint32_t>(entries.size());
    memory_ = std::make_unique<unsigned char[]>(OCommandVectorData::SizeFor(count));
    auto* v = reinterpret_cast<OCommandVectorData*>(memory_.get());
    v->maxNumData = count;
    v->totalSize = static_cast<uint32_t>(OCommandVectorData::SizeFor(count));
    v->SetNumData(count);
    for (uint32_t i = 0; i < count; ++i) {
      v->GetInfo(i)->type = kJointCommandType;
      v->GetInfo(i)->primitiveId = entries[i].primitive;
      v->GetInfo(i)->numFrames = entries[i].numFrames;
      for (size_t f = 0; f < entries[i].frames.size(); ++f) v->GetData(i)->frame[f].value = entries[i].frames[f];
    }
    region = new RCRegion(1, 0, v, v->totalSize);
  }
  ~VectorFixture() { region->RemoveReference(); }
  // What a subject's NotifyAll hands over: one reference for the receiver.
  RCRegion* Handed() {
    region->AddReference();
    return region;
  }

  RCRegion* region;

 private:
  std::unique_ptr<unsigned char[]> memory_;
};

class RobotTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(robot.Open("A", &a), oSUCCESS);
    ASSERT_EQ(robot.Open("B", &b), oSUCCESS);
  }
  sim::IdealRobot robot;
  PrimitiveId a = 0, b = 0;
};

TEST_F(RobotTest, AppliesHeldVectorsInOrderAtTheReadySignal) {
  VectorFixture first({{a, {10, 20, 30}, 3}, {b, {}, 0}});
  VectorFixture second({{a, {40}, 1}, {b, {5, 6}, 2}});
  robot.Receive(first.Handed());
  robot.Receive(second.Handed());
  EXPECT_TRUE(robot.Holds());
  EXPECT_EQ(first.region->NumberOfReference(), 2) << "kept until the next ready signal";
  EXPECT_EQ(robot.AngleOf(a), 0) << "nothing applies before the ready signal";

  robot.Apply();
  EXPECT_EQ(robot.AngleOf(a), 40) << "the later vector wins";
  EXPECT_EQ(robot.AngleOf(b), 6) << "the last frame of each entry";
  EXPECT_EQ(robot.FrameClock(), 3u + 2u) << "the largest frame count of each vector";
  EXPECT_FALSE(robot.Holds());
  EXPECT_EQ(first.region->NumberOfReference(), 1);
  EXPECT_EQ(second.region->NumberOfReference(), 1);
}

TEST_F(RobotTest, IgnoresEntriesWithoutFramesOrJoint) {
  robot.SetAngle("A", 111);
  VectorFixture v({{a, {1, 2}, 0}, {kInvalidPrimitiveId, {9}, 1}, {4242, {9}, 1}, {b, {7}, 1}});
  robot.Receive(v.Handed());
  robot.Apply();
  EXPECT_EQ(robot.AngleOf(a), 111) << "an entry with no frame leaves the joint";
  EXPECT_EQ(robot.AngleOf(b), 7);
  EXPECT_EQ(robot.FrameClock(), 1u);
}

TEST_F(RobotTest, FrameCountIsBoundedByTheDataArea) {
  std::vector<int32_t> frames(kCommandMaxFrames);
  for (int i = 0; i < kCommandMaxFrames; ++i) frames[static_cast<size_t>(i)] = 100 + i;
  VectorFixture v({{a, frames, 1000}});
  robot.Receive(v.Handed());
  robot.Apply();
  EXPECT_EQ(robot.AngleOf(a), 100 + kCommandMaxFrames - 1);
  EXPECT_EQ(robot.FrameClock(), static_cast<uint64_t>(kCommandMaxFrames));
}

TEST_F(RobotTest, PrimitivesAndJointValues) {
  PrimitiveId again = 0;
  EXPECT_EQ(robot.Open("A", &again), oSUCCESS);
  EXPECT_EQ(again, a) << "the same locator, the same primitive";
  EXPECT_NE(a, b);
  EXPECT_EQ(a, sim::Robot::kFirstPrimitive);

  // A hand set the angle before the joint was opened: it is there when read.
  robot.SetAngle("C", -5000);
  PrimitiveId c = 0;
  ASSERT_EQ(robot.Open("C", &c), oSUCCESS);
  int32_t word[4] = {1, 1, 1, 1};
  ASSERT_EQ(robot.Read(c, word), oSUCCESS);
  EXPECT_EQ(word[0], -5000);

  for (PrimitiveId never : {kInvalidPrimitiveId, PrimitiveId{999}, PrimitiveId{5000}}) {
    EXPECT_NE(robot.Read(never, word), oSUCCESS) << never;
    EXPECT_FALSE(robot.IsOpen(never));
  }
}

// The fault lines' wrapper fails what it is told to, for any robot behind it.
TEST(FaultyRobot, FailsOnlyTheJointsItIsTold) {
  sim::FaultyRobot faulty(std::make_unique<sim::IdealRobot>());
  sim::Robot& robot = faulty.robot();
  robot.SetAngle("C", -5000);
  PrimitiveId a = 0, c = 0;
  ASSERT_EQ(faulty.Open("A", &a), oSUCCESS);
  ASSERT_EQ(faulty.Open("C", &c), oSUCCESS);
  int32_t word[4] = {1, 1, 1, 1};

  faulty.FailRead("C");
  EXPECT_NE(faulty.Read(c, word), oSUCCESS);
  EXPECT_EQ(word[0], 0);
  EXPECT_EQ(faulty.Read(a, word), oSUCCESS) << "only that joint fails";
  EXPECT_EQ(robot.Read(c, word), oSUCCESS) << "the robot itself reads it";
  EXPECT_EQ(word[0], -5000);
  faulty.FailRead("C", false);
  EXPECT_EQ(faulty.Read(c, word), oSUCCESS) << "a fault taken back";

  faulty.FailOpen("D", 12);
  PrimitiveId d = 0;
  EXPECT_EQ(faulty.Open("D", &d), 12);
  EXPECT_EQ(d, kInvalidPrimitiveId);
  EXPECT_FALSE(robot.IsOpen(robot.IdOf("D")));
}

TEST_F(RobotTest, MalformedVectorIsHeldButAppliesNothing) {
  // numData above maxNumData: not a vector the robot can read.
  VectorFixture v({{a, {5}, 1}});
  auto* header = static_cast<OCommandVectorData*>(v.region->Base());
  header->numData = 7;
  robot.Receive(v.Handed());
  EXPECT_TRUE(robot.Holds());
  robot.Apply();
  EXPECT_EQ(robot.AngleOf(a), 0);
  EXPECT_EQ(robot.FrameClock(), 0u);
  EXPECT_EQ(v.region->NumberOfReference(), 1);
}

// A robot that writes down the targets of every frame it is asked to play,
// as a physics robot steps them.
class FrameLog final : public sim::Robot {
 public:
  std::vector<std::vector<int32_t>> steps;  // per frame: the target of joints 0 and 1
  std::vector<std::pair<size_t, sim::JointGains>> gains;

 protected:
  int32_t Measured(size_t joint) const override { return joint < angle_.size() ? angle_[joint] : 0; }
  void Place(size_t joint, int32_t microRadians) override {
    if (joint >= angle_.size()) angle_.resize(joint + 1);
    angle_[joint] = microRadians;
  }
  void GainsSet(size_t joint, const sim::JointGains& g) override { gains.emplace_back(joint, g); }
  void Follow(const sim::CommandFrames& v) override {
    for (uint32_t f = 0; f < v.Frames(); ++f) {
      for (size_t i = 0; i < v.Entries(); ++i) {
        const sim::CommandFrames::Entry& e = v.At(i);
        if (e.frames > 0 && e.joint >= 0) Place(static_cast<size_t>(e.joint), v.Target(i, f));
      }
      steps.push_back({Measured(0), Measured(1)});
    }
  }

 private:
  std::vector<int32_t> angle_;
};

TEST(RobotFrames, EachFrameCarriesItsOwnTargetsAndShortEntriesHoldTheirLast) {
  FrameLog robot;
  PrimitiveId a = 0, b = 0;
  ASSERT_EQ(robot.Open("A", &a), oSUCCESS);
  ASSERT_EQ(robot.Open("B", &b), oSUCCESS);
  VectorFixture first({{a, {10, 20, 30}, 3}, {b, {5}, 1}});
  VectorFixture second({{b, {7, 8}, 2}});
  robot.Receive(first.Handed());
  robot.Receive(second.Handed());
  robot.Apply();
  const std::vector<std::vector<int32_t>> want = {{10, 5}, {20, 5}, {30, 5}, {30, 7}, {30, 8}};
  EXPECT_EQ(robot.steps, want);
  EXPECT_EQ(robot.FrameClock(), 5u);
}

// A robot plays each vector as it was handed over, whether it follows it
// then and keeps no copy (the ideal robot) or keeps a copy for the ready
// signal (a robot that steps its frames); what it was handed shows only at
// that signal, wins over a hand that moved the joint meanwhile, and is gone
// if the robot lets go of it unplayed.
TEST(RobotHanding, WhatWasHandedOverPlaysAtTheReadySignalAsItWas) {
  struct Case {
    const char* name;
    std::unique_ptr<sim::Robot> robot;
  };
  Case cases[2] = {{"ideal", std::make_unique<sim::IdealRobot>()}, {"frame by frame", std::make_unique<FrameLog>()}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Robot& robot = *c.robot;
    PrimitiveId a = 0, b = 0;
    ASSERT_EQ(robot.Open("A", &a), oSUCCESS);
    ASSERT_EQ(robot.Open("B", &b), oSUCCESS);
    VectorFixture v({{a, {10, 20}, 2}, {b, {}, 0}});
    robot.Receive(v.Handed());
    auto* bytes = static_cast<OCommandVectorData*>(v.region->Base());
    bytes->GetData(0)->frame[1].value = 99;  // the service writes the region again
    bytes->GetInfo(1)->numFrames = 1;
    robot.SetAngle("A", 111);  // a hand moves both joints
    robot.SetAngle("B", 222);
    EXPECT_EQ(robot.AngleOf(a), 111);
    robot.Apply();
    EXPECT_EQ(robot.AngleOf(a), 20) << "the frames as handed over, over the hand";
    EXPECT_EQ(robot.AngleOf(b), 222) << "an entry handed over without frames";
    EXPECT_EQ(robot.FrameClock(), 2u);

    robot.Receive(v.Handed());
    robot.Release();
    robot.Apply();
    EXPECT_EQ(robot.AngleOf(a), 20) << "let go of unplayed";
    EXPECT_EQ(robot.AngleOf(b), 222);
    EXPECT_EQ(robot.FrameClock(), 2u);
    EXPECT_EQ(v.region->NumberOfReference(), 1);
  }
}

TEST(RobotGains, AJointGetsTheValuesOfItsCompletedGainSetting) {
  FrameLog robot;
  PrimitiveId a = 0;
  ASSERT_EQ(robot.Open("A", &a), oSUCCESS);
  const uint16_t first[6] = {1, 2, 3, 4, 5, 6};
  const uint16_t second[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(robot.GainsOf("A"), nullptr);
  EXPECT_EQ(robot.Gain(qhost::GainCall::kBegin, a, nullptr), oSUCCESS);
  EXPECT_EQ(robot.Gain(qhost::GainCall::kSet, a, first), oSUCCESS);
  EXPECT_EQ(robot.GainsOf("A"), nullptr) << "not before EndGain";
  EXPECT_EQ(robot.Gain(qhost::GainCall::kEnd, a, nullptr), oSUCCESS);
  ASSERT_NE(robot.GainsOf("A"), nullptr);
  EXPECT_EQ(*robot.GainsOf("A"), (sim::JointGains{1, 2, 3, 4, 5, 6}));

  // A setting that never ends changes nothing.
  robot.Gain(qhost::GainCall::kBegin, a, nullptr);
  robot.Gain(qhost::GainCall::kSet, a, second);
  EXPECT_EQ(*robot.GainsOf("A"), (sim::JointGains{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(robot.gains.size(), 1u);
  EXPECT_EQ(robot.gains[0].first, 0u);

  EXPECT_NE(robot.Gain(qhost::GainCall::kBegin, 4242, nullptr), oSUCCESS) << "a primitive never opened";
  sim::BodyState body;
  EXPECT_FALSE(robot.Body(&body)) << "a robot without a body has no pose to tell";
}

}  // namespace
