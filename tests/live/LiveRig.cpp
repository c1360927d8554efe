/*
 * Runs the simulator as a server and talks to it for live tests. ServerProcess starts it with a
 * token, port 0, a motion directory and an optional start scenario written to a TempDir. It
 * gathers the simulator's output on a reader thread under one mutex and condition variable, parses
 * the host and port it announces, and on destruction interrupts it and fails the test on a nonzero
 * status. Client opens a WebSocket, keeps all socket work on its own io_context thread, and splits
 * incoming text into lines, of which ok, busy and error lines are answers taken in order. Http,
 * HttpGet and RunSim cover one-shot requests and runs to completion.
 */
#include "LiveRig.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>

#include <gtest/gtest.h>

#include "mtnwriter/MotionSet.h"

namespace live {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

TempDir::TempDir() : path_(mtn::MakeTempDir("quelbor-live-")) {}

TempDir::~TempDir() { mtn::RemoveTree(path_); }

// The stream is a temporary, so the file is flushed and closed before the path is returned.
std::string TempDir::Write(const std::string& name, const std::string& text) const {
  const std::string file = path_ + "/" + name;
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

// Both paths come from build-time macros.
std::string SimProgram() { return QUELBOR_SIM; }
std::string SampleDir() { return std::string(QUELBOR_SAMPLES) + "/plq6000"; }

// Port 0 lets the simulator pick a free port, which is read back from its startup line. The sample
// motion directory is added only when the caller's arguments lack --motion-dir. A scenario, or the
// one-line boot scenario, goes last as a file in the temporary directory.
ServerProcess::ServerProcess(const ServeOptions& options) {
  std::vector<std::string> args = {SimProgram(), "--serve", "--port", "0", "--token", kToken};
  args.insert(args.end(), options.args.begin(), options.args.end());
  bool motionDir = false;
  for (const std::string& a : options.args) motionDir = motionDir || a == "--motion-dir";
  if (!motionDir) args.insert(args.end(), {"--motion-dir", SampleDir()});
  if (!options.scenario.empty()) {
    args.push_back(dir_.Write("start.scn", options.scenario));
  } else if (options.bootFirst) {
    args.push_back(dir_.Write("boot.scn", "boot\n"));
  }

  // The sanitizers' quarantine would hide what the memory check looks for.
  std::vector<std::string> env;
  // The child gets this process's environment, with the quarantine size appended to an existing
  // ASAN_OPTIONS or added as a new one.
  bool asan = false;
  const std::string quarantine = "quarantine_size_mb=" + std::to_string(options.quarantineMb);
  for (char** e = environ; *e != nullptr; ++e) {
    env.emplace_back(*e);
    if (env.back().rfind("ASAN_OPTIONS=", 0) == 0) {
      env.back() += ":" + quarantine;
      asan = true;
    }
  }
  if (!asan) env.emplace_back("ASAN_OPTIONS=" + quarantine);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // O_CLOEXEC keeps the pipe ends out of the exec'd program, while dup2 gives the child's stdout
  // and stderr copies without that flag, so only those survive. A failed pipe returns before
  // forking.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  int outFds[2] = {-1, -1};
  if (options.stdoutUnread && ::pipe2(outFds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  // In the child, stderr always goes to the shared pipe, and stdout does too unless stdoutUnread
  // splits it off. 127 is the exit status when execve fails.
  if (pid_ == 0) {
    ::dup2(options.stdoutUnread ? outFds[1] : pipeFds[1], STDOUT_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // Split-off stdout is read only once ReadStdout starts its thread.
  if (options.stdoutUnread) {
    ::close(outFds[1]);
    stdout_ = outFds[0];
  }
  // The parent has closed its write ends, so the reader sees end of file once the child's copies
  // close. The thread then sets ended_ and stops.
  out_ = pipeFds[0];
  // Appends under mutex_ and wakes every waiter on each chunk, so the wait below and Output see
  // all text read so far.
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out_, buf, sizeof(buf));
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        ended_ = true;
        changed_.notify_all();
        break;
      }
      output_.append(buf, static_cast<size_t>(n));
      changed_.notify_all();
    }
  });
  // Without waitServing, host_ and port_ stay unset.
  if (!options.waitServing) return;
  // "serving on http://HOST:PORT/?token=..."
  const std::string marker = "serving on http://";
  std::unique_lock lock(mutex_);
  // Waits up to 60 s for the whole marker line, or for the output to end.
  changed_.wait_for(lock, 60s, [&] {
    const size_t at = output_.find(marker);
    return ended_ || (at != std::string::npos && output_.find('\n', at) != std::string::npos);
  });
  const size_t at = output_.find(marker);
  if (at == std::string::npos) return;
  const size_t hostAt = at + marker.size();
  // A bracketed host ends at ]: and keeps its brackets. For a line with [HOST]:8123/, host_ is
  // [HOST] and port_ is 8123; for an unbracketed host, atoi stops at the slash.
  const size_t colon = output_.find(output_[hostAt] == '[' ? "]:" : ":", hostAt);
  if (colon == std::string::npos) return;
  host_ = output_.substr(hostAt, colon - hostAt + (output_[hostAt] == '[' ? 1 : 0));
  port_ = std::atoi(output_.c_str() + colon + (output_[hostAt] == '[' ? 2 : 1));
}

// If SIGINT does not end the process within 10 s, it is killed and reaped. That timeout also
// counts as a failure, since the code stays -1.
ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    // A sanitizer's finding or a leak shows as the exit status.
    const int code = Interrupt(10s);
    if (code == -1) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (code != 0) ADD_FAILURE() << "quelbor-sim --serve ended with status " << code << ":\n" << Output();
  }
  // The reader threads end at end of file on their pipes, which follows the child's exit.
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) ::close(out_);
  if (stdoutReader_.joinable()) stdoutReader_.join();
  if (stdout_ >= 0) ::close(stdout_);
}

