// The scenario language and the trace, run in-process against the service.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/HostBackend.h"
#include "sim/host/Trace.h"
#include "sim/scenario/Scenario.h"

namespace {

using sim::Peer;

// Each test builds its Simulation from these options, so every run loads the service module from
// the path fixed at build time by QUELBOR_MODULE_PATH.
sim::SimulationOptions Service() {
  sim::SimulationOptions o;
  o.modulePath = QUELBOR_MODULE_PATH;
  return o;
}

// One scenario text that Run must refuse, paired with the exact error it must leave: the file name
// given to Run, the line counted from 1, the verb and the reason.
struct BadLine {
  const char* scenario;
  const char* error;
};

const BadLine kBadLines[] = {
    {"frobnicate", "t.scn:1: unknown command 'frobnicate'"},
    {"# comment\n\n   \nfrobnicate # trailing", "t.scn:4: unknown command 'frobnicate'"},
    {"init\nmover J 12 40000", "t.scn:2: mover: value 40000 out of range for a signed 16-bit value"},
    {"init\nmover J 12 -32769", "t.scn:2: mover: value -32769 out of range for a signed 16-bit value"},
    {"init\nmover J 12", "t.scn:2: mover: expected L KEY VALUE"},
    {"init\nmover JX 1 2", "t.scn:2: mover: letter 'JX' must be one character"},
    {"init\nmover J 256 0", "t.scn:2: mover: key 256 out of range for an unsigned 8-bit value"},
    {"init\nmover J 1 x", "t.scn:2: mover: value 'x' is not a number"},
    {"init\nmover J 1 12abc", "t.scn:2: mover: value '12abc' is not a number"},
    // Degrees written as such: the message gives the value the protocol takes.
    {"init\nmover J 11 45.5",
     "t.scn:2: mover: value '45.5' is not a whole number: the protocol takes whole hundredths of a degree, 4550 for "
     "45.5°"},
    {"init\nmover V 11 -0.125",
     "t.scn:2: mover: value '-0.125' is not a whole number: the protocol takes whole hundredths of a degree, -13 for "
     "-0.125°/s"},
    {"init\nmover J 11 400.5",
     "t.scn:2: mover: value '400.5' is not a whole number: the protocol takes whole hundredths of a degree, 40050 for "
     "400.5°, which is beyond a signed 16-bit value"},
    {"mover J 1 5",
     "t.scn:1: mover: \"Quelbor.Mover.byte.O\" is not connected (no init before this line, or the service withdrew "
     "it)"},
    {"play walk 1",
     "t.scn:1: play: \"Quelbor.Mover.byte.O\" is not connected (no init before this line, or the service withdrew it)"},
    {"init\ndestroy\nsend batch 00",
     "t.scn:3: send: \"Quelbor.BatchMover.short.O\" is not connected (no init before this line, or the service "
     "withdrew it)"},
    {"init\nbatch 1 2 3", "t.scn:2: batch: expected 54 values, got 3"},
    {"init\nbatch 0 0 0 0 40000 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
     "0 0 "
     "0 0 0 0",
     "t.scn:2: batch: value 40000 out of range for a signed 16-bit value (value 5 of 54)"},
    {"init\nplay averyverylongname 1", "t.scn:2: play: name 'averyverylongname' longer than 12 characters"},
    {"init\nplay walk 70000", "t.scn:2: play: count 70000 out of range for an unsigned 16-bit value"},
    {"init\nplay walk 1 256", "t.scn:2: play: frames 256 out of range for an unsigned 8-bit value"},
    {"init\nplay walk", "t.scn:2: play: expected NAME COUNT [FRAMES]"},
    {"init\nsend mover 0g", "t.scn:2: send: '0g' is not a hexadecimal byte"},
    {"init\nsend mover 123", "t.scn:2: send: odd number of hexadecimal digits"},
    {"init\nsend robot 00", "t.scn:2: send: expected mover or batch, then hexadecimal bytes"},
    {"ready",
     "t.scn:1: ready: the virtual robot is not connected to \"Quelbor.Joints.OCommandVectorData.S\" (no init before "
     "this line, or the service withdrew it)"},
    {"init\nready -1", "t.scn:2: ready: count -1 out of range for a count of ready signals (0 to 1000000)"},
    {"init\nrun 1 2", "t.scn:2: run: expected [MAX]"},
    {"init\ndesign KTV-3", "t.scn:2: design: must come before the service is loaded (configuration lines come first)"},
    {"pose 1 0\ndesign-fails 3",
     "t.scn:2: design-fails: must come before the service is loaded (configuration lines come first)"},
    {"design", "t.scn:1: design: expected NAME"},
    {"design ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", "t.scn:1: design: name longer than 31 characters"},
    {"design-fails 0", "t.scn:1: design-fails: status must not be 0 (0 is success)"},
    {"fail-open PRM:/x 9999999999", "t.scn:1: fail-open: status 9999999999 out of range for a signed 32-bit value"},
    {"fail-vector -1 3", "t.scn:1: fail-vector: count -1 out of range for an unsigned 32-bit value"},
    {"fail-vector 18", "t.scn:1: fail-vector: expected COUNT STATUS"},
    {"pose 77 10", "t.scn:1: pose: unknown joint '77' (neither a joint key nor a joint locator of the second design)"},
    {"design PLQ-500\npose PRM:/r1/c1-Joint2:11 10",
     "t.scn:2: pose: unknown joint 'PRM:/r1/c1-Joint2:11' (neither a joint key nor a joint locator of the first "
     "design)"},
    {"pose 1 abc", "t.scn:1: pose: degrees 'abc' is not a number"},
    {"pose 1 1e300", "t.scn:1: pose: 1e300 degrees out of range for a signed 32-bit micro-radian value"},
    {"fail-read PRM:/nope",
     "t.scn:1: fail-read: unknown joint 'PRM:/nope' (neither a joint key nor a joint locator "
     "of the second design)"},
    {"init now", "t.scn:1: init: expected no arguments"},
    {"design \"KTV-3", "t.scn:1: a quote is not closed"},
    {"design \"KTV-3 \" x", "t.scn:1: design: expected NAME"},
    {"design \"ABCDEFGHIJKLMNOPQRSTUVWXYZ 12345\"", "t.scn:1: design: name longer than 31 characters"},
};

// A fresh Simulation for each case, so no state left by an earlier bad line, such as a loaded
// service or an open connection, can change the next message.
TEST(ScenarioTest, BadLinesAreReportedWithFileLineAndReason) {
  for (const BadLine& c : kBadLines) {
    sim::Simulation s(Service());
    EXPECT_FALSE(s.Run(c.scenario, "t.scn")) << c.scenario;
    EXPECT_EQ(s.error(), c.error) << c.scenario;
  }
}

// Run stops at the first bad line but keeps what the lines before it did. Init ran and returned 0,
// while start, which comes after "bogus", never ran and reads as -1.
TEST(ScenarioTest, LinesBeforeTheBadOneHaveRun) {
  sim::Simulation s(Service());
  ASSERT_FALSE(s.Run("init\nbogus\nstart\n"));
  EXPECT_EQ(s.host().LifecycleResult(SystemEventKind::Init), 0);
  EXPECT_EQ(s.host().LifecycleResult(SystemEventKind::Start), -1) << "nothing after the bad line";
}

// Every verb's arguments, read, written and read again, come back the same:
// the account and live use show a line in its written form.
TEST(ScenarioTest, EveryVerbsArgumentsSurviveTheirWrittenForm) {
  // The batch line needs exactly 54 values. i * 613 - 16000 spreads them from -16000 up to 53 *
  // 613 - 16000 = 16489, all within a signed 16-bit value, so the line reads without error.
  std::string batch = "batch";
  for (int i = 0; i < 54; ++i) batch += " " + std::to_string(i * 613 - 16000);
  // At least one line for each verb, with quoted names, negative numbers, fractional values and
  // optional arguments both given and left out, so the check after the loop notices a verb in the
  // table that this list lacks.
  const std::vector<std::string> lines = {
      "design \"KTV-3 #2\"",
      "design-fails -5",
      "robot physics",
      "fail-open PRM:/r1/c1-Joint2:11 7",
      "fail-vector 18 -3",
      "fail-memory 4096",
      "fail-fopen \"wave 1.mtn\"",
      "short-read wave.mtn",
      "fail-read 11",
      "pose PRM:/r1/c1/c2-Joint2:12 -45.125",
      "init",
      "start",
      "stop",
      "destroy",
      "boot",
      "ready 7",
      "ready",
      "run 30",
      "mover J 11 -3000",
      "play wave.mtn 3 4",
      "play wave.mtn 0",
      batch,
      "send batch 01 ff 7a",
      "send mover",
      "wait 0.3",
      "wait",
      "joints 25",
      "trace off",
      "files",
      "stats",
  };
  // Only Read and Written are called on these lines below.
  sim::Trace trace;
  sim::Host host(trace);
  sim::ScenarioRunner runner(host);
  runner.AllowLive(true);
  // One flag per row of the command table, indexed by the verb's value, which assumes the verbs
  // run from 0 to below the table size.
  std::vector<bool> seen(sim::CommandTable().size());
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    sim::Command first, again;
    std::string reason;
    // A failure here means the list itself holds a line that does not read; the reason is shown
    // with it.
    ASSERT_TRUE(runner.Read(line, &first, &reason)) << reason;
    ASSERT_NE(first.row, nullptr);
    seen[static_cast<size_t>(first.verb)] = true;
    // Round trip: the command is written back to text, read again, and every field is compared, so
    // a field that Written drops or renders differently shows up as a mismatch naming the written
    // text.
    const std::string written = sim::Written(first);
    ASSERT_TRUE(runner.Read(written, &again, &reason)) << written << ": " << reason;
    EXPECT_EQ(again.row, first.row) << written;
    EXPECT_EQ(again.name, first.name) << written;
    EXPECT_EQ(again.jointToken, first.jointToken) << written;
    EXPECT_EQ(again.number, first.number) << written;
    EXPECT_EQ(again.hasNumber, first.hasNumber) << written;
    EXPECT_EQ(again.frames, first.frames) << written;
    EXPECT_EQ(again.status, first.status) << written;
    EXPECT_EQ(again.value, first.value) << written;
    EXPECT_EQ(again.letter, first.letter) << written;
    EXPECT_EQ(again.key, first.key) << written;
    EXPECT_EQ(again.amount, first.amount) << written;
    EXPECT_EQ(again.peer, first.peer) << written;
    EXPECT_EQ(again.bytes, first.bytes) << written;
    EXPECT_EQ(again.batch.target, first.batch.target) << written;
    EXPECT_EQ(again.batch.speed, first.batch.speed) << written;
    EXPECT_EQ(again.batch.acceleration, first.batch.acceleration) << written;
    // Writing the re-read command must give the same text, so one pass of Written already reaches
    // the canonical form.
    EXPECT_EQ(sim::Written(again), written) << "the written form is canonical";
  }
  // Every verb in the table must have appeared above. Adding a verb without adding a line for it
  // fails here, naming that verb.
  for (const sim::CommandRow& row : sim::CommandTable()) {
    EXPECT_TRUE(seen[static_cast<size_t>(row.verb)]) << row.name << ": no line of this verb above";
  }
}

