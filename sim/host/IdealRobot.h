// The ideal robot: every joint is exactly where its last frame put it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "sim/host/Robot.h"

namespace sim {

class IdealRobot final : public Robot {
 public:
  // Only the last frame of each entry matters, so it follows each vector when
  // it is handed over and keeps none.
  IdealRobot() : Robot(true) {}
  ~IdealRobot() override = default;

 protected:
  int32_t Measured(size_t joint) const override { return joint < angle_.size() ? angle_[joint] : 0; }
  void Place(size_t joint, int32_t microRadians) override;
  // Each entry's last target, for the next ready signal.
  void Follow(const CommandFrames& vector) override;
  void Settle(bool played) override;

 private:
  // Room for joints up to `joint`, which is beyond the last.
  void Grow(size_t joint);

  std::vector<int32_t> angle_;                // micro-radians, by joint number
  std::vector<std::optional<int32_t>> next_;  // where the next ready signal puts the joint, if anywhere
};

// The robot a host gets when it is given none.
std::unique_ptr<Robot> MakeIdealRobot();

}  // namespace sim
