// quelbor-sim --robot physics end to end: the service boots the simulated
// robot and it stands; a motion that lifts three feet tips it over; a joint
// lags and settles; a joint pushed past its range stalls; runs repeat byte for
// byte. Checked on the account, the CSV and the plot.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "RunCsv.h"
#include "mtnwriter/MTNWriter.h"
#include "mtnwriter/MotionSet.h"
#include "sim/physics/Body.h"

namespace {

using runcsv::ReadCsv;
using runcsv::Slurp;
using runcsv::Table;
using runcsv::TimeOf;

struct Design {
  const char* name;
  const char* samples;
};
constexpr Design kDesigns[] = {{"PLQ-500", "plq500"}, {"KTV-3", "plq6000"}};

class PhysicsRun : public testing::Test {
 protected:
  void SetUp() override { dir = mtn::MakeTempDir("quelbor-physics-"); }
  void TearDown() override { mtn::RemoveTree(dir); }

  // Runs the scenario; the account is returned, the CSV left in out.csv.
  std::string Run(const std::string& scenario, const std::string& args = "") {
    std::ofstream(dir + "/run.scn") << scenario;
    const std::string cmd = "cd " + dir + " && " + QUELBOR_SIM + " --module " + QUELBOR_MODULE_PATH +
                            " --csv out.csv " + args + " run.scn >account.txt 2>err.txt </dev/null";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Slurp(dir + "/err.txt");
    return Slurp(dir + "/account.txt");
  }

