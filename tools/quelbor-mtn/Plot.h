// quelbor-mtn plot: a motion file drawn on its own time axis, as playback
// sends it (two frames per key-frame interval), with its key frames marked.
#pragma once

#include <cstdio>
#include <string>

#include "motionfile/MTNFile.h"

namespace mtntool {

// `file` must be in bounds with at least one key frame. False when writing fails.
bool PlotMotion(const MTNFile& file, const std::string& title, std::FILE* out);

}  // namespace mtntool
