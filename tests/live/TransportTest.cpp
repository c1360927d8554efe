// The live server's transport under clients that misbehave, on 127.0.0.1: a
// client that stops reading, frames that declare more than they may, idle
// connections without the token, bursts of handshakes beyond the client
// limit, and the addresses and tokens it is started with.
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <latch>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LiveRig.h"

namespace live {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;



double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A figure of the server's stats line, as `client` asks for it; -1 without one.
long Stat(Client& client, const std::string& name) {
  const size_t from = client.Lines().size();
  if (client.Ask("stats") != "ok") return -1;
  const std::string line = client.WaitFor([](const std::string& l) { return l.rfind("stats ", 0) == 0; }, 5s, from);
  std::smatch m;
  return std::regex_search(line, m, std::regex(" " + name + " (\\d+)")) ? std::stol(m[1]) : -1;
}

// A WebSocket client that does only what the test tells it: the server's
// lines stay unread until it reads them.
class RawClient {
 public:
  explicit RawClient(int port, int receiveBuffer = 0) {
    tcp::socket socket(io_);
    socket.open(tcp::v4());
    if (receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    // Reads give up rather than hang the test.
    const timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ws_ = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket));
    ws_->handshake("127.0.0.1:" + std::to_string(port), "/ws" + kQuery);
  }

  websocket::stream<tcp::socket>& ws() { return *ws_; }
  int fd() { return ws_->next_layer().native_handle(); }

  // Bytes that arrived and were not read yet.
  int Queued() {
    int n = 0;
    ::ioctl(fd(), FIONREAD, &n);
    return n;
  }

  // Reads messages until one holds an answer, or the connection ends (the error then).
  std::string ReadAnswer(beast::error_code* ec) {
    for (;;) {
      beast::flat_buffer buffer;
      ws_->read(buffer, *ec);
      if (*ec) return "";
      const std::string text = beast::buffers_to_string(buffer.data());
      for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        const std::string line = text.substr(pos, nl - pos);
        if (IsAnswer(line)) return line;
      }
    }
  }

  // Whether the server closed the connection within `limit`: what is queued is read and dropped.
  bool ClosedByServer(std::chrono::milliseconds limit) { return PingsBeforeClose(limit) >= 0; }

  // The pings that came before the server closed the connection (-1: it did
  // not within `limit`), reading the frames without answering any.
  int PingsBeforeClose(std::chrono::milliseconds limit) {
    const Clock::time_point until = Clock::now() + limit;
    char buf[65536];
    std::string bytes;
    int pings = 0;
    while (Clock::now() < until) {
      const ssize_t n = ::recv(fd(), buf, sizeof(buf), 0);
      if (n > 0) {
        bytes.append(buf, static_cast<size_t>(n));
        // Server frames are unmasked: opcode, then a 7-, 16- or 64-bit length.
        while (bytes.size() >= 2) {
          const uint64_t length7 = static_cast<unsigned char>(bytes[1]) & 0x7fu;
          const size_t head = length7 == 126 ? 4 : length7 == 127 ? 10 : 2;
          if (bytes.size() < head) break;
          uint64_t length = length7;
          if (head > 2) {
            length = 0;
            for (size_t i = 2; i < head; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
          }
          if (bytes.size() < head + length) break;
          pings += (static_cast<unsigned char>(bytes[0]) & 0x0f) == 0x9 ? 1 : 0;
          bytes.erase(0, head + length);
        }
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return pings;
    }
    return -1;
  }

 private:
  asio::io_context io_;
  std::unique_ptr<websocket::stream<tcp::socket>> ws_;
};

// A suspended browser tab does this: it subscribes, then reads nothing more.
// And one that reads but never answers a ping is let go by the ping rule.
TEST(LiveTransport, ClientsThatStopReadingOrAnsweringAreDroppedAndTheirPlacesFreed) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  Client observer(server.port(), kQuery);
  ASSERT_TRUE(observer.connected()) << observer.error();
  ASSERT_EQ(Stat(observer, "dropped"), 0);

  RawClient deaf(server.port());
  const Clock::time_point deafSince = Clock::now();
  double deafClosedAfter = -1;
  int deafPings = -1;
  std::thread deafReader([&] {
    deafPings = deaf.PingsBeforeClose(40s);
    if (deafPings >= 0) deafClosedAfter = Seconds(Clock::now() - deafSince);
  });

  RawClient stalled(server.port(), 4096);
  stalled.ws().write(asio::buffer(std::string("joints 125")));
  const Clock::time_point start = Clock::now();
  Clock::time_point lastGrowth = start;
  int queued = 0;
  long dropped = 0;
  while (Clock::now() - start < 40s && (dropped = Stat(observer, "dropped")) == 0) {
    if (const int now = stalled.Queued(); now > queued) {
      queued = now;
      lastGrowth = Clock::now();
    }
    std::this_thread::sleep_for(100ms);
  }
  const Clock::time_point droppedAt = Clock::now();
  // The server's own count says it let the client go; how soon is recorded.
  EXPECT_EQ(dropped, 1) << server.Output();
  ::testing::Test::RecordProperty("stalled_seconds_to_drop", std::to_string(Seconds(droppedAt - start)));
  ::testing::Test::RecordProperty("stalled_seconds_after_its_receive_buffer_filled",
                                  std::to_string(Seconds(droppedAt - lastGrowth)));
  EXPECT_TRUE(stalled.ClosedByServer(5s)) << "its socket is closed";

  // Closed by the server after two pings it never answered, and counted.
  deafReader.join();
  ::testing::Test::RecordProperty("deaf_seconds_to_close", std::to_string(deafClosedAfter));
  EXPECT_EQ(deafPings, 2) << "pings seen before the close (-1: not closed)";
  EXPECT_EQ(Stat(observer, "dropped"), 2);

  // Their places are free: fifteen more fit beside the observer.
  std::vector<std::unique_ptr<Client>> more;
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    more.push_back(std::make_unique<Client>(server.port(), kQuery));
    ASSERT_TRUE(more.back()->connected()) << more.back()->error();
    EXPECT_EQ(more.back()->WaitFor([](const std::string& l) { return l == "design KTV-3"; }, 5s), "design KTV-3");
  }
  EXPECT_EQ(observer.Ask("joints 0"), "ok") << "the observer, which answers pings, was never let go";
}

