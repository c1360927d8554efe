// Loading motion files through the Mover connection: every refusal with its
// log line, the names that never reach the file system, and the files that
// load however their unread fields look.
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/motionfile_fixture.h"

namespace {

using e2e::Cycle;
using e2e::MotionRun;

constexpr int kSecond = 1;

// Three key frames where the joints stand: plays at once, without approach.
mtn::MotionSpec Standing(MotionRun& r, int designIdx) {
  // The measured angles become key frame 0, and each later key frame adds 1000 micro-radians per
  // step, so a column standing at 5000 gets 5000, 6000, 7000 and the motion starts from where the
  // joints already are.
  const std::vector<int32_t> at = r.Standing();
  return e2e::MotionOf(designIdx, 3, [&](int k, int c) { return at[static_cast<size_t>(c)] + 1000 * k; });
}

// After a refused load: nothing played, no motion held, and the service still
// takes joint commands (state ready).
void ExpectRefused(MotionRun& r, const Cycle& c, const std::string& log, const std::string& what) {
  // Exactly one loader line is expected, so a refusal that also logs a second loader message fails
  // here.
  EXPECT_EQ(c.loaderLogs, std::vector<std::string>{log}) << what;
  EXPECT_TRUE(c.reports.empty()) << what;
  EXPECT_TRUE(c.motionVectors.empty()) << what;
  EXPECT_TRUE(c.jointVectors.empty()) << what;
  // The caller has a motion loaded and held before the refused load, so a count of 0 shows that
  // the earlier motion was released even though the new load failed.
  EXPECT_EQ(qhost::MemoryBlocksAlive(), 0u) << what << ": a motion is still held";
  // A joint command after the refusal must still be accepted, and it should move only the
  // primitive behind key 11 of the second design's joint list.
  const Cycle j = r.Step("mover J 11 1000\n");
  ASSERT_EQ(j.jointVectors.size(), 1u) << what << ": \"J\" refused after the load";
  EXPECT_EQ(e2e::Moving(j.jointVectors[0]), std::vector<PrimitiveId>{r.Primitive("PRM:/r2/c1-Joint2:21")}) << what;
  // Draining the remaining ready signals catches any motion that would start late: a report or a
  // motion vector in any later cycle fails the check.
  for (const Cycle& later : r.ReadyUntilQuiet()) {
    EXPECT_TRUE(later.reports.empty() && later.motionVectors.empty()) << what << ": a motion plays";
  }
}

// One refusal case: its label, a step that reshapes the spec or the folder for the file "m", and
// the one loader line the refusal must log.
struct Refusal {
  const char* what;
  // Prepares the folder (and host faults) for the file "m"; returns the
  // scenario lines to run before the play command.
  std::function<std::string(MotionRun&, mtn::MotionSpec&)> prepare;
  const char* log;
};

// Shared by every case whose file opens and reads but fails the format or compatibility checks.
constexpr const char* kIncompatible = "Quelbor::LoadMTN(): MTN file incompatible\n";

// Returns an empty string so that cases needing no host fault can return it directly as their
// scenario lines.
std::string WriteAs(MotionRun& r, const mtn::MotionSpec& motionSpec) {
  r.Write("m", motionSpec);
  return "";
}

// The first three cases leave "m" as nothing, a directory or a FIFO; all three must be turned away
// at the stat check, before any open.
const Refusal kRefusals[] = {
    {"missing file", [](MotionRun&, mtn::MotionSpec&) { return std::string(); }, "Quelbor::LoadMTN(): stat\n"},
    {"directory",
     [](MotionRun& r, mtn::MotionSpec&) {
       std::filesystem::create_directory(r.folder().Path("m"));
       return std::string();
     },
     "Quelbor::LoadMTN(): stat\n"},
    {"FIFO (must not block)",
     [](MotionRun& r, mtn::MotionSpec&) {
       // Opening a FIFO for reading blocks until a writer appears, so the load must refuse it from
       // its file type rather than try to read it.
       EXPECT_EQ(mkfifo(r.folder().Path("m").c_str(), 0600), 0);
       return std::string();
     },
     "Quelbor::LoadMTN(): stat\n"},
    {"no memory for the bytes",
     [](MotionRun& r, mtn::MotionSpec& s) {
       WriteAs(r, s);
       // The fault line carries the encoded file's byte count, so the refused allocation is the
       // one for this file's bytes.
       return "fail-memory " + std::to_string(mtn::WriteMTN(s).size()) + "\n";
     },
     "Quelbor::LoadMTN(): allocation failed.\n"},
    {"open fails",
     [](MotionRun& r, mtn::MotionSpec& s) {
       WriteAs(r, s);
       return std::string("fail-fopen m\n");
     },
     "Quelbor::LoadMTN(): can't open /KD/VEXA/MW/DATA/P/m\n"},
    {"short read",
     [](MotionRun& r, mtn::MotionSpec& s) {
       WriteAs(r, s);
       return std::string("short-read m\n");
     },
     "Quelbor::LoadMTN(): fread() failed.\n"},
    {"other design's code",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // This case and the ones at 574, 580 and 686 differ from PLQ-6000 by design, case, length
       // or trailing bytes, and each must be refused.
       s.design = "PLQ-500";
       return WriteAs(r, s);
     },
     kIncompatible},
    {"other design's whole file",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // The whole file is the first design's: 15 columns and its own locators.
       mtn::MotionSpec other = e2e::MotionOf(0, 3, [](int, int) { return 0; });
       s = other;
       return WriteAs(r, s);
     },
     kIncompatible},
    {"code in other case",
     [](MotionRun& r, mtn::MotionSpec& s) {
       s.design = "plq-6000";
       return WriteAs(r, s);
     },
     kIncompatible},
    {"code one character short",
     [](MotionRun& r, mtn::MotionSpec& s) {
       s.design = "PLQ-600";
       return WriteAs(r, s);
     },
     kIncompatible},
    {"empty code",
     [](MotionRun& r, mtn::MotionSpec& s) {
       s.design = "";
       return WriteAs(r, s);
     },
     kIncompatible},
    {"19 columns",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // The locator and the values are dropped together, so the file stays consistent with itself
       // and only its column count is wrong.
       s.locators.pop_back();
       for (mtn::KeyFrame& k : s.keyFrames) k.values.pop_back();
       return WriteAs(r, s);
     },
     kIncompatible},
    {"21 columns",
     [](MotionRun& r, mtn::MotionSpec& s) {
       s.locators.push_back("PRM:/r6/c2-Joint2:62");
       for (mtn::KeyFrame& k : s.keyFrames) k.values.push_back(0);
       return WriteAs(r, s);
     },
     kIncompatible},
    {"two locators swapped",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // The locator set is unchanged and only two positions swap, which shows that locators are
       // compared position by position.
       std::swap(s.locators[7], s.locators[8]);
       return WriteAs(r, s);
     },
     kIncompatible},
    {"last locator with one character more",
     [](MotionRun& r, mtn::MotionSpec& s) {
       s.locators.back() += "0";
       return WriteAs(r, s);
     },
     kIncompatible},
    {"one key frame",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // A single key frame is refused, so a playable motion needs at least two.
       s.keyFrames.resize(1);
       return WriteAs(r, s);
     },
     kIncompatible},
    {"no key frames",
     [](MotionRun& r, mtn::MotionSpec& s) {
       s.keyFrames.clear();
       return WriteAs(r, s);
     },
     kIncompatible},
    {"more key frames counted than written",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // The count says 4, but only 3 key frames are written, so the declared size runs past the
       // data.
       s.numKeyFrames = 4;
       return WriteAs(r, s);
     },
     kIncompatible},
    {"last key-frame value cut",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // Cutting one byte leaves the last value of the last key frame incomplete.
       s.truncateTo = mtn::WriteMTN(s).size() - 1;
       return WriteAs(r, s);
     },
     kIncompatible},
    {"design text past the end",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // name "test" and author "e2e": the design's length byte is at 45.
       s.truncateTo = 48;
       return WriteAs(r, s);
     },
     kIncompatible},
    {"locators past the end",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // 100 bytes end inside the locator list.
       s.truncateTo = 100;
       return WriteAs(r, s);
     },
     kIncompatible},
    {"names section size past the end",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // The names section claims 0x10000 bytes, far more than the file holds.
       s.secSize1 = 0x10000;
       return WriteAs(r, s);
     },
     kIncompatible},
    {"names section size that wraps to offset 0",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // 0xFFFFFFE4 plus 0x1C is 2^32, so a 32-bit sum with a base of 28 would land on offset 0
       // instead of past the end.
       s.secSize1 = 0xFFFFFFE4u;
       return WriteAs(r, s);
     },
     kIncompatible},
    {"largest names section size",
     [](MotionRun& r, mtn::MotionSpec& s) {
       s.secSize1 = 0xFFFFFFFFu;
       return WriteAs(r, s);
     },
     kIncompatible},
    {"largest joints section size",
     [](MotionRun& r, mtn::MotionSpec& s) {
       s.secSize2 = 0xFFFFFFFFu;
       return WriteAs(r, s);
     },
     kIncompatible},
    {"joints section as long as the whole file",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // A joints section as long as the whole file cannot fit after the bytes that come before
       // it.
       s.secSize2 = static_cast<uint32_t>(mtn::WriteMTN(s).size());
       return WriteAs(r, s);
     },
     kIncompatible},
    // Texts compare whole: what follows a NUL still counts.
    {"design code with a NUL and more bytes",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // The explicit length 10 keeps the NUL and the trailing 'x' in the code.
       s.design = std::string("PLQ-6000\0x", 10);
       return WriteAs(r, s);
     },
     kIncompatible},
    {"locator with a NUL and more bytes",
     [](MotionRun& r, mtn::MotionSpec& s) {
       s.locators[7] += std::string("\0", 1);
       return WriteAs(r, s);
     },
     kIncompatible},
    {"most key frames counted",
     [](MotionRun& r, mtn::MotionSpec& s) {
       // The count 0xFFFF is far more than the three key frames written.
       s.numKeyFrames = 0xFFFF;
       return WriteAs(r, s);
     },
     kIncompatible},
};

