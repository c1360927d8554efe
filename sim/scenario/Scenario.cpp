/*
 * Reads scenario text line by line into Commands, carries them out against the host, and writes a
 * Command back as a line. Each line is tokenized and matched by its first token to a row of kRows.
 * Read then checks the argument count and live-only use, and the row's read function parses the
 * arguments. Execute checks the row's phase, loads the service on the first line that needs it,
 * and runs the row's run function between the observer's BeforeCommand and AfterCommand.
 * Configuration lines must come before the load, and "robot" before any fault line. Written turns
 * a Command back into text through the row's write function.
 */
#include "sim/scenario/Scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include <platform/Robot.h>

#include "commands/Wire.h"
#include "sim/host/Joints.h"
#include "sim/host/Number.h"
#include "sim/scenario/RobotKinds.h"

namespace sim {

// A scenario of two lines and a comment: a design line, which must come before the load, then
// boot, which loads the service and starts it.
const char* const kDemoScenario =
    "# The second design boots: gains, the three start-up postures, home, \"GO\".\n"
    "design KTV-3\n"
    "boot\n";

namespace {

// Newline is left out because SplitLines has already cut the text at each '\n'; '\r' counts as
// blank, so text with CRLF line ends tokenizes the same as text with LF.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Appends to `out` without clearing it. A '#' outside quotes ends the line, even in the middle of
// a word: `ab#c` gives the token `ab`. A quoted token keeps its blanks and '#' and may be empty.
// Only an unclosed quote fails; tokens found before it stay in `out`.
bool Tokenize(std::string_view line, std::vector<std::string_view>* out) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') break;
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      out->push_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i]) && line[i] != '#') ++i;
    out->push_back(line.substr(start, i - start));
  }
  return true;
}

// A trailing '\n' adds no empty last line, but "a\n\nb" gives an empty middle line, so line
// numbers still count every line; empty text gives no lines.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

namespace {

// The writers below each append " argument" after the verb name that Written puts first, turning a
// Command back into the text of a scenario line.
void WriteNone(const Command&, std::string*) {}

void Add(std::string* out, const std::string& arg) { *out += " " + arg; }

void WriteName(const Command& c, std::string* out) { Add(out, WrittenName(c.name)); }

void WriteStatus(const Command& c, std::string* out) { Add(out, std::to_string(c.status)); }

void WriteNumber(const Command& c, std::string* out) { Add(out, std::to_string(c.number)); }

void WriteFailOpen(const Command& c, std::string* out) {
  WriteName(c, out);
  WriteStatus(c, out);
}

void WriteFailVector(const Command& c, std::string* out) {
  WriteNumber(c, out);
  WriteStatus(c, out);
}

void WriteJoint(const Command& c, std::string* out) { Add(out, WrittenName(c.jointToken)); }

void WritePose(const Command& c, std::string* out) {
  WriteJoint(c, out);
  Add(out, Shortest(c.value));
}

// The count when one was given; without it the default stays a default.
void WriteCount(const Command& c, std::string* out) {
  if (c.hasNumber) WriteNumber(c, out);
}

void WriteMover(const Command& c, std::string* out) {
  // The mover letter is a single byte, so it goes through Printable like a one-character name.
  Add(out, Printable(std::string_view(&c.letter, 1)));
  Add(out, std::to_string(c.key));
  Add(out, std::to_string(c.amount));
}

void WritePlay(const Command& c, std::string* out) {
  WriteName(c, out);
  WriteNumber(c, out);
  // A frame count of 16 is left out, so only other counts are written as the third argument.
  if (c.frames != 16) Add(out, std::to_string(c.frames));
}

// All 54 values in the order the help gives: the 18 targets, then the 18 speeds, then the 18
// accelerations.
void WriteBatch(const Command& c, std::string* out) {
  for (const auto* row : {&c.batch.target, &c.batch.speed, &c.batch.acceleration}) {
    for (const int16_t v : *row) Add(out, std::to_string(v));
  }
}

// The payload is written as one run of lower-case hex, two digits per byte, high nibble first: the
// byte 63 gives kHex[3] then kHex[15], "3f". With no bytes, only the connection name is written.
void WriteSend(const Command& c, std::string* out) {
  Add(out, c.name);
  if (c.bytes.empty()) return;
  static constexpr char kHex[] = "0123456789abcdef";
  *out += ' ';
  for (const unsigned char b : c.bytes) {
    out->push_back(kHex[b >> 4]);
    out->push_back(kHex[b & 15]);
  }
}

void WriteWait(const Command& c, std::string* out) {
  if (c.hasNumber) Add(out, Shortest(c.value));
}

}  // namespace

