// Opening the joint primitives and creating the two command vectors.
#include <cmath>

#include <platform/Robot.h>
#include <platform/SystemLogger.h>

#include "service/Quelbor.h"

namespace {

// Single-precision product rounded half to even, as the batch protocol stores it.
int16_t BatchUnits(float x) { return static_cast<int16_t>(std::nearbyint(x)); }

// Logged at level 1 with the caller, the failed call and its status, after which the caller
// carries on.
void LogFailure(const char* where, const char* call, OStatus status) {
  SystemLog(1, "%s : %s %d", where, call, status);
}

}  // namespace

void Quelbor::OpenPrimitives() {
  SystemPrint("Quelbor::OpenPrimitives()\n");
  const design::Descriptor& t = Design();
  const int n = t.jointCount;
  // Speed and acceleration are the same for every joint: each start value is scaled by its divisor
  // and by 100, then rounded into the cache below.
  const float speed = t.startMaxSpeed * static_cast<float>(t.speedDivisor) * 100.0f;
  const float accel = t.startAcceleration * static_cast<float>(t.accelerationDivisor) * 100.0f;
  for (int i = 0; i < n; ++i) {
    const int device = t.jointList[i];
    // The id slot is chosen by the device's joint key, not its list position, and a failed open is
    // only logged, so the loop goes on to the next joint.
    PrimitiveId& id = primitiveIds[t.key[device]];
    const OStatus status = VEXA::OpenPrimitive(t.locator[device], &id);
    if (status != oSUCCESS) LogFailure("Quelbor::OpenPrimitives()", "VEXA::OpenPrimitive() FAILED", status);
    // batchCache holds three rows of n: home angles in hundredths, then speeds, then
    // accelerations; with n = 18, joint 5's speed sits at 23.
    batchCache[i] = BatchUnits(t.homeAngle[device] * 100.0f);
    batchCache[n + i] = BatchUnits(speed);
    batchCache[2 * n + i] = BatchUnits(accel);
  }
  for (int e = 0; e < t.earCount; ++e) {
    // Each ear's locator is found through its motion position: earPosition gives the position and
    // motionJointList the device there.
    const OStatus status = VEXA::OpenPrimitive(t.locator[t.motionJointList[t.earPosition[e]]], &earPrimitiveIds[e]);
    if (status != oSUCCESS) LogFailure("Quelbor::OpenPrimitives()", "VEXA::OpenPrimitive() FAILED", status);
  }
}

PrimitiveId Quelbor::MotionPrimitive(int position) const {
  const design::Descriptor& t = Design();
  // Ear positions resolve to the ear primitives; every other position goes through its joint key
  // to primitiveIds.
  if (const int ear = design::EarAt(t, position); ear >= 0) return earPrimitiveIds[ear];
  return primitiveIds[design::MotionKeyAt(t, position)];
}

void Quelbor::NewVector(RCRegion*& region, const char* where, int count, const int* list) {
  RegionId regionId = 0;
  OCommandVectorData* vector = nullptr;
  const OStatus status = VEXA::NewCommandVectorData(static_cast<uint32_t>(count), &regionId, &vector);
  if (status != oSUCCESS || vector == nullptr) {
    LogFailure(where, "VEXA::NewCommandVectorData() FAILED", status);
    // No vector: the region stays empty and nothing ever writes or sends it.
    return;
  }
  // The old region is released only once a new vector exists, so a failed allocation above leaves
  // the earlier region in place.
  if (region != nullptr) region->RemoveReference();  // a repeated init
  region = new RCRegion(vector->regionId, vector->offset, vector, vector->totalSize);
  vector->SetNumData(static_cast<uint32_t>(count));
  // A pointer comparison: only the motion list itself is filled by motion position, which is how
  // its ear positions get the ear primitives.
  const bool motionList = list == Design().motionJointList;
  for (int i = 0; i < count; ++i) {
    OCommandInfo* info = vector->GetInfo(static_cast<uint32_t>(i));
    info->type = kJointCommandType;
    info->primitiveId = motionList ? MotionPrimitive(i) : primitiveIds[Design().key[list[i]]];
    info->numFrames = kCommandMaxFrames;
  }
}

void Quelbor::NewCommandVectorData(RCRegion*& region) {
  SystemPrint("Quelbor::NewCommandVectorData()\n");
  const design::Descriptor& t = Design();
  NewVector(region, "Quelbor::NewCommandVectorData()", t.jointCount, t.jointList);
}

void Quelbor::NewCommandVectorDataMTN(RCRegion*& region) {
  SystemPrint("Quelbor::NewCommandVectorDataMTN()\n");
  const design::Descriptor& t = Design();
  NewVector(region, "Quelbor::NewCommandVectorDataMTN()", t.motionJointCount, t.motionJointList);
}

OCommandVectorData* Quelbor::MotionVector() const {
  return mtnRegion ? static_cast<OCommandVectorData*>(mtnRegion->Base()) : nullptr;
}
