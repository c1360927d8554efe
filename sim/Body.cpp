/*
 * Loads the robot's MuJoCo model, checks that each leg's three hinges have the simple geometry the
 * leg solver assumes, then poses the body and solves one leg's angles for a foot position. Load
 * reads the joint limits, loads the XML, reads the legs and poses every joint at zero. Pose sets
 * the floating root level at the origin and the hinges in joint-list order, then computes
 * positions and centres of mass, which Foot and CentreOfMass read. SolveLeg uses only the geometry
 * that ReadLegs captured, never the current pose.
 */
#include "sim/Body.h"

#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRadPerDeg = kPi / 180.0;
// How far from the model's frames the inverse kinematics' assumptions may be.
constexpr double kExact = 1e-9;

double Wrap(double radians) {
  // std::remainder lands in [-π, π], and -π is moved to +π so the result lies in (-π, π]; for
  // example, 3π/2 gives -π/2.
  radians = std::remainder(radians, 2 * kPi);
  return radians <= -kPi ? radians + 2 * kPi : radians;
}

double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A rotation about the y axis, as j1 and j3 turn.
Vec3 AboutY(double phi, const Vec3& v) {
  const double c = std::cos(phi), s = std::sin(phi);
  return {c * v[0] + s * v[2], v[1], -s * v[0] + c * v[2]};
}

Vec3 At(const double* p) { return {p[0], p[1], p[2]}; }

bool IsIdentity(const double* quat) {
  return std::fabs(quat[0] - 1) < kExact && std::fabs(quat[1]) < kExact && std::fabs(quat[2]) < kExact &&
         std::fabs(quat[3]) < kExact;
}

// +1 or -1 when `axis` is that sign of unit axis `i`, 0 otherwise.
double SignAlong(const double* axis, int i) {
  // Any component off axis i beyond kExact gives 0; for example, axis (0, -1, 0) with i = 1 gives
  // -1.
  for (int k = 0; k < 3; ++k) {
    if (k != i && std::fabs(axis[k]) > kExact) return 0;
  }
  return std::fabs(std::fabs(axis[i]) - 1) < kExact ? std::copysign(1.0, axis[i]) : 0;
}

// How far `radians` lies outside [lower, upper] degrees, in degrees; 0 inside
// (rounding at the ends aside).
double Beyond(double radians, const JointRange& r) {
  const double deg = radians / kRadPerDeg;
  // With a range of [-30, 60], 70° gives 10 and -40° gives 10; inside the range both terms are
  // negative, so the result is 0.
  const double beyond = std::max(r.lowerDeg - deg, deg - r.upperDeg);
  return beyond > 1e-9 ? beyond : 0.0;
}

}  // namespace

std::unique_ptr<BodyModel> BodyModel::Load(bool secondDesign, std::string* error) {
  std::vector<JointRange> joints;
  if (!JointLimits(secondDesign, &joints, error)) return nullptr;
  const std::string path = RobotDescriptionPath(secondDesign);
  char problem[1000] = "";
  mjModel* m = mj_loadXML(path.c_str(), nullptr, problem, sizeof problem);
  if (m == nullptr) {
    if (error != nullptr) *error = "MuJoCo cannot load " + path + ": " + problem;
    return nullptr;
  }
  // From here the BodyModel owns the model and data and deletes both, including when ReadLegs
  // fails below.
  std::unique_ptr<BodyModel> body(new BodyModel(m, mj_makeData(m), std::move(joints)));
  std::string why;
  if (!body->ReadLegs(&why)) {
    if (error != nullptr) *error = path + ": " + why;
    return nullptr;
  }
  // A zero pose makes Foot and CentreOfMass valid as soon as Load returns.
  std::vector<double> zero(body->joints_.size(), 0.0);
  body->Pose(zero);
  return body;
}

BodyModel::BodyModel(mjModel* model, mjData* data, std::vector<JointRange> joints)
    : model_(model), data_(data), joints_(std::move(joints)) {}

BodyModel::~BodyModel() {
  mj_deleteData(data_);
  mj_deleteModel(model_);
}

