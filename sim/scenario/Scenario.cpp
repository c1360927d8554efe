#include "sim/scenario/Scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include <platform/Robot.h>

#include "commands/Wire.h"
#include "sim/host/IdealRobot.h"
#include "sim/host/Joints.h"
#include "sim/physics/PhysicsRobot.h"

namespace sim {

const char* const kDemoScenario =
    "# The second design boots: gains, the three start-up postures, home, \"GO\".\n"
    "design KTV-3\n"
    "boot\n";

namespace {

constexpr size_t kBatchValues = 3 * wire::kBatchJoints;
constexpr uint64_t kDefaultRunMax = 100000;
// More ready signals than this in one line is a typo: at one frame each,
// over two hours of robot time.
constexpr int64_t kMaxReady = 1000000;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Quoted(std::string_view s) { return "'" + Printable(s) + "'"; }

// An integer token within [lo, hi]; `type` names the range in the message.
bool Integer(std::string_view verb, const char* what, std::string_view token, int64_t lo, int64_t hi, const char* type,
             int64_t* out, std::string* reason) {
  std::string_view digits = token;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int64_t value = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || r.ptr != digits.data() + digits.size() ||
      (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
    *reason = std::string(verb) + ": " + what + " " + Quoted(token) + " is not a number";
    return false;
  }
  if (r.ec == std::errc::result_out_of_range || value < lo || value > hi) {
    *reason = std::string(verb) + ": " + what + " " + Printable(token) + " out of range for " + type;
    return false;
  }
  *out = value;
  return true;
}

bool Status(std::string_view verb, std::string_view token, OStatus* out, std::string* reason) {
  int64_t v = 0;
  if (!Integer(verb, "status", token, INT32_MIN, INT32_MAX, "a signed 32-bit value", &v, reason)) return false;
  if (v == 0) {
    *reason = std::string(verb) + ": status must not be 0 (0 is success)";
    return false;
  }
  *out = static_cast<OStatus>(v);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Phase = CommandRow::Phase;

constexpr CommandRow kRows[] = {
    {Verb::kDesign, "design", "NAME", 1, 1, Phase::kBeforeLoad, VerbKind::kConfig, Telling::kNothing,
     "the design name the service's query answers (KTV-3: the\nsecond design); a \"quoted\" name may hold blanks"},
    {Verb::kDesignFails, "design-fails", "STATUS", 1, 1, Phase::kBeforeLoad, VerbKind::kFault, Telling::kFault,
     "the design query fails with STATUS"},
    {Verb::kRobot, "robot", "ideal|physics", 1, 1, Phase::kBeforeLoad, VerbKind::kConfig, Telling::kNothing,
     "the robot: ideal follows every frame exactly, physics\nsimulates the design's robot (before any fail-open)"},
    {Verb::kFailOpen, "fail-open", "LOCATOR STATUS", 2, 2, Phase::kAnyTime, VerbKind::kFault, Telling::kFault,
     "opening the primitive fails with STATUS"},
    {Verb::kFailVector, "fail-vector", "COUNT STATUS", 2, 2, Phase::kAnyTime, VerbKind::kFault, Telling::kFault,
     "a command vector of COUNT entries fails with STATUS"},
    {Verb::kFailMemory, "fail-memory", "SIZE", 1, 1, Phase::kAnyTime, VerbKind::kFault, Telling::kFault,
     "requests of SIZE bytes fail"},
    {Verb::kFailFopen, "fail-fopen", "NAME", 1, 1, Phase::kAnyTime, VerbKind::kFault, Telling::kFault,
     "opening the motion file NAME fails"},
    {Verb::kShortRead, "short-read", "NAME", 1, 1, Phase::kAnyTime, VerbKind::kFault, Telling::kFault,
     "reads of the motion file NAME stop one byte short"},
    {Verb::kFailRead, "fail-read", "JOINT", 1, 1, Phase::kLoaded, VerbKind::kFault, Telling::kFault,
     "reading the joint's angle fails"},
    {Verb::kPose, "pose", "JOINT DEGREES", 2, 2, Phase::kLoaded, VerbKind::kCommand, Telling::kHand,
     "a hand moves a joint (JOINT: key such as 11, or locator)"},
    {Verb::kInit, "init", "", 0, 0, Phase::kLoaded, VerbKind::kLifecycle, Telling::kVerb, "the lifecycle message init"},
    {Verb::kStart, "start", "", 0, 0, Phase::kLoaded, VerbKind::kLifecycle, Telling::kVerb,
     "the lifecycle message start"},
    {Verb::kStop, "stop", "", 0, 0, Phase::kLoaded, VerbKind::kLifecycle, Telling::kVerb, "the lifecycle message stop"},
    {Verb::kDestroy, "destroy", "", 0, 0, Phase::kLoaded, VerbKind::kLifecycle, Telling::kVerb,
     "the lifecycle message destroy"},
    {Verb::kBoot, "boot", "", 0, 0, Phase::kLoaded, VerbKind::kLifecycle, Telling::kBoot,
     "init, start, and run until the robot stands (\"GO\")"},
    {Verb::kReady, "ready", "[N]", 0, 1, Phase::kLoaded, VerbKind::kClock, Telling::kNothing,
     "N ready signals of the virtual robot (at most 1000000)"},
    {Verb::kRun, "run", "[MAX]", 0, 1, Phase::kLoaded, VerbKind::kClock, Telling::kNothing,
     "ready signals while the robot holds a command vector\n(it counts signals, not time: a vector is 1 to 16 frames)"},
    {Verb::kMover, "mover", "L KEY VALUE", 3, 3, Phase::kLoaded, VerbKind::kCommand, Telling::kJoint,
     "4-byte joint command: J target (0.01 deg),\nV speed (0.01 deg/s), A acceleration (0.01 deg/s2)"},
    {Verb::kPlay, "play", "NAME COUNT [FRAMES]", 2, 3, Phase::kLoaded, VerbKind::kCommand, Telling::kMotion,
     "16-byte motion-file command"},
    {Verb::kBatch, "batch", "V1 ... V54", -1, -1, Phase::kLoaded, VerbKind::kCommand, Telling::kBatch,
     "108-byte batch: 18 targets, 18 speeds, 18 accelerations"},
    {Verb::kSend, "send", "mover|batch HEX", -1, -1, Phase::kLoaded, VerbKind::kCommand, Telling::kRaw,
     "raw bytes on a command connection"},
    {Verb::kWait, "wait", "[SECONDS]", 0, 1, Phase::kLoaded, VerbKind::kClock, Telling::kNothing,
     "robot time passes, vectors or not; with no SECONDS, until\nthe robot holds no command (60 s at most)"},
    {Verb::kJoints, "joints", "RATE", 1, 1, Phase::kLoaded, VerbKind::kLive, Telling::kNothing,
     "live: the joints' angles RATE times a second (0: none)"},
    {Verb::kTrace, "trace", "on|off", 1, 1, Phase::kLoaded, VerbKind::kLive, Telling::kNothing,
     "live: every platform event as a JSON line"},
    {Verb::kFiles, "files", "", 0, 0, Phase::kLoaded, VerbKind::kLive, Telling::kNothing,
     "live: the motion files of the motion folder again"},
    {Verb::kStats, "stats", "", 0, 0, Phase::kLoaded, VerbKind::kLive, Telling::kNothing,
     "live: the pacing and command delay figures"},
};

}  // namespace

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

std::span<const CommandRow> CommandTable() { return kRows; }

const CommandRow& RowOf(Verb verb) { return kRows[static_cast<size_t>(verb)]; }

static_assert([] {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<size_t>(kRows[i].verb) != i) return false;
  }
  return true;
}());

