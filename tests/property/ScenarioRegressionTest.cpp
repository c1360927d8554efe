// Faults the fuzzers and the stream checker found, each pinned as a scenario
// run through the host against the service module.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mtnwriter/MotionSet.h"
#include "service/Design.h"
#include "sim/scenario/Scenario.h"

namespace {

sim::SimulationOptions Service() {
  sim::SimulationOptions o;
  o.modulePath = QUELBOR_MODULE_PATH;
  return o;
}

// The priority-1 log lines of a run.
std::vector<std::string> Warnings(const sim::Simulation& s) {
  std::vector<std::string> out;
  for (const sim::Event& e : s.events()) {
    if (e.event == "log" && e.priority == 1) out.push_back(e.text);
  }
  return out;
}

// Lifecycle messages out of order: a destroyed service stays destroyed,
// whatever arrives after its destroy message.
TEST(LifecycleOrder, ADestroyedServiceRefusesInitAndStart) {
  struct Case {
    const char* scenario;
    std::vector<std::string> warnings;
    size_t opened;  // primitives opened: only by the init before the destroy
  };
  const Case cases[] = {
      {"init\ndestroy\ninit\n", {"Quelbor::DoInit() : destroyed\n"}, 20},
      {"init\ndestroy\ninit\nstart\nstop\n",
       {"Quelbor::DoInit() : destroyed\n", "Quelbor::DoStart() : not initialised, or destroyed\n"},
       20},
      {"destroy\ninit\nstart\n",
       {"Quelbor::DoInit() : destroyed\n", "Quelbor::DoStart() : not initialised, or destroyed\n"},
       0},
      {"init\nstart\ndestroy\ninit\ndestroy\n", {"Quelbor::DoInit() : destroyed\n"}, 20},
  };
  for (const Case& c : cases) {
    sim::Simulation s(Service());
    ASSERT_TRUE(s.Run(c.scenario)) << c.scenario << s.error();
    EXPECT_EQ(Warnings(s), c.warnings) << c.scenario;
    EXPECT_EQ(s.Of("open").size(), c.opened) << c.scenario;
    EXPECT_FALSE(s.host().Connected(sim::Peer::kRobot)) << c.scenario << "nothing connects to a destroyed service";
  }
}

// A batch during playback plans a move that the motion's end cuts short:
// the end sets the joint's speed to zero and its target to where it stands,
// so what was left of that move must not run on. It did: the joint went on
// towards the batch's target after the motion, with its speed planned from
// the speed the end had cleared, so up to twice its maxSpeed.
TEST(MotionEnd, AMovePlannedDuringPlaybackDoesNotRunOnAfterTheEnd) {
  struct Folder {
    std::string path = mtn::MakeTempDir("quelbor-regression-");
    ~Folder() { mtn::RemoveTree(path); }
  } folder;
  const std::string& dir = folder.path;
  mtn::WriteMotionSet(dir);
  struct Case {
    int design;
    const char* motion;
    int position;  // joint-list position the batch moves far
    int target;    // hundredths of a degree
  };
  const Case cases[] = {{1, "d1long", 6, -13089}, {0, "d0long", 9, 14000}, {1, "d1near", 4, 11000}};
  for (const Case& c : cases) {
    const design::Descriptor& t = design::Get(static_cast<DesignId>(c.design));
    // The controller's batch after start-up, one target far away, at a
    // slightly lower speed for all.
    std::string batch = "batch";
    for (int i = 0; i < t.jointCount; ++i) {
      const int home = static_cast<int>(t.homeAngle[t.jointList[i]] * 100.0f);
      batch += " " + std::to_string(i == c.position ? c.target : home);
    }
    for (int i = 0; i < t.jointCount; ++i) batch += " 5199";
    for (int i = 0; i < t.jointCount; ++i) batch += " 4883";
    sim::SimulationOptions o = Service();
    o.motionDir = dir;
    sim::Simulation s(o);
    ASSERT_TRUE(
        s.Run(std::string("design ") + (c.design == 1 ? "KTV-3" : "PLQ-500") + "\nboot\nplay " + c.motion + " 1\n"))
        << s.error();
    ASSERT_FALSE(s.Of("report").empty());
    ASSERT_NE(s.Of("report").back().values.at(0), -1) << c.motion << " plays while the batch comes";
    ASSERT_TRUE(s.Run(batch + "\nrun 100\n")) << s.error();
    const std::string locator = t.locator[t.jointList[c.position]];
    const PrimitiveId id = s.robot().IdOf(locator);
    // The motion has ended: its last report says -1.
    const std::vector<sim::Event> reports = s.Of("report");
    ASSERT_FALSE(reports.empty());
    ASSERT_EQ(reports.back().values.at(0), -1) << c.motion;
    const int32_t atEnd = s.robot().Angle(locator);
    const size_t vectors = s.Of("vector").size();

    ASSERT_TRUE(s.Run("ready 50\n")) << s.error();
    EXPECT_EQ(s.robot().Angle(locator), atEnd) << c.motion << ": the joint moved on after the motion";
    const std::vector<sim::Event> after = s.Of("vector");
    for (size_t v = vectors; v < after.size(); ++v) {
      for (const sim::VectorEntry& e : after[v].entries) {
        if (e.primitive == id) {
          EXPECT_TRUE(e.frames.empty()) << c.motion << ": frames after the end";
        }
      }
    }
  }
}

}  // namespace
