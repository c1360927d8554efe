#include "sim/live/Live.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "sim/live/AccountWriter.h"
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
// clients come) in a file until Restore, so that the server's address comes
// first; the account's writer then sends it on.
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
  ~HeldOutput() {
    if (std::FILE* rest = Restore()) std::fclose(rest);
  }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  // Standard output as it was; the file of what was held (null: none), now the caller's.
  std::FILE* Restore() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    std::FILE* held = held_;
    held_ = nullptr;
    return held;
  }

 private:
  std::FILE* held_ = nullptr;
  int saved_ = -1;
};

// A stop's account still goes out while standard output takes it; a blocked
// one holds the exit up this long at most.
constexpr auto kAccountGrace = std::chrono::milliseconds(150);

int Serve(const LiveOptions& options) {
  ServerOptions serverOptions;
  serverOptions.listen = options.listen;
  serverOptions.port = options.port;
  serverOptions.token = options.token.empty() ? NewToken() : options.token;
  Server server(serverOptions);

  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  // A port in use is told before anything runs.
  if (!server.Listen(&error)) {
    std::fprintf(stderr, "quelbor-sim: %s\n", error.c_str());
    return 1;
  }
  AccountWriter account(STDOUT_FILENO);
  const auto say = [&](const char* line) {
    if (!options.quiet) account.Put(line);
  };
  {
    LiveLoop loop(options, server, account);
    HeldOutput held;
    const bool prepared = loop.Prepare(stopRequested, &error);
    if (stopRequested.load()) {
      // Ctrl-C in the start-up: the account so far, the stop and destroy, and out.
      account.Start(held.Restore());
      loop.Shutdown();
      say("quelbor-sim: stopped");
      account.Stop(kAccountGrace);
      return 0;
    }
    if (!prepared) {
      account.Start(held.Restore());
      account.Stop(kAccountGrace);
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    server.SetAssets({{"/", Asset{embedded::kPanelPage(), "text/html; charset=utf-8"}},
                      {"/panel.js", Asset{embedded::kPanelScript(), "text/javascript; charset=utf-8"}},
                      {"/robot.urdf", Asset{ViewRobotDescription(loop.Design()), "application/xml"}}});
    if (!server.Start(&error)) {
      account.Start(held.Restore());
      account.Stop(kAccountGrace);
      std::fprintf(stderr, "quelbor-sim: %s\n", error.c_str());
      return 1;
    }
    // On standard error, where a user looks first, and before the account.
    std::fprintf(stderr, "quelbor-sim: serving on %s\n", server.Url().c_str());
    // From here on the loop never writes standard output itself: a reader
    // that stops reading cannot stall a frame.
    account.Start(held.Restore());
    // The loop sleeps between frames; real-time scheduling wakes it on time on
    // a busy machine. The network threads, started already, keep the normal policy.
    sched_param realtime{};
    realtime.sched_priority = kLoopPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) != 0) {
      say("quelbor-sim: no real-time scheduling here; on a busy machine the pace may waver");
    }
    loop.Run(stopRequested);
    loop.Shutdown();
    // Ctrl-C stops within half a second, a client that reads nothing included.
    server.Stop(std::chrono::milliseconds(200));
  }
  say("quelbor-sim: stopped");
  account.Stop(kAccountGrace);
  return 0;
}

}  // namespace sim
