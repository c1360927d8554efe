#include "Source.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "Columns.h"
#include "FootSpace.h"
#include "sim/physics/RobotDescription.h"

namespace mtntool {
namespace {

constexpr const char* kHeaderKeys[] = {"name",      "author", "design", "frame-rate", "magic",
                                       "data-type", "easing", "walk",   "side",       "turn"};
constexpr int kMaxSteps = 1000;
// A key-frame interval plays in two frames of 8 ms.
constexpr int kIntervalMs = 16;
constexpr double kMaxDegrees = 360.0;
// Feet and the body's place lie within a few metres; its heading may turn many times.
constexpr double kMaxMm = 100000.0;
constexpr double kMaxYawDegrees = 100000.0;
constexpr double kKeep = std::numeric_limits<double>::quiet_NaN();

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<std::string> Split(std::string_view line, bool csv) {
  std::vector<std::string> fields;
  if (csv) {
    size_t start = 0;
    while (true) {
      const size_t comma = line.find(',', start);
      fields.emplace_back(Trim(line.substr(start, comma == std::string_view::npos ? comma : comma - start)));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return fields;
  }
  size_t i = 0;
  while (true) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) break;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    fields.emplace_back(line.substr(start, i - start));
  }
  return fields;
}

// A header line is "key: value" with a lower-case key; a locator such as
// "PRM:/r1/c1-Joint2:11" has no blank after its colon and is not one.
bool IsHeaderLine(std::string_view line, std::string_view* key, std::string_view* value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (colon + 1 < line.size() && line[colon + 1] != ' ' && line[colon + 1] != '\t') return false;
  for (char c : line.substr(0, colon)) {
    if (!(std::islower(static_cast<unsigned char>(c)) || c == '-')) return false;
  }
  *key = line.substr(0, colon);
  *value = Trim(line.substr(colon + 1));
  return true;
}

int ParseInt(int line, std::string_view what, std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw SourceError(line, std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
                                std::to_string(high) + ", not '" + std::string(text) + "'");
  }
  return value;
}

double ParseDegrees(int line, const std::string& title, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
    throw SourceError(line, "column " + title + ": '" + text + "' is not an angle in degrees");
  }
  if (std::fabs(value) > kMaxDegrees) {
    throw SourceError(line, "column " + title + ": " + text + " degrees is beyond +-360; no joint turns that far");
  }
  return value;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "15" intervals (milliseconds in an "ms" column), or "240ms".
int ParseTiming(int line, const std::string& field, bool msColumn) {
  const bool ms = msColumn || (field.size() > 2 && Lower(field.substr(field.size() - 2)) == "ms");
  if (!ms) return ParseInt(line, "steps", field, 1, kMaxSteps);
  const std::string digits = field.size() > 2 && !std::isdigit(static_cast<unsigned char>(field.back()))
                                 ? field.substr(0, field.size() - 2)
                                 : field;
  const int millis = ParseInt(line, "milliseconds", digits, 1, kMaxSteps * kIntervalMs);
  // Whole intervals only: the nearest, and at least one.
  return std::max(1, (millis + kIntervalMs / 2) / kIntervalMs);
}

// A field of a foot or body column: millimetres, or degrees for the body's angles.
double ParseFootSpace(int line, const std::string& title, const std::string& text) {
  const FootSpaceColumn column = *FootSpaceTitle(title);
  const bool angle = column.body && column.axis >= 3;
  if (angle && column.axis < 5) return ParseDegrees(line, title, text);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
    throw SourceError(
        line, "column " + title + ": '" + text + "' is not " + (angle ? "an angle in degrees" : "a length in mm"));
  }
  if (std::fabs(value) > (angle ? kMaxYawDegrees : kMaxMm)) {
    throw SourceError(line, "column " + title + ": " + text + (angle ? " degrees" : " mm") + " is beyond +-100000");
  }
  return value;
}

// A plan header's value: a number and its unit, "400 mm" or "-90 deg".
double ParsePlanValue(int line, std::string_view key, std::string_view value, std::string_view unit) {
  const std::string text(value);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  const std::string_view rest = Trim(std::string_view(end, static_cast<size_t>(text.c_str() + text.size() - end)));
  if (end == text.c_str() || rest != unit || !std::isfinite(v) || std::fabs(v) > kMaxMm) {
    throw SourceError(line, std::string(key) + " is a number and " + std::string(unit) + ", such as '" +
                                std::string(key) + ": " + (unit == "mm" ? "400" : "90") + " " + std::string(unit) +
                                "', not '" + text + "'");
  }
  return v;
}

