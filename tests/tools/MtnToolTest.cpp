// Runs the quelbor-mtn binary as an author would, and reads what it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/XmlTree.h"
#include "MtnTool.h"
#include "motionfile/MTNFile.h"
#include "motionfile/Verdict.h"
#include "mtnwriter/MTNWriter.h"
#include "mtnwriter/MotionSet.h"
#include "sim/inputs/InputFile.h"

namespace fs = std::filesystem;

namespace {

using mtntest::Quote;
using mtntest::Result;
using mtntest::Slurp;

// Adds Make, which turns a source text into a motion file through the tool's own make command
// rather than through the writer.
class MtnToolTest : public mtntest::MtnTool {
 protected:
  // A motion file at `name` (under the test's folder), made from `source`.
  std::string Make(const std::string& name, const std::string& source) const {
    // Make may name a file in subfolders such as lib/ktv. Path only joins names, so the folders
    // are made first.
    fs::create_directories(fs::path(Path(name)).parent_path());
    // Every call writes its source to the same source.txt, overwriting the last one; only the
    // motion file at name is kept.
    const Result made = Run({"make", Write("source.txt", source), "-o", Path(name)});
    // EXPECT rather than ASSERT, as gtest's ASSERT cannot return from a function that returns a
    // value. The path comes back even when make failed, and the caller's later checks then fail on
    // the missing file.
    EXPECT_EQ(made.exit, 0) << name << "\n" << made.err;
    return Path(name);
  }
};

// The first design's 15 columns.
const char kTitles0[] =
    "head-tilt head-pan head-roll leg1-j1 leg1-j2 leg1-j3 leg2-j1 leg2-j2 leg2-j3 leg3-j1 leg3-j2 leg3-j3 leg4-j1 "
    "leg4-j2 leg4-j3";

// The first design at home, leg2-j1 (the seventh column) at these angles,
// one key frame each.
std::string FromHome(const std::vector<int>& degrees) {
  std::string text = std::string("design: PLQ-500\n") + kTitles0 + "\n";
  for (int d : degrees) text += "0 0 0 -10 0 30 " + std::to_string(d) + " 0 25 -10 0 30 0 0 25\n";
  return text;
}

// Leg 1 lifted without first moving the weight off it: key frame 90 would
// tip, and the physics robot tips over.
const char kTipping[] = R"(
1   0 0 0 -10 0 30   0 0 25  -10 0 30  0 0 25  # home
30  0 0 0 -10 0 30 -28 0 25  -10 0 30  0 0 25  # leg 2 forward
30  0 0 0  60 0 30 -28 0 25  -10 0 30  0 0 25  # leg 1 up
30  0 0 0  60 0 30   0 0 25  -10 0 30  0 0 25  # leg 2 back
30  0 0 0 -10 0 30   0 0 25  -10 0 30  0 0 25  # home
)";

// A first-design motion in which only leg2-j1 moves, through these angles.
std::string StepMotion(const std::vector<int>& degrees) {
  // Every column but leg2-j1 stays at 0, so any limit lint reports can only concern that column.
  std::string text = std::string("design: PLQ-500\n") + kTitles0 + "\n";
  for (int d : degrees) text += "0 0 0 0 0 0 " + std::to_string(d) + " 0 0 0 0 0 0 0 0\n";
  return text;
}

// The same, written by the writer: make refuses an angle outside a joint's
// range, and lint is to be shown one.
std::vector<uint8_t> StepFile(const std::vector<int>& degrees) {
  // ForDesign gives the design's code and locators with no key frames. Each degree becomes one
  // frame of 15 values, with column 6 (leg2-j1) converted to micro-radians. The frame's three
  // leading integers are left at zero.
  mtn::MotionSpec motion = mtn::ForDesign(DesignId::kFirst);
  for (int d : degrees) {
    std::vector<int32_t> values(15, 0);
    values[6] = mtn::DegreesToMicro(d);
    motion.keyFrames.push_back({{}, values});
  }
  return mtn::WriteMTN(motion);
}

