// quelbor-sim --serve end to end on 127.0.0.1: what clients get back, who may
// connect, several clients at once, a client that leaves, and Ctrl-C.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LiveRig.h"
#include "sim/scenario/Scenario.h"

namespace live {
namespace {

// The index of the first line holding `part`, or -1.
long IndexOf(const std::vector<std::string>& lines, const std::string& part, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i) {
    if (Has(lines[i], part)) return static_cast<long>(i);
  }
  return -1;
}

Outcome Connect(const std::string& url, const std::string& input) {
  TempDir dir;
  return RunSim({"--connect", url, dir.Write("lines.txt", input)});
}

TEST(LiveLineClient, PlayGetsItsReportsAndAWrongLineItsReason) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  const Outcome r = Connect(server.url(), "play wave.mtn 1\nwait\nmover J 11\n");
  const std::vector<std::string> lines = Split(r.out);
  const long started = IndexOf(lines, "motion wave.mtn started");
  const long ended = IndexOf(lines, "motion wave.mtn ended: 1 pass in");
  const long reason = IndexOf(lines, "error: mover: expected L KEY VALUE");
  ASSERT_GE(started, 0) << r.out;
  ASSERT_GT(ended, started) << r.out;
  ASSERT_GT(reason, ended) << r.out;
  // Every line is answered, the wait after the motion's end.
  EXPECT_EQ(IndexOf(lines, "ok", static_cast<size_t>(ended)), ended + 1) << r.out;
  EXPECT_EQ(r.code, 1) << "a refused line makes the exit status 1";

  const Outcome clean = Connect(server.url(), "mover V 11 9000\n# a comment\n\nmover J 11 1500\nwait\n");
  EXPECT_EQ(clean.code, 0) << clean.out;
  EXPECT_NE(IndexOf(Split(clean.out), "leg1-j1 to 15.00"), -1) << clean.out;

  const Outcome refused =
      Connect("http://127.0.0.1:" + std::to_string(server.port()) + "/?token=not-the-token", "stop\n");
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(Has(refused.out, "cannot connect to http://127.0.0.1:")) << refused.out;
  EXPECT_TRUE(Has(refused.out, ": the server refused the token")) << refused.out;
}

TEST(LiveLineClient, TheFirstDesignServesItsJointsAndSamples) {
  ServeOptions options;
  options.args = {"--design", "PLQ-500", "--motion-dir", std::string(QUELBOR_SAMPLES) + "/plq500"};
  ServerProcess server(options);
  ASSERT_TRUE(server.started()) << server.Output();
  const Outcome r = Connect(server.url(), "play wave.mtn 1\nwait\n");
  EXPECT_EQ(r.code, 0) << r.out;
  const std::vector<std::string> lines = Split(r.out);
  EXPECT_EQ(lines.at(0), "design PLQ-500");
  const long channels = IndexOf(lines, "channels ");
  ASSERT_GE(channels, 0) << r.out;
  const std::string& names = lines[static_cast<size_t>(channels)];
  EXPECT_EQ(std::count(names.begin(), names.end(), ':'), 2 * 18) << names;  // no ears
  EXPECT_FALSE(Has(names, "ear")) << names;
  EXPECT_NE(IndexOf(lines, "motion wave.mtn ended: 1 pass in"), -1) << r.out;
}

struct Body {
  double seconds, x, y, z, roll, pitch, yaw;
  int contacts[4];
};

bool ParseBody(const std::string& line, Body* b) {
  return std::sscanf(line.c_str(), "body %lf %lf %lf %lf %lf %lf %lf %d %d %d %d", &b->seconds, &b->x, &b->y, &b->z,
                     &b->roll, &b->pitch, &b->yaw, &b->contacts[0], &b->contacts[1], &b->contacts[2],
                     &b->contacts[3]) == 11;
}