const ScenarioRunner::Handlers ScenarioRunner::kHandlers[] = {
    {&ScenarioRunner::ReadName, &ScenarioRunner::Design},
    {&ScenarioRunner::ReadStatus, &ScenarioRunner::DesignFails},
    {&ScenarioRunner::ReadName, &ScenarioRunner::Robot},
    {&ScenarioRunner::ReadFailOpen, &ScenarioRunner::FailOpen},
    {&ScenarioRunner::ReadFailVector, &ScenarioRunner::FailVector},
    {&ScenarioRunner::ReadFailMemory, &ScenarioRunner::FailMemory},
    {&ScenarioRunner::ReadName, &ScenarioRunner::FailFileOpen},
    {&ScenarioRunner::ReadName, &ScenarioRunner::ShortRead},
    {&ScenarioRunner::ReadJoint, &ScenarioRunner::FailRead},
    {&ScenarioRunner::ReadPose, &ScenarioRunner::Pose},
    {&ScenarioRunner::ReadNone, &ScenarioRunner::Lifecycle},
    {&ScenarioRunner::ReadNone, &ScenarioRunner::Lifecycle},
    {&ScenarioRunner::ReadNone, &ScenarioRunner::Lifecycle},
    {&ScenarioRunner::ReadNone, &ScenarioRunner::Lifecycle},
    {&ScenarioRunner::ReadNone, &ScenarioRunner::Boot},
    {&ScenarioRunner::ReadCount, &ScenarioRunner::Ready},
    {&ScenarioRunner::ReadCount, &ScenarioRunner::RunUntilIdle},
    {&ScenarioRunner::ReadMover, &ScenarioRunner::Send},
    {&ScenarioRunner::ReadPlay, &ScenarioRunner::Send},
    {&ScenarioRunner::ReadBatch, &ScenarioRunner::Send},
    {&ScenarioRunner::ReadSend, &ScenarioRunner::Send},
    {&ScenarioRunner::ReadWait, &ScenarioRunner::Wait},
    {&ScenarioRunner::ReadRate, &ScenarioRunner::Live},
    {&ScenarioRunner::ReadOnOff, &ScenarioRunner::Live},
    {&ScenarioRunner::ReadNone, &ScenarioRunner::Live},
    {&ScenarioRunner::ReadNone, &ScenarioRunner::Live},
};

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

