// Playing motion files through the host: the approach to key frame 0, the
// motion vectors with two frames per key-frame interval, repeats, the end of
// a motion, the joints a motion leaves alone, and the second design's ears.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/motionfile_fixture.h"

namespace {

using e2e::Cycle;
using e2e::MotionRun;

constexpr int kFirst = 0;
constexpr int kSecond = 1;
constexpr uint32_t kJointCommandType = 0x103;
constexpr int kEarColumns[2] = {4, 5};
constexpr int kKey11Column = 6;  // both designs

// The joint keys of the joint list, second design, in vector order.
constexpr int kJointKeys[18] = {1, 2, 3, 4, 11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 42, 43, 52, 51};

// Frames of one column for the intervals K .. K + P: the midpoint a + (b - a) / 2
// (truncating towards zero), then b.
std::vector<int32_t> IntervalFrames(const mtn::MotionSpec& s, int K, int P, int col) {
  std::vector<int32_t> out;
  for (int j = 0; j < P; ++j) {
    const int64_t a = s.keyFrames[static_cast<size_t>(K + j)].values[static_cast<size_t>(col)];
    const int64_t b = s.keyFrames[static_cast<size_t>(K + j + 1)].values[static_cast<size_t>(col)];
    out.push_back(static_cast<int32_t>(a + (b - a) / 2));
    out.push_back(static_cast<int32_t>(b));
  }
  return out;
}

int32_t Micro(double degrees) { return mtn::DegreesToMicro(degrees); }

// Hundredths of a degree as the reports give them, for angles well inside 327 degrees.
int Centi(int32_t micro) { return static_cast<int>(std::nearbyint(mtn::MicroToDegrees(micro) * 100.0)); }

TEST(MotionFilePlayback, ApproachOnlyWhenAJointIsMoreThan45DegreesAway) {
  // Joint 2 cannot be read, so the service keeps its own angle for it: 0.0
  // after start-up, then 125.5 and 45.0 exactly after two moves with a cruise
  // phase at the start-up speed and acceleration (a float, so every sum of
  // the profile is exact), each ending half a degree plus a bit short of its
  // target. No pair of readable angles in micro-radians is exactly 45.0
  // degrees apart. Its column's key frame 0 is then set against 45.0; joint
  // 11's column lies 10 degrees from where that joint stands, which only an
  // approach closes.
  struct Case {
    const char* what;
    int32_t joint2KeyFrame0;
    bool approach;
  };
  const Case cases[] = {
      {"exactly 45.0 degrees", 0, false},
      {"one micro-radian inside", 1, false},
      {"one micro-radian beyond", -1, true},
      {"45.1 degrees", -1745, true},
  };
  for (const Case& c : cases) {
    MotionRun r(kSecond);
    r.Boot("fail-read 2\n");
    ASSERT_TRUE(r.sim().Run("mover J 2 12630\nrun\nmover J 2 4430\nrun\n")) << r.sim().error();
    ASSERT_EQ(r.Measured(1), 785398) << "joint 2 is not where the moves should have left it";

    const std::vector<int32_t> at = r.Standing();
    const int32_t key11Target = at[kKey11Column] + Micro(10.0);
    mtn::MotionSpec motionSpec = e2e::MotionOf(kSecond, 3, [&](int k, int col) {
      if (col == 1) return c.joint2KeyFrame0 + 100 * k;
      if (col == kKey11Column) return key11Target + 100 * k;
      return at[static_cast<size_t>(col)] + 100 * k;
    });
    r.Write("m", motionSpec);
    const Cycle play = r.Play("m");
    ASSERT_EQ(play.moverReplies.size(), 1u) << c.what;
    const uint64_t replied = play.moverReplies[0].seq;

    if (!c.approach) {
      // Playing starts within the message, before its ready reply.
      EXPECT_TRUE(play.jointVectors.empty()) << c.what;
      ASSERT_EQ(play.reportIndices, std::vector<int>{0}) << c.what;
      ASSERT_EQ(play.motionVectors.size(), 1u) << c.what;
      EXPECT_LT(play.reports[0].seq, replied) << c.what;
      EXPECT_LT(play.motionVectors[0].seq, replied) << c.what;
      continue;
    }
    // Joint vectors first, and every joint goes to key frame 0, joint 11 too.
    EXPECT_TRUE(play.reports.empty()) << c.what;
    EXPECT_TRUE(play.motionVectors.empty()) << c.what;
    ASSERT_EQ(play.jointVectors.size(), 1u) << c.what;
    const PrimitiveId key2 = r.Primitive(r.Locator(1));
    const PrimitiveId key11 = r.Primitive(r.Locator(kKey11Column));
    EXPECT_EQ(e2e::Moving(play.jointVectors[0]), (std::vector<PrimitiveId>{key2, key11})) << c.what;
    int approachCycles = 0;
    Cycle first;
    for (;;) {
      Cycle cy = r.Ready();
      if (!cy.reports.empty()) {
        first = cy;
        break;
      }
      ASSERT_EQ(cy.jointVectors.size(), 1u) << c.what;
      ASSERT_TRUE(cy.motionVectors.empty()) << c.what;
      ASSERT_LT(++approachCycles, 1000) << c.what;
    }
    EXPECT_GT(approachCycles, 10) << c.what;
    ASSERT_EQ(first.reportIndices, std::vector<int>{0}) << c.what;
    ASSERT_EQ(first.motionVectors.size(), 1u) << c.what;
    EXPECT_TRUE(first.jointVectors.empty()) << c.what;
    const std::vector<int>& v = first.reports[0].values;
    EXPECT_NEAR(v[1 + 20 + kKey11Column], Centi(key11Target), 50) << c.what;
    EXPECT_NEAR(v[1 + 20 + 1], Centi(c.joint2KeyFrame0), 50) << c.what;
  }
}

struct Pass {
  std::vector<int> reports;  // key-frame indices reported in the cycle
  int frames;                // frames per entry of the motion vector sent, -1 for none
};

TEST(MotionFilePlayback, EachReadySignalPlaysTheNextStretchOfKeyFrames) {
  struct Case {
    int design;
    int keyFrames;
    int framesPerVector;
    int count;
    std::vector<Pass> cycles;  // the play command's, then one per ready signal
  };
  const Case cases[] = {
      {kSecond, 20, 16, 1, {{{0}, 16}, {{8}, 16}, {{16}, 6}, {{19, -1}, -1}}},
      {kSecond, 10, 16, 2, {{{0}, 16}, {{8}, 2}, {{9, 0}, 16}, {{8}, 2}, {{9, -1}, -1}}},
      {kFirst, 10, 16, 3, {{{0}, 16}, {{8}, 2}, {{9, 0}, 16}, {{8}, 2}, {{9, 0}, 16}, {{8}, 2}, {{9, -1}, -1}}},
      {kSecond, 6, 5, 1, {{{0}, 4}, {{2}, 4}, {{4}, 2}, {{5, -1}, -1}}},
      {kSecond, 4, 3, 1, {{{0}, 2}, {{1}, 2}, {{2}, 2}, {{3, -1}, -1}}},
      {kFirst, 5, 0, 1, {{{0}, 2}, {{1}, 2}, {{2}, 2}, {{3}, 2}, {{4, -1}, -1}}},
      {kSecond, 2, 16, 2, {{{0}, 2}, {{1, 0}, 2}, {{1, -1}, -1}}},
      {kSecond, 3, 200, 1, {{{0}, 4}, {{2, -1}, -1}}},
  };
  for (const Case& c : cases) {
    const std::string what = "N=" + std::to_string(c.keyFrames) + " F=" + std::to_string(c.framesPerVector) +
                             " count=" + std::to_string(c.count) + " design " + std::to_string(c.design);
    MotionRun r(c.design);
    r.Boot();
    const std::vector<int32_t> at = r.Standing();
    // Odd and even steps both ways, so that the midpoint's rounding shows.
    mtn::MotionSpec motionSpec = e2e::MotionOf(c.design, c.keyFrames, [&](int k, int col) {
      const int32_t step = (k * k * 37 + k * 101) * (col + 1);
      return at[static_cast<size_t>(col)] + (col % 2 == 0 ? step : -step);
    });
    r.Write("m", motionSpec);
    std::vector<PrimitiveId> primitives;
    for (int col = 0; col < r.columns(); ++col) primitives.push_back(r.Primitive(r.Locator(col)));

    for (size_t i = 0; i < c.cycles.size(); ++i) {
      const Cycle cy = i == 0 ? r.Play("m", c.count, c.framesPerVector) : r.Ready();
      const Pass& want = c.cycles[i];
      EXPECT_EQ(cy.reportIndices, want.reports) << what << ", cycle " << i;
      EXPECT_TRUE(cy.jointVectors.empty()) << what << ", cycle " << i;
      if (want.frames < 0) {
        EXPECT_TRUE(cy.motionVectors.empty()) << what << ", cycle " << i;
        continue;
      }
      ASSERT_EQ(cy.motionVectors.size(), 1u) << what << ", cycle " << i;
      ASSERT_FALSE(cy.reportIndices.empty()) << what << ", cycle " << i;
      const int K = cy.reportIndices.back();
      const std::vector<sim::VectorEntry>& entries = cy.motionVectors[0].entries;
      ASSERT_EQ(static_cast<int>(entries.size()), r.columns()) << what;
      for (int col = 0; col < r.columns(); ++col) {
        const sim::VectorEntry& e = entries[static_cast<size_t>(col)];
        EXPECT_EQ(e.type, kJointCommandType) << what << ", column " << col;
        EXPECT_EQ(e.primitive, primitives[static_cast<size_t>(col)]) << what << ", column " << col;
        EXPECT_EQ(e.frames, IntervalFrames(motionSpec, K, want.frames / 2, col))
            << what << ", cycle " << i << " column " << col;
      }
    }
    const Cycle after = r.Ready();
    EXPECT_TRUE(after.reports.empty() && after.motionVectors.empty() && after.jointVectors.empty()) << what;
  }
}

TEST(MotionFilePlayback, MidpointsTruncateTowardsZeroWithoutOverflow) {
  struct Case {
    int32_t a, b, midpoint;
  };
  const Case cases[] = {
      {-3, 0, -2},
      {0, -3, -1},
      {5, -4, 1},
      {-4, 5, 0},
      {INT32_MIN, INT32_MAX, -1},
      {INT32_MAX, INT32_MIN, 0},
      {INT32_MIN, 0, -1073741824},
      {INT32_MAX, -1, 1073741823},
      {7, 7, 7},
  };
  MotionRun r(kSecond);
  r.Boot();
  const std::vector<int32_t> at = r.Standing();
  // Column 6 + i carries case i from key frame 1 to key frame 2.
  mtn::MotionSpec motionSpec = e2e::MotionOf(kSecond, 3, [&](int k, int col) {
    const int i = col - 6;
    if (k == 0 || i < 0 || i >= static_cast<int>(std::size(cases))) return at[static_cast<size_t>(col)];
    return k == 1 ? cases[i].a : cases[i].b;
  });
  r.Write("m", motionSpec);
  const Cycle play = r.Play("m");
  ASSERT_EQ(play.motionVectors.size(), 1u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::vector<int32_t>& frames = play.motionVectors[0].entries[6 + i].frames;
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1], cases[i].a);
    EXPECT_EQ(frames[2], cases[i].midpoint) << cases[i].a << " to " << cases[i].b;
    EXPECT_EQ(frames[3], cases[i].b);
  }
}