// Polls the caught-signal mask in /proc every 5 ms, at least once, until the bit for signal is set
// or limit passes. SIGINT, signal 2, is bit 1 << 1, and a set bit means the process has a handler
// installed for it.
bool ServerProcess::Catches(int signal, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  const uint64_t bit = uint64_t{1} << (signal - 1);
  do {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
    }
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

void ServerProcess::ReadStdout() {
  // Starts at most one stdout reader, and only when stdout was split off. The text it gathers
  // shares mutex_ but wakes no waiter.
  if (stdout_ < 0 || stdoutReader_.joinable()) return;
  stdoutReader_ = std::thread([this] {
    char buf[4096];
    for (ssize_t n; (n = ::read(stdout_, buf, sizeof(buf))) > 0;) {
      std::lock_guard lock(mutex_);
      stdoutText_.append(buf, static_cast<size_t>(n));
    }
  });
}

std::string ServerProcess::Stdout() const {
  std::lock_guard lock(mutex_);
  return stdoutText_;
}

// host_ keeps any brackets, so the URL stays well formed.
std::string ServerProcess::url() const { return "http://" + host_ + ":" + std::to_string(port_) + "/?token=" + kToken; }

std::string ServerProcess::Output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

// Sends SIGINT and polls every 2 ms. On reaping, it clears pid_ so the destructor does nothing
// more, joins the readers, and returns the exit code, or 128 plus the signal number for a killed
// process. -1 means there was no process or the limit passed.
int ServerProcess::Interrupt(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGINT);
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (reader_.joinable()) reader_.join();
      if (stdoutReader_.joinable()) stdoutReader_.join();
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(2ms);
  }
  return -1;
}

long ServerProcess::ResidentKiB() const { return StatusKiB("VmRSS:"); }
long ServerProcess::VirtualKiB() const { return StatusKiB("VmSize:"); }

// Finds the /proc status line starting with field. atol skips the blanks after it and stops before
// kB, so VmRSS: 12345 kB gives 12345. Returns -1 when no line matches, as when the file cannot be
// read.
long ServerProcess::StatusKiB(const char* field) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  const size_t length = std::strlen(field);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  }
  return -1;
}

