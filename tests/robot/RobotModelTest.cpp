// The robot description of each design: it loads in MuJoCo, its joints are
// the ones the outputs name, the service's home posture stands on four feet,
// and every angle the service commands at start-up and in the sample motions
// lies inside the joint ranges.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include "sim/physics/RobotDescription.h"
#include "sim/scenario/Recorder.h"
#include "sim/scenario/Scenario.h"

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

struct Design {
  const char* name;  // what the robot reports
  const char* code;  // the folder of its sample motions
  // The DesignId handed to the description, channel and limit helpers, so each design gets its own
  // MuJoCo file, channels and ranges.
  DesignId second;
};
// Every test walks both entries under SCOPED_TRACE, so a failure names the design it belongs to.
constexpr Design kDesigns[] = {{"PLQ-500", "plq500", DesignId::kFirst}, {"KTV-3", "plq6000", DesignId::kSecond}};

using ModelPtr = std::unique_ptr<mjModel, decltype(&mj_deleteModel)>;
using DataPtr = std::unique_ptr<mjData, decltype(&mj_deleteData)>;

// Parses the design's MuJoCo description. If loading fails, it records a non-fatal failure with
// MuJoCo's message and returns a null pointer, so callers still ASSERT on the result before using
// it.
ModelPtr Load(DesignId second) {
  // MuJoCo writes its message here, bounded by sizeof error. Starting empty keeps the failure text
  // blank when loading succeeds.
  char error[1000] = "";
  ModelPtr m(mj_loadXML(sim::RobotDescriptionPath(second).c_str(), nullptr, error, sizeof error), mj_deleteModel);
  EXPECT_NE(m, nullptr) << error;
  return m;
}

// Options for one service run: the module built for the tests, and the folder that play reads
// motion files from. The folder defaults to the working directory when no samples are played.
sim::SimulationOptions Service(const std::string& motionDir = ".") {
  sim::SimulationOptions o;
  o.modulePath = QUELBOR_MODULE_PATH;
  o.motionDir = motionDir;
  return o;
}

// Radians of each joint, by short name, as the robot holds them now.
std::map<std::string, double> Held(sim::Simulation& s, DesignId second) {
  std::map<std::string, double> out;
  // Angle is divided by 1e6 to give radians, so 523599 becomes 0.523599 rad, about 30°. Keying by
  // the channel's short name makes the map line up with the joint names in the description.
  for (const sim::Channel& c : sim::ChannelsOf(second)) out[c.name] = s.robot().Angle(c.locator) / 1e6;
  return out;
}

// The revolute joints are exactly the design's joints, and MuJoCo reads the
// same ranges as the host does.
TEST(RobotModel, JointsAreTheDesignsWithTheirRanges) {
  for (const Design& d : kDesigns) {
    SCOPED_TRACE(d.name);
    ModelPtr m = Load(d.second);
    ASSERT_NE(m, nullptr);
    std::vector<sim::JointRange> ranges;
    std::string error;
    // JointLimits gives the ranges the host uses. Its message explains a failure to read them.
    ASSERT_TRUE(sim::JointLimits(d.second, &ranges, &error)) << error;

    std::vector<std::string> names, expected;
    for (const sim::JointRange& r : ranges) names.push_back(r.name);
    for (const sim::Channel& c : sim::ChannelsOf(d.second)) expected.push_back(c.name);
    // Sorting both lists compares them as sets, since the order in the description need not follow
    // the channel order.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    // One free root for the body, one hinge per driven joint.
    EXPECT_EQ(m->nq, 7 + static_cast<int>(ranges.size()));
    // Joint 0 must be the free root, so the body moves freely rather than being fixed to the
    // world. A free joint takes 7 qpos slots and a hinge 1, so 12 hinges would give nq 19.
    EXPECT_EQ(m->jnt_type[0], mjJNT_FREE);
    for (const sim::JointRange& r : ranges) {
      SCOPED_TRACE(r.name);
      // mj_name2id returns -1 for an unknown name. The ASSERT stops this joint's checks before
      // that -1 is used as an index.
      const int j = mj_name2id(m.get(), mjOBJ_JOINT, r.name.c_str());
      ASSERT_GE(j, 0);
      EXPECT_EQ(m->jnt_type[j], mjJNT_HINGE);
      EXPECT_TRUE(m->jnt_limited[j]);
      // jnt_range holds two radian values per joint, lower at 2j and upper at 2j+1. Dividing by
      // kDeg compares them in degrees with the host's range.
      EXPECT_NEAR(m->jnt_range[2 * j] / kDeg, r.lowerDeg, 1e-6);
      EXPECT_NEAR(m->jnt_range[2 * j + 1] / kDeg, r.upperDeg, 1e-6);
      EXPECT_LT(r.lowerDeg, r.upperDeg);
      EXPECT_GT(r.maxSpeedDegPerS, 0);
      EXPECT_GT(r.maxAccelDegPerS2, 0);
      EXPECT_GT(r.maxTorqueNm, 0);
    }
    // Every moving link has mass and something to collide with.
    for (int b = 1; b < m->nbody; ++b) {
      // Body 0 is MuJoCo's world body, which carries no mass, so the loop starts at 1.
      SCOPED_TRACE(mj_id2name(m.get(), mjOBJ_BODY, b));
      EXPECT_GT(m->body_mass[b], 0);
      EXPECT_GT(m->body_geomnum[b], 0);
    }
  }
}

