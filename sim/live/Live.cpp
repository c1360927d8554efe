#include "sim/live/Live.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "motionfile/Verdict.h"
#include "sim/host/Host.h"
#include "sim/host/Joints.h"
#include "sim/host/Trace.h"
#include "sim/live/FolderReader.h"
#include "sim/live/Server.h"
#include "sim/outputs/View.h"
#include "sim/scenario/Recorder.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/Session.h"

namespace sim {
namespace embedded {
std::string_view kPanelPage();
std::string_view kPanelScript();
}  // namespace embedded

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLoopPriority = 10;  // low among real-time threads

std::atomic<bool> stopRequested{false};

extern "C" void OnStopSignal(int) { stopRequested.store(true); }

std::string Seconds(uint64_t frame) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.3f", static_cast<double>(frame) / kFramesPerSecond);
  return buf;
}

// The percentiles of a sample, for the stats line.
std::string Spread(std::vector<double> v, const char* unit) {
  if (v.empty()) return "none";
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))]; };
  char buf[160];
  std::snprintf(buf, sizeof(buf), "n %zu p50 %.3f p99 %.3f max %.3f %s", v.size(), at(0.5), at(0.99), v.back(), unit);
  return buf;
}

// Keeps the last row of angles, which the joint stream samples.
class LastRow : public RowSink {
 public:
  void Begin(const std::vector<Channel>& channels) override {
    commanded_.assign(channels.size(), std::nan(""));
    measured_.assign(channels.size(), 0.0);
  }
  void Row(uint64_t, const double* commanded, const double* measured) override {
    std::copy(commanded, commanded + commanded_.size(), commanded_.begin());
    std::copy(measured, measured + measured_.size(), measured_.begin());
  }
  void BeginBody() override { hasBody_ = true; }
  void Body(uint64_t, const BodyState& body) override { body_ = body; }
  const std::vector<double>& commanded() const { return commanded_; }
  const std::vector<double>& measured() const { return measured_; }
  bool hasBody() const { return hasBody_; }
  const BodyState& body() const { return body_; }

 private:
  std::vector<double> commanded_;
  std::vector<double> measured_;
  bool hasBody_ = false;
  BodyState body_;
};

