// The protocols' frame: the robot plays one frame of every command vector
// each 8 ms, and robot time in seconds is frame / 125.
#pragma once

namespace sim {

inline constexpr double kFramesPerSecond = 125.0;
inline constexpr double kFrameSeconds = 1.0 / kFramesPerSecond;

}  // namespace sim
