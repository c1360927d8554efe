/*
 * A table of the robot kinds, each with its name, a maker, and an optional maker from a seed;
 * lookup goes by exact name, and the names join into a sentence.
 */
#include "sim/scenario/RobotKinds.h"

#include "sim/host/IdealRobot.h"
#include "sim/physics/PhysicsRobot.h"

namespace sim {
namespace {

// The first is the default.
constexpr RobotKind kKinds[] = {
    {"ideal", &MakeIdealRobot, nullptr},
    {"physics", &MakePhysicsRobot, &MakeVariedPhysicsRobot},
};

}  // namespace

std::span<const RobotKind> RobotKinds() { return kKinds; }

const RobotKind* FindRobotKind(std::string_view name) {
  for (const RobotKind& kind : kKinds) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

std::string RobotKindNames(std::string_view conjunction) {
  std::string out;
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    // The last name follows the conjunction, the others a comma: three kinds "a", "b", "c" give
    // "a, b or c", and the two here give "ideal or physics".
    if (i > 0) out += i + 1 < std::size(kKinds) ? ", " : " " + std::string(conjunction) + " ";
    out += kKinds[i].name;
  }
  return out;
}

}  // namespace sim
