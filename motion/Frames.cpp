// Frame generation: one pass advances every joint of the joint list.
#include <platform/Robot.h>

#include "motion/Convert.h"
#include "service/Quelbor.h"

double Quelbor::ReadPrimitiveAngle(PrimitiveId id, double fallback) {
  int32_t word[4] = {0, 0, 0, 0};
  if (VEXA::ReadJointValue(id, word) != oSUCCESS) return fallback;
  return conv::MicroToDegrees(word[0]);
}

double Quelbor::ReadJointAngle(JointKey key) {
  // A failing sensor leaves the joint where the service last had it.
  return ReadPrimitiveAngle(primitiveIds[key], currentAngle[key]);
}

namespace {

// A joint whose move is complete: it stands where the robot measures it, and
// pending lower limits take effect.
void Complete(Quelbor& q, JointKey key) {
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
  if (takenOver) q.rampFrames[key] = conv::U(q.maxSpeed[key] / q.acceleration[key]);
}

// One frame of a joint's profile from `elapsed`: accelerating, cruising or
// braking, in the direction of the cruise speed l (forwards when l >= 0).
// The speed changes by a added or taken away, never by -a added: the two
// differ in the sign of a NaN.
inline void Step(uint32_t elapsed, uint32_t accelEnd, uint32_t cruiseEnd, double l, double a, double& speed,
                 double& angle) {
  const bool forwards = l >= 0;
  if (elapsed < accelEnd) {
    speed = forwards ? speed + a : speed - a;
  } else if (elapsed < cruiseEnd) {
    speed = l;
  } else {
    speed = forwards ? speed - a : speed + a;
  }
  angle += speed;
}

// One pass over the joint list. A joint's values are read into locals and
// written back once: the frame stores could otherwise alias the tables, and
// the compiler would reload every value after each of them. The joints whose
// moves are complete are completed after the pass: a call inside the loop
// would clobber the registers that hold its constants.
bool Advance(Quelbor& q, OCommandInfo* info, OCommandData* data) {
  const design::Tables& t = design::Current();
  const int count = t.jointCount;
  const JointKey* const keys = t.jointKey;
  // Nothing changes it, so the frame loop below runs at most once a joint.
  constexpr uint32_t perVector = Quelbor::framesPerVector;
  static_assert(perVector >= 1);
  uint32_t complete = 0;  // bit i: joint i's move is complete
  static_assert(design::kJointCount < 32);
  for (int i = 0; i < count; ++i) {
    const JointKey key = keys[i];
    const uint32_t move = q.moveFrames[key];
    uint32_t elapsed = q.elapsedFrames[key];
    // Unsigned, so that a move longer than 2^31 frames still writes at most
    // framesPerVector frames.
    const uint32_t remaining = move - elapsed;
    const uint32_t n = remaining < perVector ? remaining : perVector;
    info[i].numFrames = n;  // type and primitive were set when the vector was made
    if (n == 0) {           // the move is complete
      complete |= 1u << i;
      continue;
    }

    const double l = q.cruiseSpeed[key];
    const double a = q.acceleration[key];
    const uint32_t accelEnd = q.accelFrames[key];
    const uint32_t cruiseEnd = move - q.decelFrames[key];
    double speed = q.currentSpeed[key];
    double angle = q.currentAngle[key];
    OCommandFrame* const frame = data[i].frame;
    for (uint32_t f = 0; f < n; ++f) {
      Step(elapsed + f, accelEnd, cruiseEnd, l, a, speed, angle);
      frame[f].value = conv::DegreesToMicro(angle);
    }
    elapsed += n;
    q.elapsedFrames[key] = elapsed;
    q.currentSpeed[key] = speed;
    q.currentAngle[key] = angle;
  }
  // A joint moves unless its move is complete.
  const bool moving = complete != (1u << count) - 1;
  for (int i = 0; complete != 0; ++i, complete >>= 1) {
    if ((complete & 1) != 0) Complete(q, keys[i]);
  }
  return moving;
}

}  // namespace

bool Quelbor::NextFrames() {
  // Without a command vector the joints still move; their frames go nowhere.
  OCommandInfo nowhereInfo[design::kJointCount];
  OCommandData nowhereData[design::kJointCount];
  OCommandVectorData* const vector = CommandVector();
  return Advance(*this, vector != nullptr ? vector->GetInfo(0) : nowhereInfo,
                 vector != nullptr ? vector->GetData(0) : nowhereData);
}
