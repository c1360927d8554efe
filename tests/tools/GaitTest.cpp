// quelbor-mtn gait: the motion file and its foot-space source beside it,
// which make rebuilds byte for byte; the crawl's key frames within the
// joints' limits and its margin on the ideal robot at 5 mm or more, as lint
// reports them. (How far it walks on the physics robot is the gait
// benchmark's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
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

// The feet's heights in a trot's source, row by row, for legs 1 to 4 ("-"
// keeps the last).
std::vector<std::array<double, 4>> FootHeights(const std::string& source) {
  std::vector<std::array<double, 4>> rows;
  std::istringstream lines(source);
  std::vector<std::string> titles;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#' || line.find(':') != std::string::npos || line.starts_with("from")) continue;
    std::istringstream words(line.substr(0, line.find('#')));
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    if (titles.empty()) {
      titles = fields;
      continue;
    }
    std::array<double, 4> z = rows.empty() ? std::array<double, 4>{} : rows.back();
    for (size_t c = 0; c < fields.size() && c < titles.size(); ++c) {
      if (titles[c].size() == 6 && titles[c].starts_with("leg") && titles[c].ends_with("-z") && fields[c] != "-")
        z[static_cast<size_t>(titles[c][3] - '1')] = std::stod(fields[c]);
    }
    rows.push_back(z);
  }
  return rows;
}

