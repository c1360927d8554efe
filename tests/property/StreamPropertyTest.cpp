// Random command streams against the service, checked after every frame.
//
// Each stream is a short random mix of lifecycle messages, ready signals,
// "J", "V" and "A" commands over the whole 16-bit range, batches, motion-file
// commands (good and damaged files, bad names), stops and restarts, and
// joints moved by hand. The planner and the frame generator are watched
// from inside: this binary is linked with --wrap for Quelbor::PlanMove and
// Quelbor::NextFrames, so every plan made by a command or a motion approach
// and every frame pass is checked against the state it started from.
//
// QUELBOR_STREAMS (default 2000 per design), QUELBOR_SEED (default 1) and
// QUELBOR_FIRST_STREAM choose the streams; QUELBOR_VERBOSE=1 prints each step
// of the streams run (use it with QUELBOR_STREAMS=1 to replay a failure).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/CommandVector.h>
#include <platform/Robot.h>

#include "commands/Wire.h"
#include "motion/Convert.h"
#include "mtnwriter/MotionSet.h"
#include "service/Design.h"
#include "sim/host/IdealRobot.h"
#include "sim/host/InProcess.h"

namespace {

uint64_t EnvU64(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return fallback;
  return std::strtoull(v, nullptr, 10);
}

bool Valid(double v, double a) { return std::isfinite(v) && v > 0.0 && std::isfinite(a) && a > 0.0; }

// What the last checked plan of a joint was made with.
struct Plan {
  bool known = false;
  uint32_t moveFrames = 0;
  double target = 0.0, v = 0.0, a = 0.0;
  double angle = 0.0, speed = 0.0;  // where and how fast the joint was
  uint32_t accelFrames = 0, decelFrames = 0;

  std::string Text() const {
    return "planned from " + std::to_string(angle) + " at speed " + std::to_string(speed) + " to " +
           std::to_string(target) + " with v=" + std::to_string(v) + " a=" + std::to_string(a) + ": " +
           std::to_string(accelFrames) + "+" + std::to_string(moveFrames - accelFrames - decelFrames) + "+" +
           std::to_string(decelFrames) + " frames";
  }
};

// Checks the planner and the frame generator of one service, from the hooks.
class Checker {
 public:
  explicit Checker(Quelbor& q) : q_(q) {}

  bool Watching(const Quelbor* self) const { return self == &q_; }
  const std::string& failure() const { return failure_; }
  void Fail(const std::string& text) {
    if (failure_.empty()) failure_ = text;
  }
  void ForgetPlans() { plan_.fill(Plan{}); }
  uint64_t plans = 0, passes = 0, completions = 0;

  // After PlanMove(key), given what the joint held before it.
  void AfterPlan(JointKey key, double target, double angle, double speed, double v, double a, uint32_t ramp) {
    ++plans;
    const std::string at = "PlanMove(" + std::to_string(key) + ")";
    if (q_.Joint(key).elapsedFrames != 0) Fail(at + " left elapsedFrames nonzero");
    const double dist = std::fabs(target - angle);
    if (!Valid(v, a) || !std::isfinite(dist) || !std::isfinite(speed)) {
      // Limits a move cannot be planned with: the joint holds.
      if (q_.Joint(key).moveFrames != 0 || q_.Joint(key).cruiseSpeed != 0.0) {
        Fail(at + " with v=" + std::to_string(v) + " a=" + std::to_string(a) + " planned " +
             std::to_string(q_.Joint(key).moveFrames) + " frames");
      }
      plan_[key] = Plan{};
      return;
    }
    if (ramp != conv::U(v / a)) Fail(at + ": rampFrames " + std::to_string(ramp) + " is not maxSpeed/acceleration");
    if (std::fabs(q_.Joint(key).currentSpeed) > v) Fail(at + " left the joint faster than maxSpeed");
    if (std::fabs(q_.Joint(key).cruiseSpeed) != v) Fail(at + ": cruise speed is not +-maxSpeed");
    // Frames to stop from e, cover the distance (with what stopping adds) at
    // v, and ramp up and down twice; every case of the planner fits in it.
    const double e = std::min(std::fabs(speed), v);
    const double d = dist + e * e / (2.0 * a);
    const double bound = (e + 2.0 * v) / a + 2.0 * std::sqrt(d / a) + d / v + 3.0;
    const uint64_t move = q_.Joint(key).moveFrames;
    const uint64_t phases = uint64_t{q_.Joint(key).accelFrames} + q_.Joint(key).decelFrames;
    if (static_cast<double>(move) > bound) {
      Fail(at + ": " + std::to_string(move) + " frames, more than the bound " + std::to_string(bound) +
           " (dist=" + std::to_string(dist) + " v=" + std::to_string(v) + " a=" + std::to_string(a) +
           " e=" + std::to_string(e) + ")");
    }
    if (phases > move) Fail(at + ": acceleration and braking phases longer than the move");
    plan_[key] = Plan{true,
                      q_.Joint(key).moveFrames,
                      target,
                      v,
                      a,
                      angle,
                      speed,
                      q_.Joint(key).accelFrames,
                      q_.Joint(key).decelFrames};
  }

