// Whether a motion file plays on a design: the one rule that the loader and
// quelbor-mtn both apply.
#pragma once

#include <cstddef>

#include "motionfile/MTNFile.h"
#include "service/Design.h"

namespace mtn {

// Playback steps from one key frame to the next.
inline constexpr int kMinKeyFrames = 2;

// The key-frame count is a 16-bit field.
inline constexpr size_t kMaxKeyFrames = 65535;
// The largest motion file that a design can load, 6,297,302 bytes: the file
// header, the name, the author and the design code at their longest, the
// section 2 header and the locators of the most columns a design has at
// their longest, the section 3 header, and kMaxKeyFrames records of those
// columns with a value between each two. A larger file is refused unread.
inline constexpr size_t kMaxFileBytes = [] {
  constexpr auto columns = static_cast<size_t>(design::kMaxMotionJoints);
  constexpr size_t pstring = 1 + MTNFile::kMaxText;
  return MTNFile::kSection1 + 8 + 3 * pstring + 10 + columns * pstring + 12 + kMaxKeyFrames * (12 + 4 * columns + 4) -
         4;
}();
static_assert(kMaxFileBytes == 6297302);

// The first fault of the file for design `t`: out of bounds, then the design
// code, the column count, each locator, the key-frame count. Texts compare
// whole, length and bytes: a NUL inside does not end them.
MTNVerdict Judge(const MTNFile& file, const design::Descriptor& t);

}  // namespace mtn
