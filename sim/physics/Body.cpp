#include "sim/physics/Body.h"

#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>

namespace sim {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRadPerDeg = kPi / 180.0;
// How far from the model's frames the inverse kinematics' assumptions may be.
constexpr double kExact = 1e-9;

double Wrap(double radians) {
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
  for (int k = 0; k < 3; ++k) {
    if (k != i && std::fabs(axis[k]) > kExact) return 0;
  }
  return std::fabs(std::fabs(axis[i]) - 1) < kExact ? std::copysign(1.0, axis[i]) : 0;
}

// How far `radians` lies outside [lower, upper] degrees, in degrees; 0 inside
// (rounding at the ends aside).
double Beyond(double radians, const JointRange& r) {
  const double deg = radians / kRadPerDeg;
  const double beyond = std::max(r.lowerDeg - deg, deg - r.upperDeg);
  return beyond > 1e-9 ? beyond : 0.0;
}

// 1 to 4 when `geom` is the foot sphere of that leg's shin, else 0.
int FootOf(const mjModel* m, int geom) {
  if (m->geom_type[geom] != mjGEOM_SPHERE) return 0;
  const char* link = mj_id2name(m, mjOBJ_BODY, m->geom_bodyid[geom]);
  if (link == nullptr) return 0;
  const std::string_view name(link);
  if (name.size() != 9 || !name.starts_with("leg") || !name.ends_with("-shin") || name[3] < '1' || name[3] > '4') {
    return 0;
  }
  return name[3] - '0';
}

// The points of a geom that could be its lowest, in the world frame: the
// bottom of a sphere, the corners of a box, points around a cylinder's rims.
void LowPoints(const mjModel* m, const mjData* d, int g, std::vector<Vec3>* out) {
  const Vec3 c = At(d->geom_xpos + 3 * g);
  const double* r = d->geom_xmat + 9 * g;
  const double* size = m->geom_size + 3 * g;
  // A point at `local` in the geom's frame.
  const auto place = [&](double x, double y, double z) {
    out->push_back({c[0] + r[0] * x + r[1] * y + r[2] * z, c[1] + r[3] * x + r[4] * y + r[5] * z,
                    c[2] + r[6] * x + r[7] * y + r[8] * z});
  };
  switch (m->geom_type[g]) {
    case mjGEOM_SPHERE:
      out->push_back({c[0], c[1], c[2] - size[0]});
      break;
    case mjGEOM_CAPSULE:
      for (double end : {-size[1], size[1]}) {
        place(0, 0, end);
        out->back()[2] -= size[0];
      }
      break;
    case mjGEOM_BOX:
      for (int corner = 0; corner < 8; ++corner) {
        place((corner & 1) != 0 ? size[0] : -size[0], (corner & 2) != 0 ? size[1] : -size[1],
              (corner & 4) != 0 ? size[2] : -size[2]);
      }
      break;
    case mjGEOM_CYLINDER:
      for (double end : {-size[1], size[1]}) {
        for (int k = 0; k < 16; ++k) {
          const double a = k * kPi / 8;
          place(size[0] * std::cos(a), size[0] * std::sin(a), end);
        }
      }
      break;
    default:
      out->push_back({c[0], c[1], c[2] - m->geom_rbound[g]});
  }
}

// Marks what bears weight at `geom`, adds `point` to the supports.
void Bear(const mjModel* m, int geom, const Vec3& point, Balance* balance, std::vector<Point2>* supports) {
  supports->push_back({point[0], point[1]});
  if (const int leg = FootOf(m, geom); leg > 0) {
    balance->feet[static_cast<size_t>(leg - 1)] = true;
    return;
  }
  const char* link = mj_id2name(m, mjOBJ_BODY, m->geom_bodyid[geom]);
  const std::string name = link != nullptr ? link : "link " + std::to_string(m->geom_bodyid[geom]);
  if (std::find(balance->parts.begin(), balance->parts.end(), name) == balance->parts.end()) {
    balance->parts.push_back(name);
  }
}

void Conclude(const Vec3& com, std::vector<Point2>& supports, Balance* balance) {
  balance->centre = {com[0], com[1]};
  balance->marginMm = SignedMargin(std::move(supports), balance->centre, &balance->polygon) * 1000;
}

// How the robot stands on the level plane through the lowest of `points`;
// `before`, when given, which feet bore weight a moment earlier.
Balance StandOn(const mjModel* m, const std::vector<Vec3>& points, const std::vector<int>& geomOf, const Vec3& com,
                const std::array<bool, BodyModel::kLegs>* before) {
  double lowest = std::numeric_limits<double>::infinity();
  for (const Vec3& p : points) lowest = std::min(lowest, p[2]);
  Balance balance;
  std::vector<Point2> supports;
  for (size_t i = 0; i < points.size(); ++i) {
    const int leg = FootOf(m, geomOf[i]);
    const bool takes = before != nullptr && leg > 0 && !(*before)[static_cast<size_t>(leg - 1)];
    const double within = takes ? BodyModel::kTakesWeightMm : BodyModel::kBearingMm;
    if (points[i][2] <= lowest + within / 1000) Bear(m, geomOf[i], points[i], &balance, &supports);
  }
  Conclude(com, supports, &balance);
  return balance;
}

}  // namespace

