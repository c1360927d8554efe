// The conversions give the bits of the plain rules: the truncations against
// the rules written out branch by branch, whether the compiler sees the
// argument or not; the inline rounding against nearbyint; the 64-bit-sum
// midpoint against a + (b - a) / 2.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Rules.h"
#include "motion/Convert.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwo31 = 2147483648.0;

// Values around every edge of the two ranges, and the odd ones.
std::vector<double> EdgeValues() {
  std::vector<double> v = {0.0,
                           -0.0,
                           kNaN,
                           -kNaN,
                           kInf,
                           -kInf,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::lowest(),
                           0.5,
                           -0.5,
                           0.99999999999999989,
                           -3.5,
                           1e300};
  for (double edge : {kTwo31, -kTwo31, 2.0 * kTwo31, -kTwo31 - 1.0, 1.0, -1.0}) {
    for (double d : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
      const double x = edge + d;
      v.push_back(x);
      v.push_back(std::nextafter(x, kInf));
      v.push_back(std::nextafter(x, -kInf));
    }
  }
  return v;
}

// Random doubles: uniform over the interesting span, and raw bit patterns.
std::vector<double> RandomValues(size_t n) {
  std::mt19937_64 rng(20261213);
  std::uniform_real_distribution<double> span(-5e9, 5e9);
  std::vector<double> v;
  for (size_t i = 0; i < n; ++i) {
    v.push_back(span(rng));
    const uint64_t bits = rng();
    double raw;
    std::memcpy(&raw, &bits, sizeof(raw));
    v.push_back(raw);
  }
  return v;
}

// Out of range the processor's own truncation gives another value than the
// rules; a compiler that folds a constant argument may take either.
static_assert(conv::U(3e9) == 3000000000u);
static_assert(conv::S(3e9) == INT32_MAX);
static_assert(conv::U(-3.5) == 0xFFFFFFFDu);
static_assert(conv::S(-3e9) == INT32_MIN);
static_assert(conv::U(5e9) == UINT32_MAX);

TEST(FastConversions, TruncationsMatchTheFullRules) {
  std::vector<double> values = EdgeValues();
  const std::vector<double> random = RandomValues(200000);
  values.insert(values.end(), random.begin(), random.end());
  for (double x : values) {
    ASSERT_EQ(conv::S(x), rules::S(x)) << x;
    ASSERT_EQ(conv::U(x), rules::U(x)) << x;
  }
  // Literal arguments, which the optimiser sees, and the same through a
  // volatile, which it does not.
  volatile double opaque = 3e9;
  EXPECT_EQ(conv::U(3e9), 3000000000u);
  EXPECT_EQ(conv::U(opaque), 3000000000u);
  EXPECT_EQ(conv::S(3e9), INT32_MAX);
  EXPECT_EQ(conv::S(opaque), INT32_MAX);
  opaque = -3e9;
  EXPECT_EQ(conv::U(-3e9), 0x80000000u);
  EXPECT_EQ(conv::U(opaque), 0x80000000u);
  EXPECT_EQ(conv::S(-3e9), INT32_MIN);
  EXPECT_EQ(conv::S(opaque), INT32_MIN);
  EXPECT_EQ(conv::U(4294967295.5), 4294967295u);
  EXPECT_EQ(conv::S(kNaN), 0);
  EXPECT_EQ(conv::U(-kInf), 0x80000000u);
  // The rules themselves, at their edges.
  const struct {
    double x;
    int32_t s;
    uint32_t u;
  } kRules[] = {
      {kNaN, 0, 0u},
      {kInf, INT32_MAX, UINT32_MAX},
      {-kInf, INT32_MIN, 0x80000000u},
      {-3.5, -3, 0xFFFFFFFDu},
      {kTwo31 - 0.5, INT32_MAX, 0x7FFFFFFFu},
      {kTwo31, INT32_MAX, 0x80000000u},
      {2.0 * kTwo31 - 0.5, INT32_MAX, UINT32_MAX},
      {2.0 * kTwo31, INT32_MAX, UINT32_MAX},
      {-kTwo31 - 0.5, INT32_MIN, 0x80000000u},
      {-kTwo31 - 1.0, INT32_MIN, 0x80000000u},
      {159.99999761581424, 159, 159u},
  };
  for (const auto& r : kRules) {
    EXPECT_EQ(conv::S(r.x), r.s) << r.x;
    EXPECT_EQ(conv::U(r.x), r.u) << r.x;
  }
}

