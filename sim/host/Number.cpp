/*
 * Formats doubles as text. AppendFixed scales by a power of ten, rounds with std::round, and
 * writes the integer and fraction parts with to_chars and a digit loop. Fixed adds a printf
 * fallback, Shortest uses to_chars' shortest form, and Seconds divides a frame count by
 * kFramesPerSecond.
 */
#include "sim/host/Number.h"

#include "sim/host/Frame.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace sim {

bool AppendFixed(std::string& out, double value, int decimals) {
  int64_t unit = 1;
  for (int d = 0; d < decimals; ++d) unit *= 10;
  const double rounded = std::round(value * static_cast<double>(unit));
  // The 9e15 bound keeps the scaled value below 2^53, where every integer is exact, and the
  // negated test also rejects NaN. A value like -0.0004 at 3 decimals rounds to -0, casts to 0,
  // and so gets no minus sign.
  if (!(std::fabs(rounded) < 9.0e15)) return false;
  auto scaled = static_cast<int64_t>(rounded);
  if (scaled < 0) {
    out.push_back('-');
    scaled = -scaled;
  }
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof(digits), scaled / unit);
  out.append(digits, r.ptr);
  if (decimals <= 0) return true;
  out.push_back('.');
  const int64_t frac = scaled % unit;
  // Writes exactly `decimals` fraction digits with leading zeros kept. For example, 1.25 at 1
  // decimal scales to 12.5, rounds to 13, and prints "1.3"; 0.05 at 2 decimals prints "0.05".
  for (int64_t d = unit / 10; d >= 1; d /= 10) out.push_back(static_cast<char>('0' + frac / d % 10));
  return true;
}

std::string Fixed(double value, int decimals) {
  std::string out;
  if (AppendFixed(out, value, decimals)) return out;
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Shortest(double value) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, r.ptr);
}

std::string Seconds(uint64_t frame) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.3f", static_cast<double>(frame) / kFramesPerSecond);
  return buf;
}

}  // namespace sim
