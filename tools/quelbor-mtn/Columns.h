// Names of the motion-file columns of each design, for authors: short names
// such as "head-tilt" or "leg2-j3", joint keys, or the locators themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MTNFile;

namespace mtntool {

// The design that a name selects: "KTV-3" and "PLQ-6000" the second, any
// other name the first (the robot's own rule, plus the design codes).
int DesignFromName(std::string_view name);
const char* DesignLabel(int designIndex);
// "KTV-3" and the two design codes; for any other name, the known one that
// is fewest edits away (letter case aside), to warn an author of a typo.
bool KnownDesignName(std::string_view name);
std::string NearestDesignName(std::string_view name);  // e.g. "the second design (PLQ-6000)"

int ColumnCount(int designIndex);
std::string ColumnLocator(int designIndex, int position);
std::string ColumnName(int designIndex, int position);
// All short names of the design, separated by blanks, for messages.
std::string ColumnNames(int designIndex);

// The position that a column title names: a short name (any case), the
// locator, or a joint key (which names the joint, never an ear device).
// Empty when it names none.
std::optional<int> FindColumn(int designIndex, std::string_view title);

// The column on the other side of the robot, for mirroring a pose: left
// and right legs and ears swap; head-pan, head-roll and tail1 (which turn
// to one side) change sign. Itself for a joint on the middle line.
int MirrorColumn(int designIndex, int position, bool* negate);

// A readable title for a file's column: the short name when the locator is
// the one the file's design (by code) has at that position, else the locator.
std::string TitleForLocator(std::string_view designCode, int position, std::string_view locator);

// The design whose motion files carry this code; -1 for none.
int DesignOfCode(std::string_view designCode);

// The titles of a file's columns (see TitleForLocator).
std::vector<std::string> ColumnTitles(const MTNFile& file);

}  // namespace mtntool