// Degrees to micro-radians, truncated towards zero by the cast: 90 degrees is 1570796.3 and
// becomes 1570796, and -45 degrees is -785398.2 and becomes -785398.
int32_t MicroRadians(double degrees) { return static_cast<int32_t>(degrees * std::numbers::pi / 180.0 * 1000000.0); }

// A joint is named by its numeric key or by its locator. Without a design line the keys are those
// of the second design, so key 1 reaches the locator ending in 11 and key 52 the one ending in 61.
// Under PLQ-500 the same key 52 reaches another joint.
TEST(ScenarioTest, PoseSetsTheJointNamedByKeyOrLocator) {
  sim::Simulation s(Service());
  ASSERT_TRUE(s.Run("pose 1 90\npose PRM:/r1/c1/c2-Joint2:12 -45\npose 52 0.5\n")) << s.error();
  const sim::Robot& r = s.robot();
  EXPECT_EQ(r.Angle("PRM:/r1/c1-Joint2:11"), 1570796);
  EXPECT_EQ(r.Angle("PRM:/r1/c1/c2-Joint2:12"), -785398) << "truncated towards zero";
  EXPECT_EQ(r.Angle("PRM:/r6/c1-Joint2:61"), MicroRadians(0.5)) << "key 52 is the second design's first tail joint";
  EXPECT_EQ(r.Angle("PRM:/r1/c1/c2/c3/e5-Joint4:15"), 0) << "key 1 names the head joint, not the ear";

  // A second simulation, because design must come before the service is loaded.
  sim::Simulation first(Service());
  ASSERT_TRUE(first.Run("design PLQ-500\npose 52 10\n")) << first.error();
  EXPECT_EQ(first.robot().Angle("PRM:/r6/c2-Joint2:j2"), MicroRadians(10));
}

