// The ideal robot: every joint is exactly where its last frame put it.
#pragma once

#include <memory>
#include <vector>

#include "sim/Robot.h"

namespace sim {

class IdealRobot final : public Robot {
 public:
  IdealRobot() = default;
  ~IdealRobot() override = default;

 protected:
  int32_t Measured(size_t joint) const override { return joint < angle_.size() ? angle_[joint] : 0; }
  void Place(size_t joint, int32_t microRadians) override;
  // Only the last frame of each entry matters: tracking is perfect.
  void Follow(const CommandFrames& vector) override;

 private:
  std::vector<int32_t> angle_;  // micro-radians, by joint number
};

// The robot a host gets when it is given none.
std::unique_ptr<Robot> MakeIdealRobot();

}  // namespace sim