// Each case gets a fresh run, and a motion is played first so that one block is held; the refusal
// must then take the count from 1 to 0.
TEST(MotionFileLoader, EveryRefusalLogsItsLineReleasesThePreviousMotionAndStaysReady) {
  for (const Refusal& c : kRefusals) {
    MotionRun r(kSecond);
    r.Boot();
    // A motion that loaded and played stays held until the next load.
    r.Write("prior", Standing(r, kSecond));
    ASSERT_EQ(r.Play("prior").reportIndices, std::vector<int>{0}) << c.what;
    r.ReadyUntilQuiet();
    ASSERT_EQ(qhost::MemoryBlocksAlive(), 1u) << c.what;

    mtn::MotionSpec motionSpec = Standing(r, kSecond);
    // Scenario lines returned by the case install host faults and must run before the play
    // command.
    const std::string lines = c.prepare(r, motionSpec);
    if (!lines.empty()) {
      ASSERT_TRUE(r.sim().Run(lines)) << r.sim().error();
    }
    const Cycle play = r.Play("m");
    ExpectRefused(r, play, c.log, c.what);
  }
}

// A play command with the 12 name bytes as given.
std::string PlayRaw(const std::string& name12) {
  // The message bytes are written as hex pairs: the fixed prefix, twelve name bytes (a shorter
  // name is padded with NULs, a longer one is cut at 12), then the fixed suffix.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line = "send mover 00 10";
  for (size_t i = 0; i < 12; ++i) {
    const auto b = static_cast<unsigned char>(i < name12.size() ? name12[i] : '\0');
    line += ' ';
    line += kHex[b >> 4];
    line += kHex[b & 0xF];
  }
  return line + " 01 00\n";
}