bool IsPoseName(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return s != "mirror" && s != "pose" && s != "from";
}

void CheckKnownPose(int line, const Source& source, const std::string& name) {
  const bool known = name == kHomePose || std::any_of(source.poses.begin(), source.poses.end(),
                                                      [&](const Source::Pose& p) { return p.name == name; });
  if (known) return;
  std::string names;
  for (const Source::Pose& p : source.poses) names += (names.empty() ? "" : ", ") + p.name;
  throw SourceError(line, "'" + name + "' is no pose defined above" +
                              (names.empty() ? std::string("; define one with a row \"pose NAME values...\", or name ")
                                             : "; the poses are: " + names + ", and ") +
                              kHomePose + ", the design's home posture");
}

// "from NAME" or "from mirror NAME" at fields[*at]: the pose, and *at past it.
bool ParseFrom(int line, const Source& source, const std::vector<std::string>& fields, size_t* at,
               Source::Values* values) {
  if (*at >= fields.size() || fields[*at] != "from") return false;
  size_t i = *at + 1;
  values->mirror = i < fields.size() && fields[i] == "mirror";
  if (values->mirror) ++i;
  if (i >= fields.size() || !IsPoseName(fields[i])) {
    throw SourceError(line, "'from' takes the name of a pose: from NAME, or from mirror NAME");
  }
  CheckKnownPose(line, source, fields[i]);
  values->pose = fields[i];
  values->from = true;
  *at = i + 1;
  return true;
}

// The values of a row or pose from fields[first] on: as many fields as there
// are titles, "-" leaving one to the row before (unless `noPrevious` says
// why there is none); a pose defined above, whole ("NAME", "mirror NAME");
// or, after "from NAME" (already in `values`), up to as many fields as there
// are titles, the pose giving the fields left out and those given as "-".
Source::Values ParseValues(int line, const Source& source, const std::vector<std::string>& fields, size_t first,
                           Source::Values values, const char* noPrevious) {
  const bool keep = noPrevious == nullptr;
  const size_t count = fields.size() - first;
  if (!values.from) {
    const bool mirror = count == 2 && fields[first] == "mirror";
    if ((count == 1 && IsPoseName(fields[first])) || mirror) {
      values.pose = fields[first + (mirror ? 1 : 0)];
      values.mirror = mirror;
      CheckKnownPose(line, source, values.pose);
      return values;
    }
    if (count != source.titles.size()) {
      throw SourceError(line, "row has " + std::to_string(count) + " values, the titles name " +
                                  std::to_string(source.titles.size()) + " columns");
    }
  } else if (count > source.titles.size()) {
    throw SourceError(line, "row has " + std::to_string(count) + " values after 'from " + values.pose +
                                "', the titles name " + std::to_string(source.titles.size()) + " columns");
  }
  for (size_t c = 0; c < source.titles.size(); ++c) {
    if (c >= count) {
      values.fields.push_back(kKeep);
      continue;
    }
    const std::string& text = fields[first + c];
    const std::string& title = source.titles[c];
    if (text == "-") {
      if (!keep && !values.from) {
        throw SourceError(line, "column " + title + ": '-' keeps the previous row's value, and " + noPrevious +
                                    "; give a value, or begin with 'from NAME' to take that pose's");
      }
      values.fields.push_back(kKeep);
      continue;
    }
    values.fields.push_back(FootSpaceTitle(title) ? ParseFootSpace(line, title, text)
                                                  : ParseDegrees(line, title, text));
  }
  return values;
}

// Degrees as an author writes them: up to three decimals, no trailing zeros.
std::string Short(double degrees) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", degrees);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

bool IsEasing(const std::string& field) {
  const std::string easing = Lower(field);
  return easing == "ease" || easing == "linear";
}

}  // namespace

