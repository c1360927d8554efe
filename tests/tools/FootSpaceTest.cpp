// Sources written in foot space, through quelbor-mtn make and back through
// csv: the angles are the legs' inverse kinematics of the feet where the body
// puts them, and the errors name the row, the leg and by how much.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "sim/physics/Body.h"
#include "tests/tools/MtnTool.h"

namespace {

using mtntest::Result;
using sim::Vec3;

// Converts degrees, as csv prints them, into the radians that BodyModel uses.
constexpr double kRadPerDeg = std::numbers::pi / 180.0;
// The file holds micro-radians, truncated; csv prints them exactly.
constexpr double kResolution = 1.01e-6;

// quelbor-mtn csv's key frames, by column title.
struct Angles {
  std::vector<std::string> titles;
  std::vector<std::vector<double>> rows;  // degrees
  // Looks the column up by title each call. An unknown title records a failure and returns NaN, so
  // any comparison with it fails too.
  double At(size_t row, const std::string& title) const {
    for (size_t c = 0; c < titles.size(); ++c) {
      if (titles[c] == title) return rows[row][c];
    }
    ADD_FAILURE() << "no column " << title;
    return NAN;
  }
};

Angles ReadCsv(const std::string& text) {
  Angles a;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Lines with "key: value" or ending in ':' are the csv's header; the first line left holds the
    // column titles.
    if (line.find(": ") != std::string::npos || line.back() == ':') continue;  // a header line
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
    if (a.titles.empty()) {
      a.titles = cells;
      continue;
    }
    std::vector<double> row;
    // std::stod throws on a cell that is not a number, which fails the test.
    for (const std::string& cell : cells) row.push_back(std::stod(cell));
    a.rows.push_back(row);
  }
  return a;
}

// The rotation of the body by roll about x, then pitch about y, then yaw
// about z (degrees), as a matrix: R = Rz * Ry * Rx.
std::array<std::array<double, 3>, 3> Rotation(double roll, double pitch, double yaw) {
  // For example, Rotation(0, 0, 0) gives the identity matrix, so a level body sees its feet
  // unturned.
  const double cr = std::cos(roll * kRadPerDeg), sr = std::sin(roll * kRadPerDeg);
  const double cp = std::cos(pitch * kRadPerDeg), sp = std::sin(pitch * kRadPerDeg);
  const double cy = std::cos(yaw * kRadPerDeg), sy = std::sin(yaw * kRadPerDeg);
  return {{{cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
           {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
           {-sp, cp * sr, cp * cr}}};
}

// A foot at `foot` (mm, where the body stood) seen from the body moved to
// `at` (mm) and turned by `turn`: R^T (foot - at), in metres.
Vec3 Seen(const Vec3& foot, const Vec3& at, const std::array<std::array<double, 3>, 3>& turn) {
  // The sum takes turn[k][i], which is the transpose, and so undoes the body's turn. For example,
  // foot (120, 80, -150) seen from at 0 and level gives (0.12, 0.08, -0.15) m.
  const Vec3 d = {foot[0] - at[0], foot[1] - at[1], foot[2] - at[2]};
  Vec3 out{};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k)
      out[static_cast<size_t>(i)] += turn[static_cast<size_t>(k)][static_cast<size_t>(i)] * d[static_cast<size_t>(k)];
    out[static_cast<size_t>(i)] /= 1000;
  }
  return out;
}

class FootSpace : public mtntest::MtnTool {
 protected:
  void SetUp() override {
    MtnTool::SetUp();
    std::string error;
    // Every test here solves and poses with the second design's model, which the sources name as
    // KTV-3. The ASSERT stops the test if it fails to load.
    body = sim::BodyModel::Load(DesignId::kSecond, &error);
    ASSERT_NE(body, nullptr) << error;
  }

  // The body posed at a csv row's angles.
  void PoseAt(const Angles& a, size_t row) {
    // Each body joint takes the csv column of the same name, so a joint with no column records a
    // failure through At.
    std::vector<double> radians(body->Joints().size(), 0.0);
    for (size_t j = 0; j < radians.size(); ++j) radians[j] = a.At(row, body->Joints()[j].name) * kRadPerDeg;
    body->Pose(radians);
  }