TEST(MotionFileLoader, NamesThatAreNotPlainFileNamesNeverReachTheFileSystem) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // In the logged text, a backslash and bytes outside printable ASCII appear as \xNN; names that
  // are empty, dot names, or names with a slash are logged as given; "123456789/ab" fills all 12
  // bytes.
  const Case cases[] = {
      {"", ""},
      {".", "."},
      {"..", ".."},
      {"a/b", "a/b"},
      {"/etc/passwd", "/etc/passwd"},
      {"a\\b", "a\\x5cb"},
      {"a\x01"
       "b",
       "a\\x01b"},
      {"\ttab", "\\x09tab"},
      {"\x1b[2J", "\\x1b[2J"},
      {"del\x7f", "del\\x7f"},
      {"\xff/x", "\\xff/x"},
      {"123456789/ab", "123456789/ab"},
  };
  for (const Case& c : cases) {
    MotionRun r(kSecond);
    r.Boot();
    r.Write("prior", Standing(r, kSecond));
    ASSERT_EQ(r.Play("prior").reportIndices, std::vector<int>{0}) << c.shown;
    r.ReadyUntilQuiet();
    // A playable motion where each refused name would lead.
    std::filesystem::create_directories(r.folder().Path("a"));
    r.Write("a/b", Standing(r, kSecond));
    const Cycle play = r.Step(PlayRaw(c.name));
    ExpectRefused(r, play, "Quelbor::LoadMTN(): bad name \"" + c.shown + "\"\n", c.shown);
  }
}