  // After NextFrames(), given each joint's frame counters before it.
  void AfterFrames(const std::array<uint32_t, design::kJointCount>& elapsedBefore,
                   const std::array<uint32_t, design::kJointCount>& moveBefore, bool moving) {
    ++passes;
    const design::Descriptor& t = q_.Design();
    const auto* vector =
        q_.commandRegion != nullptr ? static_cast<const OCommandVectorData*>(q_.commandRegion->Base()) : nullptr;
    bool anyMoving = false;
    for (int i = 0; i < t.jointCount; ++i) {
      const JointKey key = design::JointKeyAt(t, i);
      const std::string at = "NextFrames, joint " + std::to_string(key);
      const auto u = static_cast<size_t>(i);
      const uint32_t expected = moveBefore[u] != elapsedBefore[u] ? 1 : 0;
      anyMoving = anyMoving || expected != 0;
      const double angle = q_.Joint(key).currentAngle;
      const double speed = q_.Joint(key).currentSpeed;
      if (!std::isfinite(angle) || !std::isfinite(speed)) Fail(at + ": angle or speed not finite");
      if (vector != nullptr) {
        const OCommandInfo* info = vector->GetInfo(static_cast<uint32_t>(i));
        if (info->numFrames != expected) Fail(at + ": " + std::to_string(info->numFrames) + " frames in its entry");
        if (info->type != kJointCommandType || info->primitiveId != q_.primitiveIds[key]) Fail(at + ": bad entry");
        if (expected == 1 && vector->GetData(static_cast<uint32_t>(i))->frame[0].value != conv::DegreesToMicro(angle)) {
          Fail(at + ": the frame is not the profile's angle");
        }
      }
      if (expected == 0) {
        // A completed move: the joint holds where it is measured.
        if (speed != 0.0) Fail(at + ": speed " + std::to_string(speed) + " after its move completed");
        int32_t word[4] = {0, 0, 0, 0};
        if (VEXA::ReadJointValue(q_.primitiveIds[key], word) == oSUCCESS && angle != conv::MicroToDegrees(word[0])) {
          Fail(at + ": holds " + std::to_string(angle) + ", not its measured angle");
        }
        if (q_.Joint(key).elapsedFrames != q_.Joint(key).moveFrames)
          Fail(at + ": elapsed and move frames differ at rest");
        continue;
      }
      if (q_.Joint(key).elapsedFrames != elapsedBefore[u] + 1) Fail(at + ": elapsedFrames did not advance by one");
      const double v = q_.Joint(key).maxSpeed;
      const double a = q_.Joint(key).acceleration;
      if (Valid(v, a) && std::fabs(speed) > v + a + 1e-9 * (1.0 + v)) {
        Fail(at + ": speed " + std::to_string(speed) + " beyond maxSpeed " + std::to_string(v) + " + a, at frame " +
             std::to_string(q_.Joint(key).elapsedFrames) + " of " + std::to_string(q_.Joint(key).moveFrames) + "; " +
             (plan_[key].known ? plan_[key].Text() : std::string("no plan of its own")));
      }
      const Plan& p = plan_[key];
      if (q_.Joint(key).elapsedFrames == q_.Joint(key).moveFrames && p.known &&
          p.moveFrames == q_.Joint(key).moveFrames && p.target == q_.Joint(key).targetAngle && p.v == v && p.a == a) {
        // The last frame of a move: near the target. Each phase length is
        // truncated, and the frames to stop from the present speed can come
        // out one short when speed / a lies just below a whole number; each
        // of these costs up to about one frame at the peak speed, so a move
        // ends within a few steps of v (3v seen with the start-up limits).
        ++completions;
        const double miss = std::fabs(angle - p.target);
        if (miss > 5.0 * v + 4.0 * a + 1e-9 * (1.0 + std::fabs(p.target))) {
          Fail(at + ": move ended " + std::to_string(miss) + " degrees from its target; " + p.Text());
        }
      }
    }
    if (moving != anyMoving) Fail("NextFrames returned " + std::to_string(moving) + " against its joints");
  }

