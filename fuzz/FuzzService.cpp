#include "FuzzService.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "MotionSet.h"

namespace fuzz {
namespace {

constexpr const char* kDesignName[2] = {"PLQ-500", "KTV-3"};

std::vector<uint8_t> PlayMessage(const std::string& name, uint16_t count) {
  std::vector<uint8_t> m(16, 0);
  m[1] = 16;
  for (size_t i = 0; i < name.size() && i < 12; ++i) m[2 + i] = static_cast<uint8_t>(name[i]);
  m[14] = static_cast<uint8_t>(count & 0xFF);
  m[15] = static_cast<uint8_t>(count >> 8);
  return m;
}

void Check(rig::ServiceRig& rig) {
  const char* fault = rig::EngineFault(rig.service());
  Require(fault == nullptr, fault);
  Require(rig.BadReports() == 0, "a report of the wrong size or content");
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

Harness::Harness() : dir_(rig::MakeTempDir("quelbor-fuzz-")), rig_(kDesignName[1], dir_) {
  rig::WriteMotionSet(dir_);
  for (int d = 0; d < 2; ++d) {
    rig_.SetDesign(kDesignName[d]);
    Require(rig_.Boot(booted_[d]), "the boot did not reach QLBR_READY");
  }
  // The folder goes when the process ends normally.
  static std::string* dir = new std::string(dir_);
  std::atexit([] { rig::RemoveTree(*dir); });
}

rig::ServiceRig& Harness::Begin(int design, Start start) {
  const int d = design & 1;
  rig_.Activate();
  rig_.SetDesign(kDesignName[d]);
  switch (start) {
    case kInitialised:
    case kStarted:
      rig_.Construct();
      rig_.Init();
      if (start == kStarted) rig_.Start();
      break;
    case kApproach:
    case kPlay: {
      rig_.Restore(booted_[d][QLBR_READY]);
      const std::vector<uint8_t> m = PlayMessage("d" + std::to_string(d) + (start == kApproach ? "far" : "near"), 3);
      rig_.Send(rig::Peer::kMover, m.data(), m.size());
      Require(rig_.service().moverState == (start == kApproach ? QLBR_MTN_APPROACH : QLBR_MTN_PLAY),
              "the start motion did not begin");
      break;
    }
    case kStopped:
      rig_.Restore(booted_[d][QLBR_READY]);
      rig_.Stop();
      break;
    default: {
      const int state = start - kGain + QLBR_GAIN;
      rig_.Restore(booted_[d][state >= QLBR_GAIN && state <= QLBR_READY ? state : QLBR_READY]);
      break;
    }
  }
  Check(rig_);
  return rig_;
}

void RunOperations(rig::ServiceRig& rig, Reader& in, rig::Peer peer) {
  Quelbor& q = rig.service();
  uint8_t bytes[256];
  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    switch (op % 8) {
      case 0: {  // 1 to 32 ready signals
        for (int i = 0; i <= op >> 3; ++i) {
          const int32_t before = q.moverState;
          const bool inMotion = before == QLBR_MTN_APPROACH || before == QLBR_MTN_PLAY;
          const uint64_t potential = inMotion ? rig::MotionPotential(q) : 0;
          if (!rig.Ready()) break;
          Check(rig);
          if (inMotion && q.moverState == before) {
            Require(rig::MotionPotential(q) < potential, "a ready signal of a motion made no progress");
          }
        }
        break;
      }
      case 1: {  // lifecycle messages and the report observers' ready signals
        switch ((op >> 3) % 8) {
          case 0:
            rig.Stop();
            break;
          case 1:
            rig.Start();
            break;
          case 2:
            rig.Init();
            break;
          case 3:
            rig.Destroy();
            break;
          default:
            rig.ReportReady((op >> 3) % 2 == 0 ? rig::Peer::kCommandedValue : rig::Peer::kStart,
                            (op >> 4) % 2 == 0 ? kReadyAssert : kReadyDeassert);
            break;
        }
        Check(rig);
        break;
      }
      default: {  // one message
        const uint8_t length = in.Byte();
        size_t n = 0;
        if (peer == rig::Peer::kMover) {
          n = length % 24;
        } else {
          n = length < 128 ? 108 : length - 128u;
        }
        for (size_t i = 0; i < n; ++i) bytes[i] = 0;
        in.Take(bytes, n);
        const uint64_t replies = rig.ReadyReplies(peer);
        if (!rig.Send(peer, bytes, n)) break;
        Require(rig.ReadyReplies(peer) == replies + 1, "a message did not get exactly one ready signal");
        Check(rig);
        break;
      }
    }
  }
}

}  // namespace fuzz
