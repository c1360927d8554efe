#include "Source.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "Columns.h"

namespace mtntool {
namespace {

constexpr const char* kHeaderKeys[] = {"name", "author", "design", "frame-rate", "magic", "data-type"};
constexpr int kMaxSteps = 1000;
// A key-frame interval plays in two frames of 8 ms.
constexpr int kIntervalMs = 16;
constexpr double kMaxDegrees = 360.0;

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

bool IsPoseName(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return s != "mirror" && s != "pose";
}

// The angles of a row or pose: as many degrees as there are titles, or a
// pose defined above (optionally "mirror NAME").
Source::Angles ParseAngles(int line, const Source& source, const std::vector<std::string>& fields, size_t first) {
  Source::Angles angles;
  const size_t count = fields.size() - first;
  const bool mirror = count == 2 && fields[first] == "mirror";
  if ((count == 1 && IsPoseName(fields[first])) || mirror) {
    angles.pose = fields[first + (mirror ? 1 : 0)];
    angles.mirror = mirror;
    const bool known = std::any_of(source.poses.begin(), source.poses.end(),
                                   [&](const Source::Pose& p) { return p.name == angles.pose; });
    if (!known) {
      std::string names;
      for (const Source::Pose& p : source.poses) names += (names.empty() ? "" : ", ") + p.name;
      throw SourceError(line, "'" + angles.pose + "' is no pose defined above" +
                                  (names.empty() ? std::string("; define one with a row \"pose NAME angles...\"")
                                                 : "; the poses are: " + names));
    }
    return angles;
  }
  if (count != source.titles.size()) {
    throw SourceError(line, "row has " + std::to_string(count) + " values, the titles name " +
                                std::to_string(source.titles.size()) + " columns");
  }
  for (size_t c = 0; c < count; ++c) angles.degrees.push_back(ParseDegrees(line, source.titles[c], fields[first + c]));
  return angles;
}

}  // namespace

Source ParseSource(std::string_view text) {
  Source source;
  bool csv = false;
  bool hasSteps = false, msSteps = false, hasEasing = false;
  int lineNumber = 0;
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
                                          "'; known: name, author, design, frame-rate, magic, data-type");
      }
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
                          "a pose is \"pose NAME\" and its angles (or another pose); NAME begins with a "
                          "letter and holds letters, digits, - and _");
      }
      for (const Source::Pose& p : source.poses) {
        if (p.name == fields[1]) throw SourceError(lineNumber, "pose " + fields[1] + " is defined twice");
      }
      Source::Pose pose;
      pose.line = lineNumber;
      pose.name = fields[1];
      pose.angles = ParseAngles(lineNumber, source, fields, 2);
      source.poses.push_back(std::move(pose));
      continue;
    }
    const size_t lead = size_t{hasSteps} + size_t{hasEasing};
    if (fields.size() <= lead) {
      throw SourceError(lineNumber, "row has " + std::to_string(fields.size()) + " values, the titles name " +
                                        std::to_string(source.titles.size() + lead) + " columns");
    }
    Source::Row row;
    row.line = lineNumber;
    if (hasSteps) row.steps = ParseTiming(lineNumber, fields[0], msSteps);
    if (hasEasing) {
      const std::string easing = Lower(fields[hasSteps ? 1 : 0]);
      if (easing != "ease" && easing != "linear") {
        throw SourceError(lineNumber, "easing is 'ease' (in and out) or 'linear', not '" + easing + "'");
      }
      row.linear = easing == "linear";
    }
    row.angles = ParseAngles(lineNumber, source, fields, lead);
    source.rows.push_back(std::move(row));
  }
  if (source.titles.empty()) throw SourceError(0, "no row of column titles and no key frames");
  return source;
}

