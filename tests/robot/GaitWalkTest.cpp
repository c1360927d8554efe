// The gaits on the physics robot, held to the walk targets (see
// quelbor-mtn/WalkCheck.h; the gait benchmark prints the same figures). The
// physics runs in robot time, so these are checks of state, not of speed.
// Where a target's speed is beyond the servos' limits, the fastest walk
// within them is held to the rest of the target.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quelbor-mtn/Gait.h"
#include "quelbor-mtn/WalkCheck.h"

namespace {

using mtntool::GaitSpec;

mtntool::WalkFigures Walk(const mtntool::TargetWalk& asked, DesignId design) {
  mtntool::WalkFigures walk;
  std::string error;
  EXPECT_TRUE(mtntool::WalkOnPhysics(mtntool::MakeGait(asked.gait).motion, design, &walk, &error)) << error;
  return walk;
}

// The crawl meets every target, on both designs.
TEST(GaitWalk, CrawlMeetsItsTargets) {
  for (const DesignId design : {DesignId::kFirst, DesignId::kSecond}) {
    SCOPED_TRACE(design::Get(design).name);
    const mtntool::WalkTarget target = mtntool::WalkTargets()[1];
    ASSERT_EQ(target.kind, GaitSpec::Kind::kCrawl);
    const mtntool::TargetWalk asked = mtntool::TargetGait(target, design);
    const mtntool::WalkFigures walk = Walk(asked, design);
    EXPECT_EQ(mtntool::Judge(target, asked, walk), "ok");
  }
}

// The trot, short of its targets' speed and of their share of frames on two
// feet, goes straight, level and within every limit, at 75% of its speed
// or more.
TEST(GaitWalk, TrotGoesStraightLevelAndWithinTheLimits) {
  for (const DesignId design : {DesignId::kFirst, DesignId::kSecond}) {
    SCOPED_TRACE(design::Get(design).name);
    const mtntool::WalkTarget target = mtntool::WalkTargets()[0];
    ASSERT_EQ(target.kind, GaitSpec::Kind::kTrot);
    const mtntool::TargetWalk asked = mtntool::TargetGait(target, design);
    const mtntool::WalkFigures walk = Walk(asked, design);
    const std::string verdict = mtntool::Judge(target, asked, walk);
    for (const char* met : {"heading", "sideways", "tilt", "tipped"}) {
      EXPECT_EQ(verdict.find(met), std::string::npos) << verdict;
    }
    EXPECT_EQ(walk.findings, 0u) << verdict;
    EXPECT_GE(walk.Speed(), 0.75 * asked.speed) << verdict;
  }
}

// The trot turns in place at 20°/s or more and drifts 30 mm or less per 90°.
TEST(GaitWalk, TrotTurnsInPlace) {
  for (const DesignId design : {DesignId::kFirst, DesignId::kSecond}) {
    SCOPED_TRACE(design::Get(design).name);
    const mtntool::WalkTarget target = mtntool::WalkTargets()[2];
    ASSERT_EQ(target.speed[static_cast<size_t>(design)], 0);
    const mtntool::TargetWalk asked = mtntool::TargetGait(target, design);
    EXPECT_EQ(mtntool::Judge(target, asked, Walk(asked, design)), "ok");
  }
}

}  // namespace
