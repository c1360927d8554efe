// Follows a run as it happens, from the trace events and the scenario lines:
// one row per frame with every joint's commanded and measured angle (for the
// CSV and the plot), a readable account of what happened, and the moments
// worth marking: "GO", and the start and end of each motion file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/host/Frame.h"
#include "sim/host/Host.h"
#include "sim/host/Trace.h"
#include "sim/physics/Balance.h"
#include "sim/scenario/Findings.h"
#include "sim/scenario/RowSink.h"
#include "sim/scenario/Scenario.h"

namespace sim {

inline constexpr uint64_t kStallFrames = 63;  // more than half a second; also a foot off the ground that long

class Watch;
class BodyModel;
class GroundTracker;
class ZmpTracker;

class Recorder final : public LineObserver {
 public:
  // Receives each account line with the frame it happened at.
  using AccountFn = std::function<void(uint64_t frame, const std::string& text)>;

  Recorder(Host& host, AccountFn account);
  ~Recorder() override;

  void AddSink(RowSink* sink) { sinks_.push_back(sink); }
  // Every log line of the service in the account, not only failures.
  void ShowLog(bool on) { showLog_ = on; }
  // The tilt against the floor past which a robot with a body has fallen.
  void SetMaxTilt(double degrees) { maxTilt_ = degrees; }
  // Tells the watch of targets and of joints moved by hand.
  void SetWatch(Watch* watch) { watch_ = watch; }
  // An account line from elsewhere, in its place among the recorder's own.
  void Note(uint64_t frame, const std::string& text) { Account(frame, text); }

  // The trace listener.
  void OnEvent(const Event& e);
  // A command is about to run; its account line is held until it ran.
  void BeforeCommand(const Command& c) override;
  void TimePassed() override { Sync(); }
  // After the command: `ok` false drops its account line and undoes what it
  // began. Catches up with the clock.
  void AfterCommand(const Command& c, bool ok) override;
  // Catches the rows up with the robot's clock.
  void CatchUp() { Sync(); }
  // Writes the rows up to the robot's clock and a last row at that frame.
  void Finish();

  uint64_t Frames() const { return clock_; }
  uint64_t Rows() const { return rows_; }
  const std::vector<Channel>& Channels() const { return channels_; }
  // Degrees by channel as the robot's clock stands: the last frame sent, and
  // what the robot measures now (a vector later than the last row's).
  const std::vector<double>& Commanded() const { return commanded_; }
  const std::vector<double>& Measured() const { return measured_; }
  const std::vector<uint64_t>& GoFrames() const { return goFrames_; }
  const std::vector<MotionSpan>& Motions() const { return motions_; }
  // Commands and motion files the service dropped, ignored or refused, and
  // what the watch found.
  uint64_t Refusals() const { return findings_.Count(Finding::kRefusal); }
  Findings& findings() { return findings_; }
  const Findings& findings() const { return findings_; }
  bool HasBody() const { return hasBody_; }

 private:
  struct HeldEntry {
    int channel;
    uint32_t first;  // in values_
    uint32_t count;
  };
  struct HeldVector {
    uint32_t firstEntry;
    uint32_t entries;
    uint32_t frames;
  };

  void Setup();
  void Sync();
  void EmitRows(uint64_t end);
  void SampleMeasured();
  void Account(uint64_t frame, std::string text);
  void FlushPendingLine();
  void SettleWhenIdle();
  std::string JointName(int64_t key) const;
  int ChannelOfKey(int64_t key) const;  // -1: none
  int ChannelOfLocator(std::string_view locator) const;
  std::string Describe(const Command& c, bool* refused) const;
  void Refused(uint64_t frame, const std::string& text);
  void Approached(const Event& e);
  void OnLog(const Event& e);
  void OnReport(const Event& e);
  // What a robot with a body did in the frame: falls, tip-over and stalls.
  void WatchBody(uint64_t frame, const Robot::FrameRecord& record);
  void WatchFall(uint64_t frame, const Robot::FrameRecord& record);
  // Puts the model in the commanded pose; whether an angle changed.
  bool PoseCommanded();
  void AccountTrackingErrors();
  // The ideal robot's balance in the row's pose.
  const Balance& IdealFooting();
  // The ideal robot at `row`: its body tracked over the ground, its balance
  // there with the ZMP, told to the sinks.
  void IdealRow(uint64_t row);
  // The ZMP of the robot with a body, from its own motion, into `balance`.
  void MeasuredZmp(const Robot::FrameRecord& record, Balance* balance);

  Host& host_;
  AccountFn account_;
  std::vector<RowSink*> sinks_;
  bool showLog_ = false;
  Watch* watch_ = nullptr;
  Findings findings_;
  bool pendingRefused_ = false;
  std::string motionBefore_;  // requestedMotion_ before a play line, to undo it
  bool setUp_ = false;
  DesignId design_ = DesignId::kSecond;

  std::vector<Channel> channels_;
  std::vector<PrimitiveId> ids_;       // by channel
  std::vector<int> channelOfId_;       // by primitive id - first id
  std::vector<int32_t> commandedRaw_;  // micro-radians, by channel
  std::vector<double> commanded_;      // degrees, NaN until commanded
  std::vector<double> measured_;       // degrees
  std::vector<double> speedLimit_;     // degrees per second from a "V" line since "GO", NaN unknown

  uint64_t clock_ = 0;  // first frame without a row yet
  uint64_t rows_ = 0;
  std::vector<HeldVector> held_;
  std::vector<HeldEntry> heldEntries_;
  std::vector<int32_t> values_;

  bool havePending_ = false;
  uint64_t pendingFrame_ = 0;
  std::string pendingText_;
  std::string requestedMotion_;  // the name of the last play command
  bool playing_ = false;
  bool ready_ = false;  // "GO" came since the last lifecycle line: "J" and files are taken

  // From a play line to the motion's first report: the approach, and the
  // channels that move in it.
  bool approaching_ = false;
  uint64_t approachFrom_ = 0;
  std::vector<bool> approachMoved_;

  bool hasBody_ = false;
  BodyState body_;
  std::vector<double> rowMeasured_;  // degrees, of the row being written
  bool tipped_ = false;
  double maxTilt_ = kFallenDegrees;
  bool fallen_ = false;
  std::array<bool, 4> poseFeet_{};      // leg 1..4's foot bears weight in the commanded pose
  std::array<uint64_t, 4> footOff_{};   // frames in a row that such a foot was off the ground
  std::vector<uint64_t> strainFrames_;  // by channel: frames in a row at a limit
  std::vector<uint8_t> strainKind_;     // by channel: what the last of them pushed against
  std::vector<double> largestError_;    // by channel, degrees
  std::vector<uint64_t> largestErrorFrame_;
  // Errors count from "GO" on: in the start-up the service starts each
  // posture from where the joints sagged, so it trails by design.
  uint64_t trackFrom_ = UINT64_MAX;

  std::unique_ptr<BodyModel> model_;  // the ideal robot's kinematics: its balance, or which feet a pose stands on
  std::vector<int> modelJoint_;       // by channel: the model's joint, -1 for none
  std::vector<double> pose_;          // radians, in the model's joint order
  bool posed_ = false;
  Balance footing_;
  bool footed_ = false;  // footing_ holds a stance of the ideal robot
  std::unique_ptr<GroundTracker> ground_;
  std::unique_ptr<ZmpTracker> zmp_;

  std::vector<uint64_t> goFrames_;
  std::vector<MotionSpan> motions_;
};

}  // namespace sim
