// What a client that comes late is told first: the account from the start to
// "GO", and its last lines after that.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/live/Server.h"

namespace sim {

class AccountHistory {
 public:
  static constexpr size_t kLines = 200;  // kept before "GO", and after it

  // `goSeen`: the account has told "GO" (the line that told it is still a boot line).
  void Remember(std::string line, bool goSeen);
  void SendTo(Server& server, uint64_t client) const;

 private:
  bool booted_ = false;
  std::vector<std::string> bootLines_;
  std::deque<std::string> recentLines_;
  uint64_t linesLeftOut_ = 0;
};

}  // namespace sim
