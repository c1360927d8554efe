/*
 * Lets a test run scenario text in-process with its own trace, host and runner, then read back the
 * traced lines and events.
 */
#include "sim/scenario/Scenario.h"

namespace sim {

Simulation::Simulation(const SimulationOptions& options) : host_(trace_), runner_(host_) {
  trace_.SetLines(&lines_);
  trace_.SetEvents(&events_);
  host_.SetModulePath(options.modulePath);
  host_.SetLinkedService(options.linked);
  host_.SetMotionDirectory(options.motionDir);
  host_.RecordDeliveries(options.recordDeliveries);
}

Simulation::~Simulation() { host_.Unload(); }

bool Simulation::Run(std::string_view text, std::string_view fileName) {
  error_.clear();
  // `&&` skips loading when a line fails, so `error_` keeps that line's reason.
  return runner_.Run(text, fileName, &error_) && runner_.Finish(&error_);
}

std::vector<Event> Simulation::Of(std::string_view kind) const {
  std::vector<Event> out;
  // Linear filter that keeps the order of the trace.
  for (const Event& e : events_) {
    if (e.event == kind) out.push_back(e);
  }
  return out;
}

std::vector<std::string> Simulation::LogTexts() const {
  std::vector<std::string> out;
  for (const Event& e : events_) {
    if (e.event == "log") out.push_back(e.text);
  }
  return out;
}

}  // namespace sim
