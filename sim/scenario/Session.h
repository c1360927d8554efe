// One run of the service, told as it happens: the host, the scenario runner,
// and the account with its watch. The batch run, live use and the preview
// of a motion file all run their lines through a session, so that each
// tells the same events in the same words.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/host/Host.h"
#include "sim/host/Joints.h"
#include "sim/host/Trace.h"
#include "sim/scenario/Recorder.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/Watch.h"

namespace sim {

class Session {
 public:
  // `account` receives each account line with its frame.
  Session(Trace& trace, Recorder::AccountFn account);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Host& host() { return host_; }
  Trace& trace() { return trace_; }
  const Host& host() const { return host_; }
  ScenarioRunner& runner() { return runner_; }
  Recorder& recorder() { return recorder_; }
  const Findings& findings() const { return recorder_.findings(); }
  DesignId Design() const { return DetectedDesign(host_.design(), host_.designFailure() != oSUCCESS); }

  // Each hook is called, in the order added, with every trace event after
  // the account saw it.
  void OnEvent(std::function<void(const Event&)> hook) { hooks_.push_back(std::move(hook)); }
  // What --robot and --design set, before any line.
  // `vary`, when set, draws the robot by that seed (--vary).
  bool Configure(std::string_view robot, const std::string* design, std::string* error,
                 std::optional<uint64_t> vary = std::nullopt);
  // Runs one line; `error` gets "SOURCE:NUMBER: reason".
  bool Line(std::string_view line, std::string_view source, int number, std::string* error);
  // Ends the account; first loads the service if no line did, when `load`.
  bool Finish(bool load, std::string* error);

 private:
  Trace& trace_;
  Host host_;
  ScenarioRunner runner_;
  Recorder recorder_;
  Watch watch_;
  std::vector<std::function<void(const Event&)>> hooks_;
};

}  // namespace sim
