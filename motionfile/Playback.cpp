// Motion playback: the approach to the first key frame, the play steps with
// two frames per key-frame interval, the repeats and the end of a motion.
#include <cstring>

#include <platform/Robot.h>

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
  const JointKey* const keys = t.motionKey;
  const bool ears = designIndex == 1;  // positions 4 and 5 are the ear devices
  const MTNMotion& m = *motion;
  const int32_t k0 = m.keyFrame;
  const size_t stride = m.recordStride;
  // Column 0 of key frame k0; column i lies 4 i bytes on, key frame k0 + j
  // j strides on.
  const uint8_t* const record = m.bytes + m.firstRecord + static_cast<size_t>(k0) * stride + 12;

  // The primitive of each column: the ears have their own.
  PrimitiveId primitive[design::kMaxMotionJoints];
  for (int i = 0; i < n; ++i) primitive[i] = primitiveIds[keys[i]];
  if (ears) {
    primitive[4] = earPrimitiveIds[0];
    primitive[5] = earPrimitiveIds[1];
  }

  int16_t* const fileValue = reportBuffer + 1;
  int16_t* const measured = reportBuffer + 1 + n;
  reportBuffer[0] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(k0)));
  for (int i = 0; i < n; ++i) {
    fileValue[i] = conv::MicroToCentiDegrees(LoadI32(record + 4 * static_cast<size_t>(i)));
    int32_t word[4] = {0, 0, 0, 0};
    if (VEXA::ReadJointValue(primitive[i], word) != oSUCCESS) [[unlikely]] {
      // A failing sensor reports where the service last had the joint.
      const bool ear = ears && (i == 4 || i == 5);
      word[0] = ear ? 0 : conv::DegreesToMicro(currentAngle[keys[i]]);
    }
    measured[i] = conv::MicroToCentiDegrees(word[0]);
  }
  SendCommandedValueReport();

  const int32_t last = m.numKeyFrames - 1;
  if (k0 >= last) return false;

  const int32_t available = 2 * (last - k0);
  const int32_t frames = available < mtnFramesPerVector ? available : mtnFramesPerVector;
  const int32_t intervals = frames / 2;
  OCommandVectorData* vector = MotionVector();
  OCommandInfo* const info = vector->GetInfo(0);
  OCommandData* const data = vector->GetData(0);
  for (int i = 0; i < n; ++i) {
    info[i].type = kJointCommandType;
    info[i].primitiveId = primitive[i];
    info[i].numFrames = static_cast<uint32_t>(2 * intervals);
  }
  int first = 0;  // columns from here on take the loop below
#if defined(__SSE2__)
  // Four adjacent columns at a time: their values lie side by side in each
  // record, their frames in four entries of the vector.
  constexpr size_t kEntry = sizeof(OCommandData);
  for (; first + 4 <= n; first += 4) {
    const uint8_t* p = record + 4 * static_cast<size_t>(first);
    auto* out = reinterpret_cast<unsigned char*>(&data[first].frame[0].value);
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    for (int32_t j = 0; j < intervals; ++j) {
      p += stride;
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i mid = conv::Midpoint4(a, b);
      __m128i end = b;
      // Lane by lane into the frames 2j and 2j + 1 of the four entries; the
      // frames' second words are left alone.
      for (size_t lane = 0; lane < 4; ++lane) {
        _mm_storeu_si32(out + lane * kEntry, mid);
        _mm_storeu_si32(out + lane * kEntry + sizeof(OCommandFrame), end);
        mid = _mm_shuffle_epi32(mid, 0x39);  // the next lane down
        end = _mm_shuffle_epi32(end, 0x39);
      }
      out += 2 * sizeof(OCommandFrame);
      a = b;
    }
  }
#endif
  for (int i = first; i < n; ++i) {
    OCommandFrame* frame = data[i].frame;
    const uint8_t* p = record + 4 * static_cast<size_t>(i);
    int64_t a = LoadI32(p);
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
  moverState = QLBR_READY;
  SendCommandedValueReport();
  const design::Tables& t = design::Current();
  for (int i = 0; i < t.motionJointCount; ++i) {
    if (design::IsEarPosition(designIndex, i)) continue;
    const JointKey k = design::MotionKeyAt(t, i);
    currentSpeed[k] = 0.0;
    currentAngle[k] = ReadJointAngle(k);
    targetAngle[k] = currentAngle[k];
    // A move planned during playback (a batch, "V" or "A") ends here too:
    // its remaining frames were planned from the speed just set to zero and
    // towards a target that is no longer the joint's.
    moveFrames[k] = elapsedFrames[k];
  }
}
