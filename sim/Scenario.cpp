/*
 * Runs the text scenario language against a Host. ScenarioRunner::Run splits the text into lines,
 * Tokenize splits each line into tokens, and Line looks the first token up in the kCommands table.
 * Line then checks the command's phase and argument count and calls its handler, which parses
 * numbers with Integer and Status and acts on the host or its robot. Commands of the loaded phase
 * load the service on first use through EnsureLoaded, so configuration lines must come first.
 * Simulation owns the trace buffers, the Host and a runner, so a test can run text and then
 * inspect the recorded lines and events.
 */
#include "sim/Scenario.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include <platform/Robot.h>

#include "commands/Wire.h"
#include "sim/IdealRobot.h"
#include "sim/Joints.h"
#include "sim/PhysicsRobot.h"

namespace sim {

// Any "design" line must come before "boot", since boot is a loaded-phase command and loads the
// service.
const char* const kDemoScenario =
    "# The second design boots: gains, the three start-up postures, home, \"GO\".\n"
    "design KTV-3\n"
    "boot\n";

namespace {

// One value per joint for each of the three batch rows: targets, speeds and accelerations.
constexpr size_t kBatchValues = 3 * wire::kBatchJoints;
// The most ready signals that "boot" and a bare "run" deliver before they give up waiting for the
// robot to go idle.
constexpr uint64_t kDefaultRunMax = 100000;

// '\n' is absent because Run has already split the text on it; '\r' is treated as blank, so lines
// ending in CRLF tokenize like LF lines.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The tokens of a line, up to its comment; false for a quote left open.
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

// Wraps a token in single quotes for error messages, so blank or empty tokens stay visible.
std::string Quoted(std::string_view s) {
  std::string out(1, '\'');
  out.append(s);
  out.push_back('\'');
  return out;
}

// An integer token within [lo, hi]; `type` names the range in the message.
bool Integer(std::string_view verb, const char* what, std::string_view token, int64_t lo, int64_t hi, const char* type,
             int64_t* out, std::string* reason) {
  // std::from_chars takes no leading '+', so it is stripped here; a lone "+" leaves digits empty
  // and is reported as not a number.
  std::string_view digits = token;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int64_t value = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing junk such as "12x" leaves r.ptr short of the end and is reported as not a number.
  // Digits that overflow int64 still consume the whole token and fall through to the range message
  // instead.
  if (digits.empty() || r.ptr != digits.data() + digits.size() ||
      (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
    *reason = std::string(verb) + ": " + what + " " + Quoted(token) + " is not a number";
    return false;
  }
  // For example "300" against [0, 255] fails here, and "99999999999999999999" fails through
  // result_out_of_range.
  if (r.ec == std::errc::result_out_of_range || value < lo || value > hi) {
    *reason = std::string(verb) + ": " + what + " " + std::string(token) + " out of range for " + type;
    return false;
  }
  *out = value;
  return true;
}

// Parses a failure status for the fault commands; zero is refused because it would mean success
// and inject no failure.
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

// Returns -1 for anything that is not a hexadecimal digit, so callers can test both digits of a
// byte at once.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The order of the rows is the order Help prints them in. A minArgs of -1 skips Line's count check
// so the handler checks the count itself, as batch and send do. The phase column decides whether a
// line is refused once the service is loaded, or loads the service first.
const ScenarioRunner::Command ScenarioRunner::kCommands[] = {
    {"design", "NAME", 1, 1, Phase::kBeforeLoad,
     "the design name the service's query answers (KTV-3: the\nsecond design); a \"quoted\" name may hold blanks",
     &ScenarioRunner::Design},
    {"design-fails", "STATUS", 1, 1, Phase::kBeforeLoad, "the design query fails with STATUS",
     &ScenarioRunner::DesignFails},
    {"robot", "ideal|physics", 1, 1, Phase::kBeforeLoad,
     "the robot: ideal follows every frame exactly, physics\nsimulates the design's robot (before any fail-open)",
     &ScenarioRunner::Robot},
    {"fail-open", "LOCATOR STATUS", 2, 2, Phase::kAnyTime, "opening the primitive fails with STATUS",
     &ScenarioRunner::FailOpen},
    {"fail-vector", "COUNT STATUS", 2, 2, Phase::kAnyTime, "a command vector of COUNT entries fails with STATUS",
     &ScenarioRunner::FailVector},
    {"fail-memory", "SIZE", 1, 1, Phase::kAnyTime, "requests of SIZE bytes fail", &ScenarioRunner::FailMemory},
    {"fail-fopen", "NAME", 1, 1, Phase::kAnyTime, "opening the motion file NAME fails", &ScenarioRunner::FailFileOpen},
    {"short-read", "NAME", 1, 1, Phase::kAnyTime, "reads of the motion file NAME stop one byte short",
     &ScenarioRunner::ShortRead},
    {"fail-read", "JOINT", 1, 1, Phase::kLoaded, "reading the joint's angle fails", &ScenarioRunner::FailRead},
    {"pose", "JOINT DEGREES", 2, 2, Phase::kLoaded, "a hand moves a joint (JOINT: key such as 11, or locator)",
     &ScenarioRunner::Pose},
    {"init", "", 0, 0, Phase::kLoaded, "the lifecycle message init", &ScenarioRunner::Lifecycle},
    {"start", "", 0, 0, Phase::kLoaded, "the lifecycle message start", &ScenarioRunner::Lifecycle},
    {"stop", "", 0, 0, Phase::kLoaded, "the lifecycle message stop", &ScenarioRunner::Lifecycle},
    {"destroy", "", 0, 0, Phase::kLoaded, "the lifecycle message destroy", &ScenarioRunner::Lifecycle},
    {"boot", "", 0, 0, Phase::kLoaded, "init, start, and run until the robot stands (\"GO\")", &ScenarioRunner::Boot},
    {"ready", "[N]", 0, 1, Phase::kLoaded, "N ready signals of the virtual robot", &ScenarioRunner::Ready},
    {"run", "[MAX]", 0, 1, Phase::kLoaded,
     "ready signals while the robot holds a command vector\n(it counts signals, not time: a vector is 1 to 16 frames)",
     &ScenarioRunner::RunUntilIdle},
    {"mover", "L KEY VALUE", 3, 3, Phase::kLoaded,
     "4-byte joint command: J target (0.01 deg),\nV speed (0.01 deg/s), A acceleration (0.01 deg/s2)",
     &ScenarioRunner::Mover},
    {"play", "NAME COUNT [FRAMES]", 2, 3, Phase::kLoaded, "16-byte motion-file command", &ScenarioRunner::Play},
    {"batch", "V1 ... V54", -1, -1, Phase::kLoaded, "108-byte batch: 18 targets, 18 speeds, 18 accelerations",
     &ScenarioRunner::Batch},
    {"send", "mover|batch HEX", -1, -1, Phase::kLoaded, "raw bytes on a command connection", &ScenarioRunner::Send},
    {"wait", "SECONDS", 1, 1, Phase::kLoaded, "robot time passes, vectors or not", &ScenarioRunner::Wait},
};

std::string ScenarioRunner::Help() {
  // Usages shorter than this column are padded to it; longer ones, such as "  play NAME COUNT
  // [FRAMES]" at 26 characters, end their line and the help starts on the next line, indented to
  // the column.
  constexpr size_t kColumn = 23;
  const std::string indent(kColumn, ' ');
  std::string out;
  for (const Command& c : kCommands) {
    std::string usage = "  " + std::string(c.name);
    if (!c.arguments.empty()) usage += " " + std::string(c.arguments);
    out += usage + (usage.size() < kColumn ? std::string(kColumn - usage.size(), ' ') : "\n" + indent);
    // Each '\n' in a help text continues on a new line indented to the help column.
    for (const char ch : c.help) out += ch == '\n' ? "\n" + indent : std::string(1, ch);
    out += "\n";
  }
  return out;
}

bool ScenarioRunner::Run(std::string_view text, std::string_view fileName, std::string* error) {
  int lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    // When the last line has no newline, end equals text.size() and pos moves past it, which ends
    // the loop.
    pos = end + 1;
    ++lineNumber;
    std::vector<std::string_view> tokens;
    std::string reason;
    if (!Tokenize(line, &tokens)) {
      reason = "a quote is not closed";
    } else if (tokens.empty()) {
      continue;
    } else if (Line(tokens, &reason)) {
      continue;
    }
    if (error != nullptr) *error = std::string(fileName) + ":" + std::to_string(lineNumber) + ": " + reason;
    return false;
  }
  // Records where the text ended, so an error from a later Finish (a failed load) is labelled with
  // the file and its last line.
  lastFile_ = std::string(fileName) + ":" + std::to_string(lineNumber);
  return true;
}

bool ScenarioRunner::Finish(std::string* error) {
  std::string reason;
  // A scenario of configuration lines alone never loads the service while it runs; this loads it,
  // so Finish fails exactly when that load fails.
  if (EnsureLoaded(&reason)) return true;
  if (error != nullptr) *error = lastFile_ + ": " + reason;
  return false;
}

bool ScenarioRunner::EnsureLoaded(std::string* reason) {
  if (host_.Loaded()) return true;
  // The physics robot needs the design, which any configuration line may set.
  if (auto* physics = dynamic_cast<PhysicsRobot*>(&host_.robot()); physics != nullptr && !physics->ModelLoaded()) {
    // The model is chosen from the design name, or from the design query failing, as configured by
    // the design and design-fails lines.
    if (!physics->LoadModel(IsSecondDesign(host_.design(), host_.designFailure() != oSUCCESS), reason)) return false;
  }
  // The physics model has to exist before host_.Load, which is why it is loaded first.
  return host_.Load(reason);
}

bool ScenarioRunner::Line(const Tokens& t, std::string* reason) {
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    // The loop does not stop at the first match, but the names in the table are distinct, so at
    // most one row matches.
    if (c.name == t[0]) command = &c;
  }
  if (command == nullptr) {
    *reason = "unknown command " + Quoted(t[0]);
    return false;
  }
  if (command->phase == Phase::kBeforeLoad && host_.Loaded()) {
    *reason = std::string(t[0]) + ": must come before the service is loaded (configuration lines come first)";
    return false;
  }
  // The service is loaded before the argument count is checked, so a loaded-phase line with wrong
  // arguments still loads the service before it fails.
  if (command->phase == Phase::kLoaded && !EnsureLoaded(reason)) return false;
  const auto args = static_cast<int>(t.size() - 1);
  if (command->minArgs >= 0 && (args < command->minArgs || args > command->maxArgs)) {
    *reason = std::string(t[0]) + ": expected " +
              (command->arguments.empty() ? std::string("no arguments") : std::string(command->arguments));
    return false;
  }
  return (this->*command->run)(t, reason);
}

bool ScenarioRunner::Joint(std::string_view verb, std::string_view token, std::string* locator,
                           std::string* reason) const {
  // Joint keys resolve per design, so the same key can map to different locators depending on the
  // design line.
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

bool ScenarioRunner::SetDesign(std::string_view name, std::string* reason) {
  if (host_.Loaded()) {
    *reason = "design: must come before the service is loaded (configuration lines come first)";
    return false;
  }
  // The name must fit a buffer of kDesignNameSize bytes, so lengths from kDesignNameSize upward
  // are refused.
  if (name.size() >= ODesignedRobotProxy::kDesignNameSize) {
    *reason = "design: name longer than 31 characters";
    return false;
  }
  host_.SetDesign(std::string(name));
  return true;
}

bool ScenarioRunner::Design(const Tokens& t, std::string* reason) { return SetDesign(t[1], reason); }

bool ScenarioRunner::DesignFails(const Tokens& t, std::string* reason) {
  OStatus status = 0;
  if (!Status(t[0], t[1], &status, reason)) return false;
  host_.SetDesignFailure(status);
  return true;
}

bool ScenarioRunner::SetRobot(std::string_view kind, std::string* reason) {
  if (host_.Loaded()) {
    *reason = "robot: must come before the service is loaded (configuration lines come first)";
    return false;
  }
  // Fault lines register locators on the current robot. Replacing the robot afterwards would
  // discard those faults, so the order robot, then faults, is enforced.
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

bool ScenarioRunner::Robot(const Tokens& t, std::string* reason) { return SetRobot(t[1], reason); }

bool ScenarioRunner::FailOpen(const Tokens& t, std::string* reason) {
  OStatus status = 0;
  if (!Status(t[0], t[2], &status, reason)) return false;
  host_.robot().FailOpen(t[1], status);
  return true;
}

bool ScenarioRunner::FailVector(const Tokens& t, std::string* reason) {
  int64_t n = 0;
  OStatus status = 0;
  // Count and status are parsed in order, so a bad count is reported before the status is looked
  // at.
  if (!Integer(t[0], "count", t[1], 0, UINT32_MAX, "an unsigned 32-bit value", &n, reason) ||
      !Status(t[0], t[2], &status, reason)) {
    return false;
  }
  host_.FailVector(static_cast<uint32_t>(n), status);
  return true;
}

bool ScenarioRunner::FailMemory(const Tokens& t, std::string* reason) {
  int64_t n = 0;
  // Zero is accepted as a size; the upper bound is INT64_MAX because Integer parses into int64_t.
  if (!Integer(t[0], "size", t[1], 0, INT64_MAX, "a memory size", &n, reason)) return false;
  host_.FailMemory(static_cast<size_t>(n));
  return true;
}

// Takes the name as given, with no check that such a motion file exists.
bool ScenarioRunner::FailFileOpen(const Tokens& t, std::string*) {
  host_.FailFileOpen(std::string(t[1]));
  return true;
}

bool ScenarioRunner::ShortRead(const Tokens& t, std::string*) {
  host_.ShortFileRead(std::string(t[1]));
  return true;
}

bool ScenarioRunner::FailRead(const Tokens& t, std::string* reason) {
  std::string locator;
  if (!Joint(t[0], t[1], &locator, reason)) return false;
  host_.robot().FailRead(locator);
  return true;
}

bool ScenarioRunner::Pose(const Tokens& t, std::string* reason) {
  std::string locator;
  if (!Joint(t[0], t[1], &locator, reason)) return false;
  const std::string text(t[2]);
  char* end = nullptr;
  // strtod must consume the whole token and give a finite number, so "12deg", "inf" and "nan" are
  // refused.
  const double degrees = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(degrees)) {
    *reason = "pose: degrees " + Quoted(t[2]) + " is not a number";
    return false;
  }
  // For example 90 degrees is 1570796.3 micro-radians, which the cast below truncates toward zero
  // to 1570796.
  const double microRadians = degrees * std::numbers::pi / 180.0 * 1000000.0;
  // The open bounds let every value that truncates into int32 range pass. The limit lies at about
  // 123042 degrees either way. The negated form also rejects NaN.
  if (!(microRadians > -2147483649.0 && microRadians < 2147483648.0)) {
    *reason = "pose: " + text + " degrees out of range for a signed 32-bit micro-radian value";
    return false;
  }
  host_.robot().SetAngle(locator, static_cast<int32_t>(microRadians));
  return true;
}

bool ScenarioRunner::Lifecycle(const Tokens& t, std::string*) {
  static constexpr std::string_view kLifecycle[] = {"init", "start", "stop", "destroy"};
  for (size_t k = 0; k < std::size(kLifecycle); ++k) {
    // The position in kLifecycle is cast to SystemEventKind, so this list has to stay in the same
    // order as that enum.
    if (t[0] == kLifecycle[k]) host_.Lifecycle(static_cast<SystemEventKind>(k));
  }
  return true;
}

bool ScenarioRunner::Boot(const Tokens&, std::string*) {
  host_.Lifecycle(SystemEventKind::Init);
  host_.Lifecycle(SystemEventKind::Start);
  // Boot does not check whether the robot stood; the outcome shows up in the trace.
  host_.Run(kDefaultRunMax);
  return true;
}

bool ScenarioRunner::Ready(const Tokens& t, std::string* reason) {
  int64_t n = 1;
  // With no argument a single signal is sent; "ready 0" passes the checks but sends none.
  if (t.size() == 2 && !Integer(t[0], "count", t[1], 0, INT64_MAX, "a non-negative count", &n, reason)) return false;
  if (!host_.Connected(Peer::kRobot)) {
    *reason = "ready: the virtual robot is not connected to \"" + std::string(ServiceNameOf(Peer::kRobot)) +
              "\" (no init before this line, or the service withdrew it)";
    return false;
  }
  // Each ready signal is delivered one at a time, with no check of robot state between them.
  for (int64_t i = 0; i < n; ++i) host_.ReadySignal();
  return true;
}

bool ScenarioRunner::RunUntilIdle(const Tokens& t, std::string* reason) {
  auto n = static_cast<int64_t>(kDefaultRunMax);
  if (t.size() == 2 && !Integer(t[0], "count", t[1], 0, INT64_MAX, "a non-negative count", &n, reason)) return false;
  // The count caps the ready signals sent while waiting for the robot to drop its command vector.
  // It is not a duration.
  host_.Run(static_cast<uint64_t>(n));
  return true;
}

bool ScenarioRunner::Deliver(Peer peer, std::string_view verb, const std::vector<unsigned char>& bytes,
                             std::string* reason) {
  // Covers both command connections; Mover, Play, Batch and Send all end here, so a line sent
  // before init fails with the connection's service name.
  if (!host_.Connected(peer)) {
    *reason = std::string(verb) + ": \"" + ServiceNameOf(peer) +
              "\" is not connected (no init before this line, or the service withdrew it)";
    return false;
  }
  host_.Send(peer, bytes.data(), bytes.size());
  return true;
}

bool ScenarioRunner::Mover(const Tokens& t, std::string* reason) {
  if (t[1].size() != 1) {
    *reason = "mover: letter " + Quoted(t[1]) + " must be one character";
    return false;
  }
  int64_t key = 0;
  int64_t value = 0;
  // Key and value are range-checked before the narrowing casts below. For example "mover J 11
  // 9000" sends joint key 11 the target 90.00 degrees, in units of 0.01 degree.
  if (!Integer(t[0], "key", t[2], 0, 255, "an unsigned 8-bit value", &key, reason) ||
      !Integer(t[0], "value", t[3], INT16_MIN, INT16_MAX, "a signed 16-bit value", &value, reason)) {
    return false;
  }
  const auto m = wire::Encode(wire::JointCommand{t[1][0], static_cast<uint8_t>(key), static_cast<int16_t>(value)});
  return Deliver(Peer::kMover, t[0], {m.begin(), m.end()}, reason);
}

bool ScenarioRunner::Play(const Tokens& t, std::string* reason) {
  if (t[1].size() > wire::kMotionNameBytes) {
    *reason = "play: name " + Quoted(t[1]) + " longer than 12 characters";
    return false;
  }
  int64_t count = 0;
  // When the optional FRAMES argument is absent, 16 frames are used.
  int64_t frames = 16;
  if (!Integer(t[0], "count", t[2], 0, UINT16_MAX, "an unsigned 16-bit value", &count, reason)) return false;
  if (t.size() == 4 && !Integer(t[0], "frames", t[3], 0, 255, "an unsigned 8-bit value", &frames, reason)) {
    return false;
  }
  const auto m = wire::Encode(wire::Play(t[1], static_cast<uint16_t>(count), static_cast<uint8_t>(frames)));
  return Deliver(Peer::kMover, t[0], {m.begin(), m.end()}, reason);
}

bool ScenarioRunner::Batch(const Tokens& t, std::string* reason) {
  // This count check replaces Line's, because the row has minArgs -1.
  if (t.size() - 1 != kBatchValues) {
    *reason = "batch: expected 54 values, got " + std::to_string(t.size() - 1);
    return false;
  }
  wire::Batch batch;
  for (size_t i = 0; i < kBatchValues; ++i) {
    int64_t n = 0;
    if (!Integer(t[0], "value", t[i + 1], INT16_MIN, INT16_MAX, "a signed 16-bit value", &n, reason)) {
      *reason += " (value " + std::to_string(i + 1) + " of 54)";
      return false;
    }
    constexpr size_t kJoints = wire::kBatchJoints;
    // Values 1 to 18 fill the target row, 19 to 36 the speed row and 37 to 54 the acceleration
    // row, with 18 joints per row as the help states. For example value 21 (i = 20) lands in
    // speed[2].
    auto& row = i < kJoints ? batch.target : i < 2 * kJoints ? batch.speed : batch.acceleration;
    row[i % kJoints] = static_cast<int16_t>(n);
  }
  const auto m = wire::Encode(batch);
  return Deliver(Peer::kBatch, t[0], {m.begin(), m.end()}, reason);
}

bool ScenarioRunner::Send(const Tokens& t, std::string* reason) {
  if (t.size() < 2 || (t[1] != "mover" && t[1] != "batch")) {
    *reason = "send: expected mover or batch, then hexadecimal bytes";
    return false;
  }
  std::string hex;
  // Hex tokens are joined before decoding, so "send mover 4a 0b" and "send mover 4a0b" send the
  // same two bytes.
  for (size_t i = 2; i < t.size(); ++i) hex += t[i];
  if (hex.size() % 2 != 0) {
    *reason = "send: odd number of hexadecimal digits";
    return false;
  }
  std::vector<unsigned char> bytes;
  // Each pair of characters becomes one byte, high digit first: "4A" gives 4 * 16 + 10 = 74.
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      *reason = "send: " + Quoted(hex.substr(i, 2)) + " is not a hexadecimal byte";
      return false;
    }
    bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return Deliver(t[1] == "mover" ? Peer::kMover : Peer::kBatch, t[0], bytes, reason);
}

// trace_ is declared before host_, so it is constructed before it is handed to the Host. The
// buffers are attached before any line runs, so nothing the host records is lost.
Simulation::Simulation(const SimulationOptions& options) : host_(trace_), runner_(host_) {
  trace_.SetLines(&lines_);
  trace_.SetEvents(&events_);
  host_.SetModulePath(options.modulePath);
  host_.SetLinkedService(options.linked);
  host_.SetMotionDirectory(options.motionDir);
  host_.RecordDeliveries(options.recordDeliveries);
}

// Unloads the service before the runner, host and trace members are destroyed.
Simulation::~Simulation() { host_.Unload(); }

bool Simulation::Run(std::string_view text, std::string_view fileName) {
  error_.clear();
  // Finish runs only after every line succeeded. Each call clears error_, so error() always
  // describes the latest call.
  return runner_.Run(text, fileName, &error_) && runner_.Finish(&error_);
}

// Returns copies of the events, so later events do not change the result.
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