Source ParseSource(std::string_view text) {
  Source source;
  bool csv = false;
  bool hasSteps = false, msSteps = false, hasEasing = false;
  int lineNumber = 0;
  int planLines[3] = {};  // where walk, side and turn were declared
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    ++lineNumber;
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;

    std::string_view key, value;
    if (source.titles.empty() && IsHeaderLine(line, &key, &value)) {
      if (std::find(std::begin(kHeaderKeys), std::end(kHeaderKeys), key) == std::end(kHeaderKeys)) {
        throw SourceError(lineNumber, "unknown header '" + std::string(key) +
                                          "'; known: name, author, design, frame-rate, magic, data-type, "
                                          "easing, walk, side, turn");
      }
      const auto plan = [&](std::optional<double>* slot, int* at, const char* unit) {
        if (*slot) {
          throw SourceError(lineNumber, std::string(key) + " is declared twice (first on line " + std::to_string(*at) +
                                            "); a motion has one plan");
        }
        *slot = ParsePlanValue(lineNumber, key, value, unit);
        *at = lineNumber;
      };
      if (key == "walk") plan(&source.plan.walkMm, &planLines[0], "mm");
      if (key == "side") plan(&source.plan.sideMm, &planLines[1], "mm");
      if (key == "turn") plan(&source.plan.turnDeg, &planLines[2], "deg");
      const std::string v(value);
      if (key == "name") source.name = v;
      if (key == "author") source.author = v;
      if (key == "design") source.design = v;
      if (key == "magic") {
        if (v.size() != 4) throw SourceError(lineNumber, "magic must be exactly four characters");
        source.magic = v;
      }
      if (key == "frame-rate") source.frameRate = ParseInt(lineNumber, "frame-rate", v, 0, 65535);
      if (key == "data-type") source.dataType = ParseInt(lineNumber, "data-type", v, INT32_MIN, INT32_MAX);
      if (key == "easing") {
        if (!IsEasing(v)) {
          throw SourceError(lineNumber, "easing is 'ease' (in and out) or 'linear', not '" + v + "'");
        }
        source.linear = Lower(v) == "linear";
      }
      continue;
    }

    if (source.titles.empty()) {
      csv = line.find(',') != std::string_view::npos;
      std::vector<std::string> titles = Split(line, csv);
      if (!titles.empty() && titles[0] == "pose") {
        throw SourceError(lineNumber, "a pose comes after the row of column titles, whose angles it lists");
      }
      hasSteps = !titles.empty() && (Lower(titles[0]) == "steps" || Lower(titles[0]) == "ms");
      msSteps = hasSteps && Lower(titles[0]) == "ms";
      if (hasSteps) titles.erase(titles.begin());
      hasEasing = !titles.empty() && Lower(titles[0]) == "easing";
      if (hasEasing) titles.erase(titles.begin());
      if (titles.empty()) throw SourceError(lineNumber, "the row of column titles names no column");
      for (const std::string& t : titles) {
        if (t.empty()) throw SourceError(lineNumber, "empty column title");
      }
      source.titles = std::move(titles);
      source.titleLine = lineNumber;
      continue;
    }

    std::vector<std::string> fields = Split(line, csv);
    if (fields[0] == "pose") {
      if (fields.size() < 3 || !IsPoseName(fields[1])) {
        throw SourceError(lineNumber,
                          "a pose is \"pose NAME\" and its values (or another pose); NAME begins with a "
                          "letter and holds letters, digits, - and _");
      }
      for (const Source::Pose& p : source.poses) {
        if (p.name == fields[1]) throw SourceError(lineNumber, "pose " + fields[1] + " is defined twice");
      }
      Source::Pose pose;
      pose.line = lineNumber;
      pose.name = fields[1];
      size_t at = 2;
      Source::Values from;
      ParseFrom(lineNumber, source, fields, &at, &from);
      pose.values = ParseValues(lineNumber, source, fields, at, from, "a pose has no previous row");
      source.poses.push_back(std::move(pose));
      continue;
    }
    Source::Row row;
    row.line = lineNumber;
    row.linear = source.linear;
    const Source::Row* previous = source.rows.empty() ? nullptr : &source.rows.back();
    Source::Values from;
    size_t at = 0;
    const bool fromFirst = ParseFrom(lineNumber, source, fields, &at, &from);
    // The first row's timing means nothing: "from NAME" alone will do.
    const bool bare = fromFirst && at == fields.size() && source.rows.empty();
    if (hasSteps && !bare) {
      if (at >= fields.size()) {
        throw SourceError(lineNumber, "the row has no timing: give its steps (or ms) after 'from " + from.pose + "'");
      }
      if (fields[at] == "-") {
        row.steps = previous != nullptr ? previous->steps : 1;
      } else {
        row.steps = ParseTiming(lineNumber, fields[at], msSteps);
      }
      ++at;
    }
    // The easing may be left out: the file's easing then. A word there that
    // is no pose and begins no "from" or "mirror" is a wrong easing.
    if (hasEasing && at < fields.size()) {
      const std::string& word = fields[at];
      if (IsEasing(word)) {
        row.linear = Lower(word) == "linear";
        ++at;
      } else if (std::isalpha(static_cast<unsigned char>(word[0])) && word != "from" && word != "mirror" &&
                 !(at + 1 == fields.size() && IsPoseName(word))) {
        throw SourceError(lineNumber, "easing is 'ease' (in and out) or 'linear', not '" + word + "'");
      }
    }
    if (!fromFirst) ParseFrom(lineNumber, source, fields, &at, &from);
    if (at >= fields.size() && !from.from) {
      throw SourceError(lineNumber, "row has " + std::to_string(fields.size()) + " values, the titles name " +
                                        std::to_string(source.titles.size() + size_t{hasSteps} + size_t{hasEasing}) +
                                        " columns");
    }
    row.values =
        ParseValues(lineNumber, source, fields, at, from, source.rows.empty() ? "this is the first row" : nullptr);
    source.rows.push_back(std::move(row));
  }
  if (source.titles.empty()) throw SourceError(0, "no row of column titles and no key frames");
  return source;
}