// Quotes exactly when Tokenize would not give the name back as one token: an empty name, or one
// holding a blank or '#'. For example, `my file` becomes "my file" in quotes, and `walk` stays
// bare.
std::string WrittenName(std::string_view name) {
  const bool quote = name.empty() || name.find_first_of(" \t\r\v\f#") != std::string_view::npos;
  return quote ? "\"" + Printable(name) + "\"" : Printable(name);
}

// The verb name, then whatever the row's writer appends for the arguments.
std::string Written(const Command& c) {
  std::string out(c.row->name);
  c.row->write(c, &out);
  return out;
}

using Phase = CommandRow::Phase;

// Indexed by Verb: row i must have verb i, which the static_assert in Read checks, and RowOf
// relies on this. Each row gives the verb, its name, the argument text for help and errors, the
// minimum and maximum argument counts, the phase, the kind, how it is told, the help text, and the
// read, run and write functions. A minimum of -1 turns off Read's count check, so those readers
// check their own arguments.
constexpr CommandRow ScenarioRunner::kRows[] = {
    {Verb::kDesign, "design", "NAME", 1, 1, Phase::kBeforeLoad, VerbKind::kConfig, Telling::kNothing,
     "the design name the service's query answers (KTV-3: the\nsecond design); a \"quoted\" name may hold blanks",
     &ScenarioRunner::ReadName, &ScenarioRunner::Design, &WriteName},
    {Verb::kDesignFails, "design-fails", "STATUS", 1, 1, Phase::kBeforeLoad, VerbKind::kFault, Telling::kFault,
     "the design query fails with STATUS", &ScenarioRunner::ReadStatus, &ScenarioRunner::DesignFails, &WriteStatus},
    {Verb::kRobot, "robot", "ideal|physics", 1, 1, Phase::kBeforeLoad, VerbKind::kConfig, Telling::kNothing,
     "the robot: ideal follows every frame exactly, physics\nsimulates the design's robot (before any fail-open)",
     &ScenarioRunner::ReadName, &ScenarioRunner::Robot, &WriteName},
    {Verb::kFailOpen, "fail-open", "LOCATOR STATUS", 2, 2, Phase::kAnyTime, VerbKind::kFault, Telling::kFault,
     "opening the primitive fails with STATUS", &ScenarioRunner::ReadFailOpen, &ScenarioRunner::FailOpen,
     &WriteFailOpen},
    {Verb::kFailVector, "fail-vector", "COUNT STATUS", 2, 2, Phase::kAnyTime, VerbKind::kFault, Telling::kFault,
     "a command vector of COUNT entries fails with STATUS", &ScenarioRunner::ReadFailVector,
     &ScenarioRunner::FailVector, &WriteFailVector},
    {Verb::kFailMemory, "fail-memory", "SIZE", 1, 1, Phase::kAnyTime, VerbKind::kFault, Telling::kFault,
     "requests of SIZE bytes fail", &ScenarioRunner::ReadFailMemory, &ScenarioRunner::FailMemory, &WriteNumber},
    {Verb::kFailFopen, "fail-fopen", "NAME", 1, 1, Phase::kAnyTime, VerbKind::kFault, Telling::kFault,
     "opening the motion file NAME fails", &ScenarioRunner::ReadName, &ScenarioRunner::FailFileOpen, &WriteName},
    {Verb::kShortRead, "short-read", "NAME", 1, 1, Phase::kAnyTime, VerbKind::kFault, Telling::kFault,
     "reads of the motion file NAME stop one byte short", &ScenarioRunner::ReadName, &ScenarioRunner::ShortRead,
     &WriteName},
    {Verb::kFailRead, "fail-read", "JOINT", 1, 1, Phase::kLoaded, VerbKind::kFault, Telling::kFault,
     "reading the joint's angle fails", &ScenarioRunner::ReadJoint, &ScenarioRunner::FailRead, &WriteJoint},
    {Verb::kPose, "pose", "JOINT DEGREES", 2, 2, Phase::kLoaded, VerbKind::kCommand, Telling::kHand,
     "a hand moves a joint (JOINT: key such as 11, or locator)", &ScenarioRunner::ReadPose, &ScenarioRunner::Pose,
     &WritePose},
    {Verb::kInit, "init", "", 0, 0, Phase::kLoaded, VerbKind::kLifecycle, Telling::kVerb, "the lifecycle message init",
     &ScenarioRunner::ReadNone, &ScenarioRunner::Lifecycle, &WriteNone},
    {Verb::kStart, "start", "", 0, 0, Phase::kLoaded, VerbKind::kLifecycle, Telling::kVerb,
     "the lifecycle message start", &ScenarioRunner::ReadNone, &ScenarioRunner::Lifecycle, &WriteNone},
    {Verb::kStop, "stop", "", 0, 0, Phase::kLoaded, VerbKind::kLifecycle, Telling::kVerb, "the lifecycle message stop",
     &ScenarioRunner::ReadNone, &ScenarioRunner::Lifecycle, &WriteNone},
    {Verb::kDestroy, "destroy", "", 0, 0, Phase::kLoaded, VerbKind::kLifecycle, Telling::kVerb,
     "the lifecycle message destroy", &ScenarioRunner::ReadNone, &ScenarioRunner::Lifecycle, &WriteNone},
    {Verb::kBoot, "boot", "", 0, 0, Phase::kLoaded, VerbKind::kLifecycle, Telling::kBoot,
     "init, start, and run until the robot stands (\"GO\")", &ScenarioRunner::ReadNone, &ScenarioRunner::Boot,
     &WriteNone},
    {Verb::kReady, "ready", "[N]", 0, 1, Phase::kLoaded, VerbKind::kClock, Telling::kNothing,
     "N ready signals of the virtual robot (at most 1000000)", &ScenarioRunner::ReadCount, &ScenarioRunner::Ready,
     &WriteCount},
    {Verb::kRun, "run", "[MAX]", 0, 1, Phase::kLoaded, VerbKind::kClock, Telling::kNothing,
     "ready signals while the robot holds a command vector\n(it counts signals, not time: a vector is 1 to 16 frames)",
     &ScenarioRunner::ReadCount, &ScenarioRunner::RunUntilIdle, &WriteCount},
    {Verb::kMover, "mover", "L KEY VALUE", 3, 3, Phase::kLoaded, VerbKind::kCommand, Telling::kJoint,
     "4-byte joint command: J target (0.01 deg),\nV speed (0.01 deg/s), A acceleration (0.01 deg/s2)",
     &ScenarioRunner::ReadMover, &ScenarioRunner::Send, &WriteMover},
    {Verb::kPlay, "play", "NAME COUNT [FRAMES]", 2, 3, Phase::kLoaded, VerbKind::kCommand, Telling::kMotion,
     "16-byte motion-file command", &ScenarioRunner::ReadPlay, &ScenarioRunner::Send, &WritePlay},
    {Verb::kBatch, "batch", "V1 ... V54", -1, -1, Phase::kLoaded, VerbKind::kCommand, Telling::kBatch,
     "108-byte batch: 18 targets, 18 speeds, 18 accelerations", &ScenarioRunner::ReadBatch, &ScenarioRunner::Send,
     &WriteBatch},
    {Verb::kSend, "send", "mover|batch HEX", -1, -1, Phase::kLoaded, VerbKind::kCommand, Telling::kRaw,
     "raw bytes on a command connection", &ScenarioRunner::ReadSend, &ScenarioRunner::Send, &WriteSend},
    {Verb::kWait, "wait", "[SECONDS]", 0, 1, Phase::kLoaded, VerbKind::kClock, Telling::kNothing,
     "robot time passes, vectors or not; with no SECONDS, until\nthe robot holds no command (60 s at most)",
     &ScenarioRunner::ReadWait, &ScenarioRunner::Wait, &WriteWait},
    {Verb::kJoints, "joints", "RATE", 1, 1, Phase::kLoaded, VerbKind::kLive, Telling::kNothing,
     "live: the joints' angles RATE times a second (0: none)", &ScenarioRunner::ReadRate, &ScenarioRunner::Live,
     &WriteNumber},
    {Verb::kTrace, "trace", "on|off", 1, 1, Phase::kLoaded, VerbKind::kLive, Telling::kNothing,
     "live: every platform event as a JSON line", &ScenarioRunner::ReadOnOff, &ScenarioRunner::Live, &WriteName},
    {Verb::kFiles, "files", "", 0, 0, Phase::kLoaded, VerbKind::kLive, Telling::kNothing,
     "live: the motion files of the motion folder again", &ScenarioRunner::ReadNone, &ScenarioRunner::Live, &WriteNone},
    {Verb::kStats, "stats", "", 0, 0, Phase::kLoaded, VerbKind::kLive, Telling::kNothing,
     "live: the pacing and command delay figures", &ScenarioRunner::ReadNone, &ScenarioRunner::Live, &WriteNone},
};

