/*
 * Finds and reads a design's robot description (URDF) and the two text files beside it, one with
 * per-joint acceleration limits and one with servo flaws. It turns them into JointRange and
 * ServoFlaws entries, draws varied robots from a seed and describes them as text, and hands the
 * description to MuJoCo. JointLimits reads the URDF's revolute joints first, because the
 * acceleration file names those joints. LoadRobotModel calls JointLimits before MuJoCo reads the
 * same path. In the flaw file every "range" line must come before the first joint line, and the
 * order of the range lines fixes the joint lines' columns. Failures come back as text naming the
 * file and "line N".
 */
#include "sim/physics/RobotDescription.h"

#include <mujoco/mujoco.h>

#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>

#include "sim/host/ProgramDirectory.h"

namespace sim {
namespace {

// The URDF gives angles and speeds in radians, and JointRange keeps degrees.
constexpr double kDegPerRad = 180.0 / std::numbers::pi;

// The error_code overload returns false on a missing or unreadable path instead of throwing.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// An all-blank view gives an empty view. Otherwise it spans the first to the last non-blank
// character: "  1.5\r" gives "1.5".
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The whole of `text` as a finite number.
bool Number(std::string_view text, double* value) {
  text = Trimmed(text);
  // from_chars takes no leading '+', so it is dropped here: "+2" reads as 2.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // The whole text must be consumed, so "1.5x" fails at the 'x'. "inf" and "nan" parse but fail
  // the finiteness test, and blank text fails outright.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && std::isfinite(*value);
}

// An empty file counts as unreadable. Callers recognise this failure by its "cannot read" prefix
// and do not prefix the path again.
bool ReadFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  if (!in || bytes.str().empty()) {
    if (error != nullptr) *error = "cannot read " + path;
    return false;
  }
  *text = bytes.str();
  return true;
}

// Linear search that returns the first match. It returns joints.size() when no name matches, which
// callers test for.
size_t JointNamed(const std::vector<JointRange>& joints, std::string_view name) {
  size_t j = 0;
  while (j < joints.size() && joints[j].name != name) ++j;
  return j;
}

// Runs of spaces and tabs produce no empty words: "range  step 0 2" gives four words.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t at = line.find_first_not_of(" \t"); at != std::string_view::npos;) {
    const size_t end = std::min(line.find_first_of(" \t", at), line.size());
    words.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(" \t", end);
  }
  return words;
}

// Default stream formatting, six significant digits: 0.125 gives "0.125" and 1234567 gives
// "1.23457e+06".
std::string Decimal(double v) {
  std::ostringstream text;
  text << v;
  return text.str();
}

// Calls `read(line, &why)` for each line of `text` that holds more than a
// comment ('#' on), trimmed; at the first false, `error` is "line N: why".
template <typename Read>
bool ForEachLine(std::string_view text, std::string* error, Read read) {
  int lineNumber = 0;
  for (size_t at = 0; at < text.size();) {
    // A last line without a trailing newline is still read. At the end, at passes text.size() and
    // the loop stops.
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    // Everything from '#' is cut before trimming. A comment-only line is skipped but still
    // counted, so reported line numbers match the file.
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    std::string why;
    if (read(line, &why)) continue;
    if (error != nullptr) *error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  }
  return true;
}

// A servo flaw as the servo file names it, where its range and value go.
struct FlawField {
  const char* name;
  ServoFlawRanges::Range ServoFlawRanges::*range;
  void (*set)(ServoFlaws* flaws, double value);
  double (*get)(const ServoFlaws& flaws);
  bool whole;
  const char* unit;
};

// This order fixes the order of draws in DrawRobot and of lines in Describe. The flaw file's
// columns follow its own range lines instead.
const FlawField kFlawFields[] = {
    {"delay", &ServoFlawRanges::delayFrames, [](ServoFlaws* f, double v) { f->delayFrames = static_cast<int>(v); },
     [](const ServoFlaws& f) { return static_cast<double>(f.delayFrames); }, true, " frames"},
    {"deadband", &ServoFlawRanges::deadbandDeg, [](ServoFlaws* f, double v) { f->deadbandDeg = v; },
     [](const ServoFlaws& f) { return f.deadbandDeg; }, false, "°"},
    {"backlash", &ServoFlawRanges::backlashDeg, [](ServoFlaws* f, double v) { f->backlashDeg = v; },
     [](const ServoFlaws& f) { return f.backlashDeg; }, false, "°"},
    {"step", &ServoFlawRanges::stepDeg, [](ServoFlaws* f, double v) { f->stepDeg = v; },
     [](const ServoFlaws& f) { return f.stepDeg; }, false, "°"},
};

