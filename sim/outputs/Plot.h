// The joint angles over time as an SVG picture: one panel per body chain,
// commanded angles solid and measured ones dashed, markers for "GO" and for
// each motion file that played; for a robot with a body also a panel of the
// body's height and tilt. Rows are kept as the
// lowest and highest value per time bucket, and buckets are merged in pairs
// as the run grows, so an hour of robot time costs no more than a minute:
// the picture never holds more than two points per pixel column and joint.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/scenario/RowSink.h"

namespace sim {

class PlotPicture;

// An axis's ticks: the step, 1, 2 or 5 times a power of ten, nearest to
// cutting lo .. hi into `count` parts; with `widen`, lo and hi moved out to
// multiples of it; the multiples within lo .. hi; and the decimals a label
// needs. The pages' axis (niceTicks in web/src/axis.js) gives the same, and
// both are tested against one table (tests/ticks.txt).
struct Ticks {
  double step = 1;
  int decimals = 0;
  double lo = 0, hi = 0;
  std::vector<double> values;
};
Ticks NiceTicks(double lo, double hi, int count, bool widen);

struct PlotText {
  std::string title;     // e.g. the scenario's name
  std::string subtitle;  // e.g. the design and the length of the run
  std::string note;      // how to read the picture; empty: the simulator's
};

class Plot final : public RowSink {
 public:
  // Buckets kept per joint, at least as many as the panels' pixel columns.
  static constexpr size_t kMaxBuckets = 1024;

  // Only frames from .. to are kept and drawn; set before the rows come.
  void SetWindow(uint64_t from, uint64_t to) {
    from_ = from;
    to_ = to;
  }

  void Begin(const std::vector<Channel>& channels) override;
  void Row(uint64_t frame, const double* commanded, const double* measured) override;
  void BeginBody() override;
  void Body(uint64_t frame, const BodyState& body) override;

  // Writes the picture of frames 0 .. lastFrame (within the window); false
  // if the writing failed.
  bool Write(std::FILE* out, const PlotText& text, const std::vector<uint64_t>& goFrames,
             const std::vector<MotionSpan>& motions, uint64_t lastFrame) const;

  uint64_t FramesPerBucket() const { return width_; }

 private:
  friend class PlotPicture;  // writes the picture of the rows kept here
  struct Bucket {
    float lo = 0;
    float hi = 0;
    bool loFirst = true;  // the lowest value came before the highest
    bool any = false;
  };
  static Bucket Merge(const Bucket& a, const Bucket& b);
  static bool SameSeries(const std::vector<Bucket>& a, const std::vector<Bucket>& b);
  static void Put(std::vector<Bucket>& series, size_t b, double value);
  // The bucket of a frame within the window, merging pairs until it fits.
  size_t BucketOf(uint64_t frame);
  void Halve();

  std::vector<Channel> channels_;
  std::vector<std::vector<Bucket>> buckets_;   // commanded, by channel
  std::vector<std::vector<Bucket>> measured_;  // measured, by channel
  bool hasBody_ = false;
  std::vector<std::vector<Bucket>> body_;  // height (mm), roll, pitch (degrees)
  uint64_t width_ = 1;                     // frames per bucket
  uint64_t from_ = 0, to_ = UINT64_MAX;
};

}  // namespace sim