std::unique_ptr<BodyModel> BodyModel::Load(DesignId designId, std::string* error) {
  std::vector<JointRange> joints;
  mjModel* m = LoadRobotModel(designId, &joints, error);
  if (m == nullptr) return nullptr;
  const std::string path = RobotDescriptionPath(designId);
  std::unique_ptr<BodyModel> body(new BodyModel(m, mj_makeData(m), std::move(joints)));
  std::string why;
  if (!body->ReadLegs(&why)) {
    if (error != nullptr) *error = path + ": " + why;
    return nullptr;
  }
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
      const int expectedParent = i == 0 ? body_ : bodies[static_cast<size_t>(i - 1)];
      const double* anchor = m->jnt_pos + 3 * j;
      if (m->body_parentid[b] != expectedParent || !IsIdentity(m->body_quat + 4 * b) ||
          std::fabs(anchor[0]) + std::fabs(anchor[1]) + std::fabs(anchor[2]) > kExact) {
        *error = joint + " does not turn a link parallel to the one before it, at its origin";
        return false;
      }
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
  for (size_t i = 0; i < qpos_.size() && i < radians.size(); ++i) data_->qpos[qpos_[i]] = radians[i];
  mj_kinematics(model_, data_);
  mj_comPos(model_, data_);
}

Vec3 BodyModel::Foot(int leg) const { return At(data_->geom_xpos + 3 * legs_[static_cast<size_t>(leg - 1)].foot); }

double BodyModel::FootRadius(int leg) const { return model_->geom_size[3 * legs_[static_cast<size_t>(leg - 1)].foot]; }

Vec3 BodyModel::CentreOfMass() const { return At(data_->subtree_com + 3 * body_); }

Balance BodyModel::Stance(const std::array<bool, kLegs>* before) const {
  // No part lies lower than the lowest foot; a part whose bounding sphere
  // stays above it by more than the bearing distance neither bears weight
  // nor is the lowest.
  double lowestFoot = std::numeric_limits<double>::infinity();
  for (const Leg& leg : legs_)
    lowestFoot = std::min(lowestFoot, data_->geom_xpos[3 * leg.foot + 2] - model_->geom_size[3 * leg.foot]);
  std::vector<Vec3> points;
  std::vector<int> geomOf;
  const auto gather = [&](bool all) {
    points.clear();
    geomOf.clear();
    for (int g = 0; g < model_->ngeom; ++g) {
      if (model_->geom_bodyid[g] == 0) continue;  // the ground
      if (!all && data_->geom_xpos[3 * g + 2] - model_->geom_rbound[g] > lowestFoot + kBearingMm / 1000) continue;
      LowPoints(model_, data_, g, &points);
      geomOf.resize(points.size(), g);
    }
  };
  gather(false);
  const Vec3 com = CentreOfMass();
  const Balance level = StandOn(model_, points, geomOf, com, before);
  if (!(level.marginMm < 0)) return level;
  gather(true);

  // The weight falls outside what bears it: the robot tips over the nearest
  // edge of the support polygon (or its corner) until something else
  // touches the ground. When its weight then falls inside, it rests there.
  const Point2 edge = NearestOnBoundary(level.polygon, level.centre);
  Point2 out = {level.centre[0] - edge[0], level.centre[1] - edge[1]};
  const double length = std::hypot(out[0], out[1]);
  if (length <= 0) return level;
  out = {out[0] / length, out[1] / length};
  double ground = std::numeric_limits<double>::infinity();
  for (const Vec3& p : points) ground = std::min(ground, p[2]);
  double tilt = std::numeric_limits<double>::infinity();
  for (const Vec3& p : points) {
    const double along = (p[0] - edge[0]) * out[0] + (p[1] - edge[1]) * out[1];
    if (along > 1e-9) tilt = std::min(tilt, std::atan2(p[2] - ground, along));
  }
  if (!(tilt < kPi / 2)) return level;
  const auto turned = [&](const Vec3& p) {
    const double along = (p[0] - edge[0]) * out[0] + (p[1] - edge[1]) * out[1];
    const double height = p[2] - ground;
    const double shift = along * std::cos(tilt) + height * std::sin(tilt) - along;
    return Vec3{p[0] + shift * out[0], p[1] + shift * out[1],
                ground + height * std::cos(tilt) - along * std::sin(tilt)};
  };
  std::vector<Vec3> tipped;
  for (const Vec3& p : points) tipped.push_back(turned(p));
  const Balance rest = StandOn(model_, tipped, geomOf, turned(com), nullptr);
  // It sits back (or bows) when two feet come down together, as a robot
  // sitting on its haunches, or its body does; dropping onto one lifted
  // foot, it falls.
  int feetDown = 0;
  for (size_t leg = 0; leg < rest.feet.size(); ++leg) feetDown += rest.feet[leg] && !level.feet[leg] ? 1 : 0;
  const char* bodyName = mj_id2name(model_, mjOBJ_BODY, body_);
  const bool bodyDown = bodyName != nullptr &&
                        std::find(rest.parts.begin(), rest.parts.end(), bodyName) != rest.parts.end() &&
                        std::find(level.parts.begin(), level.parts.end(), bodyName) == level.parts.end();
  if (!(rest.marginMm >= 0) || !(tilt <= kMaxLeanDeg * kRadPerDeg) || (feetDown < 2 && !bodyDown)) return level;
  Balance leans = level;
  leans.restTiltDeg = tilt / kRadPerDeg;
  leans.restsOn = rest.Supports();
  return leans;
}

