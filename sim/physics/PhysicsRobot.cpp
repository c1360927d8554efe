/*
 * Adapts the Physics simulation to the host's Robot interface. Robot joint numbers are mapped
 * lazily to physics joints by short name, and micro-radian commands become targets in radians.
 * Each frame steps the physics and, while frames are kept, records measured angles, strain, body
 * state and balance. Joints the physics does not know keep their last placed angle instead. Until
 * LoadModel succeeds, stepping does nothing and nothing is recorded.
 */
#include "sim/physics/PhysicsRobot.h"

#include <cmath>

#include "sim/host/Joints.h"

namespace sim {
namespace {

// Truncates toward zero: 1.9999e-6 rad gives 1 and -1.5e-6 rad gives -1, so reported angles never
// round up to the next micro-radian.
int32_t MicroRadians(double radians) { return static_cast<int32_t>(std::trunc(radians * 1e6)); }

// Stiffness 0.2 N·m per rad, no integral, damping 0.002 N·m·s per rad, in ServoGain's field order.
constexpr ServoGain kEarGain{0.2, 0.0, 0.002};

}  // namespace

PhysicsRobot::~PhysicsRobot() = default;

bool PhysicsRobot::LoadModel(DesignId designId, std::string* error) {
  physics_ = Physics::Load(designId, error);
  design_ = designId;
  // The cached indices belong to the previous model, so the map is emptied. design_ is set before
  // this because later lookups resolve names through it.
  physicsJoint_.clear();
  if (physics_ == nullptr) return false;
  // Vary runs before any gain is set, as Physics requires of it.
  if (seed_) physics_->Vary(*seed_);
  // The service sets no gains for the ears: their servos hold from the start.
  for (const char* ear : {"ear1", "ear2"}) {
    if (const int p = physics_->JointIndex(ear); p >= 0) physics_->SetGain(p, kEarGain);
  }
  // Gains set before the model existed still count.
  for (size_t j = 0; j < JointCount(); ++j) {
    // Each stored gain goes through PhysicsJoint, so joints the new model lacks are skipped.
    // Joints without a stored gain stay limp.
    if (const JointGains* g = GainsOf(LocatorOf(j))) GainsSet(j, *g);
  }
  return true;
}

bool PhysicsRobot::DesignKnown(DesignId designId, std::string* error) {
  // Loads only once: after a model exists, a call with any design returns true without reloading.
  return ModelLoaded() || LoadModel(designId, error);
}

std::vector<std::string> PhysicsRobot::Drawn() const {
  const DrawnRobot* drawn = physics_ != nullptr ? physics_->Drawn() : nullptr;
  return drawn != nullptr ? drawn->Describe(physics_->Limits()) : std::vector<std::string>{};
}

int PhysicsRobot::PhysicsJoint(size_t joint) const {
  if (physics_ == nullptr) return -1;
  // Grows on demand, filling with -2 for 'not looked up', so each name is resolved at most once
  // per model. A -1 answer (unknown joint) is cached as well.
  if (physicsJoint_.size() <= joint) physicsJoint_.resize(joint + 1, -2);
  int& p = physicsJoint_[joint];
  if (p == -2) p = physics_->JointIndex(ShortNameOf(LocatorOf(joint), design_));
  return p;
}

int32_t PhysicsRobot::Measured(size_t joint) const {
  const int p = PhysicsJoint(joint);
  if (p >= 0) return MicroRadians(physics_->ReportedAngle(p));
  // Joints the physics does not know read their last placed angle, or 0 if none was placed.
  return joint < placed_.size() ? placed_[joint] : 0;
}

void PhysicsRobot::Place(size_t joint, int32_t microRadians) {
  const int p = PhysicsJoint(joint);
  if (p >= 0) {
    physics_->Place(p, microRadians / 1e6);
    return;
  }
  if (placed_.size() <= joint) placed_.resize(joint + 1, 0);
  placed_[joint] = microRadians;
}

void PhysicsRobot::GainsSet(size_t joint, const JointGains& gains) {
  const int p = PhysicsJoint(joint);
  if (p >= 0) physics_->SetGain(p, GainFromValues(gains.data()));
}

void PhysicsRobot::Follow(const CommandFrames& vector) {
  const uint64_t start = FrameClock();
  for (uint32_t f = 0; f < vector.Frames(); ++f) {
    for (size_t i = 0; i < vector.Entries(); ++i) {
      const CommandFrames::Entry& e = vector.At(i);
      // Entries with no frames or no joint number are skipped on every frame.
      if (e.frames == 0 || e.joint < 0) continue;
      const int p = PhysicsJoint(static_cast<size_t>(e.joint));
      if (p >= 0) {
        physics_->SetTarget(p, vector.Target(i, f) / 1e6);
      } else if (f + 1 == e.frames) {
        Place(static_cast<size_t>(e.joint), vector.Target(i, f));
      }
    }
    // Frames are numbered from the clock value read once before the loop, so record numbers run
    // start, start+1 and so on.
    StepFrame(start + f);
  }
}

void PhysicsRobot::Idle(uint64_t frames) {
  for (uint64_t f = 0; f < frames; ++f) StepFrame(FrameClock() + f);
}

void PhysicsRobot::StepFrame(uint64_t frame) {
  if (physics_ == nullptr) return;
  physics_->StepFrame();
  if (!keepFrames_) return;
  // The first record after an empty buffer fixes firstKept_. FrameAt then assumes every later
  // record is the next frame number.
  if (kept_.empty()) firstKept_ = frame;
  FrameRecord& r = kept_.emplace_back();
  r.angle.resize(JointCount());
  r.strained.resize(JointCount());
  for (size_t j = 0; j < JointCount(); ++j) {
    const int p = PhysicsJoint(j);
    r.angle[j] = Measured(j);
    const Physics::Strain strain = p >= 0 ? physics_->StrainOf(p) : Physics::Strain::kNone;
    r.strained[j] = strain == Physics::Strain::kRangeEnd      ? kAgainstRange
                    : strain == Physics::Strain::kTorqueLimit ? kAtTorqueLimit
                                                              : 0;
  }
  Body(&r.body);
  r.balance = std::make_unique<Balance>(physics_->Stance());
}

bool PhysicsRobot::Body(BodyState* out) const {
  if (physics_ == nullptr) return false;
  const BodyPoseDeg pose = physics_->Pose();
  out->position = {pose.x, pose.y, pose.z};
  out->orientation = physics_->Orientation();
  // Front left, front right, rear left, rear right: legs 1, 3, 2, 4.
  out->footContact = {physics_->FootOnGround(1), physics_->FootOnGround(3), physics_->FootOnGround(2),
                      physics_->FootOnGround(4)};
  // Unlike footContact, feet stays in leg order 1..4.
  for (int leg = 1; leg <= Physics::kLegs; ++leg) out->feet[static_cast<size_t>(leg - 1)] = physics_->Foot(leg);
  return true;
}

void PhysicsRobot::KeepFrames(bool on) {
  keepFrames_ = on;
  if (!on) kept_.clear();
}

const Robot::FrameRecord* PhysicsRobot::FrameAt(uint64_t frame) const {
  // The unsigned difference is taken only after frame >= firstKept_ is checked, so it cannot wrap.
  if (frame < firstKept_ || frame - firstKept_ >= kept_.size()) return nullptr;
  return &kept_[static_cast<size_t>(frame - firstKept_)];
}

void PhysicsRobot::ForgetFramesBefore(uint64_t frame) {
  // Pops from the front while advancing firstKept_, so a frame's record stays at index frame -
  // firstKept_.
  while (!kept_.empty() && firstKept_ < frame) {
    kept_.pop_front();
    ++firstKept_;
  }
}

std::unique_ptr<Robot> MakePhysicsRobot() { return std::make_unique<PhysicsRobot>(); }

std::unique_ptr<Robot> MakeVariedPhysicsRobot(uint64_t seed) { return std::make_unique<PhysicsRobot>(seed); }

}  // namespace sim
