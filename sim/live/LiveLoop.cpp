#include "sim/live/LiveLoop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "motionfile/Verdict.h"
#include "sim/host/Printable.h"
#include "sim/inputs/InputFile.h"

namespace sim {

LiveLoop::LiveLoop(const LiveOptions& options, Server& server, AccountWriter& account)
    : options_(options),
      server_(server),
      session_(trace_, [this](uint64_t frame, const std::string& text) { Account(running_ ? frame_ : frame, text); }),
      host_(session_.host()),
      runner_(session_.runner()),
      recorder_(session_.recorder()),
      period_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double, std::milli>(1000.0 / kFramesPerSecond / options.speed))),
      account_(account) {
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

bool LiveLoop::Prepare(const std::atomic<bool>& stop, std::string* error) {
  if (!session_.Configure(options_.robot, options_.designSet ? &options_.design : nullptr, error)) return false;
  // Ctrl-C ends a long line (a wait, a boot at full speed) too.
  runner_.StopWhen(&stop);
  if (options_.scenarioPath.empty()) {
    runner_.PaceBoot(true);
    return RunLine("boot", error);
  }
  std::string all;
  if (!ReadTextFile(options_.scenarioPath, &all, error)) {
    // As the batch run says it.
    *error = "quelbor-sim: " + *error;
    return false;
  }
  int number = 0;
  for (const std::string_view line : SplitLines(all)) {
    ++number;
    if (stop.load()) return true;
    if (!RunLine(line, error)) {
      if (stop.load()) return true;
      *error = options_.scenarioPath + ":" + std::to_string(number) + ": " + *error;
      return false;
    }
  }
  runner_.PaceBoot(true);
  return runner_.Finish(error);
}

void LiveLoop::Run(const std::atomic<bool>& stop) {
  // Robot time goes on from where a start-up scenario left it.
  frame_ = recorder_.Frames();
  running_ = true;
  Clock::time_point start = Clock::now();
  uint64_t tick = 0;
  // From here on the service reads the files the reader read.
  Adopt(folder_.ReadNow(), false);
  folder_.Start();
  size_t lines = 0;  // run since the last frame
  while (!stop.load()) {
    const Clock::time_point due = start + period_ * static_cast<int64_t>(tick + 1);
    // Lines run between frames, until the next frame is due; the robot moves
    // on the frame grid. What is left waits for the next gap.
    while (!stop.load()) {
      const Clock::time_point now = Clock::now();
      if (now >= due) break;
      if (current_ && lines < kLinesPerFrame) {
        RunNextLine();
        ++lines;
        continue;
      }
      if (!work_.empty() && lines < kLinesPerFrame) {
        Inbound next = std::move(work_.front());
        work_.pop_front();
        Begin(std::move(next));
        continue;
      }
      if (current_ || !work_.empty()) {
        // This frame's lines are run: the rest waits in the server's bounded
        // inbox, where a client that sends more is answered busy.
        std::this_thread::sleep_until(due);
        break;
      }
      Inbound message;
      if (!server_.Take(std::min(due, now + std::chrono::milliseconds(50)), &message)) break;
      work_.push_back(std::move(message));
    }
    Greet();
    if (stop.load()) break;
    if (Clock::now() < due) continue;
    ++tick;
    ++frame_;
    lines = 0;
    // Far behind (a stopped process, an overloaded machine): start the grid anew.
    if (Clock::now() - due > 25 * period_) {
      start = Clock::now() - period_ * static_cast<int64_t>(tick);
    }
    Step();
  }
}

void LiveLoop::Shutdown() {
  folder_.Stop();
  server_.CloseInbox();
  // Messages taken and not run: their clients hear why.
  if (current_) server_.Send(current_->client, "error: the server is stopping");
  current_.reset();
  for (const Inbound& m : work_) server_.Send(m.client, "error: the server is stopping");
  work_.clear();
  for (auto& [id, state] : clients_) {
    for (size_t i = 0; i < state.held.size() + (state.waiting ? 1 : 0); ++i) {
      server_.Send(id, "error: the server is stopping");
    }
    state.held.clear();
    state.waiting = false;
  }
  std::string error;
  if (lifecycle_ == Verb::kStart || lifecycle_ == Verb::kBoot) RunLine("stop", &error);
  if (lifecycle_ == Verb::kInit || lifecycle_ == Verb::kStop) RunLine("destroy", &error);
  Broadcast("bye");
}

void LiveLoop::Account(uint64_t frame, const std::string& text) {
  const std::string stamp = Seconds(frame);
  if (!options_.quiet) {
    char head[32];
    std::snprintf(head, sizeof(head), "%9s s  ", stamp.c_str());
    account_.Put(head + text);
  }
  std::string line = "account " + stamp + " " + text;
  Broadcast(line);
  history_.Remember(std::move(line), !recorder_.GoFrames().empty());
}

void LiveLoop::Broadcast(const std::string& line) {
  for (uint64_t id : server_.Clients()) server_.Send(id, line);
}

// One scenario line; the reason of a refusal without the file and line.
bool LiveLoop::RunLine(std::string_view line, std::string* reason) {
  Command c;
  if (!runner_.Read(line, &c, reason)) return false;
  return c.row == nullptr || RunCommand(c, false, reason);
}

// A client's fault lines are refused unless the server allows them: they
// break the service on purpose.
bool LiveLoop::RunCommand(const Command& c, bool fromClient, std::string* reason) {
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
  const bool destroyed = lifecycle_ == Verb::kDestroy;
  if (!runner_.Execute(c, reason)) return false;
  moved_ = vectors_ != movedBefore;
  // The service takes the message and does nothing with it: say so.
  if (destroyed && (c.verb == Verb::kInit || c.verb == Verb::kStart || c.verb == Verb::kBoot)) {
    *reason = std::string(c.row->name) +
              ": refused: the service was destroyed, and starts no more until it is loaded again (restart the "
              "server)";
    return false;
  }
  if (c.row->kind == VerbKind::kLifecycle) lifecycle_ = c.verb;
  return true;
}

void LiveLoop::Begin(Inbound message) {
  const uint64_t id = message.client;
  // A new client is greeted before its first answer.
  if (const auto it = clients_.find(id); it == clients_.end() || !it->second.greeted) Greet();
  ClientState& state = clients_[id];
  if (state.waiting) {
    if (state.held.size() >= kMaxHeld) {
      server_.Send(id, "busy");
    } else {
      state.held.push_back(std::move(message));
    }
    return;
  }
  const std::vector<std::string_view> lines = SplitLines(message.text);
  if (lines.size() > kMaxLines) {
    server_.Send(id, "error: a message holds at most " + std::to_string(kMaxLines) + " lines (this one has " +
                         std::to_string(lines.size()) + ")");
    return;
  }
  Work work{id, message.arrived, {}, 0};
  // Every line is read before any runs: a wrong one stops the whole message.
  for (const std::string_view line : lines) {
    Command c;
    std::string reason;
    if (!runner_.Read(line, &c, &reason)) {
      server_.Send(id, "error: " + reason);
      return;
    }
    if (c.row != nullptr) work.commands.push_back(std::move(c));
  }
  if (work.commands.empty()) {
    server_.Send(id, "ok");
    return;
  }
  current_ = std::move(work);
}

void LiveLoop::RunNextLine() {
  Work& work = *current_;
  const uint64_t id = work.client;
  const Command& c = work.commands[work.next++];
  // The client may have left; its lines still run, as they would have at once.
  const auto client = clients_.find(id);
  ClientState* state = client == clients_.end() ? nullptr : &client->second;
  std::string reason;
  bool ok = true;
  switch (c.verb) {
    case Verb::kJoints:
      if (state != nullptr) {
        state->jointsEvery = c.number == 0 ? 0 : std::lround(kFramesPerSecond / static_cast<double>(c.number));
      }
      server_.Send(id, ChannelsLine(Channels()));
      break;
    case Verb::kTrace:
      if (state != nullptr) state->trace = c.name == "on";
      UpdateTraceCapture();
      break;
    case Verb::kFiles:
      server_.Send(id, FilesLine(files_));
      break;
    case Verb::kStats:
      server_.Send(id, StatsLine(server_.Stats(), intervals_, delays_, account_.Dropped()));
      break;
    case Verb::kWait:
      ok = work.commands.size() == 1 && c.value <= kMaxWaitSeconds;
      if (!ok) {
        reason = "wait: expected [SECONDS], 0 to 3600, in a message of its own";
        break;
      }
      if (state != nullptr) {
        state->waiting = true;
        state->waitUntil = frame_ + static_cast<uint64_t>(std::llround(c.value * kFramesPerSecond));
      }
      current_.reset();
      return;  // answered when the robot is still
    default:
      ok = RunCommand(c, true, &reason);
      // Only a command that sent the robot a vector has a delay to its first frame.
      if (ok && moved_) commandArrivals_.push_back(work.arrived);
  }
  if (!ok) {
    server_.Send(id, "error: " + reason);
    current_.reset();
  } else if (work.next == work.commands.size()) {
    server_.Send(id, "ok");
    current_.reset();
  }
}

// One frame of the robot's time.
void LiveLoop::Step() {
  // A robot with a body lives on when told nothing: it signals every frame.
  if (host_.Connected(Peer::kRobot) && frame_ >= nextReady_ &&
      (host_.robot().Holds() || host_.OwesFirstReady() || recorder_.HasBody())) {
    const Clock::time_point now = Clock::now();
    if (host_.robot().Holds()) {
      for (const Clock::time_point arrived : commandArrivals_) {
        delays_.Add(std::chrono::duration<double>(now - arrived) / period_);
      }
      commandArrivals_.clear();
    }
    if (lastReady_ != Clock::time_point{}) {
      intervals_.Add(std::chrono::duration<double, std::milli>(now - lastReady_).count());
    }
    lastReady_ = now;
    const uint64_t before = host_.robot().FrameClock();
    host_.ReadySignal();
    // A vector of n frames keeps the robot busy for n frames.
    nextReady_ = frame_ + std::max<uint64_t>(1, host_.robot().FrameClock() - before);
  } else if (!host_.robot().Holds()) {
    lastReady_ = {};
  }
  recorder_.CatchUp();
  Settle();
  Stream();
  if (frame_ % kScanEvery == 0) {
    FolderReader::Snapshot files;
    if (folder_.TryTake(&files)) Adopt(std::move(files), true);
  }
}

// A row shows what the robot measured before the frames it played, so the
// ideal robot's rows end a vector early. Once it holds no command and its
// last vector's frames are over, one more row shows where it stands, as a
// batch run's last row does. A robot with a body plays every frame anyway.
void LiveLoop::Settle() {
  if (recorder_.HasBody() || !rows_.any() || host_.robot().Holds() || host_.OwesFirstReady() || frame_ < nextReady_ ||
      rows_.frame() >= recorder_.Frames() || recorder_.Measured().size() != rows_.measured().size()) {
    return;
  }
  rows_.Row(recorder_.Frames(), recorder_.Commanded().data(), recorder_.Measured().data());
}

// Forgets the clients that left and greets the new ones.
void LiveLoop::Greet() {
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
    server_.Send(id, ChannelsLine(Channels()));
    server_.Send(id, FilesLine(files_));
    history_.SendTo(server_, id);
  }
  UpdateTraceCapture();
}

