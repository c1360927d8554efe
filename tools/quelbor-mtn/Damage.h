// A motion file's faults in words: the fields that lie outside it, the
// sections laid over each other, and why a design's loader refuses it.
#pragma once

#include <string>

#include "motionfile/MTNFile.h"
#include "motionfile/Verdict.h"

namespace mtntool {

// Why the commands that walk a file cannot show it, or empty: a field that
// lies outside the bytes, or a section that begins inside the one before it
// (a section size of 0, as in a file of zeros). The loader reads such a file
// as laid over itself; the writer makes one only when a test asks it to.
std::string Damaged(const MTNFile& f);

// When a file that does not load holds text, it is most likely a motion's
// source given where its motion file belongs: "a motion source (text), not a
// motion file; make one with: quelbor-mtn make PATH -o NAME.mtn". Else empty.
std::string MotionSource(const std::string& path, const MTNFile& file);

// The loader's verdict on `file` for a design, in words; empty when it loads.
std::string RefusalReason(const MTNFile& file, const MTNVerdict& v, DesignId designId);

}  // namespace mtntool
