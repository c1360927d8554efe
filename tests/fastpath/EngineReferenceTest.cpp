// The planner and the frame generator against a plain transcription of their
// rules, which reads and writes the tables entry by entry and converts with
// the full rules: random joint states, ordinary and absurd, must give the same
// bits in all fourteen tables and in the command vector, pass after pass.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "../motion/EngineFixture.h"
#include "Rules.h"

namespace enginetest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using rules::S;
using rules::U;

void ReferencePlanMove(Quelbor& q, JointKey key) {
  const double diff = q.targetAngle[key] - q.currentAngle[key];
  const double dist = diff < 0 ? -diff : diff;
  const double v = q.maxSpeed[key];
  const double a = q.acceleration[key];
  q.elapsedFrames[key] = 0;
  const auto finitePositive = [](double x) { return std::isfinite(x) && x > 0.0; };
  if (!finitePositive(v) || !finitePositive(a) || !std::isfinite(dist) || !std::isfinite(q.currentSpeed[key])) {
    q.cruiseSpeed[key] = 0.0;
    q.accelFrames[key] = 0;
    q.decelFrames[key] = 0;
    q.moveFrames[key] = 0;
    return;
  }
  if (q.currentSpeed[key] > v) q.currentSpeed[key] = v;
  if (q.currentSpeed[key] < -v) q.currentSpeed[key] = -v;
  const double e = q.currentSpeed[key] < 0 ? -q.currentSpeed[key] : q.currentSpeed[key];
  q.cruiseSpeed[key] = diff >= 0 ? v : -v;
  if (q.cruiseSpeed[key] * q.currentSpeed[key] < 0) {
    const uint32_t c0 = U(e / a);
    const double dist2 = dist + (e * static_cast<double>(c0)) * 0.5;
    const int32_t b = S(dist2 / v - static_cast<double>(q.rampFrames[key]));
    if (b < 0) {
      const uint32_t r = U(std::sqrt(dist2 / a));
      q.accelFrames[key] = c0 + r;
      q.decelFrames[key] = r;
      q.moveFrames[key] = c0 + r + r;
    } else {
      q.accelFrames[key] = c0 + q.rampFrames[key];
      q.decelFrames[key] = q.rampFrames[key];
      q.moveFrames[key] = c0 + q.rampFrames[key] + static_cast<uint32_t>(b) + q.rampFrames[key];
    }
    return;
  }
  const double K = (e * e) / (a + a);
  if ((v * v) / a - K < dist) {
    q.accelFrames[key] = U((v - e) / a);
    q.decelFrames[key] = U(v / a);
    const uint32_t b = U(((dist - (v * v) / a) + (e * e) / (a + a)) / v);
    q.moveFrames[key] = q.accelFrames[key] + b + q.decelFrames[key];
  } else if (dist <= K) {
    const uint32_t c0 = U(e / a);
    const uint32_t r = U(std::sqrt((K - dist) / a));
    q.accelFrames[key] = c0 + r;
    q.decelFrames[key] = r;
    q.moveFrames[key] = c0 + r + r;
    q.cruiseSpeed[key] = -q.cruiseSpeed[key];
  } else {
    const double p = std::sqrt(dist * a + (e * e) * 0.5);
    q.accelFrames[key] = U((p - e) / a);
    q.decelFrames[key] = U(p / a);
    q.moveFrames[key] = q.accelFrames[key] + q.decelFrames[key];
  }
}