TEST(MotionFileLoader, UnreadFieldsAndEmptyTextsDoNotChangeWhatPlays) {
  struct Case {
    const char* what;
    std::function<void(mtn::MotionSpec&)> change;
  };
  const Case cases[] = {
      {"as written", [](mtn::MotionSpec&) {}},
      {"empty name and author",
       [](mtn::MotionSpec& s) {
         s.name = "";
         s.author = "";
       }},
      {"longest name and author",
       [](mtn::MotionSpec& s) {
         // 255 is the longest text these cases use, with the author made entirely of 0xFF bytes.
         s.name = std::string(255, 'n');
         s.author = std::string(255, '\xff');
       }},
      {"odd magic, frame rate, data type, section numbers",
       [](mtn::MotionSpec& s) {
         s.magic = std::string("\0\xff/\n", 4);
         s.frameRate = 0;
         s.dataType = -1;
         s.secNum1 = s.secNum2 = s.secNum3 = 0xFFFFFFFFu;
       }},
      {"filler after the texts and the locators",
       [](mtn::MotionSpec& s) {
         s.section1Filler = 37;
         s.section2Filler = 301;
       }},
      {"values between the key frames and in the record headers",
       [](mtn::MotionSpec& s) {
         s.interValues = {-1, INT32_MIN};
         for (mtn::KeyFrame& k : s.keyFrames) k.header = {INT32_MAX, -1, 7};
       }},
  };
  for (const Case& c : cases) {
    MotionRun r(kSecond);
    r.Boot();
    mtn::MotionSpec motionSpec = Standing(r, kSecond);
    c.change(motionSpec);
    r.Write("m", motionSpec);
    const Cycle play = r.Play("m");
    EXPECT_TRUE(play.loaderLogs.empty()) << c.what;
    ASSERT_EQ(play.reportIndices, std::vector<int>{0}) << c.what;
    ASSERT_EQ(play.motionVectors.size(), 1u) << c.what;
    // One block held shows that a successful load keeps its motion.
    EXPECT_EQ(qhost::MemoryBlocksAlive(), 1u) << c.what;
    // The frames come from the key frames wherever the sections put them.
    const std::vector<sim::VectorEntry>& entries = play.motionVectors[0].entries;
    ASSERT_EQ(entries.size(), 20u) << c.what;
    // With key frames 1000 apart and the default play settings, each column gets the midpoint, the
    // key value, the next midpoint and the last key value; a column standing at 5000 gets 5500,
    // 6000, 6500, 7000.
    for (size_t col = 0; col < entries.size(); ++col) {
      const std::vector<mtn::KeyFrame>& k = motionSpec.keyFrames;
      EXPECT_EQ(entries[col].frames, (std::vector<int32_t>{k[0].values[col] + 500, k[1].values[col],
                                                           k[1].values[col] + 500, k[2].values[col]}))
          << c.what << " column " << col;
    }
  }
}

TEST(MotionFileLoader, EachLoadReleasesTheMotionBeforeTheNext) {
  MotionRun r(kSecond);
  r.Boot();
  r.Write("a", Standing(r, kSecond));
  r.Write("b", Standing(r, kSecond));
  struct Step {
    const char* name;
    size_t held;
  };
  // Loading "b" twice in a row still holds only one block; the missing file and ".." are refused,
  // which leaves nothing held, and loading "a" again brings the count back to 1.
  for (const Step s : {Step{"a", 1}, Step{"b", 1}, Step{"b", 1}, Step{"nothere", 0}, Step{"a", 1}, Step{"..", 0}}) {
    r.Play(s.name);
    r.ReadyUntilQuiet();
    EXPECT_EQ(qhost::MemoryBlocksAlive(), s.held) << s.name;
  }
}

}  // namespace
