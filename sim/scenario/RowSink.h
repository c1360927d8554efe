// What the outputs receive from a run: one row per frame, the body of a
// robot that has one, how each pose stands, and the motions that played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/host/BodyPose.h"
#include "sim/scenario/Channel.h"

namespace sim {

struct Balance;

// Receives the rows, frame after frame.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void Begin(const std::vector<Channel>& channels) = 0;
  // Angles in degrees, one per channel; commanded is NaN until a frame was
  // ever sent for that joint.
  virtual void Row(uint64_t frame, const double* commanded, const double* measured) = 0;
  // A robot with a body (the physics robot): BeginBody once right after
  // Begin, then Body with the frame's body state before each Row. The ideal
  // robot gets no BeginBody, and Body with where its body stands over the
  // ground, tracked from the feet that bear weight.
  virtual void BeginBody() {}
  virtual void Body(uint64_t frame, const BodyState& body) {
    (void)frame;
    (void)body;
  }
  // How the frame's pose stands, before each Row: on the ideal robot, its
  // angles on level ground with the body level, placed on the ground where
  // the body stands; on a robot with a body, on what touches the ground
  // (`contacts`). Its ZMP is that of the frame 16 ms before (kZmpStepSeconds).
  virtual void Footing(uint64_t frame, const Balance& balance, bool contacts) {
    (void)frame;
    (void)balance;
    (void)contacts;
  }
};

struct MotionSpan {
  std::string name;
  uint64_t begin = 0;
  uint64_t end = 0;
  int passes = 0;
  bool ended = false;  // false: still playing when the run ended
  // The first frame of each pass, and the key frames of the file: key frame
  // k >= 1 of a pass is the frame passStart + 2k - 1.
  std::vector<uint64_t> passStarts;
  int keyFrames = 0;
};

}  // namespace sim
