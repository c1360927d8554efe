/*
 * Works over the joint lists that vocab gives for each design. It turns locators into short names,
 * turns a joint key or a locator into the list's own locator string, and gives the column order of
 * a motion file. In every list, the entries after the listed joints are ears.
 */
#include "sim/Joints.h"

#include "service/Vocabulary.h"

#include <charconv>

#include "service/Vocabulary.h"

namespace sim {

std::span<const JointName> JointsOf(bool secondDesign) { return vocab::JointsOf(secondDesign); }

std::string ShortNameOf(std::string_view locator, bool secondDesign) {
  constexpr size_t kListed = vocab::kListedJoints;  // then the ears
  const std::span<const JointName> joints = JointsOf(secondDesign);
  for (size_t i = 0; i < joints.size(); ++i) {
    if (locator != joints[i].locator) continue;
    // Listed joints use their key's name. Later entries are numbered ears: the first one after
    // kListed is "ear1". A locator that is not in the list gives an empty string.
    return i < kListed ? vocab::NameOfKey(joints[i].key) : "ear" + std::to_string(i - kListed + 1);
  }
  return {};
}

// When the design cannot be queried, the second design is assumed.
bool IsSecondDesign(std::string_view designName, bool queryFails) { return queryFails || designName == "KTV-3"; }

const char* ResolveJoint(std::string_view token, bool secondDesign) {
  const std::span<const JointName> joints = JointsOf(secondDesign);
  const JointName* begin = joints.data();
  const JointName* end = joints.data() + joints.size();
  unsigned key = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), key);
  // A token made only of digits is taken as a key. "07" matches key 7, while "-1" or "+7" do not
  // parse and are compared as locators.
  if (r.ec == std::errc() && r.ptr == token.data() + token.size()) {
    for (const JointName* j = begin; j != end; ++j) {
      if (j->key == key) return j->locator;  // the first match is the joint-list entry
    }
    return nullptr;
  }
  for (const JointName* j = begin; j != end; ++j) {
    if (token == j->locator) return j->locator;
  }
  return nullptr;
}

// The first design leaves out keys 4, 51 and 52. The second design puts entries 18 and 19 right
// after the fourth joint, giving 0, 1, 2, 3, 18, 19, 4 and so on.
std::vector<std::string> MotionColumnsOf(bool secondDesign) {
  const std::span<const JointName> joints = JointsOf(secondDesign);
  std::vector<std::string> out;
  for (size_t i = 0; i < 18; ++i) {
    const uint8_t key = joints[i].key;
    if (!secondDesign && (key == 4 || key == 51 || key == 52)) continue;
    out.emplace_back(joints[i].locator);
    if (secondDesign && i == 3) {
      out.emplace_back(joints[18].locator);
      out.emplace_back(joints[19].locator);
    }
  }
  return out;
}

std::string ShortNameOf(std::string_view locator) {
  // The first design is searched first, so a locator that both designs share gets the first
  // design's name.
  for (const bool second : {false, true}) {
    const std::span<const JointName> joints = JointsOf(second);
    for (size_t i = 0; i < joints.size(); ++i) {
      if (locator != joints[i].locator) continue;
      // The ears follow the 18 joints of the joint list.
      return i < 18 ? vocab::NameOfKey(joints[i].key) : "ear" + std::to_string(i - 17);
    }
  }
  return {};
}

}  // namespace sim
