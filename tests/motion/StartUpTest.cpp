// What init and start leave behind: the batch seeds, the two vectors as
// prepared, the state after start, and the design read from a full buffer.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "EngineFixture.h"

namespace enginetest {
namespace {

// Adds nothing to Engine; the tests use its Make, Fresh, Load, Logs, ClearLogs and Vector helpers
// under this suite name.
class StartUpTest : public Engine {};

// The cache is read as three blocks of 18: targets at 0 to 17, speeds at 18 to 35 and
// accelerations at 36 to 53, so the speed for position i is batchCache[18 + i].
TEST_F(StartUpTest, BatchCacheIsSeededWithTheStartUpValues) {
  struct Case {
    const char* design;
    int16_t target[18];
  };
  // The two designs' targets differ only at positions 0 and 16 (-4300 and 500 for KTV-3, 0 for
  // PLQ-500); speed and acceleration are expected to be the same at every position for both.
  const Case kCases[] = {
      {"PLQ-500", {0, 0, 0, -300, -1000, 0, 3000, 0, 0, 2500, -1000, 0, 3000, 0, 0, 2500, 0, 0}},
      {"KTV-3", {-4300, 0, 0, -300, -1000, 0, 3000, 0, 0, 2500, -1000, 0, 3000, 0, 0, 2500, 500, 0}},
  };
  for (const Case& c : kCases) {
    // Names the design in any failure, since both designs otherwise give the same messages.
    SCOPED_TRACE(c.design);
    Quelbor& s = Make(c.design);
    for (int i = 0; i < 18; ++i) {
      EXPECT_EQ(s.batchCache[i], c.target[i]) << "target, position " << i;
      EXPECT_EQ(s.batchCache[18 + i], 6250) << "speed, position " << i;
      EXPECT_EQ(s.batchCache[36 + i], 4883) << "acceleration, position " << i;
    }
  }
}

// Both vectors as init prepares them: every entry a joint command for its
// joint's primitive, 16 frames; a joint that did not open carries -1 in each.
TEST_F(StartUpTest, VectorsAddressTheirJointsAndAFailedOpenCarriesMinusOne) {
  struct Case {
    const char* design;
    const char* failing;  // locator that does not open, or nullptr
    // The joint vector has 18 entries for every design; the motion vector has 15 for PLQ-500 and
    // 20 for KTV-3.
    uint32_t motionCount;
    std::vector<uint32_t> failedJointEntries;   // joint command vector
    std::vector<uint32_t> failedMotionEntries;  // motion command vector
  };
  // Each failing locator maps to the entries it should blank: for PLQ-500 the j2 joint is joint
  // entry 5 and motion entry 4, while the KTV-3 ear e5 has no joint entry, so only motion entry 4
  // carries -1.
  const Case kCases[] = {
      {"PLQ-500", nullptr, 15, {}, {}},
      {"KTV-3", nullptr, 20, {}, {}},
      {"PLQ-500", "PRM:/r2/c1/c2-Joint2:j2", 15, {5}, {4}},
      {"KTV-3", "PRM:/r6/c2-Joint2:62", 20, {17}, {19}},  // key 51
      {"KTV-3", "PRM:/r1/c1-Joint2:11", 20, {0}, {0}},    // key 1, not the ear that shares it
      {"KTV-3", "PRM:/r1/c1/c2/c3/e5-Joint4:15", 20, {}, {4}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.design) + " " + (c.failing ? c.failing : "all open"));
    // A new host for each case, so a fault armed for one case does not carry into the next.
    sim::Host& h = Fresh();
    // Makes the open of that one locator fail with -7, the code that the expected log line then
    // reports.
    if (c.failing != nullptr) h.faults().FailOpen(c.failing, -7);
    Quelbor& s = Make(c.design);

    std::vector<LogLine> failures;
    // Keeps only lines tagged 1, the tag the failure messages in these tests carry; lines tagged
    // -2 name calls.
    for (const LogLine& log : Logs()) {
      if (log.first == 1) failures.push_back(log);
    }
    if (c.failing != nullptr) {
      // One failed open gives exactly one failure line, whether the locator was a joint or an ear.
      EXPECT_EQ(failures, (std::vector<LogLine>{{1, "Quelbor::OpenPrimitives() : VEXA::OpenPrimitive() FAILED -7"}}));
    } else {
      EXPECT_TRUE(failures.empty());
    }

    const OCommandVectorData* joints = Vector(s.commandRegion);
    const OCommandVectorData* motion = Vector(s.mtnRegion);
    // ASSERT rather than EXPECT: the loops below call GetInfo up to numData, so a wrong count must
    // end the case.
    ASSERT_EQ(joints->numData, 18u);
    ASSERT_EQ(motion->numData, c.motionCount);
    // Checks each entry's type and frame count. A listed entry must carry -1. Any other entry
    // needs a primitive id at or above kFirstPrimitive that no earlier entry of the same vector
    // used. seen also records -1s, but they are never checked for repeats, so several failed
    // entries may share -1.
    auto expectEntries = [](const OCommandVectorData* v, const std::vector<uint32_t>& failed, const char* which) {
      std::vector<PrimitiveId> seen;
      for (uint32_t i = 0; i < v->numData; ++i) {
        const OCommandInfo* info = v->GetInfo(i);
        EXPECT_EQ(info->type, kJointCommandType) << which << " " << i;
        EXPECT_EQ(info->numFrames, 16u) << which << " " << i;
        const bool fails = std::find(failed.begin(), failed.end(), i) != failed.end();
        if (fails) {
          EXPECT_EQ(info->primitiveId, -1) << which << " " << i;
        } else {
          EXPECT_GE(info->primitiveId, sim::Robot::kFirstPrimitive) << which << " " << i;
          EXPECT_EQ(std::count(seen.begin(), seen.end(), info->primitiveId), 0)
              << which << " entry " << i << " repeats a primitive";
        }
        seen.push_back(info->primitiveId);
      }
    };
    expectEntries(joints, c.failedJointEntries, "joint vector");
    expectEntries(motion, c.failedMotionEntries, "motion vector");
    // The motion vector's joints are the joint vector's, apart from the ears.
    for (uint32_t m = 0; m < c.motionCount; ++m) {
      // Entries 4 and 5 of a 20-entry motion vector are the ears, which have no place in the joint
      // vector.
      if (c.motionCount == 20 && (m == 4 || m == 5)) continue;
      bool found = false;
      // A failed entry still matches: in the r6/c2 case, motion entry 19 and joint entry 17 both
      // carry -1.
      for (uint32_t j = 0; j < 18; ++j)
        found = found || joints->GetInfo(j)->primitiveId == motion->GetInfo(m)->primitiveId;
      EXPECT_TRUE(found) << "motion entry " << m;
    }
  }
}

// The service's steps for the state after start.
TEST_F(StartUpTest, StartLeavesTheStateAndLogThatItsPathGives) {
  struct Case {
    const char* name;
    bool init, destroy;
    // 18 is the joint command vector's entry count and 20 the motion vector's, so each value fails
    // just one of the two vectors.
    uint32_t failVectorCount;  // 0: none fails
    int32_t state;
    std::vector<LogLine> logs;  // from start on
  };
  const LogLine kStart{-2, "Quelbor::DoStart()\n"};
  const LogLine kAlign{-2, "Quelbor::AdjustDiffJointValue()\n"};
  const LogLine kNotInit{1, "Quelbor::DoStart() : not initialised, or destroyed\n"};
  // Only the command vector is required. Without the motion vector, start-up still reaches
  // QLBR_START and logs the alignment step. A missing command vector, no init or a destroy leaves
  // QLBR_IDLE.
  const Case kCases[] = {
      {"initialised: the hold waits for the robot", true, false, 0, QLBR_START, {kStart, kAlign}},
      {"motion vector missing: start-up goes on", true, false, 20, QLBR_START, {kStart, kAlign}},
      {"command vector missing: start-up ends",
       true,
       false,
       18,
       QLBR_IDLE,
       {kStart, {1, "Quelbor::DoStart() : no command vector, start-up ended\n"}}},
      {"never initialised", false, false, 0, QLBR_IDLE, {kStart, kNotInit}},
      {"destroyed", true, true, 0, QLBR_IDLE, {kStart, kNotInit}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    sim::Host& h = Fresh();
    // Armed before the service is loaded and initialised, since init is where the vectors are
    // prepared.
    if (c.failVectorCount != 0) h.FailVector(c.failVectorCount, -3);
    Quelbor& s = Load();
    if (c.init) h.Lifecycle(SystemEventKind::Init);
    if (c.destroy) h.Lifecycle(SystemEventKind::Destroy);
    // Clearing here keeps the init and destroy messages out, so the comparison sees only what
    // start wrote.
    ClearLogs();
    h.Lifecycle(SystemEventKind::Start);
    // Start reports oSUCCESS on every path, the failing ones included; only the state and the log
    // tell the paths apart.
    EXPECT_EQ(h.LifecycleResult(SystemEventKind::Start), oSUCCESS);
    EXPECT_EQ(s.MoverState(), c.state);
    EXPECT_EQ(Logs(), c.logs);
    // Stop brings every path back to QLBR_IDLE, including those that never left it.
    h.Lifecycle(SystemEventKind::Stop);
    EXPECT_EQ(s.MoverState(), QLBR_IDLE);
  }
}

// The platform may fill the whole 32-byte buffer; the name read is its first
// 31 bytes, and only the exact text "KTV-3" selects the second design.
TEST_F(StartUpTest, DesignNameFromAFullBuffer) {
  struct Case {
    std::string bytes;
    DesignId index;
    std::string logged;
  };
  // "KTV-3" plus 27 bytes fills all 32 with no NUL. The name read is then its first 31 bytes,
  // "KTV-3" plus 26 x, which is not the exact text and so selects the first design.
  const Case kCases[] = {
      {std::string("KTV-3") + std::string(27, 'x'), DesignId::kFirst, "KTV-3" + std::string(26, 'x')},
      {std::string("KTV-3\0", 6) + std::string(26, 'y'), DesignId::kSecond, "KTV-3"},
      {std::string(32, 'Z'), DesignId::kFirst, std::string(31, 'Z')},
  };
  for (const Case& c : kCases) {
    Fresh();
    // The text as read is streamed with the check, so a wrong index shows which name caused it.
    EXPECT_EQ(Load(c.bytes).designIndex(), c.index) << c.logged;
    const std::vector<LogLine> logs = Logs();
    ASSERT_FALSE(logs.empty());
    // The detection message is the first log line after Load and shows the name as read, cut to 31
    // bytes.
    EXPECT_EQ(logs[0].second, "Robot design detected: " + c.logged + "\n");
  }
}

// Spot checks of the two designs' tables, with the motion joint lists in full.
TEST(DesignTablesTest, SpotChecks) {
  struct Constants {
    int jointCount, motionJointCount, devices, keys;
    const char* code;
    std::vector<JointKey> motionKeys;
  };
  // The second design's table carries the code PLQ-6000, while detection looks for KTV-3. Its
  // motion list reuses keys 1 and 2 at positions 4 and 5, the ears, whose devices at indexes 4 and
  // 5 below carry those keys.
  const Constants kConstants[2] = {
      {18, 15, 45, 53, "PLQ-500", {1, 2, 3, 11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 42, 43}},
      {18, 20, 65, 73, "PLQ-6000", {1, 2, 3, 4, 1, 2, 11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 42, 43, 52, 51}},
  };
  for (int d = 0; d < 2; ++d) {
    const design::Descriptor& t = design::Get(static_cast<DesignId>(d));
    const Constants& c = kConstants[d];
    EXPECT_EQ(t.jointCount, c.jointCount) << d;
    EXPECT_EQ(t.motionJointCount, c.motionJointCount) << d;
    EXPECT_EQ(t.deviceCount, c.devices) << d;
    EXPECT_EQ(t.keyCount, c.keys) << d;
    EXPECT_STREQ(t.designCode, c.code);
    EXPECT_STREQ(t.motionDirectory, "/KD/VEXA/MW/DATA/P/");
    std::vector<JointKey> motionKeys;
    // MotionKeyAt gives the keys in motion order, so the lists are compared position by position,
    // repeats included.
    for (int i = 0; i < t.motionJointCount; ++i) motionKeys.push_back(design::MotionKeyAt(t, i));
    EXPECT_EQ(motionKeys, c.motionKeys) << d;
  }

  struct Device {
    int design, index;
    const char* locator;  // nullptr: a key without a device
    JointKey key;
  };
  // The key tables run past the device tables: PLQ-500 has 45 devices and 53 keys, so indexes 45
  // to 52 have a key but no locator, ending with key 99. Keys 51 and 52 fall on the r6 pair in
  // opposite order in the two designs.
  const Device kDevices[] = {
      {0, 4, "PRM:/r1/c1/c2/c3/f1-Sensor:f1", 5},
      {0, 11, "PRM:/r1/c1/c2/c3/e1-Joint3:j5", 1},
      {0, 19, "PRM:/r1/c1/c2/c3/l7-LED2:l7", 7},
      {0, 36, "PRM:/r6/c1-Joint2:j1", 51},
      {0, 37, "PRM:/r6/c2-Joint2:j2", 52},
      {0, 44, "PRM:/a3-Sensor:a3", 63},
      {0, 45, nullptr, 64},
      {0, 52, nullptr, 99},
      {1, 4, "PRM:/r1/c1/c2/c3/e5-Joint4:15", 1},
      {1, 5, "PRM:/r1/c1/c2/c3/e6-Joint4:16", 2},
      {1, 7, "PRM:/r1/c1/c2/c3/p1-Sensor:p1", 53},
      {1, 31, "PRM:/r1/c1/c2/c3/m1-Mic:M1", 91},
      {1, 48, "PRM:/r6/c1-Joint2:61", 52},
      {1, 49, "PRM:/r6/c2-Joint2:62", 51},
      {1, 51, "PRM:/p1-Sensor:p1", 55},
      {1, 64, "PRM:/a3-Sensor:a3", 63},
      {1, 65, nullptr, 64},
      {1, 72, nullptr, 99},
  };
  for (const Device& dev : kDevices) {
    const design::Descriptor& t = design::Get(static_cast<DesignId>(dev.design));
    SCOPED_TRACE(std::to_string(dev.design) + "/" + std::to_string(dev.index));
    // A case with a locator needs its index below deviceCount before the table is read; a key-only
    // case must lie at or past it.
    if (dev.locator != nullptr) {
      ASSERT_LT(dev.index, t.deviceCount);
      EXPECT_STREQ(t.locator[dev.index], dev.locator);
    } else {
      EXPECT_GE(dev.index, t.deviceCount);
    }
    // Every case, with or without a device, must index inside the key table.
    ASSERT_LT(dev.index, t.keyCount);
    EXPECT_EQ(t.key[dev.index], dev.key);
  }
}

// LegalTransition takes raw int32 values, so a value outside the named states can be passed in;
// such a value may take only the steps allowed from anywhere.
TEST(MoverStateTest, OnlyTheMachinesOwnStepsAreLegal) {
  const struct {
    int32_t from, to;
    bool legal;
  } cases[] = {
      // Start-up walks one stage at a time.
      {QLBR_START, QLBR_GAIN, true},
      {QLBR_GAIN, QLBR_POSTURE0, true},
      {QLBR_POSTURE2, QLBR_HOME, true},
      {QLBR_HOME, QLBR_READY, true},
      {QLBR_POSTURE0, QLBR_POSTURE2, false},
      {QLBR_START, QLBR_READY, false},
      // Only a motion file leaves QLBR_READY, and playback returns there.
      {QLBR_READY, QLBR_MTN_APPROACH, true},
      {QLBR_READY, QLBR_MTN_PLAY, false},
      {QLBR_READY, QLBR_POSTURE0, false},
      {QLBR_MTN_APPROACH, QLBR_MTN_PLAY, true},
      {QLBR_MTN_APPROACH, QLBR_READY, true},
      {QLBR_MTN_PLAY, QLBR_READY, true},
      {QLBR_MTN_PLAY, QLBR_MTN_APPROACH, false},
      {QLBR_IDLE, QLBR_READY, false},
      // Start, stop and destroy from anywhere, an unknown value included.
      {QLBR_MTN_PLAY, QLBR_IDLE, true},
      {QLBR_READY, QLBR_START, true},
      {QLBR_POSTURE1, QLBR_GAIN, true},
      {42, QLBR_IDLE, true},
      {42, QLBR_READY, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LegalTransition(c.from, c.to), c.legal) << c.from << " -> " << c.to;
  }
}

}  // namespace
}  // namespace enginetest
