// What a run of quelbor-sim leaves behind, read back for the physics tests:
// a file, the CSV by column name, the time of an account line.
#pragma once

#include <cmath>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace runcsv {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A CSV file by column name; an empty field is NaN.
struct Table {
  std::vector<std::string> header;
  std::map<std::string, size_t> column;
  std::vector<std::vector<double>> rows;

  double At(size_t row, const std::string& name) const { return rows[row][column.at(name)]; }
  bool Has(const std::string& name) const { return column.count(name) != 0; }
};

inline Table ReadCsv(const std::string& path) {
  Table t;
  std::istringstream in(Slurp(path));
  std::string line;
  std::getline(in, line);
  std::istringstream names(line);
  for (std::string name; std::getline(names, name, ',');) {
    t.column[name] = t.header.size();
    t.header.push_back(name);
  }
  while (std::getline(in, line)) {
    std::vector<double> row;
    size_t pos = 0;
    while (true) {
      const size_t comma = line.find(',', pos);
      const std::string cell = line.substr(pos, comma - pos);
      row.push_back(cell.empty() ? std::nan("") : std::stod(cell));
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    t.rows.push_back(row);
  }
  return t;
}

// The robot time of the first account line that contains `text`, or -1.
inline double TimeOf(const std::string& account, const std::string& text) {
  std::istringstream in(account);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) return std::stod(line);
  }
  return -1;
}

}  // namespace runcsv