bool ScenarioRunner::Finish(std::string* error) {
  std::string reason;
  if (EnsureLoaded(&reason)) return true;
  if (error != nullptr) *error = lastFile_ + ": " + reason;
  return false;
}

bool ScenarioRunner::EnsureLoaded(std::string* reason) {
  if (host_.Loaded()) return true;
  // The physics robot needs the design, which any configuration line may set.
  if (auto* physics = dynamic_cast<PhysicsRobot*>(&host_.robot()); physics != nullptr && !physics->ModelLoaded()) {
    if (!physics->LoadModel(IsSecondDesign(host_.design(), host_.designFailure() != oSUCCESS), reason)) return false;
  }
  return host_.Load(reason);
}

bool ScenarioRunner::Read(std::string_view line, Command* c, std::string* reason) const {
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
  static_assert(std::size(kRows) == std::size(kHandlers));
  c->row = row;
  c->verb = row->verb;
  return (this->*kHandlers[static_cast<size_t>(row->verb)].read)(t, c, reason);
}

bool ScenarioRunner::Execute(const Command& c, std::string* reason) {
  const CommandRow& row = *c.row;
  if (row.phase == Phase::kBeforeLoad && host_.Loaded()) {
    *reason = std::string(row.name) + ": must come before the service is loaded (configuration lines come first)";
    return false;
  }
  if (row.phase == Phase::kLoaded && !EnsureLoaded(reason)) return false;
  if (observer_ != nullptr) observer_->BeforeCommand(c);
  const bool ok = (this->*kHandlers[static_cast<size_t>(row.verb)].run)(c, reason);
  if (observer_ != nullptr) observer_->AfterCommand(c, ok);
  return ok;
}

bool ScenarioRunner::Joint(std::string_view verb, std::string_view token, std::string* locator,
                           std::string* reason) const {
  const bool second = IsSecondDesign(host_.design(), host_.designFailure() != oSUCCESS);
  if (const char* l = ResolveJoint(token, second)) {
    *locator = l;
    return true;
  }
  // A device the service opened that the host's table does not list.
  if (host_.robot().IdOf(token) != kInvalidPrimitiveId) {
    *locator = token;
    return true;
  }
  *reason = std::string(verb) + ": unknown joint " + Quoted(token) + " (neither a joint key nor a joint locator of " +
            (second ? "the second design" : "the first design") + ")";
  return false;
}

bool ScenarioRunner::ReadName(const Tokens& t, Command* c, std::string*) const {
  c->name = std::string(t[1]);
  return true;
}

bool ScenarioRunner::ReadNone(const Tokens&, Command*, std::string*) const { return true; }

bool ScenarioRunner::ReadStatus(const Tokens& t, Command* c, std::string* reason) const {
  return Status(t[0], t[1], &c->status, reason);
}

bool ScenarioRunner::ReadFailOpen(const Tokens& t, Command* c, std::string* reason) const {
  c->name = std::string(t[1]);
  return Status(t[0], t[2], &c->status, reason);
}

bool ScenarioRunner::ReadFailVector(const Tokens& t, Command* c, std::string* reason) const {
  return Integer(t[0], "count", t[1], 0, UINT32_MAX, "an unsigned 32-bit value", &c->number, reason) &&
         Status(t[0], t[2], &c->status, reason);
}

bool ScenarioRunner::ReadFailMemory(const Tokens& t, Command* c, std::string* reason) const {
  return Integer(t[0], "size", t[1], 0, INT64_MAX, "a memory size", &c->number, reason);
}

bool ScenarioRunner::ReadJoint(const Tokens& t, Command* c, std::string* reason) const {
  c->jointToken = std::string(t[1]);
  return Joint(t[0], t[1], &c->name, reason);
}

