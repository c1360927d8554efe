// quelbor-sim --connect: the line client for scripts.
#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "sim/inputs/InputFile.h"
#include "sim/live/Live.h"

namespace sim {

// As the server's files name them: this file is compiled with them.
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Each sent line gets exactly one of these answers; every other line is history or a stream.
bool IsAnswer(const std::string& line) { return line == "ok" || line == "busy" || line.starts_with("error: "); }

struct Address {
  std::string host;  // without brackets
  std::string port;
  std::string token;
};

// http://HOST:PORT/?token=T, or the same with ws://; HOST may be [IPv6].
bool ParseUrl(const std::string& url, Address* a) {
  size_t at = url.find("://");
  if (at == std::string::npos) return false;
  const std::string scheme = url.substr(0, at);
  if (scheme != "http" && scheme != "ws") return false;
  at += 3;
  const size_t end = url.find_first_of("/?", at);
  const std::string authority = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // This port is used when the authority names none.
  std::string port = "80";
  // A bracketed host may hold colons; the port is read only from after the closing bracket, e.g.
  // "[::1]:8125" gives host "::1" and port "8125".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    a->host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
    }
  } else {
    // The last colon splits host from port; with no colon, substr(0, npos) keeps the whole
    // authority as the host.
    const size_t colon = authority.rfind(':');
    a->host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  // The digit check runs before stoi, so stoi sees at most five digits and cannot throw; port 0
  // and values above 65535 are refused.
  if (a->host.empty() || port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) || std::stoi(port) == 0 ||
      std::stoi(port) > 65535) {
    return false;
  }
  a->port = port;
  a->token.clear();
  // The query starts at the first '?' at or after the path; every pair is split at '&', and a
  // later "token=" overrides an earlier one, taken as it stands with no decoding.
  const size_t q = end == std::string::npos ? std::string::npos : url.find('?', end);
  for (size_t p = q; p != std::string::npos && p < url.size();) {
    const size_t amp = url.find('&', p + 1);
    const std::string pair = url.substr(p + 1, amp == std::string::npos ? std::string::npos : amp - p - 1);
    if (pair.starts_with("token=")) a->token = pair.substr(6);
    p = amp;
  }
  return true;
}

// What the session's network thread and the main thread share.
struct Session {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t answers = 0;
  uint64_t refusals = 0;
  bool closed = false;
};

class Reader {
 public:
  Reader(websocket::stream<beast::tcp_stream>& ws, Session& session, bool quiet)
      : ws_(ws), session_(session), quiet_(quiet) {}

  // Runs on the network thread: each completion re-arms the read, and the first error ends the
  // chain after marking the session closed.
  void Read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      if (ec) {
        std::lock_guard lock(session_.mutex);
        session_.closed = true;
        session_.changed.notify_all();
        return;
      }
      Print(beast::buffers_to_string(buffer_.data()));
      buffer_.consume(buffer_.size());
      Read();
    });
  }

 private:
  // A message may end mid-line, so `partial_` keeps the tail until its newline arrives. The counts
  // are summed locally and added under the lock once per message.
  void Print(const std::string& message) {
    partial_ += message;
    uint64_t answers = 0;
    uint64_t refusals = 0;
    for (size_t newline; (newline = partial_.find('\n')) != std::string::npos;) {
      const std::string line = partial_.substr(0, newline);
      partial_.erase(0, newline + 1);
      // Quiet: what answers its lines, not the history or the streams.
      if (!quiet_ || IsAnswer(line) || line.starts_with("stats ")) std::fprintf(stdout, "%s\n", line.c_str());
      if (IsAnswer(line)) {
        ++answers;
        // "busy" and "error: ..." both count as refusals, and any refusal makes the exit status 1.
        if (line != "ok") ++refusals;
      }
    }
    std::fflush(stdout);
    std::lock_guard lock(session_.mutex);
    session_.answers += answers;
    session_.refusals += refusals;
    session_.changed.notify_all();
  }

  websocket::stream<beast::tcp_stream>& ws_;
  Session& session_;
  beast::flat_buffer buffer_;
  std::string partial_;
  bool quiet_;
};

}  // namespace

