// The sample motions on the body. The wave's stance is the legs' inverse
// kinematics of the body moved off the paw; every sample, and the tour, holds
// on the physics robot. The physics runs cost a few seconds of processor
// time: ctest -L samples runs these alone, ctest -LE samples leaves them out.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunCsv.h"
#include "motionfile/MTNFile.h"
#include "mtnwriter/MotionSet.h"
#include "sim/host/Joints.h"
#include "sim/physics/Body.h"

namespace {

namespace fs = std::filesystem;
using runcsv::ReadCsv;
using runcsv::Slurp;
using runcsv::Table;
using runcsv::TimeOf;

constexpr double kDeg = std::numbers::pi / 180.0;

struct Design {
  const char* name;
  DesignId second;
  const char* samples;
};
constexpr Design kDesigns[] = {{"PLQ-500", DesignId::kFirst, "plq500"}, {"KTV-3", DesignId::kSecond, "plq6000"}};

// A motion file's key frames as the body's joint angles (radians, in
// BodyModel::Joints() order); the joints the file does not carry stay at 0.
std::vector<std::vector<double>> KeyFrames(const std::string& path, const sim::BodyModel& body, DesignId second) {
  const std::string bytes = Slurp(path);
  const MTNFile file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_TRUE(file.InBounds()) << path;
  std::vector<int> joint;
  for (int c = 0; c < file.GetNumJoints(); ++c) {
    joint.push_back(body.JointIndex(sim::ShortNameOf(file.GetLocator(c), second)));
    EXPECT_GE(joint.back(), 0) << file.GetLocator(c);
  }
  std::vector<std::vector<double>> frames;
  for (int k = 0; k < file.GetNumKeyFrames(); ++k) {
    std::vector<double> angles(body.Joints().size(), 0.0);
    for (size_t c = 0; c < joint.size(); ++c) {
      if (joint[c] >= 0) angles[static_cast<size_t>(joint[c])] = file.GetJointValue(k, static_cast<int>(c)) / 1e6;
    }
    frames.push_back(angles);
  }
  return frames;
}

// Before the wave lifts leg 1, the body moves 60 mm back, 10 mm to the right
// and 20 mm down: in the body's frame every foot moves this far (metres;
// forward, left, up) from where it stands at the first key frame. The legs'
// angles of that stance, written in the sample's source to 0.01°, are their
// inverse kinematics; the paw is up only while the body stands so.
TEST(Samples, TheWaveShiftsItsWeightBeforeItLiftsThePaw) {
  constexpr sim::Vec3 kFeetMove = {0.060, 0.010, 0.020};
  constexpr double kWritten = 0.006 * kDeg;  // 0.01° rounding, and the file's micro-radians
  for (const Design& d : kDesigns) {
    SCOPED_TRACE(d.name);
    std::string error;
    const std::unique_ptr<sim::BodyModel> body = sim::BodyModel::Load(d.second, &error);
    ASSERT_NE(body, nullptr) << error;
    const std::vector<std::vector<double>> frames =
        KeyFrames(std::string(QUELBOR_SAMPLES) + "/" + d.samples + "/wave.mtn", *body, d.second);
    ASSERT_GT(frames.size(), 2u);

    // The stance: each leg's joints (indices), and their angles by inverse kinematics.
    body->Pose(frames[0]);
    std::array<std::array<int, 3>, sim::BodyModel::kLegs> joint{};
    std::array<std::array<double, 3>, sim::BodyModel::kLegs> stance{};
    for (int leg = 1; leg <= sim::BodyModel::kLegs; ++leg) {
      const auto l = static_cast<size_t>(leg - 1);
      for (int j = 0; j < 3; ++j) {
        joint[l][static_cast<size_t>(j)] = body->JointIndex("leg" + std::to_string(leg) + "-j" + std::to_string(j + 1));
      }
      const sim::Vec3 home = body->Foot(leg);
      const sim::LegSolution s =
          body->SolveLeg(leg, {home[0] + kFeetMove[0], home[1] + kFeetMove[1], home[2] + kFeetMove[2]});
      ASSERT_TRUE(s.ok()) << "leg " << leg << ": short by " << s.shortMm << " mm, joint " << s.outOfRange
                          << " beyond by " << s.beyondDeg << "°";
      stance[l] = s.radians;
    }
    const auto holds = [&](const std::vector<double>& angles, int fromLeg) {
      for (int leg = fromLeg; leg <= sim::BodyModel::kLegs; ++leg) {
        for (size_t j = 0; j < 3; ++j) {
          const auto l = static_cast<size_t>(leg - 1);
          if (std::fabs(angles[static_cast<size_t>(joint[l][j])] - stance[l][j]) > kWritten) return false;
        }
      }
      return true;
    };

    std::vector<size_t> shifted;  // key frames in that stance, all four feet down
    for (size_t k = 0; k < frames.size(); ++k) {
      if (holds(frames[k], 1)) shifted.push_back(k);
    }
    ASSERT_GE(shifted.size(), 2u) << "no key frame stands on the legs' inverse kinematics, before and after";
    size_t lifted = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
      body->Pose(frames[k]);
      const sim::Balance b = body->Stance();
      if (b.feet[0]) continue;
      ++lifted;
      EXPECT_GT(k, shifted.front()) << "leg 1 lifted before the body moved";
      EXPECT_LT(k, shifted.back()) << "leg 1 lifted after the body moved back";
      EXPECT_TRUE(holds(frames[k], 2)) << "key frame " << k << ": legs 2 to 4 left the stance while leg 1 is up";
      EXPECT_EQ(b.feet, (std::array<bool, 4>{false, true, true, true})) << "key frame " << k;
      EXPECT_GT(b.marginMm, sim::kThinMarginMm) << "key frame " << k;
    }
    EXPECT_GT(lifted, frames.size() / 2) << "the paw is up for most of the wave";
  }
}

