// The scenario language: one command per line, "#" starts a comment, tokens
// are split on white space, and a token in double quotes ("KTV-3 ") may hold
// blanks and "#". The commands, their arguments, kinds, help, reader, runner
// and written form are the rows of CommandTable(): a new command is one row.
#pragma once

#include <atomic>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/Wire.h"
#include "sim/host/Printable.h"

#include "sim/host/Host.h"
#include "sim/host/Trace.h"

namespace sim {

// What a line does, as the account and live use tell verbs apart.
enum class VerbKind : uint8_t {
  kConfig,     // configures the service's construction or the host
  kLifecycle,  // a lifecycle message (boot is init and start)
  kCommand,    // a message on a command connection, or a hand on a joint
  kFault,      // makes a platform call fail
  kClock,      // lets robot time pass
  kLive,       // only live use knows it
};

enum class Verb : uint8_t {
  kDesign,
  kDesignFails,
  kRobot,
  kFailOpen,
  kFailVector,
  kFailMemory,
  kFailFopen,
  kShortRead,
  kFailRead,
  kPose,
  kInit,
  kStart,
  kStop,
  kDestroy,
  kBoot,
  kReady,
  kRun,
  kMover,
  kPlay,
  kBatch,
  kSend,
  kWait,
  kJoints,
  kTrace,
  kFiles,
  kStats,
};

// How the account tells a line that the service took.
enum class Telling : uint8_t {
  kNothing,  // configuration and the clock: no line
  kVerb,     // the verb alone ("init")
  kBoot,     // what boot does
  kFault,    // "fault: " and the line
  kJoint,    // a joint command, with what the service does with it
  kMotion,   // a motion-file command, likewise
  kBatch,    // a batch
  kRaw,      // raw bytes
  kHand,     // a hand moves a joint
};

struct CommandRow;
class ScenarioRunner;

// A scenario line, read once: its row of the command table and its decoded
// arguments. Everything downstream (the runner, the account, live use, the
// fuzz seeds) works from this, never from the text again.
struct Command {
  const CommandRow* row = nullptr;
  Verb verb = Verb::kDesign;
  std::string name;        // design or motion name, fault's file name, joint locator, robot kind, on/off
  std::string jointToken;  // a joint as written (key or locator), for fail-read and pose
  int64_t number = 0;      // N, MAX, COUNT, SIZE, RATE; the play count
  bool hasNumber = false;  // an optional number was given
  int64_t frames = 16;     // play's frames per vector
  OStatus status = 0;
  double value = 0;    // pose degrees, wait seconds
  char letter = 0;     // mover
  uint8_t key = 0;     // mover
  int16_t amount = 0;  // mover's value
  Peer peer = Peer::kMover;
  std::vector<unsigned char> bytes;  // the message a command line sends
  wire::Batch batch;                 // a batch line's values
};

// Sees each line the runner takes, before it runs and after.
class LineObserver {
 public:
  virtual ~LineObserver() = default;
  virtual void BeforeCommand(const Command& c) = 0;
  virtual void AfterCommand(const Command& c, bool ok) = 0;
  // Robot time passed within a long line that can be stopped.
  virtual void TimePassed() {}
};

// One row of the command table: the verb, its arguments, when it may run,
// its kind, how the account tells it, its help, and the three things done
// with its lines: read, run and written back.
struct CommandRow {
  using Tokens = std::vector<std::string_view>;
  // The arguments into `c` (the argument count is checked before); false
  // with the reason for a bad one.
  using Reader = bool (ScenarioRunner::*)(const Tokens& t, Command* c, std::string* reason) const;
  using Runner = bool (ScenarioRunner::*)(const Command& c, std::string* reason);
  // Appends " ARG" for each argument, written so that it reads back the same.
  using Writer = void (*)(const Command& c, std::string* out);

  enum class Phase : uint8_t {
    kBeforeLoad,  // configures the service's construction
    kAnyTime,     // configures the host, loaded or not
    kLoaded,      // loads the service first if no line did
  };
  Verb verb;
  std::string_view name;
  std::string_view arguments;  // as the usage shows them
  int minArgs, maxArgs;        // -1: the reader checks them
  Phase phase;
  VerbKind kind;
  Telling telling;
  std::string_view help;
  Reader read;
  Runner run;
  Writer write;
};

// The command table, one row per verb.
std::span<const CommandRow> CommandTable();
const CommandRow& RowOf(Verb verb);

// The tokens of a line, up to its comment: split on blanks, a "quoted"
// token may hold blanks and "#". False for a quote left open.
bool Tokenize(std::string_view line, std::vector<std::string_view>* out);

// A scenario text as its lines; a final newline ends the last line.
std::vector<std::string_view> SplitLines(std::string_view text);

// A name (design, motion, file, joint) as a line gives it: quoted when it
// holds blanks or "#", made printable.
std::string WrittenName(std::string_view name);

// The canonical text of a command: its verb and every argument, names quoted
// where they need it and made printable. It reads back as the same command.
std::string Written(const Command& c);

class ScenarioRunner {
 public:
  explicit ScenarioRunner(Host& host) : host_(host) {}

