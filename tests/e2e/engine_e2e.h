// What the engine's end-to-end tests share: the service loaded in the host,
// the two designs' joint lists written out, and small views of the trace.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/scenario/Scenario.h"

namespace engine_e2e {

inline sim::SimulationOptions Service() {
  sim::SimulationOptions o;
  o.modulePath = QUELBOR_MODULE_PATH;
  return o;
}

// A design name the service does not know: it takes the first design.
inline constexpr const char* kFirstDesign = "QB-1";
inline constexpr const char* kSecondDesign = "KTV-3";
inline constexpr int kJoints = 18;

struct Joint {
  uint8_t key;
  const char* locator;
  double home;  // degrees
};

// The joint lists by position: the vector entry, the batch column, the
// posture row.
inline constexpr Joint kJointList[2][kJoints] = {
    {
        {1, "PRM:/r1/c1-Joint2:j1", 0},
        {2, "PRM:/r1/c1/c2-Joint2:j2", 0},
        {3, "PRM:/r1/c1/c2/c3-Joint2:j3", 0},
        {4, "PRM:/r1/c1/c2/c3/c4-Joint2:j4", -3},
        {11, "PRM:/r2/c1-Joint2:j1", -10},
        {12, "PRM:/r2/c1/c2-Joint2:j2", 0},
        {13, "PRM:/r2/c1/c2/c3-Joint2:j3", 30},
        {21, "PRM:/r3/c1-Joint2:j1", 0},
        {22, "PRM:/r3/c1/c2-Joint2:j2", 0},
        {23, "PRM:/r3/c1/c2/c3-Joint2:j3", 25},
        {31, "PRM:/r4/c1-Joint2:j1", -10},
        {32, "PRM:/r4/c1/c2-Joint2:j2", 0},
        {33, "PRM:/r4/c1/c2/c3-Joint2:j3", 30},
        {41, "PRM:/r5/c1-Joint2:j1", 0},
        {42, "PRM:/r5/c1/c2-Joint2:j2", 0},
        {43, "PRM:/r5/c1/c2/c3-Joint2:j3", 25},
        {51, "PRM:/r6/c1-Joint2:j1", 0},
        {52, "PRM:/r6/c2-Joint2:j2", 0},
    },
    {
        {1, "PRM:/r1/c1-Joint2:11", -43},
        {2, "PRM:/r1/c1/c2-Joint2:12", 0},
        {3, "PRM:/r1/c1/c2/c3-Joint2:13", 0},
        {4, "PRM:/r1/c1/c2/c3/c4-Joint2:14", -3},
        {11, "PRM:/r2/c1-Joint2:21", -10},
        {12, "PRM:/r2/c1/c2-Joint2:22", 0},
        {13, "PRM:/r2/c1/c2/c3-Joint2:23", 30},
        {21, "PRM:/r3/c1-Joint2:31", 0},
        {22, "PRM:/r3/c1/c2-Joint2:32", 0},
        {23, "PRM:/r3/c1/c2/c3-Joint2:33", 25},
        {31, "PRM:/r4/c1-Joint2:41", -10},
        {32, "PRM:/r4/c1/c2-Joint2:42", 0},
        {33, "PRM:/r4/c1/c2/c3-Joint2:43", 30},
        {41, "PRM:/r5/c1-Joint2:51", 0},
        {42, "PRM:/r5/c1/c2-Joint2:52", 0},
        {43, "PRM:/r5/c1/c2/c3-Joint2:53", 25},
        {52, "PRM:/r6/c1-Joint2:61", 5},
        {51, "PRM:/r6/c2-Joint2:62", 0},
    },
};

// The second design's two ear devices, opened after its joint list.
inline constexpr const char* kEars[2] = {"PRM:/r1/c1/c2/c3/e5-Joint4:15", "PRM:/r1/c1/c2/c3/e6-Joint4:16"};

inline int32_t MicroRadians(double degrees) {
  return static_cast<int32_t>(degrees * std::numbers::pi / 180.0 * 1000000.0);
}

inline std::vector<std::string> LogsAt(const sim::Simulation& s, int priority) {
  std::vector<std::string> out;
  for (const sim::Event& e : s.events()) {
    if (e.event == "log" && e.priority == priority) out.push_back(e.text);
  }
  return out;
}

inline size_t CountText(const std::vector<std::string>& v, const std::string& text) {
  size_t n = 0;
  for (const std::string& x : v) n += x == text ? 1u : 0u;
  return n;
}

}  // namespace engine_e2e
