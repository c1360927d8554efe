// quelbor-sim --serve as a child process on 127.0.0.1 and a WebSocket client
// that collects what the server sends, for the live tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace live {

using namespace std::chrono_literals;

// A scratch folder that is removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

struct ServeOptions {
  std::vector<std::string> args;  // after --serve --port 0 --token ...
  bool bootFirst = true;          // a scenario that boots at full speed, so the robot stands at once
  std::string scenario;           // instead of that one: this text
  // Standard output to a pipe of its own that nobody reads until
  // ReadStdout (the address still comes, on standard error).
  bool stdoutUnread = false;
  bool waitServing = true;  // until it printed its address
  int quarantineMb = 4;     // the sanitizer's: more hides what the memory checks look for
};

class ServerProcess {
 public:
  static constexpr const char* kToken = "live-test-token-0123";

  explicit ServerProcess(const ServeOptions& options = {});
  ~ServerProcess();

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // The address it printed, as a URL names it ("127.0.0.1", "[::1]").
  const std::string& host() const { return host_; }
  pid_t pid() const { return pid_; }
  std::string url() const;
  // Everything it printed so far.
  std::string Output() const;
  // SIGINT, then its exit status (-1 when it did not exit within `limit`).
  int Interrupt(std::chrono::milliseconds limit = 10s);
  // Whether it catches `signal` (its handler is in place), within `limit`.
  bool Catches(int signal, std::chrono::milliseconds limit = 60s) const;
  // With stdoutUnread: starts reading its standard output (to its end once
  // the program exited); what came so far.
  void ReadStdout();
  std::string Stdout() const;
  // Resident and virtual memory in KiB, from /proc.
  long ResidentKiB() const;
  long VirtualKiB() const;

 private:
  long StatusKiB(const char* field) const;

  TempDir dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  int stdout_ = -1;  // with stdoutUnread
  std::thread stdoutReader_;
  std::string stdoutText_;
  int port_ = 0;
  std::string host_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
};

// How a client opens its WebSocket.
struct Handshake {
  std::string host = "127.0.0.1";  // brackets for IPv6 are added
  int port = 0;
  std::string target = "/ws";  // with its query
  std::string origin;          // "": none
  std::string bearer;          // "": no Authorization header
};

// One WebSocket client. Lines are kept in the order they came.
class Client {
 public:
  // Connects to /ws with `query` and `origin` (nullptr: none); check connected().
  Client(int port, const std::string& query, const char* origin = nullptr);
  explicit Client(const Handshake& handshake);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const;
  const std::string& error() const { return error_; }
  // The handshake's HTTP status: 101 when connected, 0 without an answer.
  int status() const { return status_; }
  void Send(const std::string& text);
  // The answer to the next message not yet answered: "ok", "error: ..." or "busy"; "" on timeout.
  std::string Answer(std::chrono::milliseconds limit = 10s);
  // Sends and waits for the answer.
  std::string Ask(const std::string& text, std::chrono::milliseconds limit = 10s);
  // Waits for a line that `match` accepts, among the lines from `from` on; returns it, or "".
  std::string WaitFor(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit,
                      size_t from = 0);
  std::vector<std::string> Lines() const;
  size_t Answers() const;
  bool Closed() const;
  // Closes with a close frame and waits (1 s at most) for the server's.
  void Close();

 private:
  struct Net;
  void Read();
  void Write();
  void OnMessage(const std::string& text);
  void OnClosed();

  std::unique_ptr<Net> net_;
  std::string error_;
  int status_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string partial_;
  std::vector<std::string> lines_;
  std::vector<std::string> answers_;
  size_t taken_ = 0;
  bool closed_ = false;
};

bool IsAnswer(const std::string& line);

// The lines of a program's output, each ended by a newline.
std::vector<std::string> Split(const std::string& text);

struct HttpReply {
  int status = 0;  // 0 when there was no answer
  std::string headers;
  std::string body;
};

// One plain HTTP GET with the given header fields.
HttpReply Http(const std::string& host, int port, const std::string& target,
               const std::vector<std::pair<std::string, std::string>>& fields = {});
// A GET on 127.0.0.1; the status code, 0 when there was no answer.
int HttpGet(int port, const std::string& target, std::string* headers = nullptr);

struct Outcome {
  int code;  // the exit status, -1 when it did not exit normally
  std::string out;
};

// quelbor-sim with `args` (each quoted for the shell), its output and status.
Outcome RunSim(const std::vector<std::string>& args);

// The path of the built quelbor-sim and the second design's sample motions.
std::string SimProgram();
std::string SampleDir();

// The query every test's client authenticates with.
inline const std::string kQuery = std::string("?token=") + ServerProcess::kToken;

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace live
