// quelbor-mtn run as a program, as an author runs it, in a scratch folder
// of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mtnwriter/MotionSet.h"

namespace mtntest {

struct Result {
  int exit = -1;
  std::string out, err;
};

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return std::move(all).str();
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class MtnTool : public testing::Test {
 protected:
  void SetUp() override {
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = mtn::MakeTempDir(("mtn-" + test + "-").c_str());
  }
  void TearDown() override {
    if (!dir_.empty()) mtn::RemoveTree(dir_.string());
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }

  // The bytes of a file of the test's folder, or of any file by its full path.
  std::vector<uint8_t> Bytes(const std::string& name) const {
    const std::string s = Slurp(Path(name));
    return {s.begin(), s.end()};
  }

  // `env`: assignments before the command, such as "TMPDIR=/x ". A run that
  // hangs (on a FIFO, say) fails the test rather than hanging it; the bound
  // is generous, as a loaded machine runs a minute of physics slowly. `out`:
  // where standard output goes instead of the file that Result reads.
  Result Run(const std::vector<std::string>& args, const std::string& env = "", const std::string& out = "") const {
    std::string command = env + "timeout 600 " + Quote(QUELBOR_MTN);
    for (const std::string& a : args) command += " " + Quote(a);
    command += " >" + Quote(out.empty() ? Path("stdout") : out) + " 2>" + Quote(Path("stderr")) + " </dev/null";
    const int status = std::system(command.c_str());
    Result r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = out.empty() ? Slurp(Path("stdout")) : std::string();
    r.err = Slurp(Path("stderr"));
    return r;
  }

  std::filesystem::path dir_;
};

}  // namespace mtntest
