// The wire codec against bytes written out by hand: an independent check, so
// that encoder and decoder cannot agree on a wrong layout.
#include "commands/Wire.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

template <size_t N>
Bytes Of(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

TEST(LittleEndianReader, ReadsLeastSignificantFirstAndRefusesFieldsPastTheEnd) {
  const Bytes b = {0x78, 0x56, 0x34, 0x12, 0xFF};
  const le::Reader r(b);
  EXPECT_EQ(r.Read<uint32_t>(0), 0x12345678u);
  EXPECT_EQ(r.Read<uint16_t>(3), 0xFF12u);
  EXPECT_EQ(r.Read<int16_t>(3), static_cast<int16_t>(-238));
  EXPECT_EQ(r.Read<int8_t>(4), int8_t{-1});
  EXPECT_EQ(r.Read<uint32_t>(2), std::nullopt);  // last byte would be index 5
  EXPECT_EQ(r.Read<uint16_t>(5), std::nullopt);
  EXPECT_EQ(r.Read<uint8_t>(SIZE_MAX), std::nullopt);  // no wrap of offset + width
  EXPECT_EQ(le::Reader().Read<uint8_t>(0), std::nullopt);
}

TEST(WireGolden, JointCommands) {
  struct Case {
    wire::JointCommand command;
    Bytes bytes;
  };
  const Case cases[] = {
      {{'J', 11, 3000}, {'J', 11, 0xB8, 0x0B}},
      {{'V', 2, -2500}, {'V', 2, 0x3C, 0xF6}},
      {{'A', 52, INT16_MIN}, {'A', 52, 0x00, 0x80}},
      {{'J', 255, -1}, {'J', 255, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command.letter << " " << int{c.command.key} << " " << c.command.value);
    EXPECT_EQ(Of(wire::Encode(c.command)), c.bytes);
    EXPECT_EQ(wire::DecodeJointCommand(c.bytes), c.command);
  }
  // Only exactly four bytes are a joint command.
  EXPECT_EQ(wire::DecodeJointCommand(Bytes{'J', 11, 0}), std::nullopt);
  EXPECT_EQ(wire::DecodeJointCommand(Bytes{'J', 11, 0, 0, 0}), std::nullopt);
}

TEST(WireGolden, MotionFileCommand) {
  const Bytes bytes = {0x00, 16, 'w', 'a', 'v', 'e', '.', 'm', 't', 'n', 0, 0, 0, 0, 0x02, 0x01};
  const wire::MotionCommand play = wire::Play("wave.mtn", 258, 16);
  EXPECT_EQ(Of(wire::Encode(play)), bytes);
  const auto decoded = wire::DecodeMotionCommand(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, play);
  EXPECT_EQ(decoded->Name(), "wave.mtn");
  EXPECT_EQ(decoded->count, 258);

  // A full 12-byte name has no NUL; bytes after a NUL are kept but not named;
  // a longer message carries its first 16 bytes; a shorter one is nothing.
  const Bytes full = {0xEE, 3, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 0, 0, 0x99};
  const auto f = wire::DecodeMotionCommand(full);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Name(), "abcdefghijkl");
  EXPECT_EQ(f->unused, 0xEE);
  EXPECT_EQ(f->frames, 3);
  EXPECT_EQ(f->count, 0);
  const Bytes hidden = {0, 2, 'a', 0, 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const auto h = wire::DecodeMotionCommand(hidden);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Name(), "a");
  EXPECT_EQ(Of(wire::Encode(*h)), hidden);
  EXPECT_EQ(wire::DecodeMotionCommand(Bytes(15, 0)), std::nullopt);
  EXPECT_EQ(wire::Play("a-name-longer-than-12", 1).Name(), "a-name-longe");
}

TEST(WireGolden, BatchRowsFollowEachOther) {
  wire::Batch b;
  for (int i = 0; i < wire::kBatchJoints; ++i) {
    b.target[static_cast<size_t>(i)] = static_cast<int16_t>(-i);
    b.speed[static_cast<size_t>(i)] = static_cast<int16_t>(6250 + i);
    b.acceleration[static_cast<size_t>(i)] = static_cast<int16_t>(0x0100 * i);
  }
  const auto bytes = wire::Encode(b);
  ASSERT_EQ(bytes.size(), 108u);
  // Target of position 1 (-1), speed of position 0 (6250 = 0x186A), speed of
  // position 17, acceleration of position 2 (0x0200), the last value (0x1100).
  const std::pair<size_t, std::array<uint8_t, 2>> at[] = {
      {2, {0xFF, 0xFF}}, {36, {0x6A, 0x18}}, {70, {0x7B, 0x18}}, {76, {0x00, 0x02}}, {106, {0x00, 0x11}}};
  for (const auto& [offset, expected] : at) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(bytes[offset], expected[0]);
    EXPECT_EQ(bytes[offset + 1], expected[1]);
  }
  EXPECT_EQ(wire::DecodeBatch(bytes), b);
  Bytes longer(bytes.begin(), bytes.end());
  longer.push_back(0x55);
  EXPECT_EQ(wire::DecodeBatch(longer), b);
  EXPECT_EQ(wire::DecodeBatch(std::span(bytes).first(107)), std::nullopt);
}

TEST(WireGolden, Reports) {
  const wire::CommandedValue report{-1, {10, -10}, {0x1234, 0}};
  const Bytes bytes = {0xFF, 0xFF, 0x0A, 0x00, 0xF6, 0xFF, 0x34, 0x12, 0x00, 0x00};
  EXPECT_EQ(wire::Encode(report), bytes);
  EXPECT_EQ(wire::DecodeCommandedValue(bytes, 2), report);
  EXPECT_EQ(wire::DecodeCommandedValue(bytes, 3), std::nullopt);
  EXPECT_EQ(wire::CommandedValueSize(15), 62u);
  EXPECT_EQ(wire::CommandedValueSize(20), 82u);

  EXPECT_TRUE(wire::IsStartReport(Bytes{0x47, 0x4F}));
  EXPECT_FALSE(wire::IsStartReport(Bytes{0x47, 0x4F, 0x00}));
  EXPECT_FALSE(wire::IsStartReport(Bytes{0x47}));
}

}  // namespace
