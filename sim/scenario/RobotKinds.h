// The kinds of robot a host can drive, by the name that --robot and a
// "robot" line give: a new kind is a class behind sim::Robot and a row here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "sim/host/Robot.h"

namespace sim {

struct RobotKind {
  std::string_view name;
  std::unique_ptr<Robot> (*make)();
  // The robot drawn from the description's ranges by a seed; nullptr for a
  // kind that has nothing to vary.
  std::unique_ptr<Robot> (*vary)(uint64_t seed);
};

std::span<const RobotKind> RobotKinds();
// The kind of that name; nullptr for none.
const RobotKind* FindRobotKind(std::string_view name);
// The names as a sentence lists them: "ideal or physics" ("nor": "ideal
// nor physics").
std::string RobotKindNames(std::string_view conjunction = "or");

}  // namespace sim
