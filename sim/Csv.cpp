#include "sim/Csv.h"

#include <charconv>
#include <cmath>

namespace sim {
namespace {

// Thousandths as "-12.345": integer formatting, much faster than printf
// for the millions of fields of a long run.
void AppendMilli(std::string& out, int64_t milli) {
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
  if (std::isnan(degrees)) return;
  const double milli = std::round(degrees * 1000.0);
  if (!(std::fabs(milli) < 9.0e15)) return;
  AppendMilli(out, static_cast<int64_t>(milli));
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
  columns_ = channels.size();
  std::string header = "time_s";
  for (const Channel& c : channels) {
    header += ',' + CsvColumn(c.name, true);
    header += ',' + CsvColumn(c.name, false);
  }
  header += '\n';
  std::fwrite(header.data(), 1, header.size(), out_);
}

void CsvWriter::Row(uint64_t frame, const double* commanded, const double* measured) {
  line_.clear();
  // One frame lasts 8 ms.
  AppendMilli(line_, static_cast<int64_t>(frame * 8));
  for (size_t c = 0; c < columns_; ++c) {
    line_.push_back(',');
    AppendDegrees(line_, commanded[c]);
    line_.push_back(',');
    AppendDegrees(line_, measured[c]);
  }
  line_.push_back('\n');
  std::fwrite(line_.data(), 1, line_.size(), out_);
}

}  // namespace sim