// Exact halves, their neighbours and random values: the inline rounding is
// nearbyint for every |x| below 2^51 (the reports need 1.3e7).
TEST(FastConversions, RoundHalfEvenIsNearbyint) {
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                -0.5,
                                1.5,
                                -1.5,
                                2.5,
                                -2.5,
                                0.49999999999999994,
                                -0.49999999999999994,
                                2251799813685247.5,
                                -2251799813685247.5,
                                1e15 + 0.5};
  for (int64_t k = -70000; k <= 70000; ++k) values.push_back(static_cast<double>(k) + 0.5);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> big(-(int64_t{1} << 50), int64_t{1} << 50);
  std::uniform_real_distribution<double> real(-2e7, 2e7);
  for (int i = 0; i < 200000; ++i) {
    const double half = static_cast<double>(big(rng)) + 0.5;
    values.push_back(half);
    values.push_back(real(rng));
  }
  for (double x : values) {
    for (double y : {x, std::nextafter(x, kInf), std::nextafter(x, -kInf)}) {
      const double want = std::nearbyint(y);
      const double got = conv::RoundHalfEven(y);
      ASSERT_EQ(got, want) << y;
    }
  }
}

int16_t CentiDegreesByNearbyint(int32_t micro) {
  double x = static_cast<double>(micro);
  x = x / 1000000.0;
  x = x * 180.0;
  x = x / conv::kPi;
  x = x * 100.0;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(x)))));
}

// Every micro-radian value next to a step of the result (where a rounding
// could go either way) for the angles of a joint, plus a stride over the
// whole 32-bit range and its ends.
TEST(FastConversions, ReportValuesMatchNearbyint) {
  std::vector<int32_t> micro = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, 1745, -1745, INT32_MAX - 1, INT32_MAX};
  for (int64_t k = -36000; k <= 36000; ++k) {
    // Micro-radians where the hundredths cross k + 0.5.
    const auto m = static_cast<int64_t>((static_cast<double>(k) + 0.5) / 100.0 * conv::kPi / 180.0 * 1000000.0);
    for (int64_t d = -2; d <= 2; ++d) micro.push_back(static_cast<int32_t>(m + d));
  }
  for (int64_t m = INT32_MIN; m <= INT32_MAX; m += 4099) micro.push_back(static_cast<int32_t>(m));
  for (int32_t m : micro) ASSERT_EQ(conv::MicroToCentiDegrees(m), CentiDegreesByNearbyint(m)) << m;
  EXPECT_EQ(conv::MicroToCentiDegrees(1745), 10);
  EXPECT_EQ(conv::MicroToCentiDegrees(-1745), -10);
}

int32_t MidpointByDivision(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<int64_t>(a) + (static_cast<int64_t>(b) - a) / 2);
}

TEST(FastConversions, MidpointIsAPlusHalfTheDifference) {
  const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, INT32_MIN + 2, -4,       -3, -2, -1, 0, 1, 2, 3,
                           4,         INT32_MAX - 2, INT32_MAX - 1, INT32_MAX};
  for (int32_t a : edges) {
    for (int32_t b : edges) ASSERT_EQ(conv::Midpoint(a, b), MidpointByDivision(a, b)) << a << " " << b;
  }
  std::mt19937 rng(99);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> joint(-3200000, 3200000);
  for (int i = 0; i < 300000; ++i) {
    const int32_t a = i % 2 == 0 ? any(rng) : joint(rng);
    const int32_t b = i % 2 == 0 ? any(rng) : a + joint(rng) % 1000;
    ASSERT_EQ(conv::Midpoint(a, b), MidpointByDivision(a, b)) << a << " " << b;
  }
  // The rounding towards a, both ways.
  EXPECT_EQ(conv::Midpoint(-3, 0), -2);
  EXPECT_EQ(conv::Midpoint(0, -3), -1);
  EXPECT_EQ(conv::Midpoint(3, 0), 2);
  EXPECT_EQ(conv::Midpoint(0, 3), 1);
}

}  // namespace
