// The ready cycle: one pass of the motion state machine per ready signal of
// the virtual robot.
#include <platform/SystemLogger.h>

#include "service/Quelbor.h"

void Quelbor::SendCommandVector() {
  if (commandRegion == nullptr) return;
  subject[0]->SetData(commandRegion);
  subject[0]->NotifyAll();
}

void Quelbor::ReadyCycle(const ReadyEvent&) {
  if ((moverState_ == QLBR_MTN_APPROACH || moverState_ == QLBR_MTN_PLAY) && !motion) {
    SetMoverState(QLBR_READY);  // the motion was released under the player
  }
  switch (moverState_) {
    case QLBR_IDLE:
      SystemPrint("QLBR_IDLE\n");
      return;
    case QLBR_START:  // the hold vector prepared by DoStart
      SetMoverState(QLBR_GAIN);
      SendCommandVector();
      return;
    case QLBR_GAIN:
      SetMoverState(QLBR_POSTURE0);
      SetJointGain();
      CommandPosition(0);
      NextFrames();
      SendCommandVector();
      return;
    case QLBR_POSTURE0:
    case QLBR_POSTURE1:
    case QLBR_POSTURE2:
      // Each posture stage ends only when every joint has completed its move.
      if (!NextFrames()) {
        const int32_t next = moverState_ + 1;
        SetMoverState(next);
        CommandPosition(next - QLBR_POSTURE0);
        NextFrames();
      }
      SendCommandVector();
      return;
    case QLBR_HOME:
      if (NextFrames()) {
        SendCommandVector();
      } else {
        SetMoverState(QLBR_READY);
        SendStartReport();
      }
      return;
    case QLBR_READY:
      if (NextFrames()) SendCommandVector();
      return;
    case QLBR_MTN_APPROACH:
      if (NextFrames()) {
        SendCommandVector();
      } else {
        StartPlay();
      }
      return;
    case QLBR_MTN_PLAY:
      if (PlayMTNStep()) {
        SendMTNVector();
      } else if (repeatCount != 0) {
        --repeatCount;
        motion->keyFrame = 0;
        PlayMTNStep();
        SendMTNVector();
      } else {
        EndMTN();
      }
      return;
    default:
      return;
  }
}