// After init every peer counted by kNumPeers is connected, and each of the six selectors listed
// has exactly one delivery and one return.
TEST(ScenarioTest, InitConnectsAllFiveAndControlMessagesReturn) {
  sim::Simulation s(Service());
  ASSERT_TRUE(s.Run("init\n")) << s.error();
  sim::Host& h = s.host();
  for (int p = 0; p < sim::kNumPeers; ++p)
    EXPECT_TRUE(h.Connected(static_cast<Peer>(p))) << sim::ServiceNameOf(static_cast<Peer>(p));
  for (EntrySelector sel : {0, 4, 5, 6, 10, 11}) {
    EXPECT_EQ(h.Delivered(sel), 1u) << sel;
    EXPECT_EQ(h.Returned(sel), 1u) << sel;
  }
  // A control message that the object sent itself ends without ReturnToSystem.
  OMessage msg;
  msg.word[2] = sim::Host::kServiceObject;
  msg.body = &h.Connection(Peer::kCommandedValue);
  h.Post(5, msg);
  // RunPending delivers the posted message, so Deliveries().back() is that delivery.
  h.RunPending();
  EXPECT_FALSE(h.Deliveries().back().returned);
  msg.word[2] = sim::Host::kServiceObject + 1;
  h.Post(5, msg);
  h.RunPending();
  EXPECT_TRUE(h.Deliveries().back().returned);
}