  std::string dir;
};

// Each design boots to "GO" from lying limp, then stands ten seconds: the
// body steady and level on its four feet, every joint at home.
TEST_F(PhysicsRun, BothDesignsBootAndStand) {
  for (const Design& d : kDesigns) {
    SCOPED_TRACE(d.name);
    const std::string account = Run(std::string("robot physics\ndesign ") + d.name + "\nboot\nready 1250\n");
    const double go = TimeOf(account, "\"GO\"");
    ASSERT_GT(go, 0) << account;
    const Table t = ReadCsv(dir + "/out.csv");
    const std::string body[] = {"base_x",   "base_y",       "base_z",       "base_roll",    "base_pitch",
                                "base_yaw", "contact_leg1", "contact_leg2", "contact_leg3", "contact_leg4"};
    const std::string balance[] = {"margin_mm", "zmp_x", "zmp_y", "zmp_margin_mm", "cop_x", "cop_y"};
    ASSERT_GE(t.header.size(), std::size(body) + std::size(balance))
        << "the body columns, then the margin, the ZMP and the centre of pressure, end the header";
    for (size_t i = 0; i < std::size(body); ++i) {
      EXPECT_EQ(t.header[t.header.size() - std::size(balance) - std::size(body) + i], body[i]);
    }
    for (size_t i = 0; i < std::size(balance); ++i) {
      EXPECT_EQ(t.header[t.header.size() - std::size(balance) + i], balance[i]);
    }

    // Before the gains the robot has nothing to stand on but its straight legs.
    EXPECT_GT(t.At(0, "base_z"), 0.15);
    double lowest = 1;
    double zMin = 1, zMax = 0;
    size_t after = 0;
    for (size_t r = 0; r < t.rows.size(); ++r) {
      lowest = std::min(lowest, t.At(r, "base_z"));
      if (t.At(r, "time_s") < go) continue;
      ++after;
      zMin = std::min(zMin, t.At(r, "base_z"));
      zMax = std::max(zMax, t.At(r, "base_z"));
      ASSERT_LT(std::fabs(t.At(r, "base_roll")), 5.0) << "row " << r;
      ASSERT_LT(std::fabs(t.At(r, "base_pitch")), 5.0) << "row " << r;
      for (int leg = 1; leg <= 4; ++leg) ASSERT_EQ(t.At(r, "contact_leg" + std::to_string(leg)), 1.0) << r;
    }
    EXPECT_GE(after, 1250u);
    EXPECT_LT(lowest, 0.06) << "the start-up postures lay the body down";
    EXPECT_GT(zMin, 0.14);
    EXPECT_LT(zMax - zMin, 0.003);
    const std::vector<double>& last = t.rows.back();
    for (size_t c = 1; c < t.header.size(); ++c) {
      const std::string& name = t.header[c];
      if (name.size() < 4 || name.compare(name.size() - 4, 4, "_cmd") != 0 || std::isnan(last[c])) continue;
      EXPECT_NEAR(last[c + 1], last[c], 1.5) << name;
    }
    EXPECT_EQ(account.find("tips over"), std::string::npos) << account;
    EXPECT_EQ(account.find("stalls"), std::string::npos) << account;
  }
}

// Standing tall on straight legs, the robot falls on its side when both its
// right legs fold up fast, and the account says when, with the roll the CSV
// shows.
TEST_F(PhysicsRun, FoldingTheRightLegsTipsItOver) {
  std::string scenario = "robot physics\nboot\n";
  for (const char* key : {"11", "13", "21", "23", "31", "33", "41", "43"})
    scenario += std::string("mover J ") + key + " 0\n";
  scenario += "run\n";
  for (const char* key : {"31", "33", "41", "43"}) {
    scenario += std::string("mover V ") + key + " 32000\nmover A " + key + " 30000\n";
  }
  scenario += "mover J 31 13000\nmover J 33 12500\nmover J 41 -13000\nmover J 43 15500\nrun\nready 300\n";
  for (const Design& d : kDesigns) {
    SCOPED_TRACE(d.name);
    const std::string account = Run(std::string("design ") + d.name + "\n" + scenario);
    const double tip = TimeOf(account, "the robot tips over: roll ");
    ASSERT_GT(tip, 0) << account;
    const Table t = ReadCsv(dir + "/out.csv");
    size_t first = t.rows.size();
    bool rightLifted = false;
    for (size_t r = 0; r < t.rows.size(); ++r) {
      if (std::fabs(t.At(r, "base_roll")) > 60 || std::fabs(t.At(r, "base_pitch")) > 60) {
        first = r;
        break;
      }
      rightLifted =
          rightLifted || (t.At(r, "time_s") > 11 && t.At(r, "contact_leg3") == 0 && t.At(r, "contact_leg4") == 0);
    }
    ASSERT_LT(first, t.rows.size());
    EXPECT_NEAR(t.At(first, "time_s"), tip, 1e-6);
    EXPECT_GT(t.At(first, "base_roll"), 60) << "it falls to its right";
    EXPECT_TRUE(rightLifted);
  }
}

// A joint lags its commanded angle while it moves, by a bounded amount, and
// settles on it; the account's largest error is the one the CSV shows after
// "GO", the start-up left out.
TEST_F(PhysicsRun, MeasuredLagsAndSettles) {
  const std::string account = Run("robot physics\nboot\nmover J 2 4500\nmover J 51 3000\nrun\nready 125\n");
  const double go = TimeOf(account, "\"GO\"");
  ASSERT_GT(go, 0);
  const Table t = ReadCsv(dir + "/out.csv");
  for (const std::string joint : {"head_pan", "tail1"}) {
    SCOPED_TRACE(joint);
    double lag = 0;
    size_t moving = 0;
    for (size_t r = 1; r < t.rows.size(); ++r) {
      if (t.At(r, "time_s") <= go || t.At(r, joint + "_cmd") == t.At(r - 1, joint + "_cmd")) continue;
      ++moving;
      lag = std::max(lag, t.At(r, joint + "_cmd") - t.At(r, joint + "_meas"));
    }
    EXPECT_GT(moving, 50u);
    EXPECT_GT(lag, 0.05) << "the measured angle should trail a moving target";
    EXPECT_LT(lag, 5.0);
    EXPECT_NEAR(t.rows.back()[t.column.at(joint + "_meas")], t.rows.back()[t.column.at(joint + "_cmd")], 0.3);
  }
  // The account's largest errors leave out the start-up, where the sagging
  // legs trail by degrees (leg2-j2 by over 3°).
  const size_t line = account.find("largest tracking error (commanded - measured) per joint, after the start-up: ");
  ASSERT_NE(line, std::string::npos) << account;
  for (const std::string joint : {"head_pan", "tail1", "leg2_j2", "leg1_j3"}) {
    SCOPED_TRACE(joint);
    double largest = 0, startUp = 0;
    for (size_t r = 1; r < t.rows.size(); ++r) {
      const double error = std::fabs(t.At(r, joint + "_cmd") - t.At(r, joint + "_meas"));
      if (std::isnan(error)) continue;
      double& worst = t.At(r, "time_s") < go ? startUp : largest;
      worst = std::max(worst, error);
    }
    std::string name = joint;
    std::replace(name.begin(), name.end(), '_', '-');
    const size_t at = account.find(" " + name + " ", line);
    ASSERT_NE(at, std::string::npos) << account;
    EXPECT_NEAR(std::stod(account.substr(at + name.size() + 2)), largest, 0.006);
    if (joint == "leg2_j2") {
      EXPECT_GT(startUp, largest + 1);
    }
  }
}

// A target past the end of a joint's range keeps its servo pushing there:
// after half a second the account says the joint stalls.
// "wait" with nothing sent lets the physics run: the limp robot, never
// booted, sinks under its own weight, frame by frame.
TEST_F(PhysicsRun, WaitLetsTheLimpRobotSink) {
  Run("robot physics\ndesign KTV-3\nwait 1\n");
  const Table t = ReadCsv(dir + "/out.csv");
  ASSERT_EQ(t.rows.size(), 126u) << "a row per frame of the second";
  EXPECT_GT(t.At(0, "base_z"), 0.15);
  EXPECT_LT(t.At(125, "base_z"), t.At(0, "base_z") - 0.05);
  size_t changes = 0;
  for (size_t r = 1; r < t.rows.size(); ++r)
    if (t.At(r, "base_z") != t.At(r - 1, "base_z")) ++changes;
  EXPECT_GT(changes, 60u) << "the body moves through the wait, not in one jump at its end";
}

TEST_F(PhysicsRun, PushingPastTheRangeStalls) {
  const std::string account = Run("robot physics\nboot\nmover J 2 12000\nrun\nready 125\n");
  const double stall = TimeOf(account, "head-pan stalls against the end of its range since ");
  ASSERT_GT(stall, 0) << account;
  const Table t = ReadCsv(dir + "/out.csv");
  size_t r = 0;
  while (r < t.rows.size() && t.At(r, "time_s") < stall) ++r;
  ASSERT_LT(r, t.rows.size());
  // The range ends at 90 degrees.
  EXPECT_NEAR(t.At(r, "head_pan_meas"), 90.0, 1.0);
  EXPECT_GT(t.At(r, "head_pan_cmd"), 90.5);
  EXPECT_EQ(account.find("stalls", account.find("stalls") + 1), std::string::npos) << "one stall, one line";
}

// The tour under physics twice: the same CSV, byte for byte; its plot shows
// the measured angles and the body.
TEST_F(PhysicsRun, RunsRepeatAndThePlotShowsTheBody) {
  std::string first;
  for (int run = 0; run < 2; ++run) {
    const std::string cmd = "cd " + dir + " && " + QUELBOR_SIM + " --module " + QUELBOR_MODULE_PATH +
                            " --robot physics --motion-dir " + QUELBOR_SAMPLES + "/plq6000" +
                            " --csv tour.csv --plot tour.svg --quiet >/dev/null 2>err.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << Slurp(dir + "/err.txt");
    const std::string csv = Slurp(dir + "/tour.csv");
    ASSERT_GT(csv.size(), 100000u);
    if (run == 0) {
      first = csv;
    } else {
      EXPECT_TRUE(csv == first) << "two runs of the same scenario differ";
    }
  }
  const std::string svg = Slurp(dir + "/tour.svg");
  EXPECT_NE(svg.find("id=\"panel-body\""), std::string::npos);
  for (const char* series : {"height (mm)", "roll (°)", "pitch (°)"}) {
    EXPECT_NE(svg.find(std::string("class=\"body\" data-joint=\"") + series + "\""), std::string::npos) << series;
  }
  EXPECT_NE(svg.find("class=\"measured\" data-joint=\"leg1-j1\""), std::string::npos);
}

// The fields of one CSV line.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (size_t pos = 0;;) {
    const size_t comma = line.find(',', pos);
    out.push_back(line.substr(pos, comma - pos));
    if (comma == std::string_view::npos) return out;
    pos = comma + 1;
  }
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The body swayed sideways over feet that stay put, 12 mm at 1.5 Hz, on the
// first design: the centre of pressure of the contact forces, the measured
// ZMP, follows the ZMP of the body's own measured motion within a few mm.
// Each row's ZMP is that of the frame 16 ms before it.
TEST_F(PhysicsRun, CentreOfPressureFollowsTheSwayedBodysZmp) {
  constexpr double kA = 0.012, kOmega = 2 * 3.141592653589793 * 1.5, kKeyFrame = 0.016;
  constexpr double kHome[4][3] = {{-10, 0, 30}, {0, 0, 25}, {-10, 0, 30}, {0, 0, 25}};
  std::string error;
  const std::unique_ptr<sim::BodyModel> body = sim::BodyModel::Load(DesignId::kFirst, &error);
  ASSERT_NE(body, nullptr) << error;
  std::vector<double> radians(body->Joints().size(), 0.0);
  const auto joint = [&](int leg, int j) {
    return static_cast<size_t>(body->JointIndex("leg" + std::to_string(leg) + "-j" + std::to_string(j)));
  };
  for (int leg = 1; leg <= 4; ++leg) {
    for (int j = 1; j <= 3; ++j) radians[joint(leg, j)] = kHome[leg - 1][j - 1] * 3.141592653589793 / 180;
  }
  body->Pose(radians);
  std::array<sim::Vec3, 4> feet{};
  for (int leg = 1; leg <= 4; ++leg) feet[static_cast<size_t>(leg - 1)] = body->Foot(leg);
  // The file's 15 columns: the head's three, then legs 1 to 4, j1 to j3.
  mtn::MotionSpec motion = mtn::ForDesign(DesignId::kFirst);
  for (int k = 0; k * kKeyFrame < 4.0; ++k) {
    const double t = k * kKeyFrame;
    // Eased in over the first second.
    const double y = kA * std::sin(kOmega * t) * std::min(1.0, t);
    std::vector<int32_t> values(15, 0);
    for (int leg = 1; leg <= 4; ++leg) {
      sim::Vec3 f = feet[static_cast<size_t>(leg - 1)];
      f[1] -= y;
      const sim::LegSolution s = body->SolveLeg(leg, f);
      ASSERT_TRUE(s.ok()) << "leg " << leg << " at " << t << " s";
      for (int j = 0; j < 3; ++j) {
        values[static_cast<size_t>(3 + 3 * (leg - 1) + j)] =
            mtn::DegreesToMicro(s.radians[static_cast<size_t>(j)] * 180 / 3.141592653589793);
      }
    }
    motion.keyFrames.push_back({{}, values});
  }
  const std::vector<uint8_t> bytes = mtn::WriteMTN(motion);
  std::ofstream(dir + "/sway.mtn", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::string account = Run("design PLQ-500\nrobot physics\nboot\nplay sway.mtn 1\nrun\n", "--motion-dir " + dir);
  const double begins = TimeOf(account, "motion sway.mtn started");
  ASSERT_GT(begins, 0) << account;
  const Table t = ReadCsv(dir + "/out.csv");
  ASSERT_TRUE(t.Has("cop_y") && t.Has("zmp_y") && t.Has("zmp_margin_mm"));
  double worst = 0, squares = 0, swing = 0;
  size_t rows = 0;
  for (size_t r = 2; r < t.rows.size(); ++r) {
    const double time = t.At(r, "time_s");
    if (time < begins + 1.5 || time > begins + 3.9) continue;
    const double off = std::hypot(t.At(r, "zmp_x") - t.At(r - 2, "cop_x"), t.At(r, "zmp_y") - t.At(r - 2, "cop_y"));
    worst = std::max(worst, off);
    squares += off * off;
    swing = std::max(swing, std::fabs(t.At(r - 2, "cop_y") - t.At(2, "cop_y")));
    ++rows;
  }
  EXPECT_GT(rows, 250u);
  EXPECT_GT(swing, 0.02) << "the centre of pressure swings farther than the body (m)";
  EXPECT_LT(std::sqrt(squares / static_cast<double>(rows)), 0.004) << "the centre of pressure off the ZMP (m, rms)";
  EXPECT_LT(worst, 0.006) << "the centre of pressure off the ZMP (m, at most)";
}

// The ideal robot is untouched by all this: the tour's CSV is the one it
// always was. tests/golden/tour-csv.txt holds its size and FNV-1a hash, then
// its header, every 25th row (frames 0, 25, 50, ...) and the last row. The
// rows are checked field by field first, so that a change names the frame,
// the column and the value; the size and the hash then guard the rows in
// between. A change that means to alter the tour writes the new golden:
//   quelbor-sim --csv tour.csv --quiet
//   { printf '%s %s\n' SIZE HASH; awk 'NR == 1 || (NR - 2) % 25 == 0 { print } END { if ((NR - 2) % 25) print }'
//     tour.csv; } > tests/golden/tour-csv.txt
// with SIZE and HASH as this test prints them.
TEST_F(PhysicsRun, IdealTourCsvUnchanged) {
  const std::string cmd = "cd " + dir + " && " + QUELBOR_SIM + " --module " + QUELBOR_MODULE_PATH + " --motion-dir " +
                          QUELBOR_SAMPLES + "/plq6000 --csv tour.csv --quiet >/dev/null 2>err.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << Slurp(dir + "/err.txt");
  const std::string csv = Slurp(dir + "/tour.csv");
  const std::string goldenText = Slurp(QUELBOR_GOLDEN_DIR "/tour-csv.txt");
  const std::vector<std::string_view> golden = Lines(goldenText);
  const std::vector<std::string_view> rows = Lines(csv);
  ASSERT_GE(golden.size(), 3u) << "tests/golden/tour-csv.txt: size and hash, header, rows";
  ASSERT_FALSE(rows.empty());

  const std::vector<std::string_view> header = Fields(rows[0]);
  const std::vector<std::string_view> wantHeader = Fields(golden[1]);
  for (size_t c = 0; c < std::max(header.size(), wantHeader.size()); ++c) {
    const std::string_view got = c < header.size() ? header[c] : "(none)";
    const std::string_view want = c < wantHeader.size() ? wantHeader[c] : "(none)";
    ASSERT_EQ(got, want) << "column " << c + 1 << " of the header";
  }
  int differences = 0;
  for (size_t g = 2; g < golden.size() && differences < 5; ++g) {
    const std::vector<std::string_view> want = Fields(golden[g]);
    const long frame = std::lround(std::stod(std::string(want[0])) * 125);
    const size_t line = static_cast<size_t>(frame) + 1;
    if (line >= rows.size()) {
      ADD_FAILURE() << "frame " << frame << " (" << want[0] << " s): the run ended before it, at frame "
                    << rows.size() - 2;
      break;
    }
    const std::vector<std::string_view> got = Fields(rows[line]);
    for (size_t c = 0; c < want.size() && differences < 5; ++c) {
      const std::string_view value = c < got.size() ? got[c] : "(none)";
      if (value == want[c]) continue;
      ADD_FAILURE() << "frame " << frame << " (" << want[0] << " s), column " << wantHeader[c] << ": " << value
                    << ", expected " << want[c];
      ++differences;
    }
  }
  const std::vector<std::string_view> last = Fields(golden.back());
  EXPECT_EQ(rows.size() - 1, static_cast<size_t>(std::lround(std::stod(std::string(last[0])) * 125)) + 1)
      << "rows: the last frame of the run";

  uint64_t hash = 14695981039346656037ull;
  for (const char c : csv) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::istringstream sizeAndHash{std::string(golden[0])};
  size_t size = 0;
  std::string expected;
  sizeAndHash >> size >> expected;
  char actual[17];
  std::snprintf(actual, sizeof(actual), "%016llx", static_cast<unsigned long long>(hash));
  EXPECT_EQ(csv.size(), size) << "the rows between those checked differ";
  EXPECT_EQ(actual, expected) << "the rows between those checked differ (size " << csv.size() << ")";
  EXPECT_EQ(csv.find("base_x"), std::string::npos);
}

}  // namespace
