// The balance in motion: the ideal robot tracked over the ground, the ZMP
// of a body swayed with its feet still, and each line of the tipping rule.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include "sim/physics/Body.h"
#include "sim/physics/Dynamics.h"

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kFrame = 0.008;

// The first design at home: each leg's j1, j2, j3 in degrees.
constexpr double kHome[4][3] = {{-10, 0, 30}, {0, 0, 25}, {-10, 0, 30}, {0, 0, 25}};

class Dynamics : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    body = sim::BodyModel::Load(DesignId::kFirst, &error);
    ASSERT_NE(body, nullptr) << error;
    home.assign(body->Joints().size(), 0.0);
    for (int leg = 1; leg <= 4; ++leg) {
      for (int j = 1; j <= 3; ++j) {
        const int at = body->JointIndex("leg" + std::to_string(leg) + "-j" + std::to_string(j));
        ASSERT_GE(at, 0);
        home[static_cast<size_t>(at)] = kHome[leg - 1][j - 1] * kDeg;
      }
    }
    body->Pose(home);
  }

  // The legs' angles that keep each foot where it stands at home while the
  // body moves `y` metres to the left.
  std::vector<double> Swayed(double y) const {
    std::vector<double> radians = home;
    sim::BodyModel& model = *body;
    model.Pose(home);
    std::array<sim::Vec3, 4> feet{};
    for (int leg = 1; leg <= 4; ++leg) feet[static_cast<size_t>(leg - 1)] = model.Foot(leg);
    for (int leg = 1; leg <= 4; ++leg) {
      sim::Vec3 f = feet[static_cast<size_t>(leg - 1)];
      f[1] -= y;
      const sim::LegSolution s = model.SolveLeg(leg, f);
      EXPECT_TRUE(s.ok()) << "leg " << leg << " at " << y;
      for (int j = 1; j <= 3; ++j) {
        const int at = model.JointIndex("leg" + std::to_string(leg) + "-j" + std::to_string(j));
        radians[static_cast<size_t>(at)] = s.radians[static_cast<size_t>(j - 1)];
      }
    }
    return radians;
  }

  std::unique_ptr<sim::BodyModel> body;
  std::vector<double> home;
};

// The body swayed sideways as A·sin(Ωt) over feet that stay put: the
// tracking finds the body where it went, and the ZMP swings A·(1 + Ω²z/g),
// summed over the links with each one's mass, height z and sideways swing
// A (the body's the farthest, the feet's none), measured from two poses.
// Without its acceleration term, or with its sign turned, it would swing
// about A or A·(1 − Ω²z/g): less than half as far.
TEST_F(Dynamics, SwayedBodysZmpSwingsFartherThanItsCentreOfMass) {
  constexpr double kA = 0.015, kOmega = 2 * std::numbers::pi * 1.5;
  sim::GroundTracker ground;
  sim::ZmpTracker zmp(*body, kFrame);
  std::vector<double> centreY, zmpY;
  double height = 0, worstTrack = 0;
  for (int f = 0; f < 250; ++f) {
    const double y = kA * std::sin(kOmega * f * kFrame);
    const std::vector<double> radians = Swayed(y);
    body->Pose(radians);
    sim::Balance stance = body->Stance();
    ASSERT_EQ(stance.Lifted(), "") << "frame " << f;
    const sim::WholePose place = ground.Track(*body, stance.feet, radians);
    worstTrack = std::max(worstTrack, std::fabs(place.position[1] - y) + std::fabs(place.position[0]));
    height = body->CentreOfMass()[2] + place.position[2];
    ground.ToGround(&stance);
    centreY.push_back(stance.centre[1]);
    sim::Dynamic d;
    if (zmp.Add(place, stance, &d)) {
      EXPECT_EQ(d.sample + zmp.Step(), static_cast<size_t>(f));
      zmpY.push_back(d.zmp[1]);
    }
  }
  EXPECT_LT(worstTrack, 1e-6) << "the body tracked over the ground (m)";
  // The last second: both swing about 0.
  const auto amplitude = [](const std::vector<double>& v, size_t from, size_t to) {
    double a = 0;
    for (size_t i = from; i < to; ++i) a = std::max(a, std::fabs(v[i]));
    return a;
  };
  const double a = amplitude(centreY, 100, 240);
  const mjModel* m = body->model();
  const mjData* d = body->data();
  body->Pose(home);
  std::vector<double> atHome(d->xipos, d->xipos + 3 * m->nbody);
  const double lift = -(std::min({body->Foot(1)[2], body->Foot(2)[2]}) - body->FootRadius(1));
  body->Pose(Swayed(kA));
  double mass = 0, expected = 0;
  for (int b = 1; b < m->nbody; ++b) {
    const double swing = d->xipos[3 * b + 1] + kA - atHome[static_cast<size_t>(3 * b + 1)];
    const double z = atHome[static_cast<size_t>(3 * b + 2)] + lift;
    mass += m->body_mass[b];
    expected += m->body_mass[b] * swing * (1 + kOmega * kOmega * z / 9.81);
  }
  expected /= mass;
  const double got = amplitude(zmpY, 100, 240);
  EXPECT_NEAR(got, expected, 0.03 * expected)
      << "the centre of mass swings " << a * 1000 << " mm at " << height * 1000 << " mm";
  EXPECT_GT(got, 2 * a);
}

