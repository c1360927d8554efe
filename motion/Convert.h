// Conversions between the engine's doubles and the platform's integers.
// None of them invokes undefined behaviour: NaN gives 0, values beyond the
// target range saturate, and in-range values convert exactly as the motion
// arithmetic needs them.
#pragma once

#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace conv {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwo31 = 2147483648.0;

namespace detail {

// The full rules, for what the fast paths below leave: NaN, out of range.
inline int32_t SlowS(double x) {
  if (!(x == x)) return 0;
  if (x >= kTwo31) return INT32_MAX;
  if (x <= -kTwo31 - 1.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

inline uint32_t SlowU(double x) {
  if (!(x == x)) return 0;
  if (x >= kTwo31) {
    if (x >= 2.0 * kTwo31) return UINT32_MAX;
    return static_cast<uint32_t>(static_cast<int32_t>(x - kTwo31)) | 0x80000000u;
  }
  return static_cast<uint32_t>(SlowS(x));
}

}  // namespace detail

// Truncation towards zero to signed 32-bit.
inline int32_t S(double x) {
#if defined(__SSE2__)
  // The processor's truncation gives INT32_MIN for NaN and for anything out
  // of range: one test for the common case.
  const int32_t t = _mm_cvttsd_si32(_mm_set_sd(x));
  if (t != INT32_MIN) [[likely]]
    return t;
#endif
  return detail::SlowS(x);
}

// Truncation to unsigned 32-bit: from 2^31 up as unsigned, below as signed
// stored bit for bit (so -3.5 gives 0xFFFFFFFD).
inline uint32_t U(double x) {
#if defined(__SSE2__)
  // Below 2^31 and above -2^31 the signed truncation already is the result,
  // stored bit for bit; from 2^31 up, NaN and the rest take the full rules.
  const int32_t t = _mm_cvttsd_si32(_mm_set_sd(x));
  if (t != INT32_MIN) [[likely]]
    return static_cast<uint32_t>(t);
#endif
  return detail::SlowU(x);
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

#if defined(__SSE2__)
// Midpoint of four pairs at once, on 32-bit lanes: the floor of the halved
// sum is (a & b) + ((a ^ b) >> 1) without overflow, and where b < a and the
// sum is odd the ceiling is one more. The same values as Midpoint.
inline __m128i Midpoint4(__m128i a, __m128i b) {
  const __m128i x = _mm_xor_si128(a, b);
  const __m128i floor = _mm_add_epi32(_mm_and_si128(a, b), _mm_srai_epi32(x, 1));
  const __m128i ceil = _mm_and_si128(_mm_and_si128(x, _mm_cmpgt_epi32(a, b)), _mm_set1_epi32(1));
  return _mm_add_epi32(floor, ceil);
}
#endif

}  // namespace conv