  // Runs every line of `text`; stops at the first bad line with `error` set
  // to "FILE:LINE: reason". May be called again to go on with more lines.
  // `firstLine` numbers the text's first line.
  bool Run(std::string_view text, std::string_view fileName, std::string* error, int firstLine = 1);
  // Loads the service if no line did yet (a scenario of configuration only).
  bool Finish(std::string* error);
  // The design name the query answers, exactly as given; what a design line
  // does. False (with the reason) once the service is loaded.
  bool SetDesign(std::string_view name, std::string* reason);
  // The robot the host drives, "ideal" or "physics", as a "robot" line sets it.
  bool SetRobot(std::string_view kind, std::string* reason);
  // Every robot a "robot" line sets from now on is drawn by this seed
  // (--vary); a kind that has nothing to vary is refused.
  void VaryRobot(uint64_t seed) { varySeed_ = seed; }
  // Told of every line taken; null: none.
  void SetObserver(LineObserver* observer) { observer_ = observer; }
  // Live use runs its own lines; they are refused here unless allowed.
  void AllowLive(bool on) { allowLive_ = on; }
  // A boot leaves the start-up to the robot's own pace (live use).
  void PaceBoot(bool on) { paceBoot_ = on; }
  // Long lines (wait, ready, run, a boot at full speed) end early once `stop`
  // is set, and let time pass in slices until then (live use's Ctrl-C).
  void StopWhen(const std::atomic<bool>* stop) { stop_ = stop; }

  // Reads one line into `out`; false with the reason for a bad one. A blank
  // line or a comment reads as a command without a row.
  bool Read(std::string_view line, Command* out, std::string* reason) const;
  // Runs a command that Read made: loads the service when the row needs it,
  // tells the observer, and runs it. Live lines are the caller's.
  bool Execute(const Command& c, std::string* reason);

  // The commands, one per line of the help.
  static std::string Help();

 private:
  friend std::span<const CommandRow> CommandTable();
  using Tokens = CommandRow::Tokens;
  static const CommandRow kRows[];
  // Ready signals a "run" gives at most, and a boot.
  static constexpr uint64_t kDefaultRunMax = 100000;

  bool EnsureLoaded(std::string* reason);
  bool Joint(std::string_view verb, std::string_view token, std::string* locator, std::string* reason) const;
  bool Deliver(const Command& c, std::string* reason);

  bool ReadName(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadStatus(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadNone(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadFailOpen(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadFailVector(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadFailMemory(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadJoint(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadPose(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadCount(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadMover(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadPlay(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadBatch(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadSend(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadWait(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadRate(const Tokens& t, Command* c, std::string* reason) const;
  bool ReadOnOff(const Tokens& t, Command* c, std::string* reason) const;

  bool Design(const Command& c, std::string* reason);
  bool DesignFails(const Command& c, std::string* reason);
  bool Robot(const Command& c, std::string* reason);
  bool FailOpen(const Command& c, std::string* reason);
  bool FailVector(const Command& c, std::string* reason);
  bool FailMemory(const Command& c, std::string* reason);
  bool FailFileOpen(const Command& c, std::string* reason);
  bool ShortRead(const Command& c, std::string* reason);
  bool FailRead(const Command& c, std::string* reason);
  bool Pose(const Command& c, std::string* reason);
  bool Lifecycle(const Command& c, std::string* reason);
  bool Boot(const Command& c, std::string* reason);
  bool Ready(const Command& c, std::string* reason);
  bool RunUntilIdle(const Command& c, std::string* reason);
  bool Send(const Command& c, std::string* reason);
  bool Live(const Command& c, std::string* reason);
  // Robot time passes, vectors or not (Wait.cpp).
  bool Wait(const Command& c, std::string* reason);
  bool Stopped() const { return stop_ != nullptr && stop_->load(); }
  // Ready signals while the robot holds something, `max` at most; in slices when it can be stopped.
  void RunSignals(uint64_t max);

  Host& host_;
  LineObserver* observer_ = nullptr;
  bool allowLive_ = false;
  bool paceBoot_ = false;
  const std::atomic<bool>* stop_ = nullptr;
  std::string lastFile_ = "scenario:0";
  std::optional<uint64_t> varySeed_;
};

// The scenario the command-line tool runs when given none.
extern const char* const kDemoScenario;

// Everything a test needs to run scenario text in-process and look at what
// happened: the trace as JSON lines and as events, and the host's state.
struct SimulationOptions {
  std::string modulePath;                 // empty: Host::ModulePath()'s search
  const LinkedService* linked = nullptr;  // loaded instead of a module file
  std::string motionDir = ".";
  bool recordDeliveries = true;
};

class Simulation {
 public:
  explicit Simulation(const SimulationOptions& options = {});
  ~Simulation();

  // Runs more scenario text (the name only labels errors), then makes sure
  // the service is loaded.
  bool Run(std::string_view text, std::string_view fileName = "scenario");
  const std::string& error() const { return error_; }

  Host& host() { return host_; }
  Robot& robot() { return host_.robot(); }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<Event>& events() const { return events_; }
  // The events of one kind, in order.
  std::vector<Event> Of(std::string_view kind) const;
  // The texts of the log events, in order.
  std::vector<std::string> LogTexts() const;

 private:
  std::vector<std::string> lines_;
  std::vector<Event> events_;
  Trace trace_;
  Host host_;
  ScenarioRunner runner_;
  std::string error_;
};

}  // namespace sim
