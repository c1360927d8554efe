// Names of the motion-file columns of each design, for authors: short names
// such as "head-tilt" or "leg2-j3", joint keys, or the locators themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/Design.h"

class MTNFile;

namespace mtntool {

// "the second design (KTV-3, PLQ-6000)".
const char* DesignLabel(DesignId designId);

int ColumnCount(DesignId designId);
std::string ColumnLocator(DesignId designId, int position);
std::string ColumnName(DesignId designId, int position);
// All short names of the design, separated by blanks, for messages.
std::string ColumnNames(DesignId designId);

// The position that a column title names: a short name (any case), the
// locator, or a joint key (which names the joint, never an ear device).
// Empty when it names none.
std::optional<int> FindColumn(DesignId designId, std::string_view title);

// The column on the other side of the robot, for mirroring a pose: left
// and right legs and ears swap; head-pan, head-roll and tail1 (which turn
// to one side) change sign. Itself for a joint on the middle line.
int MirrorColumn(DesignId designId, int position, bool* negate);

// A readable title for a file's column: the short name when the locator is
// the one the file's design (by code) has at that position, else the locator.
std::string TitleForLocator(std::string_view designCode, int position, std::string_view locator);

// The design whose motion files carry this code.
std::optional<DesignId> DesignOfCode(std::string_view designCode);

// The titles of a file's columns (see TitleForLocator).
std::vector<std::string> ColumnTitles(const MTNFile& file);

}  // namespace mtntool