mtn::MotionSpec BuildMotion(const Source& source, int designIndex, const std::string& fallbackName) {
  mtn::MotionSpec motionSpec = mtn::ForDesign(designIndex);
  motionSpec.name = source.name.value_or(fallbackName);
  motionSpec.author = source.author.value_or("");
  if (source.magic) motionSpec.magic = *source.magic;
  if (source.frameRate) motionSpec.frameRate = static_cast<uint16_t>(*source.frameRate);
  if (source.dataType) motionSpec.dataType = *source.dataType;
  if (motionSpec.name.size() > 255 || motionSpec.author.size() > 255)
    throw SourceError(0, "name and author hold at most 255 bytes");

  // Which source column feeds each position of the file.
  const int columns = ColumnCount(designIndex);
  std::vector<int> from(static_cast<size_t>(columns), -1);
  for (size_t c = 0; c < source.titles.size(); ++c) {
    const std::optional<int> position = FindColumn(designIndex, source.titles[c]);
    if (!position) {
      throw SourceError(source.titleLine, "'" + source.titles[c] + "' names no column of " + DesignLabel(designIndex) +
                                              "; its columns are: " + ColumnNames(designIndex));
    }
    int& slot = from[static_cast<size_t>(*position)];
    if (slot >= 0) {
      throw SourceError(source.titleLine, "'" + source.titles[c] + "' and '" +
                                              source.titles[static_cast<size_t>(slot)] + "' name the same column");
    }
    slot = static_cast<int>(c);
  }
  std::string missing;
  for (int p = 0; p < columns; ++p) {
    if (from[static_cast<size_t>(p)] < 0) missing.append(" ").append(ColumnName(designIndex, p));
  }
  if (!missing.empty())
    throw SourceError(source.titleLine, "columns missing for " + std::string(DesignLabel(designIndex)) + ":" + missing);
  if (source.rows.size() < 2) throw SourceError(0, "a motion needs at least two key frames (rows)");

  // Each pose in file order, defined before it is used.
  std::vector<std::pair<std::string, std::vector<double>>> poses;
  const auto pose = [&](const Source::Angles& angles) {
    std::vector<double> degrees(static_cast<size_t>(columns));
    if (angles.pose.empty()) {
      for (size_t p = 0; p < degrees.size(); ++p) degrees[p] = angles.degrees[static_cast<size_t>(from[p])];
      return degrees;
    }
    const auto named = std::find_if(poses.begin(), poses.end(), [&](const auto& p) { return p.first == angles.pose; });
    if (!angles.mirror) return named->second;
    for (int p = 0; p < columns; ++p) {
      bool negate = false;
      const int q = MirrorColumn(designIndex, p, &negate);
      degrees[static_cast<size_t>(p)] = (negate ? -1 : 1) * named->second[static_cast<size_t>(q)];
    }
    return degrees;
  };
  for (const Source::Pose& p : source.poses) poses.emplace_back(p.name, pose(p.angles));
  const auto addKeyFrame = [&](const std::vector<double>& degrees, int line) {
    if (motionSpec.keyFrames.size() == 65535) throw SourceError(line, "more than 65535 key frames");
    mtn::KeyFrame frame;
    for (double d : degrees) frame.values.push_back(mtn::DegreesToMicro(d));
    motionSpec.keyFrames.push_back(std::move(frame));
  };

  std::vector<double> previous = pose(source.rows.front().angles);
  addKeyFrame(previous, source.rows.front().line);
  for (size_t r = 1; r < source.rows.size(); ++r) {
    const std::vector<double> target = pose(source.rows[r].angles);
    const int steps = source.rows[r].steps;
    // Eased in and out, so the joints start and stop gently at each pose;
    // or linear, at one speed from pose to pose.
    for (int m = 1; m < steps; ++m) {
      const double f =
          source.rows[r].linear ? static_cast<double>(m) / steps : (1.0 - std::cos(std::numbers::pi * m / steps)) / 2.0;
      std::vector<double> between(target.size());
      for (size_t p = 0; p < target.size(); ++p) between[p] = previous[p] + (target[p] - previous[p]) * f;
      addKeyFrame(between, source.rows[r].line);
    }
    addKeyFrame(target, source.rows[r].line);
    previous = target;
  }
  return motionSpec;
}

}  // namespace mtntool