TEST(MotionFilePlayback, AtTheEndTheJointsHoldWhereTheyStandAndTakeCommands) {
  MotionRun r(kSecond);
  r.Boot();
  const std::vector<int32_t> at = r.Standing();
  mtn::MotionSpec motionSpec =
      e2e::MotionOf(kSecond, 3, [&](int k, int col) { return at[static_cast<size_t>(col)] + Micro(3.0) * k; });
  r.Write("m", motionSpec);
  ASSERT_EQ(r.Play("m").reportIndices, std::vector<int>{0});
  const Cycle end = r.Ready();
  ASSERT_EQ(end.reportIndices, (std::vector<int>{2, -1}));
  EXPECT_TRUE(end.motionVectors.empty() && end.jointVectors.empty()) << "no vector in the cycle that ends";

  // The end report repeats the last key frame's values behind its -1.
  const std::vector<int>& last = end.reports[0].values;
  const std::vector<int>& ending = end.reports[1].values;
  ASSERT_EQ(last.size(), 41u);
  ASSERT_EQ(ending.size(), 41u);
  EXPECT_EQ(std::vector<int>(ending.begin() + 1, ending.end()), std::vector<int>(last.begin() + 1, last.end()));
  for (int col = 0; col < 20; ++col) {
    EXPECT_EQ(last[static_cast<size_t>(1 + col)], Centi(motionSpec.keyFrames[2].values[static_cast<size_t>(col)]));
    EXPECT_EQ(r.Measured(col), motionSpec.keyFrames[2].values[static_cast<size_t>(col)]) << "column " << col;
  }

  // Targets are the measured angles: a re-plan of any joint moves nothing.
  EXPECT_TRUE(r.ReadyUntilQuiet().empty());
  std::string replan;
  for (int key : kJointKeys) replan += "mover V " + std::to_string(key) + " 6250\n";
  const Cycle replanned = r.Step(replan + "ready\n");
  EXPECT_TRUE(replanned.jointVectors.empty()) << "a joint drifts after the motion";

  // Ready again: "J" moves its joint alone, and the next motion plays.
  const Cycle j = r.Step("mover J 12 -1234\n");
  ASSERT_EQ(j.jointVectors.size(), 1u);
  EXPECT_EQ(e2e::Moving(j.jointVectors[0]), std::vector<PrimitiveId>{r.Primitive("PRM:/r2/c1/c2-Joint2:22")});
}

