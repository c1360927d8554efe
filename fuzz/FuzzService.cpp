/*
 * Drives the service fuzzers through one harness shared by the whole process. Its constructor
 * boots both designs once and keeps a snapshot of every boot state. Begin rebuilds a service in a
 * chosen start state, either by loading it or by restoring a snapshot, and End unloads it.
 * FuzzHandler reads the design and start bytes, then RunOperations turns each later byte into
 * ready signals, a lifecycle message or one message to the peer. Every failed check aborts the
 * process, which libFuzzer counts as a crash.
 */
#include "FuzzService.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands/Wire.h"
#include "mtnwriter/MotionSet.h"
#include "sim/host/IdealRobot.h"

namespace fuzz {
namespace {

// Indexed by design number; Begin keeps only the low bit of the design byte, so byte 7 picks
// KTV-3.
constexpr const char* kDesignName[2] = {"PLQ-500", "KTV-3"};

void Check(Harness& h) {
  const char* fault = sim::EngineFault(h.service());
  Require(fault == nullptr, fault);
  Require(h.BadReports() == 0, "a report of the wrong size or content");
}

}  // namespace

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "quelbor fuzz check failed: %s\n", what);
  std::abort();
}

Harness& Harness::Get() {
  static Harness* harness = new Harness;  // lives as long as the process
  return *harness;
}

Harness::Harness() : dir_(mtn::MakeTempDir("quelbor-fuzz-")), host_(trace_) {
  mtn::WriteMotionSet(dir_);
  host_.SetLinkedService(&sim::InProcessService());
  host_.SetMotionDirectory(dir_);
  reports_.Attach(host_);
  // Booting each design once here lets Begin restore any state up to QLBR_READY from booted_
  // without running the boot again for each input.
  for (int d = 0; d < 2; ++d) {
    host_.SetDesign(kDesignName[d]);
    Require(sim::Boot(host_, booted_[d]), "the boot did not reach QLBR_READY");
    host_.Unload();
  }
  // The folder goes when the process ends normally.
  static std::string* dir = new std::string(dir_);
  // atexit takes no captures, so the path is kept in a static that the lambda can reach.
  std::atexit([] { mtn::RemoveTree(*dir); });
}

sim::Host& Harness::Begin(int design, Start start) {
  const int d = design & 1;
  host_.Unload();
  host_.SetDesign(kDesignName[d]);
  switch (start) {
    case kInitialised:
    case kStarted:
      host_.SetRobot(sim::MakeIdealRobot());
      Require(host_.Load(nullptr), "the service did not load");
      host_.Lifecycle(SystemEventKind::Init);
      if (start == kStarted) host_.Lifecycle(SystemEventKind::Start);
      break;
    case kApproach:
    case kPlay: {
      sim::Restore(host_, booted_[d][QLBR_READY]);
      const auto m = wire::Encode(wire::Play("d" + std::to_string(d) + (start == kApproach ? "far" : "near"), 3));
      host_.Send(sim::Peer::kMover, m.data(), m.size());
      Require(service().MoverState() == (start == kApproach ? QLBR_MTN_APPROACH : QLBR_MTN_PLAY),
              "the start motion did not begin");
      break;
    }
    case kStopped:
      sim::Restore(host_, booted_[d][QLBR_READY]);
      host_.Lifecycle(SystemEventKind::Stop);
      break;
    default: {
      // kGain to kReady map onto QLBR_GAIN onward by offset; for example, kHome lies four past
      // kGain and restores QLBR_GAIN + 4. A state outside the booted range restores the READY
      // snapshot.
      const int state = start - kGain + QLBR_GAIN;
      sim::Restore(host_, booted_[d][state >= QLBR_GAIN && state <= QLBR_READY ? state : QLBR_READY]);
      break;
    }
  }
  Check(*this);
  return host_;
}

int FuzzHandler(const uint8_t* data, size_t size, sim::Peer peer) {
  Reader in(data, size);
  const int design = in.Byte();
  const auto start = static_cast<Start>(in.Byte() % kStarts);
  Harness& h = Harness::Get();
  h.Begin(design, start);
  RunOperations(h, in, peer);
  h.End();
  return 0;
}

void RunOperations(Harness& h, Reader& in, sim::Peer peer) {
  sim::Host& host = h.host();
  const Quelbor& q = h.service();
  uint8_t bytes[256];
  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    switch (op % 8) {
      case 0: {  // 1 to 32 ready signals
        // op >> 3 is 0 to 31, so this sends 1 to 32 signals; a signal the host refuses ends the
        // loop early.
        for (int i = 0; i <= op >> 3; ++i) {
          const int32_t before = q.MoverState();
          const bool inMotion = before == QLBR_MTN_APPROACH || before == QLBR_MTN_PLAY;
          const uint64_t potential = inMotion ? sim::MotionPotential(q) : 0;
          if (!host.ReadySignal()) break;
          Check(h);
          // A signal that changes the motion state does not have to lower the potential.
          if (inMotion && q.MoverState() == before) {
            Require(sim::MotionPotential(q) < potential, "a ready signal of a motion made no progress");
          }
        }
        break;
      }
      case 1: {  // lifecycle messages and the report observers' ready signals
        switch ((op >> 3) % 8) {
          case 0:
            host.Lifecycle(SystemEventKind::Stop);
            break;
          case 1:
            host.Lifecycle(SystemEventKind::Start);
            break;
          case 2:
            host.Lifecycle(SystemEventKind::Init);
            break;
          case 3:
            host.Lifecycle(SystemEventKind::Destroy);
            break;
          default:
            // Cases 4 to 7 land here: bit 3 of op picks the observer, and bit 4 picks assert or
            // deassert.
            host.ReportReady((op >> 3) % 2 == 0 ? sim::Peer::kCommandedValue : sim::Peer::kStart,
                             (op >> 4) % 2 == 0 ? kReadyAssert : kReadyDeassert);
            break;
        }
        Check(h);
        break;
      }
      default: {  // one message
        const uint8_t length = in.Byte();
        size_t n = 0;
        if (peer == sim::Peer::kMover) {
          // Mover messages are 0 to 23 bytes long, which spans the 4- and 16-byte sizes. For other
          // peers a length below 128 sends a full 108-byte batch, and 128 or more sends length -
          // 128 bytes; for example, 130 gives 2.
          n = length % 24;
        } else {
          n = length < 128 ? 108 : length - 128u;
        }
        // Zeroed so that bytes past the end of the input read as zero.
        for (size_t i = 0; i < n; ++i) bytes[i] = 0;
        in.Take(bytes, n);
        const uint64_t replies = host.ReadyReplies(peer, kReadyAssert);
        // A send the host rejects skips the check for exactly one ready reply.
        if (!host.Send(peer, bytes, n)) break;
        Require(host.ReadyReplies(peer, kReadyAssert) == replies + 1, "a message did not get exactly one ready signal");
        Check(h);
        break;
      }
    }
  }
}

}  // namespace fuzz
