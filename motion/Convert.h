// Conversions between the engine's doubles and the platform's integers.
// None of them invokes undefined behaviour: NaN gives 0, values beyond the
// target range saturate, and in-range values convert exactly as the motion
// arithmetic needs them.
#pragma once

#include <cstdint>

namespace conv {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwo31 = 2147483648.0;

// Truncation towards zero to signed 32-bit. Every test is on the double, so
// the result is the same whether or not the compiler sees the argument.
constexpr int32_t S(double x) {
  if (x < kTwo31 && x > -kTwo31) [[likely]]
    return static_cast<int32_t>(x);
  if (x >= kTwo31) return INT32_MAX;
  if (x < 0) return INT32_MIN;  // -2^31 itself, or beyond it
  return 0;                     // NaN
}

// Truncation to unsigned 32-bit: from 2^31 up as unsigned, below as signed
// stored bit for bit (so -3.5 gives 0xFFFFFFFD).
constexpr uint32_t U(double x) {
  // The signed range first: frame counts lie there.
  if (x < kTwo31 && x > -kTwo31) [[likely]]
    return static_cast<uint32_t>(static_cast<int32_t>(x));
  if (x >= kTwo31) return x < 2.0 * kTwo31 ? static_cast<uint32_t>(x) : UINT32_MAX;
  return static_cast<uint32_t>(S(x));
}

// Degrees to the platform's micro-radians, truncated.
inline int32_t DegreesToMicro(double degrees) { return S(degrees * kPi / 180.0 * 1000000.0); }

// The platform's micro-radians to degrees.
inline double MicroToDegrees(int32_t micro) { return static_cast<double>(micro) / 1000000.0 * 180.0 / kPi; }

// x rounded to an integer, half to even, for |x| < 2^51: adding and taking
// away 1.5 * 2^52 leaves no fraction bits, and the addition rounds as the
// default rounding mode does: the result of nearbyint, without a library call.
inline double RoundHalfEven(double x) {
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  return (x + kShift) - kShift;
}

// Micro-radians to the hundredths of a degree of the reports: rounded half to
// even, low 16 bits kept. |x| stays below 1.3e7.
inline int16_t MicroToCentiDegrees(int32_t micro) {
  double x = static_cast<double>(micro);
  x = x / 1000000.0;
  x = x * 180.0;
  x = x / kPi;
  x = x * 100.0;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int64_t>(RoundHalfEven(x)))));
}

// a + (b - a) / 2 with the division truncating towards zero, for any two
// values of the 32-bit range (taken 64 bits wide, so that a caller's loop
// keeps them so). That is the sum halved and rounded towards a: a floor when
// b >= a, a ceiling when b < a. The 64-bit sum cannot overflow, the sign bit
// of b - a is the one to add for the ceiling, and the shift is the floor.
inline int32_t Midpoint(int64_t a, int64_t b) {
  const auto towardsA = static_cast<int64_t>(static_cast<uint64_t>(b - a) >> 63);
  return static_cast<int32_t>((a + b + towardsA) >> 1);
}

}  // namespace conv
