// Start-up through the host, both designs, with the robot ready before the
// service starts and after: the hold vector, the gains, four posture stages
// and "GO"; and the whole boot trace against a golden file.
//
// The golden files tests/golden/boot-<design>.txt hold one line per trace
// event (vectors as the frame clock and each entry's joint and first word, "-" for an
// entry without frames). After an intended change of the boot, regenerate
// them with
//     QUELBOR_UPDATE_GOLDEN=1 ctest --test-dir <build> -R EngineBoot.Golden
// and review the diff before committing it.
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_e2e.h"

namespace engine_e2e {
namespace {

constexpr const char* kVectorSubject = "Quelbor.Joints.OCommandVectorData.S";

// Postures 0, 1, 2 by joint-list position, the same for both designs.
constexpr double kPosture[3][kJoints] = {
    {43, 0, 0, -3, 117, 89, 30, -117, 70, 30, 117, 89, 30, -117, 70, 30, 0, 0},
    {-10, 0, 0, -3, 60, 0, 30, -117, 0, 147, 60, 0, 30, -117, 0, 147, 0, 0},
    {-10, 0, 0, -3, 0, 0, 90, -90, 0, 147, 0, 0, 90, -90, 0, 147, 0, 0},
};

double StageTarget(int design, int stage, int position) {
  return stage < 3 ? kPosture[stage][position] : kJointList[design][position].home;
}

// Where the robot stands before start, by joint-list position: one joint
// far from posture 0, one exactly on it (it gets no frames in that stage),
// one on the tail.
const std::map<int, double> kPoses = {{0, 100.0}, {5, 20.0}, {6, 30.0}, {16, -7.5}};

std::string BootScenario(int design, bool robotFirst) {
  std::string text = std::string("design ") + (design == 0 ? kFirstDesign : kSecondDesign) + "\n";
  for (const auto& [position, degrees] : kPoses) {
    text += std::string("pose ") + kJointList[design][position].locator + " " + std::to_string(degrees) + "\n";
  }
  // A robot that signals before start finds the service idle.
  text += robotFirst ? "init\nready 3\nstart\nrun\n" : "init\nstart\nrun\n";
  return text;
}

std::vector<std::string> ExpectedLogs(int design, bool robotFirst) {
  std::vector<std::string> logs = {
      std::string("Robot design detected: ") + (design == 0 ? kFirstDesign : kSecondDesign) + "\n",
      "Quelbor::DoInit()\n",
      "Quelbor::OpenPrimitives()\n",
      "Quelbor::NewCommandVectorData()\n",
      "Quelbor::NewCommandVectorDataMTN()\n",
  };
  if (robotFirst) logs.insert(logs.end(), 3, "QLBR_IDLE\n");
  logs.insert(logs.end(), {"Quelbor::DoStart()\n", "Quelbor::AdjustDiffJointValue()\n", "Quelbor::SetJointGain()\n"});
  logs.insert(logs.end(), 4, "Quelbor::CommandPosition()\n");
  return logs;
}

uint64_t SeqOf(sim::Simulation& s, const std::string& event, const std::string& call) {
  for (const sim::Event& e : s.events()) {
    if (e.event == event && e.call == call) return e.seq;
  }
  return 0;
}

// Checks one boot and returns its vectors' frames, entry by entry.
std::vector<std::vector<std::vector<int32_t>>> CheckBoot(sim::Simulation& s, int d, bool robotFirst) {
  std::vector<std::vector<std::vector<int32_t>>> frames;
  EXPECT_EQ(s.LogTexts(), ExpectedLogs(d, robotFirst));

  // The joint list opened in order, then the ears of the second design.
  std::vector<std::string> opened;
  std::map<std::string, PrimitiveId> id;
  for (const sim::Event& e : s.Of("open")) {
    opened.push_back(e.locator);
    id[e.locator] = e.primitive;
    EXPECT_EQ(e.status, 0);
  }
  std::vector<std::string> expectedOpen;
  for (const Joint& j : kJointList[d]) expectedOpen.emplace_back(j.locator);
  if (d == 1) expectedOpen.insert(expectedOpen.end(), std::begin(kEars), std::end(kEars));
  EXPECT_EQ(opened, expectedOpen);

  // Every vector: 18 joint commands for the joint list, at most one frame each.
  const std::vector<sim::Event> vectors = s.Of("vector");
  if (vectors.size() < 3) {
    ADD_FAILURE() << "only " << vectors.size() << " vectors";
    return frames;
  }
  for (size_t n = 0; n < vectors.size(); ++n) {
    const sim::Event& v = vectors[n];
    EXPECT_EQ(v.subject, kVectorSubject);
    EXPECT_EQ(v.entries.size(), static_cast<size_t>(kJoints)) << "vector " << n;
    auto& f = frames.emplace_back();
    for (size_t i = 0; i < v.entries.size() && i < kJoints; ++i) {
      EXPECT_EQ(v.entries[i].type, 0x103u);
      EXPECT_EQ(v.entries[i].primitive, id[kJointList[d][i].locator]) << "vector " << n << " entry " << i;
      EXPECT_LE(v.entries[i].frames.size(), 1u);
      f.push_back(v.entries[i].frames);
    }
  }

  // The hold: one frame per joint at its measured angle. With the robot ready
  // first, start sends it at once and the next ready signal sets the gains;
  // otherwise the first ready signal sends it and the second sets them.
  const sim::Event& hold = vectors[0];
  for (size_t i = 0; i < hold.entries.size(); ++i) {
    const auto pose = kPoses.find(static_cast<int>(i));
    const int32_t measured = pose == kPoses.end() ? 0 : MicroRadians(pose->second);
    EXPECT_EQ(hold.entries[i].frames.size(), 1u) << "hold entry " << i;
    if (!hold.entries[i].frames.empty()) {
      EXPECT_NEAR(hold.entries[i].frames[0], measured, 1) << "hold entry " << i;
    }
  }
  // A joint that starts posture 0 from rest at 0 degrees (key 11, towards
  // 117) begins with 54, 163 and 327 micro-radians.
  std::vector<int32_t> firstFrames;
  for (size_t n = 1; n <= 3; ++n) {
    if (vectors[n].entries.size() > 4 && !vectors[n].entries[4].frames.empty()) {
      firstFrames.push_back(vectors[n].entries[4].frames[0]);
    }
  }
  EXPECT_EQ(firstFrames, (std::vector<int32_t>{54, 163, 327}));
  const uint64_t started = SeqOf(s, "status", "start");
  EXPECT_EQ(hold.seq < started, robotFirst) << "the hold goes out within start only when the robot is ready";
  const std::vector<sim::Event> gains = s.Of("gain");
  EXPECT_EQ(gains.size(), 54u);
  for (const sim::Event& g : gains) {
    EXPECT_GT(g.seq, hold.seq);
    EXPECT_LT(g.seq, vectors[1].seq) << "gains before the first posture frame";
  }
  // The robot holds, per joint, the values of its SetGain call.
  for (const sim::Event& g : gains) {
    if (g.call != "SetGain") continue;
    std::string locator;
    for (const sim::Event& o : s.Of("open")) {
      if (o.primitive == g.primitive) locator = o.locator;
    }
    const sim::JointGains* held = s.robot().GainsOf(locator);
    EXPECT_TRUE(held != nullptr && std::vector<int32_t>(held->begin(), held->end()) == g.values) << locator;
  }
  // Every ready signal after start sends one vector, except the one that says "GO".
  EXPECT_EQ(s.host().Delivered(7), vectors.size() + (robotFirst ? 3 : 1));

  // Four stages, each opened by its CommandPosition and ended when every
  // joint has completed its move. Within a stage a joint gets frames, then
  // none; it speeds up and slows down by at most the start-up acceleration per
  // frame, never goes faster than 0.5 degree per frame, and stops within a
  // degree of its target.
  std::vector<uint64_t> stageStart;
  for (const sim::Event& e : s.events()) {
    if (e.event == "log" && e.text == "Quelbor::CommandPosition()\n") stageStart.push_back(e.seq);
  }
  const std::vector<sim::Event> go = s.Of("start");
  if (stageStart.size() != 4 || go.size() != 1) {
    ADD_FAILURE() << stageStart.size() << " stages, " << go.size() << " start reports";
    return frames;
  }
  EXPECT_EQ(go[0].text, "GO");
  EXPECT_EQ(go[0].subject, "Quelbor.StartController.byte.S");
  EXPECT_GT(go[0].seq, vectors.back().seq) << "nothing is sent after GO";
  // Stage k runs from bound[k] to bound[k + 1]; the last ends with "GO".
  std::array<uint64_t, 5> bound{};
  for (size_t k = 0; k < 4; ++k) bound[k] = stageStart[k];
  bound[4] = go[0].seq;
  EXPECT_LT(hold.seq, bound[0]);

  constexpr double kAccel = 0.003125 * std::numbers::pi / 180.0 * 1000000.0;  // micro-radians per frame per frame
  std::vector<int32_t> angle(kJoints, 0);
  for (size_t i = 0; i < kJoints && i < hold.entries.size(); ++i) {
    if (!hold.entries[i].frames.empty()) angle[i] = hold.entries[i].frames[0];
  }
  size_t n = 1;
  for (int stage = 0; stage < 4; ++stage) {
    std::vector<bool> done(kJoints, false);
    std::vector<double> speed(kJoints, 0.0);
    size_t inStage = 0;
    for (; n < vectors.size() && vectors[n].seq < bound[static_cast<size_t>(stage) + 1]; ++n, ++inStage) {
      EXPECT_GT(vectors[n].seq, bound[static_cast<size_t>(stage)]);
      bool any = false;
      for (size_t i = 0; i < kJoints && i < vectors[n].entries.size(); ++i) {
        const std::vector<int32_t>& f = vectors[n].entries[i].frames;
        if (f.empty()) {
          done[i] = true;
          continue;
        }
        any = true;
        EXPECT_FALSE(done[i]) << "stage " << stage << " joint " << i << " moves again";
        const double step = static_cast<double>(f[0]) - angle[i];
        EXPECT_LE(std::abs(step), MicroRadians(0.5) + 2) << "stage " << stage << " joint " << i;
        EXPECT_LE(std::abs(step - speed[i]), kAccel + 2) << "stage " << stage << " joint " << i << " vector " << n;
        speed[i] = step;
        angle[i] = f[0];
      }
      EXPECT_TRUE(any) << "stage " << stage << " sent a vector without frames";
    }
    EXPECT_GT(inStage, 0u) << "stage " << stage;
    for (size_t i = 0; i < kJoints; ++i) {
      const double target = StageTarget(d, stage, static_cast<int>(i));
      EXPECT_LE(std::abs(speed[i]), kAccel + 2) << "stage " << stage << " joint " << i << " still moving";
      EXPECT_NEAR(angle[i], MicroRadians(target), MicroRadians(1.0)) << "stage " << stage << " joint " << i;
    }
  }
  EXPECT_EQ(n, vectors.size());
  EXPECT_TRUE(LogsAt(s, 1).empty());
  return frames;
}

TEST(EngineBoot, BothDesignsInBothOrders) {
  for (int d = 0; d < 2; ++d) {
    std::vector<std::vector<std::vector<int32_t>>> first;
    for (bool robotFirst : {false, true}) {
      SCOPED_TRACE(std::string(d == 0 ? "first design" : "second design") +
                   (robotFirst ? ", robot ready first" : ", service started first"));
      sim::Simulation s(Service());
      ASSERT_TRUE(s.Run(BootScenario(d, robotFirst))) << s.error();
      const auto frames = CheckBoot(s, d, robotFirst);
      // The order only moves the hold in time: every frame is the same.
      if (!robotFirst) {
        first = frames;
      } else {
        EXPECT_TRUE(frames == first) << "the two orders sent different frames";
      }
    }
  }
}

// Restarting after a stop in the middle of a move: the hold keeps every joint
// at its measured angle, the gains are set again with the same values and
// "GO" comes once more.
TEST(EngineBoot, RestartAfterAStopMidMove) {
  sim::Simulation s(Service());
  ASSERT_TRUE(s.Run("boot\nmover J 11 2000\nmover J 1 3000\nready 80\nstop\n")) << s.error();
  const size_t vectorsBefore = s.Of("vector").size();
  const std::vector<sim::Event> gainsBefore = s.Of("gain");
  std::vector<int32_t> measured;
  for (const Joint& j : kJointList[1]) measured.push_back(s.robot().Angle(j.locator));
  ASSERT_GT(std::abs(measured[4] - MicroRadians(-10)), MicroRadians(2)) << "key 11 is on its way";

  ASSERT_TRUE(s.Run("start\nrun\n")) << s.error();
  const std::vector<sim::Event> vectors = s.Of("vector");
  ASSERT_GT(vectors.size(), vectorsBefore);
  const sim::Event& hold = vectors[vectorsBefore];
  ASSERT_EQ(hold.entries.size(), static_cast<size_t>(kJoints));
  for (size_t i = 0; i < kJoints; ++i) {
    ASSERT_EQ(hold.entries[i].frames.size(), 1u);
    EXPECT_NEAR(hold.entries[i].frames[0], measured[i], 1) << "hold entry " << i << " drifted";
  }
  const std::vector<sim::Event> gains = s.Of("gain");
  ASSERT_EQ(gains.size(), 108u);
  for (size_t g = 0; g < 54; ++g) {
    EXPECT_EQ(gains[54 + g].call, gainsBefore[g].call);
    EXPECT_EQ(gains[54 + g].primitive, gainsBefore[g].primitive);
    EXPECT_EQ(gains[54 + g].values, gainsBefore[g].values);
  }
  EXPECT_EQ(s.Of("start").size(), 2u);
  EXPECT_EQ(CountText(s.LogTexts(), "Quelbor::AdjustDiffJointValue()\n"), 2u);
}

// One line per trace event; a vector is its frame clock and each entry's joint
// and first frame word.
std::vector<std::string> Derive(const std::vector<sim::Event>& events) {
  std::vector<std::string> out;
  for (const sim::Event& e : events) {
    std::ostringstream line;
    line << e.frame << ' ' << e.event;
    if (e.event == "vector") {
      for (const sim::VectorEntry& entry : e.entries) {
        line << ' ' << entry.joint << ':';
        if (entry.frames.empty()) line << '-';
        for (size_t f = 0; f < entry.frames.size(); ++f) line << (f == 0 ? "" : "/") << entry.frames[f];
      }
    } else if (e.event == "log") {
      line << ' ' << e.priority << ' ';
      for (char c : e.text) {
        if (c == '\n') {
          line << "\\n";
        } else {
          line << c;
        }
      }
    } else if (e.event == "open") {
      line << ' ' << e.locator << ' ' << e.primitive << ' ' << e.status;
    } else if (e.event == "gain") {
      line << ' ' << e.call << ' ' << e.primitive;
      for (int32_t v : e.values) line << ' ' << v;
    } else if (e.event == "start") {
      line << ' ' << e.subject << ' ' << e.text;
    } else if (e.event == "status") {
      line << ' ' << e.call << ' ' << e.status;
    } else if (e.event == "ready-reply") {
      line << ' ' << e.observer << ' ' << e.command;
    }
    out.push_back(line.str());
  }
  return out;
}

TEST(EngineBoot, GoldenTrace) {
  struct Case {
    const char* design;
    const char* file;
  };
  for (const Case c : {Case{kSecondDesign, "boot-ktv3.txt"}, Case{kFirstDesign, "boot-first-design.txt"}}) {
    SCOPED_TRACE(c.file);
    sim::Simulation s(Service());
    ASSERT_TRUE(s.Run(std::string("design ") + c.design + "\nboot\n")) << s.error();
    const std::vector<std::string> lines = Derive(s.events());
    const std::string path = std::string(QUELBOR_GOLDEN_DIR) + "/" + c.file;

    if (const char* update = std::getenv("QUELBOR_UPDATE_GOLDEN"); update != nullptr && update[0] == '1') {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (const std::string& l : lines) out << l << '\n';
      ASSERT_TRUE(out.good()) << "cannot write " << path;
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no golden file " << path << " (see this file's header to make it)";
    std::vector<std::string> golden;
    for (std::string l; std::getline(in, l);) golden.push_back(l);
    size_t first = 0;
    while (first < lines.size() && first < golden.size() && lines[first] == golden[first]) ++first;
    if (first == lines.size() && first == golden.size()) continue;
    ADD_FAILURE() << path << ": first difference at line " << first + 1
                  << "\n  golden: " << (first < golden.size() ? golden[first] : "(end)")
                  << "\n  now:    " << (first < lines.size() ? lines[first] : "(end)") << "\n(" << golden.size()
                  << " lines in the golden file, " << lines.size() << " now)";
  }
}

}  // namespace
}  // namespace engine_e2e
