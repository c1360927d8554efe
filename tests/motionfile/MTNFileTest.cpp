/*
 * Checks MTNFile, a reader over a motion file's bytes, against files built by mtn::WriteMTN from a
 * MotionSpec that each test alters. The bytes sit in a heap block of exactly their size, so any
 * read past the end shows up under ASan. Section 2 and section 3 are found by adding the size
 * fields, not by walking the texts. Accessors that fall outside the bytes give zero or an empty
 * text, and Bounds names the first field that does not fit. mtn::Judge checks a design's demands
 * only once the bounds hold, and the last test pins the text of Print and PrintKeyFrame down to
 * the byte.
 */
#include "motionfile/MTNFile.h"
#include "motionfile/Verdict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mtnwriter/MTNWriter.h"

namespace {

// The bytes in a heap block of exactly their size, so that ASan reports any
// read past the end.
class Exact {
 public:
  // A size of 0 still gives a valid zero-length array; memcpy is skipped then, because
  // bytes.data() may be null for an empty vector.
  explicit Exact(const std::vector<uint8_t>& bytes) : size_(bytes.size()), data_(new uint8_t[bytes.size()]) {
    if (size_ > 0) std::memcpy(data_.get(), bytes.data(), size_);
  }
  MTNFile View() const { return MTNFile(data_.get(), size_); }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

// Even key frames give positive values and odd ones negative values, 1000 apart per frame:
// Value(0, 19) is 1019 and Value(1, 3) is -2003, so no two cells of three frames and 20 joints
// match.
int32_t Value(int k, int j) { return (k % 2 ? -1 : 1) * (1000 * (k + 1) + j); }

// Second design, three key frames, values that tell every cell apart.
mtn::MotionSpec Known() {
  // ForDesign supplies the second design's code, which reads as PLQ-6000 below, and its 20
  // locators; the rest is set here.
  mtn::MotionSpec motionSpec = mtn::ForDesign(DesignId::kSecond);
  motionSpec.magic = "ABCD";
  motionSpec.name = "nod";
  motionSpec.author = "anna";
  motionSpec.frameRate = 25;
  motionSpec.dataType = -7;
  for (int k = 0; k < 3; ++k) {
    mtn::KeyFrame frame;
    frame.header = {k, 10 + k, -20 - k};
    for (int j = 0; j < 20; ++j) frame.values.push_back(Value(k, j));
    motionSpec.keyFrames.push_back(frame);
  }
  // Two inter values for three frames: one follows each frame except the last.
  motionSpec.interValues = {111, -222};
  return motionSpec;
}

// Each text is counted as a length byte plus its bytes: {"nod", "anna", "PLQ-6000"} takes 4 + 5 +
// 9 = 18.
size_t PStringsSize(const std::vector<std::string>& texts) {
  size_t n = 0;
  for (const std::string& t : texts) n += 1 + t.size();
  return n;
}

TEST(MTNFileTest, AccessorsReadEveryFieldWhereverTheSectionSizesPutIt) {
  // Filler after the texts: sections 2 and 3 must be found from the sizes.
  for (size_t filler : {size_t{0}, size_t{5}}) {
    SCOPED_TRACE(filler);
    mtn::MotionSpec motionSpec = Known();
    // Fillers of 5 and 10 bytes move sections 2 and 3, so a reader that walked the texts instead
    // of adding the sizes would land in the filler.
    motionSpec.section1Filler = filler;
    motionSpec.section2Filler = 2 * filler;
    const Exact bytes(mtn::WriteMTN(motionSpec));
    const MTNFile f = bytes.View();

    // Section 1 starts at 28, with 8 fixed bytes before the texts, so with no filler section 2 is
    // at 28 + 8 + 18 = 54; section 2 has a 10-byte head before its locators.
    const size_t s2 = 28 + 8 + PStringsSize({"nod", "anna", "PLQ-6000"}) + filler;
    const size_t s3 = s2 + 10 + PStringsSize(motionSpec.locators) + 2 * filler;
    EXPECT_EQ(f.Section2(), s2);
    EXPECT_EQ(f.Section3(), s3);
    EXPECT_TRUE(f.InBounds());

    EXPECT_EQ(f.GetNumKeyFrames(), 3);
    EXPECT_EQ(f.GetFrameRate(), 25);
    EXPECT_STREQ(f.GetName(), "nod");
    EXPECT_STREQ(f.GetAuthor(), "anna");
    EXPECT_STREQ(f.GetDesign(), "PLQ-6000");
    EXPECT_EQ(f.GetNumJoints(), 20);
    EXPECT_STREQ(f.GetLocator(0), "PRM:/r1/c1-Joint2:11");
    EXPECT_STREQ(f.GetLocator(4), "PRM:/r1/c1/c2/c3/e5-Joint4:15");
    EXPECT_STREQ(f.GetLocator(19), "PRM:/r6/c2-Joint2:62");
    EXPECT_EQ(f.GetDataType(), -7);
    EXPECT_EQ(f.GetSecNum3(), 3u);
    // A key frame holds a 12-byte header and 20 four-byte values, 92 bytes. With its 4-byte inter
    // value a record is 96 bytes, and the last record has no inter value, so the total is 3 * 96 -
    // 4 = 284.
    EXPECT_EQ(f.GetEachKeyFrameSize(), 12 + 4 * 20);
    EXPECT_EQ(f.GetTotalKeyFrameSize(), 3 * 96 - 4);
    EXPECT_EQ(f.GetSecSize3(), 12u + 3 * 96 - 4);
    for (int k = 0; k < 3; ++k) {
      // Records start after the 12-byte section 3 header, one every 96 bytes.
      EXPECT_EQ(f.GetKeyFrame(k), s3 + 12 + 96 * static_cast<size_t>(k));
      EXPECT_EQ(f.GetKeyFrameHeader(k, 0), k);
      EXPECT_EQ(f.GetKeyFrameHeader(k, 1), 10 + k);
      EXPECT_EQ(f.GetKeyFrameHeader(k, 2), -20 - k);
      for (int j = 0; j < 20; ++j) EXPECT_EQ(f.GetJointValue(k, j), Value(k, j)) << k << "," << j;
    }
  }
}

TEST(MTNFileTest, EmptyAndLongestTextsAreReadAndTheNextStartsRightAfter) {
  // 255 is the longest text that a one-byte length can describe.
  const std::string longest(255, 'x');
  const struct {
    std::string name, author, design;
  } cases[] = {
      {"", "", "PLQ-500"},
      {"a", "", ""},
      {"", "bob", ""},
      {longest, longest, longest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    mtn::MotionSpec motionSpec = mtn::ForDesign(DesignId::kFirst);
    motionSpec.name = c.name;
    motionSpec.author = c.author;
    motionSpec.design = c.design;
    // One key frame with a default header and 15 values, the first design's motion joint count.
    motionSpec.keyFrames.push_back({{}, std::vector<int32_t>(15, 42)});
    const Exact bytes(mtn::WriteMTN(motionSpec));
    const MTNFile f = bytes.View();
    EXPECT_STREQ(f.GetName(), c.name.c_str());
    EXPECT_STREQ(f.GetAuthor(), c.author.c_str());
    EXPECT_STREQ(f.GetDesign(), c.design.c_str());
    // The locators follow the three texts, so locator 0 reads right only if each text's length
    // byte, 0 included, was used to step past it.
    EXPECT_STREQ(f.GetLocator(0), "PRM:/r1/c1-Joint2:j1");
    EXPECT_EQ(f.GetJointValue(0, 14), 42);
    EXPECT_TRUE(f.InBounds());
  }
}

TEST(MTNFileTest, InterKeyFrameValueIsMinusOneFromTheLastKeyFrameOn) {
  std::vector<uint8_t> raw = mtn::WriteMTN(Known());
  // Bytes after the last record: a read of i[2] would find 0x01010101.
  raw.insert(raw.end(), 8, 0x01);
  const Exact bytes(raw);
  const MTNFile f = bytes.View();
  const struct {
    int k;
    int32_t expected;
  } cases[] = {{0, 111}, {1, -222}, {2, -1}, {3, -1}, {65535, -1}, {-1, -1}};
  // Index 2 is the last key frame and has no value after it; it, every index past it and negative
  // indexes all read -1, never the appended bytes.
  for (const auto& c : cases) EXPECT_EQ(f.GetInterKeyFrameValue(c.k), c.expected) << c.k;
}

TEST(MTNFileTest, FieldsOutsideTheBytesReadAsZeroOrEmpty) {
  mtn::MotionSpec motionSpec = Known();
  const size_t full = mtn::WriteMTN(motionSpec).size();
  // Cut inside the second record's values: record 0 stays whole.
  motionSpec.truncateTo = full - 96 - 40;
  // The cut leaves 148 bytes after the section 3 header: all 96 of record 0, then record 1's
  // 12-byte header and 40 bytes holding values 0 to 9, so value 19 of record 1 is gone.
  const Exact bytes(mtn::WriteMTN(motionSpec));
  const MTNFile f = bytes.View();
  // InBounds turns false once any field is cut, even though record 0 still reads.
  EXPECT_FALSE(f.InBounds());
  const struct {
    const char* what;
    std::function<int64_t()> read;
    int64_t expected;
  } ints[] = {
      {"value in record 0", [&] { return f.GetJointValue(0, 19); }, Value(0, 19)},
      {"value in the cut record", [&] { return f.GetJointValue(1, 19); }, 0},
      {"value of the missing record", [&] { return f.GetJointValue(2, 0); }, 0},
      {"negative key frame", [&] { return f.GetJointValue(-1, 0); }, 0},
      {"negative column", [&] { return f.GetJointValue(1, -30); }, 0},
      {"huge indexes", [&] { return f.GetJointValue(0x7FFFFFFF, 0x7FFFFFFF); }, 0},
      {"negative header word", [&] { return f.GetKeyFrameHeader(1, -1); }, 0},
      {"header past the end", [&] { return f.GetKeyFrameHeader(2, 0); }, 0},
  };
  // Wrapping each read in a function lets every out-of-range kind run through the same check with
  // its label.
  for (const auto& c : ints) EXPECT_EQ(c.read(), c.expected) << c.what;
  EXPECT_STREQ(f.GetLocator(-1), "");
  EXPECT_STREQ(f.GetLocator(5000), "");

  // A file cut inside the name: every text is empty, every number zero.
  motionSpec.truncateTo = 38;
  // The name's length byte sits at 36 and "nod" needs bytes 37 to 39, so a cut at 38 keeps the
  // header but loses the name; everything after it reads empty or zero, while the key frame count
  // in the header still reads 3.
  const Exact tiny(mtn::WriteMTN(motionSpec));
  const MTNFile t = tiny.View();
  EXPECT_STREQ(t.GetName(), "");
  EXPECT_STREQ(t.GetAuthor(), "");
  EXPECT_STREQ(t.GetDesign(), "");
  EXPECT_STREQ(t.GetLocator(0), "");
  EXPECT_EQ(t.GetNumJoints(), 0);
  EXPECT_EQ(t.GetDataType(), 0);
  EXPECT_EQ(t.GetNumKeyFrames(), 3);

  // An empty vector gives a zero-length block, so every read here must be stopped by the bounds
  // checks alone.
  const Exact empty(std::vector<uint8_t>{});
  EXPECT_EQ(empty.View().GetNumKeyFrames(), 0);
  EXPECT_STREQ(empty.View().GetName(), "");
  EXPECT_FALSE(empty.View().InBounds());
}

TEST(MTNFileTest, BoundsNamesTheFirstFieldOutsideTheFile) {
  const mtn::MotionSpec base = Known();
  const std::vector<uint8_t> intact = mtn::WriteMTN(base);
  const size_t size = intact.size();
  const MTNFile view(intact.data(), size);
  ASSERT_TRUE(view.InBounds());
  // Section sizes of the intact file, taken from the offsets: secSize1 is section 2 minus the 28
  // bytes before section 1, here 26.
  const uint32_t secSize1 = static_cast<uint32_t>(view.Section2() - 28);
  const uint32_t secSize2 = static_cast<uint32_t>(view.Section3() - view.Section2());

  // Sections 2 and 3 laid over the file header and the empty texts:
  // numJoints reads 0 there, and the design code is the last field read.
  const auto texts = [](mtn::MotionSpec& s, size_t cut) {
    // With empty name and author and secSize1 at 0, section 2 starts at 28, inside the header. The
    // texts are then the name's byte at 36, the author's at 37, and the design's length byte at 38
    // plus its 8 bytes, ending at 47. That is why a cut at 46 faults on text 2.
    s.name = s.author = "";
    s.keyFrames.clear();
    s.secSize1 = 0;
    s.truncateTo = cut;
  };
  // Each case changes one thing in the intact second-design file. A file of 35 bytes is shorter
  // than the 36-byte header. At 36 bytes the header fits but the name's length byte does not, so
  // text 0 is named. A key frame count of 4 asks for a record that was never written.
  const struct {
    const char* what;
    std::function<void(mtn::MotionSpec&)> damage;
    MTNVerdict expected;
  } cases[] = {
      {"intact", [](mtn::MotionSpec&) {}, {}},
      {"no key frames", [](mtn::MotionSpec& s) { s.keyFrames.clear(); }, {}},
      {"shorter than the header", [](mtn::MotionSpec& s) { s.truncateTo = 35; }, {MTNFault::kHeader}},
      {"cut before the name", [](mtn::MotionSpec& s) { s.truncateTo = 36; }, {MTNFault::kText, 0}},
      {"texts end with the file", [&](mtn::MotionSpec& s) { texts(s, 39 + 8); }, {}},
      {"design code runs past the end", [&](mtn::MotionSpec& s) { texts(s, 39 + 7); }, {MTNFault::kText, 2}},
      {"secSize1 beyond the file",
       [&](mtn::MotionSpec& s) { s.secSize1 = static_cast<uint32_t>(size); },
       {MTNFault::kSection2}},
      {"secSize1 at its maximum", [](mtn::MotionSpec& s) { s.secSize1 = 0xFFFFFFFF; }, {MTNFault::kSection2}},
      // In 32 bits 28 + secSize1 would wrap to offset 0.
      {"secSize1 that wraps to the start", [](mtn::MotionSpec& s) { s.secSize1 = 0xFFFFFFE4; }, {MTNFault::kSection2}},
      {"secSize2 beyond the file",
       [&](mtn::MotionSpec& s) { s.secSize2 = static_cast<uint32_t>(size); },
       {MTNFault::kSection3}},
      // In 32 bits section 2 + secSize2 would wrap to offset 28.
      {"secSize2 that wraps to section 1",
       [&](mtn::MotionSpec& s) { s.secSize2 = static_cast<uint32_t>(0x100000000ull - secSize1); },
       {MTNFault::kSection3}},
      {"both sizes at their maximum",
       [](mtn::MotionSpec& s) {
         s.secSize1 = 0xFFFFFFFF;
         s.secSize2 = 0xFFFFFFFF;
       },
       {MTNFault::kSection2}},
      // Section 3 then starts at the first locator, inside the file.
      {"last locator runs past the end",
       [&](mtn::MotionSpec& s) {
         s.keyFrames.clear();
         s.secSize2 = 10;
         // secSize2 here is the intact file's, so the cut falls 3 bytes before the end of the last
         // locator.
         s.truncateTo = 28 + secSize1 + secSize2 - 3;
       },
       {MTNFault::kLocatorEnd, 19}},
      // Without key frames a 21st locator is the 3-byte pstring at the
      // section 3 header; a 22nd would need 12 bytes where 7 are left.
      {"extra locator inside the file",
       [](mtn::MotionSpec& s) {
         s.keyFrames.clear();
         s.numJoints = 21;
       },
       {}},
      {"extra locator past the end",
       [](mtn::MotionSpec& s) {
         s.keyFrames.clear();
         s.numJoints = 22;
       },
       {MTNFault::kLocatorEnd, 21}},
      {"section 3 header cut",
       [&](mtn::MotionSpec& s) {
         s.keyFrames.clear();
         // Keeps 11 of the section 3 header's 12 bytes.
         s.truncateTo = 28 + secSize1 + secSize2 + 11;
       },
       {MTNFault::kSection3}},
      {"one key frame more than written", [](mtn::MotionSpec& s) { s.numKeyFrames = 4; }, {MTNFault::kKeyFrames}},
      {"most key frames", [](mtn::MotionSpec& s) { s.numKeyFrames = 0xFFFF; }, {MTNFault::kKeyFrames}},
      {"last value cut", [&](mtn::MotionSpec& s) { s.truncateTo = size - 1; }, {MTNFault::kKeyFrames}},
  };
  for (const auto& c : cases) {
    mtn::MotionSpec motionSpec = base;
    c.damage(motionSpec);
    const Exact bytes(mtn::WriteMTN(motionSpec));
    // The verdict carries the fault and, for text and locator faults, the index of the field.
    const MTNVerdict got = bytes.View().Bounds();
    EXPECT_EQ(got.fault, c.expected.fault) << c.what;
    EXPECT_EQ(got.column, c.expected.column) << c.what;
    // InBounds must agree with Loads(); the intact, no-key-frame and fitting-text cases show that
    // a verdict with no fault loads.
    EXPECT_EQ(bytes.View().InBounds(), c.expected.Loads()) << c.what;
  }
}

// The design's demands, after the bounds: each case breaks one of them in a
// file that is otherwise what the second design loads.
TEST(MTNFileTest, JudgeRefusesTheFirstFaultForTheDesign) {
  using namespace std::string_literals;
  // Each file is the second design's unless changed. Judged against design 0, its PLQ-6000 code no
  // longer matches. Texts are compared at their full stored length, so a NUL followed by more
  // bytes still differs. Copying locator 8 into position 7 names another joint, and the verdict
  // gives column 7.
  const struct {
    const char* what;
    int design;
    std::function<void(mtn::MotionSpec&)> change;
    MTNVerdict expected;
  } cases[] = {
      {"loads", 1, [](mtn::MotionSpec&) {}, {}},
      {"the first design's code", 0, [](mtn::MotionSpec&) {}, {MTNFault::kDesignCode}},
      {"code with a NUL and more bytes",
       1,
       [](mtn::MotionSpec& s) { s.design = "PLQ-6000\0x"s; },
       {MTNFault::kDesignCode}},
      {"code cut short", 1, [](mtn::MotionSpec& s) { s.design = "PLQ-600"; }, {MTNFault::kDesignCode}},
      {"one column fewer",
       1,
       [](mtn::MotionSpec& s) {
         // Drops the last column from the locators and from every key frame alike, so the file
         // stays in bounds and only the count is wrong.
         s.locators.pop_back();
         for (mtn::KeyFrame& k : s.keyFrames) k.values.pop_back();
       },
       {MTNFault::kColumnCount}},
      {"locator 7 of another joint",
       1,
       [](mtn::MotionSpec& s) { s.locators[7] = s.locators[8]; },
       {MTNFault::kLocator, 7}},
      {"locator 19 with a NUL and more bytes",
       1,
       [](mtn::MotionSpec& s) { s.locators[19] += "\0x"s; },
       {MTNFault::kLocator, 19}},
      {"one key frame", 1, [](mtn::MotionSpec& s) { s.keyFrames.resize(1); }, {MTNFault::kFewKeyFrames}},
      // Bounds come first: a wrong code in a cut file is a cut file. Locator
      // 1 begins at byte 85 and needs 21 bytes.
      {"cut and of the wrong design", 0, [](mtn::MotionSpec& s) { s.truncateTo = 100; }, {MTNFault::kLocatorEnd, 1}},
  };
  for (const auto& c : cases) {
    mtn::MotionSpec motionSpec = Known();
    c.change(motionSpec);
    const Exact bytes(mtn::WriteMTN(motionSpec));
    // Judge takes the view and a design descriptor; the case's design picks the descriptor, while
    // the file is the second design's each time.
    const MTNVerdict got = mtn::Judge(bytes.View(), design::Get(static_cast<DesignId>(c.design)));
    EXPECT_EQ(got.fault, c.expected.fault) << c.what;
    EXPECT_EQ(got.column, c.expected.column) << c.what;
  }
}

// -2 selects the full Print; any other value is passed to PrintKeyFrame.
std::string DumpOf(const std::vector<uint8_t>& raw, int keyFrame = -2) {
  const Exact bytes(raw);
  testing::internal::CaptureStdout();
  if (keyFrame == -2) {
    bytes.View().Print();
  } else {
    bytes.View().PrintKeyFrame(keyFrame);
  }
  // Flushes stdout so the dump reaches the capture before it is read back.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(MTNFileTest, DumpIsExact) {
  // A default MotionSpec supplies the magic MTN0, the frame rate 30 and the empty author seen in
  // the dump.
  mtn::MotionSpec motionSpec;
  motionSpec.name = "nod";
  motionSpec.design = "PLQ-500";
  motionSpec.dataType = -2;
  motionSpec.locators = {"a", "bc"};
  // Two values per frame: each key frame is 12 + 8 = 20 bytes and each record 24, so the total is
  // 3 * 24 - 4 = 68 and secSize3 is 12 + 68 = 80. The last frame's values are the int32 extremes,
  // printed in full.
  motionSpec.keyFrames = {{{1, 2, 3}, {100, -200}}, {{4, 5, 6}, {-7, 8}}, {{0, 0, 0}, {2147483647, -2147483647 - 1}}};
  motionSpec.interValues = {9, -10};
  const std::string header =
      "magic             : MTN0\n"
      "name              : nod\n"
      "author            : \n"
      "design            : PLQ-500\n";
  // Each i line comes right after its k line, and the last key frame has no i line.
  EXPECT_EQ(DumpOf(mtn::WriteMTN(motionSpec)), header +
                                                   "numKeyFrames      : 3\n"
                                                   "frameRate         : 30\n"
                                                   "numJoints         : 2\n"
                                                   "locator[ 0]       : a\n"
                                                   "locator[ 1]       : bc\n"
                                                   "dataType          : -2\n"
                                                   "secNum3           : 3\n"
                                                   "secSize3          : 80\n"
                                                   "eachKeyFrameSize  : 20\n"
                                                   "totalKeyFrameSize : 68\n"
                                                   "k[0] 1 2 3 : 100 -200 \n"
                                                   "i[0] 9\n"
                                                   "k[1] 4 5 6 : -7 8 \n"
                                                   "i[1] -10\n"
                                                   "k[2] 0 0 0 : 2147483647 -2147483648 \n");
  // PrintKeyFrame prints only the record's k line, not the inter value that follows it.
  EXPECT_EQ(DumpOf(mtn::WriteMTN(motionSpec), 1), "k[1] 4 5 6 : -7 8 \n");

  // Without key frames the dump stops after the section 3 header.
  motionSpec.keyFrames.clear();
  // With no key frames the total reads 0 * 24 - 4 = -4, printed signed, and secSize3 is 12.
  EXPECT_EQ(DumpOf(mtn::WriteMTN(motionSpec)), header +
                                                   "numKeyFrames      : 0\n"
                                                   "frameRate         : 30\n"
                                                   "numJoints         : 2\n"
                                                   "locator[ 0]       : a\n"
                                                   "locator[ 1]       : bc\n"
                                                   "dataType          : -2\n"
                                                   "secNum3           : 3\n"
                                                   "secSize3          : 12\n"
                                                   "eachKeyFrameSize  : 20\n"
                                                   "totalKeyFrameSize : -4\n");
}

}  // namespace
