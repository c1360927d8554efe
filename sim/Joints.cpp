#include "sim/Joints.h"

#include <charconv>
#include <iterator>

#include "service/Vocabulary.h"

namespace sim {
namespace {

constexpr JointName kFirst[] = {
    {1, "PRM:/r1/c1-Joint2:j1"},          {2, "PRM:/r1/c1/c2-Joint2:j2"}, {3, "PRM:/r1/c1/c2/c3-Joint2:j3"},
    {4, "PRM:/r1/c1/c2/c3/c4-Joint2:j4"}, {11, "PRM:/r2/c1-Joint2:j1"},   {12, "PRM:/r2/c1/c2-Joint2:j2"},
    {13, "PRM:/r2/c1/c2/c3-Joint2:j3"},   {21, "PRM:/r3/c1-Joint2:j1"},   {22, "PRM:/r3/c1/c2-Joint2:j2"},
    {23, "PRM:/r3/c1/c2/c3-Joint2:j3"},   {31, "PRM:/r4/c1-Joint2:j1"},   {32, "PRM:/r4/c1/c2-Joint2:j2"},
    {33, "PRM:/r4/c1/c2/c3-Joint2:j3"},   {41, "PRM:/r5/c1-Joint2:j1"},   {42, "PRM:/r5/c1/c2-Joint2:j2"},
    {43, "PRM:/r5/c1/c2/c3-Joint2:j3"},   {51, "PRM:/r6/c1-Joint2:j1"},   {52, "PRM:/r6/c2-Joint2:j2"},
};

// The joint list first, then the two ear devices of the motion joint list,
// whose keys repeat those of the first two head joints.
constexpr JointName kSecond[] = {
    {1, "PRM:/r1/c1-Joint2:11"},          {2, "PRM:/r1/c1/c2-Joint2:12"},       {3, "PRM:/r1/c1/c2/c3-Joint2:13"},
    {4, "PRM:/r1/c1/c2/c3/c4-Joint2:14"}, {11, "PRM:/r2/c1-Joint2:21"},         {12, "PRM:/r2/c1/c2-Joint2:22"},
    {13, "PRM:/r2/c1/c2/c3-Joint2:23"},   {21, "PRM:/r3/c1-Joint2:31"},         {22, "PRM:/r3/c1/c2-Joint2:32"},
    {23, "PRM:/r3/c1/c2/c3-Joint2:33"},   {31, "PRM:/r4/c1-Joint2:41"},         {32, "PRM:/r4/c1/c2-Joint2:42"},
    {33, "PRM:/r4/c1/c2/c3-Joint2:43"},   {41, "PRM:/r5/c1-Joint2:51"},         {42, "PRM:/r5/c1/c2-Joint2:52"},
    {43, "PRM:/r5/c1/c2/c3-Joint2:53"},   {52, "PRM:/r6/c1-Joint2:61"},         {51, "PRM:/r6/c2-Joint2:62"},
    {1, "PRM:/r1/c1/c2/c3/e5-Joint4:15"}, {2, "PRM:/r1/c1/c2/c3/e6-Joint4:16"},
};

}  // namespace

std::span<const JointName> JointsOf(bool secondDesign) {
  return secondDesign ? std::span<const JointName>(kSecond) : std::span<const JointName>(kFirst);
}

bool IsSecondDesign(std::string_view designName, bool queryFails) { return queryFails || designName == "KTV-3"; }

const char* ResolveJoint(std::string_view token, bool secondDesign) {
  const JointName* begin = secondDesign ? std::begin(kSecond) : std::begin(kFirst);
  const JointName* end = secondDesign ? std::end(kSecond) : std::end(kFirst);
  unsigned key = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), key);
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
