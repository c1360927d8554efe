/*
 * Checks mtn::WriteMTN byte by byte against a file laid out by hand, including the override fields
 * that write wrong counts, sizes or a cut length for damage tests. It also checks that ForDesign
 * fills each design's code and locator list, and that WriteMTN throws std::invalid_argument for
 * specs whose values its fixed-width fields cannot hold.
 */
#include "mtnwriter/MTNWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(MTNWriterTest, LaysOutEveryByte) {
  mtn::MotionSpec motionSpec;
  motionSpec.magic = "WXYZ";
  motionSpec.name = "n";
  motionSpec.author = "";
  motionSpec.design = "D";
  motionSpec.frameRate = 0x0102;
  motionSpec.dataType = -2;
  motionSpec.locators = {"ab"};
  // Each key frame is three integers, then one value per locator. All of them are written as
  // little-endian 32-bit integers, so 0x01020304 comes out as 4, 3, 2, 1.
  motionSpec.keyFrames = {{{1, 2, 3}, {-1}}, {{4, 5, 6}, {0x01020304}}};
  motionSpec.interValues = {7};
  // Section sizes count their own 8-byte id and size. Section 1 is 8 + (1+1) + 1 + (1+1) = 13
  // bytes. Section 2 is 8 + 2 for the locator count + (1+2) = 13. Section 3 is 8 + 4 for dataType
  // + two 16-byte records + 4 for the one inter value = 48.
  const std::vector<uint8_t> expected = {
      'W', 'X', 'Y',  'Z',  0,  0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,  // magic, unread
      2,   0,   0x02, 0x01, 0,  0, 0, 0,                                                  // key frames, frame rate
      1,   0,   0,    0,    13, 0, 0, 0, 1,    'n',  0,    1,    'D',                     // section 1
      2,   0,   0,    0,    13, 0, 0, 0, 1,    0,    2,    'a',  'b',                     // section 2
      3,   0,   0,    0,    48, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF,                          // section 3
      1,   0,   0,    0,    2,  0, 0, 0, 3,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF,  // record 0
      7,   0,   0,    0,                                                                  // i[0]
      4,   0,   0,    0,    5,  0, 0, 0, 6,    0,    0,    0,    4,    3,    2,    1,     // record 1
  };
  EXPECT_EQ(mtn::WriteMTN(motionSpec), expected);

  // Overrides replace the counts and sizes and leave the layout alone.
  motionSpec.secSize1 = 0xAABBCCDD;
  // numJoints lands on byte 49, the low byte of section 2's locator count. Section 2 still starts
  // at 41 (28 + 13), not at 28 + secSize1.
  motionSpec.numJoints = 9;
  // numKeyFrames writes 0 over the low byte of the key-frame count at byte 20.
  motionSpec.numKeyFrames = 0;
  // Cutting the output to 50 bytes ends it just after section 2's locator count, before the
  // locator's length byte.
  motionSpec.truncateTo = 50;
  std::vector<uint8_t> damaged = expected;
  damaged.resize(50);
  damaged[20] = 0;
  // Bytes 32 to 35 hold section 1's size, little-endian: they follow 20 magic bytes, 8 bytes of
  // counts and frame rate, and section 1's 4-byte id.
  damaged[32] = 0xDD, damaged[33] = 0xCC, damaged[34] = 0xBB, damaged[35] = 0xAA;
  damaged[49] = 9;
  EXPECT_EQ(mtn::WriteMTN(motionSpec), damaged);
}

// ForDesign fills the design code and the ordered locator list. These spot checks pin the first, a
// middle and the last locator of each design.
TEST(MTNWriterTest, DesignSpecsCarryTheMotionJointLists) {
  const mtn::MotionSpec first = mtn::ForDesign(DesignId::kFirst);
  EXPECT_EQ(first.design, "PLQ-500");
  ASSERT_EQ(first.locators.size(), 15u);
  EXPECT_EQ(first.locators[0], "PRM:/r1/c1-Joint2:j1");
  EXPECT_EQ(first.locators[3], "PRM:/r2/c1-Joint2:j1");
  EXPECT_EQ(first.locators[14], "PRM:/r5/c1/c2/c3-Joint2:j3");
  const mtn::MotionSpec second = mtn::ForDesign(DesignId::kSecond);
  EXPECT_EQ(second.design, "PLQ-6000");
  ASSERT_EQ(second.locators.size(), 20u);
  EXPECT_EQ(second.locators[0], "PRM:/r1/c1-Joint2:11");
  EXPECT_EQ(second.locators[5], "PRM:/r1/c1/c2/c3/e6-Joint4:16");
  EXPECT_EQ(second.locators[18], "PRM:/r6/c1-Joint2:61");
  EXPECT_EQ(second.locators[19], "PRM:/r6/c2-Joint2:62");
}

TEST(MTNWriterTest, RefusesWhatTheFormatCannotHold) {
  const struct {
    const char* what;
    std::function<void(mtn::MotionSpec&)> change;
  } cases[] = {
      {"long name", [](mtn::MotionSpec& s) { s.name.assign(256, 'x'); }},
      {"long locator", [](mtn::MotionSpec& s) { s.locators[3].assign(256, 'x'); }},
      {"short magic", [](mtn::MotionSpec& s) { s.magic = "MTN"; }},
      {"value missing", [](mtn::MotionSpec& s) { s.keyFrames[1].values.pop_back(); }},
      {"too many key frames", [](mtn::MotionSpec& s) { s.keyFrames.resize(65536, s.keyFrames[0]); }},
  };
  // Each case starts from a spec that writes cleanly, so the throw comes from its one change
  // alone. The changes are: a text over the one-byte length (256 > 255), a key frame one value
  // short of the 15 locators, a three-byte magic, and 65536 key frames, past the 16-bit count.
  for (const auto& c : cases) {
    mtn::MotionSpec motionSpec = mtn::ForDesign(DesignId::kFirst);
    motionSpec.keyFrames.assign(2, {{}, std::vector<int32_t>(15, 0)});
    EXPECT_NO_THROW(mtn::WriteMTN(motionSpec));
    c.change(motionSpec);
    EXPECT_THROW(mtn::WriteMTN(motionSpec), std::invalid_argument) << c.what;
  }
}

}  // namespace
