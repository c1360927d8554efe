// quelbor-sim --connect: the line client for scripts.
#include <civetweb.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "sim/Live.h"

namespace sim {
namespace {

// Shared between civetweb's reader thread (OnData, OnClose) and the sending loop in Connect,
// always under mutex. partial keeps the bytes after the last newline. answers and refusals only
// ever grow, and changed is signalled after every received frame and on close.
struct Session {
  std::mutex mutex;
  std::condition_variable changed;
  std::string partial;
  uint64_t answers = 0;
  uint64_t refusals = 0;
  bool closed = false;
};

// Only these three forms answer a sent line. Other lines are printed but do not let the next line
// go. "busy" and "error: ..." also count as refusals.
bool IsAnswer(const std::string& line) { return line == "ok" || line == "busy" || line.starts_with("error: "); }

// Returning 0 on a close frame tells civetweb to stop reading; 1 keeps the connection open. Frames
// other than text are ignored.
int OnData(mg_connection*, int bits, char* data, size_t size, void* user) {
  auto& s = *static_cast<Session*>(user);
  // The low four bits hold the opcode; the high bits hold flags such as the final-fragment bit.
  const int opcode = bits & 0x0F;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (opcode != MG_WEBSOCKET_OPCODE_TEXT && opcode != MG_WEBSOCKET_OPCODE_CONTINUATION) return 1;
  std::lock_guard lock(s.mutex);
  // A frame may end in the middle of a line or hold several lines. Example: "ok\nbu" prints "ok"
  // and keeps "bu", and a later "sy\n" completes "busy".
  s.partial.append(data, size);
  size_t newline = 0;
  while ((newline = s.partial.find('\n')) != std::string::npos) {
    const std::string line = s.partial.substr(0, newline);
    s.partial.erase(0, newline + 1);
    std::fprintf(stdout, "%s\n", line.c_str());
    if (IsAnswer(line)) {
      ++s.answers;
      if (line != "ok") ++s.refusals;
    }
  }
  std::fflush(stdout);
  // Wakes the waiter even when no whole line came in; its predicate checks again.
  s.changed.notify_all();
  return 1;
}

// Marks the end of the connection so that no wait in Connect blocks forever.
void OnClose(const mg_connection*, void* user) {
  auto& s = *static_cast<Session*>(user);
  std::lock_guard lock(s.mutex);
  s.closed = true;
  s.changed.notify_all();
}

// http://HOST:PORT/?token=T, or the same with ws://.
bool ParseUrl(const std::string& url, std::string* host, int* port, std::string* token) {
  size_t at = url.find("://");
  if (at == std::string::npos) return false;
  const std::string scheme = url.substr(0, at);
  if (scheme != "http" && scheme != "ws") return false;
  at += 3;
  const size_t slash = url.find_first_of("/?", at);
  const std::string authority = url.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
  // The last colon splits off the port; without one, the port is 80.
  const size_t colon = authority.rfind(':');
  *host = colon == std::string::npos ? authority : authority.substr(0, colon);
  *port = 80;
  if (colon != std::string::npos) {
    try {
      *port = std::stoi(authority.substr(colon + 1));
    } catch (...) {
      return false;
    }
  }
  if (host->empty() || *port <= 0 || *port > 65535) return false;
  token->clear();
  // The token runs from the first "token=" to the next '&' or to the end: "?token=abc&x=1" gives
  // "abc". With no token, it stays empty.
  if (const size_t q = url.find("token="); q != std::string::npos) {
    *token = url.substr(q + 6, url.find('&', q) == std::string::npos ? std::string::npos : url.find('&', q) - q - 6);
  }
  return true;
}

// The status with which the server answers a plain request for the panel
// with this token (0 when there is no answer): a refused WebSocket handshake
// shows no status of its own, and a 403 here means the token is wrong.
int StatusForToken(const std::string& host, int port, const std::string& token) {
  char error[256] = "";
  mg_connection* conn = mg_download(host.c_str(), port, 0, error, sizeof(error),
                                    "GET /?token=%s HTTP/1.0\r\nHost: %s\r\n\r\n", token.c_str(), host.c_str());
  // 0 means no HTTP answer at all, so it can never be taken for 403.
  if (conn == nullptr) return 0;
  const mg_response_info* info = mg_get_response_info(conn);
  const int status = info != nullptr ? info->status_code : 0;
  mg_close_connection(conn);
  return status;
}

}  // namespace

// Returns 2 for an unusable URL, 1 for an unreadable file, a failed connection, an early close or
// any refused line, and 0 when every line got "ok".
int Connect(const std::string& url, const std::string& inputPath) {
  std::string host;
  std::string token;
  int port = 0;
  if (!ParseUrl(url, &host, &port, &token)) {
    std::fprintf(
        stderr, "quelbor-sim: --connect needs the address the server printed, e.g. http://127.0.0.1:8125/?token=...\n");
    return 2;
  }
  std::ifstream file;
  std::istream* in = &std::cin;
  // An empty path or "-" reads standard input.
  if (!inputPath.empty() && inputPath != "-") {
    file.open(inputPath, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "quelbor-sim: cannot read %s: %s\n", inputPath.c_str(), std::strerror(errno));
      return 1;
    }
    in = &file;
  }

