// Messages of every size on both command connections. The host hands each
// message over in a region whose bytes past its size are poisoned, so under
// ASan any read beyond a message fails the test.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/commands_fixture.h"

namespace {

using e2e::kBatchBytes;
using e2e::kJoints;
using e2e::Service;
using sim::Peer;

constexpr size_t kLargest = 120;

std::string Ignored(const char* where, size_t size) {
  return std::string("Quelbor::") + where + "(): ignored " + std::to_string(size) + "-byte message\n";
}

TEST(CommandsSizes, MoverMessagesOfEverySize) {
  Service s;
  ASSERT_TRUE(s.ok() && s.Run("boot\n"));
  // Letters, so that every reading of the bytes means something: as a joint
  // command "A" for key 66; as a motion-file command frames 66, the name
  // "CDEFGHIJKLMN" (no such file) and a play count of 0x504F.
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < kLargest; ++i) bytes.push_back(static_cast<uint8_t>('A' + i % 26));

  for (size_t size = 0; size <= kLargest; ++size) {
    SCOPED_TRACE(size);
    const auto joints = s.All();
    const uint16_t repeats = s.q().repeatCount;
    const uint8_t frames = s.q().mtnFramesPerVector;
    const size_t mark = s.Mark();
    ASSERT_TRUE(s.host().Send(Peer::kMover, bytes.data(), size));

    EXPECT_EQ(s.Readies(mark, e2e::kMoverName), 1u);
    EXPECT_EQ(s.q().MoverState(), QLBR_READY);
    EXPECT_EQ(s.All(), joints);
    if (size == 4) {
      EXPECT_TRUE(s.Logs(mark).empty());
      EXPECT_DOUBLE_EQ(s.q().Joint(66).acceleration, 0x4443 / 100.0 / 15625.0);
    } else if (size < 16) {
      EXPECT_EQ(s.Logs(mark), std::vector<std::string>{Ignored("NotifyMover", size)});
      EXPECT_EQ(s.q().repeatCount, repeats);
      EXPECT_EQ(s.q().mtnFramesPerVector, frames);
    } else {
      EXPECT_EQ(s.Logs(mark), std::vector<std::string>{"Quelbor::LoadMTN(): stat\n"});
      EXPECT_EQ(s.q().repeatCount, 0x504F - 1);
      EXPECT_EQ(s.q().mtnFramesPerVector, 16);
    }
  }
}

TEST(CommandsSizes, BatchMessagesOfEverySize) {
  Service s;
  ASSERT_TRUE(s.ok() && s.Run("boot\n"));
  auto values = e2e::StartBatch(1);
  values[5] = 2222;  // key 12
  std::vector<uint8_t> bytes = e2e::Bytes(values);
  // Past the 108th byte: what a 19th joint's target would look like.
  while (bytes.size() < kLargest) bytes.push_back(0x40);

  for (size_t size = 0; size <= kLargest; ++size) {
    SCOPED_TRACE(size);
    const std::vector<int16_t> cache(s.q().batchCache, s.q().batchCache + 3 * kJoints);
    const double target = s.State(12).targetAngle;
    const auto joints = s.All();
    const size_t mark = s.Mark();
    ASSERT_TRUE(s.host().Send(Peer::kBatch, bytes.data(), size));

    EXPECT_EQ(s.Readies(mark, e2e::kBatchName), 1u);
    if (size < static_cast<size_t>(kBatchBytes)) {
      EXPECT_EQ(s.Logs(mark), std::vector<std::string>{Ignored("NotifyBatchMover", size)});
      EXPECT_EQ(std::vector<int16_t>(s.q().batchCache, s.q().batchCache + 3 * kJoints), cache) << "ignored whole";
      EXPECT_EQ(s.State(12).targetAngle, target);
    } else {
      EXPECT_TRUE(s.Logs(mark).empty());
      EXPECT_DOUBLE_EQ(s.State(12).targetAngle, 22.22);
      EXPECT_EQ(s.q().batchCache[5], 2222);
    }
    // Only the first whole batch changes anything: the longer ones repeat its 108 bytes.
    if (size != static_cast<size_t>(kBatchBytes)) {
      EXPECT_EQ(s.All(), joints);
    }
  }
}

}  // namespace
