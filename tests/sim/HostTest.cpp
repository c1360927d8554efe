// The host's loader and message delivery, against a small fake object.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/HostBackend.h"
#include "sim/host/IdealRobot.h"
#include "sim/scenario/Scenario.h"

namespace {

using sim::Peer;

// Options whose only setting is the module path from FAKE_OBJECT_MODULE, so each Simulation built
// from them loads the fake object.
sim::SimulationOptions Fake() {
  sim::SimulationOptions o;
  o.modulePath = FAKE_OBJECT_MODULE;
  return o;
}

// A linear search, used where a test needs a log line to be present but other lines may come
// before or after it.
bool Contains(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v) {
    if (x == s) return true;
  }
  return false;
}

// There are two cases. A "design" line makes the fake log that name with status 0. "design-fails
// -4" makes the design lookup fail with -4, so the fake logs "-" and that status. Each case gets
// its own Simulation, so the log holds only one construction line.
TEST(HostTest, LoadConstructsTheObjectWithTheHostsIdAndDesign) {
  {
    sim::Simulation s(Fake());
    ASSERT_TRUE(s.Run("design X-1\n")) << s.error();
    EXPECT_EQ(s.LogTexts(), std::vector<std::string>{"fake constructed id=256 design=X-1 status=0\n"});
  }
  sim::Simulation s(Fake());
  ASSERT_TRUE(s.Run("design-fails -4\n")) << s.error();
  EXPECT_EQ(s.LogTexts(), std::vector<std::string>{"fake constructed id=256 design=- status=-4\n"});
}

// The fault lines set up the robot they were given: a fresh robot (a fresh
// start, a "robot" line) comes without them.
TEST(HostTest, ANewRobotComesWithoutTheFaultsOfTheOld) {
  sim::Trace trace;
  sim::Host host(trace);
  // FailOpen arms this path to fail with status 5. The Open just after it checks that the fault
  // took effect before the robot is replaced.
  host.faults().FailOpen("PRM:/r1/c1-Joint2:11", 5);
  host.faults().FailRead("PRM:/r1/c1-Joint2:12");
  PrimitiveId id = 0;
  EXPECT_EQ(host.faults().Open("PRM:/r1/c1-Joint2:11", &id), 5);
  // SetRobot drops every armed fault, so the same open now succeeds.
  host.SetRobot(sim::MakeIdealRobot());
  EXPECT_FALSE(host.faults().HasFaults());
  EXPECT_EQ(host.faults().Open("PRM:/r1/c1-Joint2:11", &id), oSUCCESS);
}

TEST(HostTest, ALaterLoadConstructsAFreshInstance) {
  // Each run gets a new Simulation, so its count must start again at 1. A third init never shows,
  // because the scenario has only two init lines.
  for (int run = 0; run < 2; ++run) {
    sim::Simulation s(Fake());
    ASSERT_TRUE(s.Run("init\ninit\n")) << s.error();
    // A reused instance would count on from the previous run.
    EXPECT_TRUE(Contains(s.LogTexts(), "fake init 1\n")) << "run " << run;
    EXPECT_TRUE(Contains(s.LogTexts(), "fake init 2\n")) << "run " << run;
    EXPECT_FALSE(Contains(s.LogTexts(), "fake init 3\n")) << "run " << run;
  }
}

TEST(HostTest, BadModuleIsReportedWithTheLine) {
  sim::SimulationOptions o;
  o.modulePath = "/nonexistent/quelbor.so";
  sim::Simulation s(o);
  EXPECT_FALSE(s.Run("# nothing yet\ninit\n", "x.scn"));
  EXPECT_EQ(s.error().rfind("x.scn:2: cannot load the service: ", 0), 0u) << s.error();
}

TEST(HostTest, InitConnectsThePeersOfRegisteredNames) {
  sim::Simulation s(Fake());
  ASSERT_TRUE(s.Run("init\n")) << s.error();
  sim::Host& h = s.host();
  // After init, only the peers whose names the fake registered are connected.
  EXPECT_TRUE(h.Connected(Peer::kRobot));
  EXPECT_TRUE(h.Connected(Peer::kMover));
  EXPECT_FALSE(h.Connected(Peer::kBatch)) << "the fake registers no batch observer";
  EXPECT_FALSE(h.Connected(Peer::kCommandedValue));
  EXPECT_TRUE(h.OwesFirstReady());
  // During init, selectors 4 and 10 were each delivered once, and the selector 4 message went back
  // to the system.
  EXPECT_EQ(h.Delivered(4), 1u);
  EXPECT_EQ(h.Returned(4), 1u);
  EXPECT_EQ(h.Delivered(10), 1u);

  // The robot's first ready signal is owed, and run gives exactly that one.
  ASSERT_TRUE(s.Run("run\n")) << s.error();
  // The owed ready signal goes out as one delivery of selector 7. A second run leaves that count
  // at one.
  EXPECT_EQ(h.Delivered(7), 1u);
  EXPECT_TRUE(Contains(s.LogTexts(), "fake ready status=0 count=1\n"));
  ASSERT_TRUE(s.Run("run\n"));
  EXPECT_EQ(h.Delivered(7), 1u) << "nothing held, nothing owed";
}

