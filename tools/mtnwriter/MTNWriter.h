// Builds the bytes of a motion file: for tests, the sample motions, the
// simulator and fuzz seeds. It can also write deliberately damaged files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/Design.h"

namespace mtn {

struct KeyFrame {
  std::array<int32_t, 3> header{};  // the three header words of the record
  std::vector<int32_t> values;      // micro-radians, one per column
};

struct MotionSpec {
  std::string magic = "MTN0";  // exactly four characters
  std::string name;
  std::string author;
  std::string design;  // the design code, e.g. "PLQ-6000"
  uint16_t frameRate = 30;
  int32_t dataType = 0;
  uint32_t secNum1 = 1, secNum2 = 2, secNum3 = 3;
  std::vector<std::string> locators;
  std::vector<KeyFrame> keyFrames;
  // i[k] after record k; missing entries are written as 0, extra ones ignored.
  std::vector<int32_t> interValues;

  // Unread bytes after the design code and after the last locator: the
  // section sizes then say more than the texts they hold.
  size_t section1Filler = 0;
  size_t section2Filler = 0;

  // Damage for tests: each set field replaces the value the writer would
  // compute, without changing what is laid out; `truncateTo` cuts the
  // result to that many bytes.
  std::optional<uint32_t> secSize1, secSize2, secSize3;
  std::optional<uint16_t> numJoints, numKeyFrames;
  std::optional<size_t> truncateTo;
};

// Throws std::invalid_argument for a text longer than 255 bytes, a magic
// that is not four characters, more than 65535 columns or key frames, or a
// key frame whose value count differs from the locator count.
std::vector<uint8_t> WriteMTN(const MotionSpec& motionSpec);

// A motion description that the given design (0 or 1) accepts: its design code and the
// locators of its motion joint list, no key frames yet.
MotionSpec ForDesign(DesignId designId);

// Degrees to the file's micro-radians, truncated towards zero.
int32_t DegreesToMicro(double degrees);
double MicroToDegrees(int32_t micro);

}  // namespace mtn
