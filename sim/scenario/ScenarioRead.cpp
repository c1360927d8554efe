// The scenario lines' arguments, read into commands: one reader per kind
// of argument list, named by the command table's rows.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "commands/Wire.h"
#include "sim/host/Printable.h"
#include "sim/scenario/Scenario.h"

namespace sim {
namespace {

// Three values for each batch joint: all targets, then all speeds, then all accelerations, in the
// order ReadBatch fills them.
constexpr size_t kBatchValues = 3 * wire::kBatchJoints;
// More ready signals than this in one line is a typo: at one frame each,
// over two hours of robot time.
constexpr int64_t kMaxReady = 1000000;

// An integer token within [lo, hi]; `type` names the range in the message.
bool Integer(std::string_view verb, const char* what, std::string_view token, int64_t lo, int64_t hi, const char* type,
             int64_t* out, std::string* reason) {
  // from_chars accepts a leading '-' but not '+', so a '+' is dropped first: "+300" reads as 300,
  // and against 0 to 255 it is out of range.
  std::string_view digits = token;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int64_t value = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A token that is empty, has trailing characters ("12x" stops at the x) or holds no digits is
  // not a number. A token too long for int64_t is kept apart so that it is reported as out of
  // range instead.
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
  // Zero is refused because a fault line makes a call fail, and 0 is success.
  if (v == 0) {
    *reason = std::string(verb) + ": status must not be 0 (0 is success)";
    return false;
  }
  *out = static_cast<OStatus>(v);
  return true;
}

// Gives the value of one hexadecimal digit in either case; -1 marks any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The row's argument count is checked before any reader runs, so t[1] is present.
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

// `&&` stops at the first bad argument, so after a bad count the status is not read and `reason`
// names only the count.
bool ScenarioRunner::ReadFailVector(const Tokens& t, Command* c, std::string* reason) const {
  return Integer(t[0], "count", t[1], 0, UINT32_MAX, "an unsigned 32-bit value", &c->number, reason) &&
         Status(t[0], t[2], &c->status, reason);
}

bool ScenarioRunner::ReadFailMemory(const Tokens& t, Command* c, std::string* reason) const {
  return Integer(t[0], "size", t[1], 0, INT64_MAX, "a memory size", &c->number, reason);
}

bool ScenarioRunner::ReadJoint(const Tokens& t, Command* c, std::string* reason) const {
  // The token is kept as written for the written form; Joint turns it into a locator in `name`, or
  // fails with the reason.
  c->jointToken = std::string(t[1]);
  return Joint(t[0], t[1], &c->name, reason);
}

bool ScenarioRunner::ReadPose(const Tokens& t, Command* c, std::string* reason) const {
  if (!ReadJoint(t, c, reason)) return false;
  const std::string text(t[2]);
  char* end = nullptr;
  // The whole token must be read and the value must be finite: "12deg", "inf" and "nan" are
  // refused.
  const double degrees = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(degrees)) {
    *reason = "pose: degrees " + Quoted(t[2]) + " is not a number";
    return false;
  }
  const double microRadians = degrees * std::numbers::pi / 180.0 * 1000000.0;
  // The degrees must fit a signed 32-bit count of micro-radians, which is about 123,041 degrees
  // either way. The bounds are one beyond the int32 range and exclusive. The degrees, not the
  // micro-radians, are stored.
  if (!(microRadians > -2147483649.0 && microRadians < 2147483648.0)) {
    *reason = "pose: " + Printable(text) + " degrees out of range for a signed 32-bit micro-radian value";
    return false;
  }
  c->value = degrees;
  return true;
}

bool ScenarioRunner::ReadCount(const Tokens& t, Command* c, std::string* reason) const {
  c->hasNumber = t.size() == 2;
  // With no count, ready gives one signal and run gives at most kDefaultRunMax.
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
  if (!Integer(t[0], "key", t[2], 0, 255, "an unsigned 8-bit value", &key, reason)) return false;
  if (!Integer(t[0], "value", t[3], INT16_MIN, INT16_MAX, "a signed 16-bit value", &value, reason)) {
    // Degrees written as such: the protocol counts hundredths of them.
    const std::string text(t[3]);
    char* end = nullptr;
    const double degrees = std::strtod(text.c_str(), &end);
    const char* units[] = {"°", "°/s", "°/s²"};
    // The unit follows the letter: V is a speed in °/s, A is an acceleration in °/s², and any
    // other letter is degrees.
    const size_t unit = t[1] == "V" ? 1 : t[1] == "A" ? 2 : 0;
    // The hint is given only for a finite decimal with a point or exponent, small enough for
    // llround; otherwise Integer's reason stands. For example, "12.5" with J reports 1250 for
    // 12.5°, and "400.5" reports 40050, which is beyond 16 bits.
    if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(degrees) &&
        text.find_first_of(".eE") != std::string::npos && std::fabs(degrees) < 1e15) {
      const long long hundredths = std::llround(degrees * 100);
      *reason = "mover: value " + Quoted(t[3]) + " is not a whole number: the protocol takes whole hundredths of a " +
                "degree, " + std::to_string(hundredths) + " for " + Printable(text) + units[unit];
      if (hundredths < INT16_MIN || hundredths > INT16_MAX) *reason += ", which is beyond a signed 16-bit value";
    }
    return false;
  }
  c->letter = t[1][0];
  c->key = static_cast<uint8_t>(key);
  c->amount = static_cast<int16_t>(value);
  // The message is encoded once here, so the runner and the fuzz seeds send the same bytes.
  const auto m = wire::Encode(wire::JointCommand{c->letter, c->key, c->amount});
  c->bytes.assign(m.begin(), m.end());
  c->peer = Peer::kMover;
  return true;
}

bool ScenarioRunner::ReadPlay(const Tokens& t, Command* c, std::string* reason) const {
  // The name must fit the message's name field of kMotionNameBytes.
  if (t[1].size() > wire::kMotionNameBytes) {
    *reason = "play: name " + Quoted(t[1]) + " longer than 12 characters";
    return false;
  }
  if (!Integer(t[0], "count", t[2], 0, UINT16_MAX, "an unsigned 16-bit value", &c->number, reason)) return false;
  // Frames are optional; without them the Command's default of 16 stays.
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
  // Every joint needs all three values, so the count must be exact.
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
    // The position of value i picks its row, and i % kJoints picks its slot: i = kJoints + 1 lands
    // in speed[1].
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
  // Bytes may be split over several tokens: "send mover 4a 10" reads the same as "send mover
  // 4a10", which is two bytes.
  for (size_t i = 2; i < t.size(); ++i) hex += t[i];
  // An odd total is refused before any byte is decoded, so no half byte is ever left over.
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
  // Only lower-case "on" and "off" are accepted.
  if (t[1] != "on" && t[1] != "off") {
    *reason = std::string(t[0]) + ": expected on or off";
    return false;
  }
  c->name = std::string(t[1]);
  return true;
}

}  // namespace sim
