// Robot calls, answered by the backend's virtual robot.
#include <platform/Robot.h>

#include "HostBackend.h"

namespace VEXA {

// A null id pointer returns oFAIL without writing. Otherwise id reads -1 on every failure path: a
// null locator, or a backend status other than success.
OStatus OpenPrimitive(const char* locator, PrimitiveId* id) {
  if (id == nullptr) return oFAIL;
  *id = kInvalidPrimitiveId;
  if (locator == nullptr) return oFAIL;
  const OStatus status = qhost::Current().OpenPrimitive(locator, id);
  if (status != oSUCCESS) *id = kInvalidPrimitiveId;
  return status;
}

// The vector pointer is cleared before the backend call and again on failure, so callers never see
// a stale pointer unless the call succeeds.
OStatus NewCommandVectorData(uint32_t count, RegionId* regionId, OCommandVectorData** vector) {
  if (regionId == nullptr || vector == nullptr) return oFAIL;
  *vector = nullptr;
  const OStatus status = qhost::Current().NewCommandVectorData(count, regionId, vector);
  if (status != oSUCCESS) *vector = nullptr;
  return status;
}

OStatus BeginGain(PrimitiveId id) { return qhost::Current().Gain(qhost::GainCall::kBegin, id, nullptr); }

// Packs the six gains in argument order for the backend's single Gain entry; the begin and end
// calls pass null instead.
OStatus SetGain(PrimitiveId id, uint16_t g1, uint16_t g2, uint16_t g3, uint16_t g4, uint16_t g5, uint16_t g6) {
  const uint16_t values[6] = {g1, g2, g3, g4, g5, g6};
  return qhost::Current().Gain(qhost::GainCall::kSet, id, values);
}

OStatus EndGain(PrimitiveId id) { return qhost::Current().Gain(qhost::GainCall::kEnd, id, nullptr); }

OStatus ReadJointValue(PrimitiveId id, int32_t word[4]) {
  if (word == nullptr) return oFAIL;
  return qhost::Current().ReadJointValue(id, word);
}

}  // namespace VEXA

// The name starts empty, so a failing backend leaves an empty string. The last byte is forced to
// '\0' afterwards, so a write that fills all 32 bytes keeps only 31 characters.
OStatus ODesignedRobotProxy::GetRobotDesign(char name[kDesignNameSize]) {
  if (name == nullptr) return oFAIL;
  name[0] = '\0';
  const OStatus status = qhost::Current().GetRobotDesign(name, kDesignNameSize);
  name[kDesignNameSize - 1] = '\0';
  return status;
}
