// The scenario language: one command per line, "#" starts a comment, tokens
// are split on white space. Configuration lines (design, design-fails,
// fail-open, fail-vector, fail-memory) come first; the service is loaded just
// before the first line of any other kind, or at the end of a scenario that
// has none. The motion-file faults (fail-fopen NAME: its open fails;
// short-read NAME: its reads stop one byte short) may come at any point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Host.h"
#include "sim/Trace.h"

namespace sim {

class ScenarioRunner {
 public:
  explicit ScenarioRunner(Host& host) : host_(host) {}

  // Runs every line of `text`; stops at the first bad line with `error` set
  // to "FILE:LINE: reason". May be called again to go on with more lines.
  bool Run(std::string_view text, std::string_view fileName, std::string* error);
  // Loads the service if no line did yet (a scenario of configuration only).
  bool Finish(std::string* error);

 private:
  bool Line(const std::vector<std::string_view>& tokens, std::string* reason);
  bool EnsureLoaded(std::string* reason);
  // "wait SECONDS": robot time passes, vectors or not (Wait.cpp).
  bool Wait(const std::vector<std::string_view>& tokens, std::string* reason);
  bool Joint(std::string_view verb, std::string_view token, std::string* locator, std::string* reason) const;

  Host& host_;
  std::string lastFile_ = "scenario:0";
};

// The scenario the command-line tool runs when given none.
extern const char* const kDemoScenario;

// Everything a test needs to run scenario text in-process and look at what
// happened: the trace as JSON lines and as events, and the host's state.
struct SimulationOptions {
  std::string modulePath;  // empty: Host::ModulePath()'s search
  std::string motionDir = ".";
  bool recordDeliveries = true;
};

class Simulation {
 public:
  explicit Simulation(const SimulationOptions& options = {});
  ~Simulation();

  // Runs more scenario text (the name only labels errors), then makes sure
  // the service is loaded.
  bool Run(std::string_view text, std::string_view fileName = "scenario");
  const std::string& error() const { return error_; }

  Host& host() { return host_; }
  Robot& robot() { return host_.robot(); }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<Event>& events() const { return events_; }
  // The events of one kind, in order.
  std::vector<Event> Of(std::string_view kind) const;
  // The texts of the log events, in order.
  std::vector<std::string> LogTexts() const;

 private:
  std::vector<std::string> lines_;
  std::vector<Event> events_;
  Trace trace_;
  Host host_;
  ScenarioRunner runner_;
  std::string error_;
};

}  // namespace sim
