// Fault injection: the robot the host drives, wrapped so that opening or
// reading chosen joints fails on purpose (the scenario's fault lines). The
// wrapped robot, of whatever kind, knows nothing of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/host/Robot.h"

namespace sim {

class FaultyRobot {
 public:
  explicit FaultyRobot(std::unique_ptr<Robot> robot) : robot_(std::move(robot)) {}

  Robot& robot() { return *robot_; }
  const Robot& robot() const { return *robot_; }

  // By locator: opening fails with `status`; reading fails (or no longer).
  void FailOpen(std::string_view locator, OStatus status);
  void FailRead(std::string_view locator, bool fails = true);
  bool HasFaults() const { return !faults_.empty(); }

  // The robot's calls, failing where told.
  OStatus Open(const char* locator, PrimitiveId* id);
  OStatus Read(PrimitiveId id, int32_t word[4]) const;

 private:
  struct Fault {
    std::string locator;
    OStatus open = oSUCCESS;
    bool read = false;
  };
  Fault& FaultOf(std::string_view locator);

  std::unique_ptr<Robot> robot_;
  std::vector<Fault> faults_;
  size_t failingReads_ = 0;
};

}  // namespace sim
