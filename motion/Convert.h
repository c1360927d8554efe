// Conversions between the engine's doubles and the platform's integers.
// None of them invokes undefined behaviour: NaN gives 0, values beyond the
// target range saturate, and in-range values convert exactly as the motion
// arithmetic needs them.
#pragma once

#include <cmath>
#include <cstdint>

namespace conv {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwo31 = 2147483648.0;

// Truncation towards zero to signed 32-bit.
inline int32_t S(double x) {
  if (!(x == x)) return 0;
  if (x >= kTwo31) return INT32_MAX;
  if (x <= -kTwo31 - 1.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// Truncation to unsigned 32-bit: from 2^31 up as unsigned, below as signed
// stored bit for bit (so -3.5 gives 0xFFFFFFFD).
inline uint32_t U(double x) {
  if (!(x == x)) return 0;
  if (x >= kTwo31) {
    if (x >= 2.0 * kTwo31) return UINT32_MAX;
    return static_cast<uint32_t>(static_cast<int32_t>(x - kTwo31)) | 0x80000000u;
  }
  return static_cast<uint32_t>(S(x));
}

// Degrees to the platform's micro-radians, truncated.
inline int32_t DegreesToMicro(double degrees) { return S(degrees * kPi / 180.0 * 1000000.0); }

// The platform's micro-radians to degrees.
inline double MicroToDegrees(int32_t micro) { return static_cast<double>(micro) / 1000000.0 * 180.0 / kPi; }

// Micro-radians to the hundredths of a degree of the reports: rounded half to
// even, low 16 bits kept.
inline int16_t MicroToCentiDegrees(int32_t micro) {
  double x = static_cast<double>(micro);
  x = x / 1000000.0;
  x = x * 180.0;
  x = x / kPi;
  x = x * 100.0;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(x)))));
}

}  // namespace conv
