// Joint gains, set once per start before the first posture.
#include <platform/Robot.h>
#include <platform/SystemLogger.h>

#include "service/Quelbor.h"

namespace {

struct GainRow {
  JointKey key;
  uint16_t g[2][3];  // g1, g2, g3 for the first and the second design
};

// Keys in the order the gains are set, the same for both designs.
constexpr GainRow kGains[design::kJointCount] = {
    {1, {{10, 8, 12}, {10, 4, 2}}},  {2, {{13, 8, 11}, {8, 2, 4}}},   {3, {{10, 8, 12}, {8, 4, 2}}},
    {4, {{14, 8, 16}, {8, 0, 4}}},   {11, {{22, 4, 8}, {28, 8, 1}}},  {12, {{20, 4, 6}, {20, 4, 1}}},
    {13, {{35, 4, 5}, {28, 8, 1}}},  {21, {{22, 4, 8}, {28, 8, 1}}},  {22, {{20, 4, 6}, {20, 4, 1}}},
    {23, {{35, 4, 5}, {28, 8, 1}}},  {31, {{22, 4, 8}, {28, 8, 1}}},  {32, {{20, 4, 6}, {20, 4, 1}}},
    {33, {{35, 4, 5}, {28, 8, 1}}},  {41, {{22, 4, 8}, {28, 8, 1}}},  {42, {{20, 4, 6}, {20, 4, 1}}},
    {43, {{35, 4, 5}, {28, 8, 1}}},  {51, {{10, 0, 24}, {10, 4, 4}}}, {52, {{7, 0, 17}, {10, 4, 4}}},
};

// g4, g5 and g6, the same for every joint.
constexpr uint16_t kG4 = 14, kG5 = 2, kG6 = 15;

}  // namespace

void Quelbor::SetJointGain() {
  SystemPrint("Quelbor::SetJointGain()\n");
  const int d = designIndex == 0 ? 0 : 1;
  for (const GainRow& row : kGains) {
    const PrimitiveId p = primitiveIds[row.key];
    VEXA::BeginGain(p);
    VEXA::SetGain(p, row.g[d][0], row.g[d][1], row.g[d][2], kG4, kG5, kG6);
    VEXA::EndGain(p);
  }
}
