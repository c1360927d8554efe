// A folder of motion files for the fuzzers and the property tests, made by
// the project's writer: files each design accepts (close to the home
// posture, far from it, long, extreme angles) and damaged ones of every kind
// the loader must refuse.
#pragma once

#include <string>
#include <vector>

namespace mtn {

struct MotionName {
  std::string name;
  bool loads[2];  // whether the first and the second design accept it
};

// Writes the files into `dir` (which must exist) and returns their names.
std::vector<MotionName> WriteMotionSet(const std::string& dir);

// Names that the service must refuse or cannot find, for the commands.
const std::vector<std::string>& BadMotionNames();

// A fresh folder under $TMPDIR (or /tmp); removed by RemoveTree.
std::string MakeTempDir(const char* prefix);
void RemoveTree(const std::string& dir);

}  // namespace mtn