 private:
  Quelbor& q_;
  std::string failure_;
  std::array<Plan, 256> plan_{};
};

Checker* checker = nullptr;

}  // namespace

// The hooks (see the head of this file). Each calls the service's own code.
extern "C" void __real__ZN7Quelbor8PlanMoveEh(Quelbor* self, JointKey key);
extern "C" bool __real__ZN7Quelbor10NextFramesEv(Quelbor* self);

extern "C" void __wrap__ZN7Quelbor8PlanMoveEh(Quelbor* self, JointKey key) {
  if (checker == nullptr || !checker->Watching(self)) return __real__ZN7Quelbor8PlanMoveEh(self, key);
  const JointState before = self->Joint(key);
  __real__ZN7Quelbor8PlanMoveEh(self, key);
  checker->AfterPlan(key, before.targetAngle, before.currentAngle, before.currentSpeed, before.maxSpeed,
                     before.acceleration, before.rampFrames);
}

extern "C" bool __wrap__ZN7Quelbor10NextFramesEv(Quelbor* self) {
  if (checker == nullptr || !checker->Watching(self)) return __real__ZN7Quelbor10NextFramesEv(self);
  const design::Descriptor& t = self->Design();
  std::array<uint32_t, design::kJointCount> elapsed{}, move{};
  for (int i = 0; i < t.jointCount; ++i) {
    const JointKey key = design::JointKeyAt(t, i);
    elapsed[static_cast<size_t>(i)] = self->Joint(key).elapsedFrames;
    move[static_cast<size_t>(i)] = self->Joint(key).moveFrames;
  }
  const bool moving = __real__ZN7Quelbor10NextFramesEv(self);
  checker->AfterFrames(elapsed, move, moving);
  return moving;
}