// Each usage mistake must exit 2 and each file that cannot be read or used must exit 1, with the
// given words on standard error.
TEST_F(MtnToolTest, CommandLineErrorsSayWhatToDo) {
  // ok.mtn holds no key frames. The argument errors are caught before that matters, while csv and
  // view then refuse the file for it.
  const std::string file = Write("ok.mtn", mtn::WriteMTN(mtn::ForDesign(DesignId::kFirst)));
  const std::string source = Write("ok.txt", "design: PLQ-500\n");
  // A few bytes that claim 65,535 columns and key frames: dumping them would
  // print for hours, so dump refuses.
  mtn::MotionSpec huge = mtn::ForDesign(DesignId::kFirst);
  // Only the header's counts change; the 15 locators are still written. Dump cannot read the
  // 65,535 locators the header claims, and it refuses with damage at a locator rather than
  // printing.
  huge.numJoints = 65535;
  huge.numKeyFrames = 65535;
  const std::string damaged = Write("huge.mtn", mtn::WriteMTN(huge));
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string message;
  } cases[] = {
      {{}, 2, "no command given; run quelbor-mtn --help"},
      {{"frob"}, 2, "unknown command 'frob'; run quelbor-mtn --help"},
      {{"dump"}, 2, "dump takes exactly one motion file, none given"},
      {{"dump", file, file}, 2, "dump takes exactly one motion file"},
      {{"check", file}, 2, "check needs --design NAME"},
      {{"check", file, "--design"}, 2, "option --design needs a value"},
      {{"make", source}, 2, "make needs -o FILE"},
      {{"csv", file, "--design", "KTV-3"}, 2, "unknown option '--design' for csv"},
      {{"lint", file, "--max-speed", "fast"}, 2, "--max-speed needs a positive number, not 'fast'"},
      {{"lint", file, "--max-accel=-5"}, 2, "--max-accel needs a positive number, not '-5'"},
      {{"dump", Path("missing.mtn")}, 1, "cannot read " + Path("missing.mtn") + ": No such file"},
      {{"dump", damaged}, 1, "is damaged (locator"},
      {{"make", Path("missing.txt"), "-o", Path("x.mtn")}, 1, "cannot read"},
      {{"csv", file}, 1, "has 0 key frame(s)"},
      {{"view", file, "-o", Path("v.html")}, 2, "view needs --design NAME"},
      {{"view", file, "--design", "KTV-3"}, 2, "view needs -o FILE.html"},
      {{"view", file, "--design", "KTV-3", "-o", Path("v.svg")},
       2,
       "view writes an HTML page; name the file FILE.html, not " + Path("v.svg")},
      {{"plot", file, "-o", Path("p.png")}, 2, "plot writes SVG; name the file FILE.svg, not " + Path("p.png")},
      {{"view", Path("missing.mtn"), "--design", "KTV-3", "-o", Path("v.html")}, 1, "cannot read"},
  };
  // Each row runs the tool once with its arguments in a fresh shell command; the message must
  // appear somewhere in standard error, not necessarily as the whole of it.
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A failing command must leave standard output empty.
    if (r.exit != 0) {
      EXPECT_EQ(r.out, "") << c.message;
    }
  }
  // A file the service refuses: the account says why, and no page is left.
  const Result refused = Run({"view", file, "--design", "KTV-3", "-o", Path("v.html")});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.err.find("the service did not play"), std::string::npos) << refused.err;
  // The tool's verdict goes to standard error, while standard output carries the service's account
  // with its own reason for not loading. The page must not be left behind.
  EXPECT_NE(refused.out.find("not loaded (\"MTN file incompatible\")"), std::string::npos) << refused.out;
  EXPECT_FALSE(std::filesystem::exists(Path("v.html")));

  // --help after a command prints that command's help on standard output and exits 0. A line of
  // make's help ends with the second design's last two columns, tail2 tail1.
  const Result help = Run({"make", "--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(help.out.find("examples:"), std::string::npos);
  EXPECT_NE(help.out.find("tail2 tail1\n"), std::string::npos) << help.out;
}

// The steps column counts intervals: rows of 1 and 2 steps give 1 + 2 = 3 key frames, with one
// eased frame before the second row's pose.
TEST_F(MtnToolTest, MakeThenDumpAndCheck) {
  // Angles chosen so that truncation towards zero and flooring differ.
  const std::string source =
      Write("nod.txt",
            "# a test motion\n"
            "name: nod\n"
            "author: anna\n"
            "design: KTV-3\n"
            "frame-rate: 25\n"
            "steps head-tilt head-pan head-roll mouth ear1 ear2 leg1-j1 leg1-j2 leg1-j3 "
            "leg2-j1 leg2-j2 leg2-j3 leg3-j1 leg3-j2 leg3-j3 leg4-j1 leg4-j2 leg4-j3 tail2 tail1\n"
            "1  -43 0 0 -3 0 0 -10 0 30 0 0 25 -10 0 30 0 0 25 5 0   # home\n"
            "2  -30 0 0 -3 0 0 -10 0 30 0 0 25 -10 0 30 0 0 25 5 10\n");
  const std::string out = Path("nod.mtn");
  const Result made = Run({"make", source, "-o", out});
  ASSERT_EQ(made.exit, 0) << made.err;
  // make's summary on standard output names the key-frame count, the 3 derived from the steps.
  EXPECT_NE(made.out.find("3 key frames"), std::string::npos) << made.out;

  const std::vector<uint8_t> bytes = Bytes(out);
  // The file is read back with MTNFile rather than the tool's dump, so the bytes are judged on
  // their own.
  const MTNFile f(bytes.data(), bytes.size());
  ASSERT_TRUE(f.InBounds());
  // The source names KTV-3, but the file stores the design code PLQ-6000, the second design's
  // other name.
  EXPECT_STREQ(f.GetDesign(), "PLQ-6000");
  EXPECT_EQ(f.GetFrameRate(), 25);
  ASSERT_EQ(f.GetNumKeyFrames(), 3);
  // -43 deg = -750491.578 urad, -30 deg = -523598.776, 10 deg = 174532.925;
  // the eased middle frame lies half way.
  const struct {
    int k, j;
    int32_t micro;
  } cells[] = {{0, 0, -750491}, {2, 0, -523598}, {0, 3, -52359}, {2, 19, 174532},
               {1, 19, 87266},  {1, 0, -637045}, {0, 18, 87266}, {2, 8, 523598}};
  // Values are truncated towards zero: -43 degrees is -750491.578 micro-radians and is stored as
  // -750491, where flooring would give -750492. The eased middle is computed from the angles, not
  // the stored ends: (-750491.578 - 523598.776) / 2 = -637045.177, stored as -637045, while
  // halving the stored integers would give -637044.5. Mouth at -3 degrees gives -52359.878, stored
  // as -52359.
  for (const auto& c : cells) EXPECT_EQ(f.GetJointValue(c.k, c.j), c.micro) << c.k << "," << c.j;

  // dump must succeed silently on standard error. Its output starts with the padded magic, name
  // and author fields, lists locators by index, and then gives each inter value as i[n] and each
  // key frame as k[n], with its three leading integers before the colon.
  const Result dump = Run({"dump", out});
  EXPECT_EQ(dump.exit, 0);
  EXPECT_EQ(dump.err, "");
  EXPECT_EQ(dump.out.rfind("magic             : MTN0\nname              : nod\nauthor            : anna\n", 0), 0u)
      << dump.out;
  EXPECT_NE(dump.out.find("locator[19]       : PRM:/r6/c2-Joint2:62\n"), std::string::npos);
  EXPECT_NE(dump.out.find("i[1] 0\nk[2] 0 0 0 : -523598 "), std::string::npos);

  const struct {
    const char* design;
    int exit;
    const char* message;
  } checks[] = {
      {"KTV-3", 0, "loads on the second design (KTV-3, PLQ-6000): 20 columns, 3 key frames"},
      {"PLQ-6000", 0, "loads on the second design"},
      {"PLQ-500", 1, "refused by the first design (PLQ-500): the design code is \"PLQ-6000\""},
  };
  // check accepts either name of the second design and refuses under the first, quoting the file's
  // design code. It exits 1 on refusal with the verdict still on standard output.
  for (const auto& c : checks) {
    const Result r = Run({"check", out, "--design", c.design});
    EXPECT_EQ(r.exit, c.exit) << c.design;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// Each file differs in one respect from a loadable second-design file of 2 key frames of 20 zeros,
// so the reason check prints must name that respect.
TEST_F(MtnToolTest, CheckGivesTheLoadersReason) {
  const auto fileWith = [&](const char* name, const std::function<void(mtn::MotionSpec&)>& change) {
    mtn::MotionSpec motionSpec = mtn::ForDesign(DesignId::kSecond);
    motionSpec.keyFrames.assign(2, {{}, std::vector<int32_t>(20, 0)});
    change(motionSpec);
    return Write(name, mtn::WriteMTN(motionSpec));
  };
  const struct {
    std::string file;
    const char* message;
  } cases[] = {
      {fileWith("code.mtn", [](mtn::MotionSpec& s) { s.design = "PLQ-500"; }),
       "the design code is \"PLQ-500\"; the second design (KTV-3, PLQ-6000) needs \"PLQ-6000\""},
      // The whole stored text counts, shown with the bytes that would hide.
      {fileWith("nul.mtn", [](mtn::MotionSpec& s) { s.design = std::string("PLQ-6000\0x", 10); }),
       "the design code is \"PLQ-6000\\x00x\"; the second design"},
      {fileWith("count.mtn",
                [](mtn::MotionSpec& s) {
                  // One locator and one value per key frame are dropped together. The file stays
                  // well formed, and only its column count, 19, differs from the design's 20.
                  s.locators.pop_back();
                  for (auto& k : s.keyFrames) k.values.pop_back();
                }),
       "the file has 19 columns; the second design (KTV-3, PLQ-6000) has 20"},
      {fileWith("swap.mtn", [](mtn::MotionSpec& s) { std::swap(s.locators[7], s.locators[9]); }),
       "column 7 is \"PRM:/r3/c1-Joint2:31\"; the design has \"PRM:/r2/c1/c2-Joint2:22\" (leg1-j2) there"},
      {fileWith("cut.mtn", [](mtn::MotionSpec& s) { s.truncateTo = 200; }),
       "the file is damaged: locator 5 of 20 runs past the end of the 200-byte file"},
      {fileWith("short.mtn", [](mtn::MotionSpec& s) { s.numKeyFrames = 3; }),
       "the file is damaged: 3 key frames of 20 columns need 284 bytes after byte"},
      {fileWith("one.mtn", [](mtn::MotionSpec& s) { s.keyFrames.pop_back(); }),
       "the file has 1 key frame(s); playback needs at least two"},
  };
  // check exits 1 for each refusal and prints the loader's reason on standard output.
  for (const auto& c : cases) {
    const Result r = Run({"check", c.file, "--design", "KTV-3"});
    EXPECT_EQ(r.exit, 1) << c.file;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// What the tool refuses before it reads a byte, what it calls damaged, and
// how it prints a name that holds control characters.
TEST_F(MtnToolTest, BadInputIsBoundedAndNamedPrintably) {
  // Opening a FIFO to read blocks until a writer appears, so the tool must reject it by its file
  // type before opening. Run's timeout turns a hang into a failure.
  const std::string fifo = Path("fifo.mtn");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A folder whose name ends in .mtn, so it is the file type, not the extension, that decides.
  fs::create_directory(Path("folder.mtn"));
  // The largest file a design can load: every text and locator at 255
  // bytes, 65,535 key frames of 20 columns.
  mtn::MotionSpec largest = mtn::ForDesign(DesignId::kSecond);
  // Texts at 255 bytes, the most a one-byte length holds, and 65,535 key frames of 20 columns give
  // the largest file a design loads. Its size must equal kMaxFileBytes exactly, so the bound is
  // checked from both sides.
  largest.name = largest.author = largest.design = std::string(255, 'n');
  for (std::string& locator : largest.locators) locator = std::string(255, 'l');
  largest.keyFrames.assign(mtn::kMaxKeyFrames, {{}, std::vector<int32_t>(20, 0)});
  const std::string atBound = Write("bound.mtn", mtn::WriteMTN(largest));
  ASSERT_EQ(fs::file_size(atBound), mtn::kMaxFileBytes);
  const std::string beyond = Path("beyond.mtn");
  fs::copy_file(atBound, beyond);
  // resize_file pads with a zero byte, one past the bound; the tool refuses the file by its size
  // alone.
  fs::resize_file(beyond, mtn::kMaxFileBytes + 1);
  // In 4,096 zero bytes, section 1's size is 0, so section 2 would start at byte 28, where section
  // 1 itself starts. Section 1's id, size and three empty texts end at 28 + 8 + 3 = 39.
  const std::string zeros = Write("zeros.mtn", std::string(4096, '\0'));
  // The name is split into two literals so that \x01 and the b after it are not read as one hex
  // escape. The name holds a control byte, an ANSI sequence that clears a terminal, and a
  // backslash.
  const std::string odd = Write(
      "a\x01"
      "b\x1b[2J\\.mtn",
      std::string(4096, '\0'));
  // The tool shows control bytes as \xNN and doubles a backslash, so a name cannot smuggle an
  // escape into a message.
  const std::string oddShown = Path("a\\x01b\\x1b[2J\\\\.mtn");

  // A size refusal names both the file's size and the bound, and what the bound stands for;
  // nothing is read, so no damage is reported with it.
  const std::string tooLarge =
      " has 6297303 bytes; no design loads a motion file of more than 6297302 (65535 key "
      "frames of 20 columns); nothing read";
  const std::string zeroDamage =
      "is damaged (section 2 begins at byte 28 (28 + secSize1), inside section 1, whose texts end at byte 39); "
      "nothing dumped";
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string err;  // nothing on standard output then
  } cases[] = {
      {{"dump", fifo}, 1, "cannot read " + fifo + ": it is a FIFO, not a regular file"},
      {{"csv", fifo}, 1, "cannot read " + fifo + ": it is a FIFO, not a regular file"},
      {{"lint", fifo}, 1, "it is a FIFO"},
      {{"plot", fifo, "-o", Path("p.svg")}, 1, "it is a FIFO"},
      {{"check", fifo, "--design", "KTV-3"}, 1, "it is a FIFO"},
      {{"make", fifo, "-o", Path("m.mtn")}, 1, "it is a FIFO"},
      {{"view", fifo, "--design", "KTV-3", "-o", Path("v.html")}, 1, "it is a FIFO"},
      {{"dump", Path("folder.mtn")}, 1, "cannot read " + Path("folder.mtn") + ": it is a folder, not a regular file"},
      {{"dump", beyond}, 1, beyond + tooLarge},
      {{"check", beyond, "--design", "KTV-3"}, 1, beyond + tooLarge},
      {{"view", beyond, "--design", "KTV-3", "-o", Path("v.html")}, 1, beyond + tooLarge},
      {{"dump", zeros}, 1, zeros + " " + zeroDamage},
      {{"csv", zeros}, 1, zeros + " is damaged: section 2 begins at byte 28 (28 + secSize1), inside section 1"},
      {{"lint", zeros}, 1, " is damaged: section 2 begins at byte 28"},
      {{"dump", odd}, 1, oddShown + " " + zeroDamage},
      {{"check", Path("no\tsuch\x7f.mtn"), "--design", "KTV-3"}, 1, "cannot read " + Path("no\\x09such\\x7f.mtn")},
      {{"lint", odd, "--max-speed", "fa\x1bst"}, 2, "--max-speed needs a positive number, not 'fa\\x1bst'"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.err << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.err;
    // No control character from a name or an argument may reach standard error raw; the \x09 of
    // the tab is checked the same way.
    EXPECT_EQ(r.err.find_first_of("\x01\x1b\x7f\t"), std::string::npos) << "a control character printed raw\n" << r.err;
  }
  // Refused before reading, none of these commands leaves an output file behind.
  EXPECT_FALSE(fs::exists(Path("p.svg")) || fs::exists(Path("m.mtn")) || fs::exists(Path("v.html")));

  // At the bound the file is read, and judged on what it holds.
  const Result bound = Run({"check", atBound, "--design", "KTV-3"});
  // A file exactly at the bound passes the size check and is judged on its contents: refused for
  // its design code of 255 n's.
  EXPECT_EQ(bound.exit, 1);
  EXPECT_NE(bound.out.find("the design code is \"nnn"), std::string::npos) << bound.out << bound.err;
  // The loader's view of a file of zeros, with the damage it does not see.
  const Result zero = Run({"check", zeros, "--design", "KTV-3"});
  // check quotes the design code first, empty for a file of zeros, then appends in parentheses the
  // damage the loader does not find.
  EXPECT_EQ(zero.exit, 1);
  EXPECT_NE(zero.out.find("the design code is \"\"; the second design (KTV-3, PLQ-6000) needs \"PLQ-6000\" (the file "
                          "is damaged: section 2 begins at byte 28"),
            std::string::npos)
      << zero.out;
}

// A source is a text input: bounded and checked before make reads it. Given
// where a motion file belongs, it is named as a source, with the command
// that makes its motion file.
TEST_F(MtnToolTest, SourcesAreTextInputs) {
  // The rows without the design line, so the next file can put a UTF-8 byte-order mark in front of
  // that line.
  const std::string rows = FromHome({0, 2}).substr(std::string("design: PLQ-500\n").size());
  // make must skip the byte-order mark. With no name header, the motion is named bom after its
  // source file.
  Write("bom.txt",
        "\xEF\xBB\xBF"
        "design: PLQ-500\n" +
            rows);
  Write("nul.txt", std::string("design: PLQ-500\n") + kTitles0 + "\n0 0" + std::string(1, '\0') + " 0\n");
  // An empty file is extended by resize_file to one byte over kMaxTextBytes; make refuses it by
  // size before reading.
  std::ofstream(Path("huge.txt"));
  fs::resize_file(Path("huge.txt"), sim::kMaxTextBytes + 1);
  const std::string hello = Write("hello.txt", FromHome({0, 2}));
  // The advice a motion command gives when handed a source: the make command that would turn
  // hello.txt into hello.mtn beside it.
  const std::string source = "is a motion source (text), not a motion file; make one with: quelbor-mtn make " + hello +
                             " -o " + Path("hello") + ".mtn\n";
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string out, err;  // the whole of each
  } cases[] = {
      {{"make", Path("bom.txt"), "-o", Path("bom.mtn")},
       0,
       Path("bom.mtn") + ": \"bom\" for the first design (PLQ-500), 2 key frames, 579 bytes\n",
       ""},
      {{"make", Path("nul.txt"), "-o", Path("nul.mtn")},
       1,
       "",
       "quelbor-mtn: " + Path("nul.txt") + ":3:4: a NUL byte; a text input holds none\n"},
      {{"make", Path("huge.txt"), "-o", Path("huge.mtn")},
       1,
       "",
       "quelbor-mtn: " + Path("huge.txt") + " has " + std::to_string(sim::kMaxTextBytes + 1) +
           " bytes; a text input holds at most " + std::to_string(sim::kMaxTextBytes) + " bytes; nothing read\n"},
      {{"lint", hello}, 1, "", "quelbor-mtn: " + hello + " " + source},
      {{"dump", hello}, 1, "", "quelbor-mtn: " + hello + " " + source},
      {{"check", hello, "--design", "PLQ-500"}, 1, hello + ": refused by the first design (PLQ-500): it " + source, ""},
  };
  // Here each expected string is the whole of standard output and of standard error. check gives
  // its refusal on standard output like any verdict, while lint and dump give theirs as errors.
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.args[1] << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
}

// Every message must begin with the source's path. Where a line is at fault, its number follows
// after a colon.
TEST_F(MtnToolTest, MakeReportsSourceErrorsWithTheirLine) {
  const std::string titles = kTitles0;
  const std::string zeros = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  const struct {
    std::string text;
    std::vector<std::string> extra;
    const char* message;
  } cases[] = {
      {"design: PLQ-500\n" + titles + " head-tlt\n", {}, ":2: 'head-tlt' names no column of the first design"},
      {"design: PLQ-500\n" + titles.substr(0, titles.size() - 8) + "\n",
       {},
       ":2: columns missing for the first design (PLQ-500): leg4-j3"},
      {"design: PLQ-500\n" + titles + "\n" + zeros + "0 0\n", {}, ":4: row has 2 values, the titles name 15 columns"},
      {"design: PLQ-500\n" + titles + "\n" + zeros + "0 0 0 0 0 0 0 0 0 0 0 0 0 x 0\n",
       {},
       ":4: column leg4-j2: 'x' is not"},
      {"design: PLQ-500\n" + titles + "\n" + zeros + "0 0 0 0 0 0 0 0 0 0 0 0 0 400 0\n",
       {},
       ":4: column leg4-j2: 400 degrees"},
      {"design: PLQ-500\n" + titles + "\n" + zeros + "0 0 0 150 0 0 0 0 0 0 0 0 0 0 0\n",
       {},
       ":4: the row puts leg1-j1 at 150 degrees, 15 beyond its range -30 .. 135"},
      {"design: PLQ-500\n" + titles + "\n0 0 0 0 0 0 0 0 0 0 0 0 0 -15.5 0\n" + zeros,
       {},
       ":3: the row puts leg4-j2 at -15.5 degrees, 0.5 beyond its range -15 .. 100"},
      {"design: PLQ-500\n" + titles + "\n" + zeros, {}, "at least two key frames"},
      {titles + "\n" + zeros + zeros, {}, "no design: add a line such as \"design: KTV-3\" or pass --design NAME"},
      {"speed: 3\n", {}, ":1: unknown header 'speed'"},
      {"design: PLQ-500\nsteps " + titles + "\n0 " + zeros + "0 " + zeros,
       {},
       ":3: steps must be a whole number from 1"},
      {"design: PLQ-500\npose a " + zeros + titles + "\n", {}, ":2: a pose comes after the row of column titles"},
      {"design: PLQ-500\n" + titles + "\npose a " + zeros + "pose a " + zeros, {}, ":4: pose a is defined twice"},
      {"design: PLQ-500\n" + titles + "\npose up " + zeros + "upp\n",
       {},
       ":4: 'upp' is no pose defined above; the poses are: up"},
      {"design: PLQ-500\n" + titles + "\nmirror down\n", {}, ":3: 'down' is no pose defined above; define one"},
      {"design: PLQ-500\nsteps easing " + titles + "\n1 smooth " + zeros,
       {},
       ":3: easing is 'ease' (in and out) or 'linear', not 'smooth'"},
      {"design: PLQ-500\nms " + titles + "\n0 " + zeros, {}, ":3: milliseconds must be a whole number from 1"},
      {"design: PLQ-500\nsteps " + titles + "\n2x " + zeros, {}, ":3: steps must be a whole number"},
  };
  // Each case rewrites the same bad.txt and must exit 1.
  for (const auto& c : cases) {
    const std::string source = Write("bad.txt", c.text);
    std::vector<std::string> args = {"make", source, "-o", Path("bad.mtn")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = Run(args);
    EXPECT_EQ(r.exit, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // rfind(source, 0) == 0 holds only when standard error starts with the source's path.
    EXPECT_EQ(r.err.rfind(source, 0), 0u) << r.err;
  }
}

// Short names, numeric keys, and a mix of locators and names in either case (HEAD-ROLL) all title
// the same fifteen columns, so each must give the same bytes.
TEST_F(MtnToolTest, ColumnsByKeyOrLocatorAndTheCsvRoundTrip) {
  const std::string rows = "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n-0.5 1.25 2 3 4 5 6 7 8 9 10 11 12 13 -4.75\n";
  const struct {
    const char* what;
    std::string titles;
  } styles[] = {
      {"short names", kTitles0},
      {"keys", "1 2 3 11 12 13 21 22 23 31 32 33 41 42 43"},
      {"locators and short names",
       "PRM:/r1/c1-Joint2:j1 head-pan HEAD-ROLL leg1-j1 12 13 21 22 23 31 32 33 41 42 PRM:/r5/c1/c2/c3-Joint2:j3"},
  };
  std::vector<uint8_t> first;
  for (const auto& s : styles) {
    const std::string source = Write("pose.txt", "name: pose\ndesign: PLQ-500\n" + s.titles + "\n" + rows);
    ASSERT_EQ(Run({"make", source, "-o", Path("pose.mtn")}).exit, 0) << s.what;
    // The first style's bytes are the reference for every later style and for the reordered
    // source.
    if (first.empty()) first = Bytes(Path("pose.mtn"));
    EXPECT_EQ(Bytes(Path("pose.mtn")), first) << s.what;
  }

  // Listed columns reorder: the file keeps its own column order.
  const std::string reordered = Write("re.txt",
                                      "name: pose\ndesign: PLQ-500\n43 42 41 33 32 31 23 22 21 13 12 11 3 2 1\n"
                                      "14 13 12 11 10 9 8 7 6 5 4 3 2 1 0\n"
                                      "-4.75 13 12 11 10 9 8 7 6 5 4 3 2 1.25 -0.5\n");
  // Titles in reverse key order with each row reversed put every value back in its own column, so
  // the bytes must match the first file.
  ASSERT_EQ(Run({"make", reordered, "-o", Path("re.mtn")}).exit, 0);
  EXPECT_EQ(Bytes(Path("re.mtn")), first);

  // csv prints the header fields, then titles and comma-separated degrees. The author is empty,
  // and the frame rate is 30, which make used as the source gave none.
  const Result csv = Run({"csv", Path("pose.mtn")});
  ASSERT_EQ(csv.exit, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "name: pose\nauthor: \ndesign: PLQ-500\nframe-rate: 30\n"
            "head-tilt,head-pan,head-roll,leg1-j1,leg1-j2,leg1-j3,leg2-j1,leg2-j2,leg2-j3,leg3-j1,leg3-j2,leg3-j3,"
            "leg4-j1,leg4-j2,leg4-j3\n"
            "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14\n"
            "-0.5,1.25,2,3,4,5,6,7,8,9,10,11,12,13,-4.75\n");

  // Back through make: the same angles to the micro-radian, for every value
  // of a sweep whose degrees do not come out even, each within its joint's
  // range (up to 9.3°), which make holds the rows to.
  mtn::MotionSpec sweep = mtn::ForDesign(DesignId::kSecond);
  // Each value is (k * 20 + j) * 163 + k micro-radians, negated in odd columns. The largest, at k
  // = 49 and j = 19, is 999 * 163 + 49 = 162886, about 9.33 degrees.
  for (int k = 0; k < 50; ++k) {
    mtn::KeyFrame frame;
    for (int j = 0; j < 20; ++j) frame.values.push_back((k * 20 + j) * 163 * (j % 2 ? -1 : 1) + k);
    sweep.keyFrames.push_back(frame);
  }
  sweep.name = "sweep";
  sweep.author = "anna";
  sweep.frameRate = 25;
  const std::string original = Write("sweep.mtn", mtn::WriteMTN(sweep));
  const Result listed = Run({"csv", original});
  ASSERT_EQ(listed.exit, 0);
  // The titles line comes after the header fields, so it is found by its first column's name.
  const size_t titles = listed.out.find("head-tilt");
  ASSERT_NE(titles, std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.substr(titles, listed.out.find('\n', titles) - titles),
            "head-tilt,head-pan,head-roll,mouth,ear1,ear2,leg1-j1,leg1-j2,leg1-j3,leg2-j1,leg2-j2,leg2-j3,leg3-j1,"
            "leg3-j2,leg3-j3,leg4-j1,leg4-j2,leg4-j3,tail2,tail1");
  // The CSV output is itself a source: make reads its header, its comma-separated titles and its
  // rows.
  const std::string csvSource = Write("sweep.csv", listed.out);
  // The CSV names its design, so make needs no --design.
  const Result remade = Run({"make", csvSource, "-o", Path("again.mtn")});
  ASSERT_EQ(remade.exit, 0) << remade.err;
  // Equal bytes show that csv prints enough digits for every micro-radian to survive the round
  // trip through degrees.
  EXPECT_EQ(Bytes(Path("again.mtn")), Bytes(original));
}

// The authoring aids of the source give the same file as the angles written out.
TEST_F(MtnToolTest, PosesMirrorsMillisecondsAndEasing) {
  const std::string head = "name: m\ndesign: PLQ-500\n";
  // head-tilt head-pan head-roll, then legs 1 to 4.
  const std::string stand = "0 0 0  10 0 30  0 0 25  10 0 30  0 0 25\n";
  const std::string look = "5 20 -8  40 3 60  1 2 3  -4 5 6  7 -8 9\n";
  // Mirroring keeps head tilt, negates head pan and roll, and swaps leg 1 with leg 3 and leg 2
  // with leg 4. In look, leg 1's "40 3 60" moves to leg 3.
  const std::string lookMirrored = "5 -20 8  -4 5 6  7 -8 9  40 3 60  1 2 3\n";
  const struct {
    const char* what;
    std::string aids, plain;
  } cases[] = {
      {"named poses", head + kTitles0 + "\npose stand " + stand + "pose look " + look + "stand\nlook\nstand\n",
       head + kTitles0 + "\n" + stand + look + stand},
      {"a mirrored pose", head + kTitles0 + "\npose look " + look + "look\nmirror look\n",
       head + kTitles0 + "\n" + look + lookMirrored},
      {"a pose defined as another's mirror",
       head + kTitles0 + "\npose left " + look + "pose right mirror left\nleft\nright\nmirror right\n",
       head + kTitles0 + "\n" + look + lookMirrored + look},
      {"milliseconds: 240 ms are 15 intervals", head + "ms " + kTitles0 + "\n1 " + stand + "240 " + look,
       head + "steps " + kTitles0 + "\n1 " + stand + "15 " + look},
      {"milliseconds in a steps column, rounded to whole intervals",
       head + "steps " + kTitles0 + "\n1 " + stand + "250ms " + look + "3 " + stand,
       head + "steps " + kTitles0 + "\n1 " + stand + "16 " + look + "3 " + stand},
      {"ease, the default easing", head + "steps easing " + kTitles0 + "\n1 ease " + stand + "9 EASE " + look,
       head + "steps " + kTitles0 + "\n1 " + stand + "9 " + look},
  };
  // Each source using aids and its written-out twin must make identical bytes. 240 ms over 16 ms
  // intervals is 15, and 250 ms is 15.625, rounded to 16. The easing names are matched without
  // regard to case.
  for (const auto& c : cases) {
    ASSERT_EQ(Run({"make", Write("aids.txt", c.aids), "-o", Path("aids.mtn")}).exit, 0) << c.what;
    const Result plain = Run({"make", Write("plain.txt", c.plain), "-o", Path("plain.mtn")});
    ASSERT_EQ(plain.exit, 0) << c.what << plain.err;
    EXPECT_EQ(Bytes(Path("aids.mtn")), Bytes(Path("plain.mtn"))) << c.what;
  }

  // Linear rows move at one speed; eased rows start and end slowly.
  const std::string zeros = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  const std::string forty = "0 0 0 0 0 0 -40 0 0 0 0 0 0 0 0\n";
  // Steps 1, 4 and 2 give 1 + 4 + 2 = 7 key frames. The linear row reaches -40 in equal steps of
  // 10. The eased row back to 0 passes -20 at its middle, where linear would too.
  const Result made = Run({"make",
                           Write("ease.txt", head + "steps easing " + kTitles0 + "\n1 linear " + zeros + "4 linear " +
                                                 forty + "2 ease " + zeros),
                           "-o", Path("ease.mtn")});
  ASSERT_EQ(made.exit, 0) << made.err;
  const std::vector<uint8_t> bytes = Bytes(Path("ease.mtn"));
  const MTNFile f(bytes.data(), bytes.size());
  ASSERT_EQ(f.GetNumKeyFrames(), 7);
  const double expected[] = {0, -10, -20, -30, -40, -20, 0};  // leg2-j1, column 6
  // The expected angles go through the same DegreesToMicro conversion, so rounding alone cannot
  // make them differ.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(f.GetJointValue(k, 6), mtn::DegreesToMicro(expected[k])) << k;
}

// On the second design the ears carry the keys 1 and 2 too; a key names the joint.
TEST_F(MtnToolTest, SecondDesignColumnsByKey) {
  const std::string rows =
      "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n"
      "-1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -19\n";
  const std::string named =
      Write("named.txt",
            "name: n\ndesign: KTV-3\nhead-tilt head-pan head-roll mouth ear1 ear2 leg1-j1 leg1-j2 "
            "leg1-j3 leg2-j1 leg2-j2 leg2-j3 leg3-j1 leg3-j2 leg3-j3 leg4-j1 leg4-j2 leg4-j3 "
            "tail2 tail1\n" +
                rows);
  // The ears are titled by name, and the other columns by key. The last two keys, 52 and 51, match
  // the named file's tail2 tail1 order.
  const std::string keyed = Write(
      "keyed.txt", "name: n\ndesign: KTV-3\n1 2 3 4 ear1 ear2 11 12 13 21 22 23 31 32 33 41 42 43 52 51\n" + rows);
  ASSERT_EQ(Run({"make", named, "-o", Path("named.mtn")}).exit, 0);
  const Result r = Run({"make", keyed, "-o", Path("keyed.mtn")});
  ASSERT_EQ(r.exit, 0) << r.err;
  // Both sources must give identical bytes, so every key chose the same joint as its name.
  EXPECT_EQ(Bytes(Path("keyed.mtn")), Bytes(Path("named.mtn")));
}

// What make and check say about the files and names an author gives them.
TEST_F(MtnToolTest, MakeGuardsTheAuthorsNames) {
  // The source's contents are kept to show that no case overwrites it, even when -o names the
  // source or reaches it through "./".
  const std::string source = Write("pose.txt", StepMotion({0, 2}));
  const std::string before = Slurp(source);
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string err;  // "" for none
  } cases[] = {
      {{"make", source, "-o", source}, 1, "pose.txt is the source; give -o another file, e.g. pose.mtn"},
      {{"make", source, "-o", dir_.string() + "/./pose.txt"}, 1, "is the source"},
      {{"make", source, "-o", Path("averylongname.mtn")},
       0,
       "warning: 'averylongname.mtn' has 17 characters; a motion-file command names at most 12"},
      {{"make", source, "-o", Path("twelve__.mtn")}, 0, ""},
      // A name that is none of a design's is a wrong command line, whatever
      // the robot's own rule would make of it.
      {{"make", source, "-o", Path("p.mtn"), "--design", "KTV3"},
       2,
       "--design: 'KTV3' is no design's name; did you mean KTV-3? (names: PLQ-500, plq500, KTV-3, PLQ-6000, "
       "plq6000)"},
      {{"make", source, "-o", Path("p.mtn"), "--design", "plq-500"}, 2, "did you mean PLQ-500?"},
      {{"make", source, "-o", Path("p.mtn"), "--design", "PLQ-500"}, 0, ""},
      // p.mtn is a first-design file. Every name of a design tells its verdict.
      {{"check", Path("p.mtn"), "--design", "ktv-3"}, 2, "did you mean KTV-3?"},
      {{"check", Path("p.mtn"), "--design", "PLQ-60000"}, 2, "did you mean KTV-3?"},
      {{"check", Path("p.mtn"), "--design", "PLQ-6000"}, 1, ""},
      {{"check", Path("p.mtn"), "--design", "KTV-3"}, 1, ""},
      {{"check", Path("p.mtn"), "--design", "plq500"}, 0, ""},
      {{"test", dir_.string(), "--design", "KTV3"}, 2, "did you mean KTV-3?"},
  };
  // An empty err demands that standard error be wholly empty. The 12-character twelve__.mtn must
  // draw no warning, while the 17-character name warns yet still exits 0.
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(r.exit, c.exit) << line << "\n" << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << line;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err;
    }
  }
  EXPECT_EQ(Slurp(source), before) << "the source survives";
  // --version must print a line beginning with the tool's name.
  EXPECT_EQ(Run({"--version"}).out.rfind("quelbor-mtn ", 0), 0u);
}

// With 16 ms intervals, a step of d degrees per interval moves at d / 0.016 deg/s: 12 gives 750
// and 6 gives 375.
TEST_F(MtnToolTest, LintFlagsViolentSteps) {
  const struct {
    const char* what;
    std::vector<int> degrees;  // of leg2-j1, one per key frame
    std::vector<std::string> options;
    int exit;
    const char* line;
  } cases[] = {
      {"gentle",
       {0, 2, 4, 6},
       {},
       0,
       "every column within its joint's range, below its speed limit and its acceleration limit"},
      {"too fast", {-36, -24, -12, 0}, {}, 1, "faster than its joint's speed limit: leg2-j1"},
      // 375 deg/s: below a blanket 600, above the leg servo's own 344.
      {"the leg's own speed limit",
       {-40, -38, -35, -31, -26, -20, -14, -8, -3, 1, 4, 6, 7},
       {},
       1,
       "faster than its joint's speed limit: leg2-j1"},
      {"a lower speed limit", {0, 2, 4, 6}, {"--max-speed", "100"}, 1, "faster than 100 deg/s (--max-speed): leg2-j1"},
      {"a lower acceleration limit",
       {0, 2, 4, 6},
       {"--max-accel", "5000"},
       1,
       "above 5000 deg/s2 (--max-accel): leg2-j1"},
      // 187.5 deg/s to rest at the end: 11719 deg/s2; no earlier change is above 3907.
      {"stopping dead", {0, 1, 3, 6}, {"--max-accel", "10000"}, 1, "above 10000 deg/s2 (--max-accel): leg2-j1"},
      {"easing out",
       {0, 1, 3, 6, 8, 9},
       {"--max-accel", "10000"},
       0,
       "below its speed limit and 10000 deg/s2 (--max-accel)"},
      // The hind leg's j1 reaches 30 degrees forward at most.
      {"out of range", {24, 26, 28, 30, 31, 31}, {}, 1, "a key frame outside its joint's range: leg2-j1"},
  };
  for (const auto& c : cases) {
    const std::string source = Write("step.txt", StepMotion(c.degrees));
    // make refuses 31 degrees, past leg2-j1's upper bound of 30, so that case's file comes from
    // the writer.
    if (std::string(c.what) == "out of range") {
      Write("step.mtn", StepFile(c.degrees));
    } else {
      ASSERT_EQ(Run({"make", source, "-o", Path("step.mtn")}).exit, 0) << c.what;
    }
    std::vector<std::string> args = {"lint", Path("step.mtn")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Run(args);
    EXPECT_EQ(r.exit, c.exit) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
  }
  // 12 degrees per interval: 750 deg/s; from rest, 46875 deg/s2.
  Write("step.mtn", StepFile({0, 12, 24, 36}));
  const Result r = Run({"lint", Path("step.mtn")});
  const size_t row = r.out.find("\nleg2-j1 ");
  ASSERT_NE(row, std::string::npos) << r.out;
  // The leg2-j1 row is the line that begins after a newline with that name.
  const std::string line = r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1);
  // The row shows the largest step, speed and acceleration, with ! after each that is over its
  // limit. It then shows the range the file covers, the joint's range, and the first key frame
  // outside it: 36 degrees at key frame 3.
  EXPECT_NE(line.find(" 12.00 "), std::string::npos) << line;
  EXPECT_NE(line.find(" 750.0!"), std::string::npos) << line;
  EXPECT_NE(line.find(" 46875!"), std::string::npos) << line;
  EXPECT_NE(line.find(" 0.00 .. 36.00! "), std::string::npos) << line;
  EXPECT_NE(line.find(" -135 .. 30      3"), std::string::npos) << "the range, and the first key frame outside it\n"
                                                                << line;
  const size_t still = r.out.find("\nhead-tilt ");
  ASSERT_NE(still, std::string::npos);
  // head-tilt never moves, so its row carries no mark.
  EXPECT_EQ(r.out.substr(still + 1, r.out.find('\n', still + 1) - still - 1).find('!'), std::string::npos);

  // Limits belong to a design: a file of no design has none.
  std::string odd = Slurp(Path("step.mtn"));
  const size_t code = odd.find("PLQ-500");
  ASSERT_NE(code, std::string::npos);
  // Replacing the first three bytes of the stored code gives XYZ-500, the code of no design. lint
  // then has no limits to weigh and exits 1.
  odd.replace(code, 3, "XYZ");
  std::ofstream(Path("odd.mtn"), std::ios::binary) << odd;
  const Result none = Run({"lint", Path("odd.mtn")});
  EXPECT_EQ(none.exit, 1);
  EXPECT_NE(none.err.find("has the design code \"XYZ-500\", which no design has"), std::string::npos) << none.err;
}

// Each key frame's balance on the ideal robot: home on four feet, leg 1
// lifted while leg 2 reaches forward (a thin margin), then leg 2 back (the
// weight outside the other three feet: the robot would tip).
TEST_F(MtnToolTest, LintWeighsEveryKeyFramesBalance) {
  // Rows of 1, 30, 30, 30 and 30 steps give 121 key frames, 0 to 120. The fourth row, leg 1 up,
  // lands at key frame 1 + 30 + 30 + 30 - 1 = 90.
  const std::string source = Write("balance.txt", std::string("design: PLQ-500\nsteps ") + kTitles0 + kTipping);
  ASSERT_EQ(Run({"make", source, "-o", Path("balance.mtn")}).exit, 0);
  const Result r = Run({"lint", Path("balance.mtn")});
  EXPECT_EQ(r.exit, 1) << r.out;
  const std::string lines[] = {
      "every column within its joint's range",
      "balance on PLQ-500, body level; at home, as the file does not move them: mouth, tail1, tail2:\n",
      "least margin -12.2 mm at key frame 90: centre of mass 12.2 mm outside the feet of legs 2, 3 and 4 (leg1 "
      "lifted); held there, the robot would tip\n",
      ": thin margin (below 10 mm); least ",
      ": weight outside the support; least -12.2 mm at 90 (leg1 lifted)\n",
      ": least dynamic margin ",
      ": would tip: its capture point ",
  };
  // Each search starts where the last match was found, so both the lines and their order are
  // checked.
  size_t at = 0;
  for (const std::string& line : lines) {
    at = r.out.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\n" << r.out;
  }
  // The per-key-frame table, headed margin(mm), appears only with --margins.
  EXPECT_EQ(r.out.find("margin(mm)"), std::string::npos) << "every key frame only with --margins";

  const Result all = Run({"lint", Path("balance.mtn"), "--margins"});
  EXPECT_EQ(all.exit, 1);
  EXPECT_NE(
      all.out.find("key frame  margin(mm)     ZMP(mm)  what bears the weight\n        0        70.0        72.7  on "
                   "the feet of legs 1, 2, 3 and 4\n        1        70.0  "),
      std::string::npos)
      << all.out;
  // Key frame 120 is the last of the 121 key frames.
  EXPECT_NE(all.out.find("\n      120        70.0  "), std::string::npos) << "the last of 121 key frames";
  // --margins takes no value, so "--margins=yes" is a usage error.
  EXPECT_EQ(Run({"lint", Path("balance.mtn"), "--margins=yes"}).exit, 2);

  // Sitting back on its haunches, the robot leans onto its hind feet: not a tip.
  const Result sit = Run({"lint", std::string(QUELBOR_SAMPLES) + "/plq6000/sit.mtn"});
  // A lean onto the feet counts as balanced, so the sample passes with a lean reported and no tip.
  EXPECT_EQ(sit.exit, 0) << sit.out;
  EXPECT_NE(sit.out.find(": leans 6° onto the feet of legs 1, 2, 3 and 4; least "), std::string::npos) << sit.out;
  EXPECT_EQ(sit.out.find("would tip"), std::string::npos) << sit.out;
}

TEST_F(MtnToolTest, PlotDrawsAMotionFileOnItsOwnTimeAxis) {
  const std::string sample = std::string(QUELBOR_SAMPLES) + "/plq6000/wave.mtn";
  const std::vector<uint8_t> bytes = Bytes(sample);
  const MTNFile wave(bytes.data(), bytes.size());
  ASSERT_GT(wave.GetNumKeyFrames(), 10);
  const Result r = Run({"plot", sample, "-o", Path("wave.svg")});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string svg = Slurp(Path("wave.svg"));
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
    return n;
  };
  // The second design has 20 columns, and each gets one polyline; no measured line appears for a
  // file.
  EXPECT_EQ(count("<polyline class=\"joint\""), 20u) << "one line per column";
  EXPECT_EQ(count("class=\"measured\""), 0u) << "a file has no measured angles";
  const size_t ticks = svg.find("class=\"key-frames\" d=\"");
  ASSERT_NE(ticks, std::string::npos);
  const std::string d = svg.substr(ticks, svg.find('"', ticks + 26) - ticks);
  // The key-frame tick path begins one M move per key frame.
  EXPECT_EQ(static_cast<int>(std::count(d.begin(), d.end(), 'M')), wave.GetNumKeyFrames());
  char length[32];
  // Each interval is 2 / 125 s, or 16 ms, so 11 key frames play for 0.160 s, printed with three
  // decimals.
  std::snprintf(length, sizeof length, "%.3f s as played", 2.0 * (wave.GetNumKeyFrames() - 1) / 125);
  EXPECT_NE(svg.find(length), std::string::npos);

  // The first 200 bytes of the sample, cut inside its header sections.
  const std::string damaged = Write("cut.mtn", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 200));
  const struct {
    std::vector<std::string> args;
    int exit;
    const char* message;
  } errors[] = {
      {{"plot", sample}, 2, "plot needs -o FILE.svg"},
      {{"plot", sample, "-o", Path("wave.png")}, 2, "plot writes SVG; name the file FILE.svg, not "},
      {{"plot", damaged, "-o", Path("cut.svg")}, 1, "is damaged"},
      {{"plot", sample, "-o", "/nonexistent/dir/w.svg"}, 1, "cannot write /nonexistent/dir/w.svg"},
  };
  for (const auto& c : errors) {
    const Result e = Run(c.args);
    EXPECT_EQ(e.exit, c.exit) << c.message;
    EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
  }
}

// A name too long for the play command plays from a copy in a fresh folder
// under TMPDIR, removed afterwards; without such a folder the view says why.
TEST_F(MtnToolTest, ViewPlaysALongNameFromAFreshFolder) {
  const std::string sample = std::string(QUELBOR_SAMPLES) + "/plq6000/wave.mtn";
  // The name has 27 characters, more than the play command takes, so view must play a copy.
  const std::string motion = Write("a-wave-with-a-long-name.mtn", Bytes(sample));
  fs::create_directory(Path("tmp"));
  const std::vector<std::string> args = {"view", motion, "--design", "KTV-3", "-o", Path("v.html")};

  // TMPDIR points at the test's own tmp folder, so whatever view leaves there can be seen.
  const Result r = Run(args, "TMPDIR=" + Quote(Path("tmp")) + " ");
  ASSERT_EQ(r.exit, 0) << r.err;
  // The service plays the copy under the name motion.mtn.
  EXPECT_NE(r.out.find("motion motion.mtn started"), std::string::npos) << r.out;
  // Both the copy and its folder must be gone after the run.
  EXPECT_TRUE(fs::is_empty(Path("tmp"))) << "the scratch folder is left behind";
  // The page still names the file as the author gave it.
  EXPECT_NE(Slurp(Path("v.html")).find("a-wave-with-a-long-name.mtn on KTV-3"), std::string::npos);

  fs::remove(Path("v.html"));
  // With TMPDIR naming a missing folder, no scratch folder can be made; view exits 1 and writes no
  // page.
  const Result e = Run(args, "TMPDIR=" + Quote(Path("missing")) + " ");
  EXPECT_EQ(e.exit, 1);
  EXPECT_NE(e.err.find("cannot make a scratch folder for " + motion), std::string::npos) << e.err;
  EXPECT_FALSE(fs::exists(Path("v.html")));
}

// Every sample loads on its design and lint flags nothing in it: each
// column within its joint's range and limits, and no key frame that would
// tip or stands on a thin margin.
TEST_F(MtnToolTest, SamplesLoadAndPassLint) {
  int count[2] = {};
  for (const auto& entry : fs::recursive_directory_iterator(QUELBOR_SAMPLES)) {
    if (entry.path().extension() != ".mtn") continue;
    const std::string code = entry.path().parent_path().filename().string();
    // The folder a sample sits in picks its design: plq6000 the second, any other the first.
    const int design = code == "plq6000" ? 1 : 0;
    ++count[design];
    const Result check = Run({"check", entry.path().string(), "--design", design ? "KTV-3" : "PLQ-500"});
    EXPECT_EQ(check.exit, 0) << entry.path() << "\n" << check.out;
    const Result lint = Run({"lint", entry.path().string()});
    EXPECT_EQ(lint.exit, 0) << entry.path() << "\n" << lint.out;
    EXPECT_NE(lint.out.find("every column within its joint's range"), std::string::npos) << lint.out;
    EXPECT_EQ(lint.out.find("thin margin"), std::string::npos) << lint.out;
  }
  // At least four samples per design, so a missing or misplaced samples folder cannot pass.
  EXPECT_GE(count[0], 4);
  EXPECT_GE(count[1], 4);
}

// A motion library as CI runs it: each file on the design it is for, a line
// per file, and the JUnit XML read back.
TEST_F(MtnToolTest, TestPlaysEachFileOnItsDesignAndWritesJUnit) {
  Make("lib/good.mtn", FromHome({0, 2, 4, 6}));
  // Steps of 12 degrees per interval are 750 deg/s, above the leg's speed limit; the last step of
  // 6 also changes speed sharply.
  Make("lib/fast.mtn", FromHome({0, 12, 24, 30}));
  Make("lib/tip.mtn", std::string("design: PLQ-500\nsteps ") + kTitles0 + kTipping);
  Make("lib/ktv/nod.mtn",
       "design: KTV-3\n"
       "steps head-tilt head-pan head-roll mouth ear1 ear2 leg1-j1 leg1-j2 leg1-j3 "
       "leg2-j1 leg2-j2 leg2-j3 leg3-j1 leg3-j2 leg3-j3 leg4-j1 leg4-j2 leg4-j3 tail2 tail1\n"
       "1  -43 0 0 -3 0 0 -10 0 30 0 0 25 -10 0 30 0 0 25 5 0\n"
       "20 -60 0 0 -3 0 0 -10 0 30 0 0 25 -10 0 30 0 0 25 5 0\n");
  // -j2 runs two files at once; the JUnit report goes to lib.xml.
  const Result r = Run({"test", Path("lib"), "-j2", "--junit", Path("lib.xml")});
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  // Failures are reported on standard output, so standard error stays empty.
  EXPECT_EQ(r.err, "");
  // In the order of the names, whichever run ends first.
  const std::string lines[] = {
      "FAIL  fast.mtn on PLQ-500: 1 speed breach(es); 1 acceleration breach(es); least margin ",
      "s  breach: leg2-j1 moves at ",
      "PASS  good.mtn on PLQ-500: no breach, no refusal; least margin 70.0 mm at key frame 0\n",
      "PASS  ktv/nod.mtn on KTV-3: no breach, no refusal; least margin ",
      "FAIL  tip.mtn on PLQ-500: 1 pose(s) that would tip the robot; least margin -12.2 mm at key frame 90; key frame "
      "92 would tip\n",
      "s  the robot would tip: its capture point ",
      "test: 2 passed, 2 failed (4 motion file(s) on the ideal robot, 2 at a time, ",
      "JUnit: " + Path("lib.xml") + "\n",
  };
  // Each line must be found after the one before it, proving the lines appear in name order.
  size_t at = 0;
  for (const std::string& line : lines) {
    at = r.out.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\n" << r.out;
  }
  // The ideal robot has no body, so no travel is reported.
  EXPECT_EQ(r.out.find("forward"), std::string::npos) << "the ideal robot has no body to go anywhere";

  const xmltree::Document junit(Slurp(Path("lib.xml")));
  ASSERT_TRUE(junit.ok()) << junit.error();
  std::vector<xmltree::Element> cases, failures;
  for (const xmltree::Element& e : junit.elements()) {
    if (e.name == "testcase") cases.push_back(e);
    if (e.name == "failure" || e.name == "error") failures.push_back(e);
  }
  // The first element is the testsuites root and the second its one suite; both must carry the
  // same counts.
  const xmltree::Element& root = junit.elements().front();
  EXPECT_EQ(root.name, "testsuites");
  for (const xmltree::Element* suite : {&root, &junit.elements()[1]}) {
    EXPECT_EQ(suite->Attr("tests"), "4") << suite->name;
    EXPECT_EQ(suite->Attr("failures"), "2") << suite->name;
    EXPECT_EQ(suite->Attr("errors"), "0") << suite->name;
  }
  // The test cases come in name order, each with its design's first name as classname.
  ASSERT_EQ(cases.size(), 4u);
  const std::pair<std::string, std::string> named[] = {
      {"fast.mtn", "PLQ-500"}, {"good.mtn", "PLQ-500"}, {"ktv/nod.mtn", "KTV-3"}, {"tip.mtn", "PLQ-500"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].Attr("name"), named[i].first);
    EXPECT_EQ(cases[i].Attr("classname"), named[i].second);
  }
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].name, "failure");
  // parent is an index into elements(), leading from a failure back to its test case.
  EXPECT_EQ(junit.elements()[static_cast<size_t>(failures[0].parent)].Attr("name"), "fast.mtn");
  EXPECT_EQ(failures[0].Attr("message"), "1 speed breach(es); 1 acceleration breach(es)");
  EXPECT_NE(failures[0].text.find("breach: leg2-j1 moves at "), std::string::npos) << failures[0].text;
  EXPECT_EQ(junit.elements()[static_cast<size_t>(failures[1].parent)].Attr("name"), "tip.mtn");
  EXPECT_EQ(failures[1].Attr("message"), "1 pose(s) that would tip the robot; key frame 92 would tip");

  // --design restricts; what a run cannot start on says why.
  Make("odd/long-name-motion.mtn", FromHome({0, 2}));
  std::string unknown = Slurp(Path("lib/good.mtn"));
  // Replacing the first three bytes of the design code gives XYZ-500, a code of no design.
  unknown.replace(unknown.find("PLQ-500"), 3, "XYZ");
  Write("odd/xyz.mtn", unknown);
  // An empty folder holds no motion files, which test reports as an error.
  fs::create_directory(Path("empty"));
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string out, err;
  } cases2[] = {
      {{"test", Path("lib"), "--design", "KTV-3"},
       0,
       "test: 1 passed, 0 failed (1 motion file(s) on the ideal robot, 1 at a time, ",
       ""},
      {{"test", Path("lib"), "--design", "KTV-3"}, 0, "; 3 file(s) of the other design left out)\n", ""},
      {{"test", Path("odd"), "-j", "1"},
       1,
       "FAIL  long-name-motion.mtn on PLQ-500: a play command cannot name it: long-name-motion.mtn has 20 "
       "characters; the most is 12\n"
       "FAIL  xyz.mtn: its design code \"XYZ-500\" is no design's (PLQ-500 or PLQ-6000)\n",
       ""},
      {{"test", Path("empty")}, 1, "", "quelbor-mtn: no motion files (.mtn) in " + Path("empty") + "\n"},
      {{"test", Path("missing")}, 1, "", "cannot read " + Path("missing") + ": no such folder"},
      {{"test", Path("lib"), "--junit", Path("no/such/dir.xml")}, 1, "", "cannot write " + Path("no/such/dir.xml")},
      {{"test", Path("lib"), "-j", "0"}, 2, "", "-j needs a whole number of runs from 1 to 256, not '0'"},
      {{"test", Path("lib"), "--robot", "real"}, 2, "", "--robot needs ideal or physics, not 'real'"},
      {{"test"}, 2, "", "test takes exactly one folder, none given"},
  };
  // An empty expected string always matches, as find("") returns 0. So these cases check only
  // standard output or only standard error.
  for (const auto& c : cases2) {
    const Result e = Run(c.args);
    EXPECT_EQ(e.exit, c.exit) << c.out << c.err << "\n" << e.out << e.err;
    EXPECT_NE(e.out.find(c.out), std::string::npos) << c.out << "\n" << e.out;
    EXPECT_NE(e.err.find(c.err), std::string::npos) << c.err << "\n" << e.err;
  }
}

