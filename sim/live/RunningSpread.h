// The spread of a sample kept as it comes: a histogram whose buckets are
// exact below 2048 units and 1/2048 of their value wide above, so that the
// stats line costs one pass over the buckets and no copy or sort.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class RunningSpread {
 public:
  // `unitsPerValue`: the resolution, e.g. 1e6 for milliseconds kept in nanoseconds.
  explicit RunningSpread(double unitsPerValue);

  void Add(double value);
  uint64_t count() const { return count_; }
  // The value at quantile q (0..1) as a sorted sample's element q * (n - 1),
  // to the bucket's resolution; the largest exactly.
  double At(double q) const;
  double Max() const { return max_; }
  // "n N p50 X p99 Y max Z UNIT", or "none".
  std::string Describe(const char* unit) const;

 private:
  static constexpr int kMantissaBits = 11;
  static constexpr int kMaxExponent = 30;
  static size_t Bucket(uint64_t units);
  static uint64_t Lowest(size_t bucket);

  double unitsPerValue_;
  std::vector<uint64_t> counts_;
  uint64_t count_ = 0;
  double max_ = 0;
};

}  // namespace sim