// Comma-joined list of the varied names, used only in error text.
std::string VariedNames() {
  std::string names;
  for (const VariedValue& v : kVaried) names += (names.empty() ? "" : ", ") + std::string(v.name);
  return names;
}

// Returns nullptr when no "vary" line named this value.
const ServoFlawRanges::Range* VariedRange(const ServoFlawRanges& ranges, std::string_view name) {
  for (const auto& [given, range] : ranges.varied) {
    if (given == name) return &range;
  }
  return nullptr;
}

}  // namespace

const char* RobotDescriptionFile(DesignId designId) { return design::Get(designId).robotModel; }

std::string RobotDescriptionPath(DesignId designId) {
  const std::string file = RobotDescriptionFile(designId);
  if (const char* env = std::getenv("QUELBOR_ROBOT_DIR"); env != nullptr && env[0] != '\0') {
    return std::string(env) + "/" + file;
  }
  std::filesystem::path dir = ProgramDirectory();
  // The program may sit in the tree, in a build folder inside it, or installed beside robot/.
  for (int up = 0; up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
    const std::string candidate = (dir / "robot" / file).string();
    if (IsFile(candidate)) return candidate;
    // A root's parent is itself, so the loop stops there rather than testing the same path again.
    if (dir == dir.root_path()) break;
  }
#ifdef QUELBOR_ROBOT_DIR
  // Returned even if no file exists there, so the later read reports the failure.
  return std::string(QUELBOR_ROBOT_DIR) + "/" + file;
#else
  return "robot/" + file;
#endif
}

namespace {

// A file beside the description: robot/<design><suffix>.
std::string BesideDescription(DesignId designId, std::string_view suffix) {
  std::string path = RobotDescriptionPath(designId);
  // Requires the description's name to end in ".urdf": "robot/x.urdf" becomes
  // "robot/x-servos.txt".
  path.resize(path.size() - std::string_view(".urdf").size());
  return path.append(suffix);
}

}  // namespace

std::string AccelerationLimitsPath(DesignId designId) { return BesideDescription(designId, "-accelerations.txt"); }

std::string ServoFlawsPath(DesignId designId) { return BesideDescription(designId, "-servos.txt"); }

bool ReadRobotDescription(DesignId designId, std::string* urdf, std::string* error) {
  if (ReadFile(RobotDescriptionPath(designId), urdf, error)) return true;
  // The read error gains a prefix, as in "the robot description: cannot read <path>".
  if (error != nullptr) *error = "the robot description: " + *error;
  return false;
}

// Only revolute joints that are direct children of <robot> count, in document order; others are
// ignored. Each needs a <limit> with all four attributes. lower, upper and velocity are converted
// to degrees (upper="1.5708" gives about 90°), while effort stays in N·m.
bool JointRanges(std::string_view urdf, std::vector<JointRange>* joints, std::string* error) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(urdf.data(), urdf.size()) != tinyxml2::XML_SUCCESS) {
    if (error != nullptr) *error = std::string("not well-formed XML: ") + doc.ErrorStr();
    return false;
  }
  const tinyxml2::XMLElement* robot = doc.RootElement();
  if (robot == nullptr || std::string_view(robot->Name()) != "robot") {
    if (error != nullptr) *error = "no <robot> element";
    return false;
  }
  joints->clear();
  for (const tinyxml2::XMLElement* j = robot->FirstChildElement("joint"); j != nullptr;
       j = j->NextSiblingElement("joint")) {
    const char* type = j->Attribute("type");
    if (type == nullptr || std::string_view(type) != "revolute") continue;
    JointRange r;
    // A joint without a name keeps an empty name and is called "without a name" in errors.
    r.name = j->Attribute("name") != nullptr ? j->Attribute("name") : "";
    // tinyxml2's line number lets an error point at the joint in the file.
    const std::string where =
        "joint " + (r.name.empty() ? "without a name" : r.name) + " (line " + std::to_string(j->GetLineNum()) + ")";
    const tinyxml2::XMLElement* limit = j->FirstChildElement("limit");
    if (limit == nullptr) {
      if (error != nullptr) *error = where + " has no <limit>";
      return false;
    }
    const struct {
      const char* attribute;
      double* value;
      double scale;
    } fields[] = {{"lower", &r.lowerDeg, kDegPerRad},
                  {"upper", &r.upperDeg, kDegPerRad},
                  {"velocity", &r.maxSpeedDegPerS, kDegPerRad},
                  {"effort", &r.maxTorqueNm, 1.0}};
    for (const auto& f : fields) {
      const char* text = limit->Attribute(f.attribute);
      if (text == nullptr || !Number(text, f.value)) {
        if (error != nullptr) {
          *error = where + ": <limit> " +
                   (text == nullptr ? std::string("has no ") + f.attribute
                                    : std::string(f.attribute) + "=\"" + text + "\" is not a number");
        }
        return false;
      }
      *f.value *= f.scale;
    }
    joints->push_back(std::move(r));
  }
  return true;
}