namespace {

// A row's pose in full: what each column holds, given or derived, and the
// key frame it makes.
struct Full {
  std::vector<double> joints;        // degrees by file position: given, or the angles of a leg given by its foot
  std::array<Mm3, kLegs> feet{};     // mm in the row's frame: given, or where the leg's joints put it
  std::array<bool, kLegs> byFoot{};  // the leg given by its foot
  BodyPlace body{};
  std::vector<double> angles;  // degrees by file position: the key frame
};

bool AtZero(const BodyPlace& body) {
  return std::all_of(body.begin(), body.end(), [](double v) { return v == 0; });
}

// Where each title points.
struct Column {
  int position = -1;  // a joint's file position, or -1
  std::optional<FootSpaceColumn> footSpace;
};

class Builder {
 public:
  Builder(const Source& source, DesignId designId) : source_(source), design_(designId) {
    columns_ = ColumnCount(design_);
    MapTitles();
    if (footSpace_) legs_ = Legs::Load(design_);
  }

  mtn::MotionSpec Build(mtn::MotionSpec motionSpec) {
    if (source_.rows.size() < 2) throw SourceError(0, "a motion needs at least two key frames (rows)");
    for (const Source::Pose& p : source_.poses) poses_.emplace_back(p.name, Resolve(p.values, nullptr, p.line));
    const auto addKeyFrame = [&](const std::vector<double>& degrees, int line) {
      if (motionSpec.keyFrames.size() == 65535) throw SourceError(line, "more than 65535 key frames");
      mtn::KeyFrame frame;
      for (double d : degrees) frame.values.push_back(mtn::DegreesToMicro(d));
      motionSpec.keyFrames.push_back(std::move(frame));
    };
    LoadRanges();
    Full previous = Resolve(source_.rows.front().values, nullptr, source_.rows.front().line);
    CheckRanges(previous.angles, source_.rows.front().line);
    addKeyFrame(previous.angles, source_.rows.front().line);
    for (size_t r = 1; r < source_.rows.size(); ++r) {
      const Source::Row& row = source_.rows[r];
      Full target = Resolve(row.values, &previous, row.line);
      CheckRanges(target.angles, row.line);
      // A leg moves in foot space, its foot on a straight line relative to
      // the body, when the row gives its foot or the body moves; else each
      // joint turns evenly from angle to angle.
      std::array<bool, kLegs> inFootSpace{};
      std::array<Mm3, kLegs> from{}, to{};
      if (legs_ != nullptr) {
        const bool bodyMoves = previous.body != target.body;
        for (int leg = 0; leg < kLegs; ++leg)
          inFootSpace[static_cast<size_t>(leg)] = target.byFoot[static_cast<size_t>(leg)] || bodyMoves;
        from = legs_->Feet(previous.angles);
        to = legs_->Feet(target.angles);
      }
      // Eased in and out, so the joints start and stop gently at each pose;
      // or linear, at one speed from pose to pose.
      for (int m = 1; m < row.steps; ++m) {
        const double f =
            row.linear ? static_cast<double>(m) / row.steps : (1.0 - std::cos(std::numbers::pi * m / row.steps)) / 2.0;
        std::vector<double> between(target.angles.size());
        for (size_t p = 0; p < between.size(); ++p) {
          between[p] = previous.angles[p] + (target.angles[p] - previous.angles[p]) * f;
        }
        for (int leg = 0; leg < kLegs; ++leg) {
          if (!inFootSpace[static_cast<size_t>(leg)]) continue;
          const Mm3& a = from[static_cast<size_t>(leg)];
          const Mm3& b = to[static_cast<size_t>(leg)];
          const Mm3 foot = {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f};
          const std::string where =
              "key frame " + std::to_string(motionSpec.keyFrames.size()) + ", on the way to this row: ";
          const std::array<double, 3> q = legs_->Solve(leg, foot, row.line, where);
          for (int j = 0; j < 3; ++j) between[static_cast<size_t>(legs_->Position(leg, j))] = q[static_cast<size_t>(j)];
        }
        addKeyFrame(between, row.line);
      }
      addKeyFrame(target.angles, row.line);
      previous = std::move(target);
    }
    return motionSpec;
  }