TEST(HostTest, RecordsWhetherEachMessageReturnedToTheSystem) {
  sim::Simulation s(Fake());
  ASSERT_TRUE(s.Run("init\n")) << s.error();
  sim::Host& h = s.host();
  // Deliveries already recorded during init are skipped by indexing from `before`.
  const size_t before = h.Deliveries().size();
  OMessage fromItself;
  // The message's sender word is the service object's own id. The copy below differs only in that
  // word, so any difference in `returned` comes from the sender.
  fromItself.word[2] = sim::Host::kServiceObject;
  fromItself.body = &h.Connection(Peer::kRobot);
  OMessage fromPeer = fromItself;
  fromPeer.word[2] = 0x200;
  // Nothing is delivered until RunPending. Selector 55 has no entry, so it is counted as
  // undelivered and is not recorded.
  h.Post(4, fromItself);
  h.Post(8, fromPeer);
  h.Post(4, fromPeer);
  h.Post(55, fromPeer);
  h.RunPending();
  const std::vector<sim::Delivery>& d = h.Deliveries();
  ASSERT_EQ(d.size(), before + 3) << "selector 55 has no entry";
  // Delivered one at a time, in the order posted.
  EXPECT_EQ(d[before].selector, 4);
  EXPECT_FALSE(d[before].returned) << "a control message from the object itself";
  EXPECT_EQ(d[before + 1].selector, 8);
  EXPECT_FALSE(d[before + 1].returned);
  // The same selector 4 sent by a peer is returned, so the result depends on the sender and not on
  // the selector alone.
  EXPECT_EQ(d[before + 2].selector, 4);
  EXPECT_TRUE(d[before + 2].returned);
  EXPECT_EQ(h.Undelivered(), 1u);
}

TEST(HostTest, NotificationCarriesTheBytesAndGetsItsReadyReply) {
  sim::Simulation s(Fake());
  // Two sends to the mover, one with the five bytes "01020304 05" and one with none. Each send
  // yields one notify log line and one ready reply.
  ASSERT_TRUE(s.Run("init\nsend mover 01020304 05\nsend mover\n")) << s.error();
  const std::vector<std::string> logs = s.LogTexts();
  EXPECT_TRUE(Contains(logs, "fake notify 1 bytes=5 from=515\n"));
  EXPECT_TRUE(Contains(logs, "fake notify 1 bytes=0 from=515\n"));
  const std::vector<sim::Event> replies = s.Of("ready-reply");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].observer, "Quelbor.Mover.byte.O");
  EXPECT_EQ(replies[0].command, 3);
  // Both replies arrive on the mover's connection with command 3.
  EXPECT_EQ(s.host().ReadyReplies(Peer::kMover, 3), 2u);
  // A pool count of zero shows that each message region's last reference was released after
  // delivery.
  EXPECT_EQ(qhost::PooledRegionsInUse(), 0u) << "the message regions went back";
}

TEST(HostTest, LifecycleResultsAndWithdrawal) {
  sim::Simulation s(Fake());
  // Four lifecycle calls in order. The fake answers start with 7 and the others with 0.
  ASSERT_TRUE(s.Run("init\nstart\nstop\ndestroy\n")) << s.error();
  const std::vector<sim::Event> status = s.Of("status");
  ASSERT_EQ(status.size(), 4u);
  const char* calls[] = {"init", "start", "stop", "destroy"};
  const int results[] = {0, 7, 0, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(status[i].call, calls[i]);
    EXPECT_EQ(status[i].status, results[i]) << calls[i];
  }
  EXPECT_EQ(s.host().LifecycleResult(SystemEventKind::Start), 7);
  // Exactly one discard is reported, dropping one item from the named subject.
  const std::vector<sim::Event> discard = s.Of("discard");
  ASSERT_EQ(discard.size(), 1u);
  EXPECT_EQ(discard[0].subject, "Quelbor.Joints.OCommandVectorData.S");
  EXPECT_EQ(discard[0].dropped, 1);
  // Destroy withdrew the entries: nothing is connected any more.
  EXPECT_FALSE(s.host().Connected(Peer::kRobot));
  EXPECT_FALSE(s.host().Connected(Peer::kMover));
  // A scenario line after destroy fails, and its error carries the file and line prefix.
  EXPECT_FALSE(s.Run("ready\n", "after.scn"));
  EXPECT_EQ(s.error().rfind("after.scn:1: ready: the virtual robot is not connected", 0), 0u) << s.error();
}

}  // namespace
