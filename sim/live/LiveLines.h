// The lines the live server sends about the robot, built from the run's
// state; the wording of each is listed in Live.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/live/FolderReader.h"
#include "sim/live/RunningSpread.h"
#include "sim/live/Server.h"
#include "sim/physics/Balance.h"
#include "sim/scenario/Recorder.h"

namespace sim {

// Keeps the last row of angles, which the joint stream samples.
class LastRow : public RowSink {
 public:
  void Begin(const std::vector<Channel>& channels) override;
  void Row(uint64_t frame, const double* commanded, const double* measured) override;
  // The frame of the last row; whether any came.
  uint64_t frame() const { return frame_; }
  bool any() const { return any_; }
  void BeginBody() override { hasBody_ = true; }
  void Body(uint64_t, const BodyState& body) override { body_ = body; }
  void Footing(uint64_t frame, const Balance& balance, bool contacts) override;
  const std::vector<double>& commanded() const { return commanded_; }
  const std::vector<double>& measured() const { return measured_; }
  bool hasBody() const { return hasBody_; }
  const BodyState& body() const { return body_; }
  // What bore the weight in the last row: the margin (mm, NaN when nothing
  // did), the centre of mass on the ground and the support polygon (metres).
  bool hasFooting() const { return hasFooting_; }
  double marginMm() const { return marginMm_; }
  const Point2& centre() const { return centre_; }
  const std::vector<Point2>& polygon() const { return polygon_; }

 private:
  std::vector<double> commanded_;
  std::vector<double> measured_;
  uint64_t frame_ = 0;
  bool any_ = false;
  bool hasBody_ = false;
  BodyState body_;
  bool hasFooting_ = false;
  double marginMm_ = 0;
  Point2 centre_{};
  std::vector<Point2> polygon_;
};

// Robot time with millisecond digits, as every stamped line shows it.
std::string Seconds(uint64_t frame);

std::string ChainsLine();
// Each joint's name, key and chain (an index into the chains line).
std::string ChannelsLine(const std::vector<Channel>& channels);
std::string FilesLine(const FolderReader::Snapshot& files);
std::string JointsLine(uint64_t frame, const LastRow& row);
// The body's position in metres, its roll, pitch and yaw in degrees, and
// legs 1 to 4 on the ground (1) or not (0).
std::string BodyLine(uint64_t frame, const BodyState& body);
// The margin in mm ("-" when nothing bears the weight), the centre of mass
// on the ground and the support polygon's corners, metres.
std::string FootingLine(uint64_t frame, const LastRow& row);
// Ready intervals in milliseconds and command delays in frames, since the
// server started; the account lines that standard output did not take.
std::string StatsLine(const ServerStats& server, const RunningSpread& intervals, const RunningSpread& delays,
                      uint64_t accountDropped);

}  // namespace sim
