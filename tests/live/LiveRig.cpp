#include "LiveRig.h"

#include <civetweb.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "mtnwriter/MotionSet.h"

namespace live {

TempDir::TempDir() : path_(mtn::MakeTempDir("quelbor-live-")) {}

TempDir::~TempDir() { mtn::RemoveTree(path_); }

std::string TempDir::Write(const std::string& name, const std::string& text) const {
  const std::string file = path_ + "/" + name;
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::string SimProgram() { return QUELBOR_SIM; }
std::string SampleDir() { return std::string(QUELBOR_SAMPLES) + "/plq6000"; }

ServerProcess::ServerProcess(const ServeOptions& options) {
  std::vector<std::string> args = {SimProgram(), "--serve", "--port", "0", "--token", kToken};
  args.insert(args.end(), options.args.begin(), options.args.end());
  bool motionDir = false;
  for (const std::string& a : options.args) motionDir = motionDir || a == "--motion-dir";
  if (!motionDir) args.insert(args.end(), {"--motion-dir", SampleDir()});
  if (options.bootFirst) args.push_back(dir_.Write("boot.scn", "boot\n"));

  // The sanitizers' quarantine would hide what the memory check looks for.
  std::vector<std::string> env;
  bool asan = false;
  for (char** e = environ; *e != nullptr; ++e) {
    env.emplace_back(*e);
    if (env.back().rfind("ASAN_OPTIONS=", 0) == 0) {
      env.back() += ":quarantine_size_mb=4";
      asan = true;
    }
  }
  if (!asan) env.emplace_back("ASAN_OPTIONS=quarantine_size_mb=4");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  out_ = pipeFds[0];
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out_, buf, sizeof(buf));
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      output_.append(buf, static_cast<size_t>(n));
      changed_.notify_all();
    }
  });
  const std::string marker = "serving on http://127.0.0.1:";
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, 60s, [&] { return output_.find(marker) != std::string::npos; });
  const size_t at = output_.find(marker);
  if (at != std::string::npos) port_ = std::atoi(output_.c_str() + at + marker.size());
}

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
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) ::close(out_);
}

std::string ServerProcess::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + kToken; }

std::string ServerProcess::Output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

int ServerProcess::Interrupt(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGINT);
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (reader_.joinable()) reader_.join();
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

long ServerProcess::ResidentKiB() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

bool IsAnswer(const std::string& line) { return line == "ok" || line == "busy" || line.rfind("error: ", 0) == 0; }

Client::Client(int port, const std::string& query, const char* origin) {
  mg_init_library(0);
  char error[256] = "";
  const std::string path = "/ws" + query;
  conn_ = mg_connect_websocket_client("127.0.0.1", port, 0, error, sizeof(error), path.c_str(), origin, &Client::OnData,
                                      &Client::OnClose, this);
  error_ = error;
}

Client::~Client() { Close(); }

void Client::Close() {
  if (conn_ == nullptr) return;
  // Closing first from this side spares the reader thread its poll timeout.
  static constexpr char kNormal[] = "\x03\xe8";
  mg_websocket_client_write(conn_, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, kNormal, 2);
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 1s, [&] { return closed_; });
  }
  mg_close_connection(conn_);
  conn_ = nullptr;
}

int Client::OnData(mg_connection*, int bits, char* data, size_t size, void* self) {
  auto& c = *static_cast<Client*>(self);
  if ((bits & 0x0F) == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  std::lock_guard lock(c.mutex_);
  c.partial_.append(data, size);
  for (size_t nl; (nl = c.partial_.find('\n')) != std::string::npos;) {
    std::string line = c.partial_.substr(0, nl);
    c.partial_.erase(0, nl + 1);
    if (IsAnswer(line)) c.answers_.push_back(line);
    c.lines_.push_back(std::move(line));
  }
  c.changed_.notify_all();
  return 1;
}

void Client::OnClose(const mg_connection*, void* self) {
  auto& c = *static_cast<Client*>(self);
  std::lock_guard lock(c.mutex_);
  c.closed_ = true;
  c.changed_.notify_all();
}

void Client::Send(const std::string& text) {
  if (conn_ != nullptr) mg_websocket_client_write(conn_, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
}

std::string Client::Answer(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [&] { return answers_.size() > taken_; })) return "";
  return answers_[taken_++];
}

std::string Client::Ask(const std::string& text, std::chrono::milliseconds limit) {
  Send(text);
  return Answer(limit);
}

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

int HttpGet(int port, const std::string& target, std::string* headers) {
  char error[256] = "";
  mg_connection* conn = mg_download("127.0.0.1", port, 0, error, sizeof(error),
                                    "GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", target.c_str());
  if (conn == nullptr) return 0;
  const mg_response_info* info = mg_get_response_info(conn);
  const int status = info != nullptr ? info->status_code : 0;
  if (headers != nullptr && info != nullptr) {
    headers->clear();
    for (int i = 0; i < info->num_headers; ++i) {
      *headers += std::string(info->http_headers[i].name) + ": " + info->http_headers[i].value + "\n";
    }
  }
  mg_close_connection(conn);
  return status;
}

}  // namespace live
