#include <cmath>
#include <string>

#include "sim/Scenario.h"

namespace sim {

namespace {
constexpr double kFramesPerSecond = 125.0;
// A year of robot time: more is a typo.
constexpr double kMaxWaitSeconds = 365.0 * 24 * 3600;
}  // namespace

// The robot plays what it is sent while the time lasts and stands idle
// otherwise; a vector that overruns the end is played whole.
bool ScenarioRunner::Wait(const std::vector<std::string_view>& t, std::string* reason) {
  if (t.size() != 2) {
    *reason = "wait: expected SECONDS";
    return false;
  }
  const std::string text(t[1]);
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(seconds >= 0) || seconds > kMaxWaitSeconds) {
    *reason = "wait: '" + text + "' is not a number of seconds from 0 to a year";
    return false;
  }
  Robot& robot = host_.robot();
  const uint64_t until = robot.FrameClock() + static_cast<uint64_t>(std::llround(seconds * kFramesPerSecond));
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