// Booted by the service, each design stands on four feet: the body where the
// description places it, every foot on the ground, the centre of mass above
// the feet.
TEST(RobotModel, HomePostureStandsLevelOnFourFeet) {
  for (const Design& d : kDesigns) {
    SCOPED_TRACE(d.name);
    sim::Simulation s(Service());
    s.host().SetDesign(d.name);
    ASSERT_TRUE(s.Run("boot\n")) << s.error();
    // The boot must produce exactly one start event before the held angles are read as the home
    // posture.
    ASSERT_EQ(s.Of("start").size(), 1u);

    ModelPtr m = Load(d.second);
    ASSERT_NE(m, nullptr);
    // mj_makeData places the free root where the description puts it, so only the hinge angles
    // come from the service.
    DataPtr data(mj_makeData(m.get()), mj_deleteData);
    for (const auto& [name, radians] : Held(s, d.second)) {
      const int j = mj_name2id(m.get(), mjOBJ_JOINT, name.c_str());
      ASSERT_GE(j, 0) << name;
      // jnt_qposadr gives each joint's first slot in qpos, and a hinge uses just that one slot.
      data->qpos[m->jnt_qposadr[j]] = radians;
    }
    mj_kinematics(m.get(), data.get());
    // mj_comPos fills subtree_com from the body positions that mj_kinematics computes, so the
    // calls must come in this order.
    mj_comPos(m.get(), data.get());

    const int body = mj_name2id(m.get(), mjOBJ_BODY, "body");
    ASSERT_GE(body, 0);
    // xmat holds a row-major 3×3 rotation per body. Entry 8 is the z–z component, which is 1 only
    // when the body's up axis points straight up.
    EXPECT_NEAR(data->xmat[9 * body + 8], 1.0, 1e-12) << "the body is not level";
    // Sentinels that the four feet shrink to the bounding box of their x and y positions.
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (int leg = 1; leg <= 4; ++leg) {
      const std::string shin = "leg" + std::to_string(leg) + "-shin";
      SCOPED_TRACE(shin);
      const int b = mj_name2id(m.get(), mjOBJ_BODY, shin.c_str());
      ASSERT_GE(b, 0);
      int foot = -1;
      // A body's geoms form a contiguous block from body_geomadr. The last sphere in the shin's
      // block is taken as the foot.
      for (int g = m->body_geomadr[b]; g < m->body_geomadr[b] + m->body_geomnum[b]; ++g) {
        if (m->geom_type[g] == mjGEOM_SPHERE) foot = g;
      }
      ASSERT_GE(foot, 0) << "no foot sphere";
      const double* p = data->geom_xpos + 3 * foot;
      // For a sphere, geom_size[0] is its radius, so centre height minus radius is its lowest
      // point. It must be within 5 mm of height 0.
      EXPECT_NEAR(p[2] - m->geom_size[3 * foot], 0.0, 0.005) << "foot off the ground";
      minX = std::min(minX, p[0]), maxX = std::max(maxX, p[0]);
      minY = std::min(minY, p[1]), maxY = std::max(maxY, p[1]);
    }
    const double* com = data->subtree_com + 3 * body;
    // The centre of mass must sit at least 20 mm inside the feet's box on every side. For example,
    // feet spanning x from -0.10 to 0.10 allow the centre only between -0.08 and 0.08.
    EXPECT_GT(com[0], minX + 0.02);
    EXPECT_LT(com[0], maxX - 0.02);
    EXPECT_GT(com[1], minY + 0.02);
    EXPECT_LT(com[1], maxY - 0.02);
  }
}