bool BodyModel::ReadLegs(std::string* error) {
  const mjModel* m = model_;
  if (m->njnt < 1 || m->jnt_type[0] != mjJNT_FREE) {
    *error = "the body has no floating joint";
    return false;
  }
  body_ = m->jnt_bodyid[0];
  for (const JointRange& r : joints_) {
    const int j = mj_name2id(m, mjOBJ_JOINT, r.name.c_str());
    if (j < 0 || m->jnt_type[j] != mjJNT_HINGE) {
      *error = "MuJoCo has no hinge " + r.name;
      return false;
    }
    // qpos_ runs parallel to joints_, so the angles Pose takes come in joint-list order.
    qpos_.push_back(m->jnt_qposadr[j]);
  }
  for (int n = 0; n < kLegs; ++n) {
    Leg& leg = legs_[static_cast<size_t>(n)];
    const std::string name = "leg" + std::to_string(n + 1);
    std::array<int, 3> bodies{};
    for (int i = 0; i < 3; ++i) {
      const std::string joint = name + "-j" + std::to_string(i + 1);
      leg.joint[static_cast<size_t>(i)] = JointIndex(joint);
      const int j = mj_name2id(m, mjOBJ_JOINT, joint.c_str());
      if (leg.joint[static_cast<size_t>(i)] < 0 || j < 0) {
        *error = "no joint " + joint;
        return false;
      }
      const int b = m->jnt_bodyid[j];
      bodies[static_cast<size_t>(i)] = b;
      // j1's body must hang from the trunk, and each later joint's body from the one before,
      // unrotated and with the hinge at the body's origin.
      const int expectedParent = i == 0 ? body_ : bodies[static_cast<size_t>(i - 1)];
      const double* anchor = m->jnt_pos + 3 * j;
      if (m->body_parentid[b] != expectedParent || !IsIdentity(m->body_quat + 4 * b) ||
          std::fabs(anchor[0]) + std::fabs(anchor[1]) + std::fabs(anchor[2]) > kExact) {
        *error = joint + " does not turn a link parallel to the one before it, at its origin";
        return false;
      }
      // j1 and j3 must turn about y and j2 about x; the sign records the axis direction, so a
      // joint angle is its sign times the solver's rotation.
      leg.sign[static_cast<size_t>(i)] = SignAlong(m->jnt_axis + 3 * j, i == 1 ? 0 : 1);
      if (leg.sign[static_cast<size_t>(i)] == 0) {
        *error = joint + " turns about neither " + (i == 1 ? "x" : "y");
        return false;
      }
    }
    leg.mount = At(m->body_pos + 3 * bodies[0]);
    const Vec3 j2At = At(m->body_pos + 3 * bodies[1]);
    if (std::fabs(j2At[0]) + std::fabs(j2At[1]) + std::fabs(j2At[2]) > kExact) {
      *error = name + "-j2 is not at j1's place";
      return false;
    }
    leg.knee = At(m->body_pos + 3 * bodies[2]);
    const int shin = bodies[2];
    for (int g = m->body_geomadr[shin]; g < m->body_geomadr[shin] + m->body_geomnum[shin]; ++g) {
      // The last sphere among the shin's geoms is taken as the foot.
      if (m->geom_type[g] == mjGEOM_SPHERE) leg.foot = g;
    }
    if (leg.foot < 0) {
      *error = name + " has no foot sphere";
      return false;
    }
    leg.toe = At(m->geom_pos + 3 * leg.foot);
    // The knee bends to the side of the straight leg where most of j3's range lies.
    const Vec3& k = leg.knee;
    const Vec3& t = leg.toe;
    // straight is the j3 angle at which the mount-to-foot distance is greatest, since that
    // distance squared is base + 2r·cos(phi3 − atan2(b, a)); branch picks the side of it on which
    // the middle of j3's range lies.
    const double straight = leg.sign[2] * std::atan2(k[0] * t[2] - k[2] * t[0], k[0] * t[0] + k[2] * t[2]);
    const JointRange& r3 = joints_[static_cast<size_t>(leg.joint[2])];
    const double middle = (r3.lowerDeg + r3.upperDeg) / 2 * kRadPerDeg;
    leg.branch = Wrap(middle - straight) >= 0 ? 1.0 : -1.0;
  }
  return true;
}

