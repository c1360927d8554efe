// quelbor-mtn gait: the motion file and its foot-space source beside it,
// which make rebuilds byte for byte; the crawl's key frames within the
// joints' limits and its margin on the ideal robot at 5 mm or more, as lint
// reports them. (How far it walks on the physics robot is the gait
// benchmark's.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/MtnTool.h"

namespace {

using mtntest::Result;

class Gait : public mtntest::MtnTool {};

constexpr const char* kDesigns[] = {"KTV-3", "PLQ-500"};

// The least margin that lint prints, in mm.
double LeastMargin(const std::string& lint) {
  const std::string mark = ": least margin ";
  const size_t at = lint.find(mark);
  if (at == std::string::npos) return -1000;
  return std::stod(lint.substr(at + mark.size()));
}

TEST_F(Gait, WritesItsSourceBesideItAndMakeRebuildsIt) {
  for (const char* design : kDesigns) {
    SCOPED_TRACE(design);
    const Result g = Run({"gait", "crawl", "--design", design, "-o", Path("walk.mtn"), "--cycles", "2"});
    ASSERT_EQ(g.exit, 0) << g.err;
    EXPECT_NE(g.out.find("its source is " + Path("walk.txt")), std::string::npos) << g.out;
    EXPECT_EQ(g.err, "");
    const std::string source = mtntest::Slurp(Path("walk.txt"));
    // Foot space: the feet and the body, the other joints left at home.
    for (const char* column : {"body-x", "body-yaw", "leg1-x", "leg4-z", "head-tilt"}) {
      EXPECT_NE(source.find(column), std::string::npos) << column;
    }
    EXPECT_EQ(source.find("leg1-j1"), std::string::npos);
    const Result made = Run({"make", Path("walk.txt"), "-o", Path("again.mtn")});
    ASSERT_EQ(made.exit, 0) << made.err;
    EXPECT_EQ(Bytes("again.mtn"), Bytes("walk.mtn"));
    // It starts and ends at home, so it plays from "GO" without a jump, and again after itself.
    const Result csv = Run({"csv", Path("walk.mtn")});
    ASSERT_EQ(csv.exit, 0);
    const size_t first = csv.out.find('\n', csv.out.find("head-tilt")) + 1;
    const std::string home = csv.out.substr(first, csv.out.find('\n', first) - first);
    EXPECT_EQ(csv.out.substr(csv.out.rfind('\n', csv.out.size() - 2) + 1), home + "\n");
  }
}

TEST_F(Gait, CrawlKeepsItsMarginAndTheJointsLimits) {
  const std::vector<std::vector<std::string>> variants = {{}, {"--turn", "9"}, {"--turn", "-9"}, {"--stride", "-40"}};
  for (const char* design : kDesigns) {
    for (const auto& extra : variants) {
      std::vector<std::string> args = {"gait", "crawl", "--design", design, "-o", Path("c.mtn"), "--cycles", "2"};
      args.insert(args.end(), extra.begin(), extra.end());
      SCOPED_TRACE(std::string(design) + (extra.empty() ? "" : " " + extra[0] + " " + extra[1]));
      const Result g = Run(args);
      ASSERT_EQ(g.exit, 0) << g.err;
      EXPECT_EQ(g.err, "") << "no joint beyond its speed limit";
      const Result lint = Run({"lint", Path("c.mtn")});
      EXPECT_EQ(lint.exit, 0) << lint.out;
      EXPECT_NE(
          lint.out.find("every column within its joint's range, below its speed limit and its acceleration limit"),
          std::string::npos)
          << lint.out;
      EXPECT_GE(LeastMargin(lint.out), 5.0) << lint.out;
      // gait says the same least margin.
      const size_t said = g.out.find("least margin ");
      ASSERT_NE(said, std::string::npos) << g.out;
      EXPECT_NEAR(std::stod(g.out.substr(said + 13)), LeastMargin(lint.out), 0.051);
    }
  }
}

// The trot stands on two feet at a time: lint says it would tip on the ideal
// robot, whose body cannot sway; its joints keep their limits all the same.
TEST_F(Gait, TrotKeepsTheJointsLimits) {
  for (const char* design : kDesigns) {
    SCOPED_TRACE(design);
    const Result g = Run({"gait", "trot", "--design", design, "-o", Path("t.mtn"), "--cycles", "2"});
    ASSERT_EQ(g.exit, 0) << g.err;
    EXPECT_EQ(g.err, "");
    ASSERT_EQ(Run({"make", Path("t.txt"), "-o", Path("again.mtn")}).exit, 0);
    EXPECT_EQ(Bytes("again.mtn"), Bytes("t.mtn"));
    const Result lint = Run({"lint", Path("t.mtn")});
    EXPECT_NE(lint.out.find("every column within its joint's range, below its speed limit and its acceleration limit"),
              std::string::npos)
        << lint.out;
    EXPECT_NE(lint.out.find("would tip"), std::string::npos) << lint.out;
  }
}

TEST_F(Gait, CommandLineErrorsSayWhatToDo) {
  const std::string out = Path("c.mtn");
  const struct {
    std::vector<std::string> args;
    int exit;
    const char* message;
  } cases[] = {
      {{"gait", "gallop", "--design", "KTV-3", "-o", out},
       2,
       "gait takes one kind of gait, crawl or trot, not 'gallop'"},
      {{"gait", "crawl", "-o", out}, 2, "gait needs --design NAME"},
      {{"gait", "crawl", "--design", "KTV-3"}, 2, "gait needs -o FILE"},
      {{"gait", "crawl", "--design", "KTV3", "-o", out}, 2, "did you mean KTV-3?"},
      {{"gait", "crawl", "--design", "KTV-3", "-o", Path("c.txt")}, 2, "would be its own source"},
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--lift", "0"}, 2, "--lift needs a positive number, not '0'"},
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--cycles", "2.5"}, 2, "--cycles needs a whole number"},
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--pace", "2"}, 2, "unknown option '--pace' for gait"},
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--stride", "200"}, 1, "gait crawl: leg"},
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--period", "1.2", "--cycles", "1"},
       0,
       "warning: leg1-j3 turns at up to"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