 private:
  // Which title feeds each joint, foot and body coordinate; every joint of
  // the design named once, a leg by its joints or its foot or both.
  void MapTitles() {
    std::vector<int> from(static_cast<size_t>(columns_), -1);
    std::array<std::array<int, 3>, kLegs> foot{};
    for (auto& f : foot) f.fill(-1);
    std::array<int, kBodyAxes> body{};
    body.fill(-1);
    const auto twice = [&](size_t c, int other) {
      throw SourceError(source_.titleLine, "'" + source_.titles[c] + "' and '" +
                                               source_.titles[static_cast<size_t>(other)] + "' name the same column");
    };
    for (size_t c = 0; c < source_.titles.size(); ++c) {
      Column column;
      column.footSpace = FootSpaceTitle(source_.titles[c]);
      if (column.footSpace) {
        footSpace_ = true;
        int& slot = column.footSpace->body
                        ? body[static_cast<size_t>(column.footSpace->axis)]
                        : foot[static_cast<size_t>(column.footSpace->leg)][static_cast<size_t>(column.footSpace->axis)];
        if (slot >= 0) twice(c, slot);
        slot = static_cast<int>(c);
        columnOf_.push_back(column);
        continue;
      }
      const std::optional<int> position = FindColumn(design_, source_.titles[c]);
      if (!position) {
        throw SourceError(source_.titleLine, "'" + source_.titles[c] + "' names no column of " + DesignLabel(design_) +
                                                 "; its columns are: " + ColumnNames(design_) +
                                                 ", and a leg's foot and the body: leg1-x leg1-y leg1-z ... leg4-z "
                                                 "body-x body-y body-z body-roll body-pitch body-yaw");
      }
      int& slot = from[static_cast<size_t>(*position)];
      if (slot >= 0) twice(c, slot);
      slot = static_cast<int>(c);
      column.position = *position;
      columnOf_.push_back(column);
    }
    std::string missing;
    for (int p = 0; p < columns_; ++p) {
      if (from[static_cast<size_t>(p)] >= 0) continue;
      const std::string name = ColumnName(design_, p);
      // A leg's joints may be left to its foot.
      const bool legJoint = name.size() == 7 && name.starts_with("leg") && name[4] == '-';
      if (legJoint && foot[static_cast<size_t>(name[3] - '1')][0] >= 0) continue;
      missing.append(" ").append(name);
    }
    for (int leg = 0; leg < kLegs; ++leg) {
      const auto& f = foot[static_cast<size_t>(leg)];
      const int given = static_cast<int>(std::count_if(f.begin(), f.end(), [](int c) { return c >= 0; }));
      if (given == 0 || given == 3) continue;
      for (int axis = 0; axis < 3; ++axis) {
        if (f[static_cast<size_t>(axis)] < 0) missing.append(" ").append(FootSpaceName({false, leg, axis}));
      }
    }
    if (!missing.empty()) {
      throw SourceError(source_.titleLine,
                        "columns missing for " + std::string(DesignLabel(design_)) + ":" + missing +
                            (footSpace_ ? " (a leg is given by its three joints or by its foot's x, y and z)" : ""));
    }
  }

