// Robots drawn from the description's ranges: quelbor-sim --vary draws the
// same robot for the same seed and tells every value, and quelbor-mtn test
// --vary catches a motion that holds only on the nominal robot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/physics/RobotDescription.h"
#include "tests/sim/XmlTree.h"
#include "tests/tools/MtnTool.h"

namespace {

using mtntest::Result;

// Adds a way to run quelbor-sim in the test's folder; everything else goes through the MtnTool
// helpers.
class Vary : public mtntest::MtnTool {
 protected:
  // quelbor-sim with these options on the scenario "run.scn"; its account.
  Result Sim(const std::string& options) const {
    // The timeout bounds a run that hangs, standard input from /dev/null keeps the simulator from
    // waiting on a terminal, and both outputs go to files that are read back once it ends.
    const std::string command = "cd " + mtntest::Quote(dir_.string()) + " && timeout 600 " + QUELBOR_SIM + " " +
                                options + " run.scn >out.txt 2>err.txt </dev/null";
    const int status = std::system(command.c_str());
    // The exit code is -1 when the shell did not exit normally, such as when a signal killed it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, mtntest::Slurp(Path("out.txt")),
            mtntest::Slurp(Path("err.txt"))};
  }
};

// The draw: the same seed gives the same robot, value for value, within the
// description's ranges; the account's first lines name every value and the
// trace keeps them; another seed is another robot.
TEST_F(Vary, TheSameSeedDrawsTheSameRobot) {
  std::vector<sim::JointRange> joints;
  std::vector<sim::ServoFlaws> nominal;
  sim::ServoFlawRanges ranges;
  std::string error;
  // Stops the test here, since every draw below needs the joints and ranges.
  ASSERT_TRUE(sim::JointLimits(DesignId::kSecond, &joints, &error)) << error;
  ASSERT_TRUE(sim::DescriptionServoFlaws(DesignId::kSecond, joints, &nominal, &ranges, &error)) << error;
  // Two separate draws from seed 7, so that any hidden state carried between draws would show as a
  // difference.
  const sim::DrawnRobot a = sim::DrawRobot(7, joints, ranges), b = sim::DrawRobot(7, joints, ranges);
  EXPECT_EQ(a.values, b.values);
  EXPECT_EQ(a.Describe(joints), b.Describe(joints));
  // Seed 8 must give other values, or the seed would not be taking part in the draw.
  EXPECT_NE(sim::DrawRobot(8, joints, ranges).values, a.values);
  for (size_t row = 0; row < sim::kVariedCount; ++row) {
    const sim::ServoFlawRanges::Range* range = nullptr;
    // Finds the description's range for this row by name; without one the row could not be
    // checked.
    for (const auto& [name, r] : ranges.varied) {
      if (name == sim::kVaried[row].name) range = &r;
    }
    ASSERT_NE(range, nullptr) << sim::kVaried[row].name;
    // A per-joint row holds one value per joint, any other row a single value.
    EXPECT_EQ(a.values[row].size(), sim::kVaried[row].perJoint ? joints.size() : 1u) << sim::kVaried[row].name;
    for (const double v : a.values[row]) {
      EXPECT_GE(v, range->lowest) << sim::kVaried[row].name;
      EXPECT_LE(v, range->highest) << sim::kVaried[row].name;
    }
  }
  // Delay is checked against both ends of its range; deadband, backlash and step only against
  // their highest.
  for (const sim::ServoFlaws& f : a.flaws) {
    EXPECT_GE(f.delayFrames, ranges.delayFrames.lowest);
    EXPECT_LE(f.delayFrames, ranges.delayFrames.highest);
    EXPECT_LE(f.deadbandDeg, ranges.deadbandDeg.highest);
    EXPECT_LE(f.backlashDeg, ranges.backlashDeg.highest);
    EXPECT_LE(f.stepDeg, ranges.stepDeg.highest);
  }

  // Booting and waiting a second is enough for the account to tell the drawn robot.
  Write("run.scn", "design KTV-3\nboot\nwait 1\n");
  const Result first = Sim("--robot physics --vary 7 --trace trace.jsonl");
  ASSERT_EQ(first.exit, 0) << first.err;
  // Read now, because the second run writes trace.jsonl again.
  const std::string trace = mtntest::Slurp(Path("trace.jsonl"));
  const Result again = Sim("--robot physics --vary 7 --trace trace.jsonl");
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(mtntest::Slurp(Path("trace.jsonl")), trace);
  // The account's first lines, after its heading, are the drawn values.
  const std::vector<std::string> lines = a.Describe(joints);
  // Skips the heading: find gives the first newline, and one past it is where the drawn lines
  // begin.
  size_t at = first.out.find('\n') + 1;
  for (const std::string& line : lines) {
    const size_t end = first.out.find('\n', at);
    // Each drawn line appears in the account stamped with time zero and two spaces.
    EXPECT_EQ(first.out.substr(at, end - at), "    0.000 s  " + line);
    at = end + 1;
    // The trace must hold a robot event whose text is exactly the drawn line.
    EXPECT_NE(trace.find("\"event\":\"robot\",\"text\":\"" + line + "\""), std::string::npos) << line;
  }
  // By now, at points past the last drawn line, so each label has to turn up among the drawn lines
  // themselves.
  for (const char* value :
       {"friction ", "payload ", "payload-x ", "payload-y ", "tilt ", "tilt-towards ", "torque (×): ", "speed (×): ",
        "rotor (×): ", "delay (frames): ", "deadband (°): ", "backlash (°): ", "step (°): "}) {
    EXPECT_NE(first.out.substr(0, at).find(value), std::string::npos) << value;
  }
  EXPECT_NE(Sim("--robot physics --vary 8").out, first.out);
  const Result nominal_run = Sim("--robot physics");
  // A run without --vary draws nothing, so its account names no drawn robot.
  EXPECT_EQ(nominal_run.out.find("robot drawn"), std::string::npos) << "the nominal robot tells nothing drawn";

  const struct {
    std::string options, error;
  } wrong[] = {
      {"--vary 7", "--vary draws a robot from the description's ranges: give --robot physics too"},
      {"--robot ideal --vary 7", "(the ideal robot has nothing to vary)"},
      {"--robot physics --vary 0", "--vary needs a seed, a whole number from 1 to 4294967295, not '0'"},
      {"--robot physics --vary 1.5", "--vary needs a seed, a whole number from 1 to 4294967295, not '1.5'"},
  };
  // Each wrong option is a usage error: exit 2, with the message on standard error.
  for (const auto& c : wrong) {
    const Result r = Sim(c.options);
    EXPECT_EQ(r.exit, 2) << c.options;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.options << "\n" << r.err;
  }
}

