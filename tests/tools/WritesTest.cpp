// What quelbor-mtn writes lands whole or not at all: on a full disk (a file
// size limit, which fails writes with EFBIG as a full disk does with ENOSPC)
// the old files stay as they were, and a failed standard output fails the
// command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "MtnTool.h"
#include "files/OutputFile.h"

namespace fs = std::filesystem;

namespace {

using mtntest::Result;

class WritesTest : public mtntest::MtnTool {
 protected:
  // Files of the test's folder whose names no test gave: temporaries left behind.
  std::vector<std::string> Strays(const std::vector<std::string>& known) const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name == "stdout" || name == "stderr") continue;
      if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
  }

  // A second-design source of `rows` key frames, a head-pan sweep.
  std::string Source(int rows) const {
    std::string text =
        "design: KTV-3\nsteps head-tilt head-pan head-roll mouth ear1 ear2 leg1-j1 leg1-j2 leg1-j3 leg2-j1 leg2-j2 "
        "leg2-j3 leg3-j1 leg3-j2 leg3-j3 leg4-j1 leg4-j2 leg4-j3 tail2 tail1\n";
    for (int r = 0; r < rows; ++r) {
      text += "1 -43 " + std::to_string(r % 20) + " 0 -3 0 0 -10 0 30 0 0 25 -10 0 30 0 0 25 5 0\n";
    }
    return Write("src.txt", text);
  }
};

TEST_F(WritesTest, AFullDiskLeavesTheOldFiles) {
  const std::string sample = std::string(QUELBOR_SAMPLES) + "/plq6000/wave.mtn";
  const std::string wave = Write("wave.mtn", Bytes(sample));
  const std::string lib = Path("lib");
  fs::create_directory(lib);
  for (int i = 0; i < 4; ++i) fs::copy_file(sample, lib + "/w" + std::to_string(i) + ".mtn");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // each holds "old" before and after
    int limit;                         // bytes a file may hold: less than the output, more than what is printed
  };
  const Case cases[] = {
      {"make", {"make", Source(400), "-o", Path("big.mtn")}, {"big.mtn"}, 16384},
      {"gait",
       {"gait", "crawl", "--design", "KTV-3", "--cycles", "4", "-o", Path("walk.mtn")},
       {"walk.mtn", "walk.txt"},
       16384},
      {"plot", {"plot", wave, "-o", Path("wave.svg")}, {"wave.svg"}, 16384},
      {"view", {"view", wave, "--design", "KTV-3", "-o", Path("wave.html")}, {"wave.html"}, 16384},
      {"test --junit", {"test", lib, "--junit", Path("lib.xml")}, {"lib.xml"}, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : c.outputs) Write(name, "old");
    const Result r = Run(c.args, "trap '' XFSZ; prlimit --fsize=" + std::to_string(c.limit) + " ");
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    for (const std::string& name : c.outputs) EXPECT_EQ(mtntest::Slurp(Path(name)), "old") << name;
    EXPECT_EQ(
        Strays({"wave.mtn", "lib", "src.txt", "big.mtn", "walk.mtn", "walk.txt", "wave.svg", "wave.html", "lib.xml"}),
        std::vector<std::string>{});
    // Without the limit the same command replaces them.
    const Result free = Run(c.args);
    EXPECT_EQ(free.exit, 0) << free.err;
    for (const std::string& name : c.outputs) EXPECT_NE(mtntest::Slurp(Path(name)), "old") << name;
  }
}

// gait's motion file and its source land both or neither: a folder in the
// source's place keeps the old motion file.
TEST_F(WritesTest, GaitWritesBothFilesOrNeither) {
  Write("walk.mtn", "old");
  fs::create_directory(Path("walk.txt"));
  const Result r = Run({"gait", "crawl", "--design", "KTV-3", "-o", Path("walk.mtn")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("walk.txt: Is a directory"), std::string::npos) << r.err;
  EXPECT_EQ(mtntest::Slurp(Path("walk.mtn")), "old");
  EXPECT_TRUE(fs::is_directory(Path("walk.txt")));
  EXPECT_EQ(Strays({"walk.mtn", "walk.txt"}), std::vector<std::string>{});
}

// Files committed together land all or none: when the second cannot be
// renamed into place, the first gets its old contents back.
TEST_F(WritesTest, FilesCommittedTogetherLandAllOrNone) {
  struct Case {
    const char* what;
    bool firstExisted;
  };
  for (const Case c : {Case{"over an old file", true}, Case{"where there was none", false}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Path("a"));
    fs::remove_all(Path("b"));
    if (c.firstExisted) Write("a", "old a");
    files::OutputFile a, b;
    std::string why;
    ASSERT_TRUE(a.Open(Path("a"), &why)) << why;
    ASSERT_TRUE(b.Open(Path("b"), &why)) << why;
    std::fputs("new a", a.stream());
    std::fputs("new b", b.stream());
    fs::create_directory(Path("b"));  // b's place is taken after it was opened
    files::OutputFile* both[] = {&a, &b};
    EXPECT_FALSE(files::CommitAll(both, &why));
    EXPECT_EQ(why, "Is a directory");
    if (c.firstExisted) {
      EXPECT_EQ(mtntest::Slurp(Path("a")), "old a");
    } else {
      EXPECT_FALSE(fs::exists(Path("a")));
    }
    EXPECT_EQ(Strays({"a", "b"}), std::vector<std::string>{});
  }
  files::OutputFile a, b;
  std::string why;
  ASSERT_TRUE(a.Open(Path("a"), &why) && b.Open(Path("c"), &why)) << why;
  std::fputs("new a", a.stream());
  std::fputs("new c", b.stream());
  files::OutputFile* both[] = {&a, &b};
  EXPECT_TRUE(files::CommitAll(both, &why)) << why;
  EXPECT_EQ(mtntest::Slurp(Path("a")), "new a");
  EXPECT_EQ(mtntest::Slurp(Path("c")), "new c");
  EXPECT_EQ(Strays({"a", "b", "c"}), std::vector<std::string>{});
}

// A command whose standard output cannot be written fails, with one line.
TEST_F(WritesTest, AFailedStandardOutputFailsTheCommand) {
  const std::string sample = std::string(QUELBOR_SAMPLES) + "/plq6000/wave.mtn";
  const std::vector<std::vector<std::string>> commands = {
      {"csv", sample}, {"dump", sample}, {"lint", sample}, {"check", sample, "--design", "KTV-3"}, {"--help"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(Run(args).exit, 0);
    const Result r = Run(args, "", "/dev/full");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err.rfind("quelbor-mtn: cannot write standard output: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