  // Each joint column's range, from the design's robot description.
  void LoadRanges() {
    std::vector<sim::JointRange> joints;
    std::string error;
    if (!sim::JointLimits(design_, &joints, &error)) {
      throw SourceError(0, "no joint ranges to check the rows against: " + error);
    }
    range_.assign(static_cast<size_t>(columns_), nullptr);
    ranges_ = std::move(joints);
    for (int p = 0; p < columns_; ++p) {
      const std::string name = ColumnName(design_, p);
      for (const sim::JointRange& r : ranges_) {
        if (r.name == name) range_[static_cast<size_t>(p)] = &r;
      }
    }
  }

  // A row's key frame holds every joint within its range, as lint judges
  // the file: its angles as stored. Between rows a joint turns from one
  // such angle to the next, and a leg in foot space is checked as solved.
  void CheckRanges(const std::vector<double>& degrees, int line) const {
    for (int p = 0; p < columns_; ++p) {
      const sim::JointRange* r = range_[static_cast<size_t>(p)];
      const double given = degrees[static_cast<size_t>(p)];
      const double stored = mtn::MicroToDegrees(mtn::DegreesToMicro(given));
      if (r == nullptr || (stored >= r->lowerDeg - 1e-9 && stored <= r->upperDeg + 1e-9)) continue;
      const double beyond = stored < r->lowerDeg ? r->lowerDeg - given : given - r->upperDeg;
      throw SourceError(line, "the row puts " + r->name + " at " + Short(given) + " degrees, " + Short(beyond) +
                                  " beyond its range " + Short(r->lowerDeg) + " .. " + Short(r->upperDeg));
    }
  }

  // A pose by name, mirrored or not.
  Full Named(const std::string& name, bool mirror, int line) {
    Full pose;
    const auto named = std::find_if(poses_.rbegin(), poses_.rend(), [&](const auto& p) { return p.first == name; });
    if (named != poses_.rend()) {
      pose = named->second;
    } else {
      // The design's home posture: the service's own angles, the body at 0.
      pose.joints = HomeAngles(design_);
      Complete(&pose, line, "");
    }
    if (!mirror) return pose;
    Full mirrored = pose;
    for (int p = 0; p < columns_; ++p) {
      bool negate = false;
      const int q = MirrorColumn(design_, p, &negate);
      mirrored.joints[static_cast<size_t>(p)] = (negate ? -1 : 1) * pose.joints[static_cast<size_t>(q)];
    }
    // Legs 1 and 3, 2 and 4 change places; y, the roll and the yaw change sign.
    for (int leg = 0; leg < kLegs; ++leg) {
      const size_t other = static_cast<size_t>(leg ^ 2);
      mirrored.byFoot[static_cast<size_t>(leg)] = pose.byFoot[other];
      mirrored.feet[static_cast<size_t>(leg)] = {pose.feet[other][0], -pose.feet[other][1], pose.feet[other][2]};
    }
    for (int axis : {1, 3, 5}) mirrored.body[static_cast<size_t>(axis)] = -pose.body[static_cast<size_t>(axis)];
    Complete(&mirrored, line, "");
    return mirrored;
  }

