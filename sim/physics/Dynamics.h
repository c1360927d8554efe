// The robot's balance in motion: where the ideal robot's body goes over the
// ground when its feet do not slip, the zero-moment point (ZMP) of the whole
// body, and whether the motion would tip the robot, judged over time.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "sim/physics/Balance.h"
#include "sim/physics/Body.h"

namespace sim {

// The one window for accelerations, in the CSV, lint and the account: a
// central difference over one key-frame interval (16 ms) each side, so the
// ZMP of a frame is known 16 ms after it.
inline constexpr double kZmpStepSeconds = 0.016;
// A foot is a sphere; pressed on the ground it bears on a patch about this
// wide either side of its lowest point (a dynamic margin counts it).
inline constexpr double kContactHalfWidthMm = 3.0;

// Tracks the ideal robot's body over the ground from the feet that bear
// weight: a foot on the ground stays put and the body moves over it, level,
// turning about the vertical only.
class GroundTracker {
 public:
  // The model holds the pose (BodyModel::Pose), `feet` which feet bear
  // weight in it; returns where the body is.
  WholePose Track(const BodyModel& model, const std::array<bool, 4>& feet, std::span<const double> radians);
  // From the body frame (level at the origin) to the ground.
  Point2 ToGround(const Point2& p) const;
  void ToGround(Balance* balance) const;

 private:
  bool started_ = false;
  double x_ = 0, y_ = 0, yaw_ = 0;
  std::array<bool, 4> planted_{};
  std::array<Point2, 4> before_{};  // each foot in the body's frame, the sample before
};

// The ZMP and the tipping verdict of one sample.
struct Dynamic {
  size_t sample = 0;                                           // the sample they are of
  Point2 zmp{};                                                // metres, on the ground
  double marginMm = std::numeric_limits<double>::quiet_NaN();  // signed, with the contacts' half-width
  Point2 capture{};                                            // the capture point c + ċ/ω
  double lagMm = 0;                                            // how far the capture point lags behind the motion's
  size_t lagSince = 0;                                         // the sample the lag began at
  bool tips = false;                                           // the robot would tip at this sample
};

// The ZMP from MuJoCo's links: each link's mass, position and acceleration,
// and the rate of change of the angular momentum about the centre of mass,
// from samples `sampleSeconds` apart.
//
// Tipping is judged over time on the capture point ξ = c + ċ/ω, ω = √(g/c_z).
// Where the motion's ZMP lies outside its support, the ground cannot push
// there: the robot's capture point falls behind the motion's by a lag δ
// that grows as δ' = ω(δ + d), d the ZMP's distance outside. A margin m
// inside the support pays it back (δ' = ω(δ − m), down to 0). When a foot
// touches down, the robot is caught if its capture point (the motion's plus
// δ) lies inside the new support; else it tips. It tips too when δ passes
// c_z·tan(kFallenDegrees), the tilt at which the robot has fallen. Tipped,
// it lies so until the motion's ZMP comes back inside its support.
class ZmpTracker {
 public:
  ZmpTracker(const BodyModel& model, double sampleSeconds);
  ZmpTracker(const ZmpTracker&) = delete;
  ZmpTracker& operator=(const ZmpTracker&) = delete;
  ~ZmpTracker();

  // The next sample: the body's place and how it stands, its support polygon
  // on the ground. `out` receives the dynamics of the sample one step before
  // this one, once there is one; true then. A pose that leans on another
  // support (Balance::restTiltDeg) rests there and does not tip.
  bool Add(const WholePose& pose, const Balance& stance, Dynamic* out);
  // As Add with the last sample again: the robot at rest after it.
  bool Flush(Dynamic* out);
  // The samples one step spans.
  size_t Step() const { return step_; }

 private:
  struct Kept {
    WholePose pose;
    std::vector<Point2> support;
    std::array<bool, 4> feet{};
    bool leans = false;
    Vec3 com{};
    Vec3 momentum{};  // angular, about the centre of mass, half a step before
  };
  Kept& At(size_t back) { return kept_[(next_ + kept_.size() - 1 - back) % kept_.size()]; }

  const BodyModel& model_;
  mjData_* data_;
  double seconds_;
  size_t step_;
  std::vector<Kept> kept_;  // 2 steps + 1, a ring
  size_t next_ = 0;
  size_t added_ = 0;
  std::array<double, 2> lag_{};  // the capture point's lag, metres
  size_t lagSince_ = 0;
  bool tipped_ = false;
};

}  // namespace sim
