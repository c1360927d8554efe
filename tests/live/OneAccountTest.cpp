// The account is the same wherever a run is told: a batch run and a live
// server given the same lines tell the same events in the same words, and a
// client that comes late gets the start of the run and its last lines.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LiveRig.h"

namespace live {
namespace {

std::string Output(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The account lines after "GO", without their times: from a batch run's
// "   11.720 s  text" or a live client's "account 11.720 text".
std::vector<std::string> AfterGo(const std::vector<std::string>& lines, bool live) {
  std::vector<std::string> out;
  bool go = false;
  for (const std::string& line : lines) {
    std::string text;
    if (live) {
      if (line.rfind("account ", 0) != 0) continue;
      const size_t space = line.find(' ', 8);
      text = space == std::string::npos ? "" : line.substr(space + 1);
    } else {
      const size_t stamp = line.find(" s  ");
      if (stamp == std::string::npos || stamp > 12) continue;
      text = line.substr(stamp + 4);
    }
    if (text.rfind("start-up finished", 0) == 0) {
      go = true;
      out.clear();
      continue;
    }
    if (go && text.rfind("end: ", 0) != 0) out.push_back(text);
  }
  return out;
}

TEST(OneAccount, BatchAndLiveTellTheSameLines) {
  // Moves, a rest short of its target, a motion with its approach, a range
  // breach, and the waits that let each play out.
  const std::string lines =
      "mover V 11 6000\nmover J 11 4500\nwait\nplay wave.mtn 1\nwait\nmover J 11 20000\nwait\n"
      "mover A 2 3000\nmover J 2 -2000\nwait\n";
  TempDir dir;
  const std::string scenario = dir.Write("s.scn", "boot\n" + lines);
  const std::vector<std::string> batch =
      AfterGo(Split(Output(SimProgram() + " --motion-dir " + SampleDir() + " " + scenario + " 2>&1")), false);
  ASSERT_GE(batch.size(), 8u);

  ServeOptions options;
  options.args = {"--speed", "10"};
  options.bootFirst = false;
  ServerProcess server(options);
  ASSERT_TRUE(server.started()) << server.Output();
  Client watcher(server.port(), std::string("?token=") + ServerProcess::kToken);
  ASSERT_TRUE(watcher.connected()) << watcher.error();
  ASSERT_NE(watcher.WaitFor([](const std::string& l) { return l.find("start-up finished") != std::string::npos; }, 20s),
            "")
      << server.Output();
  const std::string input = dir.Write("lines.txt", lines);
  const std::vector<std::string> live =
      AfterGo(Split(Output(SimProgram() + " --connect '" + server.url() + "' " + input + " 2>&1")), true);
  EXPECT_EQ(live, batch);
  for (const char* told :
       {"leg1-j1 rests at", "approach before wave.mtn", "motion wave.mtn ended", "breach: leg1-j1 at"}) {
    bool found = false;
    for (const std::string& l : batch) found = found || l.find(told) != std::string::npos;
    EXPECT_TRUE(found) << told;
  }
}

TEST(OneAccount, ALateClientGetsTheStartAndTheLastLines) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  {
    Client early(server.port(), std::string("?token=") + ServerProcess::kToken);
    ASSERT_TRUE(early.connected()) << early.error();
    // 230 account lines after the boot, one message each.
    for (int i = 0; i < 230; ++i) ASSERT_EQ(early.Ask("mover V 11 " + std::to_string(1000 + i)), "ok");
  }
  Client late(server.port(), std::string("?token=") + ServerProcess::kToken);
  ASSERT_TRUE(late.connected()) << late.error();
  const std::string last =
      late.WaitFor([](const std::string& l) { return l.find("mover V 11 1229:") != std::string::npos; }, 5s);
  ASSERT_NE(last, "");
  std::vector<std::string> account;
  for (const std::string& l : late.Lines()) {
    if (l.rfind("account ", 0) == 0) account.push_back(l);
  }
  ASSERT_GE(account.size(), 4u);
  EXPECT_NE(account[0].find("service loaded on robot design"), std::string::npos) << account[0];
  size_t go = 0;
  while (go < account.size() && account[go].find("start-up finished") == std::string::npos) ++go;
  ASSERT_LT(go + 2, account.size());
  // The start-up scenario is told in the robot time it reached, and the
  // loop's time goes on from there.
  EXPECT_EQ(account[go].rfind("account 11.720 ", 0), 0u) << account[go];
  EXPECT_GE(std::stod(account.back().substr(8)), 11.72) << account.back();
  EXPECT_NE(account[go + 1].find("(30 lines of the account left out here)"), std::string::npos) << account[go + 1];
  EXPECT_NE(account[go + 2].find("mover V 11 1030:"), std::string::npos) << account[go + 2];
  EXPECT_EQ(account.size() - go - 2, 200u);
}

}  // namespace
}  // namespace live
