// The scenario parser and runner: the input is a scenario, run by the host
// against the service linked in, constructed afresh for each input. Inputs
// that would only spend time (long runs, many boots) are skipped, so that
// the runs stay short.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mtnwriter/MotionSet.h"
#include "sim/host/InProcess.h"
#include "sim/scenario/Scenario.h"

namespace {

std::string* motionDir = nullptr;
std::FILE* devNull = nullptr;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// At most two boots and no line that asks for more than 999 ready signals.
bool Short(std::string_view text) {
  int boots = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    size_t i = 0;
    while (i < line.size() && IsSpace(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !IsSpace(line[j])) ++j;
    const std::string_view verb = line.substr(i, j - i);
    if (verb == "boot" && ++boots > 2) return false;
    if (verb == "run" || verb == "ready") {
      while (j < line.size() && IsSpace(line[j])) ++j;
      size_t k = j;
      while (k < line.size() && !IsSpace(line[k])) ++k;
      const std::string_view count = line.substr(j, k - j);
      if (verb == "run" && count.empty()) return false;  // up to 100000
      if (count.size() > 3) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  motionDir = new std::string(mtn::MakeTempDir("quelbor-fuzz-scn-"));
  mtn::WriteMotionSet(*motionDir);
  std::atexit([] { mtn::RemoveTree(*motionDir); });
  devNull = std::fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return -1;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!Short(text)) return -1;
  // The trace costs more than the rest of a run; inputs that begin with a
  // comment write it (to /dev/null), the others run without it.
  sim::Trace trace;
  if (!text.empty() && text[0] == '#') trace.SetFile(devNull);
  sim::Host host(trace);
  host.SetLinkedService(&sim::InProcessService());
  host.SetMotionDirectory(*motionDir);
  sim::ScenarioRunner runner(host);
  std::string error;
  if (runner.Run(text, "fuzz.scn", &error)) runner.Finish(&error);
  host.Unload();
  return 0;
}
