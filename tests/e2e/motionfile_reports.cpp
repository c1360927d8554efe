// The CommandedValue report as the observer receives it: its size per
// design, the conversion to hundredths of a degree, and what it says for a
// joint that cannot be read.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/motionfile_fixture.h"

namespace {

using e2e::Cycle;
using e2e::MotionRun;

TEST(MotionFileReports, OneValueForTheIndexAndTwoPerMotionColumn) {
  struct Case {
    int design;
    size_t values;  // 62 and 82 bytes
  };
  for (const Case c : {Case{0, 31}, Case{1, 41}}) {
    MotionRun r(c.design);
    r.Boot();
    EXPECT_TRUE(r.sim().Of("report").empty()) << "no report during start-up";
    const std::vector<int32_t> at = r.Standing();
    r.Write("m", e2e::MotionOf(c.design, 4, [&](int k, int col) { return at[static_cast<size_t>(col)] + 100 * k; }));
    r.Play("m", 1, 2);
    r.ReadyUntilQuiet();
    const std::vector<sim::Event> reports = r.sim().Of("report");
    ASSERT_EQ(reports.size(), 5u) << "indices 0, 1, 2, 3, -1";
    for (const sim::Event& e : reports) {
      EXPECT_EQ(e.subject, "Quelbor.CommandedValue.short.S");
      EXPECT_EQ(e.values.size(), c.values) << "design " << c.design;
    }
  }
}

TEST(MotionFileReports, AnglesAreRoundedHundredthsOfADegreeKeptTo16Bits) {
  struct Case {
    int32_t micro;
    int centi;
  };
  const Case cases[] = {
      {1745, 10},
      {-1745, -10},
      {0, 0},
      {87, 0},
      {88, 1},
      {-88, -1},
      {6000000, -31159},
      {-6000000, 31159},
      {5720000, -32763},
      {INT32_MIN, 16593},
      {INT32_MAX, -16593},
      {785398, 4500},
      {3141593, 18000},
  };
  MotionRun r(1);
  r.Boot();
  const std::vector<int32_t> at = r.Standing();
  // Key frame 1 carries the cases in columns 6 onwards; the joints follow
  // them exactly, so the measured half reports them too.
  mtn::MotionSpec motionSpec = e2e::MotionOf(1, 2, [&](int k, int col) {
    const int i = col - 6;
    if (k == 0 || i < 0 || i >= static_cast<int>(std::size(cases))) return at[static_cast<size_t>(col)];
    return cases[i].micro;
  });
  r.Write("m", motionSpec);
  ASSERT_EQ(r.Play("m", 1, 2).reportIndices, std::vector<int>{0});
  const Cycle end = r.Ready();
  ASSERT_EQ(end.reportIndices, (std::vector<int>{1, -1}));
  const std::vector<int>& v = end.reports[0].values;
  ASSERT_EQ(v.size(), 41u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(v[1 + 6 + i], cases[i].centi) << "file value " << cases[i].micro;
    EXPECT_EQ(v[1 + 20 + 6 + i], cases[i].centi) << "measured " << cases[i].micro;
  }
}

TEST(MotionFileReports, AJointThatCannotBeReadIsReportedWhereTheServiceHasIt) {
  // Joint 11 reports the angle the service last commanded it to (its last
  // frame); an ear, which the service never commands, reports 0.
  MotionRun r(1);
  r.Boot("fail-read 11\nfail-read PRM:/r1/c1/c2/c3/e5-Joint4:15\n");
  const PrimitiveId key11 = r.Primitive("PRM:/r2/c1-Joint2:21");
  int32_t lastFrame = 0;
  for (const sim::Event& v : r.sim().Of("vector")) {
    for (const sim::VectorEntry& e : v.entries) {
      if (e.primitive == key11 && !e.frames.empty()) lastFrame = e.frames.back();
    }
  }
  ASSERT_NE(lastFrame, 0);
  r.robot().SetAngle("PRM:/r2/c1-Joint2:21", 1234567);  // not what the service sees
  r.robot().SetAngle("PRM:/r1/c1/c2/c3/e5-Joint4:15", 7654321);
  const std::vector<int32_t> at = r.Standing();
  mtn::MotionSpec motionSpec = e2e::MotionOf(1, 2, [&](int k, int col) {
    // Joint 11's column starts where the service has the joint.
    return (col == 6 ? lastFrame : at[static_cast<size_t>(col)]) + 100 * k;
  });
  r.Write("m", motionSpec);
  const Cycle play = r.Play("m");
  ASSERT_EQ(play.reportIndices, std::vector<int>{0});
  const std::vector<int>& v = play.reports[0].values;
  const auto centi = [](int32_t micro) { return static_cast<int>(std::nearbyint(mtn::MicroToDegrees(micro) * 100.0)); };
  EXPECT_EQ(v[1 + 20 + 6], centi(lastFrame));
  EXPECT_EQ(v[1 + 20 + 4], 0);
  EXPECT_EQ(v[1 + 20 + 5], centi(r.robot().Angle("PRM:/r1/c1/c2/c3/e6-Joint4:16")));
}

}  // namespace
