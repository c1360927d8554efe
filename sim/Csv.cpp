/*
 * Turns recorder rows into CSV text, one line per frame. Begin builds the header from the
 * channels, BeginBody appends the base pose and foot-contact columns, and Body keeps the latest
 * body state, which the next Row writes after the joint fields. The header is held back until the
 * first Row, so BeginBody must come after Begin and before any Row. Every number is printed with a
 * fixed count of decimals using integer arithmetic.
 */
#include "sim/Csv.h"

#include <charconv>
#include <cmath>

namespace sim {
namespace {

// Thousandths as "-12.345": integer formatting, much faster than printf
// for the millions of fields of a long run.
void AppendMilli(std::string& out, int64_t milli) {
  // Example: -12345 gives "-", then "12", then ".345"; 5 gives "0.005", because the fraction
  // always gets three digits.
  if (milli < 0) {
    out.push_back('-');
    milli = -milli;
  }
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof(digits), milli / 1000);
  out.append(digits, r.ptr);
  const auto frac = static_cast<int>(milli % 1000);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + frac / 100));
  out.push_back(static_cast<char>('0' + frac / 10 % 10));
  out.push_back(static_cast<char>('0' + frac % 10));
}

void AppendDegrees(std::string& out, double degrees) {
  // NaN appends nothing and leaves an empty field, which is how a joint with no frame sent yet
  // shows.
  if (std::isnan(degrees)) return;
  const double milli = std::round(degrees * 1000.0);
  // Values too large for an exact int64 conversion, and infinities, also leave the field empty.
  if (!(std::fabs(milli) < 9.0e15)) return;
  AppendMilli(out, static_cast<int64_t>(milli));
}

// Metres to a tenth of a millimetre, as "-0.1234".
void AppendMetres(std::string& out, double metres) {
  // Example: -0.12345 m rounds to -1235 tenths of a millimetre and prints as "-0.1235". A NaN
  // fails the range test below and leaves the field empty.
  const double tenths = std::round(metres * 10000.0);
  if (!(std::fabs(tenths) < 9.0e15)) return;
  auto v = static_cast<int64_t>(tenths);
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof(digits), v / 10000);
  out.append(digits, r.ptr);
  const auto frac = static_cast<int>(v % 10000);
  out.push_back('.');
  for (int d = 1000; d >= 1; d /= 10) out.push_back(static_cast<char>('0' + frac / d % 10));
}

}  // namespace

std::string CsvColumn(const std::string& joint, bool commanded) {
  std::string out = joint;
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out + (commanded ? "_cmd" : "_meas");
}

void CsvWriter::Begin(const std::vector<Channel>& channels) {
  // Row reads exactly this many entries from each of its commanded and measured arrays.
  columns_ = channels.size();
  std::string header = "time_s";
  for (const Channel& c : channels) {
    header += ',' + CsvColumn(c.name, true);
    header += ',' + CsvColumn(c.name, false);
  }
  // Assigned rather than appended, so Begin discards any header left from an earlier run.
  header_ = header;
}

void CsvWriter::BeginBody() {
  hasBody_ = true;
  header_ += ",base_x,base_y,base_z,base_roll,base_pitch,base_yaw";
  for (int leg = 1; leg <= 4; ++leg) header_ += ",contact_leg" + std::to_string(leg);
}

// The frame number is unused: only the latest state is kept, and the next Row writes it.
void CsvWriter::Body(uint64_t, const BodyState& body) { body_ = body; }

void CsvWriter::Row(uint64_t frame, const double* commanded, const double* measured) {
  // The header goes out once, just before the first row; clearing it keeps every later call from
  // writing it again.
  if (!header_.empty()) {
    header_ += '\n';
    std::fwrite(header_.data(), 1, header_.size(), out_);
    header_.clear();
  }
  line_.clear();
  // One frame lasts 8 ms.
  AppendMilli(line_, static_cast<int64_t>(frame * 8));
  for (size_t c = 0; c < columns_; ++c) {
    line_.push_back(',');
    AppendDegrees(line_, commanded[c]);
    line_.push_back(',');
    AppendDegrees(line_, measured[c]);
  }
  if (hasBody_) {
    for (double metres : body_.position) {
      line_.push_back(',');
      AppendMetres(line_, metres);
    }
    const BodyAngles a = AnglesOf(body_);
    for (double degrees : {a.roll, a.pitch, a.yaw}) {
      line_.push_back(',');
      AppendDegrees(line_, degrees);
    }
    // Legs 1 to 4 are front left, rear left, front right, rear right.
    for (const size_t foot : {size_t{0}, size_t{2}, size_t{1}, size_t{3}}) {
      line_.push_back(',');
      line_.push_back(body_.footContact[foot] ? '1' : '0');
    }
  }
  line_.push_back('\n');
  std::fwrite(line_.data(), 1, line_.size(), out_);
}

}  // namespace sim