namespace {

using sim::Peer;
using Rng = std::mt19937_64;

constexpr int kBatchValues = 3 * design::kJointCount;

uint64_t Below(Rng& r, uint64_t n) { return r() % n; }
bool Chance(Rng& r, int percent) { return Below(r, 100) < static_cast<uint64_t>(percent); }

// A 16-bit command value: special ones, the whole range, or the usual range.
int16_t Value(Rng& r, char letter) {
  static constexpr int16_t kSpecial[] = {0, 1, -1, 2, 32767, -32768, 100, -100, 6250, 4883, 625, -6250};
  switch (Below(r, 10)) {
    case 0:
    case 1:
      return kSpecial[Below(r, std::size(kSpecial))];
    case 2:
    case 3:
    case 4:
      return static_cast<int16_t>(static_cast<uint16_t>(r()));
    default:
      break;
  }
  switch (letter) {
    case 'J':
      return static_cast<int16_t>(static_cast<int>(Below(r, 18001)) - 9000);  // +-90 degrees
    case 'V':
      return static_cast<int16_t>(200 + Below(r, 20000));
    default:
      return static_cast<int16_t>(50 + Below(r, 20000));
  }
}

std::vector<uint8_t> PlayMessage(const std::string& name, uint16_t count, uint8_t frames) {
  const auto m = wire::Encode(wire::Play(name, count, frames));
  return {m.begin(), m.end()};
}

struct Fixture {
  std::string dir;
  std::vector<mtn::MotionName> files;
  sim::EngineState booted[2][10];  // by design, by state entered during boot
};

class Stream {
 public:
  Stream(sim::Host& host, const sim::ReportCounter& reports, const Fixture& f, int designIdx, uint64_t seed,
         bool verbose)
      : host_(host), reports_(reports), f_(f), d_(designIdx), r_(seed), verbose_(verbose) {}

  // Runs the stream; returns the first failure, or empty.
  std::string Run() {
    Begin();
    Checker c(q());
    checker = &c;
    c_ = &c;
    const int steps = 5 + static_cast<int>(Below(r_, 50));
    for (int s = 0; s < steps && c.failure().empty(); ++s) Step();
    if (c.failure().empty()) Finish();
    checker = nullptr;
    c_ = nullptr;
    plans += c.plans;
    passes += c.passes;
    completions += c.completions;
    return c.failure();
  }

  uint64_t plans = 0, passes = 0, completions = 0, readies = 0, messages = 0, motionsEnded = 0;

 private:
  void Say(const std::string& text) const {
    if (verbose_) std::printf("  %s\n", text.c_str());
  }

  // Where the stream starts: most start from a booted robot, some from a
  // state inside the boot, some from nothing at all.
  void Begin() {
    batch_ = {};
    const design::Descriptor& t = design::Get(static_cast<DesignId>(d_));
    for (int i = 0; i < t.jointCount; ++i) {
      batch_[static_cast<size_t>(i)] = static_cast<int16_t>(std::nearbyint(t.homeAngle[t.jointList[i]] * 100.0f));
      batch_[static_cast<size_t>(t.jointCount + i)] = 6250;
      batch_[static_cast<size_t>(2 * t.jointCount + i)] = 4883;
    }
    const uint64_t start = Below(r_, 100);
    if (start < 80) {
      Say("start: booted");
      sim::Restore(host_, f_.booted[d_][QLBR_READY]);
    } else if (start < 92) {
      const auto s = static_cast<int>(QLBR_GAIN + Below(r_, QLBR_HOME - QLBR_GAIN + 1));
      Say("start: booted up to state " + std::to_string(s));
      sim::Restore(host_, f_.booted[d_][s]);
    } else {
      Say("start: constructed");
      host_.Unload();
      host_.SetRobot(sim::MakeIdealRobot());
      host_.Load(nullptr);
      if (Chance(r_, 80)) Lifecycle(0);
      if (Chance(r_, 70)) Lifecycle(1);
    }
  }

  Quelbor& q() { return *sim::LinkedInstance(host_); }

  void Check(const std::string& what) {
    if (const char* fault = sim::EngineFault(q())) c_->Fail(what + ": " + fault);
    if (reports_.bad != 0) c_->Fail(what + ": a report of the wrong size or content");
  }

  void Lifecycle(int kind) {
    static constexpr const char* kName[] = {"init", "start", "stop", "destroy"};
    Say(kName[kind]);
    switch (kind) {
      case 0:
        host_.Lifecycle(SystemEventKind::Init);
        break;
      case 1:
        host_.Lifecycle(SystemEventKind::Start);
        break;
      case 2:
        host_.Lifecycle(SystemEventKind::Stop);
        break;
      default:
        host_.Lifecycle(SystemEventKind::Destroy);
        break;
    }
    if (c_ != nullptr) c_->ForgetPlans();  // start aligns every joint anew
    if (c_ != nullptr) Check(kName[kind]);
  }

