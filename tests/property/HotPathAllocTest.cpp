// Once the service has started, its ready cycles, command handlers and play
// steps take no heap memory, nor does the platform layer under them: every
// operator new in this program is counted. Loading a motion file is the one
// exception. The host writes no trace, so only the service, the platform and
// the host with its robot (warmed up first) run.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/Wire.h"
#include "mtnwriter/MotionSet.h"
#include "service/Design.h"
#include "sim/host/InProcess.h"

namespace {

// Counts every allocation made through the replaced operators below. Relaxed increments are
// enough, since only the totals read before and after a step are compared.
std::atomic<uint64_t> allocations{0};

void* Allocate(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, so a zero size asks for 1 byte, and null then always means failure.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const auto a = static_cast<std::size_t>(align);
  // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up: 40
  // bytes at an alignment of 32 becomes 64.
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The nothrow forms are counted too, but they return null instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
// Every form of new above takes its memory from malloc or aligned_alloc, and free releases both,
// so every delete form calls free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using sim::Peer;

// Messages are encoded into vectors here, outside any counted step, because building them
// allocates.
std::vector<uint8_t> Joint(char letter, JointKey key, int16_t value) {
  const auto m = wire::Encode(wire::JointCommand{letter, key, value});
  return {m.begin(), m.end()};
}

std::vector<uint8_t> Play(const std::string& name, uint16_t count) {
  const auto m = wire::Encode(wire::Play(name, count, 6));
  return {m.begin(), m.end()};
}

// The parameter picks the design, 0 or 1. Each test gets a fresh temporary directory holding the
// motion set, removed afterwards.
class HotPath : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = mtn::MakeTempDir("quelbor-alloc-");
    mtn::WriteMotionSet(dir_);
  }
  void TearDown() override { mtn::RemoveTree(dir_); }

  // Allocations made by `step`.
  template <class F>
  uint64_t Count(F&& step) {
    // The count covers everything that step runs, the host and its robot included. The lambdas are
    // passed by reference and never stored, so calling them takes no memory.
    const uint64_t before = allocations.load();
    step();
    return allocations.load() - before;
  }

  std::string dir_;
};

TEST_P(HotPath, ReadyCyclesCommandsAndPlayStepsAllocateNothing) {
  const int d = GetParam();
  sim::Trace trace;
  sim::Host host(trace);
  host.SetLinkedService(&sim::InProcessService());
  host.SetDesign(d == 0 ? "PLQ-500" : "KTV-3");
  host.SetMotionDirectory(dir_);
  sim::ReportCounter reports;
  reports.Attach(host);
  ASSERT_TRUE(sim::Boot(host));  // warms the host, its robot and the region pool up
  const Quelbor& q = *sim::LinkedInstance(host);

  // Every message is built before counting starts.
  const std::vector<uint8_t> moveHead = Joint('J', 1, 1500);
  const std::vector<uint8_t> slower = Joint('V', 11, 3000);
  const std::vector<uint8_t> softer = Joint('A', 11, 900);
  const std::vector<uint8_t> moveLeg = Joint('J', 11, -2500);
  const std::vector<uint8_t> ignored = Joint('X', 11, 0);
  const std::vector<uint8_t> odd(9, 0x41);
  const std::vector<uint8_t> stopRepeats = Play("", 0);
  // A controller's batch: start-up speeds and accelerations, three targets moved.
  wire::Batch rows;
  const design::Descriptor& t = design::Get(static_cast<DesignId>(d));
  for (size_t i = 0; i < 18; ++i) {
    // Each target is the joint's home angle times 100, with 1000 added at positions 0, 6 and 12,
    // the three moved: a home angle of 25.0 at position 6 gives 3500.
    const int target = static_cast<int>(t.homeAngle[t.jointList[i]] * 100.0f) + (i % 6 == 0 ? 1000 : 0);
    rows.target[i] = static_cast<int16_t>(target);
    rows.speed[i] = 6250;
    rows.acceleration[i] = 4883;
  }
  const auto encoded = wire::Encode(rows);
  const std::vector<uint8_t> batch(encoded.begin(), encoded.end());
  const std::vector<uint8_t> shortBatch(50, 0);
  // The play message is built now; only its handling after Send may allocate, and that handling
  // runs outside any count.
  const std::string name = "d" + std::to_string(d) + "far";
  const std::vector<uint8_t> play = Play(name, 2);

  // A second start runs the whole start-up sequence again: gains, postures, "GO".
  host.Lifecycle(SystemEventKind::Stop);
  // The Stop just before makes this Start run from the beginning. The 10000-cycle cap ends a
  // start-up that never reaches QLBR_READY, and the ASSERT below then reports it.
  EXPECT_EQ(Count([&] {
              host.Lifecycle(SystemEventKind::Start);
              for (int i = 0; i < 10000 && q.MoverState() != QLBR_READY; ++i) host.ReadySignal();
            }),
            0u)
      << "start-up";
  ASSERT_EQ(q.MoverState(), QLBR_READY);

  EXPECT_EQ(Count([&] {
              host.Send(Peer::kMover, moveHead.data(), moveHead.size());
              host.Send(Peer::kMover, moveLeg.data(), moveLeg.size());
              for (int i = 0; i < 20; ++i) host.ReadySignal();
              host.Send(Peer::kMover, slower.data(), slower.size());
              host.Send(Peer::kMover, softer.data(), softer.size());
              host.Send(Peer::kMover, ignored.data(), ignored.size());
              host.Send(Peer::kMover, odd.data(), odd.size());
              host.Send(Peer::kBatch, batch.data(), batch.size());
              host.Send(Peer::kBatch, shortBatch.data(), shortBatch.size());
              // 2000 ready cycles let the commands and the batch play out inside the counted step.
              for (int i = 0; i < 2000; ++i) host.ReadySignal();
            }),
            0u)
      << "joint commands, batches and the ready cycles that carry them out";

  // Loading may allocate; the approach and the play steps after it may not.
  host.Send(Peer::kMover, play.data(), play.size());
  // The load happened in Send, outside the count; the service must now be approaching the motion's
  // first key frame.
  ASSERT_EQ(q.MoverState(), QLBR_MTN_APPROACH);
  const uint64_t reportsBefore = reports.reports;
  EXPECT_EQ(Count([&] {
              // While in QLBR_MTN_PLAY, each cycle also sends the stop-repeats play and a batch,
              // so their handlers are counted during playback. The loop stops at QLBR_READY or
              // after 5000 cycles.
              for (int i = 0; i < 5000 && q.MoverState() != QLBR_READY; ++i) {
                host.ReadySignal();
                if (q.MoverState() == QLBR_MTN_PLAY) {
                  host.Send(Peer::kMover, stopRepeats.data(), stopRepeats.size());
                  host.Send(Peer::kBatch, batch.data(), batch.size());
                }
              }
            }),
            0u)
      << "approach, play steps and the end of the motion";
  EXPECT_EQ(q.MoverState(), QLBR_READY);
  // A rise in reports shows that the motion was played, not skipped on the way back to QLBR_READY.
  EXPECT_GT(reports.reports, reportsBefore) << "the motion was played";
}

// Names the instances First and Second, for designs 0 and 1.
INSTANTIATE_TEST_SUITE_P(BothDesigns, HotPath, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& p) { return p.param == 0 ? "First" : "Second"; });

}  // namespace