// The physics robot lives on between commands: booted live it reaches "GO"
// at its own pace, and each joints line comes with where its body is.
TEST(LiveLineClient, ThePhysicsRobotBootsLiveAndStreamsItsBody) {
  ServeOptions options;
  options.args = {"--robot", "physics", "--speed", "4"};
  options.bootFirst = false;
  ServerProcess server(options);
  ASSERT_TRUE(server.started()) << server.Output();
  const Outcome r = Connect(server.url(), "joints 25\nwait 60\nmover J 11 3000\nwait 10\n");
  EXPECT_EQ(r.code, 0) << r.out;
  const std::vector<std::string> lines = Split(r.out);
  const long go = IndexOf(lines, "start-up finished: \"GO\"");
  ASSERT_GE(go, 0) << r.out;
  const long move = IndexOf(lines, "leg1-j1 to 30.00", static_cast<size_t>(go));
  ASSERT_GE(move, 0) << "the move came after GO\n" << r.out;

  size_t bodies = 0;
  Body standing{};
  Body first{};
  Body last{};
  double lastSeconds = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("body ", 0) != 0) continue;
    SCOPED_TRACE(lines[i]);
    Body b{};
    ASSERT_TRUE(ParseBody(lines[i], &b));
    ASSERT_GT(i, 0u);
    EXPECT_EQ(lines[i - 1].rfind("joints ", 0), 0u) << "a body line follows its joints line";
    // Every fifth frame of robot time, commands or not.
    if (lastSeconds >= 0) {
      EXPECT_NEAR(b.seconds - lastSeconds, 0.040, 0.0005);
    }
    lastSeconds = b.seconds;
    if (bodies == 0) first = b;
    if (static_cast<long>(i) < move) standing = b;
    last = b;
    ++bodies;
  }
  EXPECT_GT(bodies, 1u);
  EXPECT_LT(first.seconds, last.seconds);
  // After "GO": at its height, level, all four feet down.
  EXPECT_GT(standing.seconds, 11.7);
  EXPECT_NEAR(standing.z, 0.171, 0.015);
  EXPECT_LT(std::fabs(standing.roll), 2.0);
  EXPECT_LT(std::fabs(standing.pitch), 2.0);
  for (int c : standing.contacts) EXPECT_EQ(c, 1);
  // Swinging a foreleg out shifts the body: the stream follows it.
  EXPECT_GT(last.seconds, standing.seconds);
  EXPECT_GT(std::fabs(last.roll - standing.roll) + std::fabs(last.pitch - standing.pitch), 3.0);
}

// A joints line's robot time and each joint's commanded and measured angle,
// as the line writes them.
struct Joints {
  double seconds = -1;
  std::vector<std::string> commanded, measured;
};

Joints ParseJoints(const std::string& line) {
  Joints j;
  std::istringstream in(line.substr(line.find(' ') + 1));
  in >> j.seconds;
  for (std::string c, m; in >> c >> m;) {
    j.commanded.push_back(c);
    j.measured.push_back(m);
  }
  return j;
}

// Each column of a CSV's last row, by its header's name.
std::map<std::string, std::string> LastCsvRow(const std::string& path) {
  std::ifstream in(path);
  std::string header, row, last;
  std::getline(in, header);
  while (std::getline(in, row)) last = row;
  std::map<std::string, std::string> out;
  std::istringstream names(header), values(last);
  for (std::string name, value; std::getline(names, name, ',');) {
    std::getline(values, value, ',');
    out[name] = value;
  }
  return out;
}

