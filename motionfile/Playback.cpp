// Motion playback: the approach to the first key frame, the play steps with
// two frames per key-frame interval, the repeats and the end of a motion.
#include <platform/Robot.h>

#include "motion/Convert.h"
#include "service/Quelbor.h"

namespace {

constexpr double kFarDegrees = 45.0;

// a + (b - a) / 2 with the division truncating towards zero, without overflow.
int32_t Midpoint(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<int64_t>(a) + (static_cast<int64_t>(b) - a) / 2);
}

}  // namespace

void Quelbor::StartMotion() {
  if (MotionVector() == nullptr) {
    // Nothing can carry the motion's frames.
    motion.reset();
    return;
  }
  moverState = QLBR_MTN_APPROACH;
  PrepareMTN();
  if (!NextFrames()) {
    StartPlay();
  } else if (CommandRegionFree()) {
    SendCommandVector();
  }
}

void Quelbor::StartPlay() {
  moverState = QLBR_MTN_PLAY;
  motion->keyFrame = 0;
  PlayMTNStep();
  SendMTNVector();
}

void Quelbor::PrepareMTN() {
  const design::Tables& t = design::Current();
  bool far = false;
  for (int i = 0; i < t.motionJointCount; ++i) {
    if (design::IsEarPosition(designIndex, i)) continue;  // the planner does not drive the ears
    const JointKey k = design::MotionKeyAt(t, i);
    currentAngle[k] = ReadJointAngle(k);
    const double first = conv::MicroToDegrees(motion->JointValue(0, i));
    const double d = first - currentAngle[k];
    if (d > kFarDegrees || d < -kFarDegrees) far = true;
  }
  for (int i = 0; i < t.motionJointCount; ++i) {
    if (design::IsEarPosition(designIndex, i)) continue;
    const JointKey k = design::MotionKeyAt(t, i);
    targetAngle[k] = far ? conv::MicroToDegrees(motion->JointValue(0, i)) : currentAngle[k];
    PlanMove(k);
  }
}

bool Quelbor::PlayMTNStep() {
  const design::Tables& t = design::Current();
  const int n = t.motionJointCount;
  const int32_t k0 = motion->keyFrame;

  reportBuffer[0] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(k0)));
  for (int i = 0; i < n; ++i) {
    reportBuffer[1 + i] = conv::MicroToCentiDegrees(motion->JointValue(k0, i));
    int32_t word[4] = {0, 0, 0, 0};
    if (VEXA::ReadJointValue(MotionPrimitive(i), word) != oSUCCESS) {
      // A failing sensor reports where the service last had the joint.
      const bool ear = design::IsEarPosition(designIndex, i);
      word[0] = ear ? 0 : conv::DegreesToMicro(currentAngle[design::MotionKeyAt(t, i)]);
    }
    reportBuffer[1 + n + i] = conv::MicroToCentiDegrees(word[0]);
  }
  SendCommandedValueReport();

  const int32_t last = motion->numKeyFrames - 1;
  if (k0 >= last) return false;

  const int32_t available = 2 * (last - k0);
  const int32_t frames = available < mtnFramesPerVector ? available : mtnFramesPerVector;
  const int32_t intervals = frames / 2;
  OCommandVectorData* vector = MotionVector();
  for (int i = 0; i < n; ++i) {
    OCommandInfo* info = vector->GetInfo(static_cast<uint32_t>(i));
    info->type = kJointCommandType;
    info->primitiveId = MotionPrimitive(i);
    info->numFrames = static_cast<uint32_t>(2 * intervals);
    OCommandFrame* frame = vector->GetData(static_cast<uint32_t>(i))->frame;
    int32_t a = motion->JointValue(k0, i);
    for (int32_t j = 0; j < intervals; ++j) {
      const int32_t b = motion->JointValue(k0 + j + 1, i);
      frame[2 * j].value = Midpoint(a, b);
      frame[2 * j + 1].value = b;
      a = b;
    }
  }
  motion->keyFrame = k0 + intervals;
  return true;
}

void Quelbor::SendMTNVector() {
  if (mtnRegion == nullptr) return;
  subject[0]->SetData(mtnRegion);
  subject[0]->NotifyAll();
}

void Quelbor::EndMTN() {
  motion->keyFrame = -1;
  reportBuffer[0] = -1;
  moverState = QLBR_READY;
  SendCommandedValueReport();
  const design::Tables& t = design::Current();
  for (int i = 0; i < t.motionJointCount; ++i) {
    if (design::IsEarPosition(designIndex, i)) continue;
    const JointKey k = design::MotionKeyAt(t, i);
    currentSpeed[k] = 0.0;
    currentAngle[k] = ReadJointAngle(k);
    targetAngle[k] = currentAngle[k];
  }
}