  bool ReadyOnce() {
    const int32_t before = q().MoverState();
    const bool inMotion = before == QLBR_MTN_APPROACH || before == QLBR_MTN_PLAY;
    const uint64_t potential = inMotion ? sim::MotionPotential(q()) : 0;
    if (!host_.ReadySignal()) return false;
    ++readies;
    const int32_t after = q().MoverState();
    Check("ready");
    if (after != before && before >= QLBR_GAIN && before <= QLBR_HOME) c_->ForgetPlans();  // a new posture
    if (before == QLBR_MTN_PLAY && after == QLBR_READY) {
      ++motionsEnded;
      c_->ForgetPlans();  // the end of a motion re-reads every motion joint
    }
    if (inMotion) {
      const bool allowed = after == before || (before == QLBR_MTN_APPROACH && after == QLBR_MTN_PLAY) ||
                           (before == QLBR_MTN_PLAY && after == QLBR_READY);
      if (!allowed) c_->Fail("ready: state " + std::to_string(before) + " went to " + std::to_string(after));
      if (after == before && sim::MotionPotential(q()) >= potential) {
        c_->Fail("ready: motion in state " + std::to_string(before) + " made no progress (" +
                 std::to_string(potential) + " left)");
      }
    }
    return true;
  }

  void Send(Peer peer, const std::vector<uint8_t>& m, const std::string& what) {
    Say(what);
    const uint64_t replies = host_.ReadyReplies(peer, kReadyAssert);
    if (!host_.Send(peer, m.data(), m.size())) return;
    ++messages;
    if (host_.ReadyReplies(peer, kReadyAssert) != replies + 1) {
      c_->Fail(what + ": " + std::to_string(host_.ReadyReplies(peer, kReadyAssert) - replies) +
               " ready signals for one message");
    }
    Check(what);
  }

  JointKey Key() {
    const design::Descriptor& t = design::Get(static_cast<DesignId>(d_));
    if (Chance(r_, 90)) return design::JointKeyAt(t, static_cast<int>(Below(r_, static_cast<uint64_t>(t.jointCount))));
    return static_cast<JointKey>(Below(r_, 256));
  }

  void Step() {
    const uint64_t pick = Below(r_, 100);
    if (pick < 30) {
      // Mostly a few frames; now and then enough for moves and motions to end.
      const uint64_t n = Chance(r_, 93) ? 1 + Below(r_, 20) : 100 + Below(r_, 400);
      Say("ready " + std::to_string(n));
      for (uint64_t i = 0; i < n && c_->failure().empty(); ++i) {
        if (!ReadyOnce()) break;
      }
    } else if (pick < 55) {
      static constexpr char kLetters[] = {'J', 'J', 'V', 'A'};
      const char letter = Chance(r_, 97) ? kLetters[Below(r_, 4)] : static_cast<char>(Below(r_, 256));
      const JointKey key = Key();
      const int16_t value = Value(r_, letter);
      const auto command = wire::Encode(wire::JointCommand{letter, key, value});
      const std::vector<uint8_t> m(command.begin(), command.end());
      Send(Peer::kMover, m, std::string("mover ") + letter + " " + std::to_string(key) + " " + std::to_string(value));
    } else if (pick < 70) {
      Batch();
    } else if (pick < 82) {
      Play();
    } else if (pick < 87) {
      // A mover message of neither size.
      std::vector<uint8_t> m(Below(r_, 16));
      if (m.size() == 4) m.push_back(0);
      for (uint8_t& b : m) b = static_cast<uint8_t>(r_());
      Send(Peer::kMover, m, "mover " + std::to_string(m.size()) + " random bytes");
    } else if (pick < 93) {
      Pose();
    } else if (pick < 96) {
      Lifecycle(Chance(r_, 50) ? 2 : 1);  // stop, or start (again)
    } else if (pick < 98) {
      host_.ReportReady(Chance(r_, 50) ? Peer::kCommandedValue : Peer::kStart, Chance(r_, 80) ? kReadyAssert : 4);
      Say("report observer ready");
      Check("report ready");
    } else {
      Lifecycle(Chance(r_, 70) ? 0 : 3);  // init again, or destroy
    }
  }

