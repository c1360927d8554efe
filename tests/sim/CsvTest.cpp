// The CSV rows as a spreadsheet reads them: every field's decimals, signs,
// rounding and empty fields, for a robot with a body.
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/outputs/Csv.h"
#include "sim/physics/Balance.h"

namespace {

// NaN stands for a missing value, and the expected rows show it written as an empty field.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each case becomes one row, and its expected string fixes each column's decimals: three places
// for time and head tilt, four for position and one for margin.
TEST(CsvTest, FieldsKeepTheirDecimalsSignsAndGaps) {
  // Values that are too large are also left empty (measured 1e13, position x 1e12), while a tiny
  // negative such as -0.0004 prints as 0.000 with no minus sign.
  const struct {
    const char* what;
    uint64_t frame;
    double commanded, measured;
    std::array<double, 3> position;
    // The expected rows show contact_leg2 is read from index 2 and contact_leg3 from index 1, so
    // {false, true, false, false} writes 0,0,1,0.
    std::array<bool, 4> feet;  // front left, front right, rear left, rear right
    double marginMm;
    // Time is the frame times 0.008: frame 125 gives 1.000 and frame 7 gives 0.056.
    const char* row;
  } cases[] = {
      {"zeros", 0, 0, kNaN, {0, 0, 0}, {}, 0, "0.000,0.000,,0.0000,0.0000,0.0000,0.000,0.000,0.000,0,0,0,0,0.0,,,,,"},
      {"negative fractions",
       1,
       -0.5,
       -0.0005,
       {-0.1234, 0.05, 1.5},
       {true, false, false, false},
       -11.54,
       "0.008,-0.500,-0.001,-0.1234,0.0500,1.5000,0.000,0.000,0.000,1,0,0,0,-11.5,,,,,"},
      {"rounding to the last place",
       125,
       123.4567,
       -179.9996,
       {0.00006, 2.71828, -3.14159},
       {false, true, false, false},
       123.45,
       "1.000,123.457,-180.000,0.0001,2.7183,-3.1416,0.000,0.000,0.000,0,0,1,0,123.5,,,,,"},
      {"a tiny negative loses its sign",
       450000,
       -0.0004,
       1e-9,
       {-0.00004, 0, 0},
       {false, false, true, false},
       -0.04,
       "3600.000,0.000,0.000,0.0000,0.0000,0.0000,0.000,0.000,0.000,0,1,0,0,0.0,,,,,"},
      {"no value or out of range: empty",
       7,
       kNaN,
       1e13,
       {1e12, kNaN, -0.25},
       {false, false, false, true},
       kNaN,
       "0.056,,,,,-0.2500,0.000,0.000,0.000,0,0,0,1,,,,,,"},
  };

  // tmpfile starts empty, so ftell after the writes gives the byte count read back below.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  sim::CsvWriter csv(f);
  // The hyphen in the channel name becomes an underscore in the header's head_tilt_cmd and
  // head_tilt_meas.
  csv.Begin({sim::Channel{"head-tilt", "", 1, 0}});
  csv.BeginBody();
  // Body and Footing get the same frame before Row, and each pass must add exactly one line.
  for (const auto& c : cases) {
    sim::BodyState body;
    body.position = c.position;
    body.footContact = c.feet;
    csv.Body(c.frame, body);
    sim::Balance balance;
    balance.marginMm = c.marginMm;
    csv.Footing(c.frame, balance, true);
    csv.Row(c.frame, &c.commanded, &c.measured);
  }
  std::string text(static_cast<size_t>(std::ftell(f)), '\0');
  // The position is at the end after writing, so it must be rewound before fread.
  std::rewind(f);
  ASSERT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);

  std::istringstream lines(text);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line,
            "time_s,head_tilt_cmd,head_tilt_meas,base_x,base_y,base_z,base_roll,base_pitch,base_yaw,"
            "contact_leg1,contact_leg2,contact_leg3,contact_leg4,margin_mm,zmp_x,zmp_y,zmp_margin_mm,cop_x,cop_y");
  for (const auto& c : cases) {
    ASSERT_TRUE(std::getline(lines, line)) << c.what;
    EXPECT_EQ(line, c.row) << c.what;
  }
  // No line may follow the last case.
  EXPECT_FALSE(std::getline(lines, line)) << "an extra line: " << line;
}

}  // namespace
