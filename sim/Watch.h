// Watches the frames the robot receives for what the service lets through
// without a word: an angle outside the joint's range, a step faster or a
// change of speed sharper than the joint's limits (those quelbor-mtn lint
// uses). It also says where a joint that was sent to a target came to rest,
// when that is not the target. Each finding is a line of the account.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/Recorder.h"

namespace sim {

class Watch final : public RowSink {
 public:
  using NoteFn = std::function<void(uint64_t frame, const std::string& text)>;

  // `motions` (the recorder's) tells which motion a frame belongs to.
  Watch(NoteFn note, const std::vector<MotionSpan>* motions);

  // Takes the joints' ranges from the design's robot description.
  void Begin(const std::vector<Channel>& channels) override;
  void Row(uint64_t frame, const double* commanded, const double* measured) override;

  // A hand moved the joint: its next frame moves on from there.
  void Moved(size_t channel);
  // The service took a "J" for the joint: tell where it comes to rest.
  void Target(size_t channel, double degrees);
  // Targets set otherwise (a batch, a motion, a restart) end the telling.
  void ForgetTargets();

  // Breaches found, also those beyond the first per joint and motion.
  uint64_t Breaches() const { return breaches_; }

 private:
  struct State {
    bool started = false;  // a frame was ever sent
    double last = 0;       // the angle of the previous row, degrees
    double speed[2] = {};  // of the previous two rows, degrees per second
    bool moving = false;   // the previous row changed the angle
    double moveFrom = 0;   // where the present move began
    bool hasTarget = false;
    double target = 0;
    bool hasRange = false;  // and limits, from the robot description
    double lower = 0, upper = 0;
    double maxSpeed = 0, maxAccel = 0;
    std::vector<int> reported;  // motion indices (-1: outside any) with a breach told
  };

  int MotionAt(uint64_t frame) const;
  void Breach(uint64_t frame, size_t channel, const std::string& what);

  NoteFn note_;
  const std::vector<MotionSpan>* motions_;
  std::vector<Channel> channels_;
  std::vector<State> state_;
  std::vector<bool> moved_;  // by a hand since the last row
  uint64_t breaches_ = 0;
};

}  // namespace sim