  void Batch() {
    std::vector<uint8_t> m;
    std::string what = "batch";
    if (Chance(r_, 90)) {
      // A controller changes a few values of what it sent last.
      const uint64_t changes = Below(r_, 8);
      for (uint64_t i = 0; i < changes; ++i) {
        const size_t at = Below(r_, kBatchValues);
        const char letter = at < design::kJointCount ? 'J' : at < 2 * design::kJointCount ? 'V' : 'A';
        batch_[at] = Value(r_, letter);
        what += " [" + std::to_string(at) + "]=" + std::to_string(batch_[at]);
      }
      const auto bytes = wire::Encode(wire::BatchFromRows(batch_));
      m.assign(bytes.begin(), bytes.end());
      if (Chance(r_, 5)) m.resize(m.size() + Below(r_, 40));  // extra bytes are ignored
    } else {
      m.resize(Below(r_, 2 * kBatchValues + 20));
      for (uint8_t& b : m) b = static_cast<uint8_t>(r_());
      what += " of " + std::to_string(m.size()) + " random bytes";
    }
    Send(Peer::kBatch, m, what);
  }

  void Play() {
    std::string name;
    if (Chance(r_, 85)) {
      name = f_.files[Below(r_, f_.files.size())].name;
    } else {
      const std::vector<std::string>& bad = mtn::BadMotionNames();
      name = bad[Below(r_, bad.size())];
    }
    static constexpr uint16_t kCounts[] = {0, 1, 1, 1, 2, 3, 65535};
    const uint16_t count = kCounts[Below(r_, std::size(kCounts))];
    const auto frames = static_cast<uint8_t>(Chance(r_, 50) ? 16 : Below(r_, 256));
    Send(Peer::kMover, PlayMessage(name, count, frames),
         "play \"" + name + "\" " + std::to_string(count) + " " + std::to_string(frames));
  }

  void Pose() {
    const std::vector<std::string> locators = host_.robot().Locators();
    if (locators.empty()) return;
    const std::string& locator = locators[Below(r_, locators.size())];
    int32_t micro = 0;
    if (Chance(r_, 90)) {
      micro = conv::DegreesToMicro(static_cast<double>(static_cast<int>(Below(r_, 36001)) - 18000) / 100.0);
    } else {
      micro = static_cast<int32_t>(static_cast<uint32_t>(r_()));
    }
    Say("pose " + locator + " " + std::to_string(micro));
    host_.robot().SetAngle(locator, micro);
  }

  // A motion under way must end: stop its repeats and give it the ready
  // signals its potential allows.
  void Finish() {
    Quelbor& s = q();
    if (s.MoverState() != QLBR_MTN_APPROACH && s.MoverState() != QLBR_MTN_PLAY) return;
    if (!host_.Connected(Peer::kMover) || !host_.Connected(Peer::kRobot)) return;
    Send(Peer::kMover, PlayMessage("", 0, 0), "play count 0");
    // The rest of the approach, then one pass of at most a step per key
    // frame, and the step that ends it.
    const uint64_t budget =
        sim::MotionPotential(q()) + (s.motion ? static_cast<uint64_t>(s.motion->numKeyFrames) : 0) + 4;
    if (budget > 20000) return;  // an approach of hours; its progress was checked cycle by cycle
    Say("drain " + std::to_string(budget));
    for (uint64_t i = 0; i < budget && c_->failure().empty(); ++i) {
      if (s.MoverState() != QLBR_MTN_APPROACH && s.MoverState() != QLBR_MTN_PLAY) break;
      ReadyOnce();
    }
    if (s.MoverState() == QLBR_MTN_APPROACH || s.MoverState() == QLBR_MTN_PLAY) {
      c_->Fail("the motion did not end within " + std::to_string(budget) + " ready signals");
    }
  }

