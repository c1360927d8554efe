// Start-up seen from the host: which design the service picks, the gains it
// sets, and how it goes on when the robot refuses a primitive or a vector.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_e2e.h"

namespace engine_e2e {
namespace {

std::vector<std::string> Opened(const sim::Simulation& s) {
  std::vector<std::string> out;
  for (const sim::Event& e : s.Of("open")) out.push_back(e.locator);
  return out;
}

std::vector<std::string> OpenList(int design) {
  std::vector<std::string> out;
  for (const Joint& j : kJointList[design]) out.emplace_back(j.locator);
  if (design == 1) out.insert(out.end(), std::begin(kEars), std::end(kEars));
  return out;
}

// Only the exact name "KTV-3" selects the second design; a failed query
// leaves the service on it too.
TEST(EngineStartUp, DesignDetection) {
  struct Case {
    std::string name;
    OStatus failure;
    int design;
    std::string log;
  };
  const Case kCases[] = {
      {"KTV-3", 0, 1, "Robot design detected: KTV-3\n"},
      {"ktv-3", 0, 0, "Robot design detected: ktv-3\n"},
      {"KTV-3 ", 0, 0, "Robot design detected: KTV-3 \n"},
      {" KTV-3", 0, 0, "Robot design detected:  KTV-3\n"},
      {"KTV-30", 0, 0, "Robot design detected: KTV-30\n"},
      {"KTV-", 0, 0, "Robot design detected: KTV-\n"},
      {"QB-1", 0, 0, "Robot design detected: QB-1\n"},
      {"QB-1", -5, 1, "Robot design not correctly detected. Error:-5\n"},
      {"QB-1", 7, 1, "Robot design not correctly detected. Error:7\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("'" + c.name + "' status " + std::to_string(c.failure));
    sim::Simulation s(Service());
    s.host().SetDesign(c.name);
    if (c.failure != 0) s.host().SetDesignFailure(c.failure);
    ASSERT_TRUE(s.Run("init\n")) << s.error();
    const std::vector<std::string> logs = s.LogTexts();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs[0], c.log);
    EXPECT_EQ(Opened(s), OpenList(c.design));
  }
}

// Per design, by joint key in the order they are set: g1, g2, g3; g4 to g6
// are 14, 2, 15 throughout.
TEST(EngineStartUp, GainsForEveryJointInKeyOrder) {
  struct Row {
    uint8_t key;
    int32_t g[2][3];
  };
  const Row kGains[kJoints] = {
      {1, {{10, 8, 12}, {10, 4, 2}}}, {2, {{13, 8, 11}, {8, 2, 4}}},   {3, {{10, 8, 12}, {8, 4, 2}}},
      {4, {{14, 8, 16}, {8, 0, 4}}},  {11, {{22, 4, 8}, {28, 8, 1}}},  {12, {{20, 4, 6}, {20, 4, 1}}},
      {13, {{35, 4, 5}, {28, 8, 1}}}, {21, {{22, 4, 8}, {28, 8, 1}}},  {22, {{20, 4, 6}, {20, 4, 1}}},
      {23, {{35, 4, 5}, {28, 8, 1}}}, {31, {{22, 4, 8}, {28, 8, 1}}},  {32, {{20, 4, 6}, {20, 4, 1}}},
      {33, {{35, 4, 5}, {28, 8, 1}}}, {41, {{22, 4, 8}, {28, 8, 1}}},  {42, {{20, 4, 6}, {20, 4, 1}}},
      {43, {{35, 4, 5}, {28, 8, 1}}}, {51, {{10, 0, 24}, {10, 4, 4}}}, {52, {{7, 0, 17}, {10, 4, 4}}},
  };
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(d == 0 ? "first design" : "second design");
    sim::Simulation s(Service());
    ASSERT_TRUE(s.Run(std::string("design ") + (d == 0 ? kFirstDesign : kSecondDesign) + "\nboot\n")) << s.error();
    std::map<uint8_t, PrimitiveId> idOfKey;
    for (const Joint& j : kJointList[d]) idOfKey[j.key] = s.robot().IdOf(j.locator);

    const std::vector<sim::Event> gains = s.Of("gain");
    ASSERT_EQ(gains.size(), 54u);
    for (size_t k = 0; k < kJoints; ++k) {
      const Row& r = kGains[k];
      const PrimitiveId p = idOfKey[r.key];
      SCOPED_TRACE("key " + std::to_string(r.key));
      EXPECT_EQ(gains[3 * k].call, "BeginGain");
      EXPECT_EQ(gains[3 * k].primitive, p);
      EXPECT_EQ(gains[3 * k + 1].call, "SetGain");
      EXPECT_EQ(gains[3 * k + 1].primitive, p);
      EXPECT_EQ(gains[3 * k + 1].values, (std::vector<int32_t>{r.g[d][0], r.g[d][1], r.g[d][2], 14, 2, 15}));
      EXPECT_EQ(gains[3 * k + 2].call, "EndGain");
      EXPECT_EQ(gains[3 * k + 2].primitive, p);
    }
  }
}

// A failed primitive or vector is logged; start-up goes on without the
// primitive, or without the motion vector, but not without the command vector.
TEST(EngineStartUp, RefusedPrimitivesAndVectors) {
  struct Case {
    const char* name;
    int design;
    std::string config;
    std::string run;
    std::vector<std::string> errors;  // priority 1, in order
    size_t go;
    int failedEntry;  // joint vector entry that carries -1, or -1
  };
  const std::string boot = "boot\n";
  const Case kCases[] = {
      {"a leg joint does not open",
       1,
       "fail-open PRM:/r3/c1/c2-Joint2:32 -9\n",
       boot,
       {"Quelbor::OpenPrimitives() : VEXA::OpenPrimitive() FAILED -9"},
       1,
       8},
      {"a knee does not open",
       0,
       "fail-open PRM:/r2/c1/c2/c3-Joint2:j3 -2\n",
       boot,
       {"Quelbor::OpenPrimitives() : VEXA::OpenPrimitive() FAILED -2"},
       1,
       6},
      {"no command vector",
       1,
       "fail-vector 18 -5\n",
       "init\nstart\nready 3\n",
       {"Quelbor::NewCommandVectorData() : VEXA::NewCommandVectorData() FAILED -5",
        "Quelbor::DoStart() : no command vector, start-up ended\n"},
       0,
       -1},
      {"no motion vector, second design",
       1,
       "fail-vector 20 -5\n",
       boot,
       {"Quelbor::NewCommandVectorDataMTN() : VEXA::NewCommandVectorData() FAILED -5"},
       1,
       -1},
      {"no motion vector, first design",
       0,
       "fail-vector 15 -6\n",
       boot,
       {"Quelbor::NewCommandVectorDataMTN() : VEXA::NewCommandVectorData() FAILED -6"},
       1,
       -1},
      // The motion joint lists have 20 and 15 entries: a refusal for the
      // other count never meets a request.
      {"refusing 15 entries, second design", 1, "fail-vector 15 -6\n", boot, {}, 1, -1},
      {"refusing 20 entries, first design", 0, "fail-vector 20 -6\n", boot, {}, 1, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    sim::Simulation s(Service());
    const std::string design = std::string("design ") + (c.design == 0 ? kFirstDesign : kSecondDesign) + "\n";
    ASSERT_TRUE(s.Run(design + c.config + c.run)) << s.error();
    EXPECT_EQ(LogsAt(s, 1), c.errors);
    EXPECT_EQ(s.Of("start").size(), c.go);
    EXPECT_EQ(Opened(s), OpenList(c.design)) << "every joint is tried";

    const std::vector<sim::Event> vectors = s.Of("vector");
    if (c.go == 0) {
      // Nothing moves: no vector, no gains, and each ready signal finds it idle.
      EXPECT_TRUE(vectors.empty());
      EXPECT_TRUE(s.Of("gain").empty());
      EXPECT_EQ(CountText(s.LogTexts(), "QLBR_IDLE\n"), 3u);
      EXPECT_EQ(CountText(s.LogTexts(), "Quelbor::AdjustDiffJointValue()\n"), 0u);
      continue;
    }
    if (c.failedEntry < 0) continue;
    // The joint is commanded like any other, with the identifier -1.
    const auto e = static_cast<size_t>(c.failedEntry);
    size_t framesSent = 0;
    for (const sim::Event& v : vectors) {
      ASSERT_EQ(v.entries.size(), static_cast<size_t>(kJoints));
      EXPECT_EQ(v.entries[e].primitive, -1);
      framesSent += v.entries[e].frames.size();
      for (size_t i = 0; i < kJoints; ++i) {
        if (i != e) {
          EXPECT_NE(v.entries[i].primitive, -1) << i;
        }
      }
    }
    EXPECT_GT(framesSent, 1u);
    size_t gainsOnFailed = 0;
    for (const sim::Event& g : s.Of("gain")) gainsOnFailed += g.primitive == -1 ? 1 : 0;
    EXPECT_EQ(gainsOnFailed, 3u);
  }
}

}  // namespace
}  // namespace engine_e2e
