#include "sim/host/Joints.h"

#include <charconv>

#include "service/Vocabulary.h"

namespace sim {

std::span<const JointName> JointsOf(bool secondDesign) { return vocab::JointsOf(secondDesign); }

std::string ShortNameOf(std::string_view locator, bool secondDesign) {
  return vocab::NameAt(secondDesign, vocab::PositionOf(secondDesign, locator));
}

bool IsSecondDesign(std::string_view designName, bool queryFails) {
  return queryFails || vocab::IsSecondDesignName(designName);
}

const char* ResolveJoint(std::string_view token, bool secondDesign) {
  unsigned key = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), key);
  const int position = r.ec == std::errc() && r.ptr == token.data() + token.size()
                           ? vocab::PositionOfKey(secondDesign, key)
                           : vocab::PositionOf(secondDesign, token);
  return position < 0 ? nullptr : JointsOf(secondDesign)[static_cast<size_t>(position)].locator;
}

std::vector<std::string> MotionColumnsOf(bool secondDesign) {
  const std::span<const JointName> joints = JointsOf(secondDesign);
  std::vector<std::string> out;
  for (const uint8_t position : vocab::MotionColumnsOf(secondDesign)) out.emplace_back(joints[position].locator);
  return out;
}

std::string ShortNameOf(std::string_view locator) {
  const bool second = vocab::IsSecondDesignLocator(locator);
  return vocab::NameAt(second, vocab::PositionOf(second, locator));
}

}  // namespace sim
