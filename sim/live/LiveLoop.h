// The live loop: runs the service on the frame grid at the robot's pace,
// answers the clients' lines between frames, and streams the account, the
// joints and the trace to them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/host/Trace.h"
#include "sim/live/AccountWriter.h"
#include "sim/live/FolderReader.h"
#include "sim/live/History.h"
#include "sim/live/Live.h"
#include "sim/live/LiveLines.h"
#include "sim/live/RunningSpread.h"
#include "sim/live/Server.h"
#include "sim/scenario/Session.h"

namespace sim {

class LiveLoop {
 public:
  // A message holds at most this many lines; the loop runs at most this many
  // client lines a frame, and carries the rest to the next gap.
  static constexpr size_t kMaxLines = 64;
  static constexpr size_t kLinesPerFrame = 64;

  // The account goes to `account` (unless quiet).
  LiveLoop(const LiveOptions& options, Server& server, AccountWriter& account);

  // The scenario, at full speed, before the clients come; else a boot that
  // the clients see at the robot's pace. Ends early, with true, once `stop`
  // is set.
  bool Prepare(const std::atomic<bool>& stop, std::string* error);
  // Until `stop` is set.
  void Run(const std::atomic<bool>& stop);
  // Stops and destroys the service in order, in the clients' view.
  void Shutdown();

  DesignId Design() const { return session_.Design(); }

 private:
  using Clock = std::chrono::steady_clock;

  struct ClientState {
    bool greeted = false;
    long jointsEvery = 0;  // frames between joint lines; 0: none
    uint64_t lastJoints = 0;
    bool trace = false;
    bool waiting = false;
    uint64_t waitUntil = 0;
    std::vector<Inbound> held;  // messages behind a wait
  };

  // A client's message under way, line by line.
  struct Work {
    uint64_t client = 0;
    Clock::time_point arrived;
    std::vector<Command> commands;
    size_t next = 0;
  };

  // Before the loop runs, a start-up scenario's lines are stamped with the
  // robot time they reached; then with the loop's frame.
  void Account(uint64_t frame, const std::string& text);
  void Broadcast(const std::string& line);
  bool RunLine(std::string_view line, std::string* reason);
  bool RunCommand(const Command& c, bool fromClient, std::string* reason);
  // Reads a message's lines, or holds it behind its client's wait.
  void Begin(Inbound message);
  // The next line of the message under way; its answer after its last line.
  void RunNextLine();
  void Step();
  void Settle();
  void Greet();
  void Stream();
  void UpdateTraceCapture();
  const std::vector<Channel>& Channels();
  void Adopt(FolderReader::Snapshot files, bool announce);

  static constexpr size_t kMaxHeld = 16;
  static constexpr double kMaxWaitSeconds = 3600;
  static constexpr uint64_t kScanEvery = 62;  // half a second

  const LiveOptions& options_;
  Server& server_;
  Trace trace_;
  Session session_;
  Host& host_;
  ScenarioRunner& runner_;
  Recorder& recorder_;
  LastRow rows_;
  Clock::duration period_;
  uint64_t frame_ = 0;
  bool running_ = false;
  uint64_t nextReady_ = 0;
  Verb lifecycle_ = Verb::kDesign;  // the last lifecycle line; kDesign: none
  AccountWriter& account_;
  AccountHistory history_;
  std::map<uint64_t, ClientState> clients_;
  std::deque<Inbound> work_;  // taken from the server, not begun yet
  std::optional<Work> current_;
  std::vector<std::string> traceLines_;
  std::vector<Channel> channels_;
  FolderReader folder_{options_.motionDir};
  FolderReader::Snapshot files_;
  bool overflowTold_ = false;
  uint64_t vectors_ = 0;  // command vectors that moved a joint
  std::map<PrimitiveId, int32_t> lastSent_;
  bool moved_ = false;  // the last command sent one
  std::vector<Clock::time_point> commandArrivals_;
  Clock::time_point lastReady_{};
  RunningSpread intervals_{1e6};  // milliseconds, kept in nanoseconds
  RunningSpread delays_{1e6};     // frames
};

}  // namespace sim
