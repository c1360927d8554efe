#include "sim/Scenario.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include <platform/Robot.h>

#include "sim/Joints.h"

namespace sim {

const char* const kDemoScenario =
    "# The second design boots: gains, the three start-up postures, home, \"GO\".\n"
    "design KTV-3\n"
    "boot\n";

namespace {

constexpr int kBatchValues = 54;
constexpr size_t kPlayNameBytes = 12;
constexpr uint64_t kDefaultRunMax = 100000;

std::vector<std::string_view> Tokens(std::string_view line) {
  if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() &&
           (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' || line[i] == '\f'))
      ++i;
    const size_t start = i;
    while (i < line.size() &&
           !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' || line[i] == '\f'))
      ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string Quoted(std::string_view s) {
  std::string out(1, '\'');
  out.append(s);
  out.push_back('\'');
  return out;
}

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
    *reason = std::string(verb) + ": " + what + " " + std::string(token) + " out of range for " + type;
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

bool Expect(const std::vector<std::string_view>& t, size_t minArgs, size_t maxArgs, const char* usage,
            std::string* reason) {
  const size_t args = t.size() - 1;
  if (args >= minArgs && args <= maxArgs) return true;
  *reason = std::string(t[0]) + ": expected " + usage;
  return false;
}

void PutI16(unsigned char* p, int64_t v) {
  const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
  p[0] = static_cast<unsigned char>(u & 0xFF);
  p[1] = static_cast<unsigned char>(u >> 8);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ScenarioRunner::Run(std::string_view text, std::string_view fileName, std::string* error) {
  int lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    const std::vector<std::string_view> tokens = Tokens(line);
    if (tokens.empty()) continue;
    std::string reason;
    if (!Line(tokens, &reason)) {
      if (error != nullptr) *error = std::string(fileName) + ":" + std::to_string(lineNumber) + ": " + reason;
      return false;
    }
  }
  lastFile_ = std::string(fileName) + ":" + std::to_string(lineNumber);
  return true;
}

bool ScenarioRunner::Finish(std::string* error) {
  std::string reason;
  if (EnsureLoaded(&reason)) return true;
  if (error != nullptr) *error = lastFile_ + ": " + reason;
  return false;
}

bool ScenarioRunner::EnsureLoaded(std::string* reason) { return host_.Loaded() || host_.Load(reason); }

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

bool ScenarioRunner::Line(const std::vector<std::string_view>& t, std::string* reason) {
  const std::string_view verb = t[0];
  const std::string v(verb);
  int64_t n = 0;

  // Configuration.
  if (verb == "design" || verb == "design-fails") {
    if (host_.Loaded()) {
      *reason = v + ": must come before the service is loaded (configuration lines come first)";
      return false;
    }
    if (verb == "design") {
      if (!Expect(t, 1, 1, "NAME", reason)) return false;
      if (t[1].size() >= ODesignedRobotProxy::kDesignNameSize) {
        *reason = "design: name longer than 31 characters";
        return false;
      }
      host_.SetDesign(std::string(t[1]));
      return true;
    }
    OStatus status = 0;
    if (!Expect(t, 1, 1, "STATUS", reason) || !Status(verb, t[1], &status, reason)) return false;
    host_.SetDesignFailure(status);
    return true;
  }
  if (verb == "fail-open") {
    OStatus status = 0;
    if (!Expect(t, 2, 2, "LOCATOR STATUS", reason) || !Status(verb, t[2], &status, reason)) return false;
    host_.robot().FailOpen(t[1], status);
    return true;
  }
  if (verb == "fail-vector") {
    OStatus status = 0;
    if (!Expect(t, 2, 2, "COUNT STATUS", reason) ||
        !Integer(verb, "count", t[1], 0, UINT32_MAX, "an unsigned 32-bit value", &n, reason) ||
        !Status(verb, t[2], &status, reason)) {
      return false;
    }
    host_.FailVector(static_cast<uint32_t>(n), status);
    return true;
  }
  if (verb == "fail-memory") {
    if (!Expect(t, 1, 1, "SIZE", reason) || !Integer(verb, "size", t[1], 0, INT64_MAX, "a memory size", &n, reason)) {
      return false;
    }
    host_.FailMemory(static_cast<size_t>(n));
    return true;
  }

  if (verb == "fail-fopen" || verb == "short-read") {
    if (!Expect(t, 1, 1, "NAME", reason)) return false;
    if (verb == "fail-fopen") {
      host_.FailFileOpen(std::string(t[1]));
    } else {
      host_.ShortFileRead(std::string(t[1]));
    }
    return true;
  }

  static constexpr std::string_view kKnown[] = {"fail-read", "pose", "init",  "start", "stop",  "destroy", "boot",
                                                "ready",     "run",  "mover", "play",  "batch", "send",    "wait"};
  bool known = false;
  for (std::string_view k : kKnown) known = known || k == verb;
  if (!known) {
    *reason = "unknown command " + Quoted(verb);
    return false;
  }
  if (!EnsureLoaded(reason)) return false;
  if (verb == "wait") return Wait(t, reason);

  if (verb == "fail-read") {
    std::string locator;
    if (!Expect(t, 1, 1, "JOINT", reason) || !Joint(verb, t[1], &locator, reason)) return false;
    host_.robot().FailRead(locator);
    return true;
  }
  if (verb == "pose") {
    std::string locator;
    if (!Expect(t, 2, 2, "JOINT DEGREES", reason) || !Joint(verb, t[1], &locator, reason)) return false;
    const std::string text(t[2]);
    char* end = nullptr;
    const double degrees = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(degrees)) {
      *reason = "pose: degrees " + Quoted(t[2]) + " is not a number";
      return false;
    }
    const double microRadians = degrees * std::numbers::pi / 180.0 * 1000000.0;
    if (!(microRadians > -2147483649.0 && microRadians < 2147483648.0)) {
      *reason = "pose: " + text + " degrees out of range for a signed 32-bit micro-radian value";
      return false;
    }
    host_.robot().SetAngle(locator, static_cast<int32_t>(microRadians));
    return true;
  }

  static constexpr std::string_view kLifecycle[] = {"init", "start", "stop", "destroy"};
  for (size_t k = 0; k < 4; ++k) {
    if (verb != kLifecycle[k]) continue;
    if (!Expect(t, 0, 0, "no arguments", reason)) return false;
    host_.Lifecycle(static_cast<SystemEventKind>(k));
    return true;
  }
  if (verb == "boot") {
    if (!Expect(t, 0, 0, "no arguments", reason)) return false;
    host_.Lifecycle(SystemEventKind::Init);
    host_.Lifecycle(SystemEventKind::Start);
    host_.Run(kDefaultRunMax);
    return true;
  }
  if (verb == "ready") {
    n = 1;
    if (!Expect(t, 0, 1, "[N]", reason)) return false;
    if (t.size() == 2 && !Integer(verb, "count", t[1], 0, INT64_MAX, "a non-negative count", &n, reason)) return false;
    if (!host_.Connected(Peer::kRobot)) {
      *reason = "ready: the virtual robot is not connected to \"" + std::string(ServiceNameOf(Peer::kRobot)) +
                "\" (no init before this line, or the service withdrew it)";
      return false;
    }
    for (int64_t i = 0; i < n; ++i) host_.ReadySignal();
    return true;
  }
  if (verb == "run") {
    n = static_cast<int64_t>(kDefaultRunMax);
    if (!Expect(t, 0, 1, "[MAX]", reason)) return false;
    if (t.size() == 2 && !Integer(verb, "count", t[1], 0, INT64_MAX, "a non-negative count", &n, reason)) return false;
    host_.Run(static_cast<uint64_t>(n));
    return true;
  }

  // Messages on the two command connections.
  Peer peer = Peer::kMover;
  std::vector<unsigned char> bytes;
  if (verb == "mover") {
    if (!Expect(t, 3, 3, "L KEY VALUE", reason)) return false;
    if (t[1].size() != 1) {
      *reason = "mover: letter " + Quoted(t[1]) + " must be one character";
      return false;
    }
    int64_t key = 0;
    if (!Integer(verb, "key", t[2], 0, 255, "an unsigned 8-bit value", &key, reason) ||
        !Integer(verb, "value", t[3], INT16_MIN, INT16_MAX, "a signed 16-bit value", &n, reason)) {
      return false;
    }
    bytes = {static_cast<unsigned char>(t[1][0]), static_cast<unsigned char>(key), 0, 0};
    PutI16(&bytes[2], n);
  } else if (verb == "play") {
    if (!Expect(t, 2, 3, "NAME COUNT [FRAMES]", reason)) return false;
    if (t[1].size() > kPlayNameBytes) {
      *reason = "play: name " + Quoted(t[1]) + " longer than 12 characters";
      return false;
    }
    int64_t frames = 16;
    if (!Integer(verb, "count", t[2], 0, UINT16_MAX, "an unsigned 16-bit value", &n, reason)) return false;
    if (t.size() == 4 && !Integer(verb, "frames", t[3], 0, 255, "an unsigned 8-bit value", &frames, reason)) {
      return false;
    }
    bytes.assign(16, 0);
    bytes[1] = static_cast<unsigned char>(frames);
    for (size_t i = 0; i < t[1].size(); ++i) bytes[2 + i] = static_cast<unsigned char>(t[1][i]);
    bytes[14] = static_cast<unsigned char>(n & 0xFF);
    bytes[15] = static_cast<unsigned char>((n >> 8) & 0xFF);
  } else if (verb == "batch") {
    peer = Peer::kBatch;
    if (t.size() - 1 != kBatchValues) {
      *reason = "batch: expected 54 values, got " + std::to_string(t.size() - 1);
      return false;
    }
    bytes.assign(2 * kBatchValues, 0);
    for (size_t i = 0; i < kBatchValues; ++i) {
      if (!Integer(verb, "value", t[i + 1], INT16_MIN, INT16_MAX, "a signed 16-bit value", &n, reason)) {
        *reason += " (value " + std::to_string(i + 1) + " of 54)";
        return false;
      }
      PutI16(&bytes[2 * i], n);
    }
  } else {  // send
    if (t.size() < 2 || (t[1] != "mover" && t[1] != "batch")) {
      *reason = "send: expected mover or batch, then hexadecimal bytes";
      return false;
    }
    peer = t[1] == "mover" ? Peer::kMover : Peer::kBatch;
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
      bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
  }
  if (!host_.Connected(peer)) {
    *reason =
        v + ": \"" + ServiceNameOf(peer) + "\" is not connected (no init before this line, or the service withdrew it)";
    return false;
  }
  host_.Send(peer, bytes.data(), bytes.size());
  return true;
}

Simulation::Simulation(const SimulationOptions& options) : host_(trace_), runner_(host_) {
  trace_.SetLines(&lines_);
  trace_.SetEvents(&events_);
  host_.SetModulePath(options.modulePath);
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
