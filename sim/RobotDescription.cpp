/*
 * Finds and reads the robot description file for one of two designs, and extracts the limits of
 * each revolute joint in degrees. The path comes from an environment variable, else from a robot
 * folder found above the executable, else from a build-time or relative default. JointRanges walks
 * the text with NextTag and Attribute, a small tag scanner that knows only tags, comments,
 * declarations and quoted attributes.
 */
#include "sim/RobotDescription.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

namespace sim {
namespace {

constexpr double kDegPerRad = 180.0 / std::numbers::pi;

bool IsFile(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports failure as false instead of throwing.
  return std::filesystem::is_regular_file(path, ec);
}

// One XML tag: its name and the text of its attributes.
struct Tag {
  // name and attributes are views into the scanned text and are valid only while that text lives.
  std::string_view name;
  std::string_view attributes;
  bool closing = false;      // </name>
  bool selfClosing = false;  // <name/>
  size_t end = 0;            // past the '>'
};

// The next tag at or after `from`, skipping comments and declarations.
bool NextTag(std::string_view xml, size_t from, Tag* tag) {
  for (size_t at = xml.find('<', from); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    // A comment is skipped whole: the search resumes after the start of its "-->". An unclosed
    // comment ends the scan.
    if (xml.substr(at, 4) == "<!--") {
      at = xml.find("-->", at);
      if (at == std::string_view::npos) return false;
      continue;
    }
    const size_t close = xml.find('>', at);
    if (close == std::string_view::npos) return false;
    std::string_view body = xml.substr(at + 1, close - at - 1);
    // Processing instructions and declarations such as <?xml ...?> and <!DOCTYPE ...> are skipped.
    if (!body.empty() && (body[0] == '?' || body[0] == '!')) continue;
    tag->closing = !body.empty() && body[0] == '/';
    if (tag->closing) body.remove_prefix(1);
    tag->selfClosing = !body.empty() && body.back() == '/';
    if (tag->selfClosing) body.remove_suffix(1);
    // The '/' is removed before the name is split off, so "<limit lower='-1'/>" gives name
    // "limit", attributes " lower='-1'" and selfClosing set.
    size_t n = 0;
    while (n < body.size() && std::isspace(static_cast<unsigned char>(body[n])) == 0) ++n;
    tag->name = body.substr(0, n);
    tag->attributes = body.substr(n);
    tag->end = close + 1;
    return true;
  }
  return false;
}

// The value of attribute `key`, or empty.
std::string_view Attribute(std::string_view attributes, std::string_view key) {
  for (size_t at = attributes.find(key); at != std::string_view::npos; at = attributes.find(key, at + 1)) {
    // A match counts only at the start or after whitespace, so key "name" does not match inside
    // "myname=".
    if (at > 0 && std::isspace(static_cast<unsigned char>(attributes[at - 1])) == 0) continue;
    size_t i = at + key.size();
    while (i < attributes.size() && attributes[i] == ' ') ++i;
    if (i >= attributes.size() || attributes[i] != '=') continue;
    ++i;
    while (i < attributes.size() && attributes[i] == ' ') ++i;
    // Either quote kind may open a value, and the same kind must close it. An unclosed value gives
    // empty.
    if (i >= attributes.size() || (attributes[i] != '"' && attributes[i] != '\'')) continue;
    const size_t end = attributes.find(attributes[i], i + 1);
    if (end == std::string_view::npos) return {};
    return attributes.substr(i + 1, end - i - 1);
  }
  return {};
}

double Number(std::string_view text) {
  double value = 0;
  // from_chars leaves value at 0 when parsing fails, so a missing or unparsable attribute reads as
  // 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

const char* RobotDescriptionFile(bool secondDesign) { return secondDesign ? "ktv-3.urdf" : "plq-500.urdf"; }

std::string RobotDescriptionPath(bool secondDesign) {
  const std::string file = RobotDescriptionFile(secondDesign);
  // A non-empty variable wins without any check that the file exists.
  if (const char* env = std::getenv("QUELBOR_ROBOT_DIR"); env != nullptr && env[0] != '\0') {
    return std::string(env) + "/" + file;
  }
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  // The program may sit in the tree, in a build folder inside it, or installed beside robot/.
  for (int up = 0; !ec && up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
    const std::string candidate = (dir / "robot" / file).string();
    if (IsFile(candidate)) return candidate;
    if (dir == dir.root_path()) break;
  }
#ifdef QUELBOR_ROBOT_DIR
  return std::string(QUELBOR_ROBOT_DIR) + "/" + file;
#else
  return "robot/" + file;
#endif
}

bool ReadRobotDescription(bool secondDesign, std::string* urdf, std::string* error) {
  const std::string path = RobotDescriptionPath(secondDesign);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // An empty file counts as unreadable. error may be null. urdf is left untouched on failure.
  if (!in || text.str().empty()) {
    if (error != nullptr) *error = "cannot read the robot description " + path;
    return false;
  }
  *urdf = text.str();
  return true;
}

std::vector<JointRange> JointRanges(std::string_view urdf) {
  std::vector<JointRange> ranges;
  Tag tag;
  bool inRevolute = false;
  for (size_t at = 0; NextTag(urdf, at, &tag); at = tag.end) {
    if (tag.name == "joint" && !tag.closing) {
      // Each revolute joint gets one entry, in document order. A self-closing one has no limit
      // inside it and gets none.
      inRevolute = !tag.selfClosing && Attribute(tag.attributes, "type") == "revolute";
      if (inRevolute) ranges.push_back(JointRange{std::string(Attribute(tag.attributes, "name"))});
    } else if (tag.name == "joint" && tag.closing) {
      inRevolute = false;
    } else if (tag.name == "limit" && inRevolute) {
      // A limit inside a revolute joint fills its entry, and if there are several, the last one
      // wins. Limits elsewhere are ignored, and a joint without a limit keeps the defaults of
      // JointRange.
      JointRange& r = ranges.back();
      r.lowerDeg = Number(Attribute(tag.attributes, "lower")) * kDegPerRad;
      r.upperDeg = Number(Attribute(tag.attributes, "upper")) * kDegPerRad;
      r.maxSpeedDegPerS = Number(Attribute(tag.attributes, "velocity")) * kDegPerRad;
      r.maxTorqueNm = Number(Attribute(tag.attributes, "effort"));
    }
  }
  return ranges;
}

}  // namespace sim
