// The planner and the frame generator against a plain transcription of their
// rules, which reads and writes its own copy of the joints' records field by
// field and converts with the full rules: random joint states, ordinary and
// absurd, must give the same bits in every field and in the command vector,
// pass after pass.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/Robot.h>

#include "../motion/EngineFixture.h"
#include "Rules.h"

namespace enginetest {
namespace {

// Special values that StateMaker's Odd draws from, alongside ordinary ones.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using rules::S;
using rules::U;

// Plans a move from currentAngle to targetAngle as per-frame steps: accelFrames changing speed by
// acceleration, cruise frames at cruiseSpeed, decelFrames slowing down, and moveFrames in all,
// with elapsedFrames restarted at zero. Every double-to-counter conversion goes through rules::U
// or S, so NaN, negative or huge quotients give exactly the counters the engine must give.
void ReferencePlanMove(JointState& q) {
  const double diff = q.targetAngle - q.currentAngle;
  const double dist = diff < 0 ? -diff : diff;
  const double v = q.maxSpeed;
  const double a = q.acceleration;
  q.elapsedFrames = 0;
  const auto finitePositive = [](double x) { return std::isfinite(x) && x > 0.0; };
  // Zero, negative, NaN or infinite limits, or a non-finite distance or current speed, give an
  // empty plan. With moveFrames 0, the next step re-reads the angle instead of moving.
  if (!finitePositive(v) || !finitePositive(a) || !std::isfinite(dist) || !std::isfinite(q.currentSpeed)) {
    q.cruiseSpeed = 0.0;
    q.accelFrames = 0;
    q.decelFrames = 0;
    q.moveFrames = 0;
    return;
  }
  // The current speed is clamped to plus or minus maxSpeed before its magnitude e is used.
  if (q.currentSpeed > v) q.currentSpeed = v;
  if (q.currentSpeed < -v) q.currentSpeed = -v;
  const double e = q.currentSpeed < 0 ? -q.currentSpeed : q.currentSpeed;
  q.cruiseSpeed = diff >= 0 ? v : -v;
  // Moving away from the target: the c0 frames spent braking to zero add e*c0/2 to the distance,
  // and b is the cruise left after two ramps of the stored rampFrames. A negative b leaves no room
  // to reach maxSpeed, so the plan becomes a triangle of r frames up and r down after the braking.
  // accelFrames includes c0 because the accel phase pushes speed toward cruiseSpeed's sign, which
  // first brakes.
  if (q.cruiseSpeed * q.currentSpeed < 0) {
    const uint32_t c0 = U(e / a);
    const double dist2 = dist + (e * static_cast<double>(c0)) * 0.5;
    const int32_t b = S(dist2 / v - static_cast<double>(q.rampFrames));
    if (b < 0) {
      const uint32_t r = U(std::sqrt(dist2 / a));
      q.accelFrames = c0 + r;
      q.decelFrames = r;
      q.moveFrames = c0 + r + r;
    } else {
      q.accelFrames = c0 + q.rampFrames;
      q.decelFrames = q.rampFrames;
      q.moveFrames = c0 + q.rampFrames + static_cast<uint32_t>(b) + q.rampFrames;
    }
    return;
  }
  // K is the distance needed to stop from e. When maxSpeed can be reached, the plan is a full
  // trapezoid. For v 0.5, a 0.003125, e 0 and dist 100, v*v/a is 80, so 160 frames up, 160 down
  // and U(20/0.5) = 40 cruising make moveFrames 360.
  const double K = (e * e) / (a + a);
  if ((v * v) / a - K < dist) {
    q.accelFrames = U((v - e) / a);
    q.decelFrames = U(v / a);
    const uint32_t b = U(((dist - (v * v) / a) + (e * e) / (a + a)) / v);
    q.moveFrames = q.accelFrames + b + q.decelFrames;
  } else if (dist <= K) {
    const uint32_t c0 = U(e / a);
    const uint32_t r = U(std::sqrt((K - dist) / a));
    q.accelFrames = c0 + r;
    q.decelFrames = r;
    q.moveFrames = c0 + r + r;
    q.cruiseSpeed = -q.cruiseSpeed;
  } else {
    // No room for maxSpeed: p is the peak at which speeding up from e and slowing to zero together
    // cover dist. For dist 20, e 0 and a 0.003125, p is 0.25, giving 80 frames up and 80 down, 160
    // in all.
    const double p = std::sqrt(dist * a + (e * e) * 0.5);
    q.accelFrames = U((p - e) / a);
    q.decelFrames = U(p / a);
    q.moveFrames = q.accelFrames + q.decelFrames;
  }
}

// The joint's measured angle, or where the service last had it when the read fails.
double ReferenceRead(PrimitiveId id, double last) {
  // word[0] holds the angle in millionths of a radian. The conversion to degrees keeps the
  // engine's order of operations, so the result matches bit for bit.
  int32_t word[4] = {0, 0, 0, 0};
  if (VEXA::ReadJointValue(id, word) != oSUCCESS) return last;
  return static_cast<double>(word[0]) / 1000000.0 * 180.0 / conv::kPi;
}

// `ids`: the service's primitives, by joint key.
bool ReferenceNextFrames(const design::Descriptor& t, JointStates& joints, const JointTable<PrimitiveId>& ids,
                         OCommandVectorData* vector) {
  // Steps each of the design's joints by up to framesPerVector frames, fills entry i of the vector
  // when one is given, and returns whether any joint had frames left.
  bool moving = false;
  for (int i = 0; i < t.jointCount; ++i) {
    const JointKey key = t.key[t.jointList[i]];
    JointState& q = joints[key];
    const double l = q.cruiseSpeed;
    const double a = q.acceleration;
    // Unsigned subtraction: elapsedFrames past moveFrames wraps to a huge count, which the cap
    // then cuts to framesPerVector. For example, moveFrames 5 and elapsedFrames 7 give 4294967294
    // remaining.
    const uint32_t remaining = q.moveFrames - q.elapsedFrames;
    const uint32_t n = remaining < Quelbor::framesPerVector ? remaining : Quelbor::framesPerVector;
    moving = moving || n != 0;
    OCommandData* data = nullptr;
    if (vector != nullptr) {
      OCommandInfo* info = vector->GetInfo(static_cast<uint32_t>(i));
      info->type = kJointCommandType;
      info->primitiveId = ids[key];
      info->numFrames = n;
      data = vector->GetData(static_cast<uint32_t>(i));
    }
    // A finished joint stops, takes its measured angle (kept unchanged on a failed read) and
    // adopts any nonzero pending limits, recomputing rampFrames from the new pair. The new limits
    // shape only the next plan, and no frame is written here since n is 0.
    if (remaining == 0) {
      q.currentSpeed = 0.0;
      q.currentAngle = ReferenceRead(ids[key], q.currentAngle);
      bool takenOver = false;
      if (q.pendingMaxSpeed != 0.0) {
        q.maxSpeed = q.pendingMaxSpeed;
        q.pendingMaxSpeed = 0.0;
        takenOver = true;
      }
      if (q.pendingAcceleration != 0.0) {
        q.acceleration = q.pendingAcceleration;
        q.pendingAcceleration = 0.0;
        takenOver = true;
      }
      if (takenOver) q.rampFrames = U(q.maxSpeed / q.acceleration);
    }
    // The phase comes from the count before the increment: accel below accelFrames, cruise below
    // moveFrames - decelFrames (unsigned, so it may wrap), and decel after that. The sign of l,
    // read before the loop, picks the direction of each speed step.
    for (uint32_t f = 0; f < n; ++f) {
      const uint32_t elapsed = q.elapsedFrames;
      q.elapsedFrames = elapsed + 1;
      if (elapsed < q.accelFrames) {
        q.currentSpeed = l >= 0 ? q.currentSpeed + a : q.currentSpeed - a;
        q.currentAngle += q.currentSpeed;
      } else if (elapsed < q.moveFrames - q.decelFrames) {
        q.currentAngle += l;
        q.currentSpeed = q.cruiseSpeed;
      } else {
        q.currentSpeed = l >= 0 ? q.currentSpeed - a : q.currentSpeed + a;
        q.currentAngle += q.currentSpeed;
      }
      // Converts back to millionths of a radian, truncated through S, so NaN becomes 0 and
      // out-of-range angles saturate.
      if (data != nullptr) data->frame[f].value = S(q.currentAngle * conv::kPi / 180.0 * 1000000.0);
    }
  }
  return moving;
}

// A joint's state: mostly what the service makes, sometimes what it must
// survive (zero, negative, NaN or infinite limits; counters past each other).
class StateMaker {
 public:
  explicit StateMaker(uint32_t seed) : rng_(seed) {}

