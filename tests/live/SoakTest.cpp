// A bounded soak on 127.0.0.1: clients send seeded random lines, wrong ones
// among them, one floods without waiting, others connect and drop. Afterwards
// every message was answered, the server still runs and obeys, its memory did
// not grow, and the robot stands still where it was last sent.
#include <atomic>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LiveRig.h"

namespace live {
namespace {

constexpr int kKeys[] = {1, 2, 3, 4, 11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 42, 43, 51, 52};

std::string RandomLine(std::mt19937& rng) {
  const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto key = [&] { return std::to_string(kKeys[pick(0, 17)]); };
  switch (pick(0, 17)) {
    case 0:
    case 1:
      return "mover J " + key() + " " + std::to_string(pick(-3000, 3000));
    case 2:
      return "mover V " + key() + " " + std::to_string(pick(3000, 12000));
    case 3:
      return "mover A " + key() + " " + std::to_string(pick(3000, 12000));
    case 4:
      return "play " + std::string(pick(0, 1) != 0 ? "nod.mtn" : "wave.mtn") + " 1 " + std::to_string(pick(0, 20));
    case 5:
      return "pose " + key() + " " + std::to_string(pick(-40, 40));
    case 6: {
      std::string line = "batch";
      for (int i = 0; i < 54; ++i) line += " " + std::to_string(i < 18 ? pick(-2000, 2000) : pick(3000, 9000));
      return line;
    }
    case 7:
      return pick(0, 1) != 0 ? "joints " + std::to_string(pick(0, 125)) : (pick(0, 1) != 0 ? "trace on" : "trace off");
    case 8:
      return pick(0, 1) != 0 ? "files" : "stats";
    // Wrong lines.
    case 9:
      return "mover J " + key();
    case 10:
      return "mover J 999 " + std::to_string(pick(0, 10));
    case 11:
      return "batch 1 2 " + std::to_string(pick(0, 9));
    case 12:
      return "play nosuch.mtn 1";
    case 13:
      return "play ../../etc/passwd 1";
    case 14: {
      std::string junk;
      for (int i = pick(1, 40); i > 0; --i) junk.push_back(static_cast<char>(pick(33, 126)));
      return junk;
    }
    case 15:  // up to the line limit; a longer one closes the connection
      return std::string(static_cast<size_t>(pick(3000, 4096)), 'x');
    case 16:
      return pick(0, 1) != 0 ? "ready 5" : "";
    default:
      return "wait 1";
  }
}

TEST(LiveSoak, EveryMessageIsAnsweredAndTheServerStaysWhole) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  const std::string token = std::string("?token=") + ServerProcess::kToken;
  constexpr int kTalkers = 5;
  constexpr int kMessages = 90;
  constexpr int kFloodBursts = 4;
  constexpr int kFloodBurst = 60;
  constexpr int kDroppers = 3;
  constexpr int kDrops = 8;