// Every angle the service sends, from the first hold through the start-up
// postures to home and through each sample motion, lies inside its joint's
// range with room to spare.
TEST(RobotModel, RangesHoldStartUpAndSamples) {
  // Degrees every commanded extreme must keep from either end of its joint's range.
  constexpr double kMargin = 5.0;
  for (const Design& d : kDesigns) {
    SCOPED_TRACE(d.name);
    const std::string dir = std::string(QUELBOR_SAMPLES) + "/" + d.code;
    sim::Simulation s(Service(dir));
    s.host().SetDesign(d.name);
    std::string script = "boot\n";
    // The second design's folder adds wag to the samples played.
    const std::vector<std::string> samples = d.second == DesignId::kSecond
                                                 ? std::vector<std::string>{"nod", "sit", "stretch", "wag", "wave"}
                                                 : std::vector<std::string>{"nod", "sit", "stretch", "wave"};
    // All samples play once each, one after another, in a single script after the boot, so the
    // start-up commands are checked along with them.
    for (const std::string& sample : samples) script += "play " + sample + ".mtn 1\nrun\n";
    ASSERT_TRUE(s.Run(script)) << s.error();
    const std::vector<sim::Event> reports = s.Of("report");
    // A report whose first value is -1 counts as a motion's end, so one such report per sample
    // shows that every sample ran through.
    const auto ends = std::count_if(reports.begin(), reports.end(),
                                    [](const sim::Event& e) { return !e.values.empty() && e.values[0] == -1; });
    ASSERT_EQ(ends, static_cast<long>(samples.size())) << "not every sample played to its end";

    std::map<int32_t, std::string> nameOf;  // by primitive
    std::map<std::string, std::string> byLocator;
    for (const sim::Channel& c : sim::ChannelsOf(d.second)) byLocator[c.locator] = c.name;
    // Open events tie each primitive to a locator, and the locator leads to the joint's short
    // name. Vector events carry only the primitive.
    for (const sim::Event& e : s.Of("open")) nameOf[e.primitive] = byLocator[e.locator];

    std::vector<sim::JointRange> limits;
    std::string error;
    ASSERT_TRUE(sim::JointLimits(d.second, &limits, &error)) << error;
    std::map<std::string, sim::JointRange> rangeOf;
    for (const sim::JointRange& r : limits) rangeOf[r.name] = r;

    std::map<std::string, std::pair<double, double>> seen;  // lowest, highest commanded
    for (const sim::Event& e : s.Of("vector")) {
      for (const sim::VectorEntry& entry : e.entries) {
        const std::string& name = nameOf[entry.primitive];
        for (int32_t v : entry.frames) {
          // Frames are in micro-radians. For example, 523599 becomes 0.523599 rad, then about
          // 30.0°.
          const double deg = v / 1e6 / kDeg;
          // try_emplace starts a joint's span at its first value and leaves an existing span as it
          // is. The two lines below widen it.
          auto [it, fresh] = seen.try_emplace(name, deg, deg);
          it->second.first = std::min(it->second.first, deg);
          it->second.second = std::max(it->second.second, deg);
        }
      }
    }
    // Together with the lookup below, this makes the commanded joints exactly the ranged ones:
    // none left unused, none unknown.
    EXPECT_EQ(seen.size(), rangeOf.size());
    for (const auto& [name, span] : seen) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(rangeOf.count(name));
      // For example, a range of -90 .. 90 allows commands only from -85 to 85.
      EXPECT_GE(span.first, rangeOf[name].lowerDeg + kMargin);
      EXPECT_LE(span.second, rangeOf[name].upperDeg - kMargin);
    }
  }
}