// Start behaves differently depending on whether the robot has already signalled ready. Before it,
// start sends no vector and the first one follows the first ready. After it, start sends one
// vector itself.
TEST(ScenarioTest, StartBeforeAndAfterTheRobotsFirstReadySignal) {
  {
    sim::Simulation s(Service());
    ASSERT_TRUE(s.Run("init\nstart\n")) << s.error();
    EXPECT_TRUE(s.Of("vector").empty()) << "the robot has not signalled ready";
    ASSERT_TRUE(s.Run("ready\n")) << s.error();
    EXPECT_EQ(s.Of("vector").size(), 1u);
  }
  sim::Simulation s(Service());
  ASSERT_TRUE(s.Run("init\nready\nstart\n")) << s.error();
  const std::vector<sim::Event>& e = s.events();
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e.back().event, "status");
  EXPECT_EQ(e.back().call, "start");
  ASSERT_EQ(s.Of("vector").size(), 1u) << "sent within start";
  // The vector's seq is below that of start's closing status event, so the vector was traced
  // inside start.
  EXPECT_LT(s.Of("vector")[0].seq, e.back().seq);
}

// For both designs, boot runs until the service says GO on the start subject. The GO event carries
// the robot's final frame clock, and the head joint ends at its last commanded frame, within
// MicroRadians(1.0), about 17453, of home.
TEST(ScenarioTest, BootReachesHomeAndSaysGo) {
  struct Case {
    const char* design;
    const char* headLocator;
    double homeDegrees;
  };
  // Each case pairs a design with its head joint's locator and the home angle in degrees that boot
  // should approach.
  for (const Case c : {Case{"KTV-3", "PRM:/r1/c1-Joint2:11", -43}, Case{"PLQ-500", "PRM:/r1/c1-Joint2:j1", 0}}) {
    sim::Simulation s(Service());
    ASSERT_TRUE(s.Run(std::string("design ") + c.design + "\nboot\n")) << s.error();
    const std::vector<sim::Event> go = s.Of("start");
    ASSERT_EQ(go.size(), 1u) << c.design;
    EXPECT_EQ(go[0].text, "GO");
    EXPECT_EQ(go[0].subject, "Quelbor.StartController.byte.S");
    EXPECT_GT(s.robot().FrameClock(), 0u);
    EXPECT_EQ(go[0].frame, s.robot().FrameClock());
    // Ideal tracking: the joint stands at the last frame commanded for it,
    // which the planner leaves a little short of home.
    const PrimitiveId head = s.robot().IdOf(c.headLocator);
    int32_t lastFrame = 0;
    // All traced vectors are scanned in order, so lastFrame ends as the final frame of the last
    // entry that carried frames for the head. Entries without frames are skipped because they
    // leave the joint where it is.
    for (const sim::Event& v : s.Of("vector")) {
      for (const sim::VectorEntry& entry : v.entries) {
        if (entry.primitive == head && !entry.frames.empty()) lastFrame = entry.frames.back();
      }
    }
    EXPECT_EQ(s.robot().Angle(c.headLocator), lastFrame) << c.design;
    EXPECT_NEAR(s.robot().Angle(c.headLocator), MicroRadians(c.homeDegrees), MicroRadians(1.0)) << c.design;
    EXPECT_FALSE(s.robot().Holds()) << "run went on until nothing was left";
    // Frames go up with the events.
    uint64_t frame = 0;
    // Events come in seq order, so their frame numbers must never decrease along the trace.
    for (const sim::Event& e : s.events()) {
      EXPECT_GE(e.frame, frame);
      frame = e.frame;
    }
  }
}

