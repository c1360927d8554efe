#include "sim/physics/Physics.h"

#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/physics/Body.h"

namespace sim {
namespace {

constexpr double kRadPerDeg = std::numbers::pi / 180.0;

// What every servo adds to its joint, powered or not: the friction of its
// gears (N·m·s/rad) and the inertia of its rotor seen through the gears
// (kg·m²). That inertia is the motor's mechanical time constant times its
// damping (below): a small geared DC motor reaches its speed within a few milliseconds.
constexpr double kGearDamping = 0.002;
constexpr double kMotorTimeConstant = 0.005;  // s

// A powered servo's motor brakes in proportion to its speed (its back-EMF):
// at its torque limit it reaches no more than its speed limit, so its
// damping is the torque limit over the speed limit (0.25 N·m·s/rad for a leg).
double MotorDamping(const JointRange& r) { return r.maxTorqueNm / (r.maxSpeedDegPerS * kRadPerDeg); }

// SI units per gain value, at the service's scale settings 14, 2, 15.
constexpr double kStiffnessPerValue = 0.5;  // N·m/rad
constexpr double kIntegralPerValue = 0.5;   // N·m/(rad·s)
constexpr double kDampingPerValue = 0.004;  // N·m·s/rad
constexpr uint16_t kScale[3] = {14, 2, 15};

// The integral term never pushes with more than this share of the torque limit.
constexpr double kIntegralShare = 0.5;
// How close to the end of its range a joint counts as against it.
constexpr double kRangeEdge = 0.5 * kRadPerDeg;

// A scale setting more than this above the normal one leaves no gain at all.
constexpr int kMaxScaleSteps = 30;

double Scaled(uint16_t value, uint16_t scale, uint16_t normal, double unit) {
  const int steps = static_cast<int>(normal) - static_cast<int>(scale);
  return steps < -kMaxScaleSteps ? 0.0 : value * unit * std::ldexp(1.0, steps);
}

}  // namespace

ServoGain GainFromValues(const uint16_t values[6]) {
  return ServoGain{Scaled(values[0], values[3], kScale[0], kStiffnessPerValue),
                   Scaled(values[1], values[4], kScale[1], kIntegralPerValue),
                   Scaled(values[2], values[5], kScale[2], kDampingPerValue)};
}

std::unique_ptr<Physics> Physics::Load(DesignId designId, std::string* error) {
  std::vector<JointRange> limits;
  mjModel* m = LoadRobotModel(designId, &limits, error);
  if (m == nullptr) return nullptr;
  std::vector<ServoFlaws> flaws;
  ServoFlawRanges flawRanges;
  if (!DescriptionServoFlaws(designId, limits, &flaws, &flawRanges, error)) {
    mj_deleteModel(m);
    return nullptr;
  }
  const std::string path = RobotDescriptionPath(designId);
  std::vector<Joint> joints;
  for (const JointRange& r : limits) {
    const int j = mj_name2id(m, mjOBJ_JOINT, r.name.c_str());
    if (j < 0 || m->jnt_type[j] != mjJNT_HINGE) {
      if (error != nullptr) *error = path + ": MuJoCo has no hinge " + r.name;
      mj_deleteModel(m);
      return nullptr;
    }
    Joint joint;
    joint.range = r;
    joint.flaws = flaws[joints.size()];
    joint.qpos = m->jnt_qposadr[j];
    joint.dof = m->jnt_dofadr[j];
    joints.push_back(joint);
  }
  if (m->njnt < 1 || m->jnt_type[0] != mjJNT_FREE) {
    if (error != nullptr) *error = path + ": the body has no floating joint";
    mj_deleteModel(m);
    return nullptr;
  }
  return std::unique_ptr<Physics>(new Physics(m, mj_makeData(m), std::move(joints), flawRanges));
}

Physics::Physics(mjModel* model, mjData* data, std::vector<Joint> joints, const ServoFlawRanges& flawRanges)
    : model_(model), data_(data), joints_(std::move(joints)), flawRanges_(flawRanges) {
  mjModel* m = model_;
  m->opt.timestep = kStepSeconds;
  m->opt.integrator = mjINT_EULER;
  for (const Joint& j : joints_) {
    m->dof_armature[j.dof] = kMotorTimeConstant * MotorDamping(j.range) * j.rotor;
    m->dof_damping[j.dof] = kGearDamping;
    // Hard ends of range: the stiffest the step size allows.
    const int joint = m->dof_jntid[j.dof];
    m->jnt_solref[mjNREF * joint] = 2 * kStepSeconds;
  }
  // The robot touches the ground, never itself: the schematic shapes of
  // neighbouring links overlap.
  for (int g = 0; g < m->ngeom; ++g) {
    const bool ground = m->geom_bodyid[g] == 0;
    m->geom_contype[g] = ground ? 0 : 1;
    m->geom_conaffinity[g] = ground ? 1 : 0;
    // Only the top of the ground box is ever touched: as a plane it is the
    // same surface, and the engine's plane contacts cost a fraction of a box's.
    const mjtNum* q = m->geom_quat + 4 * g;
    if (ground && m->geom_type[g] == mjGEOM_BOX && q[0] == 1 && q[1] == 0 && q[2] == 0 && q[3] == 0) {
      m->geom_type[g] = mjGEOM_PLANE;
      m->geom_pos[3 * g + 2] += m->geom_size[3 * g + 2];
      m->geom_rbound[g] = 0;
    }
  }
  body_ = m->jnt_bodyid[0];
  for (int leg = 0; leg < kLegs; ++leg) {
    const std::string shin = "leg" + std::to_string(leg + 1) + "-shin";
    const int b = mj_name2id(m, mjOBJ_BODY, shin.c_str());
    foot_[static_cast<size_t>(leg)] = -1;
    for (int g = b < 0 ? 0 : m->body_geomadr[b]; b >= 0 && g < m->body_geomadr[b] + m->body_geomnum[b]; ++g) {
      if (m->geom_type[g] == mjGEOM_SPHERE) foot_[static_cast<size_t>(leg)] = g;
    }
  }

  // Every joint at 0, the body level with the lowest foot on the ground.
  mj_resetData(m, data_);
  mj_kinematics(m, data_);
  double lowest = 1e9;
  for (int g = 0; g < m->ngeom; ++g) {
    if (m->geom_bodyid[g] != 0) lowest = std::min(lowest, data_->geom_xpos[3 * g + 2] - m->geom_rbound[g]);
  }
  for (int g : foot_) {
    if (g >= 0) lowest = std::min(lowest, data_->geom_xpos[3 * g + 2] - m->geom_size[3 * g]);
  }
  data_->qpos[m->jnt_qposadr[0] + 2] -= lowest;
  mj_forward(m, data_);
}

Physics::~Physics() {
  mj_deleteData(data_);
  mj_deleteModel(model_);
}

int Physics::JointIndex(std::string_view name) const {
  for (size_t i = 0; i < joints_.size(); ++i) {
    if (joints_[i].range.name == name) return static_cast<int>(i);
  }
  return -1;
}

void Physics::SetGain(int joint, const ServoGain& gain) {
  Joint& j = joints_[static_cast<size_t>(joint)];
  if (!j.powered) {
    j.setpoint = j.engaged = j.target = data_->qpos[j.qpos];
    j.commands.fill(j.target);
  }
  j.powered = true;
  // The engine applies joint damping implicitly, stable at any step size.
  model_->dof_damping[j.dof] = kGearDamping + MotorDamping(j.range);
  j.gain = gain;
  j.integral = 0;
}

void Physics::SetTarget(int joint, double radians) { joints_[static_cast<size_t>(joint)].target = radians; }

void Physics::SetFlaws(int joint, const ServoFlaws& flaws) {
  ServoFlaws& f = joints_[static_cast<size_t>(joint)].flaws;
  f.delayFrames = std::clamp(flaws.delayFrames, 0, kMaxDelayFrames);
  f.deadbandDeg = std::max(0.0, flaws.deadbandDeg);
  f.backlashDeg = std::max(0.0, flaws.backlashDeg);
  f.stepDeg = std::max(0.0, flaws.stepDeg);
}

std::vector<JointRange> Physics::Limits() const {
  std::vector<JointRange> limits;
  for (const Joint& j : joints_) limits.push_back(j.range);
  return limits;
}

void Physics::Vary(uint64_t seed) {
  const DrawnRobot& drawn = drawn_.emplace(DrawRobot(seed, Limits(), flawRanges_));
  mjModel* m = model_;
  for (int g = 0; g < m->ngeom; ++g) m->geom_friction[3 * g] = drawn.Value("friction");
  for (size_t i = 0; i < joints_.size(); ++i) {
    Joint& j = joints_[i];
    j.range.maxTorqueNm *= drawn.Value("torque", i);
    j.range.maxSpeedDegPerS *= drawn.Value("speed", i);
    j.rotor = drawn.Value("rotor", i);
    m->dof_armature[j.dof] = kMotorTimeConstant * MotorDamping(j.range) * j.rotor;
    SetFlaws(static_cast<int>(i), drawn.flaws[i]);
  }
  // The payload, a point mass at the top of the body's box: the body's mass,
  // centre and inertia about its new centre (the box's axes stay its principal ones).
  double top = 0;
  for (int g = m->body_geomadr[body_]; g < m->body_geomadr[body_] + m->body_geomnum[body_]; ++g) {
    if (m->geom_type[g] == mjGEOM_BOX) top = std::max(top, m->geom_pos[3 * g + 2] + m->geom_size[3 * g + 2]);
  }
  const double load = drawn.Value("payload");
  const double at[3] = {drawn.Value("payload-x") / 1000, drawn.Value("payload-y") / 1000, top};
  const double mass = m->body_mass[body_], total = mass + load;
  double* centre = m->body_ipos + 3 * body_;
  double shift[3], moved[3];
  for (int k = 0; k < 3; ++k) {
    const double c = (mass * centre[k] + load * at[k]) / total;
    shift[k] = centre[k] - c;  // the old centre from the new
    moved[k] = at[k] - c;      // the payload from the new
    centre[k] = c;
  }
  for (int k = 0; k < 3; ++k) {
    const int a = (k + 1) % 3, b = (k + 2) % 3;
    m->body_inertia[3 * body_ + k] +=
        mass * (shift[a] * shift[a] + shift[b] * shift[b]) + load * (moved[a] * moved[a] + moved[b] * moved[b]);
  }
  m->body_mass[body_] = total;
  // The floor's slope: gravity leans the other way in the floor's frame.
  const double g = std::hypot(m->opt.gravity[0], m->opt.gravity[1], m->opt.gravity[2]);
  const double tilt = drawn.Value("tilt") * kRadPerDeg, towards = drawn.Value("tilt-towards") * kRadPerDeg;
  m->opt.gravity[0] = g * std::sin(tilt) * std::cos(towards);
  m->opt.gravity[1] = g * std::sin(tilt) * std::sin(towards);
  m->opt.gravity[2] = -g * std::cos(tilt);
  // The engine's constants follow the new masses; the robot stays where it stands.
  const std::vector<double> qpos(data_->qpos, data_->qpos + m->nq);
  mj_setConst(m, data_);
  std::copy(qpos.begin(), qpos.end(), data_->qpos);
  mj_forward(m, data_);
}

double Physics::Angle(int joint) const { return data_->qpos[joints_[static_cast<size_t>(joint)].qpos]; }

double Physics::ReportedAngle(int joint) const {
  const double angle = Angle(joint);
  const double step = joints_[static_cast<size_t>(joint)].flaws.stepDeg * kRadPerDeg;
  return step > 0 ? std::round(angle / step) * step : angle;
}

double Physics::Acting(const Joint& j) {
  constexpr int kKept = kMaxDelayFrames + 1;
  return j.commands[static_cast<size_t>((j.newest - j.flaws.delayFrames + kKept) % kKept)];
}

void Physics::Place(int joint, double radians) {
  const Joint& j = joints_[static_cast<size_t>(joint)];
  data_->qpos[j.qpos] = radians;
  data_->qvel[j.dof] = 0;
  mj_forward(model_, data_);
}

std::array<double, 4> Physics::Orientation() const {
  const double* q = data_->xquat + 4 * body_;
  return {q[0], q[1], q[2], q[3]};
}

double Physics::Time() const { return data_->time; }

void Physics::ApplyServos() {
  for (Joint& j : joints_) {
    double& force = data_->qfrc_applied[j.dof];
    force = 0;
    j.strain = Strain::kNone;
    if (!j.powered) continue;
    const double maxStep = j.range.maxSpeedDegPerS * kRadPerDeg * kStepSeconds;
    j.setpoint += std::clamp(Acting(j) - j.setpoint, -maxStep, maxStep);
    // The gears' play: the joint is driven only once the setpoint has taken
    // it up, so it lags the setpoint by half the play, on the side it last came from.
    const double play = 0.5 * j.flaws.backlashDeg * kRadPerDeg;
    j.engaged = std::clamp(j.engaged, j.setpoint - play, j.setpoint + play);
    const double q = data_->qpos[j.qpos];
    double error = j.engaged - q;
    // Within the deadband the servo does nothing; beyond it, it pushes as
    // for the error past the band, so that its drive does not jump at the edge.
    if (const double band = j.flaws.deadbandDeg * kRadPerDeg; band > 0) {
      error = std::abs(error) <= band ? 0.0 : error - std::copysign(band, error);
    }
    const double limit = j.range.maxTorqueNm;
    if (j.gain.integral > 0) {
      const double most = kIntegralShare * limit / j.gain.integral;
      j.integral = std::clamp(j.integral + error * kStepSeconds, -most, most);
    }
    const double speed = data_->qvel[j.dof];
    const double wanted = j.gain.stiffness * error + j.gain.integral * j.integral - j.gain.damping * speed;
    // The drive never exceeds the torque limit; the motor's own braking
    // (the joint's damping) comes on top of it.
    force = std::clamp(wanted, -limit, limit);
    const bool atLimit = std::abs(wanted) >= limit;
    const bool atEnd = (q <= j.range.lowerDeg * kRadPerDeg + kRangeEdge && wanted < 0) ||
                       (q >= j.range.upperDeg * kRadPerDeg - kRangeEdge && wanted > 0);
    j.strain = atEnd ? Strain::kRangeEnd : atLimit ? Strain::kTorqueLimit : Strain::kNone;
  }
}

void Physics::FixBodyInAir() {
  const int q = model_->jnt_qposadr[0], v = model_->jnt_dofadr[0];
  // A stand far heavier than the robot: within a step the legs' push barely
  // moves the body, and every step puts it back.
  constexpr double kStandInertia = 1e6;
  for (int i = 0; i < 6; ++i) {
    model_->dof_armature[v + i] = kStandInertia;
    data_->qvel[v + i] = 0;
  }
  data_->qpos[q + 2] += 1.0;
  const double level[4] = {1, 0, 0, 0};
  std::copy(level, level + 4, data_->qpos + q + 3);
  std::copy(data_->qpos + q, data_->qpos + q + 7, fixedPose_.begin());
  bodyFixed_ = true;
  mj_forward(model_, data_);
}

void Physics::StepFrame() {
  for (Joint& j : joints_) {
    j.newest = (j.newest + 1) % static_cast<int>(j.commands.size());
    j.commands[static_cast<size_t>(j.newest)] = j.target;
  }
  for (int s = 0; s < kStepsPerFrame; ++s) {
    if (bodyFixed_) {
      const int q = model_->jnt_qposadr[0], v = model_->jnt_dofadr[0];
      std::copy(fixedPose_.begin(), fixedPose_.end(), data_->qpos + q);
      std::fill(data_->qvel + v, data_->qvel + v + 6, 0.0);
    }
    ApplyServos();
    mj_step(model_, data_);
  }
}

BodyPoseDeg Physics::Pose() const {
  const double* p = data_->xpos + 3 * body_;
  const double* r = data_->xmat + 9 * body_;
  constexpr double kDeg = 180.0 / std::numbers::pi;
  BodyPoseDeg pose;
  pose.x = p[0];
  pose.y = p[1];
  pose.z = p[2];
  pose.roll = std::atan2(r[7], r[8]) * kDeg;
  pose.pitch = std::asin(std::clamp(-r[6], -1.0, 1.0)) * kDeg;
  pose.yaw = std::atan2(r[3], r[0]) * kDeg;
  return pose;
}

Balance Physics::Stance() const {
  Balance b = ContactBalance(model_, data_);
  // On a slope the weight acts along gravity, not along the floor's normal.
  if (const double* g = model_->opt.gravity; (g[0] != 0 || g[1] != 0) && !b.polygon.empty()) {
    const double height = data_->subtree_com[3 * body_ + 2];
    b.centre = {b.centre[0] - height * g[0] / g[2], b.centre[1] - height * g[1] / g[2]};
    b.marginMm = SignedMargin(b.polygon, b.centre) * 1000;
  }
  return b;
}

FootPlace Physics::Foot(int leg) const {
  FootPlace f;
  const int g = foot_[static_cast<size_t>(leg - 1)];
  if (g < 0) return f;
  std::copy_n(data_->geom_xpos + 3 * g, 3, f.centre.begin());
  std::copy_n(data_->geom_xmat + 9 * g, 9, f.rotation.begin());
  f.radius = model_->geom_size[3 * g];
  double push = 0;
  for (int c = 0; c < data_->ncon; ++c) {
    if (data_->contact[c].geom1 != g && data_->contact[c].geom2 != g) continue;
    mjtNum force[6];
    mj_contactForce(model_, data_, c, force);
    push += force[0];
  }
  f.load = push / (mj_getTotalmass(model_) * -model_->opt.gravity[2]);
  return f;
}

bool Physics::FootOnGround(int leg) const {
  const int foot = foot_[static_cast<size_t>(leg - 1)];
  for (int c = 0; c < data_->ncon; ++c) {
    const mjContact& k = data_->contact[c];
    const int other = k.geom1 == foot ? k.geom2 : k.geom2 == foot ? k.geom1 : -1;
    if (other >= 0 && model_->geom_bodyid[other] == 0 && k.dist <= 0) return true;
  }
  return false;
}

}  // namespace sim
