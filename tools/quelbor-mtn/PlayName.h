// The file name that a play line can name: the service's motion-file
// command holds at most 12 characters, extension included.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sim/host/Printable.h"

namespace mtntool {

inline constexpr size_t kPlayNameBytes = 12;

// Warns on stderr when the file name of `path` is longer than a play line takes.
inline void WarnOfPlayName(const std::string& path) {
  const std::string fileName = std::filesystem::path(path).filename().string();
  if (fileName.size() <= kPlayNameBytes) return;
  std::fprintf(stderr,
               "quelbor-mtn: warning: '%s' has %zu characters; a motion-file command names at most %zu, so the "
               "service cannot play it under this name\n",
               sim::Printable(fileName).c_str(), fileName.size(), kPlayNameBytes);
}

}  // namespace mtntool