int BodyModel::JointIndex(std::string_view name) const {
  for (size_t i = 0; i < joints_.size(); ++i) {
    if (joints_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

void BodyModel::Pose(std::span<const double> radians) {
  const int root = model_->jnt_qposadr[0];
  const double level[7] = {0, 0, 0, 1, 0, 0, 0};
  std::copy(level, level + 7, data_->qpos + root);
  // Extra angles are ignored, and missing ones keep their previous values.
  for (size_t i = 0; i < qpos_.size() && i < radians.size(); ++i) data_->qpos[qpos_[i]] = radians[i];
  mj_kinematics(model_, data_);
  mj_comPos(model_, data_);
}

Vec3 BodyModel::Foot(int leg) const { return At(data_->geom_xpos + 3 * legs_[static_cast<size_t>(leg - 1)].foot); }

// A sphere's first size entry is its radius; legs are numbered from 1.
double BodyModel::FootRadius(int leg) const { return model_->geom_size[3 * legs_[static_cast<size_t>(leg - 1)].foot]; }

Vec3 BodyModel::CentreOfMass() const { return At(data_->subtree_com + 3 * body_); }

LegSolution BodyModel::SolveLeg(int legNumber, const Vec3& foot) const {
  const Leg& leg = legs_[static_cast<size_t>(legNumber - 1)];
  const Vec3& k = leg.knee;
  const Vec3& t = leg.toe;
  const Vec3 d = {foot[0] - leg.mount[0], foot[1] - leg.mount[1], foot[2] - leg.mount[2]};
  LegSolution out;

  // j3 alone sets the distance from the mount to the foot.
  const double a = k[0] * t[0] + k[2] * t[2], b = k[0] * t[2] - k[2] * t[0];
  const double r = std::hypot(a, b);
  const double base = Dot(k, k) + Dot(t, t) + 2 * k[1] * t[1];
  const double distance = std::sqrt(Dot(d, d));
  // This comes from |d|² = base + 2r·cos(phi3 − atan2(b, a)); a cosine beyond ±1 means the foot is
  // nearer or farther than the leg can reach.
  const double cosine = (Dot(d, d) - base) / (2 * r);
  if (std::fabs(cosine) > 1) {
    // edge is the nearest reachable distance, at full fold or full stretch; the gap is returned in
    // millimetres and no angles are solved.
    const double edge = std::sqrt(std::max(0.0, base + (cosine > 0 ? 2 * r : -2 * r)));
    out.shortMm = std::fabs(distance - edge) * 1000;
    return out;
  }
  const double phi3 = std::atan2(b, a) + leg.branch * leg.sign[2] * std::acos(cosine);
  const Vec3 w = [&] {
    const Vec3 turned = AboutY(phi3, t);
    return Vec3{k[0] + turned[0], k[1] + turned[1], k[2] + turned[2]};
  }();

  // j1 turns about y, so the foot's distance from the y axis through the
  // mount is that of w once j2 has turned it: two angles of j2 give it, with
  // the leg's z in the hip's frame on either side.
  const double across = d[0] * d[0] + d[2] * d[2] - w[0] * w[0];
  if (across < -kExact * kExact) {
    // A negative value means the foot lies too far along the hip's y for any j2, and the shortfall
    // is reported in millimetres.
    out.shortMm = (std::fabs(d[1]) - std::hypot(w[1], w[2])) * 1000;
    return out;
  }
  double best = INFINITY;
  for (const double vz : {-std::sqrt(std::max(0.0, across)), std::sqrt(std::max(0.0, across))}) {
    // j2 turns (w1, w2) onto (d1, vz), and j1 then turns (w0, vz) onto (d0, d2).
    const double phi2 = std::atan2(vz, d[1]) - std::atan2(w[2], w[1]);
    const double phi1 = std::atan2(d[0], d[2]) - std::atan2(w[0], vz);
    const std::array<double, 3> q = {Wrap(leg.sign[0] * phi1), Wrap(leg.sign[1] * phi2), Wrap(leg.sign[2] * phi3)};
    double beyond = 0;
    for (int i = 0; i < 3; ++i) {
      beyond += Beyond(q[static_cast<size_t>(i)], joints_[static_cast<size_t>(leg.joint[static_cast<size_t>(i)])]);
    }
    // Within range first; then the leg out to its side no higher than level
    // (past level, the other angle reaches the same foot with j1 turned).
    const double score = beyond * 1000 + (std::cos(q[1]) < 0 ? 10 : 0) + std::fabs(q[1]);
    if (score >= best) continue;
    best = score;
    out.radians = q;
  }
  // A reached foot may still need a joint past its limit, in which case the first such joint and
  // its excess in degrees are reported.
  out.reached = true;
  for (int i = 0; i < 3 && out.outOfRange < 0; ++i) {
    const double beyond =
        Beyond(out.radians[static_cast<size_t>(i)], joints_[static_cast<size_t>(leg.joint[static_cast<size_t>(i)])]);
    if (beyond > 0) {
      out.outOfRange = i;
      out.beyondDeg = beyond;
    }
  }
  return out;
}

}  // namespace sim