int Connect(const std::string& url, const std::string& inputPath, bool quiet) {
  if (url.empty()) {
    std::fprintf(stderr, "quelbor-sim: --connect: missing URL: give the address that quelbor-sim --serve printed\n");
    return 2;
  }
  Address address;
  if (!ParseUrl(url, &address)) {
    std::fprintf(
        stderr, "quelbor-sim: --connect needs the address the server printed, e.g. http://127.0.0.1:8125/?token=...\n");
    return 2;
  }
  // A file is read whole, checked and bounded; standard input line by line,
  // as a user types it.
  std::istringstream file;
  // An empty path or "-" means standard input.
  std::istream* in = &std::cin;
  if (!inputPath.empty() && inputPath != "-") {
    std::string text, error;
    if (!ReadTextFile(inputPath, &text, &error)) {
      std::fprintf(stderr, "quelbor-sim: %s\n", error.c_str());
      return 1;
    }
    file.str(std::move(text));
    in = &file;
  }

  asio::io_context io{1};
  websocket::stream<beast::tcp_stream> ws(io);
  const auto fail = [&url](const std::string& why) {
    std::fprintf(stderr, "quelbor-sim: cannot connect to %s: %s\n", url.c_str(), why.c_str());
    return 1;
  };
  beast::error_code ec;
  tcp::resolver resolver(io);
  const auto endpoints = resolver.resolve(address.host, address.port, ec);
  if (ec) return fail(ec.message());
  // This 10-second limit covers the connect and the handshake; expires_never lifts it once the
  // handshake is done.
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(ws).connect(endpoints, ec);
  if (ec) return fail(ec.message());
  // Each line goes out at once, not held back to fill a segment.
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);
  ws.auto_fragment(false);
  ws.text(true);
  const std::string token = address.token;
  // The token goes in an Authorization header, and the request path is always "/ws".
  ws.set_option(websocket::stream_base::decorator(
      [&token](websocket::request_type& request) { request.set(http::field::authorization, "Bearer " + token); }));
  // An IPv6 host gets its brackets back for the Host header.
  const std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  // The asynchronous handshake hands back a refusal's answer too.
  websocket::response_type response;
  // The handshake is run to completion on this thread; restart lets the network thread call run on
  // the same context again.
  ws.async_handshake(response, host + ":" + address.port, "/ws", [&ec](beast::error_code e) { ec = e; });
  io.run();
  io.restart();
  if (ec == websocket::error::upgrade_declined) {
    // The server answered, and not with a WebSocket.
    if (response.result() == http::status::forbidden) {
      // The body tells the two 403 refusals apart: one that mentions "elsewhere" is taken as an
      // origin refusal.
      return fail(response.body().find("elsewhere") != std::string::npos ? "the server refused this origin"
                                                                         : "the server refused the token");
    }
    std::string body = response.body();
    while (!body.empty() && body.back() == '\n') body.pop_back();
    return fail("HTTP " + std::to_string(response.result_int()) + (body.empty() ? "" : ": " + body));
  }
  if (ec) return fail(ec.message());
  beast::get_lowest_layer(ws).expires_never();

  Session session;
  Reader reader(ws, session, quiet);
  reader.Read();
  // From here the context runs only on the network thread, and the main thread reaches the socket
  // only through post.
  std::thread network([&io] { io.run(); });

  // One line at a time, each after the previous one was answered: the
  // server's answer is the flow control, as the ready signal is the robot's.
  uint64_t sent = 0;
  bool closed = false;
  bool badInput = false;
  std::string line;
  for (int number = 1; !closed && std::getline(*in, line); ++number) {
    // Only standard input is checked line by line, with the line number placing a NUL, because a
    // file was already checked whole.
    if (std::string error; in == &std::cin && !CheckText("<stdin>", number, &line, &error)) {
      std::fprintf(stderr, "quelbor-sim: %s\n", error.c_str());
      badInput = true;
      break;
    }
    // Lines holding only spaces, tabs or CR are skipped and not counted in `sent`.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ++sent;
    // The write reads `line` in place; the wait below holds the loop, and so the next getline,
    // until the answer to this line arrived or the session closed.
    asio::post(io, [&ws, &session, &line] {
      ws.async_write(asio::buffer(line), [&session](beast::error_code e, size_t) {
        if (!e) return;
        std::lock_guard lock(session.mutex);
        session.closed = true;
        session.changed.notify_all();
      });
    });
    std::unique_lock lock(session.mutex);
    // With three lines sent, this waits until the third answer arrives, since each line is sent
    // only after the previous one was answered.
    session.changed.wait(lock, [&] { return session.closed || session.answers >= sent; });
    closed = session.closed;
  }
  uint64_t answers = 0;
  uint64_t refusals = 0;
  {
    std::unique_lock lock(session.mutex);
    answers = session.answers;
    refusals = session.refusals;
    closed = session.closed;
  }
  // A normal close is sent only when the connection is still up; the read error that follows marks
  // it closed, and the wait for it lasts at most one second.
  if (!closed) {
    asio::post(io, [&ws] { ws.async_close(websocket::close_code::normal, [](beast::error_code) {}); });
    std::unique_lock lock(session.mutex);
    session.changed.wait_for(lock, std::chrono::seconds(1), [&] { return session.closed; });
  }
  io.stop();
  network.join();
  // Exit status: 2 for a missing or bad URL; 1 when the input cannot be read, the connection
  // fails, a line goes unanswered, a line is refused or the input holds a NUL; 0 otherwise.
  if (answers < sent) {
    std::fprintf(stderr, "quelbor-sim: the server closed the connection before it answered every line\n");
    return 1;
  }
  return refusals == 0 && !badInput ? 0 : 1;
}

}  // namespace sim
