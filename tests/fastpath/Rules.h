// The truncation rules written out branch by branch: the oracle the engine's
// conversions are checked against.
#pragma once

#include <cmath>
#include <cstdint>

namespace rules {

inline int32_t S(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0) return INT32_MAX;
  if (x <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// From 2^31 up as unsigned, below as the signed result stored bit for bit.
inline uint32_t U(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 4294967296.0) return UINT32_MAX;
  if (x >= 2147483648.0) return static_cast<uint32_t>(x);
  return static_cast<uint32_t>(S(x));
}

}  // namespace rules
