// A run as one HTML page that opens from disk, offline: the robot in 3D
// played back frame by frame, its events and the curves of a chain. The page
// carries its script, the design's robot model and the run's angles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario/RowSink.h"

namespace sim {

struct ViewText {
  std::string title;
  std::string subtitle;
  DesignId design = DesignId::kSecond;
};

class ViewWriter final : public RowSink {
 public:
  // A page keeps at most this many frames, 30 minutes of robot time (about
  // 25 MB of page): a longer run's page shows its beginning and says so.
  static constexpr uint64_t kMaxFrames = 225000;

  void Begin(const std::vector<Channel>& channels) override;
  void Row(uint64_t frame, const double* commanded, const double* measured) override;
  // The physics robot's body, frame by frame.
  void Body(uint64_t frame, const BodyState& body) override;
  // The support polygon, the centre of mass and the ZMP on the ground, kept
  // where they change.
  void Footing(uint64_t frame, const Balance& balance, bool contacts) override;

  // Optional: the body's pose at a frame (Body gives it: the physics
  // robot's, or the ideal robot's tracked over the ground). Without any, the
  // page stands the body where the home posture's feet touch the ground;
  // frames after the last pose given keep it.
  void BodyPoseAt(uint64_t frame, const BodyPoseDeg& pose);
  // An account line, listed in the page at its frame.
  void Event(uint64_t frame, std::string text);

  // The whole page; false if writing failed.
  bool Write(std::FILE* out, const ViewText& text) const;
  // The run's data alone, as the page embeds it (JSON).
  std::string RunJson(const ViewText& text) const;

  uint64_t Frames() const { return channels_.empty() ? 0 : commanded_.size() / channels_.size(); }
  // Whether the run went on past kMaxFrames.
  bool Cut() const { return cut_; }

 private:
  std::vector<Channel> channels_;
  std::vector<int16_t> commanded_;  // 0.01 degree, frame after frame
  std::vector<int16_t> measured_;
  std::vector<BodyPoseDeg> poses_;  // by frame
  // Where the footing changes: frame, margin (0.1 mm, INT32_MIN: none),
  // the centre's x and y, the ZMP's x and y (INT32_MIN: none), the corner
  // count, then x and y of each corner (0.1 mm, on the ground).
  std::vector<int32_t> footing_;
  std::vector<int32_t> lastFooting_;
  std::vector<std::pair<uint64_t, std::string>> events_;
  bool cut_ = false;
};

// The HTML page with its script and the design's robot model around a run's
// JSON.
std::string ViewPage(std::string_view runJson);
// The design's robot model as the page gets it (URDF).
std::string_view ViewRobotDescription(DesignId designId);

// Plays a motion file as the service does: the design boots, then the file
// plays once; the page goes to `outputPath`. Account lines go to `account`.
struct MotionPreview {
  std::string motionPath;
  std::string design = "KTV-3";
  std::string outputPath;
  std::string modulePath;  // empty: the built service
  std::string robot;       // "ideal" or "physics"; empty: ideal
};
bool PreviewMotion(const MotionPreview& preview, const std::function<void(uint64_t, const std::string&)>& account,
                   std::string* error);

}  // namespace sim
