/*
 * Builds the output channels of a design from its joint table, one per joint with its column name,
 * locator, key and chain. ChannelsOf orders them by joint key and then puts the ears right after
 * the head chain. ChainName turns a chain index into its printed name.
 */
#include "sim/scenario/Channel.h"

#include <algorithm>
#include <span>

#include "service/Vocabulary.h"
#include "sim/host/Joints.h"

namespace sim {

const char* ChainName(int chain) {
  // The assert keeps the vocabulary's name table at least as long as kNumChains, so any index that
  // passes the range check is valid; any other index gives "?".
  static_assert(kNumChains == vocab::kNumChains);
  return chain >= 0 && chain < kNumChains ? vocab::kChainNames[static_cast<size_t>(chain)] : "?";
}

std::vector<Channel> ChannelsOf(DesignId designId) {
  const std::span<const JointName> joints = JointsOf(designId);
  std::vector<Channel> out;
  std::vector<Channel> ears;
  for (size_t i = 0; i < joints.size(); ++i) {
    Channel c{vocab::NameAt(joints, static_cast<int>(i)), joints[i].locator, joints[i].key, vocab::ChainAt(joints, i)};
    (vocab::IsEarAt(i) ? ears : out).push_back(std::move(c));
  }
  // A stable sort keeps joints with equal keys in table order.
  std::stable_sort(out.begin(), out.end(), [](const Channel& a, const Channel& b) { return a.key < b.key; });
  // The ears carry the keys of head joints; list them after the head.
  const auto afterHead = std::find_if(out.begin(), out.end(), [](const Channel& c) { return c.chain != 0; });
  // afterHead is the first channel not on chain 0, or end() when there is none, so the ears then
  // come last; they keep their table order.
  out.insert(afterHead, ears.begin(), ears.end());
  return out;
}

}  // namespace sim