// The ideal robot measures a vector's frames when it asks for the next one:
// once it holds no command, the stream shows where it stands, as the batch
// run's last row of the same motion does.
TEST(LiveStream, AfterAMotionTheJointsShowWhereTheRobotStands) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  Client client(server.port(), kQuery);
  ASSERT_TRUE(client.connected()) << client.error();
  const std::string channels = [&] {
    client.Send("joints 25");
    return client.WaitFor([](const std::string& l) { return l.rfind("channels ", 0) == 0; }, 5s);
  }();
  ASSERT_EQ(client.Answer(), "ok");
  ASSERT_EQ(client.Ask("play wave.mtn 1 16"), "ok");
  ASSERT_EQ(client.Ask("wait"), "ok");
  const std::string ended =
      client.WaitFor([](const std::string& l) { return Has(l, "motion wave.mtn ended: 1 pass"); }, 5s);
  ASSERT_FALSE(ended.empty());
  // Half a second of robot time later: the stream's own clock, not the test's.
  const double end = std::stod(ended.substr(std::string("account ").size()));
  const std::string line = client.WaitFor(
      [end](const std::string& l) { return l.rfind("joints ", 0) == 0 && ParseJoints(l).seconds >= end + 0.5; }, 10s);
  ASSERT_FALSE(line.empty());
  const Joints live = ParseJoints(line);
  // The footing line that follows it: the balance of the pose it stands in.
  const std::vector<std::string> lines = client.Lines();
  const auto at = std::find(lines.begin(), lines.end(), line);
  ASSERT_TRUE(at != lines.end() && at + 1 != lines.end()) << "no line after " << line;
  std::istringstream footing(*(at + 1));
  std::string word;
  double seconds = 0, margin = 0;
  footing >> word >> seconds >> margin;
  std::vector<double> points;
  for (double v; footing >> v;) points.push_back(v);
  ASSERT_EQ(word, "footing") << *(at + 1);
  EXPECT_EQ(seconds, live.seconds);
  // The centre, and a corner for each foot.
  ASSERT_EQ(points.size(), 2u + 2u * 4u) << *(at + 1);

  TempDir dir;
  const std::string csv = dir.path() + "/run.csv";
  const Outcome batch = RunSim(
      {"--quiet", "--motion-dir", SampleDir(), "--csv", csv, dir.Write("wave.scn", "boot\nplay wave.mtn 1 16\nrun\n")});
  ASSERT_EQ(batch.code, 0) << batch.out;
  const std::map<std::string, std::string> last = LastCsvRow(csv);

  std::istringstream names(channels.substr(std::string("channels ").size()));
  size_t i = 0;
  for (std::string channel; names >> channel; ++i) {
    const std::string name = channel.substr(0, channel.find(':'));
    SCOPED_TRACE(name + " in " + line);
    ASSERT_LT(i, live.measured.size());
    std::string column = name;
    std::replace(column.begin(), column.end(), '-', '_');
    const double measured = std::stod(last.at(column + "_meas"));
    EXPECT_EQ(live.measured[i], live.commanded[i]);
    EXPECT_NEAR(std::stod(live.measured[i]), measured, 0.005) << "the batch run ends at " << measured;
  }
  EXPECT_EQ(i, live.measured.size());
  EXPECT_NEAR(margin, std::stod(last.at("margin_mm")), 0.051) << *(at + 1);
}

TEST(LiveAnswers, AWrongLineGetsTheReasonAScenarioFileGets) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  Client client(server.port(), std::string("?token=") + ServerProcess::kToken);
  ASSERT_TRUE(client.connected()) << client.error();

  sim::SimulationOptions options;
  options.modulePath = QUELBOR_MODULE_PATH;
  options.motionDir = SampleDir();
  sim::Simulation reference(options);
  ASSERT_TRUE(reference.Run("boot")) << reference.error();
  static const char* const kWrong[] = {
      "mover J 11",       "mover JJ 11 5", "mover J 300 5",  "mover J 11 x",  "play wave-and-more.mtn 1",
      "play wave.mtn -1", "batch 1 2 3",   "pose leg9 10",   "send mover zz", "frobnicate now",
      "design KTV-3",     "init extra",    "fail-vector 1 0"};
  for (const char* line : kWrong) {
    SCOPED_TRACE(line);
    ASSERT_FALSE(reference.Run(line));
    const std::string prefix = "scenario:1: ";
    ASSERT_EQ(reference.error().rfind(prefix, 0), 0u) << reference.error();
    EXPECT_EQ(client.Ask(line), "error: " + reference.error().substr(prefix.size()));
  }
  // Lines only live use knows, and those it cannot take.
  const struct {
    const char* line;
    const char* answer;
  } kLive[] = {
      {"ready 3", "error: ready: the live robot signals ready at its own pace"},
      {"run", "error: run: the live robot signals ready at its own pace"},
      {"joints 500", "error: joints: rate 500 out of range for 0 to 125 times a second"},
      {"trace maybe", "error: trace: expected on or off"},
      {"wait 5\nstop", "error: wait: expected [SECONDS], 0 to 3600, in a message of its own"},
      {"mover J 11 500\nfrobnicate\nmover J 12 500", "error: unknown command 'frobnicate'"},
      {"joints 25", "ok"},
  };
  for (const auto& c : kLive) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client.Ask(c.line), c.answer);
  }
  // The connection stays open after refusals, and the stream runs.
  const std::string joints = client.WaitFor([](const std::string& l) { return l.rfind("joints ", 0) == 0; }, 5s);
  EXPECT_FALSE(joints.empty());
  // The line after the bad one in a message was not run: joint 12 got no account line.
  for (const std::string& line : client.Lines()) EXPECT_FALSE(Has(line, "leg1-j2 to 5.00")) << line;

  // The trace on request: the vector that carries a joint command.
  EXPECT_EQ(client.Ask("trace on"), "ok");
  const size_t from = client.Lines().size();
  EXPECT_EQ(client.Ask("mover J 12 1000"), "ok");
  const std::string vector = client.WaitFor(
      [](const std::string& l) { return l.rfind("trace {", 0) == 0 && Has(l, "\"event\":\"vector\""); }, 5s, from);
  EXPECT_FALSE(vector.empty());
  EXPECT_EQ(client.Ask("trace off"), "ok");
}

