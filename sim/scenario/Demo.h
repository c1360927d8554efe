// The tour that quelbor-sim runs when given no scenario.
#pragma once

namespace sim {

// The second design boots; single joints move with "V", "A" and "J"; one
// batch crouches the robot; then three sample motions play, the second
// twice, and the last walks.
extern const char* const kDemoTour;

// The sample motions the tour plays, and the folder of the second design's
// samples inside the build's samples folder.
extern const char* const kDemoMotions[3];
inline constexpr const char* kDemoSamplesFolder = "plq6000";

}  // namespace sim