class LiveLoop {
 public:
  LiveLoop(const LiveOptions& options, Server& server)
      : options_(options),
        server_(server),
        session_(trace_, [this](uint64_t, const std::string& text) { Account(text); }),
        host_(session_.host()),
        runner_(session_.runner()),
        recorder_(session_.recorder()),
        period_(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(1000.0 / kFramesPerSecond / options.speed))) {
    host_.SetMotionDirectory(options.motionDir);
    host_.SetModulePath(options.modulePath);
    recorder_.ShowLog(options.log);
    recorder_.AddSink(&rows_);
    runner_.AllowLive(true);
    session_.OnEvent([this](const Event& e) {
      // A vector that moves a joint: a frame away from where it was last sent.
      if (e.event != "vector" || e.subject != ServiceNameOf(Peer::kRobot)) return;
      bool moves = false;
      for (const VectorEntry& entry : e.entries) {
        if (entry.frames.empty()) continue;
        const auto [last, first] = lastSent_.try_emplace(entry.primitive, entry.frames.front());
        for (const int32_t f : entry.frames) moves = moves || f != last->second || first;
        last->second = entry.frames.back();
      }
      vectors_ += moves;
    });
  }

  // The scenario, at full speed, before the clients come; else a boot that
  // the clients see at the robot's pace.
  bool Prepare(std::string* error) {
    if (!session_.Configure(options_.robot, options_.designSet ? &options_.design : nullptr, error)) return false;
    if (options_.scenarioPath.empty()) {
      runner_.PaceBoot(true);
      return RunLine("boot", error);
    }
    std::ifstream in(options_.scenarioPath, std::ios::binary);
    if (!in) {
      *error = "cannot read " + options_.scenarioPath + ": " + std::strerror(errno);
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    int number = 0;
    for (const std::string_view line : SplitLines(all)) {
      ++number;
      if (!RunLine(line, error)) {
        *error = options_.scenarioPath + ":" + std::to_string(number) + ": " + *error;
        return false;
      }
    }
    runner_.PaceBoot(true);
    return runner_.Finish(error);
  }

  void Run() {
    Clock::time_point start = Clock::now();
    uint64_t tick = 0;
    // From here on the service reads the files the reader read.
    Adopt(folder_.ReadNow(), false);
    folder_.Start();
    while (!stopRequested.load()) {
      const Clock::time_point due = start + period_ * static_cast<int64_t>(tick + 1);
      Inbound message;
      // Lines are run as they arrive; the robot moves on the frame grid.
      while (!stopRequested.load() &&
             server_.Take(std::min(due, Clock::now() + std::chrono::milliseconds(50)), &message)) {
        Handle(message);
      }
      Greet();
      if (stopRequested.load()) break;
      if (Clock::now() < due) continue;
      ++tick;
      ++frame_;
      // Far behind (a stopped process, an overloaded machine): start the grid anew.
      if (Clock::now() - due > 25 * period_) {
        start = Clock::now() - period_ * static_cast<int64_t>(tick);
      }
      Step();
    }
  }

  bool SecondDesign() const { return session_.SecondDesign(); }

  // Stops and destroys the service in order, in the clients' view.
  void Shutdown() {
    folder_.Stop();
    server_.CloseInbox();
    std::string error;
    if (lifecycle_ == Verb::kStart || lifecycle_ == Verb::kBoot) RunLine("stop", &error);
    if (lifecycle_ == Verb::kInit || lifecycle_ == Verb::kStop) RunLine("destroy", &error);
    Broadcast("bye");
  }

 private:
  struct ClientState {
    bool greeted = false;
    long jointsEvery = 0;  // frames between joint lines; 0: none
    uint64_t lastJoints = 0;
    bool trace = false;
    bool waiting = false;
    uint64_t waitUntil = 0;
    std::vector<Inbound> held;  // messages behind a wait
  };

  void Account(const std::string& text) {
    const std::string stamp = Seconds(frame_);
    if (!options_.quiet) {
      std::printf("%9s s  %s\n", stamp.c_str(), text.c_str());
      std::fflush(stdout);
    }
    std::string line = "account " + stamp + " " + text;
    Broadcast(line);
    Remember(std::move(line));
  }

  // What a client that comes late is told first: the account from the
  // start to "GO", and its last lines after that.
  void Remember(std::string line) {
    if (!booted_) {
      if (bootLines_.size() < kHistoryLines) bootLines_.push_back(std::move(line));
      booted_ = !recorder_.GoFrames().empty();
      return;
    }
    recentLines_.push_back(std::move(line));
    if (recentLines_.size() > kHistoryLines) {
      recentLines_.pop_front();
      ++linesLeftOut_;
    }
  }

  void SendHistory(uint64_t id) {
    for (const std::string& line : bootLines_) server_.Send(id, line);
    if (linesLeftOut_ > 0) {
      // Stamped as the first line kept.
      const std::string& first = recentLines_.front();
      const size_t stamp = first.find(' ', first.find(' ') + 1);
      server_.Send(id, first.substr(0, stamp) + " (" + std::to_string(linesLeftOut_) +
                           (linesLeftOut_ == 1 ? " line" : " lines") + " of the account left out here)");
    }
    for (const std::string& line : recentLines_) server_.Send(id, line);
  }

  void Broadcast(const std::string& line) {
    for (uint64_t id : server_.Clients()) server_.Send(id, line);
  }

  // One scenario line; the reason of a refusal without the file and line.
  bool RunLine(std::string_view line, std::string* reason) {
    Command c;
    if (!runner_.Read(line, &c, reason)) return false;
    return c.row == nullptr || RunCommand(c, false, reason);
  }

  // A client's fault lines are refused unless the server allows them: they
  // break the service on purpose.
  bool RunCommand(const Command& c, bool fromClient, std::string* reason) {
    if (c.verb == Verb::kReady || c.verb == Verb::kRun) {
      *reason = std::string(c.row->name) + ": the live robot signals ready at its own pace";
      return false;
    }
    if (fromClient && c.row->kind == VerbKind::kFault && !options_.allowFaults) {
      *reason =
          std::string(c.row->name) + ": fault lines are refused from clients (start the server with --allow-faults)";
      return false;
    }
    if (c.verb == Verb::kPlay) {
      if (const auto big = files_.tooLarge.find(c.name); big != files_.tooLarge.end()) {
        *reason = "play: " + Printable(c.name) + " is " + std::to_string(big->second) +
                  " bytes, larger than any motion file a design can load (" + std::to_string(mtn::kMaxFileBytes) +
                  " bytes)";
        return false;
      }
    }
    const uint64_t movedBefore = vectors_;
    if (!runner_.Execute(c, reason)) return false;
    moved_ = vectors_ != movedBefore;
    if (c.row->kind == VerbKind::kLifecycle) lifecycle_ = c.verb;
    return true;
  }

  ClientState& StateOf(uint64_t client) { return clients_[client]; }

  void Handle(Inbound& message) {
    Greet();
    ClientState& state = StateOf(message.client);
    if (state.waiting) {
      if (state.held.size() >= kMaxHeld) {
        server_.Send(message.client, "busy");
      } else {
        state.held.push_back(std::move(message));
      }
      return;
    }
    Answer(message, state);
  }

  void Answer(const Inbound& message, ClientState& state) {
    const uint64_t id = message.client;
    std::vector<Command> commands;
    for (const std::string_view line : SplitLines(message.text)) {
      Command c;
      std::string reason;
      if (!runner_.Read(line, &c, &reason)) {
        server_.Send(id, "error: " + reason);
        return;
      }
      if (c.row != nullptr) commands.push_back(std::move(c));
    }
    for (const Command& c : commands) {
      std::string reason;
      bool ok = true;
      switch (c.verb) {
        case Verb::kJoints:
          state.jointsEvery = c.number == 0 ? 0 : std::lround(kFramesPerSecond / static_cast<double>(c.number));
          server_.Send(id, ChannelsLine());
          break;
        case Verb::kTrace:
          state.trace = c.name == "on";
          UpdateTraceCapture();
          break;
        case Verb::kFiles:
          server_.Send(id, FilesLine());
          break;
        case Verb::kStats:
          server_.Send(id, StatsLine());
          break;
        case Verb::kWait:
          ok = commands.size() == 1 && c.value <= kMaxWaitSeconds;
          if (!ok) {
            reason = "wait: expected [SECONDS], 0 to 3600, in a message of its own";
            break;
          }
          state.waiting = true;
          state.waitUntil = frame_ + static_cast<uint64_t>(std::llround(c.value * kFramesPerSecond));
          return;  // answered when the robot is still
        default:
          ok = RunCommand(c, true, &reason);
          // Only a command that sent the robot a vector has a delay to its first frame.
          if (ok && moved_) commandArrivals_.push_back(message.arrived);
      }
      if (!ok) {
        server_.Send(id, "error: " + reason);
        return;
      }
    }
    server_.Send(id, "ok");
  }

  // One frame of the robot's time.
  void Step() {
    // A robot with a body lives on when told nothing: it signals every frame.
    if (host_.Connected(Peer::kRobot) && frame_ >= nextReady_ &&
        (host_.robot().Holds() || host_.OwesFirstReady() || recorder_.HasBody())) {
      const Clock::time_point now = Clock::now();
      if (host_.robot().Holds()) {
        for (const Clock::time_point arrived : commandArrivals_) {
          delays_.push_back(std::chrono::duration<double>(now - arrived) / period_);
        }
        commandArrivals_.clear();
      }
      if (lastReady_ != Clock::time_point{}) {
        intervals_.push_back(std::chrono::duration<double, std::milli>(now - lastReady_).count());
        if (intervals_.size() > kMaxSamples) intervals_.erase(intervals_.begin(), intervals_.begin() + kMaxSamples / 2);
      }
      if (delays_.size() > kMaxSamples) delays_.erase(delays_.begin(), delays_.begin() + kMaxSamples / 2);
      lastReady_ = now;
      const uint64_t before = host_.robot().FrameClock();
      host_.ReadySignal();
      // A vector of n frames keeps the robot busy for n frames.
      nextReady_ = frame_ + std::max<uint64_t>(1, host_.robot().FrameClock() - before);
    } else if (!host_.robot().Holds()) {
      lastReady_ = {};
    }
    recorder_.CatchUp();
    Stream();
    if (frame_ % kScanEvery == 0) {
      FolderReader::Snapshot files;
      if (folder_.TryTake(&files)) Adopt(std::move(files), true);
    }
  }

  // Forgets the clients that left and greets the new ones.
  void Greet() {
    const std::vector<uint64_t> ids = server_.Clients();
    for (auto it = clients_.begin(); it != clients_.end();) {
      it = std::find(ids.begin(), ids.end(), it->first) == ids.end() ? clients_.erase(it) : std::next(it);
    }
    for (uint64_t id : ids) {
      ClientState& state = clients_[id];
      if (state.greeted) continue;
      state.greeted = true;
      state.lastJoints = frame_;
      server_.Send(id, "design " + host_.design());
      server_.Send(id, ChainsLine());
      server_.Send(id, ChannelsLine());
      server_.Send(id, FilesLine());
      SendHistory(id);
    }
    UpdateTraceCapture();
  }

  void Stream() {
    Greet();
    std::string joints;
    std::string body;
    for (auto& [id, state] : clients_) {
      if (state.trace) {
        for (const std::string& line : traceLines_) server_.Send(id, "trace " + line);
      }
      if (state.jointsEvery > 0 && frame_ - state.lastJoints >= static_cast<uint64_t>(state.jointsEvery)) {
        state.lastJoints = frame_;
        if (joints.empty()) joints = JointsLine();
        server_.Send(id, joints);
        if (rows_.hasBody()) {
          if (body.empty()) body = BodyLine();
          server_.Send(id, body);
        }
      }
    }
    traceLines_.clear();
    const bool still = !host_.robot().Holds() && !host_.OwesFirstReady();
    for (auto& [id, state] : clients_) {
      if (!state.waiting || (!still && frame_ < state.waitUntil)) continue;
      state.waiting = false;
      server_.Send(id, still ? "ok" : "error: wait: the robot still moves");
      std::vector<Inbound> held = std::move(state.held);
      state.held.clear();
      for (size_t i = 0; i < held.size(); ++i) {
        if (state.waiting) {
          state.held.insert(state.held.end(), std::make_move_iterator(held.begin() + static_cast<long>(i)),
                            std::make_move_iterator(held.end()));
          break;
        }
        Answer(held[i], state);
      }
    }
  }

  void UpdateTraceCapture() {
    const bool any = std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c.second.trace; });
    trace_.SetLines(any ? &traceLines_ : nullptr);
  }

  const std::vector<Channel>& Channels() {
    if (channels_.empty()) channels_ = ChannelsOf(SecondDesign());
    return recorder_.Channels().empty() ? channels_ : recorder_.Channels();
  }

  // Each joint's name, key and chain (an index into the chains line).
  std::string ChannelsLine() {
    std::string line = "channels";
    for (const Channel& c : Channels()) {
      line += " ";
      line += c.name;
      line += ":";
      line += std::to_string(c.key);
      line += ":";
      line += std::to_string(c.chain);
    }
    return line;
  }

  static std::string ChainsLine() {
    std::string line = "chains";
    for (int c = 0; c < kNumChains; ++c) {
      line += c == 0 ? " " : "|";
      line += ChainName(c);
    }
    return line;
  }

  std::string JointsLine() {
    std::string line = "joints " + Seconds(frame_);
    const auto put = [&line](double v) {
      if (std::isnan(v)) {
        line += " -";
        return;
      }
      char buf[32];
      std::snprintf(buf, sizeof(buf), " %.2f", v);
      line += buf;
    };
    const std::vector<double>& c = rows_.commanded();
    const std::vector<double>& m = rows_.measured();
    for (size_t i = 0; i < c.size() && i < m.size(); ++i) {
      put(c[i]);
      put(m[i]);
    }
    return line;
  }

  // The body's position in metres, its roll, pitch and yaw in degrees, and
  // legs 1 to 4 on the ground (1) or not (0).
  std::string BodyLine() const {
    const BodyState& b = rows_.body();
    const BodyAngles a = AnglesOf(b);
    char buf[160];
    // The robot reports front left, front right, rear left, rear right; legs 1 to 4
    // are front left, rear left, front right, rear right.
    std::snprintf(buf, sizeof(buf), "body %s %.4f %.4f %.4f %.2f %.2f %.2f %d %d %d %d", Seconds(frame_).c_str(),
                  b.position[0], b.position[1], b.position[2], a.roll, a.pitch, a.yaw, b.footContact[0] ? 1 : 0,
                  b.footContact[2] ? 1 : 0, b.footContact[1] ? 1 : 0, b.footContact[3] ? 1 : 0);
    return buf;
  }

  std::string StatsLine() const {
    const ServerStats s = server_.Stats();
    return "stats ready-interval " + Spread(intervals_, "ms") + "; command-to-frame " + Spread(delays_, "frames") +
           "; messages " + std::to_string(s.received) + " busy " + std::to_string(s.busy) + " refused " +
           std::to_string(s.refused) + " dropped " + std::to_string(s.dropped);
  }

  std::string FilesLine() const {
    std::string line = "files";
    for (const auto& [name, bytes] : files_.files) line += " " + name;
    return line;
  }

  // The motion files a play line can name, read off the loop; the list goes
  // out again when any changes.
  void Adopt(FolderReader::Snapshot files, bool announce) {
    files_ = std::move(files);
    host_.HoldFiles(files_.files);
    if (files_.overflow && !overflowTold_) {
      overflowTold_ = true;
      Account("the motion folder holds more than " + std::to_string(FolderReader::kMaxHeldBytes >> 20) +
              " MiB of motion files; the files beyond are not offered");
    }
    if (announce) Broadcast(FilesLine());
  }

  static constexpr size_t kMaxHeld = 16;
  static constexpr size_t kHistoryLines = 200;
  static constexpr double kMaxWaitSeconds = 3600;
  static constexpr size_t kMaxSamples = 1 << 16;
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
  uint64_t nextReady_ = 0;
  Verb lifecycle_ = Verb::kDesign;  // the last lifecycle line; kDesign: none
  bool booted_ = false;
  std::vector<std::string> bootLines_;
  std::deque<std::string> recentLines_;
  uint64_t linesLeftOut_ = 0;
  std::map<uint64_t, ClientState> clients_;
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
  std::vector<double> intervals_;
  std::vector<double> delays_;
};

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
                      {"/robot.urdf", Asset{ViewRobotDescription(loop.SecondDesign()), "application/xml"}}});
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
    loop.Run();
    loop.Shutdown();
    // Ctrl-C stops within half a second, a client that reads nothing included.
    server.Stop(std::chrono::milliseconds(200));
  }
  if (!options.quiet) std::printf("quelbor-sim: stopped\n");
  return status;
}

}  // namespace sim