class SamplesOnPhysics : public testing::Test {
 protected:
  void SetUp() override { dir = mtn::MakeTempDir("quelbor-samples-"); }
  void TearDown() override { mtn::RemoveTree(dir); }

  // Runs quelbor-sim --robot physics --strict in `dir` with these arguments;
  // the exit status, the account in account.txt, stderr in err.txt.
  int Run(const std::string& args) const {
    const std::string cmd = "cd " + dir + " && " + QUELBOR_SIM + " --module " + QUELBOR_MODULE_PATH +
                            " --robot physics --strict --csv out.csv " + args + " >account.txt 2>err.txt </dev/null";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The largest roll and pitch, in degrees, of the body from `from` seconds on.
  static double Tilt(const Table& t, double from) {
    double most = 0;
    for (size_t r = 0; r < t.rows.size(); ++r) {
      if (t.At(r, "time_s") < from) continue;
      most = std::max({most, std::fabs(t.At(r, "base_roll")), std::fabs(t.At(r, "base_pitch"))});
    }
    return most;
  }

  std::string dir;
};

// Each sample, played once on the physics robot of its design after the
// boot: no breach or refusal (--strict), no tip; the body tilts no more than
// the sample means it to, and a second later stands level on its four feet,
// where it stood at "GO" (the crawl, ahead). The sit and the stretch lean back and forward
// (lint: 6° and 11°); the others stand.
TEST_F(SamplesOnPhysics, EachHoldsOnItsDesign) {
  const std::map<std::string, double> kLeans = {{"sit.mtn", 8.0}, {"stretch.mtn", 13.0}};
  constexpr double kStands = 2.0;
  int played = 0;
  for (const Design& d : kDesigns) {
    const std::string folder = std::string(QUELBOR_SAMPLES) + "/" + d.samples;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != ".mtn") continue;
      SCOPED_TRACE(std::string(d.name) + " " + name);
      ++played;
      std::ofstream(dir + "/run.scn") << "boot\nplay " << name << " 1\nrun\nwait 1\n";
      ASSERT_EQ(Run(std::string("--design ") + d.name + " --motion-dir " + folder + " run.scn"), 0)
          << Slurp(dir + "/err.txt");
      const std::string account = Slurp(dir + "/account.txt");
      const double go = TimeOf(account, "\"GO\"");
      ASSERT_GT(go, 0) << account;
      EXPECT_GT(TimeOf(account, "motion " + name + " ended: 1 pass"), go) << account;
      EXPECT_LT(TimeOf(account, "tips over"), 0) << account;

      const Table t = ReadCsv(dir + "/out.csv");
      const auto leans = kLeans.find(name);
      EXPECT_LT(Tilt(t, go), leans == kLeans.end() ? kStands : leans->second);
      const size_t last = t.rows.size() - 1;
      EXPECT_LT(Tilt(t, t.At(last, "time_s")), 1.0) << "level at the end";
      for (int leg = 1; leg <= 4; ++leg) EXPECT_EQ(t.At(last, "contact_leg" + std::to_string(leg)), 1.0) << leg;
      size_t atGo = 0;
      while (t.At(atGo, "time_s") < go) ++atGo;
      const double moved =
          std::hypot(t.At(last, "base_x") - t.At(atGo, "base_x"), t.At(last, "base_y") - t.At(atGo, "base_y"));
      // The crawl walks (four cycles of 40 mm); the others stay where they stood.
      if (name == "crawl.mtn") {
        EXPECT_GT(moved, 0.08) << "the crawl walked";
      } else {
        EXPECT_LT(moved, 0.03) << "the feet slid";
      }
    }
  }
  EXPECT_GE(played, 9);
}

// The tour on the physics robot: from "GO" to its end the body's roll and
// pitch stay within 10°, with no breach, refusal or tip.
TEST_F(SamplesOnPhysics, TheTourStaysUpright) {
  ASSERT_EQ(Run(std::string("--motion-dir ") + QUELBOR_SAMPLES + "/plq6000"), 0) << Slurp(dir + "/err.txt");
  const std::string account = Slurp(dir + "/account.txt");
  const double go = TimeOf(account, "\"GO\"");
  ASSERT_GT(go, 0) << account;
  EXPECT_GT(TimeOf(account, "motion wag.mtn ended"), go) << account;
  EXPECT_LT(TimeOf(account, "tips over"), 0) << account;
  EXPECT_LT(Tilt(ReadCsv(dir + "/out.csv"), go), 10.0);
}

}  // namespace
