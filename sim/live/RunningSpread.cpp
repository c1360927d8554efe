/*
 * Keeps a running histogram of samples: Add scales each value by unitsPerValue, clamps it to the
 * range the buckets cover and counts it in one bucket, while tracking the count and the largest
 * value seen. At walks the buckets cumulatively to the one holding a rank and reports that
 * bucket's lowest value, and Describe builds the stats line from At and the maximum.
 */
#include "sim/live/RunningSpread.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {
constexpr uint64_t kHalf = uint64_t{1} << 10;  // half the exact range
}  // namespace

RunningSpread::RunningSpread(double unitsPerValue)
    : unitsPerValue_(unitsPerValue), counts_((kMaxExponent + 2) * kHalf, 0) {}

// Below 2048: the value itself. Above: the top 11 bits and how far they were shifted.
size_t RunningSpread::Bucket(uint64_t units) {
  // Example: 5000 units has bit width 13, so shift 2 and bucket 2048 + 1250 = 3298, which covers
  // 5000 to 5003; every shifted value keeps 11 bits, between 1024 and 2047, so buckets never
  // overlap.
  const int shift = std::max(0, static_cast<int>(std::bit_width(units)) - kMantissaBits);
  if (shift == 0) return static_cast<size_t>(units);
  return static_cast<size_t>(static_cast<uint64_t>(shift) * kHalf + (units >> shift));
}

uint64_t RunningSpread::Lowest(size_t bucket) {
  if (bucket < 2 * kHalf) return bucket;
  const uint64_t shift = bucket / kHalf - 1;
  return (bucket - shift * kHalf) << shift;
}

void RunningSpread::Add(double value) {
  const double scaled = std::max(0.0, value) * unitsPerValue_;
  // The top bucket's lowest value, 2047 << 30 units, is the largest value kept; anything larger is
  // counted there.
  const double top = static_cast<double>(Lowest(counts_.size() - 1));
  const auto units = static_cast<uint64_t>(std::min(scaled, top));
  ++counts_[Bucket(units)];
  max_ = count_ == 0 ? value : std::max(max_, value);
  ++count_;
}

double RunningSpread::At(double q) const {
  if (count_ == 0) return 0;
  // The rank is floored: with 101 samples, q 0.99 gives rank 99, and q 1 gives the last rank,
  // which returns the exact maximum.
  const auto rank = static_cast<uint64_t>(q * static_cast<double>(count_ - 1));
  if (rank == count_ - 1) return max_;
  uint64_t seen = 0;
  for (size_t b = 0; b < counts_.size(); ++b) {
    seen += counts_[b];
    // Capped by the maximum, since a bucket's lower bound can exceed every real sample only when
    // the maximum is clamped.
    if (seen > rank) return std::min(max_, static_cast<double>(Lowest(b)) / unitsPerValue_);
  }
  return max_;
}

std::string RunningSpread::Describe(const char* unit) const {
  if (count_ == 0) return "none";
  char buf[160];
  std::snprintf(buf, sizeof(buf), "n %llu p50 %.3f p99 %.3f max %.3f %s", static_cast<unsigned long long>(count_),
                At(0.5), At(0.99), max_, unit);
  return buf;
}

}  // namespace sim
