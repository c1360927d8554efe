// Watches the frames the robot receives for what the service lets through
// without a word: an angle outside the joint's range, a step faster or a
// change of speed sharper than the joint's limits. It also says where a
// joint that was sent to a target came to rest, when that is not the
// target. Each finding is a line of the account; before "GO" the service's
// own start-up is told as notes, not breaches.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/scenario/Findings.h"
#include "sim/scenario/RowSink.h"

namespace sim {

class Watch final : public RowSink {
 public:
  using NoteFn = std::function<void(uint64_t frame, const std::string& text)>;

  // `motions` (the recorder's) tells which motion a frame belongs to; what
  // the watch tells as a breach is counted in `findings`.
  Watch(NoteFn note, const std::vector<MotionSpan>* motions, Findings* findings);

  // Takes the joints' ranges from the design's robot description.
  void Begin(const std::vector<Channel>& channels) override;
  void Row(uint64_t frame, const double* commanded, const double* measured) override;
  // Tells when the pose first would tip, once per command; on the ideal
  // robot that is a finding, on a robot with a body only a warning (its
  // tip-over is the finding).
  void Footing(uint64_t frame, const Balance& balance, bool contacts) override;

  // A hand moved the joint: its next frame moves on from there.
  void Moved(size_t channel);
  // The service took a "J" for the joint: tell where it comes to rest. Its
  // breaches are told anew for this command.
  void Target(size_t channel, double degrees);
  // Targets set otherwise (a batch, a motion, a restart) end the telling;
  // every joint's breaches are told anew.
  void ForgetTargets();
  // The robot holds no command: every joint that moved to a target rests.
  void Settle();
  // The service's own start-up runs until "GO": notes, not breaches.
  void StartUp(bool on) { startUp_ = on; }

  // The joint has not moved for a while, or since the robot held a command.
  bool Resting(size_t channel) const { return channel < state_.size() && state_[channel].still >= kSettleFrames; }

  // Breaches told.
  uint64_t Breaches() const { return breaches_; }

 private:
  static constexpr int kKinds = 3;  // range, speed, acceleration
  // A joint whose last step was clear and that then stands still is at
  // rest. One that creeps may look still for a while: the frames hold whole
  // micro-radians, and a move that starts or ends at the lowest acceleration
  // keeps an angle for up to 14 frames. Still for a quarter of a second, it
  // rests too.
  static constexpr double kClearStep = 0.0003;  // degrees, about 5 micro-radians
  static constexpr uint64_t kSettleFrames = 32;
  struct State {
    bool started = false;            // a frame was ever sent
    double last = 0;                 // the angle of the previous row, degrees
    double speed[2] = {};            // of the previous two rows, degrees per second
    uint64_t still = kSettleFrames;  // rows in a row without a change, up to kSettleFrames
    uint64_t lastChange = 0;         // the frame of the last row that changed the angle
    double lastStep = 0;             // and how far it changed it, degrees
    double moveFrom = 0;             // where the present move began
    bool hasTarget = false;
    double target = 0;
    bool hasRange = false;  // and limits, from the robot description
    double lower = 0, upper = 0;
    double maxSpeed = 0, maxAccel = 0;
    uint64_t command = 0;        // the command this joint's frames follow
    uint64_t told[kKinds] = {};  // the command + 1 whose breach of each kind was told
  };

  int MotionAt(uint64_t frame) const;
  // Tells where the joint came to rest, when that is not its target.
  void Rested(size_t channel);

  NoteFn note_;
  const std::vector<MotionSpan>* motions_;
  Findings* findings_;
  std::vector<Channel> channels_;
  std::vector<State> state_;
  std::vector<bool> moved_;  // by a hand since the last row
  uint64_t commands_ = 0;
  uint64_t tippingTold_ = 0;  // the command + 1 whose tipping pose was told
  bool startUp_ = true;
  uint64_t breaches_ = 0;
};

}  // namespace sim