// The lines that count as replies to a command; every other line is only recorded.
bool IsAnswer(const std::string& line) { return line == "ok" || line == "busy" || line.rfind("error: ", 0) == 0; }

namespace {

// Brackets a host containing a colon, as a Host field needs; a host a:b with port 8080 gives
// [a:b]:8080.
std::string HostField(const std::string& host, int port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Strips a leading bracket and the last character, so [a:b] gives a:b for the resolver.
std::string Unbracketed(const std::string& host) {
  return host.size() >= 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
}

}  // namespace

// The client's own network thread: reads run there, and writes are posted to it.
struct Client::Net {
  // Only the network thread runs this context once connected, so handlers and the stream state
  // they touch need no lock.
  asio::io_context io{1};
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  // Queued outgoing messages; the front one is being written.
  std::deque<std::string> writes;
  bool open = false;
  std::thread thread;
};

// Connects over loopback to /ws plus query, sending an Origin field only when origin is non-null.
Client::Client(int port, const std::string& query, const char* origin)
    : Client(Handshake{"127.0.0.1", port, "/ws" + query, origin != nullptr ? origin : "", ""}) {}

Client::Client(const Handshake& h) : net_(std::make_unique<Net>()) {
  Net& n = *net_;
  beast::error_code ec;
  tcp::resolver resolver(n.io);
  const auto endpoints = resolver.resolve(Unbracketed(h.host), std::to_string(h.port), ec);
  if (!ec) {
    beast::get_lowest_layer(n.ws).expires_after(10s);
    beast::get_lowest_layer(n.ws).connect(endpoints, ec);
  }
  if (ec) {
    error_ = ec.message();
    return;
  }
  beast::get_lowest_layer(n.ws).socket().set_option(tcp::no_delay(true), ec);
  n.ws.set_option(websocket::stream_base::decorator([h](websocket::request_type& request) {
    if (!h.origin.empty()) request.set(http::field::origin, h.origin);
    if (!h.bearer.empty()) request.set(http::field::authorization, "Bearer " + h.bearer);
  }));
  // The asynchronous handshake hands back a refusal's answer too.
  websocket::response_type response;
  n.ws.async_handshake(response, HostField(Unbracketed(h.host), h.port), h.target,
                       [&ec](beast::error_code e) { ec = e; });
  n.io.run();
  n.io.restart();
  // A declined upgrade still records the server's status, and its body joins the error text, so
  // tests can check a refusal.
  if (!ec || ec == websocket::error::upgrade_declined) status_ = static_cast<int>(response.result_int());
  if (ec) {
    error_ = ec.message() + (response.body().empty() ? "" : ": " + response.body());
    return;
  }
  // The limit covered only connect and handshake; an open connection then waits indefinitely.
  beast::get_lowest_layer(n.ws).expires_never();
  n.open = true;
  // The thread arms the first read, then runs io until Close stops it.
  n.thread = std::thread([this] {
    Read();
    net_->io.run();
  });
}

// Reads until the connection ends.
void Client::Read() {
  // Each message's text is passed on whole and the buffer emptied before the next read is armed.
  // Any error, including the end of a close handshake, marks the client closed.
  Net& n = *net_;
  n.ws.async_read(n.buffer, [this](beast::error_code e, size_t) {
    if (e) {
      OnClosed();
      return;
    }
    OnMessage(beast::buffers_to_string(net_->buffer.data()));
    net_->buffer.consume(net_->buffer.size());
    Read();
  });
}

// One write at a time; the next starts when this one is done.
void Client::Write() {
  // Runs only on the network thread. The front message is popped only after its write ends, since
  // the buffer points into it.
  Net& n = *net_;
  n.ws.async_write(asio::buffer(n.writes.front()), [this](beast::error_code e, size_t) {
    net_->writes.pop_front();
    if (!e && !net_->writes.empty()) Write();
  });
}

Client::~Client() { Close(); }

bool Client::connected() const { return net_ && net_->open; }

// The close is posted so the stream is touched only on the network thread. closed_, set by the
// read loop, is awaited for at most 1 s before io is stopped and the thread joined.
void Client::Close() {
  if (!connected()) return;
  Net& n = *net_;
  asio::post(n.io, [&n] {
    if (n.ws.is_open()) n.ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
  });
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 1s, [&] { return closed_; });
  }
  n.io.stop();
  n.thread.join();
  n.open = false;
}

