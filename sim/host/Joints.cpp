/*
 * Maps the names that users and scenarios give to designs and joints onto the shared design
 * vocabulary. Design lookups walk design::Known() in order and try each design's three names from
 * NamesOf. DesignNamed needs an exact match. NearestDesign uses a case-insensitive edit distance,
 * and NoSuchDesign pairs it with DesignNames to build its advice. Joint lookups go through
 * JointsOf, which is the design's word list, and the vocab position helpers. A position indexes
 * that list, and the locator stored there is what ResolveJoint and MotionColumnsOf hand back.
 */
#include "sim/host/Joints.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <vector>

#include "sim/host/Printable.h"

namespace sim {
namespace {

// What a user may call a design.
std::array<std::string_view, 3> NamesOf(const design::Descriptor& d) { return {d.name, d.designCode, d.samples}; }

// Levenshtein distance kept in one row of b.size()+1 cells, with letters compared after
// std::tolower. So "Leg" to "leg" is 0, and "leg" to "legs" is 1 (one insertion).
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diagonal carries the previous row's value at column j-1 before the loop overwrites it. up
    // saves row[j] so it can become the next column's diagonal.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const bool same =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<DesignId> DesignNamed(std::string_view name) {
  for (const design::Descriptor& d : design::Known()) {
    for (std::string_view known : NamesOf(d)) {
      if (name == known) return d.id;
    }
  }
  return std::nullopt;
}

std::string DesignNames() {
  std::string out;
  for (const design::Descriptor& d : design::Known()) {
    for (std::string_view known : NamesOf(d)) {
      if (out.find(known) != std::string::npos) continue;  // the first design's name is its code
      if (!out.empty()) out += ", ";
      out += known;
    }
  }
  return out;
}

DesignId NearestDesign(std::string_view name) {
  DesignId best = design::Known().front().id;
  size_t bestDistance = SIZE_MAX;
  for (const design::Descriptor& d : design::Known()) {
    for (std::string_view known : NamesOf(d)) {
      // The strict < keeps the first name reached, in Known() order, when two distances tie. A
      // distance of 0 does not end the search.
      if (const size_t distance = EditDistance(name, known); distance < bestDistance) {
        best = d.id;
        bestDistance = distance;
      }
    }
  }
  return best;
}

DesignId DetectedDesign(std::string_view designName, bool queryFails) {
  const design::Detection& d = design::BuiltInDetection();
  // A failed query takes the table's queryFails design. Otherwise the table's For picks a design
  // by the name the query answered.
  return queryFails ? d.queryFails->id : d.For(designName).id;
}

std::string NoSuchDesign(std::string_view name) {
  return "'" + Printable(name) + "' is no design's name; did you mean " + design::Get(NearestDesign(name)).name +
         "? (names: " + DesignNames() + ")";
}

std::span<const JointName> JointsOf(DesignId designId) { return design::Get(designId).words; }

std::string ShortNameOf(std::string_view locator, DesignId designId) {
  return vocab::NameAt(JointsOf(designId), vocab::PositionOf(JointsOf(designId), locator));
}

const char* ResolveJoint(std::string_view token, DesignId designId) {
  const std::span<const JointName> joints = JointsOf(designId);
  unsigned key = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), key);
  // A token is a key only if it parses whole as an unsigned number, so "12" looks up key 12.
  // Tokens such as "12a", an empty token, or a number too large for unsigned fall back to a
  // locator lookup.
  const int position = r.ec == std::errc() && r.ptr == token.data() + token.size() ? vocab::PositionOfKey(joints, key)
                                                                                   : vocab::PositionOf(joints, token);
  return position < 0 ? nullptr : joints[static_cast<size_t>(position)].locator;
}

std::vector<std::string> MotionColumnsOf(DesignId designId) {
  const std::span<const JointName> joints = JointsOf(designId);
  std::vector<std::string> out;
  // columns holds one-byte positions into the design's word list. Each column's locator is
  // therefore read from the same list JointsOf returns.
  for (const uint8_t position : design::Get(designId).columns) out.emplace_back(joints[position].locator);
  return out;
}

std::optional<DesignId> DesignOfLocator(std::string_view locator) {
  for (const design::Descriptor& d : design::Known()) {
    // Returns the first design, in Known() order, whose word list has the locator.
    if (vocab::PositionOf(d.words, locator) >= 0) return d.id;
  }
  return std::nullopt;
}

std::string ShortNameOf(std::string_view locator) {
  const std::optional<DesignId> found = DesignOfLocator(locator);
  return found ? ShortNameOf(locator, *found) : std::string();
}

}  // namespace sim
