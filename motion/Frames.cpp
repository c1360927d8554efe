// Frame generation: one pass advances every joint of the joint list.
#include <platform/Robot.h>

#include "motion/Convert.h"
#include "motion/Profile.h"
#include "service/Quelbor.h"

namespace {

// The platform's reading of a joint, or `fallback` when it fails.
double ReadAngle(PrimitiveId id, double fallback) {
  int32_t word[4] = {0, 0, 0, 0};
  if (VEXA::ReadJointValue(id, word) != oSUCCESS) return fallback;
  return conv::MicroToDegrees(word[0]);
}

// A joint whose move is complete: it stands where the robot measures it (or,
// when the sensor fails, where the service last had it), and pending lower
// limits take effect.
void Complete(JointState& j, PrimitiveId id) {
  j.currentSpeed = 0.0;
  j.currentAngle = ReadAngle(id, j.currentAngle);
  bool takenOver = false;
  if (j.pendingMaxSpeed != 0.0) {
    j.maxSpeed = j.pendingMaxSpeed;
    j.pendingMaxSpeed = 0.0;
    takenOver = true;
  }
  if (j.pendingAcceleration != 0.0) {
    j.acceleration = j.pendingAcceleration;
    j.pendingAcceleration = 0.0;
    takenOver = true;
  }
  if (takenOver) j.rampFrames = conv::U(j.maxSpeed / j.acceleration);
}

// One pass over the joint list, whose records lie in its order. StepFrame
// reads a joint's values into locals and writes them back once, before the
// frame stores, which could otherwise alias the records and make the
// compiler reload every value. The joints whose moves are complete are
// completed after the pass: a call inside the loop would clobber the
// registers that hold its constants.
bool Advance(JointStates& joints, const JointTable<PrimitiveId>& primitiveIds, OCommandInfo* info, OCommandData* data) {
  const int count = joints.Count();
  // Nothing changes it, so the frame loop below runs at most once a joint.
  constexpr uint32_t perVector = Quelbor::framesPerVector;
  static_assert(perVector >= 1);
  uint32_t complete = 0;  // bit i: joint i's move is complete
  static_assert(design::kJointCount < 32);
  for (int i = 0; i < count; ++i) {
    JointState& j = joints.At(i);
    // Unsigned, so that a move longer than 2^31 frames still writes at most
    // framesPerVector frames.
    const uint32_t remaining = j.moveFrames - j.elapsedFrames;
    const uint32_t n = remaining < perVector ? remaining : perVector;
    if (n == 0) {  // the move is complete
      info[i].numFrames = 0;
      complete |= 1u << i;
      continue;
    }
    OCommandFrame* const frame = data[i].frame;
    for (uint32_t f = 0; f < n; ++f) frame[f].value = conv::DegreesToMicro(StepFrame(j));
    // After the joint's record is done with: the count's store could alias it.
    info[i].numFrames = n;  // type and primitive were set when the vector was made
  }
  // A joint moves unless its move is complete.
  const bool moving = complete != (1u << count) - 1;
  for (int i = 0; complete != 0; ++i, complete >>= 1) {
    if ((complete & 1) != 0) Complete(joints.At(i), primitiveIds[joints.KeyAt(i)]);
  }
  return moving;
}

}  // namespace

double Quelbor::ReadJointAngle(JointKey key) {
  // A failing sensor leaves the joint where the service last had it.
  return ReadAngle(primitiveIds[key], joints_[key].currentAngle);
}

bool Quelbor::NextFrames() {
  // Without a command vector the joints still move; their frames go nowhere.
  OCommandInfo nowhereInfo[design::kJointCount];
  OCommandData nowhereData[design::kJointCount];
  OCommandVectorData* const vector = CommandVector();
  return Advance(joints_, primitiveIds, vector != nullptr ? vector->GetInfo(0) : nowhereInfo,
                 vector != nullptr ? vector->GetData(0) : nowhereData);
}