  // Fills every field the comparison checks. Limits and angles are mostly ordinary, but the
  // counters are drawn independently of any plan, so stepping can start mid-move, exactly at the
  // end, or with elapsedFrames past moveFrames.
  void Joint(JointState& q) {
    const double v = Pick(0.15) ? Odd() : Pick(0.5) ? static_cast<double>(0.5f) : Uniform(0.01, 1.5);
    const double a = Pick(0.15) ? Odd() : Pick(0.5) ? static_cast<double>(0.003125f) : Uniform(1e-4, 0.05);
    q.maxSpeed = v;
    q.acceleration = a;
    // Mostly the ramp the engine would derive from the limits; sometimes any 32-bit value.
    q.rampFrames = Pick(0.8) ? U(v / a) : static_cast<uint32_t>(rng_());
    q.currentAngle = Pick(0.05) ? Odd() : Uniform(-150, 150);
    q.targetAngle = Pick(0.1) ? q.currentAngle : Pick(0.05) ? Odd() : Uniform(-150, 150);
    // Speeds reach 1.3 times the magnitude of maxSpeed, so the planner's clamp is exercised. A
    // non-finite maxSpeed falls back to a range of 1.
    const double limit = std::isfinite(v) ? std::fabs(v) : 1.0;
    q.currentSpeed = Pick(0.2) ? 0.0 : Pick(0.05) ? Odd() : Uniform(-1.3 * limit, 1.3 * limit);
    q.pendingMaxSpeed = Pick(0.8) ? 0.0 : Uniform(0.01, 1.0);
    q.pendingAcceleration = Pick(0.8) ? 0.0 : Pick(0.1) ? Odd() : Uniform(1e-4, 0.05);
    q.cruiseSpeed = Uniform(-1, 1);
    q.moveFrames = Small();
    // One joint in ten starts with nothing left to step, so NextFrames takes the finished-joint
    // path at once.
    q.elapsedFrames = Pick(0.1) ? q.moveFrames : Small();
    q.accelFrames = Small();
    q.decelFrames = Small();
  }

