// Faults the fuzzers and the stream checker found, each pinned as a scenario
// run through the host against the service module.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/Scenario.h"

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

}  // namespace