bool ScenarioRunner::ReadPose(const Tokens& t, Command* c, std::string* reason) const {
  if (!ReadJoint(t, c, reason)) return false;
  const std::string text(t[2]);
  char* end = nullptr;
  const double degrees = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(degrees)) {
    *reason = "pose: degrees " + Quoted(t[2]) + " is not a number";
    return false;
  }
  const double microRadians = degrees * std::numbers::pi / 180.0 * 1000000.0;
  if (!(microRadians > -2147483649.0 && microRadians < 2147483648.0)) {
    *reason = "pose: " + Printable(text) + " degrees out of range for a signed 32-bit micro-radian value";
    return false;
  }
  c->value = degrees;
  return true;
}

bool ScenarioRunner::ReadCount(const Tokens& t, Command* c, std::string* reason) const {
  c->hasNumber = t.size() == 2;
  c->number = c->verb == Verb::kReady ? 1 : static_cast<int64_t>(kDefaultRunMax);
  if (!c->hasNumber) return true;
  if (c->verb == Verb::kReady) {
    return Integer(t[0], "count", t[1], 0, kMaxReady, "a count of ready signals (0 to 1000000)", &c->number, reason);
  }
  return Integer(t[0], "count", t[1], 0, INT64_MAX, "a non-negative count", &c->number, reason);
}

bool ScenarioRunner::ReadMover(const Tokens& t, Command* c, std::string* reason) const {
  if (t[1].size() != 1) {
    *reason = "mover: letter " + Quoted(t[1]) + " must be one character";
    return false;
  }
  int64_t key = 0;
  int64_t value = 0;
  if (!Integer(t[0], "key", t[2], 0, 255, "an unsigned 8-bit value", &key, reason) ||
      !Integer(t[0], "value", t[3], INT16_MIN, INT16_MAX, "a signed 16-bit value", &value, reason)) {
    return false;
  }
  c->letter = t[1][0];
  c->key = static_cast<uint8_t>(key);
  c->amount = static_cast<int16_t>(value);
  const auto m = wire::Encode(wire::JointCommand{c->letter, c->key, c->amount});
  c->bytes.assign(m.begin(), m.end());
  c->peer = Peer::kMover;
  return true;
}

bool ScenarioRunner::ReadPlay(const Tokens& t, Command* c, std::string* reason) const {
  if (t[1].size() > wire::kMotionNameBytes) {
    *reason = "play: name " + Quoted(t[1]) + " longer than 12 characters";
    return false;
  }
  if (!Integer(t[0], "count", t[2], 0, UINT16_MAX, "an unsigned 16-bit value", &c->number, reason)) return false;
  if (t.size() == 4 && !Integer(t[0], "frames", t[3], 0, 255, "an unsigned 8-bit value", &c->frames, reason)) {
    return false;
  }
  c->name = std::string(t[1]);
  const auto m = wire::Encode(wire::Play(t[1], static_cast<uint16_t>(c->number), static_cast<uint8_t>(c->frames)));
  c->bytes.assign(m.begin(), m.end());
  c->peer = Peer::kMover;
  return true;
}

bool ScenarioRunner::ReadBatch(const Tokens& t, Command* c, std::string* reason) const {
  if (t.size() - 1 != kBatchValues) {
    *reason = "batch: expected 54 values, got " + std::to_string(t.size() - 1);
    return false;
  }
  for (size_t i = 0; i < kBatchValues; ++i) {
    int64_t n = 0;
    if (!Integer(t[0], "value", t[i + 1], INT16_MIN, INT16_MAX, "a signed 16-bit value", &n, reason)) {
      *reason += " (value " + std::to_string(i + 1) + " of 54)";
      return false;
    }
    constexpr size_t kJoints = wire::kBatchJoints;
    auto& row = i < kJoints ? c->batch.target : i < 2 * kJoints ? c->batch.speed : c->batch.acceleration;
    row[i % kJoints] = static_cast<int16_t>(n);
  }
  const auto m = wire::Encode(c->batch);
  c->bytes.assign(m.begin(), m.end());
  c->peer = Peer::kBatch;
  return true;
}

bool ScenarioRunner::ReadSend(const Tokens& t, Command* c, std::string* reason) const {
  if (t.size() < 2 || (t[1] != "mover" && t[1] != "batch")) {
    *reason = "send: expected mover or batch, then hexadecimal bytes";
    return false;
  }
  std::string hex;
  for (size_t i = 2; i < t.size(); ++i) hex += t[i];
  if (hex.size() % 2 != 0) {
    *reason = "send: odd number of hexadecimal digits";
    return false;
  }
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      *reason = "send: " + Quoted(hex.substr(i, 2)) + " is not a hexadecimal byte";
      return false;
    }
    c->bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  c->peer = t[1] == "mover" ? Peer::kMover : Peer::kBatch;
  c->name = std::string(t[1]);
  return true;
}

