#include "sim/physics/Dynamics.h"

#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/host/BodyPose.h"

namespace sim {
namespace {

constexpr double kGravity = 9.81;

Point2 Rotate(double yaw, const Point2& p) {
  const double c = std::cos(yaw), s = std::sin(yaw);
  return {c * p[0] - s * p[1], s * p[0] + c * p[1]};
}

bool Inside(const std::vector<Point2>& support, const Point2& p) {
  return !support.empty() && SignedMargin(support, p) * 1000 + kContactHalfWidthMm >= 0;
}

}  // namespace

WholePose GroundTracker::Track(const BodyModel& model, const std::array<bool, 4>& feet,
                               std::span<const double> radians) {
  std::array<Point2, 4> foot{};
  double lowest = std::numeric_limits<double>::infinity();
  for (size_t leg = 0; leg < foot.size(); ++leg) {
    const Vec3 f = model.Foot(static_cast<int>(leg) + 1);
    foot[leg] = {f[0], f[1]};
    lowest = std::min(lowest, f[2] - model.FootRadius(static_cast<int>(leg) + 1));
  }
  // The feet that bore weight in the sample before and still do stay put:
  // the body moved by the turn and the shift that take them best (least
  // squares) from where they are now to where they were, in its own frame.
  Point2 mean{}, meanBefore{};
  int common = 0;
  for (size_t leg = 0; leg < foot.size(); ++leg) {
    if (!(started_ && planted_[leg] && feet[leg])) continue;
    ++common;
    for (size_t i = 0; i < 2; ++i) {
      mean[i] += foot[leg][i];
      meanBefore[i] += before_[leg][i];
    }
  }
  if (common > 0) {
    for (size_t i = 0; i < 2; ++i) {
      mean[i] /= common;
      meanBefore[i] /= common;
    }
    double turn = 0;
    if (common > 1) {
      double dot = 0, cross = 0;
      for (size_t leg = 0; leg < foot.size(); ++leg) {
        if (!(planted_[leg] && feet[leg])) continue;
        const double px = foot[leg][0] - mean[0], py = foot[leg][1] - mean[1];
        const double qx = before_[leg][0] - meanBefore[0], qy = before_[leg][1] - meanBefore[1];
        dot += px * qx + py * qy;
        cross += px * qy - py * qx;
      }
      if (dot != 0 || cross != 0) turn = std::atan2(cross, dot);
    }
    const Point2 turned = Rotate(turn, mean);
    const Point2 shift = Rotate(yaw_, {meanBefore[0] - turned[0], meanBefore[1] - turned[1]});
    x_ += shift[0];
    y_ += shift[1];
    yaw_ += turn;
  }
  started_ = true;
  before_ = foot;
  planted_ = feet;
  WholePose pose;
  pose.position = {x_, y_, -lowest};
  pose.orientation = {std::cos(yaw_ / 2), 0, 0, std::sin(yaw_ / 2)};
  pose.radians.assign(radians.begin(), radians.end());
  return pose;
}

Point2 GroundTracker::ToGround(const Point2& p) const {
  const Point2 turned = Rotate(yaw_, p);
  return {turned[0] + x_, turned[1] + y_};
}

void GroundTracker::ToGround(Balance* balance) const {
  balance->centre = ToGround(balance->centre);
  for (Point2& p : balance->polygon) p = ToGround(p);
}

ZmpTracker::ZmpTracker(const BodyModel& model, double sampleSeconds)
    : model_(model),
      data_(mj_makeData(model.model())),
      seconds_(sampleSeconds),
      step_(std::max<size_t>(1, static_cast<size_t>(std::lround(kZmpStepSeconds / sampleSeconds)))),
      kept_(2 * step_ + 1) {}

ZmpTracker::~ZmpTracker() { mj_deleteData(data_); }

bool ZmpTracker::Flush(Dynamic* out) {
  if (added_ == 0) return false;
  const Kept& last = At(0);
  Balance stance;
  stance.polygon = last.support;
  stance.feet = last.feet;
  if (last.leans) {
    stance.marginMm = -1;
    stance.restTiltDeg = 0;
  }
  const WholePose pose = last.pose;
  return Add(pose, stance, out);
}

bool ZmpTracker::Add(const WholePose& pose, const Balance& stance, Dynamic* out) {
  const double h = static_cast<double>(step_) * seconds_;
  const auto keep = [&] {
    Kept& k = kept_[next_];
    next_ = (next_ + 1) % kept_.size();
    k.pose = pose;
    k.support = stance.polygon;
    k.feet = stance.feet;
    k.leans = stance.marginMm < 0 && !std::isnan(stance.restTiltDeg);
    k.com = model_.CentreOfMassAt(data_, pose);
    // The robot stood still before its first sample.
    k.momentum = added_ < step_ ? Vec3{} : model_.MomentumBetween(data_, At(step_).pose, pose, h);
    ++added_;
  };
  if (added_ == 0) {
    for (size_t i = 0; i < kept_.size(); ++i) keep();
    added_ = 1;
  } else {
    keep();
  }
  if (added_ <= step_) return false;
  const size_t sample = added_ - 1 - step_;

  // The centre of mass and the momentum of the sample one step back, from
  // the window around it.
  const Kept& before = At(2 * step_);
  const Kept& now = At(step_);
  const Kept& after = At(0);
  Vec3 a{}, v{}, spin{};
  for (size_t i = 0; i < 3; ++i) {
    a[i] = (after.com[i] - 2 * now.com[i] + before.com[i]) / (h * h);
    v[i] = (after.com[i] - before.com[i]) / (2 * h);
    spin[i] = (after.momentum[i] - now.momentum[i]) / h;
  }
  const Vec3& c = now.com;
  const double mass = model_.Mass();
  const double push = a[2] + kGravity;
  Dynamic d;
  d.sample = sample;
  d.zmp = {c[0] - (c[2] * a[0] + spin[1] / mass) / push, c[1] - (c[2] * a[1] - spin[0] / mass) / push};
  d.marginMm = now.support.empty() ? std::numeric_limits<double>::quiet_NaN()
                                   : SignedMargin(now.support, d.zmp) * 1000 + kContactHalfWidthMm;
  const double omega = std::sqrt(kGravity / std::max(c[2], 1e-3));
  d.capture = {c[0] + v[0] / omega, c[1] + v[1] / omega};

  // The capture point's lag over one sample.
  const double grow = std::exp(omega * seconds_);
  const double lag = std::hypot(lag_[0], lag_[1]);
  if (lag == 0) lagSince_ = sample;
  if (!(d.marginMm >= 0)) {
    // Outside: the ground pushes at the edge nearest the ZMP, or nowhere.
    Point2 beyond{};
    if (!now.support.empty()) {
      const Point2 edge = NearestOnBoundary(now.support, d.zmp);
      const double dx = d.zmp[0] - edge[0], dy = d.zmp[1] - edge[1], length = std::hypot(dx, dy);
      const double outside = std::isnan(d.marginMm) ? 0 : -d.marginMm / 1000;
      if (length > 0) beyond = {dx / length * outside, dy / length * outside};
    }
    for (size_t i = 0; i < 2; ++i) lag_[i] = -beyond[i] + (lag_[i] + beyond[i]) * grow;
  } else if (lag > 0) {
    const double paid = d.marginMm / 1000 + (lag - d.marginMm / 1000) * grow;
    const double scale = paid > 0 ? paid / lag : 0;
    for (double& l : lag_) l *= scale;
  }
  d.lagMm = std::hypot(lag_[0], lag_[1]) * 1000;
  d.lagSince = lagSince_;
  // A foot that touches down catches the robot when its capture point lies
  // inside the new support; past the tilt at which it has fallen, nothing does.
  bool touchdown = false;
  const Kept& previous = At(step_ + 1);
  for (size_t leg = 0; leg < now.feet.size(); ++leg) touchdown = touchdown || (now.feet[leg] && !previous.feet[leg]);
  const double fallen = c[2] * std::tan(kFallenDegrees * std::numbers::pi / 180);
  // Down, the robot stays down while the motion's ZMP stays outside.
  if (tipped_ && d.marginMm >= 0) tipped_ = false;
  if (d.lagMm > 0 && touchdown) {
    tipped_ = tipped_ || !Inside(now.support, {d.capture[0] + lag_[0], d.capture[1] + lag_[1]});
    lag_ = {};
  }
  tipped_ = (tipped_ || d.lagMm / 1000 > fallen) && !now.leans;
  // Leaning, it rests on another support: nothing lags.
  if (now.leans) lag_ = {};
  if (tipped_) lag_ = {};
  d.tips = tipped_;
  *out = d;
  return true;
}

}  // namespace sim
