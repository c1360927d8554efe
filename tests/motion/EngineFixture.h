// A Quelbor built in the test process on a small fake robot, so that the
// planner, the frame generator and the start-up steps can be driven call by
// call and their tables read directly.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/Convert.h"
#include "platform/host/HostBackend.h"
#include "service/Quelbor.h"

namespace enginetest {

// Answers the robot calls from plain tables and records what the service did.
class FakeRobot final : public qhost::Backend {
 public:
  static constexpr PrimitiveId kFirstId = 500;

  struct GainRecord {
    qhost::GainCall call;
    PrimitiveId id;
    std::array<uint16_t, 6> values;
  };

  // Design answer: the bytes copied into the 32-byte buffer as they are
  // (no terminating NUL is added when `name` fills it).
  std::string designBytes = "KTV-3";
  OStatus designStatus = oSUCCESS;
  std::map<std::string, OStatus> failOpen;
  std::map<uint32_t, OStatus> failVector;  // by entry count

  std::vector<std::string> opened;  // locators, in call order
  std::vector<GainRecord> gains;
  std::vector<std::pair<int, std::string>> logs;
  std::map<PrimitiveId, int32_t> angle;  // micro-radians; unknown ids read 0
  std::map<PrimitiveId, bool> failRead;

  ObjectId ObjectIdForNewObject() override { return 0x42; }
  OStatus RegisterServiceEntry(const EntryRef&, const char*) override { return oSUCCESS; }
  OStatus CleanUpServiceEntriesOf(ObjectId) override { return oSUCCESS; }
  void ReturnToSystem() override {}
  void LifecycleStatus(ObjectId, SystemEventKind, OStatus) override {}

  OStatus GetRobotDesign(char* name, size_t size) override {
    if (designStatus != oSUCCESS) return designStatus;
    std::memcpy(name, designBytes.data(), std::min(size, designBytes.size()));
    if (designBytes.size() < size) name[designBytes.size()] = '\0';
    return oSUCCESS;
  }
  OStatus OpenPrimitive(const char* locator, PrimitiveId* id) override {
    opened.emplace_back(locator);
    if (auto f = failOpen.find(locator); f != failOpen.end()) return f->second;
    *id = kFirstId + static_cast<PrimitiveId>(opened.size()) - 1;
    return oSUCCESS;
  }
  OStatus NewCommandVectorData(uint32_t count, RegionId* regionId, OCommandVectorData** vector) override {
    if (auto f = failVector.find(count); f != failVector.end()) return f->second;
    const size_t size = OCommandVectorData::SizeFor(count);
    memory_.push_back(std::make_unique<unsigned char[]>(size));
    auto* v = reinterpret_cast<OCommandVectorData*>(memory_.back().get());
    v->regionId = static_cast<RegionId>(memory_.size());
    v->totalSize = static_cast<uint32_t>(size);
    v->maxNumData = count;
    *regionId = v->regionId;
    *vector = v;
    return oSUCCESS;
  }
  OStatus Gain(qhost::GainCall call, PrimitiveId id, const uint16_t* values) override {
    GainRecord r{call, id, {}};
    if (values != nullptr) std::copy(values, values + 6, r.values.begin());
    gains.push_back(r);
    return oSUCCESS;
  }
  OStatus ReadJointValue(PrimitiveId id, int32_t word[4]) override {
    if (failRead[id]) return oFAIL;
    word[0] = angle[id];
    return oSUCCESS;
  }
  void Log(int priority, const char* text, size_t length) override {
    logs.emplace_back(priority, std::string(text, length));
  }
  void Notified(qhost::HostConnection&, RCRegion* region) override { region->RemoveReference(); }
  void Discarded(qhost::HostConnection&, int) override {}
  void ReadyReply(qhost::HostConnection&, int32_t) override {}
  bool MapRobotPath(const char*, std::string*) override { return false; }
  bool NewMemoryFails(size_t) override { return false; }

 private:
  std::vector<std::unique_ptr<unsigned char[]>> memory_;
};

// The start-up profile: 0.5 degree per frame, 0.003125 degree per frame per
// frame, both single-precision constants widened to double.
inline constexpr double kV = static_cast<double>(0.5f);
inline const double kA = static_cast<double>(0.003125f);

// A fake robot installed as the platform's backend, and a service constructed
// on it (a fresh load: the design index starts at the second design).
class Engine : public testing::Test {
 protected:
  void SetUp() override { qhost::Install(&robot); }
  void TearDown() override {
    q.reset();
    qhost::Install(nullptr);
  }

  // Constructs the service on the fake robot and runs init.
  Quelbor& Make(const std::string& design = "KTV-3") {
    robot.designBytes = design;
    designIndex = 1;
    q = std::make_unique<Quelbor>();
    q->DoInit(SystemEvent{});
    return *q;
  }

  OCommandVectorData* Vector(RCRegion* region) const { return static_cast<OCommandVectorData*>(region->Base()); }

  // Sets the measured angle of the joint with `key`.
  void Pose(JointKey key, int32_t microRadians) { robot.angle[q->primitiveIds[key]] = microRadians; }

  // A joint at `angle` degrees moving at `speed` degrees per frame, with the
  // start-up limits; the caller sets the target and plans.
  void Place(JointKey key, double angle, double speed, double v = kV, double a = kA) {
    q->currentAngle[key] = angle;
    q->currentSpeed[key] = speed;
    q->maxSpeed[key] = v;
    q->acceleration[key] = a;
    q->rampFrames[key] = conv::U(v / a);
  }

  FakeRobot robot;
  std::unique_ptr<Quelbor> q;
};

}  // namespace enginetest