bool ScenarioRunner::ReadRate(const Tokens& t, Command* c, std::string* reason) const {
  return Integer(t[0], "rate", t[1], 0, 125, "0 to 125 times a second", &c->number, reason);
}

bool ScenarioRunner::ReadOnOff(const Tokens& t, Command* c, std::string* reason) const {
  if (t[1] != "on" && t[1] != "off") {
    *reason = std::string(t[0]) + ": expected on or off";
    return false;
  }
  c->name = std::string(t[1]);
  return true;
}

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

bool ScenarioRunner::SetRobot(std::string_view kind, std::string* reason) {
  if (host_.Loaded()) {
    *reason = "robot: must come before the service is loaded (configuration lines come first)";
    return false;
  }
  if (!host_.robot().Locators().empty()) {
    *reason = "robot: must come before the fault lines, which set up the robot it replaces";
    return false;
  }
  if (kind != "physics" && kind != "ideal") {
    *reason = "robot: " + Quoted(kind) + " is neither ideal nor physics";
    return false;
  }
  host_.SetRobot(kind == "physics" ? MakePhysicsRobot() : MakeIdealRobot());
  return true;
}

bool ScenarioRunner::Robot(const Command& c, std::string* reason) { return SetRobot(c.name, reason); }

bool ScenarioRunner::FailOpen(const Command& c, std::string*) {
  host_.robot().FailOpen(c.name, c.status);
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
  host_.robot().FailRead(c.name);
  return true;
}

bool ScenarioRunner::Pose(const Command& c, std::string*) {
  host_.robot().SetAngle(c.name, static_cast<int32_t>(c.value * std::numbers::pi / 180.0 * 1000000.0));
  return true;
}

bool ScenarioRunner::Lifecycle(const Command& c, std::string*) {
  static_assert(static_cast<int>(Verb::kStart) - static_cast<int>(Verb::kInit) ==
                static_cast<int>(SystemEventKind::Start) - static_cast<int>(SystemEventKind::Init));
  host_.Lifecycle(static_cast<SystemEventKind>(static_cast<int>(SystemEventKind::Init) +
                                               (static_cast<int>(c.verb) - static_cast<int>(Verb::kInit))));
  return true;
}

bool ScenarioRunner::Boot(const Command&, std::string*) {
  host_.Lifecycle(SystemEventKind::Init);
  host_.Lifecycle(SystemEventKind::Start);
  if (!paceBoot_) RunSignals(kDefaultRunMax);
  return true;
}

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
  for (int64_t i = 0; i < c.number && !Stopped(); ++i) host_.ReadySignal();
  return true;
}

bool ScenarioRunner::RunUntilIdle(const Command& c, std::string*) {
  RunSignals(static_cast<uint64_t>(c.number));
  return true;
}

bool ScenarioRunner::Send(const Command& c, std::string* reason) {
  if (!host_.Connected(c.peer)) {
    *reason = std::string(c.row->name) + ": \"" + ServiceNameOf(c.peer) +
              "\" is not connected (no init before this line, or the service withdrew it)";
    return false;
  }
  host_.Send(c.peer, c.bytes.data(), c.bytes.size());
  return true;
}

bool ScenarioRunner::Live(const Command& c, std::string* reason) {
  *reason = std::string(c.row->name) + ": only live use (quelbor-sim --serve) knows this line";
  return false;
}

Simulation::Simulation(const SimulationOptions& options) : host_(trace_), runner_(host_) {
  trace_.SetLines(&lines_);
  trace_.SetEvents(&events_);
  host_.SetModulePath(options.modulePath);
  host_.SetLinkedService(options.linked);
  host_.SetMotionDirectory(options.motionDir);
  host_.RecordDeliveries(options.recordDeliveries);
}

Simulation::~Simulation() { host_.Unload(); }

bool Simulation::Run(std::string_view text, std::string_view fileName) {
  error_.clear();
  return runner_.Run(text, fileName, &error_) && runner_.Finish(&error_);
}

std::vector<Event> Simulation::Of(std::string_view kind) const {
  std::vector<Event> out;
  for (const Event& e : events_) {
    if (e.event == kind) out.push_back(e);
  }
  return out;
}

std::vector<std::string> Simulation::LogTexts() const {
  std::vector<std::string> out;
  for (const Event& e : events_) {
    if (e.event == "log") out.push_back(e.text);
  }
  return out;
}

}  // namespace sim
