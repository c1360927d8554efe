/*
 * Tallies a run's findings by kind, keeping the text and frame of only the first of each kind, and
 * renders the kinds that were found as one summary line.
 */
#include "sim/scenario/Findings.h"

#include <array>

namespace sim {

void Findings::Add(Finding kind, uint64_t frame, const std::string& text) {
  const size_t k = Index(kind);
  // The post-increment sees 0 only on a kind's first Add, so first_ and firstFrame_ are set once;
  // later findings of that kind only add to the count.
  if (count_[k]++ == 0) {
    first_[k] = text;
    firstFrame_[k] = frame;
  }
}

uint64_t Findings::Total() const {
  uint64_t n = 0;
  for (const uint64_t c : count_) n += c;
  return n;
}

std::string Findings::Summary() const {
  // The names are indexed by Finding's value, so this list must keep the enum's order.
  static constexpr std::array<const char*, kKinds> kNames = {
      "range breach(es)",
      "speed breach(es)",
      "acceleration breach(es)",
      "command(s) or motion file(s) that the service dropped, ignored or refused",
      "pose(s) that would tip the robot",
      "tip-over(s)",
      "design name(s) that no design is known by",
      "fall(s)"};
  std::string out;
  for (size_t k = 0; k < kKinds; ++k) {
    if (count_[k] == 0) continue;
    // For example, 2 range and 1 refusal give "2 range breach(es); 1 command(s) ... refused". The
    // result is empty when nothing was found.
    out += (out.empty() ? "" : "; ") + std::to_string(count_[k]) + " " + kNames[k];
  }
  return out;
}

}  // namespace sim
