// Motion playback: the approach to the first key frame, the play steps with
// two frames per key-frame interval, the repeats and the end of a motion.
#include <platform/Robot.h>
#include <platform/SystemLogger.h>

#include "motion/Convert.h"
#include "service/LittleEndian.h"
#include "service/Quelbor.h"

namespace {

constexpr double kFarDegrees = 45.0;

// A value of a record that loading proved inside the file.
inline int32_t LoadI32(const uint8_t* p) { return le::Reader(p, 4).ReadUnchecked<int32_t>(0); }

}  // namespace

void Quelbor::StartMotion() {
  if (MotionVector() == nullptr) {
    // Nothing can carry the motion's frames.
    SystemLog(1, "%s : %s\n", "Quelbor::StartMotion()", "no motion command vector, motion released");
    motion.reset();
    return;
  }
  SetMoverState(QLBR_MTN_APPROACH);
  PrepareMTN();
  if (!NextFrames()) {
    StartPlay();
  } else if (CommandRegionFree()) {
    SendCommandVector();
  }
}

void Quelbor::StartPlay() {
  SetMoverState(QLBR_MTN_PLAY);
  motion->keyFrame = 0;
  PlayMTNStep();
  SendMTNVector();
}

void Quelbor::PrepareMTN() {
  const design::Descriptor& t = Design();
  bool far = false;
  for (int i = 0; i < t.motionJointCount; ++i) {
    if (design::IsEarPosition(t, i)) continue;  // the planner does not drive the ears
    const JointKey k = design::MotionKeyAt(t, i);
    const double angle = ReadJointAngle(k);
    joints_[k].currentAngle = angle;
    const double first = conv::MicroToDegrees(motion->JointValue(0, i));
    const double d = first - angle;
    if (d > kFarDegrees || d < -kFarDegrees) far = true;
  }
  for (int i = 0; i < t.motionJointCount; ++i) {
    if (design::IsEarPosition(t, i)) continue;
    const JointKey k = design::MotionKeyAt(t, i);
    JointState& j = joints_[k];
    j.targetAngle = far ? conv::MicroToDegrees(motion->JointValue(0, i)) : j.currentAngle;
    PlanMove(k);
  }
}

bool Quelbor::PlayMTNStep() {
  const design::Descriptor& t = Design();
  const int n = t.motionJointCount;
  const JointKey* const keys = t.motionKey;
  const MTNMotion& m = *motion;
  const int32_t k0 = m.keyFrame;
  const size_t stride = m.recordStride;
  // Column 0 of key frame k0; column i lies 4 i bytes on, key frame k0 + j
  // j strides on.
  const uint8_t* const record = m.bytes + m.firstRecord + static_cast<size_t>(k0) * stride + 12;

  // StartMotion made sure of the vector; its entries name each column's
  // primitive (the ears' own included) since it was made.
  auto* const vector = static_cast<OCommandVectorData*>(mtnRegion->Base());
  OCommandInfo* const info = vector->GetInfo(0);
  OCommandData* const data = vector->GetData(0);

  int16_t* const fileValue = reportBuffer + 1;
  int16_t* const measured = reportBuffer + 1 + n;
  reportBuffer[0] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(k0)));
  for (int i = 0; i < n; ++i) {
    fileValue[i] = conv::MicroToCentiDegrees(LoadI32(record + 4 * static_cast<size_t>(i)));
    int32_t word[4] = {0, 0, 0, 0};
    if (VEXA::ReadJointValue(info[i].primitiveId, word) != oSUCCESS) [[unlikely]] {
      // A failing sensor reports where the service last had the joint.
      word[0] = design::IsEarPosition(t, i) ? 0 : conv::DegreesToMicro(joints_[keys[i]].currentAngle);
    }
    measured[i] = conv::MicroToCentiDegrees(word[0]);
  }
  SendCommandedValueReport();

  const int32_t last = m.numKeyFrames - 1;
  if (k0 >= last) return false;

  const int32_t available = 2 * (last - k0);
  const int32_t frames = available < mtnFramesPerVector ? available : mtnFramesPerVector;
  const int32_t intervals = frames / 2;
  // Every entry carries the same count, so they need writing only when the
  // first one's differs: at a motion's last steps, or after a new rate.
  if (const auto count = static_cast<uint32_t>(2 * intervals); info[0].numFrames != count) {
    for (int i = 0; i < n; ++i) info[i].numFrames = count;
  }
  for (int i = 0; i < n; ++i) {
    OCommandFrame* frame = data[i].frame;
    const uint8_t* p = record + 4 * static_cast<size_t>(i);
    int64_t a = LoadI32(p);
    // At most eight intervals: unrolled, the loop's own counting drops away.
#pragma GCC unroll 8
    for (int32_t j = 0; j < intervals; ++j) {
      p += stride;
      const int64_t b = LoadI32(p);
      frame[0].value = conv::Midpoint(a, b);
      frame[1].value = static_cast<int32_t>(b);
      frame += 2;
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
  SetMoverState(QLBR_READY);
  SendCommandedValueReport();
  const design::Descriptor& t = Design();
  for (int i = 0; i < t.motionJointCount; ++i) {
    if (design::IsEarPosition(t, i)) continue;
    const JointKey k = design::MotionKeyAt(t, i);
    const double angle = ReadJointAngle(k);
    JointState& j = joints_[k];
    j.currentSpeed = 0.0;
    j.currentAngle = angle;
    j.targetAngle = angle;
    // A move planned during playback (a batch, "V" or "A") ends here too:
    // its remaining frames were planned from the speed just set to zero and
    // towards a target that is no longer the joint's.
    j.moveFrames = j.elapsedFrames;
  }
}