  void ExpectLeg(const Angles& a, size_t row, int leg, const Vec3& footMetres) {
    // The csv's angles must match the body's own inverse kinematics for that foot to within one
    // stored micro-radian.
    const sim::LegSolution s = body->SolveLeg(leg, footMetres);
    ASSERT_TRUE(s.ok()) << "leg " << leg;
    for (int j = 0; j < 3; ++j) {
      const std::string name = "leg" + std::to_string(leg) + "-j" + std::to_string(j + 1);
      EXPECT_NEAR(a.At(row, name) * kRadPerDeg, s.radians[static_cast<size_t>(j)], kResolution)
          << name << " at key frame " << row;
    }
  }

  std::unique_ptr<sim::BodyModel> body;
};

// Name and home angle pairs, read two at a time; the channels not listed stand at 0 at home.
constexpr const char* kHome[] = {"head-tilt", "-43", "mouth", "-3", "tail2", "5", "leg2-j3", "25"};

TEST_F(FootSpace, MakeSolvesTheLegsForTheFeetWhereTheBodyPutsThem) {
  const std::string source =
      Write("feet.txt",
            "name: feet\n"
            "design: KTV-3\n"
            "steps head-tilt head-pan head-roll mouth ear1 ear2 tail2 tail1 "
            "body-x body-y body-z body-roll body-pitch body-yaw "
            "leg1-x leg1-y leg1-z leg2-j1 leg2-j2 leg2-j3 leg3-x leg3-y leg3-z leg4-x leg4-y leg4-z\n"
            "from home\n"
            "10 - - - - - - - -  0 0 0 0 0 0  120 80 -150  - - -  115 -75 -150  -110 -75 -152\n"
            "8  - - - - - - - -  -12 -20 -8 3 -4 6  - - -  - - -  - - -  - - -\n");
  const Result made = Run({"make", source, "-o", Path("feet.mtn")});
  ASSERT_EQ(made.exit, 0) << made.err;
  const Result csv = Run({"csv", Path("feet.mtn")});
  ASSERT_EQ(csv.exit, 0) << csv.err;
  const Angles a = ReadCsv(csv.out);
  // One home row, then 10 rows up to the first key frame and 8 more up to the second: 1 + 10 + 8 =
  // 19. The key frames are rows 0, 10 and 18.
  ASSERT_EQ(a.rows.size(), 19u);

  // Home, then the legs put where the row says; leg 2 keeps its joints.
  for (size_t k : {0u, 10u, 18u}) {
    for (size_t i = 0; i + 1 < std::size(kHome); i += 2) {
      // Leg columns are skipped past home because the legs move there. The other joints are '-' in
      // the source, so they keep their home angles.
      if (k > 0 && std::string(kHome[i]).starts_with("leg")) continue;
      EXPECT_EQ(a.At(k, kHome[i]), std::stod(kHome[i + 1])) << kHome[i] << " at " << k;
    }
  }
  EXPECT_EQ(a.At(0, "leg1-j1"), -10);
  // Leg 2's entry is never read; leg 2 is checked through body->Foot instead.
  const Vec3 feet[] = {{120, 80, -150}, {0, 0, 0}, {115, -75, -150}, {-110, -75, -152}};
  const Vec3 none = {0, 0, 0};
  const auto level = Rotation(0, 0, 0);
  // With the body unmoved and level, each foot is solved just where the row puts it, in metres.
  for (int leg : {1, 3, 4}) ExpectLeg(a, 10, leg, Seen(feet[leg - 1], none, level));
  EXPECT_EQ(a.At(10, "leg2-j1"), 0);
  EXPECT_EQ(a.At(10, "leg2-j3"), 25);

  // The body moves and turns; every foot stays where it was, leg 2's where
  // its joints put it.
  PoseAt(a, 0);
  // Leg 2 keeps its home joints, so its foot at home, in metres, is where it must stay when the
  // body moves.
  const Vec3 hind = body->Foot(2);
  // These are row 18's body-x, body-y and body-z, with roll 3, pitch -4 and yaw 6 next.
  const Vec3 moved = {-12, -20, -8};
  const auto turned = Rotation(3, -4, 6);
  for (int leg : {1, 3, 4}) ExpectLeg(a, 18, leg, Seen(feet[leg - 1], moved, turned));
  // Scaled back to mm because Seen takes mm.
  ExpectLeg(a, 18, 2, Seen({hind[0] * 1000, hind[1] * 1000, hind[2] * 1000}, moved, turned));

  // On the way, each foot runs straight from where it was to where it goes,
  // relative to the body, eased in and out.
  std::array<Vec3, 4> from{}, to{};
  PoseAt(a, 10);
  for (int leg = 1; leg <= 4; ++leg) from[static_cast<size_t>(leg - 1)] = body->Foot(leg);
  PoseAt(a, 18);
  for (int leg = 1; leg <= 4; ++leg) to[static_cast<size_t>(leg - 1)] = body->Foot(leg);
  for (int m = 1; m < 8; ++m) {
    // The ease-in-out fraction for step m of 8. For example, m = 4 gives 0.5 and m = 2 gives about
    // 0.146, so the feet move slowly near either key frame.
    const double f = (1 - std::cos(std::numbers::pi * m / 8)) / 2;
    PoseAt(a, static_cast<size_t>(10 + m));
    for (int leg = 1; leg <= 4; ++leg) {
      const Vec3 at = body->Foot(leg);
      for (size_t i = 0; i < 3; ++i) {
        // Each foot's expected place is a straight-line blend, in the body frame, between its
        // place at key frame 10 and at key frame 18.
        const double expected = from[static_cast<size_t>(leg - 1)][i] +
                                (to[static_cast<size_t>(leg - 1)][i] - from[static_cast<size_t>(leg - 1)][i]) * f;
        EXPECT_NEAR(at[i], expected, 1e-6) << "leg " << leg << " at key frame " << 10 + m;
      }
    }
  }
}

