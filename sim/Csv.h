// The rows as plain CSV: time in seconds, then each joint's commanded and
// measured angle in degrees (an empty field before the first frame sent).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sim/Recorder.h"

namespace sim {

// "head-tilt" -> "head_tilt_cmd" and "head_tilt_meas".
std::string CsvColumn(const std::string& joint, bool commanded);

class CsvWriter final : public RowSink {
 public:
  explicit CsvWriter(std::FILE* out) : out_(out) {}
  void Begin(const std::vector<Channel>& channels) override;
  void Row(uint64_t frame, const double* commanded, const double* measured) override;

 private:
  std::FILE* out_;
  size_t columns_ = 0;
  std::string line_;
};

}  // namespace sim
