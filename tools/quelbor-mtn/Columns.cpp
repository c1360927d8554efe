#include "Columns.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <vector>

#include "motionfile/MTNFile.h"
#include "service/Design.h"
#include "service/Vocabulary.h"

namespace mtntool {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int KeyAt(int designIndex, int position) { return design::MotionKeyAt(design::Get(designIndex), position); }

// The ear devices reuse the keys of head joints; a key names the joint.
bool IsEar(int designIndex, int position) { return design::IsEarPosition(designIndex, position); }

}  // namespace

int DesignFromName(std::string_view name) {
  return vocab::IsSecondDesignName(name) || name == design::Get(1).designCode ? 1 : 0;
}

namespace {
// The robot's name of the second design and the two design codes.
const std::string_view kDesignNames[] = {vocab::kSecondDesignName, design::Get(1).designCode,
                                         design::Get(0).designCode};

size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const bool same =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}
}  // namespace

bool KnownDesignName(std::string_view name) {
  return std::find(std::begin(kDesignNames), std::end(kDesignNames), name) != std::end(kDesignNames);
}

std::string NearestDesignName(std::string_view name) {
  std::string_view best = kDesignNames[0];
  for (std::string_view known : kDesignNames) {
    if (EditDistance(name, known) < EditDistance(name, best)) best = known;
  }
  return std::string(best);
}

const char* DesignLabel(int designIndex) {
  return designIndex == 1 ? "the second design (KTV-3, PLQ-6000)" : "the first design (PLQ-500)";
}

int ColumnCount(int designIndex) { return design::Get(designIndex).motionJointCount; }

std::string ColumnLocator(int designIndex, int position) {
  const design::Tables& t = design::Get(designIndex);
  return t.locator[t.motionJointList[position]];
}

std::string ColumnName(int designIndex, int position) {
  // The ear devices reuse the keys of head joints, so name them by device.
  if (const int ear = design::EarAt(design::Get(designIndex), position); ear >= 0) {
    return vocab::EarName(static_cast<size_t>(ear));
  }
  const int key = KeyAt(designIndex, position);
  return vocab::NameOfKey(static_cast<uint8_t>(key));
}

std::string ColumnNames(int designIndex) {
  std::string names;
  for (int p = 0; p < ColumnCount(designIndex); ++p) {
    if (p > 0) names += ' ';
    names += ColumnName(designIndex, p);
  }
  return names;
}

std::optional<int> FindColumn(int designIndex, std::string_view title) {
  const int n = ColumnCount(designIndex);
  const std::string lower = Lower(title);
  for (int p = 0; p < n; ++p) {
    if (lower == ColumnName(designIndex, p) || title == ColumnLocator(designIndex, p)) return p;
  }
  int key = 0;
  const auto [end, error] = std::from_chars(title.data(), title.data() + title.size(), key);
  if (error != std::errc() || end != title.data() + title.size()) return std::nullopt;
  std::optional<int> found;
  for (int p = 0; p < n; ++p) {
    if (KeyAt(designIndex, p) != key || IsEar(designIndex, p)) continue;
    if (found) return std::nullopt;
    found = p;
  }
  return found;
}

int MirrorColumn(int designIndex, int position, bool* negate) {
  const design::Tables& t = design::Get(designIndex);
  *negate = false;
  // The left ear comes first, the right one last.
  if (const int ear = design::EarAt(t, position); ear >= 0) return t.earPosition[t.earCount - 1 - ear];
  std::string name = ColumnName(designIndex, position);
  *negate = name == "head-pan" || name == "head-roll" || name == "tail1";
  // Legs 1 and 2 are on the left, 3 and 4 on the right.
  static constexpr std::pair<const char*, const char*> kSides[] = {{"leg1", "leg3"}, {"leg2", "leg4"}};
  for (const auto& [left, right] : kSides) {
    if (name.starts_with(left)) {
      name.replace(0, 4, right);
    } else if (name.starts_with(right)) {
      name.replace(0, 4, left);
    } else {
      continue;
    }
    break;
  }
  return FindColumn(designIndex, name).value_or(position);
}

std::string TitleForLocator(std::string_view designCode, int position, std::string_view locator) {
  for (int d = 0; d < design::kDesigns; ++d) {
    if (designCode != design::Get(d).designCode || position >= ColumnCount(d)) continue;
    if (locator == ColumnLocator(d, position)) return ColumnName(d, position);
  }
  return std::string(locator);
}

int DesignOfCode(std::string_view designCode) {
  for (int d = 0; d < design::kDesigns; ++d) {
    if (designCode == design::Get(d).designCode) return d;
  }
  return -1;
}

std::vector<std::string> ColumnTitles(const MTNFile& file) {
  const std::string code = file.GetDesign();
  std::vector<std::string> titles;
  for (int i = 0; i < file.GetNumJoints(); ++i) titles.push_back(TitleForLocator(code, i, file.GetLocator(i)));
  return titles;
}

}  // namespace mtntool
