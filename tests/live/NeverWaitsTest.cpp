// The live loop never waits: not for a standard output that nobody reads,
// not for a client that floods, not for a long start-up scenario or a
// scenario that is no file; and its memory stays flat however often the
// robot boots.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LiveRig.h"
#include "sim/live/RunningSpread.h"

namespace live {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr int kMaxLines = 64;  // a message's lines, and the lines the loop runs a frame


// A figure of the server's stats line; -1 without one.
long Stat(Client& client, const std::string& name) {
  const size_t from = client.Lines().size();
  if (client.Ask("stats") != "ok") return -1;
  const std::string line = client.WaitFor([](const std::string& l) { return l.rfind("stats ", 0) == 0; }, 10s, from);
  std::smatch m;
  return std::regex_search(line, m, std::regex(" " + name + " (\\d+)")) ? std::stol(m[1]) : -1;
}

// `messages` messages of kMaxLines "mover V 11 N" lines each (N from `first`
// on), 16 in flight at most; each line makes one account line.
void Flood(Client& client, int messages, int first) {
  int sent = 0;
  int answered = 0;
  while (answered < messages) {
    while (sent < messages && sent - answered < 16) {
      std::string text;
      for (int i = 0; i < kMaxLines; ++i) text += "mover V 11 " + std::to_string(first + sent * kMaxLines + i) + "\n";
      client.Send(text);
      ++sent;
    }
    ASSERT_EQ(client.Answer(30s), "ok");
    ++answered;
  }
}

// The stamps of two joints lines from `from` on: the stream moves when they differ.
bool StreamMoves(Client& client) {
  const size_t from = client.Lines().size();
  const auto joints = [](const std::string& l) { return l.rfind("joints ", 0) == 0; };
  const std::string first = client.WaitFor(joints, 10s, from);
  if (first.empty()) return false;
  const std::string later = client.WaitFor(
      [&](const std::string& l) {
        return joints(l) && l.substr(0, l.find(' ', 7)) != first.substr(0, first.find(' ', 7));
      },
      10s, from);
  return !later.empty();
}

std::vector<std::string> LinesOf(const std::string& text) { return Split(text); }

// Standard output a pipe that nobody reads: commands are answered and the
// stream moves; the account lines that did not fit are counted, told where
// they are missing once output moves again, and Ctrl-C still ends the run.
TEST(LiveNeverWaits, AStandardOutputThatNobodyReadsStallsNothing) {
  for (const bool drainLater : {true, false}) {
    SCOPED_TRACE(drainLater ? "output drained later" : "output never drained");
    ServeOptions options;
    options.stdoutUnread = true;
    ServerProcess server(options);
    ASSERT_TRUE(server.started()) << server.Output();
    Client client(server.port(), kQuery);
    ASSERT_TRUE(client.connected()) << client.error();
    // 12,800 account lines: far beyond the pipe's 64 KiB and the writer's queue.
    Flood(client, 200, 10000);
    EXPECT_EQ(client.Ask("joints 125"), "ok");
    EXPECT_TRUE(StreamMoves(client));
    const long dropped = Stat(client, "account-dropped");
    EXPECT_GT(dropped, 0);
    if (drainLater) {
      server.ReadStdout();
      // Until a line finds room again: the writer empties its queue first.
      for (int i = 0; i < 30 && !Has(server.Stdout(), "mover V 11 999:"); ++i) {
        EXPECT_EQ(client.Ask("mover V 11 999"), "ok");
        const auto until = std::chrono::steady_clock::now() + 1s;
        while (!Has(server.Stdout(), "mover V 11 999:") && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(10ms);
        }
      }
      const std::string out = server.Stdout();
      const size_t note = out.find(" account lines dropped here: standard output did not keep up");
      ASSERT_NE(note, std::string::npos) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
      EXPECT_LT(note, out.find("mover V 11 999:"));
    }
    EXPECT_EQ(server.Interrupt(), 0) << server.Output();
    if (drainLater) {
      // Read to its end: the program's last line.
      const std::vector<std::string> out = LinesOf(server.Stdout());
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back(), "quelbor-sim: stopped");
    }
  }
}