// A quoted design name reaches the query as written, blanks and "#" too; only
// "KTV-3" itself is the second design.
TEST(ScenarioTest, QuotedDesignNamesAreTakenAsGiven) {
  struct Case {
    const char* line;
    const char* detected;
    const char* firstOpen;
  };
  // Only the exact name KTV-3 selects the second design, whose first open is the locator ending in
  // 11. A trailing or leading blank, a "#" inside quotes or an empty name each select the first
  // design, whose first locator ends in j1. An unquoted "#" after the closing quote starts a
  // comment.
  const Case cases[] = {
      {"design \"KTV-3 \"", "KTV-3 ", "PRM:/r1/c1-Joint2:j1"},
      {"design \" KTV-3\"  # leading blank", " KTV-3", "PRM:/r1/c1-Joint2:j1"},
      {"design \"A #1\"", "A #1", "PRM:/r1/c1-Joint2:j1"},
      {"design \"\"", "", "PRM:/r1/c1-Joint2:j1"},
      {"design \"KTV-3\"", "KTV-3", "PRM:/r1/c1-Joint2:11"},
  };
  for (const Case& c : cases) {
    sim::Simulation s(Service());
    ASSERT_TRUE(s.Run(std::string(c.line) + "\ninit\n")) << c.line << ": " << s.error();
    EXPECT_EQ(s.host().design(), c.detected) << c.line;
    ASSERT_FALSE(s.LogTexts().empty());
    // The first log line reports the detected name verbatim, followed by a newline.
    EXPECT_EQ(s.LogTexts()[0], std::string("Robot design detected: ") + c.detected + "\n") << c.line;
    ASSERT_FALSE(s.Of("open").empty()) << c.line;
    EXPECT_EQ(s.Of("open")[0].locator, c.firstOpen) << c.line;
  }
}

