// Calls into the robot: primitives, command vectors, gains, joint values, design.
#pragma once

#include <platform/CommandVector.h>
#include <platform/Types.h>

namespace VEXA {

// Opens the device at `locator`; on failure `id` is set to -1.
OStatus OpenPrimitive(const char* locator, PrimitiveId* id);
// A command vector with room for `count` entries, in new shared memory.
OStatus NewCommandVectorData(uint32_t count, RegionId* regionId, OCommandVectorData** vector);

// The three gain calls, made in this order for one joint.
OStatus BeginGain(PrimitiveId id);
OStatus SetGain(PrimitiveId id, uint16_t g1, uint16_t g2, uint16_t g3, uint16_t g4, uint16_t g5, uint16_t g6);
OStatus EndGain(PrimitiveId id);

// word[0] is the joint's present angle in micro-radians.
OStatus ReadJointValue(PrimitiveId id, int32_t word[4]);

}  // namespace VEXA

class ODesignedRobotProxy {
 public:
  static constexpr size_t kDesignNameSize = 32;
  static OStatus GetRobotDesign(char name[kDesignNameSize]);
};
