// The physics robot: the design's robot description simulated under gravity
// on the ground. The service's gain settings become servo stiffness and
// damping, and the measured angle is the simulated one as its servo reports
// it, lag and all. Time passes at every ready signal, whether the service
// sent a vector or not.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/host/Robot.h"
#include "sim/physics/Physics.h"

namespace sim {

class PhysicsRobot final : public Robot {
 public:
  PhysicsRobot() = default;
  // The robot drawn from the description's ranges by `seed` (Physics::Vary).
  explicit PhysicsRobot(uint64_t seed) : seed_(seed) {}
  ~PhysicsRobot() override;

  // Loads the design's robot: every joint at 0, the body level on its feet,
  // every servo limp. Joints the service opens before this stay unknown to
  // the physics and read 0.
  bool LoadModel(DesignId designId, std::string* error);
  bool ModelLoaded() const { return physics_ != nullptr; }
  const Physics* physics() const { return physics_.get(); }

  bool DesignKnown(DesignId designId, std::string* error) override;
  std::vector<std::string> Drawn() const override;
  bool Body(BodyState* out) const override;
  void KeepFrames(bool on) override;
  const FrameRecord* FrameAt(uint64_t frame) const override;
  void ForgetFramesBefore(uint64_t frame) override;

 protected:
  int32_t Measured(size_t joint) const override;
  void Place(size_t joint, int32_t microRadians) override;
  void GainsSet(size_t joint, const JointGains& gains) override;
  void Follow(const CommandFrames& vector) override;
  void Idle(uint64_t frames) override;

 private:
  // The physics joint of a robot joint, -1 for none.
  int PhysicsJoint(size_t joint) const;
  void StepFrame(uint64_t frame);

  std::unique_ptr<Physics> physics_;
  DesignId design_ = DesignId::kFirst;
  std::optional<uint64_t> seed_;
  mutable std::vector<int> physicsJoint_;  // by robot joint number; -2: not yet looked up
  std::vector<int32_t> placed_;            // angles of joints the physics does not know
  bool keepFrames_ = false;
  uint64_t firstKept_ = 0;
  std::deque<FrameRecord> kept_;
};

// A physics robot whose model is loaded when the host knows the design.
std::unique_ptr<Robot> MakePhysicsRobot();
// The same, drawn from the description's ranges by `seed`.
std::unique_ptr<Robot> MakeVariedPhysicsRobot(uint64_t seed);

}  // namespace sim