// Poses, mirrors, "-", "from" and the file's easing make the same file as
// the values written out.
TEST_F(FootSpace, AidsGiveTheSameFileAsTheValuesWrittenOut) {
  const std::string titles =
      "head-tilt head-pan head-roll body-y body-yaw leg1-x leg1-y leg1-z leg2-x leg2-y leg2-z leg3-x leg3-y leg3-z "
      "leg4-x leg4-y leg4-z\n";
  const std::string stand = "0 0 0  0 0  100 70 -140  -110 70 -140  100 -70 -140  -110 -70 -140\n";
  const std::string aids = "name: m\ndesign: PLQ-500\neasing: linear\nms " + titles +
                           "pose lean  10 5 -3  -20 5  100 82 -135  -110 70 -140  100 -70 -140  -105 -70 -140\n"
                           "16 " +
                           stand +
                           "320 lean\n"
                           "320 mirror lean\n"
                           "160 from lean  - - - 0\n"
                           "96  - - -  - -  - - -130  - - -  - - -  - - -\n";
  // The mirror row shows the rule. Head-pan, head-roll, body-y and body-yaw change sign, leg 1
  // trades with leg 3 and leg 2 with leg 4, and each y changes sign. "from lean - - - 0" is lean
  // with body-y set to 0.
  const std::string plain = "name: m\ndesign: PLQ-500\nms easing " + titles + "16 linear " + stand +
                            "320 linear  10 5 -3  -20 5  100 82 -135  -110 70 -140  100 -70 -140  -105 -70 -140\n"
                            "320 linear  10 -5 3  20 -5  100 70 -140  -105 70 -140  100 -82 -135  -110 -70 -140\n"
                            "160 linear  10 5 -3  0 5  100 82 -135  -110 70 -140  100 -70 -140  -105 -70 -140\n"
                            "96 linear  10 5 -3  0 5  100 82 -130  -110 70 -140  100 -70 -140  -105 -70 -140\n";
  const Result a = Run({"make", Write("aids.txt", aids), "-o", Path("aids.mtn")});
  ASSERT_EQ(a.exit, 0) << a.err;
  const Result p = Run({"make", Write("plain.txt", plain), "-o", Path("plain.mtn")});
  ASSERT_EQ(p.exit, 0) << p.err;
  EXPECT_EQ(Bytes("aids.mtn"), Bytes("plain.mtn"));
  // And eased rows differ from linear ones.
  std::string eased = plain;
  // Every row's easing becomes " ease"; the header holds no " linear", so only the rows change.
  for (size_t at; (at = eased.find(" linear")) != std::string::npos;) eased.replace(at, 7, " ease");
  ASSERT_EQ(Run({"make", Write("eased.txt", eased), "-o", Path("eased.mtn")}).exit, 0);
  EXPECT_NE(Bytes("eased.mtn"), Bytes("plain.mtn"));
}

