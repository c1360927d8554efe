// The joint-motion service: one object, driven one message at a time.
#pragma once

#include <cstdint>
#include <memory>

#include <platform/CommandVector.h>
#include <platform/Connection.h>
#include <platform/Object.h>
#include <platform/Region.h>

#include "motion/JointState.h"
#include "motion/JointTable.h"
#include "motionfile/MTNMotion.h"
#include "service/Design.h"

// States of the motion state machine.
enum : int32_t {
  QLBR_IDLE = 0,   // not started, or stopped
  QLBR_START = 1,  // the hold vector waits for the robot's first ready signal
  QLBR_GAIN = 2,   // next ready signal sets the gains and starts posture 0
  QLBR_POSTURE0 = 3,
  QLBR_POSTURE1 = 4,
  QLBR_POSTURE2 = 5,
  QLBR_HOME = 6,
  QLBR_READY = 7,         // the only state that takes "J" and motion files
  QLBR_MTN_APPROACH = 8,  // moving to the loaded motion's first key frame
  QLBR_MTN_PLAY = 9,
};

// Every change of state the service makes. Start, stop and destroy may come
// in any state; the ready cycle walks start-up to QLBR_READY; only a motion
// file leaves QLBR_READY, and a motion released under the player returns there.
constexpr bool LegalTransition(int32_t from, int32_t to) {
  if (to == QLBR_IDLE || to == QLBR_START || to == QLBR_GAIN) return true;  // the lifecycle
  switch (from) {
    case QLBR_START:
    case QLBR_GAIN:
    case QLBR_POSTURE0:
    case QLBR_POSTURE1:
    case QLBR_POSTURE2:
    case QLBR_HOME:
      return to == from + 1;
    case QLBR_READY:
      return to == QLBR_MTN_APPROACH;
    case QLBR_MTN_APPROACH:
      return to == QLBR_MTN_PLAY || to == QLBR_READY;
    case QLBR_MTN_PLAY:
      return to == QLBR_READY;
    default:
      return false;
  }
}

inline constexpr int kNumSubjects = 3;
inline constexpr int kNumObservers = 2;

class Quelbor : public OObject {
 public:
  // Asks the platform for the design name and picks its descriptor.
  explicit Quelbor(const design::Detection& detection = design::BuiltInDetection());
  ~Quelbor() override;

  OStatus DoInit(const SystemEvent& event) override;
  OStatus DoStart(const SystemEvent& event) override;
  OStatus DoStop(const SystemEvent& event) override;
  OStatus DoDestroy(const SystemEvent& event) override;

  // Entry-point work (service/Entries.cpp).
  void ControlEntry(int index, OMessage* msg);
  void ReadyEntry(int index, OMessage* msg);
  void ConnectEntry(int index, OMessage* msg);
  void NotifyEntry(int index, OMessage* msg);

  // Start-up (service/Primitives.cpp).
  void OpenPrimitives();
  void NewCommandVectorData(RCRegion*& region);
  void NewCommandVectorDataMTN(RCRegion*& region);

  // Motion engine (motion/).
  double ReadJointAngle(JointKey key);
  void AdjustDiffJointValue();
  void CommandPosition(int32_t stage);
  void PlanMove(JointKey key);
  bool NextFrames();
  void SetJointGain();
  void ReadyCycle(const ReadyEvent& event);
  void SendCommandVector();

  // Commands and reports (commands/).
  void NotifyMover(const NotifyEvent& event);
  void NotifyBatchMover(const NotifyEvent& event);
  void SendStartReport();
  void SendCommandedValueReport();

  // Motion files (motionfile/).
  void LoadMTN(const char* name);
  void PrepareMTN();
  bool PlayMTNStep();
  void SendMTNVector();
  void EndMTN();

  // Connection endpoints, created by DoInit.
  OSubject* subject[kNumSubjects] = {};
  OObserver* observer[kNumObservers] = {};

  int32_t MoverState() const { return moverState_; }
  // The one way to change the state: an illegal change stops a debug build
  // and is refused by a release one.
  void SetMoverState(int32_t next);

  // The joints' state: one record per joint key, read by key.
  const JointState& Joint(JointKey key) const { return joints_[key]; }
  // All of it as one value: what a snapshot copies, and a restore puts back.
  const JointStates& Joints() const { return joints_; }
  void RestoreJoints(const JointStates& joints) { joints_ = joints; }

  // The design detected at construction.
  const design::Descriptor& Design() const { return *design_; }
  DesignId designIndex() const { return design_->id; }
  // DoDestroy ran: the service takes no further start and drives nothing.
  bool Destroyed() const { return destroyed_; }

  JointTable<PrimitiveId> primitiveIds;  // by joint key, filled when the primitives are opened

  int16_t batchCache[3 * design::kJointCount] = {};  // 3 rows of jointCount
  static constexpr uint8_t framesPerVector = 1;      // most frames per joint and vector; nothing changes it
  RCRegion* commandRegion = nullptr;
  std::unique_ptr<MTNMotion> motion;
  uint16_t repeatCount = 1;
  uint8_t mtnFramesPerVector = 16;
  int16_t reportBuffer[2 * design::kMaxMotionJoints + 1] = {};  // 2N + 1 values, N motion joints
  RCRegion* mtnRegion = nullptr;

  // The second design's two ear devices, opened after the joint list; the
  // motion vector and the report address them at motion positions 4 and 5.
  PrimitiveId earPrimitiveIds[2] = {kInvalidPrimitiveId, kInvalidPrimitiveId};

 private:
  int32_t moverState_ = QLBR_IDLE;
  JointStates joints_;  // the design's joint list first, in its order
  const design::Descriptor* design_;
  bool destroyed_ = false;

  OCommandVectorData* CommandVector() const {
    return commandRegion != nullptr ? static_cast<OCommandVectorData*>(commandRegion->Base()) : nullptr;
  }
  OCommandVectorData* MotionVector() const;
  void NewVector(RCRegion*& region, const char* where, int count, const int* list);
  PrimitiveId MotionPrimitive(int position) const;
  // The speed and acceleration rules; false when the value was deferred.
  bool ApplySpeed(JointState& j, double s);
  bool ApplyAcceleration(JointState& j, double a);
  // No receiver holds the command vector any more.
  bool CommandRegionFree() const;
  void StartMotion();
  void StartPlay();
};