// A motion that stands on three feet with its weight just inside them holds
// on the nominal robot, and falls on a drawn one with a payload on the other
// side and the floor sloping away; the nod holds on every robot.
TEST_F(Vary, TestCatchesAMotionThatHoldsOnlyOnTheNominalRobot) {
  std::filesystem::create_directory(Path("lib"));
  // Rows of body and foot positions in millimetres: the 800 ms row sets the stance, the 400 ms row
  // changes leg1-z alone, from -159.4 to -139.4, and the 2000 ms row holds the pose.
  const std::string fragile =
      "name: fragile\ndesign: KTV-3\neasing: ease\n\n"
      " ms  body-x body-y body-z body-yaw leg1-x leg1-y leg1-z leg2-x leg2-y leg2-z leg3-x leg3-y leg3-z "
      "leg4-x leg4-y leg4-z head-tilt head-pan head-roll mouth ear1 ear2 tail2 tail1\n"
      "from home\n"
      "800 -32 -5 -10 0 108.5 75 -159.4 -126.7 75 -159.4 108.5 -75 -159.4 -126.7 -75 -159.4 - - - - - - - -\n"
      "400 - - - - - - -139.4 - - - - - - - - - - - - - - - - -\n"
      "2000 - - - - - - - - - - - - - - - - - - - - - - - -\n";
  const Result made = Run({"make", Write("fragile.txt", fragile), "-o", Path("lib/fragile.mtn")});
  ASSERT_EQ(made.exit, 0) << made.err;
  // The sample nod is the motion expected to hold on every robot.
  Write("lib/nod.mtn", mtntest::Slurp(std::string(QUELBOR_SAMPLES) + "/plq6000/nod.mtn"));

  // --vary 2 draws seeds 1 and 2; each motion also runs on the nominal robot, so fragile.mtn has
  // three runs.
  const Result r = Run({"test", Path("lib"), "--robot", "physics", "--vary", "2", "-j2", "--junit", Path("t.xml")});
  // Exit 1 because a motion failed, unlike the usage errors below, which exit 2.
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  // One of two drawn robots is 50%, below the 90% share the message reports as needed.
  EXPECT_NE(r.out.find("FAIL  fragile.mtn on KTV-3: passes on 1 of 2 drawn robots (50%, at least 90% needed), and on "
                       "the nominal robot; least margin to a fall "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("; worst run seed 1: 1 fall(s); falls at "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n        robot drawn from seed 1: friction "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PASS  nod.mtn on KTV-3: passes on 2 of 2 drawn robots (100%"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("test: 1 passed, 1 failed (2 motion file(s) on the physics robot, each also on the robots "
                       "drawn by seeds 1 to 2, "),
            std::string::npos)
      << r.out;

  // One testcase per motion, its runs as properties; the failure names the worst run.
  const xmltree::Document junit(mtntest::Slurp(Path("t.xml")));
  ASSERT_TRUE(junit.ok()) << junit.error();
  const std::vector<xmltree::Element>& all = junit.elements();
  std::vector<std::string> cases;
  std::vector<std::pair<std::string, std::string>> runs;  // of fragile.mtn
  std::string message;
  for (const xmltree::Element& e : all) {
    if (e.name == "testcase") cases.push_back(e.Attr("name"));
    // Skips the root and the suites, leaving the elements inside a testcase and inside its
    // properties.
    if (e.parent < 0 || all[static_cast<size_t>(e.parent)].name == "testsuites") continue;
    const xmltree::Element& parent = all[static_cast<size_t>(e.parent)];
    // A failure's parent is its testcase, so the message is prefixed with the motion's name.
    if (e.name == "failure") message = parent.Attr("name") + ": " + e.Attr("message");
    // A property's parent is the properties element, and that element's parent is the testcase,
    // which must be fragile.mtn.
    if (e.name == "property" && parent.parent >= 0 &&
        all[static_cast<size_t>(parent.parent)].Attr("name") == "fragile.mtn") {
      // The first five characters of the value are enough to tell "pass" from "fail:".
      runs.emplace_back(e.Attr("name"), e.Attr("value").substr(0, 5));
    }
  }
  // One testcase per motion, in this order.
  EXPECT_EQ(cases, (std::vector<std::string>{"fragile.mtn", "nod.mtn"}));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"nominal", "pass"}, {"seed 1", "fail:"}, {"seed 2", "pass"}};
  // The nominal run comes first, then the seeds in order; only seed 1 fails.
  EXPECT_EQ(runs, expected);
  EXPECT_NE(message.find("fragile.mtn: passes on 1 of 2 drawn robots"), std::string::npos) << message;
  EXPECT_NE(message.find("; worst run seed 1: 1 fall(s)"), std::string::npos) << message;

  const struct {
    std::vector<std::string> args;
    std::string error;
  } wrong[] = {
      {{"--vary", "2"}, "--vary draws physics robots from the description's ranges: give --robot physics too"},
      {{"--robot", "physics", "--vary", "0"}, "--vary needs N, 1 to 4294967295 (seeds 1 to N), or A..B"},
      {{"--robot", "physics", "--vary", "5..3"}, "not '5..3'"},
      {{"--robot", "physics", "--vary", "2", "--pass-fraction", "1.5"},
       "--pass-fraction needs a share from 0 to 1, not '1.5'"},
      {{"--robot", "physics", "--pass-fraction", "0.5"}, "--pass-fraction is the share of the drawn robots"},
  };
  // Each set of wrong options follows the folder, as a real command line would.
  for (const auto& c : wrong) {
    std::vector<std::string> args = {"test", Path("lib")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result e = Run(args);
    // Usage errors exit 2, where a failed motion exits 1.
    EXPECT_EQ(e.exit, 2) << c.error;
    EXPECT_NE(e.err.find(c.error), std::string::npos) << e.err;
  }
}

}  // namespace
