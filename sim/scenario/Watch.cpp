#include "sim/scenario/Watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "service/Vocabulary.h"
#include "sim/host/Frame.h"
#include "sim/host/Joints.h"
#include "sim/host/Number.h"
#include "sim/physics/Balance.h"
#include "sim/physics/RobotDescription.h"

namespace sim {
namespace {

// Below the hundredth of a degree that the account shows.
constexpr double kShortBy = 0.005;

}  // namespace

Watch::Watch(NoteFn note, const std::vector<MotionSpan>* motions, Findings* findings)
    : note_(std::move(note)), motions_(motions), findings_(findings) {}

void Watch::Begin(const std::vector<Channel>& channels) {
  channels_ = channels;
  state_.assign(channels.size(), State{});
  moved_.assign(channels.size(), false);
  // The locators tell the design.
  const DesignId designId =
      channels.empty() ? DesignId::kFirst : DesignOfLocator(channels.front().locator).value_or(DesignId::kFirst);
  std::vector<JointRange> limits;
  std::string error;
  if (!JointLimits(designId, &limits, &error)) {
    note_(0, "watch: no joint limits to check (" + error + ")");
    return;
  }
  for (const JointRange& r : limits) {
    for (size_t c = 0; c < channels.size(); ++c) {
      if (r.name != channels[c].name) continue;
      state_[c].hasRange = true;
      state_[c].lower = r.lowerDeg;
      state_[c].upper = r.upperDeg;
      state_[c].maxSpeed = r.maxSpeedDegPerS;
      state_[c].maxAccel = r.maxAccelDegPerS2;
    }
  }
}

void Watch::Footing(uint64_t frame, const Balance& balance, bool contacts) {
  // The ideal robot's tipping is judged over time; a robot with a body
  // shows its own, and its pose's is a warning.
  const bool tips = contacts ? balance.WouldTip() : balance.tips;
  if (startUp_ || !tips || tippingTold_ == commands_ + 1) return;
  tippingTold_ = commands_ + 1;
  const std::string text = contacts ? balance.Describe() : balance.DescribeTipping();
  note_(frame, text);
  if (!contacts) findings_->Add(Finding::kTipping, frame, text);
}

void Watch::Moved(size_t channel) {
  if (channel < moved_.size()) moved_[channel] = true;
}

void Watch::Target(size_t channel, double degrees) {
  if (channel >= state_.size()) return;
  state_[channel].hasTarget = true;
  state_[channel].target = degrees;
  state_[channel].command = ++commands_;
}

void Watch::ForgetTargets() {
  ++commands_;
  for (State& s : state_) {
    s.hasTarget = false;
    s.command = commands_;
  }
}

void Watch::Settle() {
  for (size_t c = 0; c < state_.size(); ++c) {
    State& s = state_[c];
    if (s.still >= kSettleFrames) continue;
    s.still = kSettleFrames;
    Rested(c);
  }
}

void Watch::Rested(size_t channel) {
  State& s = state_[channel];
  if (!s.hasTarget) return;
  s.hasTarget = false;
  const double off = s.target - s.last;
  if (std::fabs(off) < kShortBy) return;
  const bool shortOf = (off > 0) == (s.last > s.moveFrom);
  note_(s.lastChange, channels_[channel].name + " rests at " + Fixed(s.last, 2) + "°, " + Fixed(std::fabs(off), 2) +
                          "° " + (shortOf ? "short of " : "beyond ") + Fixed(s.target, 2) + "°");
}

int Watch::MotionAt(uint64_t frame) const {
  for (size_t i = motions_->size(); i-- > 0;) {
    const MotionSpan& m = (*motions_)[i];
    if (frame < m.begin) continue;
    return !m.ended || frame <= m.end ? static_cast<int>(i) : -1;
  }
  return -1;
}

void Watch::Row(uint64_t frame, const double* commanded, const double* measured) {
  for (size_t c = 0; c < channels_.size(); ++c) {
    const double angle = commanded[c];
    if (std::isnan(angle)) continue;
    State& s = state_[c];
    // The first frame, and the first after a hand moved the joint, leave
    // from where the joint stands.
    if (!s.started || moved_[c]) {
      s.started = true;
      s.last = measured[c];
      s.still = kSettleFrames;
      moved_[c] = false;
    }
    const bool changed = angle != s.last;
    const double speed = (angle - s.last) * kFramesPerSecond;
    // Over two frames, as lint measures it across a key-frame interval.
    const double accel = std::fabs(speed - s.speed[0]) * kFramesPerSecond / 2;

    // Each kind is told once per joint and command (a motion, a "J", a
    // batch), so that one kind never hides another.
    std::string what;
    bool kinds[kKinds] = {};
    const auto add = [&](Finding kind, const std::string& part) {
      const auto k = static_cast<size_t>(kind);
      if (s.told[k] == s.command + 1) return;
      s.told[k] = s.command + 1;
      kinds[k] = true;
      what += (what.empty() ? "" : " and ") + part;
    };
    if (s.hasRange && (angle < s.lower - 1e-9 || angle > s.upper + 1e-9)) {
      add(Finding::kRange,
          "at " + Fixed(angle, 2) + "°, outside its range " + Fixed(s.lower, 2) + "° … " + Fixed(s.upper, 2) + "°");
    }
    if (s.hasRange && std::fabs(speed) > s.maxSpeed) {
      add(Finding::kSpeed, "moves at " + Fixed(std::fabs(speed), 0) + "°/s (" + Fixed(angle - s.last, 2) +
                               "° in one frame), above the limit of " + Fixed(s.maxSpeed, 0) + "°/s");
    }
    if (s.hasRange && accel > s.maxAccel) {
      add(Finding::kAcceleration,
          "accelerates at " + Fixed(accel, 0) + "°/s², above the limit of " + Fixed(s.maxAccel, 0) + "°/s²");
    }
    if (!what.empty()) {
      const int motion = MotionAt(frame);
      const std::string text = (startUp_ ? "start-up note: " : "breach: ") + channels_[c].name + " " + what +
                               (motion >= 0 ? " (in " + (*motions_)[static_cast<size_t>(motion)].name + ")" : "");
      note_(frame, text);
      if (!startUp_) {
        ++breaches_;
        for (size_t k = 0; k < kKinds; ++k) {
          if (kinds[k]) findings_->Add(static_cast<Finding>(k), frame, text);
        }
      }
    }

    if (changed) {
      if (s.still >= kSettleFrames) s.moveFrom = s.last;
      s.still = 0;
      s.lastChange = frame;
      s.lastStep = std::fabs(angle - s.last);
    } else if (s.still < kSettleFrames) {
      // A clear step and then none is a stop; a joint that creeps may only
      // look still, until it has been for long enough.
      s.still = s.lastStep >= kClearStep ? kSettleFrames : s.still + 1;
      if (s.still == kSettleFrames) Rested(c);
    }
    s.last = angle;
    s.speed[0] = s.speed[1];
    s.speed[1] = speed;
  }
}

}  // namespace sim