bool ReferenceNextFrames(Quelbor& q, OCommandVectorData* vector) {
  const design::Tables& t = design::Current();
  bool moving = false;
  for (int i = 0; i < t.jointCount; ++i) {
    const JointKey key = t.key[t.jointList[i]];
    const double l = q.cruiseSpeed[key];
    const double a = q.acceleration[key];
    const uint32_t remaining = q.moveFrames[key] - q.elapsedFrames[key];
    const uint32_t n = remaining < q.framesPerVector ? remaining : q.framesPerVector;
    moving = moving || n != 0;
    OCommandData* data = nullptr;
    if (vector != nullptr) {
      OCommandInfo* info = vector->GetInfo(static_cast<uint32_t>(i));
      info->type = kJointCommandType;
      info->primitiveId = q.primitiveIds[key];
      info->numFrames = n;
      data = vector->GetData(static_cast<uint32_t>(i));
    }
    if (remaining == 0) {
      q.currentSpeed[key] = 0.0;
      q.currentAngle[key] = q.ReadJointAngle(key);
      bool takenOver = false;
      if (q.pendingMaxSpeed[key] != 0.0) {
        q.maxSpeed[key] = q.pendingMaxSpeed[key];
        q.pendingMaxSpeed[key] = 0.0;
        takenOver = true;
      }
      if (q.pendingAcceleration[key] != 0.0) {
        q.acceleration[key] = q.pendingAcceleration[key];
        q.pendingAcceleration[key] = 0.0;
        takenOver = true;
      }
      if (takenOver) q.rampFrames[key] = U(q.maxSpeed[key] / q.acceleration[key]);
    }
    for (uint32_t f = 0; f < n; ++f) {
      const uint32_t elapsed = q.elapsedFrames[key];
      q.elapsedFrames[key] = elapsed + 1;
      if (elapsed < q.accelFrames[key]) {
        q.currentSpeed[key] = l >= 0 ? q.currentSpeed[key] + a : q.currentSpeed[key] - a;
        q.currentAngle[key] += q.currentSpeed[key];
      } else if (elapsed < q.moveFrames[key] - q.decelFrames[key]) {
        q.currentAngle[key] += l;
        q.currentSpeed[key] = q.cruiseSpeed[key];
      } else {
        q.currentSpeed[key] = l >= 0 ? q.currentSpeed[key] - a : q.currentSpeed[key] + a;
        q.currentAngle[key] += q.currentSpeed[key];
      }
      if (data != nullptr) data->frame[f].value = S(q.currentAngle[key] * conv::kPi / 180.0 * 1000000.0);
    }
  }
  return moving;
}

// A joint's state: mostly what the service makes, sometimes what it must
// survive (zero, negative, NaN or infinite limits; counters past each other).
class StateMaker {
 public:
  explicit StateMaker(uint32_t seed) : rng_(seed) {}

  void Joint(Quelbor& q, JointKey key) {
    const double v = Pick(0.15) ? Odd() : Pick(0.5) ? static_cast<double>(0.5f) : Uniform(0.01, 1.5);
    const double a = Pick(0.15) ? Odd() : Pick(0.5) ? static_cast<double>(0.003125f) : Uniform(1e-4, 0.05);
    q.maxSpeed[key] = v;
    q.acceleration[key] = a;
    q.rampFrames[key] = Pick(0.8) ? U(v / a) : static_cast<uint32_t>(rng_());
    q.currentAngle[key] = Pick(0.05) ? Odd() : Uniform(-150, 150);
    q.targetAngle[key] = Pick(0.1) ? q.currentAngle[key] : Pick(0.05) ? Odd() : Uniform(-150, 150);
    const double limit = std::isfinite(v) ? std::fabs(v) : 1.0;
    q.currentSpeed[key] = Pick(0.2) ? 0.0 : Pick(0.05) ? Odd() : Uniform(-1.3 * limit, 1.3 * limit);
    q.pendingMaxSpeed[key] = Pick(0.8) ? 0.0 : Uniform(0.01, 1.0);
    q.pendingAcceleration[key] = Pick(0.8) ? 0.0 : Pick(0.1) ? Odd() : Uniform(1e-4, 0.05);
    q.cruiseSpeed[key] = Uniform(-1, 1);
    q.moveFrames[key] = Small();
    q.elapsedFrames[key] = Pick(0.1) ? q.moveFrames[key] : Small();
    q.accelFrames[key] = Small();
    q.decelFrames[key] = Small();
  }

