/*
 * CsvWriter builds its header as Begin and BeginBody are called, keeps the latest body state and
 * balance from Body and Footing, and writes one line per Row using whatever was stored last. The
 * header reaches the file only with the first row, when the balance columns are appended, so they
 * land after the joint and body columns whatever order the setup calls came in. Begin must precede
 * BeginBody, since Begin replaces the header that BeginBody extends.
 */
#include "sim/outputs/Csv.h"

#include "sim/host/Frame.h"
#include "sim/host/Number.h"
#include "sim/physics/Balance.h"

namespace sim {

// Each dash becomes an underscore before the suffix, e.g. "front-left-hip" with commanded false
// gives "front_left_hip_meas".
std::string CsvColumn(const std::string& joint, bool commanded) {
  std::string out = joint;
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out + (commanded ? "_cmd" : "_meas");
}

// Replaces any header built so far, so body columns added before this call would be lost.
void CsvWriter::Begin(const std::vector<Channel>& channels) {
  columns_ = channels.size();
  std::string header = "time_s";
  for (const Channel& c : channels) {
    header += ',' + CsvColumn(c.name, true);
    header += ',' + CsvColumn(c.name, false);
  }
  header_ = header;
}

void CsvWriter::BeginBody() {
  hasBody_ = true;
  header_ += ",base_x,base_y,base_z,base_roll,base_pitch,base_yaw";
  for (int leg = 1; leg <= 4; ++leg) header_ += ",contact_leg" + std::to_string(leg);
}

// Only the latest state is kept; rows before the first call write a default BodyState.
void CsvWriter::Body(uint64_t, const BodyState& body) { body_ = body; }

// These stay NaN, their initial values, until the first call.
void CsvWriter::Footing(uint64_t, const Balance& balance, bool) {
  marginMm_ = balance.marginMm;
  zmp_ = balance.zmp;
  zmpMarginMm_ = balance.zmpMarginMm;
  cop_ = balance.cop;
}

void CsvWriter::Row(uint64_t frame, const double* commanded, const double* measured) {
  // The header is non-empty only until the first row is written; it is cleared after, so it is
  // written once.
  if (!header_.empty()) {
    header_ += std::string(",margin_mm,zmp_x,zmp_y,zmp_margin_mm") + (hasBody_ ? ",cop_x,cop_y\n" : "\n");
    std::fwrite(header_.data(), 1, header_.size(), out_);
    header_.clear();
  }
  line_.clear();
  AppendFixed(line_, static_cast<double>(frame) / kFramesPerSecond, 3);
  // Both arrays must hold columns_ values, the channel count given to Begin.
  for (size_t c = 0; c < columns_; ++c) {
    line_.push_back(',');
    AppendFixed(line_, commanded[c], 3);
    line_.push_back(',');
    AppendFixed(line_, measured[c], 3);
  }
  if (hasBody_) {
    // Metres to a tenth of a millimetre.
    for (double metres : body_.position) {
      line_.push_back(',');
      AppendFixed(line_, metres, 4);
    }
    const BodyAngles a = AnglesOf(body_);
    for (double degrees : {a.roll, a.pitch, a.yaw}) {
      line_.push_back(',');
      AppendFixed(line_, degrees, 3);
    }
    // Legs 1 to 4 are front left, rear left, front right, rear right.
    for (const size_t foot : {size_t{0}, size_t{2}, size_t{1}, size_t{3}}) {
      line_.push_back(',');
      line_.push_back(body_.footContact[foot] ? '1' : '0');
    }
  }
  line_.push_back(',');
  AppendFixed(line_, marginMm_, 1);
  // Metres to a tenth of a millimetre, as the body's place.
  for (const double metres : zmp_) {
    line_.push_back(',');
    AppendFixed(line_, metres, 4);
  }
  line_.push_back(',');
  AppendFixed(line_, zmpMarginMm_, 1);
  if (hasBody_) {
    for (const double metres : cop_) {
      line_.push_back(',');
      AppendFixed(line_, metres, 4);
    }
  }
  line_.push_back('\n');
  std::fwrite(line_.data(), 1, line_.size(), out_);
}

}  // namespace sim
