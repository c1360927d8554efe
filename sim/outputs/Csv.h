// The rows as plain CSV: time in seconds, then each joint's commanded and
// measured angle in degrees (an empty field before the first frame sent);
// for a robot with a body, then its position (metres), roll, pitch and yaw
// (degrees) and whether each foot touches the ground (0 or 1); then the
// stability margin in mm (empty when nothing bears the weight), the ZMP on
// the ground (metres) and its margin (mm), and for a robot with a body the
// centre of pressure of its contacts (metres).
#pragma once

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "sim/physics/Balance.h"
#include "sim/scenario/RowSink.h"

namespace sim {

// "head-tilt" -> "head_tilt_cmd" and "head_tilt_meas".
std::string CsvColumn(const std::string& joint, bool commanded);

class CsvWriter final : public RowSink {
 public:
  explicit CsvWriter(std::FILE* out) : out_(out) {}
  void Begin(const std::vector<Channel>& channels) override;
  void Row(uint64_t frame, const double* commanded, const double* measured) override;
  void BeginBody() override;
  void Body(uint64_t frame, const BodyState& body) override;
  void Footing(uint64_t frame, const Balance& balance, bool contacts) override;

 private:
  std::FILE* out_;
  size_t columns_ = 0;
  std::string header_;  // written with the first row
  bool hasBody_ = false;
  BodyState body_;
  double marginMm_ = std::numeric_limits<double>::quiet_NaN();
  Point2 zmp_{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()}, cop_ = zmp_;
  double zmpMarginMm_ = std::numeric_limits<double>::quiet_NaN();
  std::string line_;
};

}  // namespace sim
