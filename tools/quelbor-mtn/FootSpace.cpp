/*
 * Reads and writes the titles of foot and body columns, and wraps sim::BodyModel as Legs. Legs
 * converts degrees by file position to the model's radians, and millimetres to the model's metres
 * and back. Its constructor maps file positions to model joints and sets radians_ for every model
 * joint to the design's home angles. Feet, CentreOfMass and Stance each pose the model first, and
 * Pose overwrites only the joints the file carries. Solve runs the leg's inverse kinematics and
 * throws SourceError saying by how much it fails.
 */
#include "FootSpace.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "Columns.h"
#include "Source.h"
#include "service/Design.h"
#include "sim/host/Joints.h"
#include "sim/host/Number.h"
#include "sim/physics/Body.h"

namespace mtntool {
namespace {

using sim::Fixed;

constexpr double kRadPerDeg = std::numbers::pi / 180.0;
constexpr const char* kAxes = "xyz";
// Indexed by body axis, in the order of FootSpaceColumn's axis.
constexpr const char* kBodyNames[kBodyAxes] = {"x", "y", "z", "roll", "pitch", "yaw"};

// ASCII-only lowering, independent of the locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

}  // namespace

std::optional<FootSpaceColumn> FootSpaceTitle(std::string_view title) {
  const std::string t = Lower(title);
  // Exactly six characters, "legN-a" with N from 1 to 4: "LEG2-Z" lowers to "leg2-z", which gives
  // leg 1, axis 2.
  if (t.size() == 6 && t.starts_with("leg") && t[3] >= '1' && t[3] <= '4' && t[4] == '-') {
    for (int axis = 0; axis < 3; ++axis) {
      if (t[5] == kAxes[axis]) return FootSpaceColumn{false, t[3] - '1', axis};
    }
  }
  if (t.starts_with("body-")) {
    for (int axis = 0; axis < kBodyAxes; ++axis) {
      // The rest after "body-" must match an axis name whole: "body-pitch" gives axis 4, and
      // "body-" alone matches none.
      if (t.substr(5) == kBodyNames[axis]) return FootSpaceColumn{true, 0, axis};
    }
  }
  return std::nullopt;
}

std::string FootSpaceName(const FootSpaceColumn& c) {
  if (c.body) return std::string("body-") + kBodyNames[c.axis];
  // The leg is from 0, but its name counts from 1.
  return "leg" + std::to_string(c.leg + 1) + "-" + kAxes[c.axis];
}

std::unique_ptr<Legs> Legs::Load(DesignId designId) {
  std::string error;
  std::unique_ptr<sim::BodyModel> body = sim::BodyModel::Load(designId, &error);
  // Load throws rather than returning null.
  if (body == nullptr) throw SourceError(0, "no legs to place the feet with: " + error);
  // The constructor is private, so std::make_unique cannot call it.
  return std::unique_ptr<Legs>(new Legs(std::move(body), designId));
}

Legs::Legs(std::unique_ptr<sim::BodyModel> body, DesignId designId) : body_(std::move(body)) {
  const int columns = ColumnCount(designId);
  // Each position starts at -1, then takes whatever JointIndex gives for its short name.
  joint_.assign(static_cast<size_t>(columns), -1);
  for (int p = 0; p < columns; ++p) {
    const std::string name = ColumnName(designId, p);
    joint_[static_cast<size_t>(p)] = body_->JointIndex(name);
    for (int leg = 0; leg < kLegs; ++leg) {
      for (int j = 0; j < 3; ++j) {
        // Only columns named "legN-jM" fill position_; an entry the design lacks stays 0, from the
        // value initialisation.
        if (name == "leg" + std::to_string(leg + 1) + "-j" + std::to_string(j + 1)) {
          position_[static_cast<size_t>(leg)][static_cast<size_t>(j)] = p;
        }
      }
    }
  }
  // The joints that the file does not carry stand at home.
  radians_.assign(body_->Joints().size(), 0.0);
  const design::Descriptor& t = design::Get(designId);
  // Home angles cover every joint in jointList, not just the motion columns, found in the model by
  // short name; a joint the model lacks is skipped.
  for (int i = 0; i < t.jointCount; ++i) {
    const int j = body_->JointIndex(sim::ShortNameOf(t.locator[t.jointList[i]], designId));
    if (j >= 0) radians_[static_cast<size_t>(j)] = static_cast<double>(design::HomeAngleAt(t, i)) * kRadPerDeg;
  }
}

Legs::~Legs() = default;

// Pose is const but writes the mutable radians_. degrees must hold an entry for each file
// position. A position without a model joint is ignored, and joints that no position maps to keep
// their home angles.
void Legs::Pose(const std::vector<double>& degrees) const {
  for (size_t p = 0; p < joint_.size(); ++p) {
    if (joint_[p] >= 0) radians_[static_cast<size_t>(joint_[p])] = degrees[p] * kRadPerDeg;
  }
  body_->Pose(radians_);
}

// The model counts legs from 1 and measures in metres.
double Legs::FootRadiusMm(int leg) const { return body_->FootRadius(leg + 1) * 1000; }

Mm3 Legs::CentreOfMass(const std::vector<double>& degrees) const {
  Pose(degrees);
  const sim::Vec3 c = body_->CentreOfMass();
  return {c[0] * 1000, c[1] * 1000, c[2] * 1000};
}

// before is passed to the model as given; it is null by default.
sim::Balance Legs::Stance(const std::vector<double>& degrees, const std::array<bool, kLegs>* before) const {
  Pose(degrees);
  return body_->Stance(before);
}

std::array<Mm3, kLegs> Legs::Feet(const std::vector<double>& degrees) const {
  Pose(degrees);
  std::array<Mm3, kLegs> feet{};
  for (int leg = 0; leg < kLegs; ++leg) {
    const sim::Vec3 f = body_->Foot(leg + 1);
    feet[static_cast<size_t>(leg)] = {f[0] * 1000, f[1] * 1000, f[2] * 1000};
  }
  return feet;
}

std::array<double, 3> Legs::Solve(int leg, const Mm3& foot, int line, const std::string& where) const {
  // Millimetres to metres on the way in, and legs counted from 1.
  const sim::LegSolution s = body_->SolveLeg(leg + 1, {foot[0] / 1000, foot[1] / 1000, foot[2] / 1000});
  const std::string name = "leg" + std::to_string(leg + 1);
  const std::string at = "(" + Fixed(foot[0], 1) + ", " + Fixed(foot[1], 1) + ", " + Fixed(foot[2], 1) + ") mm";
  // Too close is tested before plain out of reach, so a foot inside the fold gets its own message;
  // shortMm gives the distance in both cases.
  if (!s.reached && s.tooClose) {
    throw SourceError(line, where + name + ": its foot at " + at + " from the body is too close to the hip, by " +
                                Fixed(s.shortMm, 1) + " mm: the leg folds no closer");
  }
  if (!s.reached) {
    throw SourceError(line, where + name + ": its foot at " + at + " from the body lies " + Fixed(s.shortMm, 1) +
                                " mm beyond the leg's reach");
  }
  // outOfRange is the index, 0 to 2, of the joint that leaves its range, or -1 when every joint
  // stays in range; the range is found by the joint's name, "legN-jM".
  if (s.outOfRange >= 0) {
    const sim::JointRange& r =
        body_->Joints()[static_cast<size_t>(body_->JointIndex(name + "-j" + std::to_string(s.outOfRange + 1)))];
    throw SourceError(
        line, where + name + ": to put its foot at " + at + " from the body, " + r.name + " would stand at " +
                  Fixed(s.radians[static_cast<size_t>(s.outOfRange)] / kRadPerDeg, 1) + " degrees, " +
                  Fixed(s.beyondDeg, 1) + " beyond its range " + Fixed(r.lowerDeg, 0) + " .. " + Fixed(r.upperDeg, 0));
  }
  return {s.radians[0] / kRadPerDeg, s.radians[1] / kRadPerDeg, s.radians[2] / kRadPerDeg};
}

// Degrees from homeAngle, taken through motionJointList, so the order matches the file's columns.
std::vector<double> HomeAngles(DesignId designId) {
  const design::Descriptor& t = design::Get(designId);
  std::vector<double> degrees(static_cast<size_t>(t.motionJointCount));
  for (int p = 0; p < t.motionJointCount; ++p)
    degrees[static_cast<size_t>(p)] = static_cast<double>(t.homeAngle[t.motionJointList[p]]);
  return degrees;
}

// The foot is first made relative to the body's place, then turned back.
Mm3 InBodyFrame(const Mm3& foot, const BodyPlace& body) {
  double x = foot[0] - body[0], y = foot[1] - body[1], z = foot[2] - body[2];
  // Undo the yaw, then the pitch, then the roll.
  const auto turn = [](double& a, double& b, double degrees) {
    const double c = std::cos(degrees * kRadPerDeg), s = std::sin(degrees * kRadPerDeg);
    // This turns (a, b) back by the given angle. For yaw 90, a foot at (0, 10) becomes (10, 0):
    // ahead of a body that faces along y.
    const double a2 = c * a + s * b, b2 = -s * a + c * b;
    a = a2;
    b = b2;
  };
  turn(x, y, body[5]);  // about z: x, y turned back by yaw
  turn(z, x, body[4]);  // about y: z, x turned back by pitch
  turn(y, z, body[3]);  // about x: y, z turned back by roll
  return {x, y, z};
}

}  // namespace mtntool