// The declared length is checked before anything is read or allocated for it.
TEST(LiveTransport, AFrameBeyondTheLineLimitClosesTheConnection) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  {
    RawClient atLimit(server.port());
    atLimit.ws().write(asio::buffer(std::string(4096, 'x')));
    beast::error_code ec;
    EXPECT_TRUE(atLimit.ReadAnswer(&ec).rfind("error: ", 0) == 0) << ec.message();
  }
  RawClient beyond(server.port());
  beyond.ws().write(asio::buffer(std::string(4097, 'x')));
  beast::error_code ec;
  EXPECT_EQ(beyond.ReadAnswer(&ec), "");
  // The close frame says why; the server does not wait for an answer to it.
  EXPECT_TRUE(ec);
  EXPECT_EQ(beyond.ws().reason().code, websocket::close_code::too_big) << ec.message();
  // A header that declares 1.5 GB, masked with a zero key, and a little of its payload.
  RawClient liar(server.port());
  const long before = server.VirtualKiB();
  std::string frame = {'\x81', '\xff'};
  for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((1'500'000'000ULL >> shift) & 0xff));
  frame.append(4, '\0');
  frame.append(1000, 'x');
  asio::write(liar.ws().next_layer(), asio::buffer(frame));
  EXPECT_TRUE(liar.ClosedByServer(5s));
  const long after = server.VirtualKiB();
  EXPECT_LT(after - before, 64 * 1024) << "virtual size grew from " << before << " KiB to " << after << " KiB";
  // Their places are free though they keep their ends open: sixteen more fit.
  std::vector<std::unique_ptr<Client>> more;
  for (int i = 0; i < 16; ++i) {
    more.push_back(std::make_unique<Client>(server.port(), kQuery));
    EXPECT_TRUE(more.back()->connected()) << i << ": " << more.back()->error();
  }
  EXPECT_EQ(more.back()->Ask("joints 0"), "ok");
}

// One thread serves every connection: those that say nothing take nothing
// from those with the token, and are closed after a short header timeout.
TEST(LiveTransport, IdleConnectionsWithoutTheTokenHoldUpNoOne) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  asio::io_context io;
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port()));
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 60; ++i) {
    idle.emplace_back(io);
    idle.back().connect(at);
    // Half of them start a request and never finish it.
    if (i % 2 == 1) asio::write(idle.back(), asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
  }
  std::vector<double> ms;
  for (int i = 0; i < 7; ++i) {
    const Clock::time_point t = Clock::now();
    EXPECT_EQ(HttpGet(server.port(), "/" + kQuery), 200);
    ms.push_back(Seconds(Clock::now() - t) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  ::testing::Test::RecordProperty("median_ms", std::to_string(ms[ms.size() / 2]));
  // Answered while the idle ones still hold their connections: the requests
  // did not wait for them to be closed.
  size_t stillOpen = 0;
  for (tcp::socket& s : idle) {
    char buf[256];
    beast::error_code ec;
    s.non_blocking(true);
    s.read_some(asio::buffer(buf), ec);
    stillOpen += ec == asio::error::would_block ? 1u : 0u;
  }
  EXPECT_EQ(stillOpen, idle.size()) << "idle connections open after the requests were answered";

  // Each is closed by the server's header timeout (2 s), none answered.
  const Clock::time_point until = Clock::now() + 20s;
  for (tcp::socket& s : idle) {
    char buf[256];
    beast::error_code ec;
    size_t n = 0;
    while (Clock::now() < until) {
      n = s.read_some(asio::buffer(buf), ec);
      if (ec != asio::error::would_block) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
    EXPECT_EQ(n, 0u);
  }
}

// The limit is checked and the place taken in one step: never a 17th.
TEST(LiveTransport, BurstsOfHandshakesAdmitExactlyTheClientLimit) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  constexpr int kBurst = 36;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("burst " + std::to_string(round));
    std::vector<std::unique_ptr<Client>> clients(kBurst);
    std::latch go(kBurst);
    std::vector<std::thread> threads;
    for (int i = 0; i < kBurst; ++i) {
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        clients[static_cast<size_t>(i)] = std::make_unique<Client>(server.port(), kQuery);
      });
    }
    for (std::thread& t : threads) t.join();
    int admitted = 0;
    int full = 0;
    for (const auto& c : clients) {
      admitted += c->status() == 101 ? 1 : 0;
      full += c->status() == 503 ? 1 : 0;
    }
    EXPECT_EQ(admitted, 16);
    EXPECT_EQ(full, kBurst - 16);
    // A client's place is free once its close is answered.
    for (auto& c : clients) c->Close();
  }
}

