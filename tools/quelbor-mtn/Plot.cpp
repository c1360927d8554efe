/*
 * Draws a motion file's angles as playback sends them. Each column is matched by title to a
 * channel of the design, then every frame from 0 to 2(K−1) becomes one plot row: even frames are
 * key frames, and odd frames are halfway to the next. One MotionSpan marks the key frames, and the
 * subtitle gives the played length.
 */
#include "Plot.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "Columns.h"
#include "sim/outputs/Plot.h"
#include "sim/scenario/Recorder.h"

namespace mtntool {

bool PlotMotion(const MTNFile& file, const std::string& title, std::FILE* out) {
  const std::string code = file.GetDesign();
  // An unknown design code falls back to the first design's channels. A column whose title names
  // no channel keeps -1 and is not drawn.
  const std::vector<sim::Channel> channels = sim::ChannelsOf(DesignOfCode(code).value_or(DesignId::kFirst));
  // The channel of each file column, by its short name; -1 for none.
  std::vector<int> channelOf(static_cast<size_t>(file.GetNumJoints()), -1);
  for (int j = 0; j < file.GetNumJoints(); ++j) {
    const std::string name = TitleForLocator(code, j, file.GetLocator(j));
    for (size_t c = 0; c < channels.size(); ++c) {
      if (channels[c].name == name) channelOf[static_cast<size_t>(j)] = static_cast<int>(c);
    }
  }

  sim::Plot plot;
  plot.Begin(channels);
  // Channels that no column feeds stay NaN in every row.
  std::vector<double> angles(channels.size(), std::numeric_limits<double>::quiet_NaN());
  const auto degrees = [](int64_t micro) { return static_cast<double>(micro) / 1e6 * 180.0 / std::numbers::pi; };
  // Frame 2k is key frame k; the frame between is playback's midpoint.
  const int keyFrames = file.GetNumKeyFrames();
  // With 3 key frames, last is 4 and the frames are 0 to 4; an odd frame f reads key frames f/2
  // and f/2+1, which always exist.
  const uint64_t last = 2 * static_cast<uint64_t>(keyFrames - 1);
  for (uint64_t f = 0; f <= last; ++f) {
    const int k = static_cast<int>(f / 2);
    for (int j = 0; j < file.GetNumJoints(); ++j) {
      const int c = channelOf[static_cast<size_t>(j)];
      if (c < 0) continue;
      const int64_t a = file.GetJointValue(k, j);
      // Integer halving truncates toward zero: from 0 to 3 the midpoint is 1 micro unit.
      const int64_t value = f % 2 == 0 ? a : a + (file.GetJointValue(k + 1, j) - a) / 2;
      angles[static_cast<size_t>(c)] = degrees(value);
    }
    plot.Row(f, angles.data(), nullptr);
  }
  sim::MotionSpan span;
  span.name = file.GetName();
  span.end = last;
  span.ended = true;
  span.passes = 1;
  span.passStarts = {1};  // key frame k at frame 2k
  span.keyFrames = keyFrames;
  char subtitle[160];
  std::snprintf(subtitle, sizeof subtitle, "design code %s, %d key frames, %.3f s as played (16 ms per interval)",
                code.c_str(), keyFrames, static_cast<double>(last) / sim::kFramesPerSecond);
  return plot.Write(out,
                    sim::PlotText{title, subtitle,
                                  "The angles as playback sends them, two frames per key-frame interval; ticks at the "
                                  "key frames."},
                    {}, {span}, last);
}

}  // namespace mtntool
