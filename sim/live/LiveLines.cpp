/*
 * Formats the text lines the live server sends. LastRow, fed as a RowSink, copies the latest
 * commanded and measured angles, body state and footing, and the line builders read from it. Begin
 * must run before Row, since Row copies as many values as Begin sized for. Seconds stamps each
 * line from a frame count.
 */
#include "sim/live/LiveLines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/host/Number.h"

namespace sim {

void LastRow::Begin(const std::vector<Channel>& channels) {
  // Commanded angles start as NaN so JointsLine prints "-" until a first command; measured angles
  // start at 0.
  commanded_.assign(channels.size(), std::nan(""));
  measured_.assign(channels.size(), 0.0);
}

void LastRow::Row(uint64_t frame, const double* commanded, const double* measured) {
  frame_ = frame;
  any_ = true;
  // Reads commanded_.size() values from each pointer, so both arrays must hold at least that many.
  std::copy(commanded, commanded + commanded_.size(), commanded_.begin());
  std::copy(measured, measured + measured_.size(), measured_.begin());
}

void LastRow::Footing(uint64_t, const Balance& balance, bool) {
  hasFooting_ = true;
  marginMm_ = balance.marginMm;
  centre_ = balance.centre;
  // Assigned into the storage it has: no allocation once the polygon had its corners.
  polygon_.assign(balance.polygon.begin(), balance.polygon.end());
}

std::string Seconds(uint64_t frame) {
  char buf[32];
  // The frame count divided by kFramesPerSecond, shown with three decimals.
  std::snprintf(buf, sizeof(buf), "%.3f", static_cast<double>(frame) / kFramesPerSecond);
  return buf;
}

std::string ChainsLine() {
  std::string line = "chains";
  for (int c = 0; c < kNumChains; ++c) {
    // The first chain follows a space and the rest are joined by '|', as in "chains A|B".
    line += c == 0 ? " " : "|";
    line += ChainName(c);
  }
  return line;
}

std::string ChannelsLine(const std::vector<Channel>& channels) {
  std::string line = "channels";
  for (const Channel& c : channels) {
    line += " ";
    line += c.name;
    line += ":";
    line += std::to_string(c.key);
    line += ":";
    line += std::to_string(c.chain);
  }
  return line;
}

std::string FilesLine(const FolderReader::Snapshot& files) {
  std::string line = "files";
  // Only files that were read appear; those too large or left out by the byte limit do not.
  for (const auto& [name, bytes] : files.files) line += " " + name;
  return line;
}

std::string JointsLine(uint64_t frame, const LastRow& row) {
  std::string line = "joints " + Seconds(frame);
  const auto put = [&line](double v) {
    if (std::isnan(v)) {
      line += " -";
      return;
    }
    char buf[32];
    std::snprintf(buf, sizeof(buf), " %.2f", v);
    line += buf;
  };
  const std::vector<double>& c = row.commanded();
  const std::vector<double>& m = row.measured();
  // Commanded and measured values alternate per channel, stopping at the shorter vector.
  for (size_t i = 0; i < c.size() && i < m.size(); ++i) {
    put(c[i]);
    put(m[i]);
  }
  return line;
}

std::string BodyLine(uint64_t frame, const BodyState& b) {
  const BodyAngles a = AnglesOf(b);
  char buf[160];
  // The robot reports front left, front right, rear left, rear right; legs 1 to 4
  // are front left, rear left, front right, rear right.
  std::snprintf(buf, sizeof(buf), "body %s %.4f %.4f %.4f %.2f %.2f %.2f %d %d %d %d", Seconds(frame).c_str(),
                b.position[0], b.position[1], b.position[2], a.roll, a.pitch, a.yaw, b.footContact[0] ? 1 : 0,
                b.footContact[2] ? 1 : 0, b.footContact[1] ? 1 : 0, b.footContact[3] ? 1 : 0);
  return buf;
}

std::string FootingLine(uint64_t frame, const LastRow& row) {
  std::string line = "footing " + Seconds(frame) + " ";
  // When AppendFixed returns false, as it may for a NaN margin, "-" is shown instead.
  if (!AppendFixed(line, row.marginMm(), 1)) line += "-";
  const auto put = [&line](const Point2& p) {
    for (const double metres : p) {
      line += ' ';
      AppendFixed(line, metres, 4);
    }
  };
  put(row.centre());
  // The centre comes first, then each corner, every coordinate with four decimals.
  for (const Point2& corner : row.polygon()) put(corner);
  return line;
}

std::string StatsLine(const ServerStats& s, const RunningSpread& intervals, const RunningSpread& delays,
                      uint64_t accountDropped) {
  // Each spread is described in its own unit, followed by the server's message counters and the
  // count of account lines that were dropped.
  return "stats ready-interval " + intervals.Describe("ms") + "; command-to-frame " + delays.Describe("frames") +
         "; messages " + std::to_string(s.received) + " busy " + std::to_string(s.busy) + " refused " +
         std::to_string(s.refused) + " dropped " + std::to_string(s.dropped) + "; account-dropped " +
         std::to_string(accountDropped);
}

}  // namespace sim
