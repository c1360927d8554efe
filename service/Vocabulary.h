// The words the designs share and the host tools speak: each driven joint's
// short name by joint key, the body chain it belongs to, the locators of
// each design's joint list and ear devices, and a motion file's columns.
// Each design's descriptor points at its words; the design tables check at
// compile time that they name the same devices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vocab {

// A device by its joint key and locator.
struct Joint {
  uint8_t key;
  const char* locator;
};

// The first design's joint list, in list order.
inline constexpr Joint kFirstDesign[] = {
    {1, "PRM:/r1/c1-Joint2:j1"},          {2, "PRM:/r1/c1/c2-Joint2:j2"}, {3, "PRM:/r1/c1/c2/c3-Joint2:j3"},
    {4, "PRM:/r1/c1/c2/c3/c4-Joint2:j4"}, {11, "PRM:/r2/c1-Joint2:j1"},   {12, "PRM:/r2/c1/c2-Joint2:j2"},
    {13, "PRM:/r2/c1/c2/c3-Joint2:j3"},   {21, "PRM:/r3/c1-Joint2:j1"},   {22, "PRM:/r3/c1/c2-Joint2:j2"},
    {23, "PRM:/r3/c1/c2/c3-Joint2:j3"},   {31, "PRM:/r4/c1-Joint2:j1"},   {32, "PRM:/r4/c1/c2-Joint2:j2"},
    {33, "PRM:/r4/c1/c2/c3-Joint2:j3"},   {41, "PRM:/r5/c1-Joint2:j1"},   {42, "PRM:/r5/c1/c2-Joint2:j2"},
    {43, "PRM:/r5/c1/c2/c3-Joint2:j3"},   {51, "PRM:/r6/c1-Joint2:j1"},   {52, "PRM:/r6/c2-Joint2:j2"},
};

// The second design's joint list, then its two ear devices, whose keys
// repeat those of the first two head joints.
inline constexpr Joint kSecondDesign[] = {
    {1, "PRM:/r1/c1-Joint2:11"},          {2, "PRM:/r1/c1/c2-Joint2:12"},       {3, "PRM:/r1/c1/c2/c3-Joint2:13"},
    {4, "PRM:/r1/c1/c2/c3/c4-Joint2:14"}, {11, "PRM:/r2/c1-Joint2:21"},         {12, "PRM:/r2/c1/c2-Joint2:22"},
    {13, "PRM:/r2/c1/c2/c3-Joint2:23"},   {21, "PRM:/r3/c1-Joint2:31"},         {22, "PRM:/r3/c1/c2-Joint2:32"},
    {23, "PRM:/r3/c1/c2/c3-Joint2:33"},   {31, "PRM:/r4/c1-Joint2:41"},         {32, "PRM:/r4/c1/c2-Joint2:42"},
    {33, "PRM:/r4/c1/c2/c3-Joint2:43"},   {41, "PRM:/r5/c1-Joint2:51"},         {42, "PRM:/r5/c1/c2-Joint2:52"},
    {43, "PRM:/r5/c1/c2/c3-Joint2:53"},   {52, "PRM:/r6/c1-Joint2:61"},         {51, "PRM:/r6/c2-Joint2:62"},
    {1, "PRM:/r1/c1/c2/c3/e5-Joint4:15"}, {2, "PRM:/r1/c1/c2/c3/e6-Joint4:16"},
};

inline constexpr size_t kListedJoints = 18;

// A design's words: its joint list, then its ears. Positions below are
// positions in them.
constexpr bool IsEarAt(size_t position) { return position >= kListedJoints; }

// The position of a locator, or -1.
constexpr int PositionOf(std::span<const Joint> joints, std::string_view locator) {
  for (size_t i = 0; i < joints.size(); ++i) {
    if (locator == joints[i].locator) return static_cast<int>(i);
  }
  return -1;
}

// The position of the joint a key names: the ears carry the keys of head
// joints, and a key names the joint. -1 when the design has no such joint.
constexpr int PositionOfKey(std::span<const Joint> joints, unsigned key) {
  for (size_t i = 0; i < kListedJoints; ++i) {
    if (joints[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

// A motion file's columns in file order, as positions in the words: the first
// design's files leave out the mouth and the tail, the second design's carry
// the ears after the head.
inline constexpr uint8_t kFirstDesignColumns[] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr uint8_t kSecondDesignColumns[] = {0, 1, 2,  3,  18, 19, 4,  5,  6,  7,
                                                   8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

// The short name of a driven joint, by joint key.
inline std::string NameOfKey(uint8_t key) {
  switch (key) {
    case 1:
      return "head-tilt";
    case 2:
      return "head-pan";
    case 3:
      return "head-roll";
    case 4:
      return "mouth";
    case 51:
      return "tail1";
    case 52:
      return "tail2";
    default:
      return "leg" + std::to_string(key / 10) + "-j" + std::to_string(key % 10);
  }
}

// Ear 0 is the left ear.
inline std::string EarName(size_t ear) { return "ear" + std::to_string(ear + 1); }

// The short name of the device at `position` ("leg2-j3", "ear1"); empty
// for a position the design does not have.
inline std::string NameAt(std::span<const Joint> joints, int position) {
  if (position < 0 || static_cast<size_t>(position) >= joints.size()) return {};
  const auto at = static_cast<size_t>(position);
  return IsEarAt(at) ? EarName(at - kListedJoints) : NameOfKey(joints[at].key);
}

// The body chains: the head (keys 1-4), legs 1 to 4 (keys 11-43), the tail.
inline constexpr int kNumChains = 6;
inline constexpr std::array<const char*, kNumChains> kChainNames = {"head", "leg 1", "leg 2", "leg 3", "leg 4", "tail"};

inline constexpr int ChainOfKey(uint8_t key) {
  if (key < 10) return 0;
  if (key >= 50) return 5;
  return key / 10;
}

// The chain of the device at `position`: the ears are the head's.
constexpr int ChainAt(std::span<const Joint> joints, size_t position) {
  return IsEarAt(position) ? 0 : ChainOfKey(joints[position].key);
}

}  // namespace vocab
