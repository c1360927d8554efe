// Joint gains, set once per start before the first posture.
#include <platform/Robot.h>
#include <platform/SystemLogger.h>

#include "service/Quelbor.h"

namespace {

// g4, g5 and g6, the same for every joint.
constexpr uint16_t kG4 = 14, kG5 = 2, kG6 = 15;

}  // namespace

void Quelbor::SetJointGain() {
  SystemPrint("Quelbor::SetJointGain()\n");
  const design::Descriptor& t = Design();
  for (int i = 0; i < t.jointCount; ++i) {
    const design::GainRow& row = t.gains[i];
    const PrimitiveId p = primitiveIds[row.key];
    VEXA::BeginGain(p);
    VEXA::SetGain(p, row.g1, row.g2, row.g3, kG4, kG5, kG6);
    VEXA::EndGain(p);
  }
}
