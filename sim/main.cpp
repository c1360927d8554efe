// quelbor-sim: runs a scenario against the service on the deterministic host.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/Host.h"
#include "sim/Scenario.h"
#include "sim/Trace.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

const char* const kUsageText =
    "usage: quelbor-sim [--design NAME] [--motion-dir DIR] [--trace FILE|-] [--module PATH] [SCENARIO|-]\n"
    "With no SCENARIO, runs a built-in demo: the second design boots.\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "quelbor-sim: %s\n%s", problem.c_str(), kUsageText);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::string design, motionDir = ".", tracePath, modulePath, scenarioPath;
  bool designSet = false, haveScenario = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (arg == "--design") {
      if (!value(&design)) return Usage("--design needs a NAME");
      designSet = true;
    } else if (arg == "--motion-dir") {
      if (!value(&motionDir)) return Usage("--motion-dir needs a DIR");
    } else if (arg == "--trace") {
      if (!value(&tracePath)) return Usage("--trace needs a FILE or -");
    } else if (arg == "--module") {
      if (!value(&modulePath)) return Usage("--module needs a PATH");
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (haveScenario) {
      return Usage("more than one scenario given");
    } else {
      scenarioPath = arg;
      haveScenario = true;
    }
  }

  std::string text = sim::kDemoScenario;
  std::string name = "demo";
  if (haveScenario) {
    std::stringstream buffer;
    if (scenarioPath == "-") {
      buffer << std::cin.rdbuf();
      name = "<stdin>";
    } else {
      std::ifstream in(scenarioPath, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "quelbor-sim: cannot read %s: %s\n", scenarioPath.c_str(), std::strerror(errno));
        return kFailure;
      }
      buffer << in.rdbuf();
      name = scenarioPath;
    }
    text = buffer.str();
  }
  if (designSet &&
      (design.empty() || design.size() > 31 || design.find_first_of(" \t\r\n\v\f#") != std::string::npos)) {
    return Usage("--design NAME must be one word of 1 to 31 characters");
  }

  std::FILE* traceFile = nullptr;
  static char traceBuffer[1 << 20];
  if (tracePath == "-") {
    traceFile = stdout;
  } else if (!tracePath.empty()) {
    traceFile = std::fopen(tracePath.c_str(), "wb");
    if (traceFile == nullptr) {
      std::fprintf(stderr, "quelbor-sim: cannot write %s: %s\n", tracePath.c_str(), std::strerror(errno));
      return kFailure;
    }
  }
  if (traceFile != nullptr) std::setvbuf(traceFile, traceBuffer, _IOFBF, sizeof(traceBuffer));

  sim::Trace trace;
  trace.SetFile(traceFile);
  int status = 0;
  {
    sim::Host host(trace);
    host.SetMotionDirectory(motionDir);
    host.SetModulePath(modulePath);
    // The robot's console shows the log, unless the trace takes standard output.
    host.SetLogOutput(traceFile == stdout ? nullptr : stdout);
    sim::ScenarioRunner runner(host);
    std::string error;
    const bool ok = (!designSet || runner.Run("design " + design, "--design", &error)) &&
                    runner.Run(text, name, &error) && runner.Finish(&error);
    if (!ok) {
      std::fprintf(stderr, "%s\n", error.c_str());
      status = kFailure;
    }
  }
  if (traceFile != nullptr && std::fflush(traceFile) != 0) status = kFailure;
  if (traceFile != nullptr && traceFile != stdout) std::fclose(traceFile);
  return status;
}