// Each line is a joint name and a positive limit in rad/s², stored in degrees: "neck 10" gives
// about 572.96 °/s². Every description joint must appear exactly once.
bool ReadAccelerations(std::string_view text, std::vector<JointRange>* joints, std::string* error) {
  std::vector<bool> given(joints->size(), false);
  const bool read = ForEachLine(text, error, [&](std::string_view line, std::string* why) {
    const size_t blank = line.find_first_of(" \t");
    double value = 0;
    // Number trims the rest of the line, so several blanks after the name are fine. A name alone
    // has no blank and fails.
    if (blank == std::string_view::npos || !Number(line.substr(blank), &value)) {
      *why = "\"" + std::string(line) + "\" is not a joint name and a number";
      return false;
    }
    if (!(value > 0)) {
      *why = "the acceleration limit must be positive";
      return false;
    }
    const std::string_view name = line.substr(0, blank);
    const size_t j = JointNamed(*joints, name);
    if (j == joints->size()) {
      *why = "the description has no joint " + std::string(name);
      return false;
    }
    if (given[j]) {
      *why = std::string(name) + " is given a second time";
      return false;
    }
    given[j] = true;
    (*joints)[j].maxAccelDegPerS2 = value * kDegPerRad;
    return true;
  });
  if (!read) return false;
  // Missing joints are checked only after every line has been read, and the first missing one in
  // description order is reported.
  for (size_t j = 0; j < joints->size(); ++j) {
    if (given[j]) continue;
    if (error != nullptr) *error = "no acceleration limit for " + (*joints)[j].name;
    return false;
  }
  return true;
}