std::span<const CommandRow> CommandTable() { return ScenarioRunner::kRows; }

// Direct index, valid only because the rows are kept in Verb order.
const CommandRow& RowOf(Verb verb) { return CommandTable()[static_cast<size_t>(verb)]; }

// Each usage sits in a column 23 wide: "  design NAME" is 13 characters, so 10 spaces follow it. A
// usage of 23 or more characters ends its line, and its help starts on the next one. Each '\n'
// inside a help text continues at the same indent.
std::string ScenarioRunner::Help() {
  constexpr size_t kColumn = 23;
  const std::string indent(kColumn, ' ');
  std::string out;
  for (const CommandRow& c : kRows) {
    std::string usage = "  " + std::string(c.name);
    if (!c.arguments.empty()) usage += " " + std::string(c.arguments);
    out += usage + (usage.size() < kColumn ? std::string(kColumn - usage.size(), ' ') : "\n" + indent);
    for (const char ch : c.help) out += ch == '\n' ? "\n" + indent : std::string(1, ch);
    out += "\n";
  }
  return out;
}

// Stops at the first line that fails to read or run, reporting "file:line: reason" with lines
// counted from `firstLine`. A blank or comment line reads with no row and is skipped. After a full
// pass, lastFile_ keeps the file and last line number for Finish, and the max keeps that number at
// 0 or more when the text is empty.
bool ScenarioRunner::Run(std::string_view text, std::string_view fileName, std::string* error, int firstLine) {
  int lineNumber = firstLine - 1;
  for (const std::string_view line : SplitLines(text)) {
    ++lineNumber;
    Command c;
    std::string reason;
    if (Read(line, &c, &reason) && (c.row == nullptr || Execute(c, &reason))) continue;
    if (error != nullptr) *error = std::string(fileName) + ":" + std::to_string(lineNumber) + ": " + reason;
    return false;
  }
  lastFile_ = std::string(fileName) + ":" + std::to_string(std::max(lineNumber, 0));
  return true;
}

