/*
 * Builds one host, runner, recorder and watch over a trace the caller owns, and joins them. The
 * runner reports each line to the recorder as its observer. Every trace event goes to the recorder
 * first and then to each hook. The watch writes its notes into the recorder's account. Members are
 * built in the order they are declared, so the recorder exists before the watch's lambda and
 * pointers use it.
 */
#include "sim/scenario/Session.h"

namespace sim {

Session::Session(Trace& trace, Recorder::AccountFn account)
    : trace_(trace),
      host_(trace),
      runner_(host_),
      recorder_(host_, std::move(account)),
      watch_([this](uint64_t frame, const std::string& line) { recorder_.Note(frame, line); }, &recorder_.Motions(),
             &recorder_.findings()) {
  // The recorder and the watch point at each other, so both links are set only once both exist.
  recorder_.SetWatch(&watch_);
  recorder_.AddSink(&watch_);
  runner_.SetObserver(&recorder_);
  trace_.SetListener([this](const Event& e) {
    recorder_.OnEvent(e);
    for (const auto& hook : hooks_) hook(e);
  });
}

Session::~Session() {
  // The trace outlives the session and its listener captures `this`, so the listener is cleared
  // before unloading; the unload's own events then reach no recorder or hook.
  trace_.SetListener(nullptr);
  host_.Unload();
}

bool Session::Configure(std::string_view robot, const std::string* design, std::string* error,
                        std::optional<uint64_t> vary) {
  // The seed is set first, so the robot this call sets is already drawn by it.
  if (vary) runner_.VaryRobot(*vary);
  if (!robot.empty() && !runner_.SetRobot(robot, error)) {
    *error = "--robot: " + *error;
    return false;
  }
  if (design != nullptr && !runner_.SetDesign(*design, error)) {
    *error = "--design: " + *error;
    return false;
  }
  return true;
}

bool Session::Line(std::string_view line, std::string_view source, int number, std::string* error) {
  return runner_.Run(line, source, error, number);
}

bool Session::Finish(bool load, std::string* error) {
  // The account is ended even when loading fails, so what happened up to the failure is still
  // told.
  const bool ok = !load || runner_.Finish(error);
  recorder_.Finish();
  return ok;
}

}  // namespace sim
