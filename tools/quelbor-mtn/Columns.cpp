/*
 * Maps each design's motion-file columns, by position, to short names, locators and joint keys,
 * and maps titles back to positions. Every answer is read from the design's descriptor through
 * design::Get. Ear positions are named by device, since they share keys with head joints.
 * FindColumn tries short names and locators first, then a whole-number key. MirrorColumn is built
 * on ColumnName and FindColumn, and TitleForLocator and ColumnTitles name a file's columns through
 * the design its code picks.
 */
#include "Columns.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "motionfile/MTNFile.h"
#include "service/Design.h"

namespace mtntool {
namespace {

// Each byte goes through unsigned char, so std::tolower never receives a negative value for a byte
// above 0x7f.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int KeyAt(DesignId designId, int position) { return design::MotionKeyAt(design::Get(designId), position); }

// The ear devices reuse the keys of head joints; a key names the joint.
bool IsEar(DesignId designId, int position) { return design::IsEarPosition(design::Get(designId), position); }

}  // namespace

const char* DesignLabel(DesignId designId) {
  return designId == DesignId::kSecond ? "the second design (KTV-3, PLQ-6000)" : "the first design (PLQ-500)";
}

int ColumnCount(DesignId designId) { return design::Get(designId).motionJointCount; }

std::string ColumnLocator(DesignId designId, int position) {
  const design::Descriptor& t = design::Get(designId);
  // The position indexes motionJointList, and the entry found there indexes locator: file column
  // to design joint to locator.
  return t.locator[t.motionJointList[position]];
}

std::string ColumnName(DesignId designId, int position) {
  // The ear devices reuse the keys of head joints, so name them by device.
  if (const int ear = design::EarAt(design::Get(designId), position); ear >= 0) {
    return vocab::EarName(static_cast<size_t>(ear));
  }
  const int key = KeyAt(designId, position);
  return vocab::NameOfKey(static_cast<uint8_t>(key));
}

std::string ColumnNames(DesignId designId) {
  std::string names;
  for (int p = 0; p < ColumnCount(designId); ++p) {
    if (p > 0) names += ' ';
    names += ColumnName(designId, p);
  }
  return names;
}

std::optional<int> FindColumn(DesignId designId, std::string_view title) {
  const int n = ColumnCount(designId);
  // Only the title is lowered, for the short-name test; the locator test compares the title as
  // given, so it is case-sensitive.
  const std::string lower = Lower(title);
  for (int p = 0; p < n; ++p) {
    if (lower == ColumnName(designId, p) || title == ColumnLocator(designId, p)) return p;
  }
  int key = 0;
  // The whole title must be one number: "12a", "" and " 12" fail here and give nullopt, and so
  // does "+12", since std::from_chars takes no plus sign.
  const auto [end, error] = std::from_chars(title.data(), title.data() + title.size(), key);
  if (error != std::errc() || end != title.data() + title.size()) return std::nullopt;
  std::optional<int> found;
  for (int p = 0; p < n; ++p) {
    // Ears are skipped because they reuse head keys.
    if (KeyAt(designId, p) != key || IsEar(designId, p)) continue;
    // A key that two non-ear columns share names neither: the second match gives nullopt.
    if (found) return std::nullopt;
    found = p;
  }
  return found;
}

// negate is cleared first, so it is set on every way out, ears included; with two ears, ear 0 and
// ear 1 swap.
int MirrorColumn(DesignId designId, int position, bool* negate) {
  const design::Descriptor& t = design::Get(designId);
  *negate = false;
  // The left ear comes first, the right one last.
  if (const int ear = design::EarAt(t, position); ear >= 0) return t.earPosition[t.earCount - 1 - ear];
  // The name decides both the sign and the swap of sides below.
  std::string name = ColumnName(designId, position);
  *negate = name == "head-pan" || name == "head-roll" || name == "tail1";
  // Legs 1 and 2 are on the left, 3 and 4 on the right.
  static constexpr std::pair<const char*, const char*> kSides[] = {{"leg1", "leg3"}, {"leg2", "leg4"}};
  // A swap replaces the first four characters, so "leg1-j2" becomes "leg3-j2" and "leg4-j1"
  // becomes "leg2-j1"; the loop ends after the first swap.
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
  // A name with no side, or a swapped name the design lacks, gives the position itself.
  return FindColumn(designId, name).value_or(position);
}

std::string TitleForLocator(std::string_view designCode, int position, std::string_view locator) {
  for (const design::Descriptor& d : design::Known()) {
    // Every known design with this code is tried in turn; a position past its column count is
    // skipped, not indexed.
    if (designCode != d.designCode || position >= ColumnCount(d.id)) continue;
    if (locator == ColumnLocator(d.id, position)) return ColumnName(d.id, position);
  }
  // No design with this code has this locator here, so the locator itself is the title.
  return std::string(locator);
}

std::optional<DesignId> DesignOfCode(std::string_view designCode) {
  for (const design::Descriptor& d : design::Known()) {
    // The first known design with this code wins.
    if (designCode == d.designCode) return d.id;
  }
  return std::nullopt;
}

std::vector<std::string> ColumnTitles(const MTNFile& file) {
  const std::string code = file.GetDesign();
  std::vector<std::string> titles;
  for (int i = 0; i < file.GetNumJoints(); ++i) titles.push_back(TitleForLocator(code, i, file.GetLocator(i)));
  return titles;
}

}  // namespace mtntool
