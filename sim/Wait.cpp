#include <cmath>
#include <string>

#include "sim/Scenario.h"

namespace sim {

namespace {
// A year of robot time: more is a typo.
constexpr double kMaxWaitSeconds = 365.0 * 24 * 3600;
}  // namespace

// The robot plays what it is sent while the time lasts and stands idle
// otherwise; a vector that overruns the end is played whole.
bool ScenarioRunner::Wait(const Tokens& t, std::string* reason) {
  const std::string text(t[1]);
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(seconds >= 0) || seconds > kMaxWaitSeconds) {
    *reason = "wait: '" + text + "' is not a number of seconds from 0 to a year";
    return false;
  }
  sim::Robot& robot = host_.robot();
  const uint64_t until = robot.FrameClock() + static_cast<uint64_t>(std::llround(seconds / sim::Robot::kFrameSeconds));
  while (robot.FrameClock() < until) {
    if (host_.Connected(Peer::kRobot) && (robot.Holds() || host_.OwesFirstReady())) {
      const uint64_t before = robot.FrameClock();
      host_.ReadySignal();
      // A vector of no frames takes no time; the robot then waits a frame.
      if (robot.FrameClock() == before) robot.PassTime(1);
    } else {
      robot.PassTime(until - robot.FrameClock());
    }
  }
  return true;
}

}  // namespace sim
