// A design's robot under gravity on the ground, simulated by MuJoCo from its
// robot description. Each driven joint is a position servo: limp until its
// gains are set, then a spring and damper towards its target, within the
// torque and speed limits of the description, and with a real servo's flaws
// as the description gives them (none on the nominal robot). Runs in fixed
// steps, with no clock of its own: the same calls give the same numbers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/host/BodyPose.h"
#include "sim/host/Frame.h"
#include "sim/physics/Balance.h"
#include "sim/physics/RobotDescription.h"

struct mjModel_;
struct mjData_;

namespace sim {

// A servo's gains in SI units.
struct ServoGain {
  double stiffness = 0;  // N·m per rad
  double integral = 0;   // N·m per (rad·s)
  double damping = 0;    // N·m·s per rad
};

// The gains of one SetGain call (six values), as this robot's servos take
// them: stiffness from the first, integral from the second, damping from the
// third; the last three are the service's fixed scale settings and only
// scale the first three by a power of two when they differ from 14, 2, 15.
ServoGain GainFromValues(const uint16_t values[6]);

class Physics {
 public:
  static constexpr int kStepsPerFrame = 4;
  static constexpr double kStepSeconds = kFrameSeconds / kStepsPerFrame;
  static constexpr int kLegs = 4;
  // The longest command delay a servo can be given.
  static constexpr int kMaxDelayFrames = 15;

  // Loads the design's description; nullptr with `error` set when it cannot.
  static std::unique_ptr<Physics> Load(DesignId designId, std::string* error);
  ~Physics();
  Physics(const Physics&) = delete;
  Physics& operator=(const Physics&) = delete;

  // The driven joints, in the description's order; -1 for an unknown name.
  int JointIndex(std::string_view name) const;
  int JointCount() const { return static_cast<int>(joints_.size()); }
  const JointRange& Range(int joint) const { return joints_[static_cast<size_t>(joint)].range; }

  // Turns the joint's servo on with these gains; its integral starts from 0.
  void SetGain(int joint, const ServoGain& gain);
  bool Powered(int joint) const { return joints_[static_cast<size_t>(joint)].powered; }
  // The angle the servo drives to; it follows at no more than its speed limit.
  void SetTarget(int joint, double radians);
  double Target(int joint) const { return joints_[static_cast<size_t>(joint)].target; }

  // A servo's flaws; the description's at load. A delay is clamped to
  // 0 .. kMaxDelayFrames, the others to 0 or more.
  void SetFlaws(int joint, const ServoFlaws& flaws);
  const ServoFlaws& Flaws(int joint) const { return joints_[static_cast<size_t>(joint)].flaws; }
  // The range of each flaw that the description documents.
  const ServoFlawRanges& FlawRanges() const { return flawRanges_; }

  // Makes this the robot drawn from the description's ranges by `seed`
  // (DrawRobot): the floor's friction and slope, a payload on the body, and
  // each servo's torque, speed, rotor inertia and flaws, its back-EMF braking
  // following the drawn torque over the drawn speed. Before any gain is set.
  // The floor's slope tilts gravity, so every angle and position stays one
  // against the floor.
  void Vary(uint64_t seed);
  // The drawn robot; nullptr for the nominal one.
  const DrawnRobot* Drawn() const { return drawn_ ? &*drawn_ : nullptr; }
  // The description's joint limits, as the servos now take them.
  std::vector<JointRange> Limits() const;

  // One frame of the protocols: kStepsPerFrame steps.
  void StepFrame();

  // Holds the body still, level and high above the ground, as on a stand:
  // the legs swing free and only the servos and gravity move them.
  void FixBodyInAir();

  double Angle(int joint) const;  // radians
  // The angle the servo reports, to its position step (radians).
  double ReportedAngle(int joint) const;
  // A hand puts the joint at this angle, at rest.
  void Place(int joint, double radians);
  // What the servo pushed against at the last step.
  enum class Strain : uint8_t { kNone, kTorqueLimit, kRangeEnd };
  Strain StrainOf(int joint) const { return joints_[static_cast<size_t>(joint)].strain; }
  BodyPoseDeg Pose() const;
  std::array<double, 4> Orientation() const;  // the body's unit quaternion w, x, y, z
  // Whether the foot of leg 1..4 touches the ground.
  bool FootOnGround(int leg) const;
  FootPlace Foot(int leg) const;
  // What bears the robot's weight (the parts touching the ground) and its
  // stability margin.
  Balance Stance() const;
  double Time() const;

 private:
  struct Joint {
    JointRange range;
    int qpos = 0;  // address in qpos
    int dof = 0;   // address in qvel
    bool powered = false;
    ServoGain gain;
    double target = 0;    // commanded
    double setpoint = 0;  // what the servo drives to: the target, reached at the speed limit
    double engaged = 0;   // the setpoint past the gears' play: where the gears drive the joint
    double integral = 0;  // of the error, rad·s
    Strain strain = Strain::kNone;
    ServoFlaws flaws;
    double rotor = 1;  // the rotor's inertia, of the nominal
    // The targets of the last frames, the newest at `newest`: the servo acts
    // on the one `flaws.delayFrames` before it.
    std::array<double, kMaxDelayFrames + 1> commands{};
    int newest = 0;
  };

  Physics(mjModel_* model, mjData_* data, std::vector<Joint> joints, const ServoFlawRanges& flawRanges);
  // The target the servo acts on this frame: the newest, delayed.
  static double Acting(const Joint& j);
  // The servo torques of the next step, into qfrc_applied.
  void ApplyServos();

  mjModel_* model_;
  mjData_* data_;
  std::vector<Joint> joints_;
  ServoFlawRanges flawRanges_;
  int body_ = 0;
  std::array<int, kLegs> foot_{};  // geom of each foot
  bool bodyFixed_ = false;
  std::optional<DrawnRobot> drawn_;
  std::array<double, 7> fixedPose_{};  // the body's qpos while fixed
};

}  // namespace sim
