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

bool Quelbor::NextFrames() {
  OCommandVectorData* vector = CommandVector();
  const design::Tables& t = design::Current();
  bool moving = false;
  for (int i = 0; i < t.jointCount; ++i) {
    const JointKey key = design::JointKeyAt(t, i);
    const double l = cruiseSpeed[key];
    const double a = acceleration[key];
    // Unsigned, so that a move longer than 2^31 frames still writes at most
    // framesPerVector frames.
    const uint32_t remaining = moveFrames[key] - elapsedFrames[key];
    const uint32_t n = remaining < framesPerVector ? remaining : framesPerVector;
    moving = moving || n != 0;

    OCommandData* data = nullptr;
    if (vector != nullptr) {
      OCommandInfo* info = vector->GetInfo(static_cast<uint32_t>(i));
      info->type = kJointCommandType;
      info->primitiveId = primitiveIds[key];
      info->numFrames = n;
      data = vector->GetData(static_cast<uint32_t>(i));
    }

    if (remaining == 0) {
      currentSpeed[key] = 0.0;
      currentAngle[key] = ReadJointAngle(key);
      bool takenOver = false;
      if (pendingMaxSpeed[key] != 0.0) {
        maxSpeed[key] = pendingMaxSpeed[key];
        pendingMaxSpeed[key] = 0.0;
        takenOver = true;
      }
      if (pendingAcceleration[key] != 0.0) {
        acceleration[key] = pendingAcceleration[key];
        pendingAcceleration[key] = 0.0;
        takenOver = true;
      }
      if (takenOver) rampFrames[key] = conv::U(maxSpeed[key] / acceleration[key]);
    }

    for (uint32_t f = 0; f < n; ++f) {
      const uint32_t elapsed = elapsedFrames[key];
      elapsedFrames[key] = elapsed + 1;
      if (elapsed < accelFrames[key]) {
        currentSpeed[key] = l >= 0 ? currentSpeed[key] + a : currentSpeed[key] - a;
        currentAngle[key] += currentSpeed[key];
      } else if (elapsed < moveFrames[key] - decelFrames[key]) {
        currentAngle[key] += l;
        currentSpeed[key] = cruiseSpeed[key];
      } else {
        currentSpeed[key] = l >= 0 ? currentSpeed[key] - a : currentSpeed[key] + a;
        currentAngle[key] += currentSpeed[key];
      }
      if (data != nullptr) data->frame[f].value = conv::DegreesToMicro(currentAngle[key]);
    }
  }
  return moving;
}
