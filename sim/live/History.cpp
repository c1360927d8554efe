/*
 * Keeps the account lines a late client is sent first: up to kLines before GO, then a rolling
 * window of the last kLines after it, with a count of those dropped.
 */
#include "sim/live/History.h"

namespace sim {

void AccountHistory::Remember(std::string line, bool goSeen) {
  if (!booted_) {
    if (bootLines_.size() < kLines) bootLines_.push_back(std::move(line));
    booted_ = goSeen;
    return;
  }
  recentLines_.push_back(std::move(line));
  if (recentLines_.size() > kLines) {
    recentLines_.pop_front();
    ++linesLeftOut_;
  }
}

void AccountHistory::SendTo(Server& server, uint64_t client) const {
  for (const std::string& line : bootLines_) server.Send(client, line);
  if (linesLeftOut_ > 0) {
    // Stamped as the first line kept.
    const std::string& first = recentLines_.front();
    // Cuts at the second space, so "account 12.345 text" gives "account 12.345".
    const size_t stamp = first.find(' ', first.find(' ') + 1);
    server.Send(client, first.substr(0, stamp) + " (" + std::to_string(linesLeftOut_) +
                            (linesLeftOut_ == 1 ? " line" : " lines") + " of the account left out here)");
  }
  for (const std::string& line : recentLines_) server.Send(client, line);
}

}  // namespace sim