  long warmKiB = 0;
  std::atomic<int> warm{0};
  std::vector<size_t> sent(kTalkers + 1, 0);
  std::vector<size_t> answered(kTalkers + 1, 0);
  std::vector<std::string> strange(kTalkers + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kTalkers; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1000u + static_cast<unsigned>(t));
      Client c(server.port(), token);
      if (!c.connected()) return;
      for (int i = 0; i < kMessages; ++i) {
        if (i == kMessages / 3) ++warm;
        ++sent[static_cast<size_t>(t)];
        const std::string answer = c.Ask(RandomLine(rng), 30s);
        if (!IsAnswer(answer)) strange[static_cast<size_t>(t)] = answer.empty() ? "(none)" : answer;
      }
      answered[static_cast<size_t>(t)] = c.Answers();
    });
  }
  // The flooder sends bursts without waiting, then collects.
  threads.emplace_back([&] {
    std::mt19937 rng(77);
    Client c(server.port(), token);
    if (!c.connected()) return;
    size_t taken = 0;
    for (int b = 0; b < kFloodBursts; ++b) {
      for (int i = 0; i < kFloodBurst; ++i) {
        std::string line = RandomLine(rng);
        if (line.rfind("wait", 0) == 0) line = "frobnicate";  // waits would hold the burst back for seconds
        c.Send(line);
        ++sent[kTalkers];
      }
      while (taken < sent[kTalkers] && !c.Answer(30s).empty()) ++taken;
    }
    answered[kTalkers] = c.Answers();
  });
  std::atomic<int> dropped{0};
  for (int d = 0; d < kDroppers; ++d) {
    threads.emplace_back([&, d] {
      for (int i = 0; i < kDrops; ++i) {
        Client c(server.port(), token);
        if (!c.connected()) continue;
        c.Send((i + d) % 2 == 0 ? "play wave.mtn 2" : "joints 125");
        if (i % 3 == 0) c.Send("trace on");
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * (i % 4)));
        ++dropped;
      }
    });
  }
  while (warm.load() < kTalkers / 2) std::this_thread::sleep_for(10ms);
  warmKiB = server.ResidentKiB();
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(dropped.load(), kDroppers * kDrops);
  for (int t = 0; t <= kTalkers; ++t) {
    SCOPED_TRACE("client " + std::to_string(t));
    EXPECT_GT(sent[static_cast<size_t>(t)], 0u);
    EXPECT_EQ(answered[static_cast<size_t>(t)], sent[static_cast<size_t>(t)]);
    EXPECT_EQ(strange[static_cast<size_t>(t)], "");
  }

  // The server still runs and obeys; the robot comes to rest where it was sent.
  Client check(server.port(), token);
  ASSERT_TRUE(check.connected()) << server.Output();
  EXPECT_EQ(check.Ask("wait 60", 70s), "ok");
  EXPECT_EQ(check.Ask("mover V 11 9000"), "ok");
  EXPECT_EQ(check.Ask("mover A 11 9000"), "ok");
  EXPECT_EQ(check.Ask("mover J 11 1234"), "ok");
  EXPECT_EQ(check.Ask("wait 30", 40s), "ok");
  const size_t from = check.Lines().size();
  EXPECT_EQ(check.Ask("joints 125"), "ok");
  const std::string row = check.WaitFor([](const std::string& l) { return l.rfind("joints ", 0) == 0; }, 5s, from);
  ASSERT_FALSE(row.empty());
  std::istringstream in(row.substr(7));
  double seconds = 0;
  in >> seconds;
  std::vector<double> values;
  for (std::string v; in >> v;) values.push_back(std::stod(v));  // no "-": every joint was commanded
  ASSERT_EQ(values.size(), 40u) << row;                          // 20 channels of the second design
  for (double v : values) EXPECT_TRUE(std::isfinite(v)) << row;
  // leg1-j1 is the seventh channel: commanded, then measured.
  // A move ends a little short of its target, never beyond.
  EXPECT_NEAR(values[12], 12.34, 1.0) << row;
  EXPECT_NEAR(values[13], values[12], 0.005) << row;

  // The server counted every message it was sent; the figures go in the test's record.
  const size_t from2 = check.Lines().size();
  EXPECT_EQ(check.Ask("stats"), "ok");
  const std::string stats = check.WaitFor([](const std::string& l) { return l.rfind("stats ", 0) == 0; }, 5s, from2);
  ::testing::Test::RecordProperty("stats", stats);
  const size_t at = stats.find("; messages ");
  ASSERT_NE(at, std::string::npos) << stats;
  size_t total = 0;
  for (size_t n : sent) total += n;
  EXPECT_GE(std::stoul(stats.substr(at + 11)), total) << stats;

  const long endKiB = server.ResidentKiB();
  EXPECT_GT(warmKiB, 0);
  EXPECT_LT(endKiB, warmKiB + 40 * 1024) << "resident memory grew from " << warmKiB << " KiB to " << endKiB << " KiB";
  EXPECT_EQ(server.Interrupt(), 0) << server.Output();
}

}  // namespace
}  // namespace live
