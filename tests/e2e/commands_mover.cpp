// The Mover protocol through the host: joint commands, the speed and
// acceleration rules, and the motion-file command up to the loader.
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/commands_fixture.h"

namespace {

using e2e::Joint;
using e2e::kMoverName;
using e2e::Play;
using e2e::Service;
using sim::Peer;

// The service keeps the start-up acceleration at float precision, so the float literal is widened
// to double here to let EXPECT_DOUBLE_EQ match it exactly. The widened value lies just above
// 0.003125 degree per frame per frame, which is why the ramp of a 0.5 speed comes out as 159
// frames and not 160.
constexpr double kStartAcceleration = static_cast<double>(0.003125f);

// Converts degrees to micro-radians and truncates toward zero, the unit the robot reports angles
// in: 0.5 degree is 8726.6, giving 8726, and -12.34 degrees gives -215373.
int32_t MicroRadians(double degrees) { return static_cast<int32_t>(degrees * std::numbers::pi / 180.0 * 1000000.0); }

// Largest change between two successive frames, in micro-radians.
int32_t LargestStep(const std::vector<int32_t>& track) {
  int32_t most = 0;
  // A track with fewer than two frames gives 0, since the loop starts at the second frame.
  for (size_t i = 1; i < track.size(); ++i) most = std::max(most, std::abs(track[i] - track[i - 1]));
  return most;
}

const char* StateName(int32_t state) {
  // The names are listed in the order of the QLBR_ state values, starting at QLBR_IDLE, so a state
  // indexes its own name directly.
  static constexpr const char* kNames[] = {"QLBR_IDLE",         "QLBR_START",    "QLBR_GAIN", "QLBR_POSTURE0",
                                           "QLBR_POSTURE1",     "QLBR_POSTURE2", "QLBR_HOME", "QLBR_READY",
                                           "QLBR_MTN_APPROACH", "QLBR_MTN_PLAY"};
  // Anything outside QLBR_IDLE..QLBR_MTN_PLAY prints as "?" and never reads past the table.
  return state >= 0 && state <= QLBR_MTN_PLAY ? kNames[state] : "?";
}

// The states that e2e::Reach can bring a fresh service to. The joint and motion tests loop over
// them to show which commands each state accepts.
constexpr int32_t kStates[] = {QLBR_IDLE, QLBR_HOME, QLBR_READY, QLBR_MTN_APPROACH, QLBR_MTN_PLAY};

TEST(CommandsMover, JointTargetIsTakenInReadyOnly) {
  for (const int32_t state : kStates) {
    SCOPED_TRACE(StateName(state));
    e2e::MotionDir dir;
    // A new motion directory and service for each state, so no state or loaded motion carries over
    // from the previous iteration.
    Service s("KTV-3", dir.path());
    ASSERT_TRUE(s.ok() && e2e::Reach(s, dir, state));
    const auto before = s.All();
    // Events are counted from this mark, so every check below sees only what the one command
    // caused.
    const size_t mark = s.Mark();
    // Joint values are hundredths of a degree: -1234 becomes the -12.34 target checked below.
    ASSERT_TRUE(s.Send(Peer::kMover, Joint('J', 12, -1234)));

    // A joint command is answered with exactly one ready signal in every state, whether or not it
    // is taken.
    EXPECT_EQ(s.Readies(mark, kMoverName), 1u);
    EXPECT_EQ(s.q().MoverState(), state);
    if (state != QLBR_READY) {
      EXPECT_EQ(s.All(), before) << "dropped without a trace";
      EXPECT_TRUE(s.Since(mark, "vector").empty());
      EXPECT_TRUE(s.Logs(mark).empty());
      continue;
    }
    // In QLBR_READY the command re-plans joint 12 and sends one vector at once, carrying one frame
    // for that joint.
    const JointState j = s.State(12);
    EXPECT_DOUBLE_EQ(j.targetAngle, -12.34);
    EXPECT_GT(j.moveFrames, 1u) << "re-planned";
    EXPECT_EQ(j.elapsedFrames, 1u) << "the free command vector carried the first frame at once";
    const auto sent = s.JointVectors(mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(s.Track(mark, 12).size(), 1u);
    // "run" keeps answering ready signals until the move has played out.
    ASSERT_TRUE(s.Run("run\n"));
    // Ideal tracking ends a little short of the target.
    EXPECT_NEAR(s.robot().AngleOf(s.q().primitiveIds[12]), MicroRadians(-12.34), MicroRadians(0.5));
  }
}

// Joint 11, after start-up, in one of these situations. 21 of about 338 frames done:
const char* const kMidMove = "mover J 11 8000\nready 20\n";
// Re-planned, nothing generated yet:
const char* const kBeforeFirstFrame = "mover J 11 8000\nready 20\nmover V 11 9000\n";
// "run" completes the whole move, so the joint is stopped at its target when the rule command
// arrives.
const char* const kAfterTheEnd = "mover J 11 8000\nrun\n";
// No setup after boot: the joint has no move in progress.
const char* const kAtRest = "";

// Whether the rule command leaves the running move as it is or plans it again from the current
// frame.
enum class Plan { kKept, kReplanned };

// One speed or acceleration command and the joint-11 fields expected after it.
struct RuleCase {
  const char* name;
  const char* setup;
  const char* command;
  // Speed is the command value divided by 12500 (6250 gives 0.5 degree per frame). Acceleration is
  // the value divided by 1562500 (625 gives 0.0004).
  double maxSpeed, pendingMaxSpeed, acceleration, pendingAcceleration;
  // The expected ramp is maxSpeed divided by acceleration, truncated: for example 0.24 / 0.003125
  // = 76.8 gives 76, and 0.72 / 0.003125 = 230.4 gives 230.
  uint32_t rampFrames;
  Plan plan;
};

// During a move, a speed or acceleration that is lower, zero or negative is only stored as
// pending; in the zero cases the pending field stays 0. A higher value, or an equal speed,
// re-plans at once. With no move running, the new value is taken directly.
const RuleCase kRuleCases[] = {
    {"equal speed during a move", kMidMove, "mover V 11 6250", 0.5, 0, kStartAcceleration, 0, 159, Plan::kReplanned},
    {"lower speed during a move", kMidMove, "mover V 11 3000", 0.5, 0.24, kStartAcceleration, 0, 159, Plan::kKept},
    {"higher speed during a move", kMidMove, "mover V 11 9000", 0.72, 0, kStartAcceleration, 0, 230, Plan::kReplanned},
    {"speed 0 during a move", kMidMove, "mover V 11 0", 0.5, 0, kStartAcceleration, 0, 159, Plan::kKept},
    {"negative speed during a move", kMidMove, "mover V 11 -100", 0.5, -0.008, kStartAcceleration, 0, 159, Plan::kKept},
    {"lower speed before the first frame", kBeforeFirstFrame, "mover V 11 3000", 0.24, 0, kStartAcceleration, 0, 76,
     Plan::kReplanned},
    {"lower speed after the end", kAfterTheEnd, "mover V 11 3000", 0.24, 0, kStartAcceleration, 0, 76,
     Plan::kReplanned},
    {"lower acceleration at rest", kAtRest, "mover A 11 625", 0.5, 0, 0.0004, 0, 1250, Plan::kReplanned},
    {"lower acceleration during a move", kMidMove, "mover A 11 625", 0.5, 0, kStartAcceleration, 0.0004, 159,
     Plan::kKept},
    {"higher acceleration during a move", kMidMove, "mover A 11 9000", 0.5, 0, 0.00576, 0, 86, Plan::kReplanned},
    {"acceleration 0 during a move", kMidMove, "mover A 11 0", 0.5, 0, kStartAcceleration, 0, 159, Plan::kKept},
};

TEST(CommandsMover, SpeedAndAccelerationRules) {
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    Service s;
    ASSERT_TRUE(s.ok() && s.Run("boot\n") && s.Run(c.setup));
    const JointState before = s.State(11);
    const size_t mark = s.Mark();
    ASSERT_TRUE(s.Run(c.command));
    const JointState after = s.State(11);

    EXPECT_DOUBLE_EQ(after.maxSpeed, c.maxSpeed);
    EXPECT_DOUBLE_EQ(after.pendingMaxSpeed, c.pendingMaxSpeed);
    EXPECT_DOUBLE_EQ(after.acceleration, c.acceleration);
    EXPECT_DOUBLE_EQ(after.pendingAcceleration, c.pendingAcceleration);
    EXPECT_EQ(after.rampFrames, c.rampFrames);
    // For a kept plan, the two pending fields are the only differences allowed between the before
    // and after states.
    if (c.plan == Plan::kKept) {
      JointState expected = before;
      expected.pendingMaxSpeed = c.pendingMaxSpeed;
      expected.pendingAcceleration = c.pendingAcceleration;
      EXPECT_EQ(after, expected) << "the running move goes on untouched";
    } else {
      // A re-plan restarts the frame count. It reaches the new maximum speed, because the
      // 80-degree move is long enough to cruise.
      EXPECT_EQ(after.elapsedFrames, 0u);
      EXPECT_DOUBLE_EQ(std::abs(after.cruiseSpeed), after.maxSpeed) << "planned with the new values";
      EXPECT_FALSE(after == before);
    }
    EXPECT_TRUE(s.Since(mark, "vector").empty()) << "speed and acceleration never send a vector";
    EXPECT_EQ(s.Readies(mark, kMoverName), 1u);
  }
}

// What the robot is commanded shows the rules: a lower speed waits for the
// move's end, a higher one is taken at once.
TEST(CommandsMover, SpeedChangesShowInTheCommandedFrames) {
  // Each service below starts from the same long move, 20 frames in, so their tracks can be
  // compared frame by frame.
  const char* const kLong = "boot\nmover J 11 30000\nready 20\n";  // 310 degrees: long enough to cruise at any speed

  // One service at a time: they all load the same module.
  std::vector<int32_t> untouched;
  {
    Service plain;
    ASSERT_TRUE(plain.ok() && plain.Run(kLong));
    const size_t mark = plain.Mark();
    ASSERT_TRUE(plain.Run("run\n"));
    // The reference track: the rest of the move with no rule command at all.
    untouched = plain.Track(mark, 11);
    ASSERT_GT(untouched.size(), 700u);
    // 8727 allows for rounding of 0.5 degree, which is 8726.6 micro-radians.
    EXPECT_LE(LargestStep(untouched), 8727) << "0.5 degree per frame";
  }
  {
    Service slower;
    ASSERT_TRUE(slower.ok() && slower.Run(kLong));
    size_t mark = slower.Mark();
    ASSERT_TRUE(slower.Run("mover V 11 3000\nrun\n"));
    // A lower speed during the move leaves every remaining frame identical to the reference.
    EXPECT_EQ(slower.Track(mark, 11), untouched) << "deferred: the running move is not touched";
    mark = slower.Mark();
    // The pending 0.24 becomes active for the next move, back to -10 degrees: 4188.8 micro-radians
    // per frame.
    ASSERT_TRUE(slower.Run("mover J 11 -1000\nrun\n"));
    const int32_t back = LargestStep(slower.Track(mark, 11));
    EXPECT_GE(back, 4188);
    EXPECT_LE(back, 4189) << "the next move cruises at 0.24 degree per frame";
  }
  // The last service is not scoped; it lives until the end of the test.
  Service faster;
  ASSERT_TRUE(faster.ok() && faster.Run(kLong));
  const size_t mark = faster.Mark();
  ASSERT_TRUE(faster.Run("mover V 11 9000\nrun\n"));
  const int32_t step = LargestStep(faster.Track(mark, 11));
  // 0.72 degree per frame is 12566.4 micro-radians, so the step lies between 12566 and 12567.
  EXPECT_GE(step, 12566);
  EXPECT_LE(step, 12567) << "the running move speeds up to 0.72 degree per frame";
  EXPECT_NEAR(faster.robot().AngleOf(faster.q().primitiveIds[11]), MicroRadians(300), MicroRadians(1));
}

// Limits that leave the ramp quotient infinite, undefined or negative: the
// stored ramp is the defined conversion, the joint holds, and valid limits
// bring it back.
struct BadLimitCase {
  const char* setup;
  double maxSpeed, acceleration;
  uint32_t rampFrames;
};

// Each expected ramp is the float-to-unsigned conversion of maxSpeed / acceleration as the service
// performs it. The trailing notes give the quotient for each case.
const BadLimitCase kBadLimits[] = {
    {"mover A 11 0", 0.5, 0.0, 0xFFFFFFFFu},                      // +inf saturates
    {"mover A 11 -625", 0.5, -0.0004, 0xFFFFFB1Eu},               // -1250 bit for bit
    {"mover V 11 0\nmover A 11 0", 0.0, 0.0, 0u},                 // NaN
    {"mover V 11 -100\nmover A 11 0", -0.008, 0.0, 0x80000000u},  // -inf saturates
    {"mover V 11 0", 0.0, kStartAcceleration, 0u},
};

TEST(CommandsMover, BadLimitsStoreTheDefinedRampAndHoldTheJoint) {
  for (const BadLimitCase& c : kBadLimits) {
    SCOPED_TRACE(c.setup);
    Service s;
    ASSERT_TRUE(s.ok() && s.Run("boot\n") && s.Run(c.setup));
    EXPECT_DOUBLE_EQ(s.State(11).maxSpeed, c.maxSpeed);
    EXPECT_DOUBLE_EQ(s.State(11).acceleration, c.acceleration);
    EXPECT_EQ(s.State(11).rampFrames, c.rampFrames);

    // The measured angle before the move command, to show the joint never leaves it.
    const int32_t angle = s.robot().AngleOf(s.q().primitiveIds[11]);
    size_t mark = s.Mark();
    // The target is stored even though no move can be planned from these limits.
    ASSERT_TRUE(s.Run("mover J 11 2000\nrun\n"));
    EXPECT_DOUBLE_EQ(s.State(11).targetAngle, 20.0);
    EXPECT_EQ(s.State(11).moveFrames, 0u) << "no move without valid limits";
    EXPECT_TRUE(s.Track(mark, 11).empty());
    EXPECT_EQ(s.robot().AngleOf(s.q().primitiveIds[11]), angle);

    mark = s.Mark();
    // Valid limits restore the ramp: 4883 gives 0.0031251 degree per frame per frame, and 0.5
    // divided by that is just under 160, so 159. The next joint command then moves normally.
    ASSERT_TRUE(s.Run("mover V 11 6250\nmover A 11 4883\nmover J 11 2000\nrun\n"));
    EXPECT_EQ(s.State(11).rampFrames, 159u);
    EXPECT_NEAR(s.robot().AngleOf(s.q().primitiveIds[11]), MicroRadians(20), MicroRadians(0.5));
  }
}

TEST(CommandsMover, OtherLettersOnlyGetTheReadySignal) {
  Service s;
  // The joint is 5 frames into a move, so any change to its plan or any extra vector would show.
  ASSERT_TRUE(s.ok() && s.Run("boot\nmover J 11 8000\nready 5\n"));  // mid-move: any effect would show
  // Only the uppercase letters J, V and A are commands. Lowercase forms, other letters, NUL and
  // 0xff must all leave the service untouched.
  for (const char letter : {'X', 'j', 'v', 'a', 'B', '\0', '\xff'}) {
    // Traced as a number because some of these bytes do not print.
    SCOPED_TRACE(static_cast<int>(letter));
    const auto before = s.All();
    const size_t mark = s.Mark();
    ASSERT_TRUE(s.Send(Peer::kMover, Joint(letter, 11, 9000)));
    EXPECT_EQ(s.All(), before);
    EXPECT_TRUE(s.Since(mark, "vector").empty());
    EXPECT_TRUE(s.Logs(mark).empty());
    EXPECT_EQ(s.Readies(mark, kMoverName), 1u);
  }
}

// While the robot holds the command vector (until its next ready signal) a
// command re-plans but must not generate frames: they would never be sent.
TEST(CommandsMover, CommandWhileTheRobotHoldsTheVectorWaitsForTheNextReadySignal) {
  auto batch = e2e::StartBatch(1);
  // The value is in hundredths of a degree, so 5000 means a 50-degree target for key 13.
  batch[6] = 5000;  // position 6: key 13 in both designs
  struct Case {
    const char* name;
    Peer peer;
    std::vector<uint8_t> message;
  };
  const Case cases[] = {
      {"joint command", Peer::kMover, Joint('J', 13, 5000)},
      {"batch", Peer::kBatch, e2e::Bytes(batch)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    ASSERT_TRUE(s.ok() && s.Run("boot\n"));
    size_t mark = s.Mark();
    // This first joint command sends its vector at once, and the robot then holds that vector.
    ASSERT_TRUE(s.Run("mover J 12 2000\n"));
    ASSERT_EQ(s.JointVectors(mark).size(), 1u);
    ASSERT_TRUE(s.robot().Holds());

    mark = s.Mark();
    ASSERT_TRUE(s.Send(c.peer, c.message));
    EXPECT_TRUE(s.Since(mark, "vector").empty());
    // The target is planned while the vector is held (moveFrames > 0), but no frame has been
    // generated yet (elapsedFrames 0).
    EXPECT_DOUBLE_EQ(s.State(13).targetAngle, 50.0);
    EXPECT_GT(s.State(13).moveFrames, 0u);
    EXPECT_EQ(s.State(13).elapsedFrames, 0u);
    EXPECT_EQ(s.State(12).elapsedFrames, 1u) << "no frame generated while held";

    mark = s.Mark();
    // The next ready signal sends one vector that carries the next frame of both joints.
    ASSERT_TRUE(s.Run("ready\n"));
    ASSERT_EQ(s.JointVectors(mark).size(), 1u);
    EXPECT_EQ(s.Track(mark, 12).size(), 1u);
    EXPECT_EQ(s.Track(mark, 13).size(), 1u);
    EXPECT_EQ(s.State(12).elapsedFrames, 2u);
    EXPECT_EQ(s.State(13).elapsedFrames, 1u);
  }
}

TEST(CommandsMover, FramesByteIsClampedAndPlayCountSetsTheRepeats) {
  struct Case {
    uint8_t frames;
    uint16_t count;
    uint8_t mtnFramesPerVector;
    uint16_t repeatCount;
  };
  // Frames are clamped to 2..16 (0 and 1 give 2; 17 and 255 give 16). The repeat count is the play
  // count minus one: 65535 gives 65534.
  const Case cases[] = {
      {0, 1, 2, 0}, {1, 3, 2, 2}, {2, 2, 2, 1}, {9, 7, 9, 6}, {16, 1, 16, 0}, {17, 1, 16, 0}, {255, 65535, 16, 65534},
  };
  e2e::MotionDir dir;
  Service s("KTV-3", dir.path());
  ASSERT_TRUE(s.ok() && s.Run("boot\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.frames));
    const size_t mark = s.Mark();
    // The file "MISSING" is not in the directory, so each case only exercises the counters and the
    // failed load.
    ASSERT_TRUE(s.Send(Peer::kMover, Play("MISSING", c.count, c.frames)));
    EXPECT_EQ(s.q().mtnFramesPerVector, c.mtnFramesPerVector);
    EXPECT_EQ(s.q().repeatCount, c.repeatCount);
    // Kept although the file is not there.
    EXPECT_EQ(s.Logs(mark), std::vector<std::string>{"Quelbor::LoadMTN(): stat\n"});
    EXPECT_EQ(s.q().MoverState(), QLBR_READY);
    EXPECT_EQ(s.q().motion, nullptr);
    EXPECT_EQ(s.Readies(mark, kMoverName), 1u);
  }
}

// The name is the 12-byte field up to its first NUL; each file here has its
// own number of key frames, so the one loaded tells which path was opened.
TEST(CommandsMover, NameIsTheFieldUpToItsFirstNul) {
  using namespace std::string_literals;
  struct Case {
    std::string field;
    uint16_t count;
    // Each written file has a distinct key-frame count, so the count of the loaded motion tells
    // which name was used.
    int keyFrames;  // of the file loaded; 0: none
    const char* log;
  };
  const Case cases[] = {
      // A 13th byte would be the play count's low byte 'M'.
      {"ABCDEFGHIJKL"s, 'M', 3, nullptr},
      {"ABCDEFGHIJK\0"s, 1, 6, nullptr},
      {"WALK\0\0\0\0\0\0\0\0"s, 1, 4, nullptr},
      {"WALK\0XYZ\0\0\0\0"s, 1, 4, nullptr},
      {"WALKXYZ\0\0\0\0\0"s, 1, 5, nullptr},
      {"WALK\0/../\x01\x7f\\"s, 1, 4, nullptr},
      {"LOST\0WALK\0\0\0"s, 1, 0, "Quelbor::LoadMTN(): stat\n"},
  };
  e2e::MotionDir dir;
  dir.Write("ABCDEFGHIJKL", 1, 3);
  dir.Write("ABCDEFGHIJKLM", 1, 7);
  dir.Write("WALK", 1, 4);
  dir.Write("WALKXYZ", 1, 5);
  dir.Write("ABCDEFGHIJK", 1, 6);
  Service s("KTV-3", dir.path());
  ASSERT_TRUE(s.ok() && s.Run("boot\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // The field must be exactly 12 bytes, or Play would build a different message.
    ASSERT_EQ(c.field.size(), 12u);
    const size_t mark = s.Mark();
    ASSERT_TRUE(s.Send(Peer::kMover, Play(c.field, c.count, 16)));
    if (c.keyFrames == 0) {
      EXPECT_EQ(s.q().motion, nullptr);
      EXPECT_EQ(s.q().MoverState(), QLBR_READY);
      EXPECT_EQ(s.Logs(mark), std::vector<std::string>{c.log});
    } else {
      ASSERT_NE(s.q().motion, nullptr);
      EXPECT_EQ(s.q().motion->numKeyFrames, c.keyFrames);
      EXPECT_EQ(s.q().MoverState(), QLBR_MTN_PLAY) << "near home: plays at once";
      EXPECT_TRUE(s.Logs(mark).empty());
      // Back to QLBR_READY for the next name.
      ASSERT_TRUE(s.Run("play x 0\nrun\n"));
      ASSERT_EQ(s.q().MoverState(), QLBR_READY);
    }
  }
}

TEST(CommandsMover, NamesThatAreNoPlainFileNameAreRefused) {
  using namespace std::string_literals;
  struct Case {
    std::string field;
    const char* log;
  };
  // Refused names are logged with bytes below 0x20, the backslash and 0x7f shown as \xNN escapes.
  // The empty, ".", ".." and slash-bearing names are refused as well.
  const Case cases[] = {
      {std::string(12, '\0'), "Quelbor::LoadMTN(): bad name \"\"\n"},
      {"."s, "Quelbor::LoadMTN(): bad name \".\"\n"},
      {".."s, "Quelbor::LoadMTN(): bad name \"..\"\n"},
      {"WALK/"s, "Quelbor::LoadMTN(): bad name \"WALK/\"\n"},
      {"../WALK"s, "Quelbor::LoadMTN(): bad name \"../WALK\"\n"},
      {"a\\WALK"s, "Quelbor::LoadMTN(): bad name \"a\\x5cWALK\"\n"},
      {"\x1b[2JWALK"s, "Quelbor::LoadMTN(): bad name \"\\x1b[2JWALK\"\n"},
      {"WALK\x7f"s, "Quelbor::LoadMTN(): bad name \"WALK\\x7f\"\n"},
      {"WALK\n"s, "Quelbor::LoadMTN(): bad name \"WALK\\x0a\"\n"},
      // Bytes from 0x80 up are a name like any other.
      {"WALK\xc3\xa9"s, "Quelbor::LoadMTN(): stat\n"},
  };
  e2e::MotionDir dir;
  dir.Write("WALK", 1, 2);
  Service s("KTV-3", dir.path());
  ASSERT_TRUE(s.ok() && s.Run("boot\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // A loaded motion, which the refused name releases.
    ASSERT_TRUE(s.Send(Peer::kMover, Play("WALK", 1, 16)) && s.Run("run\n"));
    ASSERT_NE(s.q().motion, nullptr);
    ASSERT_EQ(s.q().MoverState(), QLBR_READY);

    const size_t mark = s.Mark();
    ASSERT_TRUE(s.Send(Peer::kMover, Play(c.field, 1, 16)));
    EXPECT_EQ(s.Logs(mark), std::vector<std::string>{c.log});
    EXPECT_EQ(s.q().motion, nullptr);
    EXPECT_EQ(s.q().MoverState(), QLBR_READY);
    EXPECT_EQ(s.Readies(mark, kMoverName), 1u);
  }
}

// Play count 0 stops the repeats and answers every connected sender, in any
// state; any other count sets repeats and frames in any state, and only
// QLBR_READY loads the named file.
TEST(CommandsMover, MotionCommandInEveryState) {
  for (const int32_t state : kStates) {
    SCOPED_TRACE(StateName(state));
    e2e::MotionDir dir;
    dir.Write("OTHER", 1, 5);
    Service s("KTV-3", dir.path());
    ASSERT_TRUE(s.ok() && e2e::Reach(s, dir, state));
    // A second sender on the mover connection, to tell a reply to everyone apart from a reply to
    // the sender only.
    e2e::SecondMoverSender second(s.host());
    ASSERT_TRUE(second.Connected());
    // The motion and frames setting as Reach left them, to prove that count 0 changes neither.
    const MTNMotion* motion = s.q().motion.get();
    const uint8_t frames = s.q().mtnFramesPerVector;

    size_t mark = s.Mark();
    // Count 0 with a valid name still loads nothing, even in QLBR_READY.
    ASSERT_TRUE(s.Send(Peer::kMover, Play("OTHER", 0, 9)));
    EXPECT_EQ(s.q().repeatCount, 0);
    EXPECT_EQ(s.q().mtnFramesPerVector, frames) << "count 0 leaves the frames alone";
    EXPECT_EQ(s.q().MoverState(), state);
    EXPECT_EQ(s.q().motion.get(), motion) << "count 0 loads nothing";
    EXPECT_TRUE(s.Logs(mark).empty());
    EXPECT_EQ(s.Readies(mark, kMoverName), 1u);
    EXPECT_EQ(s.Readies(mark, e2e::SecondMoverSender::kName), 1u) << "every connected sender";

    mark = s.Mark();
    // Count 4 sets 3 repeats and 7 frames in every state. Only QLBR_READY goes on to load OTHER.
    ASSERT_TRUE(s.Send(Peer::kMover, Play("OTHER", 4, 7)));
    EXPECT_EQ(s.q().repeatCount, 3);
    EXPECT_EQ(s.q().mtnFramesPerVector, 7);
    EXPECT_EQ(s.Readies(mark, kMoverName), 1u);
    EXPECT_EQ(s.Readies(mark, e2e::SecondMoverSender::kName), 0u) << "only the sender";
    if (state != QLBR_READY) {
      EXPECT_EQ(s.q().MoverState(), state);
      EXPECT_EQ(s.q().motion.get(), motion) << "the name is ignored";
      EXPECT_TRUE(s.Logs(mark).empty());
      continue;
    }
    ASSERT_NE(s.q().motion, nullptr);
    EXPECT_EQ(s.q().motion->numKeyFrames, 5);
    EXPECT_EQ(s.q().MoverState(), QLBR_MTN_PLAY);
    // Already at its first key frame: the first report and motion vector go
    // out within the message, before the ready signal.
    const std::vector<sim::Event>& e = s.Since(mark, "report");
    ASSERT_EQ(e.size(), 1u);
    ASSERT_EQ(s.MotionVectors(mark), 1u);
    const std::vector<sim::Event> replies = s.Since(mark, "ready-reply");
    ASSERT_EQ(replies.size(), 1u);
    // The report and the motion vector are both emitted before the ready reply to this message.
    EXPECT_LT(e[0].seq, replies[0].seq);
    EXPECT_LT(s.Since(mark, "vector")[0].seq, replies[0].seq);
  }
}

// Without a motion vector nothing can carry a motion's frames: the file is
// loaded, released again with a word in the log, and the service stays ready
// for joint commands.
TEST(CommandsMover, MotionFileWithoutAMotionVectorIsReleased) {
  e2e::MotionDir dir;
  dir.Write("WALK", 1, 3);
  Service s("KTV-3", dir.path());
  // The "fail-vector 20 5" step before boot leaves the service in QLBR_READY with no motion
  // region, which the asserts below rely on.
  ASSERT_TRUE(s.ok() && s.Run("fail-vector 20 5\nboot\n"));
  ASSERT_EQ(s.q().MoverState(), QLBR_READY);
  ASSERT_EQ(s.q().mtnRegion, nullptr);
  size_t mark = s.Mark();
  ASSERT_TRUE(s.Send(Peer::kMover, Play("WALK", 2, 4)));
  // The file itself loads; the release says why, at priority 1.
  const std::vector<sim::Event> logs = s.Since(mark, "log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].priority, 1);
  EXPECT_EQ(logs[0].text, "Quelbor::StartMotion() : no motion command vector, motion released\n");
  EXPECT_EQ(s.q().motion, nullptr);
  EXPECT_EQ(s.q().MoverState(), QLBR_READY);
  // The counters are set before the load, so they keep count 2 minus one and 4 frames even though
  // the motion is released.
  EXPECT_EQ(s.q().repeatCount, 1);
  EXPECT_EQ(s.q().mtnFramesPerVector, 4);
  EXPECT_TRUE(s.Since(mark, "vector").empty());
  EXPECT_TRUE(s.Since(mark, "report").empty());
  EXPECT_EQ(s.Readies(mark, kMoverName), 1u);
  mark = s.Mark();
  // Joint commands still send their vectors without the motion vector.
  ASSERT_TRUE(s.Send(Peer::kMover, Joint('J', 12, 1000)));
  EXPECT_EQ(s.JointVectors(mark).size(), 1u);
}

// Count 0 during playback: the pass under way is the last.
TEST(CommandsMover, PlayCountZeroEndsPlaybackAfterThePassUnderWay) {
  e2e::MotionDir dir;
  dir.Write("LONG", 1, 10);
  // The motion-vector count of one uninterrupted pass, measured by the first service and compared
  // against the second.
  size_t once = 0;
  {
    Service s("KTV-3", dir.path());
    ASSERT_TRUE(s.ok() && s.Run("boot\n"));
    const size_t mark = s.Mark();
    ASSERT_TRUE(s.Send(Peer::kMover, Play("LONG", 1, 2)) && s.Run("run\n"));
    EXPECT_EQ(s.q().MoverState(), QLBR_READY);
    once = s.MotionVectors(mark);
    // Ten key frames give nine intervals, and with 2 frames per vector each interval fills one
    // vector.
    ASSERT_EQ(once, 9u) << "nine key-frame intervals, one per vector";
  }
  Service s("KTV-3", dir.path());
  ASSERT_TRUE(s.ok() && s.Run("boot\n"));
  const size_t mark = s.Mark();
  ASSERT_TRUE(s.Send(Peer::kMover, Play("LONG", 5, 2)));
  // Three ready signals put the first pass under way before the count-0 command arrives.
  ASSERT_TRUE(s.Run("ready 3\n"));
  // Count 0 leaves the frames setting alone, so the 16 given here is not applied. The vectors keep
  // at most the 2 frames set at the start.
  ASSERT_TRUE(s.Send(Peer::kMover, Play("LONG", 0, 16)) && s.Run("run\n"));
  EXPECT_EQ(s.q().MoverState(), QLBR_READY);
  // The playback stops after the pass under way, so exactly one pass's worth of motion vectors is
  // sent.
  EXPECT_EQ(s.MotionVectors(mark), once);
  for (const sim::Event& v : s.Since(mark, "vector")) {
    for (const sim::VectorEntry& entry : v.entries) EXPECT_LE(entry.frames.size(), 2u) << "frames setting kept";
  }
}

}  // namespace
