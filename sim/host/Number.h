// Numbers as every output writes them: fixed decimals, halves rounded away
// from zero, and never "-0.0" (a value that rounds to zero is zero, and a
// minus sign in front of it would read as a direction).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Appends `value` rounded to `decimals` places (0 to 9), as "-12.345", by
// integer formatting: the CSV writes millions of them. False, with nothing
// appended, for NaN, an infinity, or a value too large to hold as an exact
// integer once scaled.
bool AppendFixed(std::string& out, double value, int decimals);

// The same as text; what AppendFixed refuses is written as printf would.
std::string Fixed(double value, int decimals);

// The shortest text that reads back as the same number ("0.1", "-45", "1e-07").
std::string Shortest(double value);

// A frame's robot time with millisecond digits, "12.345", as every stamped
// line shows it.
std::string Seconds(uint64_t frame);

}  // namespace sim