// Ctrl-C in a start-up scenario that would wait a year: the service is
// stopped and destroyed, and the program says so and exits 0.
TEST(LiveNeverWaits, CtrlCEndsALongStartUpScenario) {
  ServeOptions options;
  options.scenario = "boot\nwait 31536000\n";
  options.waitServing = false;
  ServerProcess server(options);
  ASSERT_TRUE(server.Catches(SIGINT)) << server.Output();
  std::this_thread::sleep_for(200ms);  // into the wait, most likely; a stop before it is as good
  EXPECT_EQ(server.Interrupt(), 0) << server.Output();
  const std::vector<std::string> out = Split(server.Output());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "quelbor-sim: stopped");
  EXPECT_TRUE(Has(server.Output(), "  destroy")) << server.Output();
  EXPECT_FALSE(Has(server.Output(), "serving on")) << server.Output();
}

// A FIFO would hold the start-up in open() until some writer came.
TEST(LiveNeverWaits, AScenarioThatIsNoRegularFileIsRefusedByItsKind) {
  TempDir dir;
  const std::string fifo = dir.path() + "/start.scn";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* kind;
  } kCases[] = {{fifo, "it is a FIFO"}, {dir.path(), "it is a folder"}, {"/dev/null", "it is a character device"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const Outcome r = RunSim({"--serve", "--port", "0", "--motion-dir", SampleDir(), c.path});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "cannot read " + c.path + ": " + c.kind + ", not a regular file")) << r.out;
    EXPECT_FALSE(Has(r.out, "serving on")) << r.out;
  }
}

// A message's lines run within the gaps between frames, at most a message's
// worth a frame: a flood is spread over frames of robot time, not run at once.
TEST(LiveNeverWaits, ClientLinesAreSpreadOverFrames) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  Client client(server.port(), kQuery);
  ASSERT_TRUE(client.connected()) << client.error();
  constexpr int kMessages = 16;
  Flood(client, kMessages, 20000);
  const int last = 20000 + kMessages * kMaxLines - 1;
  const auto stamp = [&](int n) {
    const std::string line = client.WaitFor(
        [&](const std::string& l) {
          return l.rfind("account ", 0) == 0 && Has(l, "mover V 11 " + std::to_string(n) + ":");
        },
        10s);
    return line.empty() ? -1.0 : std::stod(line.substr(8));
  };
  const double first = stamp(20000);
  const double end = stamp(last);
  ASSERT_GE(first, 0);
  // Sixteen messages of 64 lines: sixteen frames at least, 8 ms of robot time each.
  EXPECT_GE(end - first, (kMessages - 1) * 0.008 - 1e-9) << first << " to " << end;

  // A message of as many lines as allowed is answered whole; one more is refused.
  std::string stats;
  for (int i = 0; i < kMaxLines; ++i) stats += "stats\n";
  const size_t from = client.Lines().size();
  ASSERT_EQ(client.Ask(stats), "ok");
  const std::vector<std::string> lines = client.Lines();
  int told = 0;
  for (size_t i = from; i < lines.size(); ++i) told += lines[i].rfind("stats ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(told, kMaxLines);
  EXPECT_EQ(client.Ask(stats + "stats"), "error: a message holds at most 64 lines (this one has 65)");
}

