/*
 * Builds the fixtures the benchmarks share: motion files written through the MTN writer into a
 * temporary folder, a service rig that boots the in-process service through the host and then
 * calls its methods directly, joint-state setters, and a host rig that drives the loaded module
 * with lifecycle events and wire messages. Every joint setter takes a snapshot with Joints(),
 * edits it and writes it back with RestoreJoints(). Any setup failure prints a "bench:" line and
 * exits, so no timing runs on a half-built rig. Each rig declares its Trace before the Host built
 * on it, so the trace exists first.
 */
#include "bench/Rig.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "commands/Wire.h"
#include "motion/Convert.h"
#include "mtnwriter/MTNWriter.h"
#include "mtnwriter/MotionSet.h"
#include "service/Design.h"
#include "sim/host/InProcess.h"

namespace qbench {
namespace {

// Every descriptor lookup in this file uses this design, so motion columns, joint keys and batch
// slots all follow one joint list.
constexpr DesignId kSecondDesign = DesignId::kSecond;
// Float start-up limits widened to double; their ratio is about 160, the value Place hands to
// conv::U for rampFrames.
const double kStartSpeed = static_cast<double>(0.5f);
const double kStartAcceleration = static_cast<double>(0.003125f);

// Exits with status 1 instead of throwing, so a benchmark body never sees a partly built rig.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

MotionFolder::MotionFolder() : path_(mtn::MakeTempDir("quelbor-bench-")) {}

// Removes the folder with every file Write put there, so the files live only as long as this
// object.
MotionFolder::~MotionFolder() { mtn::RemoveTree(path_); }

std::string MotionFolder::Write(const std::string& name, int keyFrames) {
  const design::Descriptor& t = design::Get(kSecondDesign);
  mtn::MotionSpec motionSpec = mtn::ForDesign(kSecondDesign);
  motionSpec.name = name;
  motionSpec.author = "bench";
  for (int k = 0; k < keyFrames; ++k) {
    mtn::KeyFrame frame;
    for (int i = 0; i < t.motionJointCount; ++i) {
      // Columns follow motionJointList, so home is looked up through it rather than by column
      // number.
      const double home = static_cast<double>(t.homeAngle[t.motionJointList[i]]);
      // A slow swing of up to 20 degrees around home, different for each column.
      const double swing = k == 0 ? 0.0 : 20.0 * std::sin(0.05 * k + i);
      frame.values.push_back(mtn::DegreesToMicro(home + swing));
    }
    motionSpec.keyFrames.push_back(std::move(frame));
  }
  const std::vector<uint8_t> bytes = mtn::WriteMTN(motionSpec);
  const std::string path = path_ + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A failed open, a short write and a failed close all end the run, so no benchmark loads a
  // truncated file.
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    Fail("cannot write " + path);
  }
  // Only the name comes back, not the full path; callers use it with path() set as the motion
  // directory.
  return name;
}

ServiceRig::ServiceRig(const std::string& motionDir) : host_(trace_) {
  host_.SetLinkedService(&sim::InProcessService());
  host_.SetMotionDirectory(motionDir);
  host_.SetDesign("KTV-3");  // the second design
  std::string error;
  // Boot can fail with an empty error, hence the fallback message.
  if (!sim::Boot(host_, nullptr, &error)) Fail(error.empty() ? "the service did not reach QLBR_READY" : error);
  q_ = sim::LinkedInstance(host_);
  // Vectors handed over during boot are dropped, so each benchmark starts with the robot holding
  // none.
  Release();
}

ServiceRig::~ServiceRig() { host_.Unload(); }

void ServiceRig::Receive(RCRegion* region) {
  // The extra reference makes CommandRegionFree() see the region as busy until the robot releases
  // it.
  region->AddReference();
  host_.Notified(host_.Connection(sim::Peer::kRobot), region);
}

JointKey ServiceRig::Key(int i) { return design::JointKeyAt(design::Get(kSecondDesign), i); }

bool ServiceRig::Play(const std::string& name) {
  // At most one play step a key frame, and the one that ends it.
  const uint64_t limit = q_->motion ? static_cast<uint64_t>(q_->motion->numKeyFrames) + 2 : 0;
  for (uint64_t i = 0; i < limit && q_->MoverState() != QLBR_READY; ++i) {
    q_->ReadyCycle(event_);
    Release();
  }
  const auto bytes = wire::Encode(wire::Play(name, 1));
  host_.Send(sim::Peer::kMover, bytes.data(), bytes.size());
  // Drops whatever the start of the motion handed to the robot.
  Release();
  return q_->MoverState() == QLBR_MTN_PLAY;
}

// Fields are angle, target, speed. In "cannot stop", braking from 0.5 degrees per frame at about
// 0.003125 per frame squared takes about 160 frames and about 40 degrees, far more than the 1
// degree to go.
const std::array<PlanCase, 7> kPlanCases = {{
    {"90 degrees from rest", 0, 90, 0},
    {"10 degrees from rest", 0, 10, 0},
    {"80 degrees from rest", 0, 80, 0},
    {"at target", 0, 0, 0},
    {"moving away", 0, 10, -0.5},
    {"cannot stop", 0, 1, 0.5},
    {"cruise from speed", 0, 50, 0.5},
}};

namespace {

void Place(JointState& j, const PlanCase& c) {
  j.currentAngle = c.angle;
  j.currentSpeed = c.speed;
  j.targetAngle = c.target;
  j.maxSpeed = kStartSpeed;
  j.acceleration = kStartAcceleration;
  j.rampFrames = conv::U(kStartSpeed / kStartAcceleration);
  // Pending limits are cleared so no deferred change from an earlier state carries into the case.
  j.pendingMaxSpeed = 0.0;
  j.pendingAcceleration = 0.0;
}

}  // namespace

void PlaceForCase(Quelbor& q, JointKey key, const PlanCase& c) {
  JointStates joints = q.Joints();
  Place(joints[key], c);
  q.RestoreJoints(joints);
}

void StartLongMoves(Quelbor& q) {
  JointStates joints = q.Joints();
  // Even positions go to +90, odd ones to -90, all from 0 at rest.
  for (int i = 0; i < design::kJointCount; ++i) Place(joints.At(i), PlanCase{"", 0, i % 2 == 0 ? 90.0 : -90.0, 0});
  q.RestoreJoints(joints);
  PlanAll(q);
}

void CompleteMoves(Quelbor& q) {
  // Returns only once NextFrames reports no joint moving.
  while (q.NextFrames()) {
  }
}

const std::array<std::array<double, 18>, 64>& ReplanTargets() {
  static const auto targets = [] {
    std::array<std::array<double, 18>, 64> t{};
    // Fixed seed, and the table is built once, so every run and call sees the same rows.
    uint32_t x = 12345;
    for (auto& row : t) {
      for (double& v : row) {
        x = x * 1664525u + 1013904223u;
        // The top 24 bits over 2^24 give [0, 1), scaled to [-90, 90); for example, x >> 8 = 2^23
        // gives 0 degrees.
        v = static_cast<double>(x >> 8) / static_cast<double>(1u << 24) * 180.0 - 90.0;
      }
    }
    return t;
  }();
  return targets;
}

void SetTargets(Quelbor& q, int row) {
  // The modulo lets callers count rows up without bound.
  const std::array<double, 18>& target = ReplanTargets()[static_cast<size_t>(row) % 64];
  JointStates joints = q.Joints();
  // Only targets change; nothing is planned until PlanAll.
  for (int i = 0; i < design::kJointCount; ++i) joints.At(i).targetAngle = target[static_cast<size_t>(i)];
  q.RestoreJoints(joints);
}

void PlanAll(Quelbor& q) {
  // The key array is fetched once, on the first call.
  static const JointKey* const keys = design::Get(kSecondDesign).jointKey;
  for (int i = 0; i < design::kJointCount; ++i) q.PlanMove(keys[i]);
}

HostRig::HostRig(const std::string& motionDir, std::FILE* traceFile) : host_(trace_) {
  if (traceFile != nullptr) trace_.SetFile(traceFile);
  // The module is not loaded here, so callers can keep Load outside the timing.
  host_.SetMotionDirectory(motionDir);
}

HostRig::~HostRig() { host_.Unload(); }

void HostRig::Load() {
  std::string error;
  if (!host_.Load(&error)) Fail(error);
}

uint64_t HostRig::Boot() {
  const uint64_t start = host_.robot().FrameClock();
  host_.Lifecycle(SystemEventKind::Init);
  host_.Lifecycle(SystemEventKind::Start);
  host_.Run(UINT64_MAX);
  // The count is the clock's difference, so it covers only this boot wherever the clock started.
  return host_.robot().FrameClock() - start;
}

uint64_t HostRig::Play(const std::string& name, uint16_t count) {
  const auto bytes = wire::Encode(wire::Play(name, count));
  const uint64_t start = host_.robot().FrameClock();
  host_.Send(sim::Peer::kMover, bytes.data(), bytes.size());
  host_.Run(UINT64_MAX);
  return host_.robot().FrameClock() - start;
}

uint64_t HostRig::MoveJoints(uint64_t frames) {
  const design::Descriptor& t = design::Get(kSecondDesign);
  const int n = t.jointCount;
  const uint64_t start = host_.robot().FrameClock();
  // Stops only after a whole batch, so the result can exceed `frames`.
  while (host_.robot().FrameClock() - start < frames) {
    // Targets 30 degrees either side of home; speeds and accelerations as
    // the service seeded them, so only the targets change.
    const int side = batch_++ % 2 == 0 ? 3000 : -3000;
    wire::Batch batch;
    for (int i = 0; i < n; ++i) {
      const auto at = static_cast<size_t>(i);
      batch.target[at] =
          static_cast<int16_t>(std::lround(static_cast<double>(design::HomeAngleAt(t, i)) * 100.0) + side);
      batch.speed[at] =
          static_cast<int16_t>(std::nearbyint(t.startMaxSpeed * static_cast<float>(t.speedDivisor) * 100.0f));
      batch.acceleration[at] = static_cast<int16_t>(
          std::nearbyint(t.startAcceleration * static_cast<float>(t.accelerationDivisor) * 100.0f));
    }
    const auto bytes = wire::Encode(batch);
    host_.Send(sim::Peer::kBatch, bytes.data(), bytes.size());
    // Keeps the loop from spinning on batches that do nothing.
    if (host_.Run(UINT64_MAX) == 0) Fail("a batch moved no joint");
  }
  return host_.robot().FrameClock() - start;
}

std::unique_ptr<sim::Physics> StandingPhysics(std::string* error) {
  std::unique_ptr<sim::Physics> p = sim::Physics::Load(DesignId::kSecond, error);
  if (p == nullptr) return nullptr;
  constexpr uint16_t kGains[6] = {20, 4, 4, 14, 2, 15};
  constexpr struct {
    const char* joint;
    double degrees;
  } kHome[] = {{"head-tilt", -43}, {"leg1-j1", -10}, {"leg1-j3", 30}, {"leg2-j3", 25},
               {"leg3-j1", -10},   {"leg3-j3", 30},  {"leg4-j3", 25}, {"tail2", 5}};
  for (int j = 0; j < p->JointCount(); ++j) p->SetGain(j, sim::GainFromValues(kGains));
  for (const auto& h : kHome) p->SetTarget(p->JointIndex(h.joint), h.degrees * std::numbers::pi / 180.0);
  // Every joint gets the same six gain values. Then 500 frames, four seconds at 125 per second,
  // let the robot settle.
  for (int f = 0; f < 500; ++f) p->StepFrame();
  return p;
}

}  // namespace qbench