// fail-open makes the fifth open fail with -9, and it is traced with that status and primitive -1.
// Boot still makes all 20 opens, plus 54 gain calls: Begin, Set with six values, then End for each
// of 18 joints. Only the three calls on the joint that failed to open have a nonzero status.
TEST(ScenarioTest, GainsAndOpensAreTraced) {
  sim::Simulation s(Service());
  ASSERT_TRUE(s.Run("fail-open PRM:/r2/c1-Joint2:21 -9\nboot\n")) << s.error();
  const std::vector<sim::Event> opens = s.Of("open");
  ASSERT_EQ(opens.size(), 20u) << "18 joints and the two ears";
  EXPECT_EQ(opens[4].locator, "PRM:/r2/c1-Joint2:21");
  EXPECT_EQ(opens[4].status, -9);
  EXPECT_EQ(opens[4].primitive, -1);
  const std::vector<sim::Event> gains = s.Of("gain");
  ASSERT_EQ(gains.size(), 54u);
  EXPECT_EQ(gains[0].call, "BeginGain");
  EXPECT_EQ(gains[1].call, "SetGain");
  EXPECT_EQ(gains[1].values.size(), 6u);
  EXPECT_EQ(gains[2].call, "EndGain");
  int failed = 0;
  for (const sim::Event& g : gains) failed += g.status != 0 ? 1 : 0;
  EXPECT_EQ(failed, 3) << "the three calls on the joint that did not open";
}

// Two runs of the demo scenario must give the same trace lines byte for byte. Requiring more than
// 100 lines keeps an empty or cut-short trace from passing.
TEST(ScenarioTest, TheSameScenarioGivesTheSameTrace) {
  std::vector<std::string> first;
  for (int run = 0; run < 2; ++run) {
    sim::Simulation s(Service());
    ASSERT_TRUE(s.Run(sim::kDemoScenario)) << s.error();
    ASSERT_GT(s.lines().size(), 100u);
    if (run == 0) {
      first = s.lines();
    } else {
      EXPECT_EQ(s.lines(), first);
    }
  }
}

TEST(ScenarioTest, ReportsRecycleTheirRegions) {
  sim::Simulation s(Service());
  ASSERT_TRUE(s.Run("boot\n")) << s.error();
  // The live region count after boot is the baseline. Two mover commands, each followed by run,
  // must leave no pooled region in use and the same number alive, so every report hands its region
  // back.
  const size_t alive = qhost::RegionsAlive();
  ASSERT_TRUE(s.Run("mover J 11 2000\nrun\nmover J 11 -2000\nrun\n")) << s.error();
  EXPECT_EQ(qhost::PooledRegionsInUse(), 0u);
  EXPECT_EQ(qhost::RegionsAlive(), alive);
}

TEST(TraceTest, JsonStringEscaping) {
  struct Case {
    std::string in;
    std::string out;
    sim::JsonIn where = sim::JsonIn::kLine;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"say \"GO\"\n", "say \\\"GO\\\"\\n"},
      {"back\\slash\ttab\r", "back\\\\slash\\ttab\\r"},
      {std::string("nul\0one\x01", 8), "nul\\u0000one\\u0001"},
      {"\b\f\x1f\x7f", "\\b\\f\\u001f\\u007f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"bad \xff byte", "bad \\u00ff byte"},
      {"cut \xc3", "cut \\u00c3"},
      {"overlong \xc0\xaf", "overlong \\u00c0\\u00af"},
      {"surrogate \xed\xa0\x80", "surrogate \\u00ed\\u00a0\\u0080"},
      {"a <b> c", "a <b> c"},
      // In a page's script element no text may close the element.
      {"a </script> \xff\tc", "a \\u003c/script> \\u00ff\\tc", sim::JsonIn::kScript},
  };
  for (const Case& c : cases) {
    std::string out;
    sim::AppendJsonString(out, c.in, c.where);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// The unquoted design name holds a quote and a backslash. The trace line escapes each once, while
// the parsed event keeps them raw along with the trailing newline. The line also fixes the field
// order: seq, frame, event, priority, text.
TEST(TraceTest, LogLinesAreEscapedAndKeepTheirNewline) {
  sim::Simulation s(Service());
  ASSERT_TRUE(s.Run("design K\"T\\3\n")) << s.error();
  ASSERT_FALSE(s.lines().empty());
  EXPECT_EQ(s.lines()[0],
            "{\"seq\":0,\"frame\":0,\"event\":\"log\",\"priority\":-2,\"text\":\"Robot design detected: "
            "K\\\"T\\\\3\\n\"}");
  EXPECT_EQ(s.events()[0].text, "Robot design detected: K\"T\\3\n");
}

}  // namespace