// Ctrl-C: what was queued, "bye" and a close frame go out; a client that
// answers none of it holds the stop up by 100 ms at most.
TEST(LiveTransport, CtrlCStopsPromptlyThoughAClientAnswersNothing) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Output();
  Client watcher(server.port(), kQuery);
  ASSERT_EQ(watcher.Ask("joints 25"), "ok");
  RawClient silent(server.port());
  silent.ws().write(asio::buffer(std::string("joints 125")));
  std::this_thread::sleep_for(500ms);
  // How soon it exits is bench/live.mjs's to measure; here that it does, and in order.
  EXPECT_EQ(server.Interrupt(), 0) << server.Output();
  const std::vector<std::string> out = Split(server.Output());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "quelbor-sim: stopped");
  EXPECT_FALSE(watcher.WaitFor([](const std::string& l) { return l == "bye"; }, 1s).empty());
}

TEST(LiveOptions, ListenTakesOneAddressAndTokenOnlyUnescapedCharacters) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } kRefused[] = {
      {{"--listen", "127.0.0.1:0,0.0.0.0"}, "--listen: one address, not a list: '127.0.0.1:0,0.0.0.0'"},
      {{"--listen", "localhost"}, "--listen: 'localhost' is not an IPv4 or IPv6 address"},
      {{"--listen", "300.1.2.3"}, "--listen: '300.1.2.3' is not an IPv4 or IPv6 address"},
      {{"--listen", "127.0.0.1:8125"}, "--listen: '127.0.0.1:8125' holds a port: give the address alone"},
      {{"--listen", "[::1]:8125"}, "--listen: '[::1]:8125' holds a port"},
      {{"--token", "abcd+efgh"}, "--token: a token takes letters, digits, '.', '_', '~' and '-' only, not '+'"},
      {{"--token", "abcd%41efgh"}, "not '%'"},
      {{"--token", "abcd#efgh"}, "not '#'"},
      {{"--token", "abcdefg"}, "--token: a token has 8 to 128 characters (this one has 7)"},
      {{"--token", std::string(129, 'a')}, "(this one has 129)"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"--serve", "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = RunSim(args);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << r.out;
    EXPECT_FALSE(Has(r.out, "serving on")) << r.out;
  }
}

// A second server on a port in use says so before it runs its start-up.
TEST(LiveOptions, APortInUseIsToldBeforeAnythingRuns) {
  ServerProcess first;
  ASSERT_TRUE(first.started()) << first.Output();
  TempDir dir;
  const std::string port = std::to_string(first.port());
  const Outcome r = RunSim({"--serve", "--port", port, "--motion-dir", SampleDir(), dir.Write("boot.scn", "boot\n")});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "quelbor-sim: cannot listen on 127.0.0.1:" + port + ": Address already in use")) << r.out;
  EXPECT_FALSE(Has(r.out, "service loaded")) << "the start-up ran first:\n" << r.out;
}

TEST(LiveOptions, AnIpv6LoopbackAddressIsServedAndPrintedInBrackets) {
  ServeOptions options;
  options.args = {"--listen", "::1"};
  ServerProcess server(options);
  ASSERT_TRUE(server.started()) << server.Output();
  EXPECT_EQ(server.host(), "[::1]") << server.Output();
  EXPECT_TRUE(Has(server.Output(), "serving on http://[::1]:" + std::to_string(server.port()) +
                                       "/?token=" + ServerProcess::kToken + "\n"))
      << server.Output();
  EXPECT_FALSE(Has(server.Output(), "warning")) << "loopback is no exposure";
  EXPECT_EQ(Http("::1", server.port(), "/" + kQuery).status, 200);
  EXPECT_EQ(Http("127.0.0.1", server.port(), "/" + kQuery).status, 0) << "only the address it was given";
  // The panel's page, opened at that address, may open the WebSocket.
  Client client(Handshake{"::1", server.port(), "/ws" + kQuery, "http://[::1]:" + std::to_string(server.port()), ""});
  ASSERT_TRUE(client.connected()) << client.error();
  EXPECT_EQ(client.WaitFor([](const std::string& l) { return l == "design KTV-3"; }, 5s), "design KTV-3");
  const Outcome r = [&] {
    TempDir dir;
    return RunSim({"--connect", server.url(), dir.Write("lines.txt", "joints 0\n")});
  }();
  EXPECT_EQ(r.code, 0) << r.out;
}

}  // namespace
}  // namespace live
