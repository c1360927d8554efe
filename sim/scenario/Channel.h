// The joints as the outputs list them, each with its column name and chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/Design.h"

namespace sim {

// The body chains, in the order the plot shows them.
inline constexpr int kNumChains = 6;
const char* ChainName(int chain);  // "head", "leg 1" ... "leg 4", "tail"

struct Channel {
  std::string name;  // "head-tilt", "leg1-j1", "ear1", ... as quelbor-mtn names the columns
  std::string locator;
  uint8_t key = 0;
  int chain = 0;
};

// The joints of a design in the order the outputs list them: by joint key,
// the second design's two ears after the head.
std::vector<Channel> ChannelsOf(DesignId designId);

}  // namespace sim
