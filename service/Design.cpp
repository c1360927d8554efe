/*
 * Holds the tables of both robot designs (locators, keys, joint lists, home angles and gains) and
 * assembles them into descriptors indexed by DesignId. Small constexpr structs derive per-device
 * home angles and per-position keys at compile time, so lookups at run time are plain indexing.
 * Static asserts check the table sizes, the id order, gain coverage, and agreement with the tools'
 * vocabulary words and motion-file columns. Known, Get and BuiltInDetection expose the tables.
 * Detect asks the platform for the design name and resolves it through a Detection.
 */
#include "service/Design.h"

#include <iterator>
#include <string_view>

#include <platform/Robot.h>
#include <platform/SystemLogger.h>

namespace design {
namespace {

// Locators by device index.
constexpr const char* kLocator0[] = {
    "PRM:/r1/c1-Joint2:j1",
    "PRM:/r1/c1/c2-Joint2:j2",
    "PRM:/r1/c1/c2/c3-Joint2:j3",
    "PRM:/r1/c1/c2/c3/c4-Joint2:j4",
    "PRM:/r1/c1/c2/c3/f1-Sensor:f1",
    "PRM:/r1/c1/c2/c3/f2-Sensor:f2",
    "PRM:/r1/c1/c2/c3/c4/s5-Sensor:s5",
    "PRM:/r1/c1/c2/c3/p1-Sensor:p1",
    "PRM:/r1/c1/c2/c3/m1-Mic:M1",
    "PRM:/r1/c1/c2/c3/s1-Speaker:S1",
    "PRM:/r1/c1/c2/c3/i1-FbkImageSensor:F1",
    "PRM:/r1/c1/c2/c3/e1-Joint3:j5",
    "PRM:/r1/c1/c2/c3/e2-Joint3:j6",
    "PRM:/r1/c1/c2/c3/l1-LED2:l1",
    "PRM:/r1/c1/c2/c3/l2-LED2:l2",
    "PRM:/r1/c1/c2/c3/l3-LED2:l3",
    "PRM:/r1/c1/c2/c3/l4-LED2:l4",
    "PRM:/r1/c1/c2/c3/l5-LED2:l5",
    "PRM:/r1/c1/c2/c3/l6-LED2:l6",
    "PRM:/r1/c1/c2/c3/l7-LED2:l7",
    "PRM:/r2/c1-Joint2:j1",
    "PRM:/r2/c1/c2-Joint2:j2",
    "PRM:/r2/c1/c2/c3-Joint2:j3",
    "PRM:/r2/c1/c2/c3/c4-Sensor:s4",
    "PRM:/r3/c1-Joint2:j1",
    "PRM:/r3/c1/c2-Joint2:j2",
    "PRM:/r3/c1/c2/c3-Joint2:j3",
    "PRM:/r3/c1/c2/c3/c4-Sensor:s4",
    "PRM:/r4/c1-Joint2:j1",
    "PRM:/r4/c1/c2-Joint2:j2",
    "PRM:/r4/c1/c2/c3-Joint2:j3",
    "PRM:/r4/c1/c2/c3/c4-Sensor:s4",
    "PRM:/r5/c1-Joint2:j1",
    "PRM:/r5/c1/c2-Joint2:j2",
    "PRM:/r5/c1/c2/c3-Joint2:j3",
    "PRM:/r5/c1/c2/c3/c4-Sensor:s4",
    "PRM:/r6/c1-Joint2:j1",
    "PRM:/r6/c2-Joint2:j2",
    "PRM:/r6/l1-LED2:l1",
    "PRM:/r6/l2-LED2:l2",
    "PRM:/r6/t1-Sensor:t1",
    "PRM:/r6/s1-Sensor:s1",
    "PRM:/a1-Sensor:a1",
    "PRM:/a2-Sensor:a2",
    "PRM:/a3-Sensor:a3",
};
// Device locators of the second design, by device index; the 65 entries must match its
// deviceCount, which is checked below.
constexpr const char* kLocator1[] = {
    "PRM:/r1/c1-Joint2:11",
    "PRM:/r1/c1/c2-Joint2:12",
    "PRM:/r1/c1/c2/c3-Joint2:13",
    "PRM:/r1/c1/c2/c3/c4-Joint2:14",
    "PRM:/r1/c1/c2/c3/e5-Joint4:15",
    "PRM:/r1/c1/c2/c3/e6-Joint4:16",
    "PRM:/r1/c1/c2/c3/t1-Sensor:t1",
    "PRM:/r1/c1/c2/c3/p1-Sensor:p1",
    "PRM:/r1/c1/c2/c3/p2-Sensor:p2",
    "PRM:/r1/c1/c2/c3/c4/s5-Sensor:s5",
    "PRM:/r1/c1/c2/c3/l1-LED2:l1",
    "PRM:/r1/c1/c2/c3/l2-LED2:l2",
    "PRM:/r1/c1/c2/c3/l3-LED2:l3",
    "PRM:/r1/c1/c2/c3/l4-LED2:l4",
    "PRM:/r1/c1/c2/c3/l5-LED2:l5",
    "PRM:/r1/c1/c2/c3/l6-LED2:l6",
    "PRM:/r1/c1/c2/c3/la-LED3:la",
    "PRM:/r1/c1/c2/c3/lb-LED3:lb",
    "PRM:/r1/c1/c2/c3/lc-LED3:lc",
    "PRM:/r1/c1/c2/c3/ld-LED3:ld",
    "PRM:/r1/c1/c2/c3/le-LED3:le",
    "PRM:/r1/c1/c2/c3/lf-LED3:lf",
    "PRM:/r1/c1/c2/c3/lg-LED3:lg",
    "PRM:/r1/c1/c2/c3/lh-LED3:lh",
    "PRM:/r1/c1/c2/c3/li-LED3:li",
    "PRM:/r1/c1/c2/c3/lj-LED3:lj",
    "PRM:/r1/c1/c2/c3/lk-LED3:lk",
    "PRM:/r1/c1/c2/c3/ll-LED3:ll",
    "PRM:/r1/c1/c2/c3/lm-LED3:lm",
    "PRM:/r1/c1/c2/c3/ln-LED3:ln",
    "PRM:/r1/c1/c2/c3/i1-FbkImageSensor:F1",
    "PRM:/r1/c1/c2/c3/m1-Mic:M1",
    "PRM:/r2/c1-Joint2:21",
    "PRM:/r2/c1/c2-Joint2:22",
    "PRM:/r2/c1/c2/c3-Joint2:23",
    "PRM:/r2/c1/c2/c3/c4-Sensor:24",
    "PRM:/r3/c1-Joint2:31",
    "PRM:/r3/c1/c2-Joint2:32",
    "PRM:/r3/c1/c2/c3-Joint2:33",
    "PRM:/r3/c1/c2/c3/c4-Sensor:34",
    "PRM:/r4/c1-Joint2:41",
    "PRM:/r4/c1/c2-Joint2:42",
    "PRM:/r4/c1/c2/c3-Joint2:43",
    "PRM:/r4/c1/c2/c3/c4-Sensor:44",
    "PRM:/r5/c1-Joint2:51",
    "PRM:/r5/c1/c2-Joint2:52",
    "PRM:/r5/c1/c2/c3-Joint2:53",
    "PRM:/r5/c1/c2/c3/c4-Sensor:54",
    "PRM:/r6/c1-Joint2:61",
    "PRM:/r6/c2-Joint2:62",
    "PRM:/s1-Speaker:S1",
    "PRM:/p1-Sensor:p1",
    "PRM:/b1-Sensor:b1",
    "PRM:/t2-Sensor:t2",
    "PRM:/t3-Sensor:t3",
    "PRM:/t4-Sensor:t4",
    "PRM:/lu-LED3:lu",
    "PRM:/lv-LED3:lv",
    "PRM:/lw-LED3:lw",
    "PRM:/lx-LED3:lx",
    "PRM:/ly-LED3:ly",
    "PRM:/lz-LED3:lz",
    "PRM:/a1-Sensor:a1",
    "PRM:/a2-Sensor:a2",
    "PRM:/a3-Sensor:a3",
};

// Joint key by device index; the last eight entries have no device.
constexpr JointKey kKey0[] = {
    1,  2,  3,  4,  5,  6,  7,  8,  91, 92, 93, 1, 2, 1,  2,  3,  4,  5,  6,  7,  11, 12, 13, 14, 21, 22, 23,
    24, 31, 32, 33, 34, 41, 42, 43, 44, 51, 52, 8, 9, 53, 54, 61, 62, 63, 64, 65, 66, 67, 68, 71, 72, 99,
};
// The second design's 73 keys; indices 65 to 72 lie past the last locator, so those 8 entries have
// no device.
constexpr JointKey kKey1[] = {
    1,  2,  3,  4,  1,  2,  5,  53, 54, 9,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 93, 91, 11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33, 34, 41, 42, 43, 44, 52, 51,
    92, 55, 94, 6,  7,  8,  21, 22, 23, 24, 25, 26, 61, 62, 63, 64, 65, 66, 67, 68, 71, 72, 99,
};

// Map each of the 18 joint-list positions to a device index. For example, position 4 of design 0
// is device 20, and kKey0[20] is 11, which matches the key of the fifth row of kGains0.
constexpr int kJointList0[kJointCount] = {0, 1, 2, 3, 20, 21, 22, 24, 25, 26, 28, 29, 30, 32, 33, 34, 36, 37};
constexpr int kJointList1[kJointCount] = {0, 1, 2, 3, 32, 33, 34, 36, 37, 38, 40, 41, 42, 44, 45, 46, 48, 49};
// These lengths must equal the descriptors' motionJointCount (15 and 20) and the counts passed to
// ListKeys. In design 1, positions 4 and 5 hold devices 4 and 5, which are the ear positions {4,
// 5} of its descriptor.
constexpr int kMotionJointList0[15] = {0, 1, 2, 20, 21, 22, 24, 25, 26, 28, 29, 30, 32, 33, 34};
constexpr int kMotionJointList1[20] = {0, 1, 2, 3, 4, 5, 32, 33, 34, 36, 37, 38, 40, 41, 42, 44, 45, 46, 48, 49};

// First value of each device's joint record: the home angle in degrees.
// Only the devices of the joint list are read.
struct HomeAngles {
  // Sized for the largest device table and zero-filled, so a device that is not in the joint list
  // reads 0.
  float value[kMaxDevices] = {};
  // Scatters the home values from list order to device order. For example, design 1 position 0 is
  // device 0, so value[0] becomes -43.
  constexpr HomeAngles(const int* list, const float* home) {
    for (int i = 0; i < kJointCount; ++i) value[list[i]] = home[i];
  }
};
constexpr float kHome0[kJointCount] = {0, 0, 0, -3, -10, 0, 30, 0, 0, 25, -10, 0, 30, 0, 0, 25, 0, 0};
constexpr float kHome1[kJointCount] = {-43, 0, 0, -3, -10, 0, 30, 0, 0, 25, -10, 0, 30, 0, 0, 25, 5, 0};
constexpr HomeAngles kHomeByDevice0(kJointList0, kHome0);
constexpr HomeAngles kHomeByDevice1(kJointList1, kHome1);

// Keys by list position, so that the per-frame loops look a key up once.
struct ListKeys {
  // Positions past `count` stay 0; design 0 uses only 15 of the 20 motion slots.
  JointKey value[kMaxMotionJoints] = {};
  // Copies key[list[i]] for each list position. For example, kJointKeys0.value[4] is kKey0[20],
  // which is 11.
  constexpr ListKeys(const JointKey* key, const int* list, int count) {
    for (int i = 0; i < count; ++i) value[i] = key[list[i]];
  }
};
constexpr ListKeys kJointKeys0(kKey0, kJointList0, kJointCount);
constexpr ListKeys kJointKeys1(kKey1, kJointList1, kJointCount);
constexpr ListKeys kMotionKeys0(kKey0, kMotionJointList0, 15);
constexpr ListKeys kMotionKeys1(kKey1, kMotionJointList1, 20);

// Ties the array lengths to the literal deviceCount and keyCount values written in the descriptors
// (45/53 and 65/73), so the tables and the counts cannot drift apart.
static_assert(std::size(kLocator0) == 45 && std::size(kKey0) == 53);
static_assert(std::size(kLocator1) == 65 && std::size(kKey1) == 73);

// Gains in the order they are set, the same keys for both designs.
constexpr GainRow kGains0[kJointCount] = {
    {1, 10, 8, 12}, {2, 13, 8, 11}, {3, 10, 8, 12}, {4, 14, 8, 16}, {11, 22, 4, 8},  {12, 20, 4, 6},
    {13, 35, 4, 5}, {21, 22, 4, 8}, {22, 20, 4, 6}, {23, 35, 4, 5}, {31, 22, 4, 8},  {32, 20, 4, 6},
    {33, 35, 4, 5}, {41, 22, 4, 8}, {42, 20, 4, 6}, {43, 35, 4, 5}, {51, 10, 0, 24}, {52, 7, 0, 17},
};
// Gain rows for the second design, with the same key order as kGains0; the rows are sent in this
// order.
constexpr GainRow kGains1[kJointCount] = {
    {1, 10, 4, 2},  {2, 8, 2, 4},   {3, 8, 4, 2},   {4, 8, 0, 4},   {11, 28, 8, 1}, {12, 20, 4, 1},
    {13, 28, 8, 1}, {21, 28, 8, 1}, {22, 20, 4, 1}, {23, 28, 8, 1}, {31, 28, 8, 1}, {32, 20, 4, 1},
    {33, 28, 8, 1}, {41, 28, 8, 1}, {42, 20, 4, 1}, {43, 28, 8, 1}, {51, 10, 4, 4}, {52, 10, 4, 4},
};

// In DesignId order. A new design is a row here, a row of kDetectionRows,
// its robot description and its samples.
constexpr Descriptor kDescriptors[] = {
    {DesignId::kFirst,
     "PLQ-500",
     "PLQ-500",
     "plq500",
     "plq-500.urdf",
     kJointCount,
     15,
     "/KD/VEXA/MW/DATA/P/",
     125,
     15625,
     0.5f,
     0.003125f,
     45,
     53,
     kLocator0,
     kKey0,
     kHomeByDevice0.value,
     kJointList0,
     kMotionJointList0,
     kJointKeys0.value,
     kMotionKeys0.value,
     0,
     {},
     kGains0,
     vocab::kFirstDesign,
     vocab::kFirstDesignColumns},
    {DesignId::kSecond,
     "KTV-3",
     "PLQ-6000",
     "plq6000",
     "ktv-3.urdf",
     kJointCount,
     20,
     "/KD/VEXA/MW/DATA/P/",
     125,
     15625,
     0.5f,
     0.003125f,
     65,
     73,
     kLocator1,
     kKey1,
     kHomeByDevice1.value,
     kJointList1,
     kMotionJointList1,
     kJointKeys1.value,
     kMotionKeys1.value,
     2,
     {4, 5},
     kGains1,
     vocab::kSecondDesign,
     vocab::kSecondDesignColumns},
};

// Get indexes kDescriptors directly by DesignId, so each row's id must equal its position.
constexpr bool InIdOrder() {
  for (size_t i = 0; i < std::size(kDescriptors); ++i) {
    if (static_cast<size_t>(kDescriptors[i].id) != i) return false;
  }
  return true;
}
static_assert(InIdOrder());

// The exact text, no blank or case aside.
constexpr DetectionRow kDetectionRows[] = {{"KTV-3", &kDescriptors[1]}};
// Only the exact name "KTV-3" selects the second design; any other name selects the first, and a
// failed query selects the second.
constexpr Detection kBuiltIn{kDetectionRows, &kDescriptors[0], &kDescriptors[1]};

// Each design gains the joints of its joint list.
constexpr bool GainsCoverJoints(const Descriptor& t) {
  // For every joint-list key, scans all jointCount gain rows; the check fails as soon as one key
  // has no row.
  for (int i = 0; i < t.jointCount; ++i) {
    bool found = false;
    for (int g = 0; g < t.jointCount; ++g) found = found || t.gains[g].key == t.jointKey[i];
    if (!found) return false;
  }
  return true;
}
static_assert(GainsCoverJoints(kDescriptors[0]) && GainsCoverJoints(kDescriptors[1]));

// The tools' vocabulary names the same devices: the joint list, then the ears.
constexpr bool SameJoints(const Descriptor& t) {
  // Words run in this order: the jointCount joint-list devices, then one word per ear.
  const std::span<const vocab::Joint> words = t.words;
  if (words.size() != static_cast<size_t>(t.jointCount + t.earCount)) return false;
  for (size_t i = 0; i < words.size(); ++i) {
    const auto at = static_cast<int>(i);
    // An ear word at index jointCount + e maps through earPosition[e] into the motion list. For
    // example, design 1 word 18 gives position 4, then device 4.
    const int device = at < t.jointCount ? t.jointList[at] : t.motionJointList[t.earPosition[at - t.jointCount]];
    // Compares both the key and the locator text; string_view compares content, not pointers.
    if (t.key[device] != words[i].key || std::string_view(t.locator[device]) != words[i].locator) return false;
  }
  return true;
}
static_assert(SameJoints(kDescriptors[0]) && SameJoints(kDescriptors[1]));

// And a motion file's columns: the motion joint list's devices in its order,
// the ears where the tables put them, in the same order.
constexpr bool SameColumns(const Descriptor& t) {
  // Each column is an index into words and gives, for one motion position, the word naming that
  // device.
  const std::span<const uint8_t> columns = t.columns;
  const std::span<const vocab::Joint> words = t.words;
  if (columns.size() != static_cast<size_t>(t.motionJointCount)) return false;
  for (size_t i = 0; i < columns.size(); ++i) {
    const int device = t.motionJointList[i];
    const vocab::Joint& word = words[columns[i]];
    if (t.key[device] != word.key || std::string_view(t.locator[device]) != word.locator) return false;
    // Column values at or past vocab::kListedJoints name ears, numbered from that offset; any
    // other column must be a non-ear position.
    const int ear = vocab::IsEarAt(columns[i]) ? static_cast<int>(columns[i] - vocab::kListedJoints) : -1;
    // The ear number from the columns must match the descriptor's own earPosition, so that both
    // tables agree on where the ears sit.
    if (EarAt(t, static_cast<int>(i)) != ear) return false;
  }
  return true;
}
static_assert(SameColumns(kDescriptors[0]) && SameColumns(kDescriptors[1]));

}  // namespace

std::span<const Descriptor> Known() { return kDescriptors; }

// There is no range check here: the id must name a row that exists, and InIdOrder guarantees that
// row is the matching design.
const Descriptor& Get(DesignId id) { return kDescriptors[static_cast<size_t>(id)]; }

const Detection& BuiltInDetection() { return kBuiltIn; }

// Zero-initialises the name so that an early return or a short write still leaves a terminated
// string.
const Descriptor& Detect(const Detection& detection) {
  char name[ODesignedRobotProxy::kDesignNameSize] = {};
  const OStatus status = ODesignedRobotProxy::GetRobotDesign(name);
  // On a failed query the status is logged and queryFails is returned without reading the name.
  if (status != oSUCCESS) {
    SystemPrint("Robot design not correctly detected. Error:%d\n", status);
    return *detection.queryFails;
  }
  // The platform may fill all 32 bytes; never read past them.
  name[sizeof(name) - 1] = '\0';
  SystemPrint("Robot design detected: %s\n", name);
  // The match is on exact text up to the first terminator, as Detection::For compares it.
  return detection.For(name);
}

}  // namespace design