  // The row's pose: its fields over its base (the pose it names after
  // "from", else the previous row).
  Full Resolve(const Source::Values& values, const Full* previous, int line) {
    if (!values.pose.empty() && !values.from) return Named(values.pose, values.mirror, line);
    Full pose;
    if (values.from) {
      pose = Named(values.pose, values.mirror, line);
    } else if (previous != nullptr) {
      pose = *previous;
    } else {
      pose.joints.assign(static_cast<size_t>(columns_), 0.0);
    }
    // Which way the row gives each leg.
    std::array<std::string, kLegs> byJoint, byFoot;
    for (size_t c = 0; c < columnOf_.size(); ++c) {
      if (std::isnan(values.fields[c])) continue;
      const Column& column = columnOf_[c];
      if (column.footSpace && !column.footSpace->body)
        byFoot[static_cast<size_t>(column.footSpace->leg)] = source_.titles[c];
      if (column.position >= 0) {
        const std::string name = ColumnName(design_, column.position);
        if (name.starts_with("leg") && name.size() == 7)
          byJoint[static_cast<size_t>(name[3] - '1')] = source_.titles[c];
      }
    }
    for (int leg = 0; leg < kLegs; ++leg) {
      const size_t l = static_cast<size_t>(leg);
      if (!byJoint[l].empty() && !byFoot[l].empty()) {
        throw SourceError(line, "leg" + std::to_string(leg + 1) + " is given both by its joints (" + byJoint[l] +
                                    ") and by its foot (" + byFoot[l] +
                                    "); a row gives a leg one way, the other's fields '-'");
      }
      if (!byJoint[l].empty()) pose.byFoot[l] = false;
      if (!byFoot[l].empty()) pose.byFoot[l] = true;
    }
    for (size_t c = 0; c < columnOf_.size(); ++c) {
      const double v = values.fields[c];
      if (std::isnan(v)) continue;
      const Column& column = columnOf_[c];
      if (column.position >= 0) {
        pose.joints[static_cast<size_t>(column.position)] = v;
      } else if (column.footSpace->body) {
        pose.body[static_cast<size_t>(column.footSpace->axis)] = v;
      } else {
        pose.feet[static_cast<size_t>(column.footSpace->leg)][static_cast<size_t>(column.footSpace->axis)] = v;
      }
    }
    Complete(&pose, line, "");
    return pose;
  }

  // Derives what the pose's given values leave open: where the joints of a
  // leg given by them put its foot, the angles of a leg given by its foot,
  // and the key frame's angles with the body moved.
  void Complete(Full* pose, int line, const std::string& where) const {
    pose->angles = pose->joints;
    if (legs_ == nullptr) return;
    const std::array<Mm3, kLegs> feet = legs_->Feet(pose->joints);
    const bool still = AtZero(pose->body);
    for (int leg = 0; leg < kLegs; ++leg) {
      const size_t l = static_cast<size_t>(leg);
      if (!pose->byFoot[l]) pose->feet[l] = feet[l];
      // A leg given by its joints, the body not moved, keeps its angles as given.
      if (!pose->byFoot[l] && still) continue;
      const std::array<double, 3> q = legs_->Solve(leg, InBodyFrame(pose->feet[l], pose->body), line, where);
      for (int j = 0; j < 3; ++j) {
        const size_t p = static_cast<size_t>(legs_->Position(leg, j));
        pose->angles[p] = q[static_cast<size_t>(j)];
        if (pose->byFoot[l]) pose->joints[p] = q[static_cast<size_t>(j)];
      }
    }
  }

  const Source& source_;
  DesignId design_;
  int columns_ = 0;
  bool footSpace_ = false;
  std::vector<Column> columnOf_;  // by title
  std::unique_ptr<Legs> legs_;
  std::vector<std::pair<std::string, Full>> poses_;
  std::vector<sim::JointRange> ranges_;
  std::vector<const sim::JointRange*> range_;  // by file position; null for a joint the description lacks
};

}  // namespace

mtn::MotionSpec BuildMotion(const Source& source, DesignId designId, const std::string& fallbackName) {
  mtn::MotionSpec motionSpec = mtn::ForDesign(designId);
  motionSpec.name = source.name.value_or(fallbackName);
  motionSpec.author = source.author.value_or("");
  if (source.magic) motionSpec.magic = *source.magic;
  if (source.frameRate) motionSpec.frameRate = static_cast<uint16_t>(*source.frameRate);
  if (source.dataType) motionSpec.dataType = *source.dataType;
  if (motionSpec.name.size() > 255 || motionSpec.author.size() > 255)
    throw SourceError(0, "name and author hold at most 255 bytes");
  Builder builder(source, designId);
  return builder.Build(std::move(motionSpec));
}

}  // namespace mtntool
