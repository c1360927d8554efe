// The loaded motion: the file's bytes, owned, and the play position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "motionfile/MTNFile.h"

struct MTNMotion {
  MTNMotion() = default;
  ~MTNMotion();
  MTNMotion(const MTNMotion&) = delete;
  MTNMotion& operator=(const MTNMotion&) = delete;

  MTNFile File() const { return MTNFile(bytes, size); }
  // Joint angle of column j in key frame k, from the layout found at load.
  int32_t JointValue(int k, int j) const;

  uint8_t* bytes = nullptr;  // from NewMemory
  size_t size = 0;
  int32_t keyFrame = 0;
  // Found once at load, so that playback does not walk the sections again.
  size_t firstRecord = 0;
  size_t recordStride = 0;
  int numKeyFrames = 0;
};