// After destroy the service takes no lifecycle message but stop and destroy:
// the lines are answered with what it did.
TEST(LiveAnswers, AfterDestroyInitStartAndBootAreRefused) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  Client client(server.port(), std::string("?token=") + ServerProcess::kToken);
  ASSERT_TRUE(client.connected()) << client.error();
  ASSERT_EQ(client.Ask("stop"), "ok");
  ASSERT_EQ(client.Ask("destroy"), "ok");
  for (const char* line : {"init", "start", "boot"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(client.Ask(line), std::string("error: ") + line +
                                    ": refused: the service was destroyed, and starts no more until it is loaded "
                                    "again (restart the server)");
  }
  EXPECT_EQ(client.Ask("stats"), "ok") << "the connection serves on";
}

// Quiet, the line client prints what answers its own lines: no greeting, no
// history, no account.
TEST(LiveLineClient, QuietPrintsOnlyTheAnswersToItsLines) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  TempDir dir;
  const Outcome r =
      RunSim({"--connect", server.url(), "--quiet", dir.Write("lines.txt", "mover V 11 5000\nstats\nmover J 11\n")});
  EXPECT_EQ(r.code, 1) << r.out;
  const std::vector<std::string> lines = Split(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "ok");
  EXPECT_EQ(lines[1].rfind("stats ready-interval ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "ok");
  EXPECT_EQ(lines[3].rfind("error: mover: expected L KEY VALUE", 0), 0u) << r.out;
}

// The token comes in the address or as a Bearer header, never in a cookie,
// which a browser would hand to every other service on the machine.
TEST(LiveAccess, ConnectionsWithoutTheTokenOrFromAForeignPageAreRefused) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  const std::string tokenValue = ServerProcess::kToken;
  const std::string token = "?token=" + tokenValue;
  const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
  const struct {
    const char* name;
    std::string query;
    std::string origin;
    std::string bearer;
    bool accepted;
  } kCases[] = {
      {"no token", "", "", "", false},
      {"wrong token", "?token=live-test-token-0124", "", "", false},
      {"token prefix", "?token=live-test-token", "", "", false},
      {"wrong Bearer", "", "", "live-test-token-0124", false},
      {"foreign page", token, "http://evil.example", "", false},
      {"foreign port", token, "http://127.0.0.1:1", "", false},
      {"a page named like the server", token, "http://evil.example:" + std::to_string(server.port()), "", false},
      {"the panel's page", token, own, "", true},
      {"a script", token, "", "", true},
      {"a script with a Bearer header", "", "", tokenValue, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Client client(Handshake{"127.0.0.1", server.port(), "/ws" + c.query, c.origin, c.bearer});
    EXPECT_EQ(client.connected(), c.accepted) << client.error();
    EXPECT_EQ(client.status(), c.accepted ? 101 : 403) << client.error();
    if (c.accepted) {
      EXPECT_EQ(client.WaitFor([](const std::string& l) { return l == "design KTV-3"; }, 5s), "design KTV-3");
    }
  }

  using Fields = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::string target;
    Fields fields;
    int status;
  } kRequests[] = {
      {"/", {}, 403},
      {"/?token=wrong", {}, 403},
      {"/robot.urdf", {}, 403},
      {"/" + token, {}, 200},
      {"/robot.urdf" + token, {}, 200},
      {"/?token=live-test-token-%30123", {}, 200},  // percent-encoded
      {"/panel.js", {{"Authorization", "Bearer " + tokenValue}}, 200},
      {"/", {{"Authorization", "Bearer live-test-token-0124"}}, 403},
      {"/", {{"Cookie", "quelbor_token=" + tokenValue}}, 403},
      {"/../etc/passwd" + token, {}, 404},
      {"/no-such-file.js" + token, {}, 404},
  };
  for (const auto& r : kRequests) {
    SCOPED_TRACE(r.target);
    const HttpReply reply = Http("127.0.0.1", server.port(), r.target, r.fields);
    EXPECT_EQ(reply.status, r.status);
    std::string headers = reply.headers;
    std::transform(headers.begin(), headers.end(), headers.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_FALSE(Has(headers, "set-cookie")) << reply.headers;
    EXPECT_FALSE(Has(reply.headers + reply.body, tokenValue)) << "the token is never sent back";
  }
}

TEST(LiveClients, EachClientsLinesReachTheServiceInTheOrderSent) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  const std::string token = std::string("?token=") + ServerProcess::kToken;
  Client a(server.port(), token);
  Client b(server.port(), token);
  ASSERT_TRUE(a.connected() && b.connected());
  // An answer means the server lists the client for what every client gets.
  a.Send("pose 31 0");
  b.Send("pose 41 0");
  ASSERT_EQ(a.Answer(), "ok");
  ASSERT_EQ(b.Answer(), "ok");
  // Both send without waiting for answers; a hand moves a different joint for each.
  constexpr int kEach = 12;
  for (int i = 0; i < kEach; ++i) {
    a.Send("pose 11 " + std::to_string(i));
    b.Send("pose 21 " + std::to_string(i));
  }
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(a.Answer(), "ok");
    EXPECT_EQ(b.Answer(), "ok");
  }
  // Both see every account line, each client's in the order it sent them.
  const std::string last = std::to_string(kEach - 1) + "°";
  for (Client* c : {&a, &b}) {
    for (const char* joint : {"leg1-j1", "leg2-j1"}) {
      const std::string end = std::string("a hand moves ") + joint + " to " + last;
      ASSERT_FALSE(c->WaitFor([&end](const std::string& l) { return Has(l, end); }, 5s).empty()) << end;
    }
    const std::vector<std::string> lines = c->Lines();
    for (const char* joint : {"leg1-j1", "leg2-j1"}) {
      long at = 0;
      for (int i = 0; i < kEach; ++i) {
        at = IndexOf(lines, std::string("a hand moves ") + joint + " to " + std::to_string(i) + "°",
                     static_cast<size_t>(at));
        ASSERT_GE(at, 0) << joint << " " << i;
      }
    }
  }
}