Balance ContactBalance(const mjModel* m, const mjData* d) {
  Balance balance;
  std::vector<Point2> supports;
  // The centre of pressure: the contacts' points weighed by how hard the
  // ground pushes up at each.
  double up = 0, atX = 0, atY = 0;
  for (int c = 0; c < d->ncon; ++c) {
    const mjContact& k = d->contact[c];
    const int other = m->geom_bodyid[k.geom1] == 0 ? k.geom2 : m->geom_bodyid[k.geom2] == 0 ? k.geom1 : -1;
    if (other < 0 || m->geom_bodyid[other] == 0) continue;
    mjtNum force[6];
    mj_contactForce(m, d, c, force);
    // In the contact's frame, whose rows are its axes in the world; the
    // force acts on geom2, the ground's push on the robot whichever it is.
    const double sign = other == k.geom2 ? 1.0 : -1.0;
    const double z = sign * (k.frame[2] * force[0] + k.frame[5] * force[1] + k.frame[8] * force[2]);
    if (z > 0) {
      up += z;
      atX += z * k.pos[0];
      atY += z * k.pos[1];
    }
    if (k.dist > 0) continue;
    Bear(m, other, At(k.pos), &balance, &supports);
  }
  if (up > 0) balance.cop = {atX / up, atY / up};
  const int body = m->jnt_bodyid[0];
  Conclude(At(d->subtree_com + 3 * body), supports, &balance);
  return balance;
}

double BodyModel::Mass() const { return model_->body_subtreemass[body_]; }

void BodyModel::Place(const WholePose& pose, double* qpos) const {
  std::fill(qpos, qpos + model_->nq, 0.0);
  const int root = model_->jnt_qposadr[0];
  std::copy(pose.position.begin(), pose.position.end(), qpos + root);
  std::copy(pose.orientation.begin(), pose.orientation.end(), qpos + root + 3);
  for (size_t i = 0; i < qpos_.size() && i < pose.radians.size(); ++i) qpos[qpos_[i]] = pose.radians[i];
}

Vec3 BodyModel::CentreOfMassAt(mjData* data, const WholePose& pose) const {
  Place(pose, data->qpos);
  mj_kinematics(model_, data);
  mj_comPos(model_, data);
  return At(data->subtree_com + 3 * body_);
}

Vec3 BodyModel::MomentumBetween(mjData* data, const WholePose& a, const WholePose& b, double seconds) const {
  std::vector<double> from(static_cast<size_t>(model_->nq)), to(from.size());
  Place(a, from.data());
  Place(b, to.data());
  mj_differentiatePos(model_, data->qvel, seconds, from.data(), to.data());
  std::copy(from.begin(), from.end(), data->qpos);
  mj_integratePos(model_, data->qpos, data->qvel, seconds / 2);
  mj_kinematics(model_, data);
  mj_comPos(model_, data);
  mj_comVel(model_, data);
  mj_subtreeVel(model_, data);
  return At(data->subtree_angmom + 3 * body_);
}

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
  const double cosine = (Dot(d, d) - base) / (2 * r);
  if (std::fabs(cosine) > 1) {
    const double edge = std::sqrt(std::max(0.0, base + (cosine > 0 ? 2 * r : -2 * r)));
    out.shortMm = std::fabs(distance - edge) * 1000;
    out.tooClose = cosine < 0;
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
    out.shortMm = (std::fabs(d[1]) - std::hypot(w[1], w[2])) * 1000;
    return out;
  }
  double best = std::numeric_limits<double>::infinity();
  for (const double vz : {-std::sqrt(std::max(0.0, across)), std::sqrt(std::max(0.0, across))}) {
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
