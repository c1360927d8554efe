// The scenario language: one command per line, "#" starts a comment, tokens
// are split on white space, and a token in double quotes ("KTV-3 ") may hold
// blanks and "#". The commands, their arguments and their help are the rows
// of ScenarioRunner::kCommands; a new command is one row and one handler.
#pragma once

#include <cstdint>
#include <cstdio>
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
  // The design name the query answers, exactly as given; what a design line
  // does. False (with the reason) once the service is loaded.
  bool SetDesign(std::string_view name, std::string* reason);
  // The robot the host drives, "ideal" or "physics", as a "robot" line sets it.
  bool SetRobot(std::string_view kind, std::string* reason);

  // The commands, one per line of the help.
  static std::string Help();

 private:
  using Tokens = std::vector<std::string_view>;
  using Handler = bool (ScenarioRunner::*)(const Tokens& t, std::string* reason);
  // When a command may run.
  enum class Phase {
    kBeforeLoad,  // configures the service's construction
    kAnyTime,     // configures the host, loaded or not
    kLoaded,      // loads the service first if no line did
  };
  struct Command {
    std::string_view name;
    std::string_view arguments;  // as the usage shows them
    int minArgs, maxArgs;        // -1: the handler checks them
    Phase phase;
    std::string_view help;
    Handler run;
  };
  static const Command kCommands[];

  bool Line(const Tokens& tokens, std::string* reason);
  bool EnsureLoaded(std::string* reason);
  bool Joint(std::string_view verb, std::string_view token, std::string* locator, std::string* reason) const;
  bool Connected(Peer peer, std::string_view verb, std::string* reason) const;
  bool Deliver(Peer peer, std::string_view verb, const std::vector<unsigned char>& bytes, std::string* reason);

  bool Design(const Tokens& t, std::string* reason);
  bool DesignFails(const Tokens& t, std::string* reason);
  bool Robot(const Tokens& t, std::string* reason);
  bool FailOpen(const Tokens& t, std::string* reason);
  bool FailVector(const Tokens& t, std::string* reason);
  bool FailMemory(const Tokens& t, std::string* reason);
  bool FailFileOpen(const Tokens& t, std::string* reason);
  bool ShortRead(const Tokens& t, std::string* reason);
  bool FailRead(const Tokens& t, std::string* reason);
  bool Pose(const Tokens& t, std::string* reason);
  bool Lifecycle(const Tokens& t, std::string* reason);
  bool Boot(const Tokens& t, std::string* reason);
  bool Ready(const Tokens& t, std::string* reason);
  bool RunUntilIdle(const Tokens& t, std::string* reason);
  bool Mover(const Tokens& t, std::string* reason);
  bool Play(const Tokens& t, std::string* reason);
  bool Batch(const Tokens& t, std::string* reason);
  bool Send(const Tokens& t, std::string* reason);
  // Robot time passes, vectors or not (Wait.cpp).
  bool Wait(const Tokens& t, std::string* reason);

  Host& host_;
  std::string lastFile_ = "scenario:0";
};

// The scenario the command-line tool runs when given none.
extern const char* const kDemoScenario;

// Everything a test needs to run scenario text in-process and look at what
// happened: the trace as JSON lines and as events, and the host's state.
struct SimulationOptions {
  std::string modulePath;                 // empty: Host::ModulePath()'s search
  const LinkedService* linked = nullptr;  // loaded instead of a module file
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