// A client that reads in bursts, 100 ms apart, while another floods the
// account: each client's queue is its own, and only a client that overflows
// its own is let go.
TEST(LiveNeverWaits, OneClientsFloodDropsNoOtherClient) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  Client flooder(server.port(), kQuery);
  ASSERT_TRUE(flooder.connected()) << flooder.error();
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())));
  websocket::stream<tcp::socket> slow(std::move(socket));
  slow.handshake("127.0.0.1:" + std::to_string(server.port()), "/ws" + kQuery);
  std::atomic<bool> flooding{true};
  bool closed = false;
  std::thread reader([&] {
    const int fd = slow.next_layer().native_handle();
    char buf[65536];
    while (flooding.load() && !closed) {
      for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0) closed = true;
        if (n <= 0) break;
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  Flood(flooder, 200, 1000);
  flooding = false;
  reader.join();
  EXPECT_FALSE(closed);
  EXPECT_EQ(Stat(flooder, "dropped"), 0);
}

// 10,000 boots leave the process's resident memory within 2 MB: the command
// vectors of each init are given back (they took 5.4 KB a boot, never given
// back). Measured after 10,000 boots first: the sanitizer's allocator and the
// clients' output buffers grow to their size over those, whatever is kept.
TEST(LiveMemory, TenThousandBootsLeaveMemoryFlat) {
  ServeOptions options;
  options.quarantineMb = 0;
  ServerProcess server(options);
  ASSERT_TRUE(server.started()) << server.Output();
  Client client(server.port(), kQuery);
  ASSERT_TRUE(client.connected()) << client.error();
  std::string boots;
  for (int i = 0; i < kMaxLines; ++i) boots += "boot\n";
  const auto bootMessages = [&](int n) {
    for (int m = 0; m < n; ++m) ASSERT_EQ(client.Ask(boots, 30s), "ok");
  };
  bootMessages(10000 / kMaxLines);
  const long before = server.ResidentKiB();
  bootMessages(10000 / kMaxLines);
  const long after = server.ResidentKiB();
  ::testing::Test::RecordProperty("resident_kib", std::to_string(before) + " to " + std::to_string(after));
  EXPECT_LT(after - before, 2048) << "resident memory grew from " << before << " KiB to " << after << " KiB";
}

// The same in a batch run: its peak, from its own statistics as the kernel
// keeps them. A batch boot runs the start-up to "GO" at full speed, seconds
// each under the sanitizers, so the lines are inits, which make the same
// command vectors; 100 of them first, for the allocator's first pages.
TEST(BatchMemory, TenThousandInitsPeakWithin2MbOfAHundred) {
  TempDir dir;
  const auto peakKiB = [&](int inits) -> long {
    std::string text = "boot\n";
    for (int i = 0; i < inits; ++i) text += "init\n";
    const std::string scenario = dir.Write("boots.scn", text);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("ASAN_OPTIONS", "quarantine_size_mb=0", 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      const std::string program = SimProgram();
      const std::string motions = SampleDir();
      ::execl(program.c_str(), program.c_str(), "--quiet", "--motion-dir", motions.c_str(), scenario.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
  };
  const long few = peakKiB(100);
  const long many = peakKiB(10100);
  ASSERT_GT(few, 0);
  ASSERT_GT(many, 0);
  ::testing::Test::RecordProperty("peak_kib", std::to_string(few) + " and " + std::to_string(many));
  EXPECT_LT(many - few, 2048) << "peak resident memory " << few << " KiB after 100 inits, " << many << " after 10,100";
}

// The stats line's spread, kept as it comes, against a sorted sample.
TEST(RunningSpread, AgreesWithTheSortedSampleToItsResolution) {
  const struct {
    const char* name;
    std::vector<double> sample;
  } kCases[] = {
      {"one", {8.0}},
      {"steady", std::vector<double>(1000, 8.0)},
      {"a ramp",
       [] {
         std::vector<double> v;
         for (int i = 0; i < 10000; ++i) v.push_back(0.001 * i);
         return v;
       }()},
      {"mostly steady, rare stalls",
       [] {
         std::vector<double> v(9900, 8.0);
         for (int i = 0; i < 100; ++i) v.push_back(40.0 + i);
         return v;
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sim::RunningSpread spread(1e6);
    for (const double v : c.sample) spread.Add(v);
    std::vector<double> sorted = c.sample;
    std::sort(sorted.begin(), sorted.end());
    for (const double q : {0.0, 0.5, 0.99, 1.0}) {
      const double exact = sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))];
      EXPECT_NEAR(spread.At(q), exact, exact / 1000 + 1e-6) << "q " << q;
    }
    EXPECT_EQ(spread.Max(), sorted.back());
    EXPECT_EQ(spread.count(), sorted.size());
  }
  EXPECT_EQ(sim::RunningSpread(1e6).Describe("ms"), "none");
}

}  // namespace
}  // namespace live