  bool Pick(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  // n must be nonzero; the callers here pass 3, 10 and 400.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  double Odd() {
    const double odd[] = {0.0, -0.0, kNaN, kInf, -kInf, -0.5, 1e12, -1e12, 1e-300, 5e9};
    return odd[Below(sizeof(odd) / sizeof(odd[0]))];
  }
  uint32_t Small() {
    // One counter in twenty sits within 2 of UINT32_MAX, so sums and differences between counters
    // wrap.
    if (Pick(0.05)) return UINT32_MAX - Below(3);
    return Below(400);
  }

  std::mt19937 rng_;
};

// Compares object bytes, so a NaN matches the same NaN, and 0.0 differs from -0.0, unlike ==.
template <class T>
bool SameBits(const T& x, const T& y) {
  return std::memcmp(&x, &y, sizeof(T)) == 0;
}

// Every field of the 18 joints' records, bit for bit.
void ExpectSameJoints(const Quelbor& got, const JointStates& want, const std::string& where) {
  const design::Descriptor& t = got.Design();
  for (int i = 0; i < t.jointCount; ++i) {
    const JointKey k = t.key[t.jointList[i]];
    const std::string at = where + ", key " + std::to_string(k);
    const JointState& g = got.Joint(k);
    const JointState& w = want[k];
// ASSERT_TRUE leaves this function at the first differing field; callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop the trial.
#define SAME(field) ASSERT_TRUE(SameBits(g.field, w.field)) << at << ": " #field " " << g.field << " vs " << w.field
    SAME(targetAngle);
    SAME(maxSpeed);
    SAME(acceleration);
    SAME(moveFrames);
    SAME(rampFrames);
    SAME(currentAngle);
    SAME(cruiseSpeed);
    SAME(currentSpeed);
    SAME(elapsedFrames);
    SAME(accelFrames);
    SAME(decelFrames);
    SAME(pendingMaxSpeed);
    SAME(pendingAcceleration);
#undef SAME
  }
}

// Compares every entry header and all kCommandMaxFrames frames, including reserved words and
// frames past numFrames. These agree only because the reference's vector starts as a copy of the
// service's bytes.
void ExpectSameVectors(const OCommandVectorData* got, const OCommandVectorData* want, const std::string& where) {
  for (uint32_t i = 0; i < design::kJointCount; ++i) {
    const OCommandInfo* g = got->GetInfo(i);
    const OCommandInfo* w = want->GetInfo(i);
    ASSERT_EQ(g->type, w->type) << where << ", entry " << i;
    ASSERT_EQ(g->primitiveId, w->primitiveId) << where << ", entry " << i;
    ASSERT_EQ(g->numFrames, w->numFrames) << where << ", entry " << i;
    for (uint32_t f = 0; f < kCommandMaxFrames; ++f) {
      ASSERT_EQ(got->GetData(i)->frame[f].value, want->GetData(i)->frame[f].value) << where << ", entry " << i;
      ASSERT_EQ(got->GetData(i)->frame[f].reserved, want->GetData(i)->frame[f].reserved) << where << ", entry " << i;
    }
  }
}

class EngineReference : public Engine {
 protected:
  // Random joint states, planned and stepped `passes` times by the service
  // and by the reference. The service's joints go in as a restore puts them;
  // the reference works on its own copy.
  void Trials(int trials, int passes, StateMaker& make) {
    Quelbor& s = *q;
    const design::Descriptor& t = s.Design();
    // Null when the service has no command region; the reference then steps without writing
    // frames.
    OCommandVectorData* const gotVector = s.commandRegion != nullptr ? Vector(s.commandRegion) : nullptr;
    // The reference's vector: the service's bytes, copied at each trial, so
    // that frames not written stay equal. The service writes an entry's type
    // and primitive only when it makes its vector; the reference writes them
    // every pass.
    const size_t size = OCommandVectorData::SizeFor(static_cast<uint32_t>(t.jointCount));
    // Whole 8-byte words keep the buffer aligned for the cast and at least size bytes long; a size
    // of 100 takes 13 words.
    std::vector<uint64_t> wantBytes((size + 7) / 8);
    auto* const wantVector = gotVector != nullptr ? reinterpret_cast<OCommandVectorData*>(wantBytes.data()) : nullptr;

    for (int trial = 0; trial < trials; ++trial) {
      // Starts from the service's own joints. Each joint in the design's list then gets a random
      // state, a random raw reading, and a one-in-ten read failure from the fixture.
      JointStates ref = s.Joints();
      for (int i = 0; i < t.jointCount; ++i) {
        const JointKey key = t.key[t.jointList[i]];
        make.Joint(ref[key]);
        Pose(key, static_cast<int32_t>(make.Uniform(-2e6, 2e6)));
        FailRead(key, make.Pick(0.1));
      }
      // The same states go into the service before any planning.
      s.RestoreJoints(ref);
      if (gotVector != nullptr) std::memcpy(wantVector, gotVector, size);

      for (int pass = 0; pass < passes; ++pass) {
        const std::string where = "trial " + std::to_string(trial) + ", pass " + std::to_string(pass);
        for (int i = 0; i < t.jointCount; ++i) {
          if (!make.Pick(pass == 0 ? 0.5 : 0.1)) continue;  // some keep their random counters
          const JointKey key = t.key[t.jointList[i]];
          // Half of the replanned joints get a new target, set alike in the service and the
          // reference.
          if (make.Pick(0.5)) {
            const double target = make.Uniform(-150, 150);
            Edit(key, [&](JointState& j) { j.targetAngle = target; });
            ref[key].targetAngle = target;
          }
          s.PlanMove(key);
          ReferencePlanMove(ref[key]);
        }
        // Planning is checked on its own first, so a mismatch names the stage that caused it.
        ASSERT_NO_FATAL_FAILURE(ExpectSameJoints(s, ref, where + " (planned)"));
        const bool got = s.NextFrames();
        const bool want = ReferenceNextFrames(s.Design(), ref, s.primitiveIds, wantVector);
        ASSERT_EQ(got, want) << where;
        ASSERT_NO_FATAL_FAILURE(ExpectSameJoints(s, ref, where + " (stepped)"));
        if (gotVector != nullptr) {
          ASSERT_NO_FATAL_FAILURE(ExpectSameVectors(gotVector, wantVector, where));
        }
      }
    }
  }
};

TEST_F(EngineReference, PlansAndFramesMatchThePlainRulesBitForBit) {
  for (const char* design : {"KTV-3", "PLQ-500"}) {
    SCOPED_TRACE(design);
    Make(design);
    // A fixed seed per design keeps every run the same while giving the two designs different
    // states.
    StateMaker make(design[0] == 'K' ? 1u : 2u);
    ASSERT_NO_FATAL_FAILURE(Trials(200, 40, make));
  }
}

// Without a command vector the joints still move, frame by frame as with one.
TEST_F(EngineReference, WithoutACommandVectorTheJointsStillAdvance) {
  for (const char* design : {"KTV-3", "PLQ-500"}) {
    SCOPED_TRACE(design);
    // Arranges through the fixture for the command vector to fail; the assertion confirms the
    // service then has no command region.
    Fresh().FailVector(design::kJointCount, -3);
    ASSERT_EQ(Make(design).commandRegion, nullptr);
    StateMaker make(design[0] == 'K' ? 3u : 4u);
    ASSERT_NO_FATAL_FAILURE(Trials(20, 40, make));
  }
}

}  // namespace
}  // namespace enginetest
