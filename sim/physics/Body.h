// A design's robot as MuJoCo computes it from its robot description, without
// dynamics: for a set of joint angles, where each foot and the centre of mass
// are and how the robot would stand on level ground; and each leg's inverse
// kinematics. Positions are metres in the body link's frame: x forward, y to
// the left, z up, the origin at the body link.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/physics/Balance.h"
#include "sim/physics/RobotDescription.h"

struct mjModel_;
struct mjData_;

namespace sim {

using Vec3 = std::array<double, 3>;

// Where inverse kinematics puts a leg, or why it cannot.
struct LegSolution {
  std::array<double, 3> radians{};  // j1, j2, j3
  bool reached = false;             // the foot is within the leg's reach
  double shortMm = 0;               // not reached: how far the foot lies beyond what the leg can reach
  bool tooClose = false;            // not reached: the foot lies closer to the hip than the leg can fold
  int outOfRange = -1;              // reached: the first joint (0 to 2) outside its range, -1 for none
  double beyondDeg = 0;             // by how much
  bool ok() const { return reached && outOfRange < 0; }
};

// The body's place: its link's origin (metres) and its orientation
// (quaternion w, x, y, z); the joints' angles, radians, in the model's order.
struct WholePose {
  Vec3 position{};
  std::array<double, 4> orientation{1, 0, 0, 0};
  std::vector<double> radians;
};

class BodyModel {
 public:
  static constexpr int kLegs = 4;

  // Loads the design's description and its joints' limits; nullptr with
  // `error` set when it cannot, or when a leg is not the three-joint chain
  // the inverse kinematics solves (j1 and j3 about the body's y axis, j2
  // about its x axis at j1's place, the foot a sphere on the shin).
  static std::unique_ptr<BodyModel> Load(DesignId designId, std::string* error);
  ~BodyModel();
  BodyModel(const BodyModel&) = delete;
  BodyModel& operator=(const BodyModel&) = delete;

  // The driven joints, in the description's order, with their limits.
  const std::vector<JointRange>& Joints() const { return joints_; }
  int JointIndex(std::string_view name) const;  // -1 for an unknown name

  // Puts the joints at these angles (radians, in Joints() order) and the
  // body level at the origin, and computes where everything is.
  void Pose(std::span<const double> radians);

  // Of the present pose: the centre of leg 1..4's foot sphere and its radius,
  // and the robot's centre of mass.
  Vec3 Foot(int leg) const;
  double FootRadius(int leg) const;
  Vec3 CentreOfMass() const;

  // How the present pose stands on level ground, the body level: the ground
  // is the plane through the robot's lowest point, and every part whose
  // lowest point lies within kBearingMm of it bears weight. A foot does so
  // with hysteresis when `before` says which feet bore weight a moment
  // earlier: one that did keeps it up to kBearingMm, one that did not takes
  // it within kTakesWeightMm, so that a foot at the edge does not flip on
  // rounding and a swinging foot is no support. Where the weight falls
  // outside, the robot tips over the nearest edge of its support until
  // something else touches the ground; whether it comes to rest there
  // leaning (see kMaxLeanDeg) or would tip.
  static constexpr double kBearingMm = 5.0;
  static constexpr double kTakesWeightMm = 2.0;
  Balance Stance(const std::array<bool, kLegs>* before = nullptr) const;

  // The angles of leg 1..4 that put its foot's centre at `foot`, in the knee
  // branch that the design uses (the side of the straight leg where most of
  // j3's range lies) and, where two angles of j2 reach the foot within the
  // ranges, with the leg out to its side no higher than level (|j2| <= 90°).
  // Closed form; independent of the present pose.
  LegSolution SolveLeg(int leg, const Vec3& foot) const;

  // The robot's mass (kg), and with `data` of this model: the centre of mass
  // at `pose`; the angular momentum about it (world frame) halfway from `a`
  // to `b`, `seconds` apart.
  double Mass() const;
  Vec3 CentreOfMassAt(mjData_* data, const WholePose& pose) const;
  Vec3 MomentumBetween(mjData_* data, const WholePose& a, const WholePose& b, double seconds) const;

  const mjModel_* model() const { return model_; }
  const mjData_* data() const { return data_; }

 private:
  // A leg's geometry, read from the model: the three joints' places and
  // axes as signs of the frame's axes.
  struct Leg {
    std::array<int, 3> joint{};    // index into joints_
    int foot = -1;                 // geom
    Vec3 mount{};                  // j1's anchor (and j2's) in the body frame
    Vec3 knee{};                   // j3's anchor in the thigh's frame
    Vec3 toe{};                    // the foot's centre in the shin's frame
    std::array<double, 3> sign{};  // j1 about ±y, j2 about ±x, j3 about ±y
    double branch = 1;             // the knee's side of the straight leg, in j3's rotation
  };

  BodyModel(mjModel_* model, mjData_* data, std::vector<JointRange> joints);
  void Place(const WholePose& pose, double* qpos) const;
  bool ReadLegs(std::string* error);

  mjModel_* model_;
  mjData_* data_;
  std::vector<JointRange> joints_;
  std::vector<int> qpos_;  // of each joint
  int body_ = 0;
  std::array<Leg, kLegs> legs_{};
};

// The balance of a simulated robot: the parts that touch the ground (the
// model's ground is body 0) bear its weight; the centre of mass is the
// floating body's subtree's, projected straight down.
Balance ContactBalance(const mjModel_* model, const mjData_* data);

}  // namespace sim