// Loads the service if no line did, so a scenario of configuration lines alone still loads; a
// failure is reported at the last line Run saw.
bool ScenarioRunner::Finish(std::string* error) {
  std::string reason;
  if (EnsureLoaded(&reason)) return true;
  if (error != nullptr) *error = lastFile_ + ": " + reason;
  return false;
}

// Runs once: after a load it returns true at once. Before loading, the robot is told the detected
// design, which counts as failed when a design-fails line set a failure; a robot that cannot take
// that design stops the load. The robot's Drawn lines go to the trace before Load.
bool ScenarioRunner::EnsureLoaded(std::string* reason) {
  if (host_.Loaded()) return true;
  // A robot that models the design needs it, which any configuration line may set.
  if (!host_.robot().DesignKnown(DetectedDesign(host_.design(), host_.designFailure() != oSUCCESS), reason)) {
    return false;
  }
  for (const std::string& line : host_.robot().Drawn()) host_.trace().Robot(line);
  return host_.Load(reason);
}

// Compiled-in check that each row's verb equals its index in kRows.
bool ScenarioRunner::Read(std::string_view line, Command* c, std::string* reason) const {
  static_assert([] {
    for (size_t i = 0; i < std::size(kRows); ++i) {
      if (static_cast<size_t>(kRows[i].verb) != i) return false;
    }
    return true;
  }());
  *c = Command{};
  Tokens t;
  if (!Tokenize(line, &t)) {
    *reason = "a quote is not closed";
    return false;
  }
  if (t.empty()) return true;
  const CommandRow* row = nullptr;
  for (const CommandRow& r : kRows) {
    if (r.name == t[0]) row = &r;
  }
  if (row == nullptr) {
    *reason = "unknown command " + Quoted(t[0]);
    return false;
  }
  // Live lines are refused at read time unless the runner allows live use.
  if (row->kind == VerbKind::kLive && !allowLive_) {
    *reason = std::string(row->name) + ": only live use (quelbor-sim --serve) knows this line";
    return false;
  }
  const auto args = static_cast<int>(t.size() - 1);
  if (row->minArgs >= 0 && (args < row->minArgs || args > row->maxArgs)) {
    *reason = std::string(row->name) + ": expected " +
              (row->arguments.empty() ? std::string("no arguments") : std::string(row->arguments));
    return false;
  }
  c->row = row;
  c->verb = row->verb;
  // The row's own reader parses the arguments and may still fail with its own reason.
  return (this->*row->read)(t, c, reason);
}

