// Designs as data: two services of different designs side by side in one
// process, and a design that only this test knows.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/Quelbor.h"
#include "sim/host/Host.h"
#include "sim/host/InProcess.h"
#include "sim/host/Trace.h"

namespace {

// A host of its own with the service linked in, loaded for `design`.
struct Service {
  sim::Trace trace;
  sim::Host host{trace};
  Quelbor* q = nullptr;

  explicit Service(const std::string& design, const sim::LinkedService& linked = sim::InProcessService()) {
    host.SetLinkedService(&linked);
    host.SetDesign(design);
    std::string error;
    EXPECT_TRUE(host.Load(&error)) << error;
    q = sim::LinkedInstance(host);
    host.Lifecycle(SystemEventKind::Init);
    host.Lifecycle(SystemEventKind::Start);
  }
  bool Ready() const { return q->MoverState() == QLBR_READY; }
};

// Ready signals until "GO"; how many it took.
int BootAlone(Service& s) {
  int n = 0;
  while (!s.Ready() && n < 10000 && s.host.ReadySignal()) ++n;
  return n;
}

void ExpectSameJoints(const Quelbor& got, const Quelbor& want) {
  for (int i = 0; i < want.Design().jointCount; ++i) {
    EXPECT_TRUE(got.Joints().At(i) == want.Joints().At(i)) << "joint-list position " << i;
  }
}

// Booted in turns, one ready signal each, every service ends where it ends
// alone: each instance's platform calls reach its own host.
TEST(DesignsTest, TwoDesignsSideBySideBootAsAlone) {
  Service aloneFirst("PLQ-500");
  const int firstSignals = BootAlone(aloneFirst);
  Service aloneSecond("KTV-3");
  const int secondSignals = BootAlone(aloneSecond);
  ASSERT_TRUE(aloneFirst.Ready() && aloneSecond.Ready());

  Service first("PLQ-500");
  Service second("KTV-3");
  ASSERT_NE(first.q, second.q);
  EXPECT_EQ(first.q->designIndex(), DesignId::kFirst);
  EXPECT_EQ(second.q->designIndex(), DesignId::kSecond);
  int firstTaken = 0, secondTaken = 0;
  while (!first.Ready() || !second.Ready()) {
    ASSERT_LT(firstTaken + secondTaken, 20000);
    if (!first.Ready() && first.host.ReadySignal()) ++firstTaken;
    if (!second.Ready() && second.host.ReadySignal()) ++secondTaken;
  }
  EXPECT_EQ(firstTaken, firstSignals);
  EXPECT_EQ(secondTaken, secondSignals);
  ExpectSameJoints(*first.q, *aloneFirst.q);
  ExpectSameJoints(*second.q, *aloneSecond.q);
  // Their homes differ at the head's tilt: 0 and -43 degrees.
  EXPECT_NEAR(first.q->Joint(1).currentAngle, 0.0, 0.6);
  EXPECT_NEAR(second.q->Joint(1).currentAngle, -43.0, 0.6);
}

// A third design: a descriptor and a row of the detection table. The two
// specified designs keep their rule beside it.
TEST(DesignsTest, ASyntheticThirdDesignIsADescriptorAndARow) {
  const design::Descriptor& base = design::Get(DesignId::kFirst);
  std::vector<float> home(base.homeAngle, base.homeAngle + design::kMaxDevices);
  const int legOneHip = base.jointList[4];  // key 11
  home[static_cast<size_t>(legOneHip)] = -20.0f;
  design::Descriptor third = base;
  third.id = DesignId{2};
  third.name = "QX-1";
  third.designCode = "QX-100";
  third.homeAngle = home.data();
  const design::DetectionRow rows[] = {{"KTV-3", &design::Get(DesignId::kSecond)}, {"QX-1", &third}};
  const design::Detection detection{rows, &base, &design::Get(DesignId::kSecond)};
  const sim::LinkedService linked = sim::InProcessService(detection);

  Service s("QX-1", linked);
  ASSERT_EQ(s.q->designIndex(), DesignId{2});
  EXPECT_STREQ(s.q->Design().designCode, "QX-100");
  BootAlone(s);
  ASSERT_TRUE(s.Ready());
  EXPECT_NEAR(s.q->Joint(11).currentAngle, -20.0, 0.6) << "its own home posture";

  const struct {
    const char* name;
    DesignId want;
  } kNames[] = {{"KTV-3", DesignId::kSecond}, {"PLQ-6000", DesignId::kFirst}, {"qx-1", DesignId::kFirst}};
  for (const auto& c : kNames) {
    Service other(c.name, linked);
    EXPECT_EQ(other.q->designIndex(), c.want) << c.name;
  }
}

}  // namespace
