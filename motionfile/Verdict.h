// Whether a motion file plays on a design: the one rule that the loader and
// quelbor-mtn both apply.
#pragma once

#include "motionfile/MTNFile.h"
#include "service/Design.h"

namespace mtn {

// Playback steps from one key frame to the next.
inline constexpr int kMinKeyFrames = 2;

// The first fault of the file for design `t`: out of bounds, then the design
// code, the column count, each locator, the key-frame count. Texts compare
// whole, length and bytes: a NUL inside does not end them.
MTNVerdict Judge(const MTNFile& file, const design::Tables& t);

}  // namespace mtn
