// A per-joint table keyed by joint key. Every key exists and starts at zero,
// so a lookup is one indexed load: the ready cycle walks no tree.
#pragma once

#include <array>
#include <cstdint>

using JointKey = uint8_t;

template <class T>
class JointTable {
 public:
  T& operator[](JointKey key) { return value_[key]; }
  const T& operator[](JointKey key) const { return value_[key]; }

 private:
  std::array<T, 256> value_{};
};
