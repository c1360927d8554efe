// The motion-file loader, then a complete playback of whatever loads, for both
// designs. The input is the file. It is also dumped (to /dev/null), since the
// dump reads every field of the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzService.h"
#include "commands/Wire.h"
#include "motionfile/MTNFile.h"
#include "service/Design.h"

namespace {

constexpr const char* kName = "fz";
// Ready signals an approach may take before the input is let go: a move of
// about 150 degrees at the start-up speed; half the inputs need none.
constexpr int kApproachCycles = 600;

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  fuzz::Require(f != nullptr, "cannot write the motion file");
  if (size != 0) fuzz::Require(std::fwrite(data, 1, size, f) == size, "short write of the motion file");
  std::fclose(f);
}

// Half the inputs start with the robot at the motion's first key frame, so
// that they play at once however far their angles lie; the others start from
// the home posture and approach.
void PlaceAtFirstKeyFrame(const design::Descriptor& t, sim::Robot& robot, const uint8_t* data, size_t size) {
  const MTNFile file(data, size);
  if (!file.InBounds() || file.GetNumJoints() < t.motionJointCount || file.GetNumKeyFrames() == 0) return;
  for (int i = 0; i < t.motionJointCount; ++i) {
    robot.SetAngle(t.locator[t.motionJointList[i]], file.GetJointValue(0, i));
  }
}

// Loads the file on a booted service of design d and plays it to its end.
void LoadAndPlay(int d, const uint8_t* data, size_t size, const std::vector<uint8_t>& play, uint16_t count,
                 uint8_t frames) {
  fuzz::Harness& h = fuzz::Harness::Get();
  sim::Host& host = h.Begin(d, fuzz::kReady);
  const Quelbor& q = h.service();
  if (size % 2 == 0) PlaceAtFirstKeyFrame(q.Design(), host.robot(), data, size);
  const uint64_t reports = h.Reports();
  const uint64_t replies = host.ReadyReplies(sim::Peer::kMover, kReadyAssert);
  host.Send(sim::Peer::kMover, play.data(), play.size());
  fuzz::Require(host.ReadyReplies(sim::Peer::kMover, kReadyAssert) == replies + 1,
                "the play command got no ready signal");
  if (q.MoverState() == QLBR_READY) {
    fuzz::Require(!q.motion, "a motion stayed loaded but did not start");
    return;
  }
  fuzz::Require(q.motion != nullptr, "a motion started without a loaded file");
  const uint64_t n = static_cast<uint64_t>(q.motion->numKeyFrames);
  fuzz::Require(n >= 2, "a motion with fewer than two key frames loaded");

  int cycles = 0;
  for (; q.MoverState() == QLBR_MTN_APPROACH && cycles < kApproachCycles; ++cycles) {
    const uint64_t potential = sim::MotionPotential(q);
    host.ReadySignal();
    fuzz::Require(sim::EngineFault(q) == nullptr, sim::EngineFault(q));
    if (q.MoverState() == QLBR_MTN_APPROACH) {
      fuzz::Require(sim::MotionPotential(q) < potential, "the approach made no progress");
    }
  }
  if (q.MoverState() == QLBR_MTN_APPROACH) return;  // far away; the progress was checked

  // Every pass reports each step's first key frame and, once, the last one;
  // the end of the motion reports -1.
  const uint64_t perStep = frames / 2u;
  const uint64_t steps = (n - 1 + perStep - 1) / perStep + 1;
  const uint64_t budget = steps * count + 2;
  for (uint64_t i = 0; i < budget && q.MoverState() == QLBR_MTN_PLAY; ++i) {
    const uint64_t potential = sim::MotionPotential(q);
    host.ReadySignal();
    fuzz::Require(sim::EngineFault(q) == nullptr, sim::EngineFault(q));
    if (q.MoverState() == QLBR_MTN_PLAY)
      fuzz::Require(sim::MotionPotential(q) < potential, "a play step made no progress");
  }
  fuzz::Require(q.MoverState() == QLBR_READY, "the motion did not end after all its passes");
  fuzz::Require(q.motion && q.motion->keyFrame == -1, "the ended motion does not stand at key frame -1");
  fuzz::Require(h.Reports() - reports == steps * count + 1, "the motion sent the wrong number of reports");
  fuzz::Require(h.BadReports() == 0, "a report of the wrong size");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Require(std::freopen("/dev/null", "w", stdout) != nullptr, "cannot silence the dump");
  fuzz::Harness::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return -1;
  fuzz::Harness& h = fuzz::Harness::Get();
  // A damaged file can claim 65535 columns of 65535 key frames, which the
  // dump would print as zeros for hours: only files whose fields all lie
  // inside are dumped.
  if (const MTNFile file(data, size); file.InBounds()) file.Print();
  WriteFile(h.MotionDir() + "/" + kName, data, size);

  const auto count = static_cast<uint16_t>(1 + size % 3);
  const auto frames = static_cast<uint8_t>(2 + (size / 3) % 15);
  const auto m = wire::Encode(wire::Play(kName, count, frames));
  const std::vector<uint8_t> play(m.begin(), m.end());

  for (int d = 0; d < 2; ++d) {
    LoadAndPlay(d, data, size, play, count, frames);
    h.End();
  }
  return 0;
}