  sim::Host& host_;
  const sim::ReportCounter& reports_;
  const Fixture& f_;
  int d_;
  Rng r_;
  bool verbose_;
  Checker* c_ = nullptr;
  std::array<int16_t, kBatchValues> batch_{};
};

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

const char* kDesignName[2] = {"PLQ-500", "KTV-3"};

class StreamProperty : public testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new Fixture;
    fixture_->dir = mtn::MakeTempDir("quelbor-streams-");
    fixture_->files = mtn::WriteMotionSet(fixture_->dir);
  }
  static void TearDownTestSuite() {
    mtn::RemoveTree(fixture_->dir);
    delete fixture_;
    fixture_ = nullptr;
  }
  static Fixture* fixture_;
};

Fixture* StreamProperty::fixture_ = nullptr;

TEST_P(StreamProperty, EveryFrameOfRandomCommandStreamsKeepsTheEngineSound) {
  const int d = GetParam();
  const uint64_t count = EnvU64("QUELBOR_STREAMS", 2000);
  const uint64_t seed = EnvU64("QUELBOR_SEED", 1);
  const uint64_t first = EnvU64("QUELBOR_FIRST_STREAM", 0);
  const bool verbose = EnvU64("QUELBOR_VERBOSE", 0) != 0;

  sim::Trace trace;
  sim::Host host(trace);
  host.SetLinkedService(&sim::InProcessService());
  host.SetDesign(kDesignName[d]);
  host.SetMotionDirectory(fixture_->dir);
  sim::ReportCounter reports;
  reports.Attach(host);
  ASSERT_TRUE(sim::Boot(host, fixture_->booted[d])) << "the boot did not reach QLBR_READY";

  uint64_t plans = 0, passes = 0, completions = 0, readies = 0, messages = 0, motions = 0;
  for (uint64_t i = first; i < first + count; ++i) {
    if (verbose) std::printf("stream %llu:\n", static_cast<unsigned long long>(i));
    Stream stream(host, reports, *fixture_, d, Mix(seed * uint64_t{0x100000001B3} + i * 2 + (d == 0 ? 0u : 1u)),
                  verbose);
    const std::string failure = stream.Run();
    plans += stream.plans;
    passes += stream.passes;
    completions += stream.completions;
    readies += stream.readies;
    messages += stream.messages;
    motions += stream.motionsEnded;
    ASSERT_EQ(failure, "") << "design " << kDesignName[d] << ", stream " << i << " of seed " << seed
                           << "; replay with QUELBOR_SEED=" << seed << " QUELBOR_FIRST_STREAM=" << i
                           << " QUELBOR_STREAMS=1 QUELBOR_VERBOSE=1";
  }
  // The hooks really watched the service, and the streams reached every part.
  EXPECT_GT(plans, count);
  EXPECT_GT(passes, count);
  EXPECT_GT(completions, 0u);
  EXPECT_GT(motions, 0u);
  std::printf(
      "[ streams  ] %s: %llu streams, %llu messages, %llu ready signals, %llu plans, %llu frame passes, "
      "%llu completed moves, %llu motions played to the end\n",
      kDesignName[d], static_cast<unsigned long long>(count), static_cast<unsigned long long>(messages),
      static_cast<unsigned long long>(readies), static_cast<unsigned long long>(plans),
      static_cast<unsigned long long>(passes), static_cast<unsigned long long>(completions),
      static_cast<unsigned long long>(motions));
}

INSTANTIATE_TEST_SUITE_P(BothDesigns, StreamProperty, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& p) { return p.param == 0 ? "First" : "Second"; });

}  // namespace