// The phase check comes before the load, so a configuration line after the load fails without side
// effects. A line that needs the service loads it here, and a failed load skips the observer. The
// observer sees every executed command both before and after, and AfterCommand gets `ok`, so it
// can drop what it held for a failed one.
bool ScenarioRunner::Execute(const Command& c, std::string* reason) {
  const CommandRow& row = *c.row;
  if (row.phase == Phase::kBeforeLoad && host_.Loaded()) {
    *reason = std::string(row.name) + ": must come before the service is loaded (configuration lines come first)";
    return false;
  }
  if (row.phase == Phase::kLoaded && !EnsureLoaded(reason)) return false;
  if (observer_ != nullptr) observer_->BeforeCommand(c);
  const bool ok = (this->*row.run)(c, reason);
  if (observer_ != nullptr) observer_->AfterCommand(c, ok);
  return ok;
}

// First the design's joint table, by key or locator; then any device the robot already has an id
// for. The error names which design's table was searched.
bool ScenarioRunner::Joint(std::string_view verb, std::string_view token, std::string* locator,
                           std::string* reason) const {
  const DesignId designId = DetectedDesign(host_.design(), host_.designFailure() != oSUCCESS);
  if (const char* l = ResolveJoint(token, designId)) {
    *locator = l;
    return true;
  }
  // A device the service opened that the host's table does not list.
  if (host_.robot().IdOf(token) != kInvalidPrimitiveId) {
    *locator = token;
    return true;
  }
  *reason = std::string(verb) + ": unknown joint " + Quoted(token) + " (neither a joint key nor a joint locator of " +
            (designId == DesignId::kSecond ? "the second design" : "the first design") + ")";
  return false;
}

// The name must be shorter than ODesignedRobotProxy::kDesignNameSize; at that size or longer it is
// refused.
bool ScenarioRunner::SetDesign(std::string_view name, std::string* reason) {
  if (host_.Loaded()) {
    *reason = "design: must come before the service is loaded (configuration lines come first)";
    return false;
  }
  if (name.size() >= ODesignedRobotProxy::kDesignNameSize) {
    *reason = "design: name longer than 31 characters";
    return false;
  }
  host_.SetDesign(std::string(name));
  return true;
}

bool ScenarioRunner::Design(const Command& c, std::string* reason) { return SetDesign(c.name, reason); }

bool ScenarioRunner::DesignFails(const Command& c, std::string*) {
  host_.SetDesignFailure(c.status);
  return true;
}

// Replacing the robot would lose the locators it has opened and the faults set on it, so the line
// is refused once either exists. With a vary seed, only a kind with a vary maker is accepted, and
// it is built from that seed.
bool ScenarioRunner::SetRobot(std::string_view kind, std::string* reason) {
  if (host_.Loaded()) {
    *reason = "robot: must come before the service is loaded (configuration lines come first)";
    return false;
  }
  if (!host_.robot().Locators().empty() || host_.faults().HasFaults()) {
    *reason = "robot: must come before the fault lines, which set up the robot it replaces";
    return false;
  }
  const RobotKind* robot = FindRobotKind(kind);
  if (robot == nullptr) {
    *reason = "robot: " + Quoted(kind) + " is neither " + RobotKindNames("nor");
    return false;
  }
  if (varySeed_ && robot->vary == nullptr) {
    *reason = "robot: the " + std::string(robot->name) + " robot has nothing to vary (--vary)";
    return false;
  }
  host_.SetRobot(varySeed_ ? robot->vary(*varySeed_) : robot->make());
  return true;
}

bool ScenarioRunner::Robot(const Command& c, std::string* reason) { return SetRobot(c.name, reason); }

bool ScenarioRunner::FailOpen(const Command& c, std::string*) {
  host_.faults().FailOpen(c.name, c.status);
  return true;
}

bool ScenarioRunner::FailVector(const Command& c, std::string*) {
  host_.FailVector(static_cast<uint32_t>(c.number), c.status);
  return true;
}