// The tipping rule's lines, on the robot standing still at home (its ZMP its
// centre of mass) with supports made to measure: a line 13 mm beside it,
// where the ZMP lies 10 mm outside (the contacts' 3 mm counted), then a
// touchdown. `holdSeconds` on the line; then `caught` gives a support that
// holds the capture point, else one that holds the ZMP but not the capture
// point. True when the rule says it tips.
bool Tips(const sim::BodyModel& model, const std::vector<double>& pose, double holdSeconds, bool caught,
          double* lagMm) {
  sim::GroundTracker ground;
  sim::ZmpTracker zmp(model, kFrame);
  const sim::WholePose place = ground.Track(model, {true, true, true, true}, pose);
  const sim::Point2 c = {model.CentreOfMass()[0], model.CentreOfMass()[1]};
  sim::Balance line;
  line.feet = {false, true, true, true};
  line.polygon = {{c[0] - 0.1, c[1] - 0.013}, {c[0] + 0.1, c[1] - 0.013}};
  sim::Balance down;
  down.feet = {true, true, true, true};
  const double top = caught ? c[1] + 0.1 : c[1] + 0.005;
  down.polygon = {{c[0] - 0.1, c[1] - 0.1}, {c[0] + 0.1, c[1] - 0.1}, {c[0] + 0.1, top}, {c[0] - 0.1, top}};
  bool tips = false;
  *lagMm = 0;
  const int hold = static_cast<int>(std::lround(holdSeconds / kFrame));
  for (int f = 0; f < hold + 20; ++f) {
    sim::Dynamic d;
    if (!zmp.Add(place, f < hold ? line : down, &d)) continue;
    tips = tips || d.tips;
    *lagMm = std::max(*lagMm, d.lagMm);
  }
  return tips;
}

TEST_F(Dynamics, TipsWhenTheCapturePointFallsOutsideTheNextSupportOrTooFarBehind) {
  body->Pose(home);
  const double height = body->CentreOfMass()[2] - std::min({body->Foot(1)[2], body->Foot(2)[2]}) + body->FootRadius(1);
  const double omega = std::sqrt(9.81 / height);
  const double fallenMm = height * std::tan(sim::kFallenDegrees * kDeg) * 1000;
  // The lag grows as 10 mm·(e^(ωt) − 1): the time it takes to reach a lag.
  const auto takes = [&](double lagMm) { return std::log(1 + lagMm / 10) / omega; };
  double lag = 0;
  // Caught at touchdown with a lag well below the fallen one; the same lag
  // outside the new support tips.
  EXPECT_FALSE(Tips(*body, home, takes(0.5 * fallenMm), true, &lag)) << lag;
  EXPECT_GT(lag, 0.3 * fallenMm);
  EXPECT_TRUE(Tips(*body, home, takes(0.5 * fallenMm), false, &lag)) << lag;
  EXPECT_LT(lag, fallenMm);
  // Held on the line until just before the fallen lag, it is still caught;
  // just after, no touchdown saves it.
  EXPECT_FALSE(Tips(*body, home, takes(0.85 * fallenMm), true, &lag)) << lag;
  EXPECT_TRUE(Tips(*body, home, takes(1.2 * fallenMm), true, &lag)) << lag;
}

}  // namespace