// The trot stands on two feet at a time: lint says it would tip on the ideal
// robot, whose body cannot sway; its joints keep their limits all the same.
// Both feet of a pair leave the ground, and each leaves and meets it at rest:
// the first and last rise of a swing are far below the mean rise.
TEST_F(Gait, TrotLiftsBothFeetOfAPairAndSetsThemDownAtRest) {
  for (const char* design : kDesigns) {
    SCOPED_TRACE(design);
    const Result g = Run({"gait", "trot", "--design", design, "-o", Path("t.mtn"), "--cycles", "2", "--duty", "0.55"});
    ASSERT_EQ(g.exit, 0) << g.err;
    EXPECT_EQ(g.err, "");
    ASSERT_EQ(Run({"make", Path("t.txt"), "-o", Path("again.mtn")}).exit, 0);
    EXPECT_EQ(Bytes("again.mtn"), Bytes("t.mtn"));
    const Result lint = Run({"lint", Path("t.mtn")});
    EXPECT_NE(lint.out.find("every column within its joint's range, below its speed limit and its acceleration limit"),
              std::string::npos)
        << lint.out;
    EXPECT_NE(lint.out.find("would tip"), std::string::npos) << lint.out;

    const std::vector<std::array<double, 4>> z = FootHeights(mtntest::Slurp(Path("t.txt")));
    ASSERT_GT(z.size(), 10u);
    for (size_t leg = 0; leg < 4; ++leg) {
      SCOPED_TRACE("leg " + std::to_string(leg + 1));
      const double ground = z.front()[leg];
      int swings = 0;
      for (size_t r = 1; r + 1 < z.size(); ++r) {
        if (!(z[r - 1][leg] == ground && z[r][leg] > ground)) continue;
        size_t end = r;
        while (end < z.size() && z[end][leg] > ground) ++end;
        ++swings;
        double top = ground;
        for (size_t k = r; k < end; ++k) top = std::max(top, z[k][leg]);
        EXPECT_GE(top - ground, 9.9) << "row " << r;
        const double mean = (top - ground) / static_cast<double>(end - r) * 2;
        EXPECT_LT(z[r][leg] - ground, mean / 2) << "leaves the ground at speed, row " << r;
        EXPECT_LT(z[end - 1][leg] - ground, mean / 2) << "meets the ground at speed, row " << end;
      }
      EXPECT_GE(swings, 2);
    }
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
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--lift", "0"},
       2,
       "--lift takes a number in [1, 60], not '0'"},
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--cycles", "2.5"}, 2, "--cycles takes a whole number in"},
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--pace", "2"}, 2, "unknown option '--pace' for gait"},
      // Each option's range, in 64 bits before any key frame is made.
      {{"gait", "trot", "--design", "KTV-3", "-o", out, "--period", "1e12"}, 2, "--period takes a number in [0.2, 20]"},
      {{"gait", "trot", "--design", "KTV-3", "-o", out, "--period", "2e7"}, 2, "--period takes a number in [0.2, 20]"},
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--period", "20", "--cycles", "1000"},
       2,
       "a motion holds at most 65535"},
      {{"gait", "trot", "--design", "KTV-3", "-o", out, "--stride", "151"},
       2,
       "--stride takes a number in [-150, 150]"},
      {{"gait", "trot", "--design", "KTV-3", "-o", out, "--turn", "-46"}, 2, "--turn takes a number in [-45, 45]"},
      {{"gait", "trot", "--design", "KTV-3", "-o", out, "--speed", "0"}, 2, "--speed takes a number in (0, 500]"},
      {{"gait", "trot", "--design", "KTV-3", "-o", out, "--speed", "-5"}, 2, "--speed takes a number in (0, 500]"},
      {{"gait", "trot", "--design", "KTV-3", "-o", out, "--speed", "100", "--stride", "50"}, 2, "not both"},
      {{"gait", "trot", "--design", "KTV-3", "-o", out, "--speed", "100", "--period", "0.6"}, 2, "not both"},
      {{"gait", "trot", "--design", "KTV-3", "-o", out, "--duty", "1"}, 2, "--duty takes a number in [0.5, 1)"},
      {{"gait", "trot", "--design", "KTV-3", "-o", out, "--duty", "0.45"}, 2, "--duty takes a number in [0.5, 1)"},
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--duty", "0.6"}, 2, "its --duty is from"},
      // A walk the legs or the servos cannot do.
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--stride", "150"}, 1, "gait crawl: leg"},
      {{"gait", "trot", "--design", "KTV-3", "-o", out, "--speed", "200"},
       1,
       "no trot reaches 200 mm/s within the servos' limits, 3% spared: at best"},
      {{"gait", "trot", "--design", "KTV-3", "-o", out, "--turn", "30"},
       1,
       "with --stride 60.0 the largest --turn the legs reach is "},
      // Warnings: a joint beyond its speed or acceleration limit, a name no play line takes.
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--period", "1.2", "--cycles", "1"},
       0,
       "warning: leg1-j3 turns at up to"},
      {{"gait", "crawl", "--design", "KTV-3", "-o", out, "--stride", "50", "--period", "2.0", "--lift", "10"},
       0,
       "accelerates at up to"},
      {{"gait", "crawl", "--design", "KTV-3", "-o", Path("longname_crawl.mtn"), "--cycles", "1"},
       0,
       "'longname_crawl.mtn' has 18 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// --speed chooses the stride and the period within every joint's limits,
// and says what it chose; a period off the 16 ms grid is said as it plays.
TEST_F(Gait, SpeedChoosesAWalkWithinTheLimitsAndThePeriodIsSaidAsItPlays) {
  const Result g = Run({"gait", "trot", "--design", "KTV-3", "-o", Path("t.mtn"), "--speed", "100", "--cycles", "2"});
  ASSERT_EQ(g.exit, 0) << g.err;
  EXPECT_EQ(g.err, "");
  const size_t at = g.out.find("for 100 mm/s: --stride ");
  ASSERT_NE(at, std::string::npos) << g.out;
  double stride = 0, period = 0;
  ASSERT_EQ(std::sscanf(g.out.c_str() + at, "for 100 mm/s: --stride %lf --period %lf", &stride, &period), 2);
  EXPECT_NEAR(stride / period, 100, 0.5);
  const Result lint = Run({"lint", Path("t.mtn")});
  EXPECT_NE(lint.out.find("every column within its joint's range, below its speed limit and its acceleration limit"),
            std::string::npos)
      << lint.out;

  const Result p = Run({"gait", "trot", "--design", "KTV-3", "-o", Path("t.mtn"), "--cycles", "1"});
  ASSERT_EQ(p.exit, 0) << p.err;
  EXPECT_NE(p.out.find("the period plays as 0.608 s, on the 16 ms key-frame grid (asked 0.600 s)"), std::string::npos)
      << p.out;
  const Result q = Run({"gait", "trot", "--design", "KTV-3", "-o", Path("t.mtn"), "--cycles", "1", "--period", "0.64"});
  ASSERT_EQ(q.exit, 0) << q.err;
  EXPECT_EQ(q.out.find("the period plays as"), std::string::npos) << q.out;
}

}  // namespace
