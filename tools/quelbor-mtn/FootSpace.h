// Poses given in foot space: a leg's foot (legN-x, legN-y, legN-z) and the
// body (body-x ... body-yaw) in the columns of a motion's source, turned into
// leg angles by the legs' inverse kinematics of sim::BodyModel.
//
// Feet are the centres of the feet's spheres, in millimetres, in the frame of
// the body link as it stands with the body columns at 0: x forward, y to the
// left, z up. The body columns move the body away from there (x, y, z in mm;
// roll about x, pitch about y, yaw about z, in degrees, applied in that
// order), and each foot stays where the row puts it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/Design.h"
#include "sim/physics/Balance.h"

namespace sim {
class BodyModel;
}

namespace mtntool {

inline constexpr int kLegs = 4;
inline constexpr int kBodyAxes = 6;  // x, y, z, roll, pitch, yaw

using Mm3 = std::array<double, 3>;
using BodyPlace = std::array<double, kBodyAxes>;

// A title of a foot or body column: "leg2-z" is leg 1 (from 0), axis 2;
// "body-roll" is body axis 3.
struct FootSpaceColumn {
  bool body = false;
  int leg = 0;   // 0 to 3 for a foot
  int axis = 0;  // 0 to 2 for a foot, 0 to 5 for the body
};
std::optional<FootSpaceColumn> FootSpaceTitle(std::string_view title);
std::string FootSpaceName(const FootSpaceColumn& column);  // "leg2-z", "body-roll"

// The legs of a design as its robot description gives them.
class Legs {
 public:
  // Throws SourceError when the description cannot be read.
  static std::unique_ptr<Legs> Load(DesignId designId);
  ~Legs();
  Legs(const Legs&) = delete;
  Legs& operator=(const Legs&) = delete;

  // The file position of leg 0..3's joint 0..2.
  int Position(int leg, int joint) const { return position_[static_cast<size_t>(leg)][static_cast<size_t>(joint)]; }
  // Where the feet are (mm, in the body's frame) at these angles (degrees,
  // by file position).
  std::array<Mm3, kLegs> Feet(const std::vector<double>& degrees) const;
  double FootRadiusMm(int leg) const;
  // At these angles: the centre of mass (mm, in the body's frame), and how
  // the robot stands on level ground (sim::BodyModel::Stance), the joints
  // that the file does not carry at home.
  Mm3 CentreOfMass(const std::vector<double>& degrees) const;
  // `before`: which feet bore weight a moment earlier (see sim::BodyModel::Stance).
  sim::Balance Stance(const std::vector<double>& degrees, const std::array<bool, kLegs>* before = nullptr) const;
  // The angles (degrees, j1 to j3) that put leg 0..3's foot at `foot` (mm, in
  // the body's frame). Throws SourceError at `line` when the foot is out of
  // reach or a joint out of its range, saying by how much; `where` begins
  // the message ("key frame 12, on the way to this row: ").
  std::array<double, 3> Solve(int leg, const Mm3& foot, int line, const std::string& where) const;

 private:
  explicit Legs(std::unique_ptr<sim::BodyModel> body, DesignId designId);
  void Pose(const std::vector<double>& degrees) const;

  std::unique_ptr<sim::BodyModel> body_;
  std::array<std::array<int, 3>, kLegs> position_{};
  std::vector<int> joint_;  // the body model's joint of each file position, -1 for none
  mutable std::vector<double> radians_;
};

// The design's home posture: degrees by file position.
std::vector<double> HomeAngles(DesignId designId);

// Where a foot at `foot` in the row's frame lies in the frame of the body
// moved by `body`.
Mm3 InBodyFrame(const Mm3& foot, const BodyPlace& body);

}  // namespace mtntool
