// The readable name of a driven joint, by joint key, shared by the
// simulator's outputs and the motion-file tool so both speak the same words.
#pragma once

#include <cstdint>
#include <string>

namespace joints {

inline std::string NameOfKey(uint8_t key) {
  switch (key) {
    case 1:
      return "head-tilt";
    case 2:
      return "head-pan";
    case 3:
      return "head-roll";
    case 4:
      return "mouth";
    case 51:
      return "tail1";
    case 52:
      return "tail2";
    default:
      return "leg" + std::to_string(key / 10) + "-j" + std::to_string(key % 10);
  }
}

}  // namespace joints
