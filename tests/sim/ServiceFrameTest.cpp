// The service's frame seen from the host: its entry table, its lifecycle and
// what ready signals do in each phase.
#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/Object.h>

#include "sim/scenario/Scenario.h"

namespace {

using sim::Peer;

// Every run loads the service module from the path fixed at build time.
sim::SimulationOptions Service() {
  sim::SimulationOptions o;
  o.modulePath = QUELBOR_MODULE_PATH;
  return o;
}

// How many entries of v equal s, used to check that a log line appears exactly once.
int Count(const std::vector<std::string>& v, const std::string& s) {
  int n = 0;
  for (const std::string& x : v) n += x == s ? 1 : 0;
  return n;
}

TEST(ServiceFrameTest, EntryTableListsEachEndpointsTwoEntriesSideBySide) {
  sim::Simulation s(Service());  // installs a backend for the instance built by dlopen
  ASSERT_TRUE(s.Run(""));
  void* handle = dlopen(QUELBOR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto table = reinterpret_cast<const OEntry* (*)()>(dlsym(handle, "ObjectEntryTable"));
  ASSERT_NE(table, nullptr);
  std::vector<EntrySelector> selectors;
  const OEntry* e = table();
  // The table ends at selector -1, and the bound of 20 stops the loop should that end be missing.
  // Each entry before it must have a function.
  for (int i = 0; i < 20 && e[i].selector != -1; ++i) {
    EXPECT_NE(e[i].entry, nullptr) << i;
    selectors.push_back(e[i].selector);
  }
  // After 0 to 3 the selectors come in pairs: 4 with 7, 5 with 8, 6 with 9, 10 with 12, 11 with
  // 13.
  EXPECT_EQ(selectors, (std::vector<EntrySelector>{0, 1, 2, 3, 4, 7, 5, 8, 6, 9, 10, 12, 11, 13}));
  dlclose(handle);
}

// The five names are registered in this order, and each lifecycle message is delivered and
// returned once with result 0.
TEST(ServiceFrameTest, RegistersTheFiveNamesAndAnswersEachLifecycleMessage) {
  sim::Simulation s(Service());
  ASSERT_TRUE(s.Run("init\nstart\nstop\ndestroy\n")) << s.error();
  EXPECT_EQ(s.host().Registered(),
            (std::vector<std::string>{"Quelbor.Joints.OCommandVectorData.S", "Quelbor.CommandedValue.short.S",
                                      "Quelbor.StartController.byte.S", "Quelbor.Mover.byte.O",
                                      "Quelbor.BatchMover.short.O"}));
  for (EntrySelector sel : {0, 1, 2, 3}) {
    EXPECT_EQ(s.host().Delivered(sel), 1u) << sel;
    EXPECT_EQ(s.host().Returned(sel), 1u) << sel;
  }
  for (SystemEventKind k :
       {SystemEventKind::Init, SystemEventKind::Start, SystemEventKind::Stop, SystemEventKind::Destroy}) {
    EXPECT_EQ(s.host().LifecycleResult(k), 0);
  }
  const std::vector<std::string> logs = s.LogTexts();
  for (const char* line : {"Quelbor::DoInit()\n", "Quelbor::DoStart()\n", "Quelbor::DoStop()\n"}) {
    EXPECT_EQ(Count(logs, line), 1) << line;
  }
  EXPECT_FALSE(s.host().Connected(Peer::kRobot)) << "destroy withdrew the entries";
}

// After boot, stop discards queued data on the three S subjects in this order and deasserts
// readiness once each to mover and batch. Three later ready signals each log QLBR_IDLE once and
// send no vector.
TEST(ServiceFrameTest, StopDropsQueuedDataWithdrawsReadinessAndIdles) {
  sim::Simulation s(Service());
  ASSERT_TRUE(s.Run("boot\nstop\n")) << s.error();
  const std::vector<sim::Event> discards = s.Of("discard");
  ASSERT_EQ(discards.size(), 3u);
  EXPECT_EQ(discards[0].subject, "Quelbor.Joints.OCommandVectorData.S");
  EXPECT_EQ(discards[1].subject, "Quelbor.CommandedValue.short.S");
  EXPECT_EQ(discards[2].subject, "Quelbor.StartController.byte.S");
  EXPECT_EQ(s.host().ReadyReplies(Peer::kMover, kReadyDeassert), 1u);
  EXPECT_EQ(s.host().ReadyReplies(Peer::kBatch, kReadyDeassert), 1u);

  const size_t vectors = s.Of("vector").size();
  ASSERT_TRUE(s.Run("ready 3\n")) << s.error();
  EXPECT_EQ(Count(s.LogTexts(), "QLBR_IDLE\n"), 3);
  EXPECT_EQ(s.Of("vector").size(), vectors) << "nothing is sent while idle";
}

// Ready signals on the commanded-value and start subjects are delivered and returned but add no
// event, and a run after them has nothing to cycle.
TEST(ServiceFrameTest, ReadySignalsOfTheReportSubjectsChangeNothing) {
  sim::Simulation s(Service());
  ASSERT_TRUE(s.Run("boot\n")) << s.error();
  const size_t events = s.events().size();
  ASSERT_TRUE(s.host().ReportReady(Peer::kCommandedValue, kReadyAssert));
  ASSERT_TRUE(s.host().ReportReady(Peer::kStart, kReadyAssert));
  EXPECT_EQ(s.events().size(), events);
  EXPECT_EQ(s.host().Delivered(8), 1u);
  EXPECT_EQ(s.host().Returned(8), 1u);
  EXPECT_EQ(s.host().Delivered(9), 1u);
  EXPECT_EQ(s.host().Returned(9), 1u);
  ASSERT_TRUE(s.Run("run\n"));
  EXPECT_EQ(s.events().size(), events) << "the robot holds nothing, no cycle runs";
}

}  // namespace