  mg_init_library(0);
  Session session;
  char error[256] = "";
  const std::string path = "/ws?token=" + token;
  mg_connection* conn = mg_connect_websocket_client(host.c_str(), port, 0, error, sizeof(error), path.c_str(), nullptr,
                                                    &OnData, &OnClose, &session);
  if (conn == nullptr) {
    // A second plain request is made only to tell a wrong token apart from other connection
    // failures.
    if (StatusForToken(host, port, token) == 403) {
      std::fprintf(stderr,
                   "quelbor-sim: the server at %s refused the token (403 Forbidden); give the address that "
                   "quelbor-sim --serve printed, with its token\n",
                   url.c_str());
    } else {
      std::fprintf(stderr, "quelbor-sim: cannot connect to %s: %s\n", url.c_str(),
                   error[0] != '\0' ? error : "refused (a wrong token?)");
    }
    return 1;
  }

  // One line at a time, each after the previous one was answered: the
  // server's answer is the flow control, as the ready signal is the robot's.
  uint64_t sent = 0;
  bool closed = false;
  std::string line;
  while (!closed && std::getline(*in, line)) {
    // Blank lines are not sent and not counted, so no answer is awaited for them.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // A failed write stops the loop before sent grows, so that line is not counted as unanswered.
    if (mg_websocket_client_write(conn, MG_WEBSOCKET_OPCODE_TEXT, line.data(), line.size()) <= 0) break;
    ++sent;
    std::unique_lock lock(session.mutex);
    // answers counts every answer line so far, so waiting until it reaches sent means each line
    // sent has had its answer.
    session.changed.wait(lock, [&] { return session.closed || session.answers >= sent; });
    closed = session.closed;
  }
  uint64_t answers = 0;
  uint64_t refusals = 0;
  {
    // The counts are copied under the lock before the close, while the reader thread may still be
    // running.
    std::lock_guard lock(session.mutex);
    answers = session.answers;
    refusals = session.refusals;
  }
  // Closing first from this side spares civetweb's reader its poll timeout.
  static constexpr char kNormal[] = "\x03\xe8";
  // Sends the two-byte kNormal payload in a close frame.
  mg_websocket_client_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, kNormal, 2);
  {
    std::unique_lock lock(session.mutex);
    // Waits at most a second for the server's close to reach OnClose; when time runs out, the
    // connection is closed anyway.
    session.changed.wait_for(lock, std::chrono::seconds(1), [&] { return session.closed; });
  }
  // session lives on this stack frame and the callbacks hold its address, so the connection closes
  // before it goes out of scope.
  mg_close_connection(conn);
  // A line left unanswered is a failure even when every answer received was "ok".
  if (answers < sent) {
    std::fprintf(stderr, "quelbor-sim: the server closed the connection before it answered every line\n");
    return 1;
  }
  return refusals == 0 ? 0 : 1;
}

}  // namespace sim
