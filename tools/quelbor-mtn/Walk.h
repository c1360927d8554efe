// A walk checked against its plan: where the physics robot's body went, how
// its feet slid while they bore weight and how high they swung, against the
// "walk:", "side:" and "turn:" lines of the motion's source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Source.h"
#include "motionfile/MTNFile.h"
#include "service/Design.h"
#include "sim/physics/Balance.h"
#include "sim/scenario/RowSink.h"

namespace mtntool {

// The physics robot's body and feet at each frame.
class BodyLog final : public sim::RowSink {
 public:
  struct Frame {
    uint64_t frame;
    sim::BodyState body;
    std::array<bool, 4> contact;  // leg 1..4's foot touches the ground
  };

  void Begin(const std::vector<sim::Channel>&) override {}
  void Row(uint64_t, const double*, const double*) override {}
  void Body(uint64_t frame, const sim::BodyState& body) override { frames_.push_back({frame, body, {}}); }
  void Footing(uint64_t frame, const sim::Balance& balance, bool contacts) override {
    if (contacts && !frames_.empty() && frames_.back().frame == frame) frames_.back().contact = balance.feet;
  }
  const std::vector<Frame>& Frames() const { return frames_; }

 private:
  std::vector<Frame> frames_;
};

// Where the body went from the frame `from` to the last: forward and
// sideways (mm, to the left) in the frame it started in, its heading change
// (degrees, to the left, over whole turns too) and its largest tilt against
// the floor.
struct Travel {
  double forwardMm = 0, sidewaysMm = 0, headingDeg = 0, tiltDeg = 0;
};
std::optional<Travel> TravelOf(const std::vector<BodyLog::Frame>& frames, uint64_t from);

// The plan of the motion file at `path` (its bytes `mtn`, for design
// `designId`), read from FILE.txt beside it when that source declares
// one and still makes the same bytes. None without such a source; `problem`
// says why a source beside it cannot be used.
std::optional<Source::Plan> PlanBeside(const std::string& path, const std::string& mtn, DesignId designId,
                                       std::string* problem);

// "walk 400 mm, side 0 mm, turn 0°".
std::string PlanText(const Source::Plan& plan);

// Judges the run against the plan: travel, heading, foot slip while a foot
// bears weight and each swinging foot's height at mid-swing. `passStart` is
// the frame the file's first key frame played at. Each failed check is a
// line naming it and the figure measured; `figures` gets the slip and
// clearance seen, for the summary.
std::vector<std::string> JudgePlan(const Source::Plan& plan, const Travel& travel, const MTNFile& file,
                                   DesignId designId, const std::vector<BodyLog::Frame>& frames, uint64_t passStart,
                                   uint64_t end, std::string* figures);

}  // namespace mtntool