bool ReadServoFlaws(std::string_view text, const std::vector<JointRange>& joints, std::vector<ServoFlaws>* flaws,
                    ServoFlawRanges* ranges, std::string* error) {
  *ranges = ServoFlawRanges{};
  flaws->assign(joints.size(), ServoFlaws{});
  std::vector<const FlawField*> order;  // the joints' columns: the range lines' order
  std::vector<bool> given(joints.size(), false);
  // Every flaw in kFlawFields needs a range line. This runs before each joint line and once more
  // at the end, which also covers a file with no joint lines.
  const auto allRanges = [&](std::string* why) {
    for (const FlawField& field : kFlawFields) {
      if (std::find(order.begin(), order.end(), &field) != order.end()) continue;
      *why = std::string("no range for ") + field.name;
      return false;
    }
    return true;
  };
  const bool read = ForEachLine(text, error, [&](std::string_view line, std::string* why) {
    const std::vector<std::string_view> words = Words(line);
    // ForEachLine passes only non-blank lines, so words[0] always exists.
    if (words[0] == "vary") {
      ServoFlawRanges::Range range;
      const bool known = words.size() > 1 && std::any_of(std::begin(kVaried), std::end(kVaried),
                                                         [&](const VariedValue& v) { return words[1] == v.name; });
      if (words.size() != 4 || !known || !Number(words[2], &range.lowest) || !Number(words[3], &range.highest)) {
        *why = "\"" + std::string(line) + "\" is not \"vary\", a value a drawn robot varies (" + VariedNames() +
               ") and two numbers";
        return false;
      }
      for (const auto& entry : ranges->varied) {
        if (entry.first != words[1]) continue;
        *why = "the range of " + entry.first + " is given a second time";
        return false;
      }
      // Unlike range lines, vary ranges may be negative; only an inverted range is refused.
      if (!(range.lowest <= range.highest)) {
        *why = "the range of " + std::string(words[1]) + " must run from its lowest up to its highest";
        return false;
      }
      ranges->varied.emplace_back(std::string(words[1]), range);
      return true;
    }
    if (words[0] == "range") {
      const FlawField* field = nullptr;
      for (const FlawField& f : kFlawFields) {
        // Flaw names are distinct, so at most one entry matches.
        if (words.size() > 1 && words[1] == f.name) field = &f;
      }
      ServoFlawRanges::Range range;
      if (words.size() != 4 || field == nullptr || !Number(words[2], &range.lowest) ||
          !Number(words[3], &range.highest)) {
        *why =
            "\"" + std::string(line) + "\" is not \"range\", a flaw (delay, deadband, backlash, step) and two numbers";
        return false;
      }
      if (std::find(order.begin(), order.end(), field) != order.end()) {
        *why = std::string("the range of ") + field->name + " is given a second time";
        return false;
      }
      if (!(range.lowest >= 0 && range.lowest <= range.highest)) {
        *why = std::string("the range of ") + field->name + " must run from 0 or more up to its highest";
        return false;
      }
      // The member pointer routes the range into the matching ServoFlawRanges field.
      ranges->*(field->range) = range;
      order.push_back(field);
      return true;
    }
    // allRanges has passed, so every joint line has the same columns, one per range line.
    if (!allRanges(why)) return false;
    const size_t j = JointNamed(joints, words[0]);
    if (j == joints.size()) {
      *why = "the description has no joint " + std::string(words[0]);
      return false;
    }
    if (given[j]) {
      *why = std::string(words[0]) + " is given a second time";
      return false;
    }
    // With four range lines, a joint line looks like "head-tilt 3 0.5 1 0.25".
    if (words.size() != order.size() + 1) {
      *why = std::string(words[0]) + " needs " + std::to_string(order.size()) + " values, one per range";
      return false;
    }
    given[j] = true;
    for (size_t i = 0; i < order.size(); ++i) {
      const FlawField& field = *order[i];
      const ServoFlawRanges::Range& range = ranges->*(field.range);
      double value = 0;
      // Bounds are inclusive. A whole flaw such as delay refuses fractions, so 2.5 fails and 2
      // passes.
      if (!Number(words[i + 1], &value) || (field.whole && value != std::floor(value)) || value < range.lowest ||
          value > range.highest) {
        *why = std::string(words[0]) + ": " + field.name + " " + std::string(words[i + 1]) + " is not " +
               (field.whole ? "a whole number " : "a number ") + "within its range " + Decimal(range.lowest) + " .. " +
               Decimal(range.highest);
        return false;
      }
      // For delay the setter casts to int, which is exact because fractions were refused.
      field.set(&(*flaws)[j], value);
    }
    return true;
  });
  if (!read) return false;
  std::string why;
  if (!allRanges(&why)) {
    if (error != nullptr) *error = why;
    return false;
  }
  for (size_t j = 0; j < joints.size(); ++j) {
    if (given[j]) continue;
    if (error != nullptr) *error = "no servo flaws for " + joints[j].name;
    return false;
  }
  // Each varied value needs a "vary" line; this is checked only after all else has passed.
  for (const VariedValue& v : kVaried) {
    if (VariedRange(*ranges, v.name) != nullptr) continue;
    if (error != nullptr)
      *error = std::string("no range for ") + v.name + " (a line \"vary " + v.name + " LOWEST HIGHEST\")";
    return false;
  }
  return true;
}

// Per-joint rows give that joint's value, with the index clamped to the last entry. Single-value
// rows hold one entry, so any joint gets it. An unknown name or an empty row gives 0.
double DrawnRobot::Value(std::string_view name, size_t joint) const {
  for (size_t row = 0; row < kVariedCount; ++row) {
    if (name != kVaried[row].name) continue;
    const std::vector<double>& v = values[row];
    return v.empty() ? 0.0 : v[std::min(joint, v.size() - 1)];
  }
  return 0.0;
}

// Draws in a fixed order: every varied row (one value, or one per joint) then each flaw for every
// joint. Reordering any draw changes every later value for the same seed. A varied value without a
// range is 0.
DrawnRobot DrawRobot(uint64_t seed, const std::vector<JointRange>& joints, const ServoFlawRanges& ranges) {
  DrawnRobot robot;
  robot.seed = seed;
  // splitmix64: the same numbers on every machine and library, unlike the
  // standard distributions.
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
  const auto unit = [&state] {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;  // [0, 1)
  };
  const auto draw = [&](const ServoFlawRanges::Range& r, bool whole) {
    // Whole values cover lowest..highest evenly: for range 0..3 and unit() = 0.9, floor(0.9 × 4) =
    // 3. The min guards the top.
    if (whole) return std::min(r.highest, std::floor(r.lowest + unit() * (r.highest - r.lowest + 1)));
    // Fractional values are rounded to three decimals: for 0.5..1.5 and unit() = 0.2504, 0.7504
    // becomes 0.75.
    return std::round((r.lowest + unit() * (r.highest - r.lowest)) * 1000) / 1000;
  };
  for (size_t row = 0; row < kVariedCount; ++row) {
    const ServoFlawRanges::Range* r = VariedRange(ranges, kVaried[row].name);
    const size_t count = kVaried[row].perJoint ? joints.size() : 1;
    for (size_t j = 0; j < count; ++j) robot.values[row].push_back(r != nullptr ? draw(*r, false) : 0.0);
  }
  robot.flaws.assign(joints.size(), ServoFlaws{});
  for (const FlawField& field : kFlawFields) {
    for (ServoFlaws& f : robot.flaws) field.set(&f, draw(ranges.*(field.range), field.whole));
  }
  return robot;
}