// The clients were greeted just before the frame (Run).
void LiveLoop::Stream() {
  std::string joints;
  std::string body;
  std::string footing;
  for (auto& [id, state] : clients_) {
    if (state.trace) {
      for (const std::string& line : traceLines_) server_.Send(id, "trace " + line);
    }
    if (state.jointsEvery > 0 && frame_ - state.lastJoints >= static_cast<uint64_t>(state.jointsEvery)) {
      state.lastJoints = frame_;
      if (joints.empty()) joints = JointsLine(frame_, rows_);
      server_.Send(id, joints);
      if (rows_.hasBody()) {
        if (body.empty()) body = BodyLine(frame_, rows_.body());
        server_.Send(id, body);
      }
      if (rows_.hasFooting()) {
        if (footing.empty()) footing = FootingLine(frame_, rows_);
        server_.Send(id, footing);
      }
    }
  }
  traceLines_.clear();
  const bool still = !host_.robot().Holds() && !host_.OwesFirstReady();
  for (auto& [id, state] : clients_) {
    if (!state.waiting || (!still && frame_ < state.waitUntil)) continue;
    state.waiting = false;
    server_.Send(id, still ? "ok" : "error: wait: the robot still moves");
    // What came behind the wait runs now, in order, within the loop's budget.
    for (Inbound& held : state.held) work_.push_back(std::move(held));
    state.held.clear();
  }
}

void LiveLoop::UpdateTraceCapture() {
  const bool any = std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c.second.trace; });
  trace_.SetLines(any ? &traceLines_ : nullptr);
}

const std::vector<Channel>& LiveLoop::Channels() {
  if (channels_.empty()) channels_ = ChannelsOf(Design());
  return recorder_.Channels().empty() ? channels_ : recorder_.Channels();
}

// The motion files a play line can name, read off the loop; the list goes
// out again when any changes.
void LiveLoop::Adopt(FolderReader::Snapshot files, bool announce) {
  files_ = std::move(files);
  host_.HoldFiles(files_.files);
  if (files_.overflow && !overflowTold_) {
    overflowTold_ = true;
    Account(frame_, "the motion folder holds more than " + std::to_string(FolderReader::kMaxHeldBytes >> 20) +
                        " MiB of motion files; the files beyond are not offered");
  }
  if (announce) Broadcast(FilesLine(files_));
}

}  // namespace sim