// Joints outside the first design's motion columns (keys 4, 51 and 52):
// no approach target, no entry in the motion vector, no alignment at the end.
TEST(MotionFilePlayback, FirstDesignLeavesTheJointsWithoutColumnsAlone) {
  MotionRun r(kFirst);
  r.Boot();
  const char* const untouched[] = {"PRM:/r1/c1/c2/c3/c4-Joint2:j4", "PRM:/r6/c1-Joint2:j1", "PRM:/r6/c2-Joint2:j2"};
  std::vector<PrimitiveId> ids;
  for (const char* locator : untouched) {
    ids.push_back(r.Primitive(locator));
    // Moved by hand: the service's targets for them stay at home.
    r.robot().SetAngle(locator, r.robot().Angle(locator) + Micro(20.0));
  }
  const std::vector<int32_t> at = r.Standing();
  // Column 0 lies 50 degrees away: an approach.
  mtn::MotionSpec motionSpec = e2e::MotionOf(kFirst, 4, [&](int k, int col) {
    return at[static_cast<size_t>(col)] + (col == 0 ? Micro(50.0) : 0) + 2000 * k;
  });
  r.Write("m", motionSpec);
  std::vector<Cycle> cycles = {r.Play("m")};
  for (Cycle& c : r.ReadyUntilQuiet()) cycles.push_back(std::move(c));
  ASSERT_GT(cycles.size(), 3u);
  ASSERT_EQ(cycles.back().reportIndices.back(), -1);
  int approach = 0;
  for (const Cycle& c : cycles) {
    for (const sim::Event& v : c.jointVectors) {
      ++approach;
      for (PrimitiveId id : e2e::Moving(v)) EXPECT_TRUE(id != ids[0] && id != ids[1] && id != ids[2]) << id;
    }
    for (const sim::Event& v : c.motionVectors) {
      ASSERT_EQ(v.entries.size(), 15u);
      for (const sim::VectorEntry& e : v.entries)
        EXPECT_TRUE(e.primitive != ids[0] && e.primitive != ids[1] && e.primitive != ids[2]) << e.primitive;
    }
  }
  EXPECT_GT(approach, 0);
  // Their targets are still home: a re-plan takes exactly these three back.
  const Cycle replanned = r.Step("mover V 4 6250\nmover V 51 6250\nmover V 52 6250\nready\n");
  ASSERT_EQ(replanned.jointVectors.size(), 1u);
  EXPECT_EQ(e2e::Moving(replanned.jointVectors[0]), ids);
}

