#include "sim/live/Live.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "sim/live/LiveLoop.h"
#include "sim/live/Server.h"
#include "sim/outputs/View.h"

namespace sim {
namespace embedded {
std::string_view kPanelPage();
std::string_view kPanelScript();
}  // namespace embedded

namespace {

constexpr int kLoopPriority = 10;  // low among real-time threads

std::atomic<bool> stopRequested{false};

extern "C" void OnStopSignal(int) { stopRequested.store(true); }

}  // namespace

// Holds what goes to standard output (the account of what runs before the
// clients come) until Release, so that the server's address comes first.
class HeldOutput {
 public:
  HeldOutput() {
    std::fflush(stdout);
    held_ = std::tmpfile();
    saved_ = held_ != nullptr ? ::dup(STDOUT_FILENO) : -1;
    if (saved_ >= 0 && ::dup2(::fileno(held_), STDOUT_FILENO) < 0) {
      ::close(saved_);
      saved_ = -1;
    }
  }
  ~HeldOutput() { Release(); }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  void Release() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
      std::rewind(held_);
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, held_)) > 0;) std::fwrite(buffer, 1, n, stdout);
      std::fflush(stdout);
    }
    if (held_ != nullptr) std::fclose(held_);
    held_ = nullptr;
  }

 private:
  std::FILE* held_ = nullptr;
  int saved_ = -1;
};

int Serve(const LiveOptions& options) {
  ServerOptions serverOptions;
  serverOptions.listen = options.listen;
  serverOptions.port = options.port;
  serverOptions.token = options.token.empty() ? NewToken() : options.token;
  Server server(serverOptions);

  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGPIPE, SIG_IGN);

  int status = 0;
  {
    LiveLoop loop(options, server);
    std::string error;
    HeldOutput held;
    if (!loop.Prepare(&error)) {
      held.Release();
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    server.SetAssets({{"/", Asset{embedded::kPanelPage(), "text/html; charset=utf-8"}},
                      {"/panel.js", Asset{embedded::kPanelScript(), "text/javascript; charset=utf-8"}},
                      {"/robot.urdf", Asset{ViewRobotDescription(loop.Design()), "application/xml"}}});
    if (!server.Start(&error)) {
      held.Release();
      std::fprintf(stderr, "quelbor-sim: %s\n", error.c_str());
      return 1;
    }
    // On standard error, where a user looks first, and before the account.
    std::fprintf(stderr, "quelbor-sim: serving on %s\n", server.Url().c_str());
    held.Release();
    // The loop sleeps between frames; real-time scheduling wakes it on time on
    // a busy machine. The network threads, started already, keep the normal policy.
    sched_param realtime{};
    realtime.sched_priority = kLoopPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) != 0 && !options.quiet) {
      std::printf("quelbor-sim: no real-time scheduling here; on a busy machine the pace may waver\n");
    }
    loop.Run(stopRequested);
    loop.Shutdown();
    // Ctrl-C stops within half a second, a client that reads nothing included.
    server.Stop(std::chrono::milliseconds(200));
  }
  if (!options.quiet) std::printf("quelbor-sim: stopped\n");
  return status;
}

}  // namespace sim