// Messages may split or join lines, so text after the last newline waits in partial_ for the next
// message. Each whole line goes to lines_, and answers also go to answers_.
void Client::OnMessage(const std::string& text) {
  std::lock_guard lock(mutex_);
  partial_ += text;
  for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
    std::string line = partial_.substr(0, nl);
    partial_.erase(0, nl + 1);
    if (IsAnswer(line)) answers_.push_back(line);
    lines_.push_back(std::move(line));
  }
  changed_.notify_all();
}

void Client::OnClosed() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

// The text is copied into the posted handler. A write starts only when the queue was empty;
// otherwise the running write's completion picks it up.
void Client::Send(const std::string& text) {
  if (!connected()) return;
  Net& n = *net_;
  asio::post(n.io, [this, &n, text] {
    n.writes.push_back(text);
    if (n.writes.size() == 1) Write();
  });
}

std::vector<std::string> Client::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

size_t Client::Answers() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

bool Client::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Answers are taken in arrival order through taken_; an empty string means none arrived within
// limit.
std::string Client::Answer(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [&] { return answers_.size() > taken_; })) return "";
  return answers_[taken_++];
}

// The answer returned belongs to this text only when every earlier answer was already taken.
std::string Client::Ask(const std::string& text, std::chrono::milliseconds limit) {
  Send(text);
  return Answer(limit);
}

// Scans lines from index from on each wake and returns the first match. An empty string means
// limit passed, or the connection closed without a match.
std::string Client::WaitFor(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit,
                            size_t from) {
  std::unique_lock lock(mutex_);
  std::string found;
  changed_.wait_for(lock, limit, [&] {
    for (size_t i = from; i < lines_.size(); ++i) {
      if (match(lines_[i])) {
        found = lines_[i];
        return true;
      }
    }
    return closed_;
  });
  return found;
}

// Sends a single synchronous HTTP/1.1 GET with a 10 s limit. Any failure before a response is read
// returns reply as default-constructed, while the server closing right after the response is
// accepted. Header fields come back one per line as name: value.
HttpReply Http(const std::string& host, int port, const std::string& target,
               const std::vector<std::pair<std::string, std::string>>& fields) {
  HttpReply reply;
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  tcp::resolver resolver(io);
  const auto endpoints = resolver.resolve(Unbracketed(host), std::to_string(port), ec);
  if (ec) return reply;
  stream.expires_after(10s);
  stream.connect(endpoints, ec);
  if (ec) return reply;
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, HostField(Unbracketed(host), port));
  for (const auto& [name, value] : fields) request.set(name, value);
  http::write(stream, request, ec);
  if (ec) return reply;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, ec);
  if (ec && ec != http::error::end_of_stream) return reply;
  reply.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    reply.headers += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
  }
  reply.body = response.body();
  return reply;
}

int HttpGet(int port, const std::string& target, std::string* headers) {
  const HttpReply reply = Http("127.0.0.1", port, target);
  if (headers != nullptr) *headers = reply.headers;
  return reply.status;
}

// Runs the simulator through the shell with stderr merged into stdout. Each argument is
// single-quoted, with a quote inside becoming '\'' so it's becomes 'it'\''s'. The code is -1 when
// popen fails or the program does not exit normally.
Outcome RunSim(const std::vector<std::string>& args) {
  std::string command = SimProgram();
  for (const std::string& a : args) {
    command += " '";
    for (char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  command += " 2>&1";
  Outcome r{-1, {}};
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), p)) > 0;) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

// Text after the last newline is dropped, so a\nb gives just a; empty lines are kept.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
    out.push_back(text.substr(pos, nl - pos));
  return out;
}

}  // namespace live