TEST(LiveClients, AClientThatLeavesMidMotionLeavesTheRunGoing) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  const std::string token = std::string("?token=") + ServerProcess::kToken;
  Client watcher(server.port(), token);
  {
    Client player(server.port(), token);
    ASSERT_EQ(player.Ask("play wave.mtn 2"), "ok");
    ASSERT_FALSE(player.WaitFor([](const std::string& l) { return Has(l, "motion wave.mtn started"); }, 5s).empty());
  }
  EXPECT_FALSE(
      watcher.WaitFor([](const std::string& l) { return Has(l, "motion wave.mtn ended: 2 passes"); }, 20s).empty());
  EXPECT_EQ(watcher.Ask("wait 5"), "ok");
}

TEST(LiveShutdown, CtrlCStopsAndDestroysTheServiceInOrderAndExitsZero) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  Client client(server.port(), std::string("?token=") + ServerProcess::kToken);
  ASSERT_EQ(client.Ask("play wave.mtn 3"), "ok");
  // How soon is bench/live.mjs's to measure.
  EXPECT_EQ(server.Interrupt(), 0) << server.Output();
  const std::vector<std::string> out = Split(server.Output());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "quelbor-sim: stopped");
  const long stop = IndexOf(out, "  stop");
  const long destroy = IndexOf(out, "  destroy");
  ASSERT_GE(stop, 0) << server.Output();
  EXPECT_GT(destroy, stop);
  EXPECT_GT(IndexOf(out, "quelbor-sim: stopped"), destroy);
  // The client was told before the connection closed.
  const std::vector<std::string> seen = client.Lines();
  EXPECT_GT(IndexOf(seen, "bye"), IndexOf(seen, " destroy"));
  EXPECT_GE(IndexOf(seen, " destroy"), 0);
}

}  // namespace
}  // namespace live