// The second design's ear columns 4 and 5 drive the ear devices, opened
// after the joints; the head joints 1 and 2 keep to columns 0 and 1.
TEST(MotionFilePlayback, SecondDesignEarColumnsDriveTheEars) {
  const char* const ear[2] = {"PRM:/r1/c1/c2/c3/e5-Joint4:15", "PRM:/r1/c1/c2/c3/e6-Joint4:16"};
  for (const bool approach : {false, true}) {
    MotionRun r(kSecond);
    r.Boot();
    const std::vector<sim::Event> opens = r.sim().Of("open");
    ASSERT_EQ(opens.size(), 20u);
    EXPECT_EQ(opens[18].locator, ear[0]);
    EXPECT_EQ(opens[19].locator, ear[1]);
    const PrimitiveId earId[2] = {opens[18].primitive, opens[19].primitive};
    ASSERT_NE(earId[0], earId[1]);
    ASSERT_EQ(r.Primitive(ear[0]), earId[0]);

    r.robot().SetAngle(ear[0], 200000);
    r.robot().SetAngle(ear[1], -300000);
    const std::vector<int32_t> at = r.Standing();
    // The ears' key frame 0 lies far from the ears and from the head joints,
    // which alone calls for no approach. Joint 11's column is 10 degrees off
    // (moved only by an approach), or 60 with `approach`.
    mtn::MotionSpec motionSpec = e2e::MotionOf(kSecond, 3, [&](int k, int col) {
      int32_t v = at[static_cast<size_t>(col)] + 1000 * k;
      if (col == kEarColumns[0]) v = Micro(150.0) + 3000 * k;
      if (col == kEarColumns[1]) v = Micro(-150.0) - 5000 * k;
      if (col == kKey11Column) v += Micro(approach ? 60.0 : 10.0);
      return v;
    });
    r.Write("m", motionSpec);
    std::vector<Cycle> cycles = {r.Play("m")};
    for (Cycle& c : r.ReadyUntilQuiet()) cycles.push_back(std::move(c));
    ASSERT_FALSE(cycles[0].moverReplies.empty());
    EXPECT_EQ(cycles[0].jointVectors.empty(), !approach) << "approach " << approach;

    const PrimitiveId head[2] = {r.Primitive(r.Locator(0)), r.Primitive(r.Locator(1))};
    bool firstReport = true;
    int played = 0;
    for (const Cycle& c : cycles) {
      for (const sim::Event& v : c.jointVectors) {
        // The approach leaves the head where column 0 and 1 want it: in place.
        for (PrimitiveId id : e2e::Moving(v)) EXPECT_TRUE(id != head[0] && id != head[1]) << "approach " << approach;
      }
      if (!c.reports.empty() && firstReport) {
        firstReport = false;
        const std::vector<int>& v = c.reports[0].values;
        ASSERT_EQ(v.size(), 41u);
        EXPECT_EQ(v[1 + 20 + 4], Centi(200000));
        EXPECT_EQ(v[1 + 20 + 5], Centi(-300000));
        EXPECT_EQ(v[1 + 20 + 0], Centi(at[0]));
        EXPECT_EQ(v[1 + 4], Centi(motionSpec.keyFrames[0].values[4]));
      }
      for (const sim::Event& v : c.motionVectors) {
        ++played;
        ASSERT_EQ(v.entries.size(), 20u);
        EXPECT_EQ(v.entries[0].primitive, head[0]);
        EXPECT_EQ(v.entries[1].primitive, head[1]);
        EXPECT_EQ(v.entries[4].primitive, earId[0]);
        EXPECT_EQ(v.entries[5].primitive, earId[1]);
        EXPECT_EQ(v.entries[4].frames, IntervalFrames(motionSpec, 0, 2, 4));
        EXPECT_EQ(v.entries[5].frames, IntervalFrames(motionSpec, 0, 2, 5));
        EXPECT_EQ(v.entries[0].frames, IntervalFrames(motionSpec, 0, 2, 0));
      }
    }
    EXPECT_EQ(played, 1);
    EXPECT_EQ(r.robot().Angle(ear[0]), motionSpec.keyFrames[2].values[4]);
    EXPECT_EQ(r.robot().Angle(r.Locator(0)), motionSpec.keyFrames[2].values[0]);
    // The end aligned the head joints with the head, not with the ears.
    const Cycle replanned = r.Step("mover V 1 6250\nmover V 2 6250\nready\n");
    EXPECT_TRUE(replanned.jointVectors.empty()) << "approach " << approach;
  }
}

}  // namespace
