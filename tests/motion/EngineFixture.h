// The service linked into the test process and loaded by the host on its
// ideal robot, so that the planner, the frame generator and the start-up
// steps can be driven call by call and the joints' records read directly.
// A joint state of a test's making goes in as a snapshot of the joints
// does: the service's own, changed, then restored.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "motion/Convert.h"
#include "service/Quelbor.h"
#include "sim/host/Host.h"
#include "sim/host/InProcess.h"
#include "sim/host/Trace.h"

namespace enginetest {

// The start-up profile: 0.5 degree per frame, 0.003125 degree per frame per
// frame, both single-precision constants widened to double.
inline constexpr double kV = static_cast<double>(0.5f);
inline const double kA = static_cast<double>(0.003125f);

using LogLine = std::pair<int, std::string>;

class Engine : public testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override { host_.reset(); }

  // A new host on a new ideal robot, nothing loaded: set faults on it, then Make.
  sim::Host& Fresh() {
    host_.reset();
    events_.clear();
    q = nullptr;
    host_ = std::make_unique<sim::Host>(trace_);
    trace_.SetEvents(&events_);
    host_->SetLinkedService(&sim::InProcessService());
    return *host_;
  }
  sim::Host& host() { return *host_; }

  // Loads the service for `design` (a fresh load, as the module's would be),
  // on a new host unless the current one has not loaded yet.
  Quelbor& Load(const std::string& design = "KTV-3") {
    if (host_->Loaded()) Fresh();
    host_->SetDesign(design);
    std::string error;
    EXPECT_TRUE(host_->Load(&error)) << error;
    q = sim::LinkedInstance(*host_);
    return *q;
  }
  // Loads and runs init.
  Quelbor& Make(const std::string& design = "KTV-3") {
    Load(design);
    host_->Lifecycle(SystemEventKind::Init);
    return *q;
  }

  // The service's log lines since the host was made or the last ClearLogs.
  std::vector<LogLine> Logs() const {
    std::vector<LogLine> logs;
    for (const sim::Event& e : events_) {
      if (e.event == "log") logs.emplace_back(e.priority, e.text);
    }
    return logs;
  }
  void ClearLogs() { events_.clear(); }

  OCommandVectorData* Vector(RCRegion* region) const { return static_cast<OCommandVectorData*>(region->Base()); }

  // The robot's locator of the joint the service opened for `key`.
  std::string LocatorOf(JointKey key) const {
    for (const std::string& locator : host_->robot().Locators()) {
      if (host_->robot().IdOf(locator) == q->primitiveIds[key]) return locator;
    }
    ADD_FAILURE() << "no open joint for key " << key;
    return {};
  }
  // Sets the measured angle of the joint with `key`.
  void Pose(JointKey key, int32_t microRadians) { host_->robot().SetAngle(LocatorOf(key), microRadians); }
  void FailRead(JointKey key, bool fails) { host_->faults().FailRead(LocatorOf(key), fails); }

  // Changes the record of joint `key` with `change(JointState&)`.
  template <class Change>
  void Edit(JointKey key, Change change) {
    JointStates joints = q->Joints();
    change(joints[key]);
    q->RestoreJoints(joints);
  }
  // A joint at `angle` degrees moving at `speed` degrees per frame, with the
  // start-up limits; the caller sets the target and plans.
  void Place(JointKey key, double angle, double speed, double v = kV, double a = kA) {
    Edit(key, [&](JointState& j) {
      j.currentAngle = angle;
      j.currentSpeed = speed;
      j.maxSpeed = v;
      j.acceleration = a;
      j.rampFrames = conv::U(v / a);
    });
  }
  const JointState& Joint(JointKey key) const { return q->Joint(key); }

  Quelbor* q = nullptr;  // the linked instance, once loaded

 private:
  sim::Trace trace_;
  std::vector<sim::Event> events_;
  std::unique_ptr<sim::Host> host_;
};

}  // namespace enginetest
