// What the live loop lets clients do: fault lines only when the server
// allows them, stats that count only commands that moved a joint, and
// motion files judged by their size and read off the loop.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LiveRig.h"
#include "motionfile/Verdict.h"
#include "mtnwriter/MTNWriter.h"

namespace live {
namespace {


// The "stats" line the server sends, after asking for it.
std::string Stats(Client& client) {
  const size_t from = client.Lines().size();
  EXPECT_EQ(client.Ask("stats"), "ok");
  return client.WaitFor([](const std::string& l) { return l.rfind("stats ", 0) == 0; }, 5s, from);
}

// The "n" of one figure of the stats line ("command-to-frame n 3 ...", or "none").
std::string Figure(const std::string& stats, const std::string& name) {
  const size_t at = stats.find(name + " ");
  if (at == std::string::npos) return "?";
  const size_t from = at + name.size() + 1;
  return stats.substr(from, stats.find(';', from) - from);
}

TEST(LiveLoop, FaultLinesNeedTheServersLeave) {
  struct Case {
    std::vector<std::string> args;
    std::string answer;
  };
  const Case cases[] = {
      {{}, "error: fail-memory: fault lines are refused from clients (start the server with --allow-faults)"},
      {{"--allow-faults"}, "ok"},
  };
  for (const Case& c : cases) {
    ServeOptions options;
    options.args = c.args;
    ServerProcess server(options);
    ASSERT_TRUE(server.started()) << server.Output();
    Client client(server.port(), kQuery);
    ASSERT_TRUE(client.connected()) << client.error();
    EXPECT_EQ(client.Ask("fail-memory 100"), c.answer);
    EXPECT_EQ(client.Ask("fail-fopen wave.mtn"), c.answer == "ok" ? "ok"
                                                                  : "error: fail-fopen: fault lines are "
                                                                    "refused from clients (start the server "
                                                                    "with --allow-faults)");
  }
}

TEST(LiveLoop, StatsCountOnlyCommandsThatMovedAJoint) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  Client client(server.port(), kQuery);
  ASSERT_TRUE(client.connected()) << client.error();
  // A file that is not there, a letter the service ignores, and a joint the
  // design lacks move nothing.
  for (const char* line : {"play missing.mtn 1", "mover X 11 9000", "mover J 99 3000"}) {
    ASSERT_EQ(client.Ask(line), "ok") << line;
  }
  ASSERT_EQ(client.Ask("wait 1"), "ok");
  EXPECT_EQ(Figure(Stats(client), "command-to-frame"), "none");
  ASSERT_EQ(client.Ask("mover J 11 1000"), "ok");
  ASSERT_EQ(client.Ask("wait"), "ok");
  EXPECT_EQ(Figure(Stats(client), "command-to-frame").rfind("n 1 ", 0), 0u);
}

TEST(LiveLoop, AFileTooLargeIsRefusedUnreadAndTheLargestPlays) {
  TempDir motions;
  // Larger than any design can load: refused by its size, unread (it is sparse).
  {
    const int fd = ::open((motions.path() + "/huge.mtn").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1536ll << 20), 0);
    ::close(fd);
  }
  // The largest a design loads: 65,535 key frames of 20 columns.
  mtn::MotionSpec big = mtn::ForDesign(DesignId::kSecond);
  big.name = "big";
  big.keyFrames.assign(65535, mtn::KeyFrame{{}, std::vector<int32_t>(big.locators.size(), 0)});
  for (size_t k = 0; k < big.keyFrames.size(); ++k) big.keyFrames[k].values[7] = static_cast<int32_t>(k % 64) * 1000;
  const std::vector<uint8_t> bytes = mtn::WriteMTN(big);
  ASSERT_GT(bytes.size(), mtn::kMaxFileBytes / 2);
  ASSERT_LE(bytes.size(), mtn::kMaxFileBytes);
  std::ofstream(motions.path() + "/big.mtn", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  ServeOptions options;
  options.args = {"--motion-dir", motions.path()};
  ServerProcess server(options);
  ASSERT_TRUE(server.started()) << server.Output();
  Client client(server.port(), kQuery);
  ASSERT_TRUE(client.connected()) << client.error();
  EXPECT_EQ(client.Ask("play huge.mtn 1"),
            "error: play: huge.mtn is 1610612736 bytes, larger than any motion file a design can load (" +
                std::to_string(mtn::kMaxFileBytes) + " bytes)");
  const size_t from = client.Lines().size();
  // Two frames a vector: the robot asks every 16 ms.
  ASSERT_EQ(client.Ask("play big.mtn 1 2"), "ok");
  EXPECT_NE(client.WaitFor([](const std::string& l) { return l.find("motion big.mtn started") != std::string::npos; },
                           10s, from),
            "");
  // It plays as asked: the vectors carry two frames of each joint.
  ASSERT_EQ(client.Ask("trace on"), "ok");
  const std::regex twoFrames(R"("frames":\[-?[0-9]+,-?[0-9]+\])");
  EXPECT_NE(client.WaitFor(
                [&](const std::string& l) {
                  return l.rfind("trace {", 0) == 0 && l.find("\"event\":\"vector\"") != std::string::npos &&
                         std::regex_search(l, twoFrames);
                },
                5s, from),
            "");
  // The pacing figures go to the test's record; bench/live.mjs measures them.
  ::testing::Test::RecordProperty("stats", Stats(client));
  EXPECT_LT(server.ResidentKiB(), 200 * 1024) << "the huge file was read";
}

}  // namespace
}  // namespace live
