// The speed and acceleration a joint should not exceed: quelbor-mtn lint
// checks a motion file's steps against them, quelbor-sim every frame sent.
#pragma once

namespace limits {

// A small servo's top speed: 60 degrees in 0.1 s.
inline constexpr double kMaxSpeedDegPerS = 600.0;
// 600 deg/s reached in 30 ms.
inline constexpr double kMaxAccelDegPerS2 = 20000.0;

}  // namespace limits
