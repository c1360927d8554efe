// What --strict fails on: the findings of a run, by kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// What --strict fails on, each kind as the account tells it.
enum class Finding : uint8_t {
  kRange,
  kSpeed,
  kAcceleration,
  kRefusal,
  kTipping,
  kTipOver,
  kDesignName,
  kFall,
  kCount
};

// The findings of a run: how many of each kind the account told, and the
// first of each with its frame.
class Findings {
 public:
  void Add(Finding kind, uint64_t frame, const std::string& text);
  uint64_t Count(Finding kind) const { return count_[Index(kind)]; }
  uint64_t Total() const;
  // The first line of the kind, empty when there was none.
  const std::string& First(Finding kind) const { return first_[Index(kind)]; }
  uint64_t FirstFrame(Finding kind) const { return firstFrame_[Index(kind)]; }
  // "2 range breach(es), 1 refused command(s)", the kinds found.
  std::string Summary() const;

 private:
  static size_t Index(Finding kind) { return static_cast<size_t>(kind); }
  static constexpr size_t kKinds = static_cast<size_t>(Finding::kCount);
  uint64_t count_[kKinds] = {};
  std::string first_[kKinds];
  uint64_t firstFrame_[kKinds] = {};
};

}  // namespace sim
