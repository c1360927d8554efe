/*
 * Judges a motion file against design `t` and returns the first fault in this order: bounds,
 * design code, column count, each locator by column, then key-frame count. It returns a default
 * verdict when none fails.
 */
#include "motionfile/Verdict.h"

#include <string_view>

namespace mtn {

MTNVerdict Judge(const MTNFile& file, const design::Descriptor& t) {
  if (const MTNVerdict bounds = file.Bounds(); !bounds.Loads()) return bounds;
  if (file.PString(file.DesignOffset()) != std::string_view(t.designCode)) return {MTNFault::kDesignCode};
  if (file.GetNumJoints() != t.motionJointCount) return {MTNFault::kColumnCount};
  // In bounds, so each locator follows the one before.
  size_t offset = file.LocatorOffset(0);
  for (int i = 0; i < t.motionJointCount; ++i) {
    const std::string_view locator = file.PString(offset);
    // Column i must carry the locator of the design's joint motionJointList[i], and the fault
    // records i.
    if (locator != std::string_view(t.locator[t.motionJointList[i]])) return {MTNFault::kLocator, i};
    offset += 1 + locator.size();
  }
  if (file.GetNumKeyFrames() < kMinKeyFrames) return {MTNFault::kFewKeyFrames};
  return {};
}

}  // namespace mtn