bool ScenarioRunner::FailMemory(const Command& c, std::string*) {
  host_.FailMemory(static_cast<size_t>(c.number));
  return true;
}

// The host holds at most Host::kMaxFaultFiles such names; past that the line fails.
bool ScenarioRunner::FailFileOpen(const Command& c, std::string* reason) {
  if (host_.FailFileOpen(c.name)) return true;
  *reason = "fail-fopen: " + std::to_string(Host::kMaxFaultFiles) + " files fail already; no more can";
  return false;
}

bool ScenarioRunner::ShortRead(const Command& c, std::string* reason) {
  if (host_.ShortFileRead(c.name)) return true;
  *reason = "short-read: " + std::to_string(Host::kMaxFaultFiles) + " files read short already; no more can";
  return false;
}

bool ScenarioRunner::FailRead(const Command& c, std::string*) {
  host_.faults().FailRead(c.name);
  return true;
}

bool ScenarioRunner::Pose(const Command& c, std::string*) {
  // Degrees to micro-radians, cut toward zero by the cast: 90 degrees is 1570796.3, which becomes
  // 1570796.
  host_.robot().SetAngle(c.name, static_cast<int32_t>(c.value * std::numbers::pi / 180.0 * 1000000.0));
  return true;
}

// The verbs init, start, stop and destroy map onto the lifecycle events by their offset from
// kInit: init is Init, start is Init + 1, and so on. The static_assert checks this offset for
// start.
bool ScenarioRunner::Lifecycle(const Command& c, std::string*) {
  static_assert(static_cast<int>(Verb::kStart) - static_cast<int>(Verb::kInit) ==
                static_cast<int>(SystemEventKind::Start) - static_cast<int>(SystemEventKind::Init));
  host_.Lifecycle(static_cast<SystemEventKind>(static_cast<int>(SystemEventKind::Init) +
                                               (static_cast<int>(c.verb) - static_cast<int>(Verb::kInit))));
  return true;
}

// Boot always sends init and start. With paceBoot_ set it leaves the running to the caller;
// otherwise it runs up to kDefaultRunMax signals, until the robot stands.
bool ScenarioRunner::Boot(const Command&, std::string*) {
  host_.Lifecycle(SystemEventKind::Init);
  host_.Lifecycle(SystemEventKind::Start);
  if (!paceBoot_) RunSignals(kDefaultRunMax);
  return true;
}

// Without a stop flag this is one host run. With one, it runs in slices of 125 so Stopped is
// checked between them: a max of 300 runs 125, 125, then 50. A slice that runs fewer signals than
// asked ends the loop.
void ScenarioRunner::RunSignals(uint64_t max) {
  if (stop_ == nullptr) {
    host_.Run(max);
    return;
  }
  constexpr uint64_t kSlice = 125;
  for (uint64_t n = 0; n < max && !Stopped();) {
    const uint64_t slice = std::min(kSlice, max - n);
    const uint64_t ran = host_.Run(slice);
    n += ran;
    if (ran < slice) return;
  }
}

bool ScenarioRunner::Ready(const Command& c, std::string* reason) {
  if (!host_.Connected(Peer::kRobot)) {
    *reason = "ready: the virtual robot is not connected to \"" + std::string(ServiceNameOf(Peer::kRobot)) +
              "\" (no init before this line, or the service withdrew it)";
    return false;
  }
  // Each signal is sent on its own, so a stop request cuts the count short between two signals.
  for (int64_t i = 0; i < c.number && !Stopped(); ++i) host_.ReadySignal();
  return true;
}

bool ScenarioRunner::RunUntilIdle(const Command& c, std::string*) {
  RunSignals(static_cast<uint64_t>(c.number));
  return true;
}

// The row name in the error tells which line failed; the bytes were built by the row's reader.
bool ScenarioRunner::Send(const Command& c, std::string* reason) {
  if (!host_.Connected(c.peer)) {
    *reason = std::string(c.row->name) + ": \"" + ServiceNameOf(c.peer) +
              "\" is not connected (no init before this line, or the service withdrew it)";
    return false;
  }
  host_.Send(c.peer, c.bytes.data(), c.bytes.size());
  return true;
}

// Read lets a live line through only when live use is allowed, and here it always fails with the
// same reason as Read.
bool ScenarioRunner::Live(const Command& c, std::string* reason) {
  *reason = std::string(c.row->name) + ": only live use (quelbor-sim --serve) knows this line";
  return false;
}

}  // namespace sim
