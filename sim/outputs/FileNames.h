// The outputs are named by their kind: a plot FILE.svg, a view FILE.html.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace sim {

// Whether a file name ends with `extension` (".svg"), in any case.
inline bool HasExtension(std::string_view path, std::string_view extension) {
  if (path.size() < extension.size()) return false;
  const std::string_view end = path.substr(path.size() - extension.size());
  for (size_t i = 0; i < end.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(end[i])) != extension[i]) return false;
  }
  return true;
}

}  // namespace sim