TEST_F(FootSpace, ErrorsNameTheRowTheLegAndByHowMuch) {
  const std::string head = "design: KTV-3\n";
  const std::string titles =
      "head-tilt head-pan head-roll mouth ear1 ear2 tail2 tail1 leg1-x leg1-y leg1-z leg2-j1 leg2-j2 leg2-j3 "
      "leg3-x leg3-y leg3-z leg4-x leg4-y leg4-z\n";
  // The rest of a row after leg 1's foot: leg 2's joints, then the feet of legs 3 and 4.
  const std::string rest = "  0 0 25  115 -75 -150  -110 -75 -152\n";
  const std::string still = "-43 0 0 -3 0 0 5 0  ";
  // How far each bad foot lies beyond the leg, by the legs' own inverse kinematics.
  const sim::LegSolution far = body->SolveLeg(1, {0.130, 0.075, -0.300});
  const sim::LegSolution behind = body->SolveLeg(1, {0.060, 0.075, -0.130});
  const sim::LegSolution near = body->SolveLeg(1, {0.095, 0.075, -0.022});
  ASSERT_FALSE(far.reached);
  ASSERT_FALSE(far.tooClose);
  ASSERT_FALSE(near.reached);
  ASSERT_TRUE(near.tooClose);
  ASSERT_TRUE(behind.reached);
  ASSERT_EQ(behind.outOfRange, 0);
  char farText[64], behindText[64], nearText[64];
  // The same %.1f formatting is used here, so the expected text matches the tool's to the digit.
  std::snprintf(farText, sizeof farText, "%.1f mm beyond the leg's reach", far.shortMm);
  std::snprintf(nearText, sizeof nearText, "is too close to the hip, by %.1f mm", near.shortMm);
  std::snprintf(behindText, sizeof behindText, "%.1f beyond its range -30 .. 135", behind.beyondDeg);
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {head + titles + still + "130 75 -140" + rest + still + "130 75 -300" + rest,
       std::string(":4: leg1: its foot at (130.0, 75.0, -300.0) mm from the body lies ") + farText},
      {head + titles + still + "130 75 -140" + rest + still + "95 75 -22" + rest,
       std::string(":4: leg1: its foot at (95.0, 75.0, -22.0) mm from the body ") + nearText},
      {head + titles + still + "60 75 -130" + rest + still + "130 75 -140" + rest,
       std::string(":3: leg1: to put its foot at (60.0, 75.0, -130.0) mm from the body, leg1-j1 would stand at ")},
      {head + titles + still + "60 75 -130" + rest + still + "130 75 -140" + rest, behindText},
      {head + "leg1-j1 leg1-j2 leg1-j3 " + titles + "from home\n- - 40 " + still + "130 - -" + rest,
       ":4: leg1 is given both by its joints (leg1-j3) and by its foot (leg1-x)"},
      {head + titles.substr(0, titles.find(" leg1-z")) + titles.substr(titles.find(" leg2-j1")),
       ":2: columns missing for the second design (KTV-3, PLQ-6000): leg1-z"},
      {head + titles + "- 0 0 -3 0 0 5 0  100 75 -140" + rest,
       ":3: column head-tilt: '-' keeps the previous row's value, and this is the first row"},
      {head + titles + "from stand\n", ":3: 'stand' is no pose defined above"},
      {head + "easing: fast\n" + titles, ":2: easing is 'ease' (in and out) or 'linear', not 'fast'"},
      {head + titles + still + "130 75 -140" + rest + still + "130 75 x" + rest,
       ":4: column leg1-z: 'x' is not a length in mm"},
  };
  for (const auto& c : cases) {
    const std::string source = Write("bad.txt", c.text);
    const Result r = Run({"make", source, "-o", Path("bad.mtn")});
    // Every bad source must fail with exit 1 and name its problem on stderr.
    EXPECT_EQ(r.exit, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