// The first line lists the single-value rows; then one line follows per per-joint row and per
// flaw. joints must hold as many entries as the drawn rows.
std::vector<std::string> DrawnRobot::Describe(const std::vector<JointRange>& joints) const {
  std::vector<std::string> lines;
  std::string body = "robot drawn from seed " + std::to_string(seed) + ":";
  for (size_t row = 0; row < kVariedCount; ++row) {
    if (kVaried[row].perJoint || values[row].empty()) continue;
    // The first item follows the colon with a space and later ones follow ", ".
    body += std::string(body.back() == ':' ? " " : ", ") + kVaried[row].name + " " + Decimal(values[row][0]) +
            kVaried[row].unit;
  }
  lines.push_back(body);
  // The unit once, in the line's name: "  delay (frames): head-tilt 3, ...".
  const auto perJoint = [&](const std::string& what, const std::function<double(size_t)>& value, const char* unit) {
    // Units are trimmed, so " frames" shows as "(frames)".
    std::string line = "  " + what + " (" + std::string(Trimmed(unit)) + "):";
    for (size_t j = 0; j < joints.size(); ++j) {
      line += std::string(j == 0 ? " " : ", ") + joints[j].name + " " + Decimal(value(j));
    }
    lines.push_back(line);
  };
  for (size_t row = 0; row < kVariedCount; ++row) {
    if (!kVaried[row].perJoint) continue;
    perJoint(
        kVaried[row].name, [&](size_t j) { return values[row][j]; }, kVaried[row].unit);
  }
  for (const FlawField& field : kFlawFields) {
    perJoint(
        field.name, [&](size_t j) { return field.get(flaws[j]); }, field.unit);
  }
  return lines;
}

bool DescriptionServoFlaws(DesignId designId, const std::vector<JointRange>& joints, std::vector<ServoFlaws>* flaws,
                           ServoFlawRanges* ranges, std::string* error) {
  const std::string path = ServoFlawsPath(designId);
  std::string text, why;
  if (!ReadFile(path, &text, &why) || !ReadServoFlaws(text, joints, flaws, ranges, &why)) {
    // ReadFile's message already names the path, so only parse errors get the path prefixed.
    if (error != nullptr) *error = why.rfind("cannot read", 0) == 0 ? why : path + ": " + why;
    return false;
  }
  return true;
}

bool JointLimits(DesignId designId, std::vector<JointRange>* joints, std::string* error) {
  std::string urdf, accelerations, why;
  const std::string path = RobotDescriptionPath(designId);
  if (!ReadFile(path, &urdf, &why)) {
    if (error != nullptr) *error = why;
    return false;
  }
  // Parse errors are prefixed with the path, so the message locates both file and joint.
  if (!JointRanges(urdf, joints, &why)) {
    if (error != nullptr) *error = path + ": " + why;
    return false;
  }
  const std::string accelPath = AccelerationLimitsPath(designId);
  // Needs the joints just read, because the acceleration lines are matched against their names.
  if (!ReadFile(accelPath, &accelerations, &why) || !ReadAccelerations(accelerations, joints, &why)) {
    if (error != nullptr) *error = why.rfind("cannot read", 0) == 0 ? why : accelPath + ": " + why;
    return false;
  }
  return true;
}

mjModel_* LoadRobotModel(DesignId designId, std::vector<JointRange>* joints, std::string* error) {
  // A bad description or acceleration file stops here, before MuJoCo is asked to read anything.
  if (!JointLimits(designId, joints, error)) return nullptr;
  const std::string path = RobotDescriptionPath(designId);
  char problem[1000] = "";
  // MuJoCo reads the description from disk itself. The text read by JointLimits is used only for
  // the joint ranges.
  mjModel* m = mj_loadXML(path.c_str(), nullptr, problem, sizeof problem);
  // With no model, nullptr is returned and the error carries MuJoCo's own message, up to the
  // 1000-character buffer.
  if (m == nullptr && error != nullptr) *error = "MuJoCo cannot load " + path + ": " + problem;
  return m;
}

}  // namespace sim
