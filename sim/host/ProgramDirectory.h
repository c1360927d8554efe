// The folder of the running program: the programs look for the service
// module, robot/ and samples/ beside it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace sim {

// Empty when it cannot be known.
inline std::string ProgramDirectory() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace sim