// The robot page's table of ranges and servo limits says what the files say.
TEST(RobotModel, PageTableMatchesTheFiles) {
  std::ifstream in(QUELBOR_ROBOT_PAGE);
  ASSERT_TRUE(in) << QUELBOR_ROBOT_PAGE;
  std::map<std::string, std::vector<std::string>> rowOf;  // cells by joint name
  for (std::string line; std::getline(in, line);) {
    // Only lines that begin with a bar and a space count as table rows. Separator lines that begin
    // "|-" are skipped.
    if (line.rfind("| ", 0) != 0) continue;
    std::vector<std::string> cells;
    // Dropping the first bar lets getline split at the following bars. The closing bar ends the
    // last cell without adding an empty one, so "| a | b |" gives two cells.
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) {
      const size_t first = cell.find_first_not_of(' ');
      // Trims spaces at both ends. A cell of spaces only becomes empty.
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    // Seven-cell rows are kept under their first cell. Cells 2 and 3 hold the first and second
    // design's range, and 4 to 6 hold speed, acceleration and torque. If a name repeats, emplace
    // keeps its first row.
    if (cells.size() == 7) rowOf.emplace(cells[0], cells);
  }
  for (const Design& d : kDesigns) {
    SCOPED_TRACE(d.name);
    std::vector<sim::JointRange> limits;
    std::string error;
    ASSERT_TRUE(sim::JointLimits(d.second, &limits, &error)) << error;
    for (const sim::JointRange& r : limits) {
      SCOPED_TRACE(r.name);
      ASSERT_TRUE(rowOf.count(r.name)) << "no row in the robot page's table";
      const std::vector<std::string>& cells = rowOf[r.name];
      std::ostringstream torque;
      // The stream's default formatting is compared against the page's text, so a torque of 1.5
      // must appear there as "1.5".
      torque << r.maxTorqueNm;
      EXPECT_EQ(cells[d.second == DesignId::kSecond ? 3 : 2],
                std::to_string(std::lround(r.lowerDeg)) + " .. " + std::to_string(std::lround(r.upperDeg)));
      EXPECT_EQ(cells[4], std::to_string(std::lround(r.maxSpeedDegPerS)));
      EXPECT_EQ(cells[5], std::to_string(std::lround(r.maxAccelDegPerS2)));
      EXPECT_EQ(cells[6], torque.str());
    }
  }
}