// test walks each real folder once: links to folders are left out, as are
// links to nothing and FIFOs, each named; a source named .mtn is told as one.
TEST_F(MtnToolTest, TestFollowsNoLinkToAFolderAndNamesWhatItLeavesOut) {
  Make("lib/a/good.mtn", FromHome({0, 2}));
  // up points back to lib and again points to lib itself; following either would loop and test
  // good.mtn more than once.
  fs::create_directory_symlink("..", Path("lib/a/up"));
  fs::create_directory_symlink(Path("lib"), Path("lib/a/again"));
  // A link to nothing: nowhere.mtn never exists.
  fs::create_symlink(Path("nowhere.mtn"), Path("lib/gone.mtn"));
  // A FIFO named .mtn, which test must name and leave out rather than open and block on.
  ASSERT_EQ(::mkfifo(Path("lib/pipe.mtn").c_str(), 0600), 0);
  // A source saved under a .mtn name; test fails it with advice to rename it and make it.
  Write("lib/text.mtn", FromHome({0, 2}));
  const Result r = Run({"test", Path("lib"), "-j", "1"});
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  const std::string text = Path("lib/text");
  // Once each, and nothing else.
  const std::string good = "PASS  a/good.mtn on PLQ-500: ";
  const std::string source = "FAIL  text.mtn: a motion source (text), not a motion file; rename it " + text +
                             ".txt and make the motion file with: quelbor-mtn make " + text + ".txt -o " + text +
                             ".mtn\n";
  EXPECT_EQ(r.out.rfind(good, 0), 0u) << r.out;
  // good.mtn must open standard output and appear once only, so neither link was followed.
  EXPECT_EQ(r.out.find(good, 1), std::string::npos) << r.out;
  // The failure for text.mtn is the line right before the summary.
  EXPECT_NE(r.out.find("\n" + source + "test: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("test: 1 passed, 1 failed (2 motion file(s)"), std::string::npos) << r.out;
  // Each entry left out is named on standard error with its reason.
  for (const char* left : {"a/again: a link to a folder (test follows none; name the folder itself)",
                           "a/up: a link to a folder (test follows none; name the folder itself)",
                           "gone.mtn: a link to nothing", "pipe.mtn: a FIFO, not a regular file"}) {
    EXPECT_NE(r.err.find(std::string("quelbor-mtn: test leaves out ") + left + "\n"), std::string::npos) << left << "\n"
                                                                                                         << r.err;
  }
}

// The travel, heading and tilt of a body reported from one line.
double Figure(const std::string& line, const std::string& before) {
  // Reads the number right after before with strtod, or NaN when before is absent. Any comparison
  // with NaN is false, so the EXPECT_LT and EXPECT_GT checks on it fail.
  const size_t at = line.find(before);
  return at == std::string::npos ? std::nan("") : std::strtod(line.c_str() + at + before.size(), nullptr);
}

// From the first match of start to the next newline, or to the end when none follows. It returns
// an empty string when start is absent, which the ASSERT_NE checks catch.
std::string LineOf(const std::string& out, const std::string& start) {
  const size_t at = out.find(start);
  return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

// Under physics the body is the verdict: a robot that tips over fails, and
// each file tells how far the body went.
TEST_F(MtnToolTest, TestUnderPhysicsTellsTipOverAndDrift) {
  Make("lib/good.mtn", FromHome({0, 2, 4, 6}));
  Make("lib/tip.mtn", std::string("design: PLQ-500\nsteps ") + kTitles0 + kTipping);
  // Under --robot physics the body itself decides each verdict.
  const Result r = Run({"test", Path("lib"), "--robot", "physics"});
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  const std::string good = LineOf(r.out, "PASS  good.mtn on PLQ-500: no breach, no refusal; least margin 70.0 mm");
  const std::string tip = LineOf(r.out, "FAIL  tip.mtn on PLQ-500: ");
  ASSERT_NE(good, "") << r.out;
  ASSERT_NE(tip, "") << r.out;
  // Standing still, the body stays put; fallen over, it lies far from where it stood.
  EXPECT_LT(std::hypot(Figure(good, "forward "), Figure(good, "sideways ")), 10.0) << good;
  EXPECT_LT(std::fabs(Figure(good, "heading ")), 2.0) << good;
  EXPECT_LT(Figure(good, "tilt up to "), 5.0) << good;
  EXPECT_NE(tip.find("least margin -12.2 mm at key frame 90; key frame 92 would tip; tips over at "), std::string::npos)
      << tip;
  // The tipping file's body must end more than 100 from its start, tilted above 60.
  EXPECT_GT(std::hypot(Figure(tip, "forward "), Figure(tip, "sideways ")), 100.0) << tip;
  EXPECT_NE(tip.find("; falls at "), std::string::npos) << tip;
  EXPECT_GT(Figure(tip, "tilt up to "), 60.0) << tip;
  EXPECT_NE(r.out.find("s  the robot tips over: roll "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("test: 1 passed, 1 failed (2 motion file(s) on the physics robot"), std::string::npos) << r.out;
}

// The preview under physics carries the body's pose, frame by frame.
TEST_F(MtnToolTest, ViewUnderPhysicsCarriesTheBodysPoses) {
  const std::string motion = Make("good.mtn", FromHome({0, 2, 4, 6}));
  const struct {
    std::vector<std::string> robot;
    const char* body;
  } cases[] = {{{}, "\"body\":{\"position\":\""},
               {{"--robot", "ideal"}, "\"body\":{\"position\":\""},
               {{"--robot", "physics"}, "\"body\":{\"position\":\""}};
  // Under the default, ideal and physics robots alike, the page must carry the body's position.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"view", motion, "--design", "PLQ-500", "-o", Path("v.html")};
    args.insert(args.end(), c.robot.begin(), c.robot.end());
    const Result r = Run(args);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(Slurp(Path("v.html")).find(c.body), std::string::npos) << c.body;
  }
  // An unknown --robot is a usage error for view too.
  const Result wrong = Run({"view", motion, "--design", "PLQ-500", "-o", Path("v.html"), "--robot", "real"});
  EXPECT_EQ(wrong.exit, 2);
  EXPECT_NE(wrong.err.find("--robot needs ideal or physics, not 'real'"), std::string::npos) << wrong.err;
}

}  // namespace

// The preview tells what the batch run tells: a step sharper than the
// joint's limits is a breach, in the account and in the page's events.
TEST_F(MtnToolTest, ViewTellsBreachesAsTheBatchRunDoes) {
  // One step each: leg1-j2 jumps from 0 to 60 degrees in one 16 ms interval, 3750 deg/s.
  const std::string source =
      Write("jerk.txt",
            "name: jerk\n"
            "design: KTV-3\n"
            "steps head-tilt head-pan head-roll mouth ear1 ear2 leg1-j1 leg1-j2 leg1-j3 "
            "leg2-j1 leg2-j2 leg2-j3 leg3-j1 leg3-j2 leg3-j3 leg4-j1 leg4-j2 leg4-j3 tail2 tail1\n"
            "1  -43 0 0 -3 0 0 -10 0 30 0 0 25 -10 0 30 0 0 25 5 0\n"
            "1  -43 0 0 -3 0 0 -10 60 30 0 0 25 -10 0 30 0 0 25 5 0\n");
  const Result made = Run({"make", source, "-o", Path("jerk.mtn")});
  ASSERT_EQ(made.exit, 0) << made.err;
  // A breach does not stop view from playing; it exits 0.
  const Result view = Run({"view", Path("jerk.mtn"), "--design", "KTV-3", "-o", Path("jerk.html")});
  ASSERT_EQ(view.exit, 0) << view.err;
  // The account names the breach and the file it is in, and the page carries the same words.
  EXPECT_NE(view.out.find("breach: leg1-j2 moves at"), std::string::npos) << view.out;
  EXPECT_NE(view.out.find("(in jerk.mtn)"), std::string::npos) << view.out;
  EXPECT_NE(Slurp(Path("jerk.html")).find("breach: leg1-j2 moves at"), std::string::npos);
}

// Motions chained into one file: each keeps its key frames, and between two
// a transition that the account and lint find within every joint's limits.
TEST_F(MtnToolTest, JoinChainsMotionsWithinTheJointsLimits) {
  const std::string titles = std::string("design: PLQ-500\n") + kTitles0 + "\n";
  // Leg 2 back a little; then the head up 30° and leg 2 forward 22°: the
  // head, with half a leg's acceleration limit, paces the way there.
  const std::string a = Make("a.mtn", titles +
                                          "0 0 0 -10 0 30 0 0 25 -10 0 30 0 0 25\n"
                                          "0 0 0 -10 0 30 2 0 25 -10 0 30 0 0 25\n");
  const std::string b = Make("b.mtn", titles +
                                          "30 0 0 -10 0 30 -20 0 25 -10 0 30 0 0 25\n"
                                          "30 0 0 -10 0 30 -21 0 25 -10 0 30 0 0 25\n");
  fs::create_directories(Path("lib"));
  const std::string joined = Path("lib/aba.mtn");
  // a, b, a: two transitions, b's last pose to a's first, and a's last to b's first.
  const Result r = Run({"join", a, b, a, "-o", joined});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\"aba\" for the first design (PLQ-500), 3 motions"), std::string::npos) << r.out;
  // The account names each transition by its two files and the joint that paces it.
  EXPECT_NE(r.out.find(a + " to " + b + ": "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("paced by head-tilt"), std::string::npos) << r.out;

  // Each motion's key frames, as they were, in the order given; between
  // them the last pose held, then the way to the next first pose.
  const auto rows = [&](const std::string& file) {
    // Rows keep only lines without a colon, the titles and key frames, and then drop the titles.
    const Result csv = Run({"csv", file});
    EXPECT_EQ(csv.exit, 0) << csv.err;
    std::vector<std::string> lines;
    std::istringstream in(csv.out);
    for (std::string line; std::getline(in, line);) {
      if (line.find(':') == std::string::npos) lines.push_back(line);
    }
    return std::vector<std::string>(lines.begin() + 1, lines.end());  // after the titles
  };
  const std::vector<std::string> ra = rows(a), rb = rows(b), all = rows(joined);
  ASSERT_EQ(ra.size(), 2u);
  ASSERT_GT(all.size(), 6u);
  // The whole is a's 2 frames and one held, way frames ending at b's first pose, b's second and
  // one held, then way frames ending at a's first pose, and a's second. That is 6 + 2 * way rows.
  const size_t way = (all.size() - 6) / 2;  // both transitions alike: the same poses, reversed
  const std::vector<std::string> expectStart = {ra[0], ra[1], ra[1]};
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3), expectStart);
  EXPECT_EQ(all[2 + way], rb[0]);
  EXPECT_EQ(all[3 + way], rb[1]);
  EXPECT_EQ(all[4 + way], rb[1]);
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()), ra);
  // As lint weighs it, the head's steps are at most 5.5° (344°/s over 16 ms)
  // and change by at most 2.56° (10,000°/s²) from rest to rest: six
  // intervals carry it 26.4° at most, so its 30° need seven. The way there
  // is those and the held interval, and not much more.
  EXPECT_GE(way, 8u);
  // The way cannot be much longer than head-tilt needs.
  EXPECT_LE(way, 10u);

  const Result lint = Run({"lint", joined});
  EXPECT_NE(lint.out.find("every column within its joint's range, below its speed limit and its acceleration limit"),
            std::string::npos)
      << lint.out;
  // As the service plays it: no breach of a joint's speed, acceleration or range.
  const Result played = Run({"test", Path("lib")});
  EXPECT_EQ(played.exit, 0) << played.out << played.err;
  EXPECT_NE(played.out.find("aba.mtn on PLQ-500: no breach, no refusal"), std::string::npos) << played.out;

  // What join refuses, and that it leaves no file then.
  mtn::MotionSpec second = mtn::ForDesign(DesignId::kSecond);
  // A loadable second-design file, to give join two designs.
  second.keyFrames.assign(2, mtn::KeyFrame{{}, std::vector<int32_t>(second.locators.size(), 0)});
  const std::string ktv = Write("ktv.mtn", mtn::WriteMTN(second));
  mtn::MotionSpec cut = mtn::ForDesign(DesignId::kFirst);
  cut.keyFrames.assign(2, mtn::KeyFrame{{}, std::vector<int32_t>(cut.locators.size(), 0)});
  // Four bytes short of the whole: the last value of the last key frame is cut off.
  cut.truncateTo = mtn::WriteMTN(cut).size() - 4;
  const std::string damaged = Write("cut.mtn", mtn::WriteMTN(cut));
  const Result checked = Run({"check", damaged, "--design", "PLQ-500"});
  ASSERT_EQ(checked.exit, 1);
  // The first line of check's refusal; join must report the same words when it meets the cut file.
  const std::string refusal = checked.out.substr(0, checked.out.find('\n'));
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string message;
  } cases[] = {
      {{"join", a, "-o", Path("x.mtn")}, 2, "join needs two motion files or more"},
      {{"join", a, b}, 2, "join needs -o FILE"},
      {{"join", "-o", Path("x.mtn")}, 2, "join takes one motion file or more, none given"},
      {{"join", a, ktv, "-o", Path("x.mtn")},
       1,
       a + " is for the first design (PLQ-500) and " + ktv + " for the second design (KTV-3, PLQ-6000)"},
      {{"join", a, Path("missing.mtn"), "-o", Path("x.mtn")}, 1, "cannot read " + Path("missing.mtn")},
      {{"join", a, damaged, "-o", Path("x.mtn")}, 1, refusal},
      {{"join", a, b, "-o", a}, 1, a + " is one of the motions joined"},
  };
  for (const auto& c : cases) {
    const Result failed = Run(c.args);
    EXPECT_EQ(failed.exit, c.exit) << c.message;
    EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
    // Every join failure leaves standard output empty.
    EXPECT_EQ(failed.out, "");
  }
  // None of the refused joins may leave x.mtn behind.
  EXPECT_FALSE(fs::exists(Path("x.mtn")));
  // Refusing -o a leaves a's rows as they were.
  EXPECT_EQ(rows(a), ra);
}
