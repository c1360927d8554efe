// quelbor-mtn test on the physics robot: a walk judged against the plan its
// source declares (travel, heading, foot slip, clearance), a fall failing
// every motion, and a library split into shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/sim/XmlTree.h"
#include "tests/tools/MtnTool.h"

namespace {

namespace fs = std::filesystem;
using mtntest::Result;

// Builds motion files and reads back what test printed about each.
class Walk : public mtntest::MtnTool {
 protected:
  // A gait into the folder, and its plan's lines at the top of its source.
  void Gait(const std::string& name, const std::vector<std::string>& options, const std::string& plan) {
    // options[0] is the gait's kind and must be given; the rest go after the output path.
    std::vector<std::string> args = {"gait", options[0], "--design", "KTV-3", "-o", Path(name + ".mtn")};
    args.insert(args.end(), options.begin() + 1, options.end());
    const Result g = Run(args);
    ASSERT_EQ(g.exit, 0) << g.err;
    // gait writes the source beside the motion file; the plan's lines go in front of that source.
    Write(name + ".txt", plan + mtntest::Slurp(Path(name + ".txt")));
  }

  // The line that `test` printed for a file, and its JUnit failure message.
  std::string LineOf(const std::string& out, const std::string& file) const {
    // Two spaces before the name keep a match from landing inside a longer name.
    const size_t at = out.find("  " + file + " on ");
    if (at == std::string::npos) return "";
    // On the first line rfind gives npos, and npos + 1 wraps to 0, the start of the output.
    const size_t start = out.rfind('\n', at) + 1;
    // When the line is the last and has no newline, find gives npos and substr takes everything to
    // the end.
    return out.substr(start, out.find('\n', at) - start);
  }
};

// The column titles of the second design's step table: a steps column, then 20 joints.
const char kKtvTitles[] =
    "steps head-tilt head-pan head-roll mouth ear1 ear2 leg1-j1 leg1-j2 leg1-j3 leg2-j1 leg2-j2 leg2-j3 leg3-j1 "
    "leg3-j2 leg3-j3 leg4-j1 leg4-j2 leg4-j3 tail2 tail1\n";

TEST_F(Walk, PlanHeadersStayInTheSourceAndAreChecked) {
  const std::string rows = std::string("name: nod\n") + kKtvTitles +
                           "1  -43 0 0 -3 0 0 -10 0 30 0 0 25 -10 0 30 0 0 25 5 0\n"
                           "20 -60 0 0 -3 0 0 -10 0 30 0 0 25 -10 0 30 0 0 25 5 0\n";
  ASSERT_EQ(Run({"make", Write("plain.txt", "design: KTV-3\n" + rows), "-o", Path("plain.mtn")}).exit, 0);
  const Result planned =
      Run({"make", Write("planned.txt", "design: KTV-3\nwalk: -120.5 mm\nside: 10 mm\nturn: 90 deg\n" + rows), "-o",
           Path("planned.mtn")});
  ASSERT_EQ(planned.exit, 0) << planned.err;
  // A plan lives only in the source; the compiled bytes match those of a source without one.
  EXPECT_EQ(Bytes("planned.mtn"), Bytes("plain.mtn")) << "the file keeps no plan";

  const struct {
    std::string headers, error;
  } wrong[] = {
      {"walk: 400\n", "bad.txt:2: walk is a number and mm, such as 'walk: 400 mm', not '400'"},
      {"turn: 90 mm\n", "bad.txt:2: turn is a number and deg, such as 'turn: 90 deg', not '90 mm'"},
      {"side: left mm\n", "bad.txt:2: side is a number and mm"},
      {"walk: 10 mm\nside: 0 mm\nwalk: 20 mm\n", "bad.txt:4: walk is declared twice (first on line 2)"},
  };
  for (const auto& c : wrong) {
    // A bad source exits 1, unlike a bad command-line option, which exits 2.
    const Result r = Run({"make", Write("bad.txt", "design: KTV-3\n" + c.headers + rows), "-o", Path("bad.mtn")});
    EXPECT_EQ(r.exit, 1) << c.headers;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.headers << r.err;
  }
}

// The acceptance walks in one run: the crawl of 19 cycles (a minute) goes
// where its plan says; the same walk declaring a sideways or turning plan
// fails that check; the dragging trot fails its travel, its feet slide and
// its trailing feet never lift; a foreleg lifted from home falls; a source
// that no longer makes its file is stale.
TEST_F(Walk, PhysicsJudgesEachPlanAndEveryFall) {
  fs::create_directory(Path("lib"));
  // 760 mm over 19 cycles is 40 mm a cycle; side, turn and stale declare the same 40 mm a cycle,
  // over 2 or 3 cycles.
  Gait("lib/crawl", {"crawl", "--cycles", "19"}, "walk: 760 mm\n");
  Gait("lib/side", {"crawl", "--cycles", "2"}, "walk: 80 mm\nside: 60 mm\n");
  Gait("lib/turn", {"crawl", "--cycles", "2"}, "walk: 80 mm\nturn: 30 deg\n");
  // The trot declares 400 mm, ten 40 mm strides, and is expected to fall short of it.
  Gait("lib/drag", {"trot", "--stride", "40", "--period", "0.6", "--lift", "15", "--cycles", "10"}, "walk: 400 mm\n");
  Gait("lib/stale", {"crawl", "--cycles", "3"}, "walk: 120 mm\n");
  // Overwritten with side.mtn's bytes, so that making stale.txt gives other bytes than stale.mtn.
  Write("lib/stale.mtn", Bytes("lib/side.mtn"));
  // At step 30 leg1-j1 goes from -10 to 60 and leg1-j3 from 30 to 90, lifting that leg from home;
  // step 60 holds it there.
  const std::string lift = std::string("design: KTV-3\n") + kKtvTitles +
                           "1  -43 0 0 -3 0 0 -10 0 30 0 0 25 -10 0 30 0 0 25 5 0\n"
                           "30 -43 0 0 -3 0 0  60 0 90 0 0 25 -10 0 30 0 0 25 5 0\n"
                           "60 -43 0 0 -3 0 0  60 0 90 0 0 25 -10 0 30 0 0 25 5 0\n";
  ASSERT_EQ(Run({"make", Write("lift.txt", lift), "-o", Path("lib/lift.mtn")}).exit, 0);

  // A missing failure gives an empty message through operator[] below, so the reason checks fail
  // instead of crashing.
  const Result r = Run({"test", Path("lib"), "--robot", "physics", "-j2", "--junit", Path("walk.xml")});
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  std::map<std::string, std::string> message;
  const xmltree::Document junit(mtntest::Slurp(Path("walk.xml")));
  ASSERT_TRUE(junit.ok()) << junit.error();
  for (const xmltree::Element& e : junit.elements()) {
    // The failure's parent is its testcase, whose name is the motion file.
    if (e.name == "failure") message[junit.elements()[static_cast<size_t>(e.parent)].Attr("name")] = e.Attr("message");
  }

  const std::string crawl = LineOf(r.out, "crawl.mtn");
  EXPECT_TRUE(crawl.starts_with("PASS ")) << r.out;
  EXPECT_NE(crawl.find("; plan walk 760.0 mm, side 0.0 mm, turn 0.0°; foot slip up to "), std::string::npos) << crawl;

  const struct {
    std::string file;
    std::vector<std::string> reasons;  // in the line and in the JUnit message
  } failing[] = {
      {"side.mtn", {"sideways ", ", planned 60.0 mm: off by "}},
      {"turn.mtn", {"heading ", ", planned 30.0°: off by "}},
      {"drag.mtn",
       {"forward ", ", planned 400.0 mm: off by ", "foot slip ", "): more than 5 mm",
        " mm above the ground at mid-swing (", "less than half"}},
      {"lift.mtn", {"falls at ", ": tilted ", "° against the floor (beyond 20°)"}},
      {"stale.mtn", {"its source stale.txt is stale: make of it gives other bytes than stale.mtn"}},
  };
  // Each reason must appear both in the printed line and in the JUnit message.
  for (const auto& f : failing) {
    const std::string line = LineOf(r.out, f.file);
    EXPECT_TRUE(line.starts_with("FAIL ")) << f.file << "\n" << r.out;
    for (const std::string& reason : f.reasons) {
      EXPECT_NE(line.find(reason), std::string::npos) << reason << "\n" << line;
      EXPECT_NE(message[f.file].find(reason), std::string::npos) << reason << "\n" << message[f.file];
    }
  }
  // Each walk fails only what it breaks.
  EXPECT_EQ(message["side.mtn"].find("heading"), std::string::npos) << message["side.mtn"];
  EXPECT_EQ(message["turn.mtn"].find("sideways"), std::string::npos) << message["turn.mtn"];
  // A stale source stops the check before its plan is judged, so no forward travel is reported.
  EXPECT_EQ(message["stale.mtn"].find("forward"), std::string::npos) << "a stale plan is not judged";

  // Over 20° the lifted foreleg has fallen; with the limit raised past its
  // tilt, the feet it stands on that leave the ground still tell it.
  fs::create_directory(Path("lib2"));
  // Alone in its own folder, so the run reports on lift.mtn only.
  Write("lib2/lift.mtn", Bytes("lib/lift.mtn"));
  // With the tilt limit at 89 the lifted leg no longer counts as a fall, yet feet the pose stands
  // on leave the ground, which still fails it.
  const Result raised = Run({"test", Path("lib2"), "--robot", "physics", "--max-tilt", "89"});
  EXPECT_EQ(raised.exit, 1) << raised.out;
  EXPECT_NE(raised.out.find("'s foot, which the pose stands on, off the ground since "), std::string::npos)
      << raised.out;
  // 4 is below 5, 91 above 90, and x no number: each is a usage error.
  for (const char* bad : {"4", "91", "x"}) {
    const Result e = Run({"test", Path("lib2"), "--max-tilt", bad});
    EXPECT_EQ(e.exit, 2) << bad;
    EXPECT_NE(e.err.find("--max-tilt needs degrees from 5 to 90, not '" + std::string(bad) + "'"), std::string::npos)
        << e.err;
  }
}

// quelbor-sim --strict fails a fall too, at the limit --max-tilt gives.
TEST_F(Walk, StrictFailsAFall) {
  const std::string lift = std::string("design: KTV-3\n") + kKtvTitles +
                           "1  -43 0 0 -3 0 0 -10 0 30 0 0 25 -10 0 30 0 0 25 5 0\n"
                           "30 -43 0 0 -3 0 0  60 0 90 0 0 25 -10 0 30 0 0 25 5 0\n"
                           "60 -43 0 0 -3 0 0  60 0 90 0 0 25 -10 0 30 0 0 25 5 0\n";
  ASSERT_EQ(Run({"make", Write("lift.txt", lift), "-o", Path("lift.mtn")}).exit, 0);
  // The scenario plays lift.mtn and waits for it to end, then a second longer.
  Write("run.scn", "robot physics\ndesign KTV-3\nboot\nplay lift.mtn 1\nwait\nwait 1\n");
  // Unlike Vary::Sim, this runs with no timeout and returns only the exit code.
  const auto sim = [&](const std::string& options) {
    const std::string command = "cd " + mtntest::Quote(dir_.string()) + " && " + QUELBOR_SIM + " --strict --quiet " +
                                options + " run.scn >out.txt 2>err.txt </dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // --strict turns the fall into exit 1.
  EXPECT_EQ(sim(""), 1);
  EXPECT_NE(mtntest::Slurp(Path("err.txt")).find("the robot falls: tilted "), std::string::npos)
      << mtntest::Slurp(Path("err.txt"));
  // An out-of-range limit is a usage error, exit 2.
  EXPECT_EQ(sim("--max-tilt 4"), 2);
  EXPECT_NE(mtntest::Slurp(Path("err.txt")).find("--max-tilt needs degrees from 5 to 90, not '4'"), std::string::npos);
}

// The shards of a library, together, are its unsharded run, each motion once,
// the parts a motion apart at most.
TEST_F(Walk, ShardsTogetherAreTheWholeRun) {
  // The sub folder checks that motions in nested folders are found and sharded too.
  fs::create_directories(Path("lib/sub"));
  const std::string titles =
      "design: PLQ-500\nhead-tilt head-pan head-roll leg1-j1 leg1-j2 leg1-j3 leg2-j1 leg2-j2 leg2-j3 leg3-j1 leg3-j2 "
      "leg3-j3 leg4-j1 leg4-j2 leg4-j3\n";
  // Seven copies of one small motion; only their names tell them apart.
  for (const char* name : {"a.mtn", "b.mtn", "sub/c.mtn", "d.mtn", "e.mtn", "f.mtn", "g.mtn"}) {
    ASSERT_EQ(
        Run({"make",
             Write("m.txt", titles + "0 0 0 -10 0 30 0 0 25 -10 0 30 0 0 25\n0 0 0 -10 0 30 2 0 25 -10 0 30 0 0 25\n"),
             "-o", Path(std::string("lib/") + name)})
            .exit,
        0);
  }
  const auto cases = [&](const std::string& xml) {
    std::vector<std::string> names;
    const xmltree::Document junit(mtntest::Slurp(Path(xml)));
    EXPECT_TRUE(junit.ok()) << junit.error();
    for (const xmltree::Element& e : junit.elements()) {
      if (e.name == "testcase") names.push_back(e.Attr("name"));
    }
    return names;
  };
  // The unsharded run gives the names that the three shards together must match.
  ASSERT_EQ(Run({"test", Path("lib"), "--junit", Path("all.xml")}).exit, 0);
  std::vector<std::string> whole = cases("all.xml");
  ASSERT_EQ(whole.size(), 7u);
  std::vector<std::string> together;
  // least starts at SIZE_MAX, so the first shard's size replaces it.
  size_t least = SIZE_MAX, most = 0;
  // Seven motions in three shards can split 3, 2 and 2 at best, so sizes must differ by at most
  // one.
  for (int k = 1; k <= 3; ++k) {
    const std::string xml = "shard" + std::to_string(k) + ".xml";
    const Result r = Run({"test", Path("lib"), "--shard", std::to_string(k) + "/3", "--junit", Path(xml)});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(", shard " + std::to_string(k) + "/3 of 7, "), std::string::npos) << r.out;
    const std::vector<std::string> part = cases(xml);
    least = std::min(least, part.size());
    most = std::max(most, part.size());
    together.insert(together.end(), part.begin(), part.end());
  }
  EXPECT_LE(most - least, 1u);
  // Sorted lists compare as multisets, so a motion run twice or never shows as a difference.
  std::sort(whole.begin(), whole.end());
  std::sort(together.begin(), together.end());
  EXPECT_EQ(together, whole) << "each motion in one shard, once";

  // A K of zero, a K above N, an N of zero, no slash, a letter and a negative K are all refused
  // the same way.
  for (const char* bad : {"0/4", "5/4", "1/0", "2", "a/4", "-1/4"}) {
    const Result e = Run({"test", Path("lib"), "--shard", bad});
    EXPECT_EQ(e.exit, 2) << bad;
    EXPECT_NE(e.err.find("--shard needs K/N, the K-th of N parts, 1 <= K <= N, not '" + std::string(bad) + "'"),
              std::string::npos)
        << e.err;
  }
}

}  // namespace