  bool Pick(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  double Odd() {
    const double odd[] = {0.0, -0.0, kNaN, kInf, -kInf, -0.5, 1e12, -1e12, 1e-300, 5e9};
    return odd[Below(sizeof(odd) / sizeof(odd[0]))];
  }
  uint32_t Small() {
    if (Pick(0.05)) return UINT32_MAX - Below(3);
    return Below(400);
  }

  std::mt19937 rng_;
};

template <class T>
bool SameBits(const T& x, const T& y) {
  return std::memcmp(&x, &y, sizeof(T)) == 0;
}

// Every table entry of the 18 joints, bit for bit.
void ExpectSameTables(const Quelbor& got, const Quelbor& want, const std::string& where) {
  const design::Tables& t = design::Current();
  for (int i = 0; i < t.jointCount; ++i) {
    const JointKey k = t.key[t.jointList[i]];
    const std::string at = where + ", key " + std::to_string(k);
#define SAME(table) \
  ASSERT_TRUE(SameBits(got.table[k], want.table[k])) << at << ": " #table " " << got.table[k] << " vs " << want.table[k]
    SAME(primitiveIds);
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

class EngineReference : public Engine {};

TEST_F(EngineReference, PlansAndFramesMatchThePlainRulesBitForBit) {
  for (const char* design : {"KTV-3", "PLQ-500"}) {
    SCOPED_TRACE(design);
    Quelbor& s = Make(design);
    // The reference runs on a second instance whose tables are copied over.
    Quelbor ref;
    ref.DoInit(SystemEvent{});
    OCommandVectorData* const gotVector = Vector(s.commandRegion);
    OCommandVectorData* const wantVector = Vector(ref.commandRegion);
    const design::Tables& t = design::Current();
    StateMaker make(design[0] == 'K' ? 1u : 2u);

    for (int trial = 0; trial < 200; ++trial) {
      for (int i = 0; i < t.jointCount; ++i) {
        const JointKey key = t.key[t.jointList[i]];
        make.Joint(s, key);
        Pose(key, static_cast<int32_t>(make.Uniform(-2e6, 2e6)));
        FailRead(key, make.Pick(0.1));
      }
      ref.primitiveIds = s.primitiveIds;
      ref.targetAngle = s.targetAngle;
      ref.maxSpeed = s.maxSpeed;
      ref.acceleration = s.acceleration;
      ref.moveFrames = s.moveFrames;
      ref.rampFrames = s.rampFrames;
      ref.currentAngle = s.currentAngle;
      ref.cruiseSpeed = s.cruiseSpeed;
      ref.currentSpeed = s.currentSpeed;
      ref.elapsedFrames = s.elapsedFrames;
      ref.accelFrames = s.accelFrames;
      ref.decelFrames = s.decelFrames;
      ref.pendingMaxSpeed = s.pendingMaxSpeed;
      ref.pendingAcceleration = s.pendingAcceleration;
      // Both vectors start out the same, so that frames not written stay equal.
      // The reference takes the service's: the service writes an entry's type
      // and primitive only when it makes its vector, and the reference writes
      // them every pass.
      std::memcpy(wantVector, gotVector, OCommandVectorData::SizeFor(static_cast<uint32_t>(t.jointCount)));

      for (int pass = 0; pass < 40; ++pass) {
        const std::string where = "trial " + std::to_string(trial) + ", pass " + std::to_string(pass);
        for (int i = 0; i < t.jointCount; ++i) {
          if (!make.Pick(pass == 0 ? 0.5 : 0.1)) continue;  // some keep their random counters
          const JointKey key = t.key[t.jointList[i]];
          if (make.Pick(0.5)) s.targetAngle[key] = ref.targetAngle[key] = make.Uniform(-150, 150);
          s.PlanMove(key);
          ReferencePlanMove(ref, key);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSameTables(s, ref, where + " (planned)"));
        // Now and then a pass without a vector: the tables still advance.
        const bool noVector = make.Pick(0.05);
        RCRegion* const held = s.commandRegion;
        if (noVector) s.commandRegion = nullptr;
        const bool got = s.NextFrames();
        s.commandRegion = held;
        const bool want = ReferenceNextFrames(ref, noVector ? nullptr : wantVector);
        ASSERT_EQ(got, want) << where;
        ASSERT_NO_FATAL_FAILURE(ExpectSameTables(s, ref, where + " (stepped)"));
        ASSERT_NO_FATAL_FAILURE(ExpectSameVectors(gotVector, wantVector, where));
      }
    }
  }
}

}  // namespace
}  // namespace enginetest