// The reading of a description: revolute joints only, in file order, with
// every value of their <limit>, whatever the XML's spelling; text that is not
// XML, or a limit that is missing, is an error that says where.
TEST(RobotModel, JointRangesReadsEveryLimitOrSaysWhatIsWrong) {
  const auto robot = [](const std::string& joints) {
    return "<?xml version=\"1.0\"?>\n<robot name=\"t\">\n" + joints + "</robot>\n";
  };
  // The full limit every successful case must read back: -1 rad and 0.5 rad, pi rad/s, and an
  // effort of 1.5.
  const std::string full = R"(<limit lower="-1" upper="0.5" velocity="3.141592653589793" effort="1.5"/>)";
  struct Case {
    const char* what;
    std::string urdf;
    std::vector<std::string> names;  // on success
    std::string error;               // else, a part of the message
  };
  const Case cases[] = {
      {"attributes in any order, comments and other joints passed over",
       robot(R"(  <!-- <joint name="commented" type="revolute"><limit lower="-1" upper="1"/></joint> -->
  <joint name="fixed-one" type="fixed"><parent link="a"/><child link="b"/></joint>
  <joint type="revolute" name="b-c">
    <axis xyz="0 1 0"/>
    <limit effort="1.5" velocity="3.141592653589793" upper="0.5" lower = '-1'/>
  </joint>
  <joint name="wheel" type="continuous"><limit effort="2" velocity="1"/></joint>
  <joint name="c-d" type="revolute">)" +
             full + "</joint>\n"),
       {"b-c", "c-d"},
       ""},
      // Both read wrongly by the scanner this reader replaced: an element
      // with an end tag gave all-zero limits, and a '>' in an attribute
      // dropped the joint's range.
      {"a <limit> with an end tag",
       robot(
           R"(<joint name="j" type="revolute"><limit lower="-1" upper="0.5" velocity="3.141592653589793" effort="1.5"></limit></joint>)"),
       {"j"},
       ""},
      {"a '>' inside an attribute of <limit>",
       robot(
           R"(<joint name="j" type="revolute"><limit note="a > b" lower="-1" upper="0.5" velocity="3.141592653589793" effort="1.5"/></joint>)"),
       {"j"},
       ""},
      {"no effort",
       robot("<joint name=\"j\" type=\"revolute\">\n<limit lower=\"-1\" upper=\"1\" velocity=\"1\"/></joint>"),
       {},
       "joint j (line 3): <limit> has no effort"},
      {"no limit",
       robot("<joint name=\"j\" type=\"revolute\"><axis xyz=\"1 0 0\"/></joint>"),
       {},
       "joint j (line 3) has no <limit>"},
      {"a word for a number",
       robot(R"(<joint name="j" type="revolute"><limit lower="-1" upper="half" velocity="1" effort="1"/></joint>)"),
       {},
       "upper=\"half\" is not a number"},
      {"not XML", robot("<joint name=\"j\" type=\"revolute\">" + full), {}, "not well-formed XML"},
      {"not a robot", "<model/>", {}, "no <robot> element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<sim::JointRange> r;
    std::string error;
    // JointRanges parses the given text directly rather than a design's file.
    const bool ok = sim::JointRanges(c.urdf, &r, &error);
    if (!c.error.empty()) {
      EXPECT_FALSE(ok);
      // The expected text need only appear somewhere in the message, so the reader may add more
      // context around it.
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    std::vector<std::string> names;
    for (const sim::JointRange& j : r) names.push_back(j.name);
    EXPECT_EQ(names, c.names);
    for (const sim::JointRange& j : r) {
      SCOPED_TRACE(j.name);
      // -1 rad is -57.2958°, 0.5 rad is 28.6479°, and pi rad/s is exactly 180°/s.
      EXPECT_NEAR(j.lowerDeg, -57.29577951, 1e-6);
      EXPECT_NEAR(j.upperDeg, 28.64788976, 1e-6);
      EXPECT_NEAR(j.maxSpeedDegPerS, 180.0, 1e-9);
      // Effort becomes the torque limit with no change of unit.
      EXPECT_DOUBLE_EQ(j.maxTorqueNm, 1.5);
    }
  }
}

// The acceleration file gives every joint its limit, once.
TEST(RobotModel, AccelerationsGiveEveryJointItsLimit) {
  struct Case {
    const char* text;
    std::string error;  // "" when it reads
  };
  // The first case gives a pi rad/s² and b 2·pi. A comment line, a blank line and a trailing
  // comment are all passed over.
  const Case cases[] = {
      {"# a comment\na 3.141592653589793\n\nb 6.283185307179586  # twice as much\n", ""},
      {"a 1\n", "no acceleration limit for b"},
      {"a 1\nb 1\na 2\n", "line 3: a is given a second time"},
      {"a 1\nb 1\nc 1\n", "line 3: the description has no joint c"},
      {"a 1\nb fast\n", "line 2: \"b fast\" is not a joint name and a number"},
      {"a 1\nb -5\n", "line 2: the acceleration limit must be positive"},
      {"a\n", "line 1: \"a\" is not a joint name and a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Only the names are set, so ReadAccelerations matches each line to a joint by name.
    std::vector<sim::JointRange> joints = {{"a"}, {"b"}};
    std::string error;
    const bool ok = sim::ReadAccelerations(c.text, &joints, &error);
    // Reading must succeed exactly when no error is expected.
    EXPECT_EQ(ok, c.error.empty()) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    // pi and 2·pi rad/s² convert to 180 and 360 °/s².
    EXPECT_NEAR(joints[0].maxAccelDegPerS2, 180.0, 1e-9);
    EXPECT_NEAR(joints[1].maxAccelDegPerS2, 360.0, 1e-9);
  }
}

// The servo file gives the flaws' ranges, then each joint's flaws, in the
// order of the ranges and within them, and the range of each value a drawn
// robot varies.
TEST(RobotModel, ServoFileGivesEveryJointItsFlawsWithinTheirRanges) {
  // The four flaw ranges, in the order step, delay, deadband, backlash. Each joint's line gives
  // its four values in this same order.
  const std::string ranges = "range step 0 0.5\nrange delay 0 3\nrange deadband 0 1\nrange backlash 0 2\n";
  std::string varied;
  // One vary line with range -1 .. 1 for each entry of kVaried, so the successful cases cover
  // every varied value.
  for (const sim::VariedValue& v : sim::kVaried) varied += "vary " + std::string(v.name) + " -1 1\n";
  // a's values sit inside their ranges, and b's zeros sit at every range's low end.
  const std::string flawsOfAB = "a 0.25 2 0.5 1.5\nb 0 0 0 0\n";
  struct Case {
    std::string text;
    std::string error;  // "" when it reads
  };
  // Line numbers in the messages count from the first line of the text. The delay must be a whole
  // number, which is why 2.5 is refused and 2 is accepted.
  const Case cases[] = {
      {"# ranges first\n" + ranges + "a 0.25 2 0.5 1.5  # step, delay, deadband, backlash\nb 0 0 0 0\n" + varied, ""},
      {varied + ranges + flawsOfAB, ""},
      {ranges + flawsOfAB, "no range for friction (a line \"vary friction LOWEST HIGHEST\")"},
      {ranges + flawsOfAB + varied + "vary tilt 0 3\n", "line 16: the range of tilt is given a second time"},
      {ranges + flawsOfAB + "vary mass 0 1\n", "line 7: \"vary mass 0 1\" is not \"vary\", a value a drawn robot varies"},
      {ranges + flawsOfAB + "vary torque 1.1 0.75\n", "line 7: the range of torque must run from its lowest up"},
      {ranges + "a 0.25 2 0.5 1.5\n", "no servo flaws for b"},
      {ranges + "a 0.25 2.5 0.5 1.5\nb 0 0 0 0\n",
       "line 5: a: delay 2.5 is not a whole number within its range 0 .. 3"},
      {ranges + "a 0.25 2 0.5 2.5\nb 0 0 0 0\n", "line 5: a: backlash 2.5 is not a number within its range 0 .. 2"},
      {ranges + "a 0.25 2 0.5\n", "line 5: a needs 4 values, one per range"},
      {ranges + "a 0 0 0 0\nb 0 0 0 0\nc 0 0 0 0\n", "line 7: the description has no joint c"},
      {ranges + "a 0 0 0 0\na 0 0 0 0\n", "line 6: a is given a second time"},
      {"range step 0 0.5\na 0 0 0 0\n", "line 2: no range for delay"},
      {ranges + "range delay 0 2\n", "line 5: the range of delay is given a second time"},
      {"range delay 2 1\n", "line 1: the range of delay must run from 0 or more up to its highest"},
      {"range speed 0 1\n", "line 1: \"range speed 0 1\" is not \"range\", a flaw"},
      {"", "no range for delay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Only the names are given, so the flaws must be matched to joints by name and returned in the
    // joints' order.
    const std::vector<sim::JointRange> joints = {{"a"}, {"b"}};
    std::vector<sim::ServoFlaws> flaws;
    sim::ServoFlawRanges found;
    std::string error;
    const bool ok = sim::ReadServoFlaws(c.text, joints, &flaws, &found, &error);
    EXPECT_EQ(ok, c.error.empty()) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(flaws.size(), 2u);
    // a's four values 0.25, 2, 0.5 and 1.5 must land in step, delay, deadband and backlash
    // respectively.
    EXPECT_EQ(flaws[0].delayFrames, 2);
    EXPECT_EQ(flaws[0].deadbandDeg, 0.5);
    EXPECT_EQ(flaws[0].backlashDeg, 1.5);
    EXPECT_EQ(flaws[0].stepDeg, 0.25);
    EXPECT_EQ(flaws[1].delayFrames, 0);
    EXPECT_EQ(flaws[1].stepDeg, 0.0);
    EXPECT_EQ(found.stepDeg.highest, 0.5);
    EXPECT_EQ(found.delayFrames.highest, 3);
    // A successful read holds one range for each entry of kVaried.
    EXPECT_EQ(found.varied.size(), sim::kVariedCount);
  }
}

}  // namespace
