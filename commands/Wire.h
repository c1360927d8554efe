// The messages on the service's connections, byte for byte, and the
// connections' names. The service decodes what it receives and sizes what it
// sends with these; the host and the checks encode and decode with the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "service/LittleEndian.h"

namespace wire {

// The five connections, as registered by the service.
inline constexpr char kCommandVectorService[] = "Quelbor.Joints.OCommandVectorData.S";
inline constexpr char kCommandedValueService[] = "Quelbor.CommandedValue.short.S";
inline constexpr char kStartService[] = "Quelbor.StartController.byte.S";
inline constexpr char kMoverService[] = "Quelbor.Mover.byte.O";
inline constexpr char kBatchService[] = "Quelbor.BatchMover.short.O";

// The Mover connection tells its two kinds apart by size alone.
inline constexpr size_t kJointCommandSize = 4;
inline constexpr size_t kMotionCommandSize = 16;
inline constexpr size_t kMotionNameBytes = 12;
inline constexpr int kBatchJoints = 18;
inline constexpr size_t kBatchSize = 3 * kBatchJoints * 2;

// "J" target, "V" speed, "A" acceleration; the value in hundredths of the unit.
struct JointCommand {
  char letter = 0;
  uint8_t key = 0;
  int16_t value = 0;
  bool operator==(const JointCommand&) const = default;
};

struct MotionCommand {
  uint8_t unused = 0;                         // byte 0, never read by the service
  uint8_t frames = 0;                         // frames per motion vector, before clamping
  std::array<char, kMotionNameBytes> name{};  // the whole field, NULs included
  uint16_t count = 0;                         // 0 stops repeating, n plays n times
  bool operator==(const MotionCommand&) const = default;

  // The file name: up to the first NUL, or all 12 bytes.
  std::string_view Name() const {
    size_t n = 0;
    while (n < name.size() && name[n] != '\0') ++n;
    return {name.data(), n};
  }
};

// Rows by joint-list position.
struct Batch {
  std::array<int16_t, kBatchJoints> target{}, speed{}, acceleration{};
  bool operator==(const Batch&) const = default;
};

// A batch from its three rows laid end to end, in the message's order.
inline Batch BatchFromRows(std::span<const int16_t, 3 * kBatchJoints> rows) {
  Batch b;
  for (size_t i = 0; i < kBatchJoints; ++i) {
    b.target[i] = rows[i];
    b.speed[i] = rows[kBatchJoints + i];
    b.acceleration[i] = rows[2 * kBatchJoints + i];
  }
  return b;
}

struct CommandedValue {
  int16_t keyFrame = 0;                      // -1 once the motion has ended
  std::vector<int16_t> fileValue, measured;  // 0.01 degree, by motion-joint position
  bool operator==(const CommandedValue&) const = default;
};

inline constexpr std::array<uint8_t, 2> kStartReport = {'G', 'O'};

inline constexpr size_t CommandedValueSize(size_t motionJoints) { return (2 * motionJoints + 1) * 2; }

// Encoding.

inline std::array<uint8_t, kJointCommandSize> Encode(const JointCommand& c) {
  std::array<uint8_t, kJointCommandSize> m{};
  m[0] = static_cast<uint8_t>(c.letter);
  m[1] = c.key;
  le::Write(&m[2], c.value);
  return m;
}

inline std::array<uint8_t, kMotionCommandSize> Encode(const MotionCommand& c) {
  std::array<uint8_t, kMotionCommandSize> m{};
  m[0] = c.unused;
  m[1] = c.frames;
  for (size_t i = 0; i < kMotionNameBytes; ++i) m[2 + i] = static_cast<uint8_t>(c.name[i]);
  le::Write(&m[14], c.count);
  return m;
}

// A motion-file command naming `name`; a longer name is cut at 12 bytes.
inline MotionCommand Play(std::string_view name, uint16_t count, uint8_t frames = 16) {
  MotionCommand c;
  c.frames = frames;
  c.count = count;
  for (size_t i = 0; i < name.size() && i < kMotionNameBytes; ++i) c.name[i] = name[i];
  return c;
}

inline std::array<uint8_t, kBatchSize> Encode(const Batch& b) {
  std::array<uint8_t, kBatchSize> m{};
  for (int i = 0; i < kBatchJoints; ++i) {
    le::Write(&m[2 * static_cast<size_t>(i)], b.target[static_cast<size_t>(i)]);
    le::Write(&m[2 * static_cast<size_t>(kBatchJoints + i)], b.speed[static_cast<size_t>(i)]);
    le::Write(&m[2 * static_cast<size_t>(2 * kBatchJoints + i)], b.acceleration[static_cast<size_t>(i)]);
  }
  return m;
}

inline std::vector<uint8_t> Encode(const CommandedValue& r) {
  const size_t n = r.fileValue.size();
  std::vector<uint8_t> m(CommandedValueSize(n), 0);
  le::Write(&m[0], r.keyFrame);
  for (size_t i = 0; i < n; ++i) {
    le::Write(&m[2 + 2 * i], r.fileValue[i]);
    le::Write(&m[2 + 2 * (n + i)], i < r.measured.size() ? r.measured[i] : int16_t{0});
  }
  return m;
}

// Decoding: nothing when the bytes are not that message.

// Exactly 4 bytes.
inline std::optional<JointCommand> DecodeJointCommand(std::span<const uint8_t> bytes) {
  if (bytes.size() != kJointCommandSize) return std::nullopt;
  const le::Reader r(bytes);
  return JointCommand{static_cast<char>(bytes[0]), bytes[1], r.ReadUnchecked<int16_t>(2)};
}

// The first 16 bytes; a longer message carries the same command.
inline std::optional<MotionCommand> DecodeMotionCommand(std::span<const uint8_t> bytes) {
  if (bytes.size() < kMotionCommandSize) return std::nullopt;
  const le::Reader r(bytes);
  MotionCommand c;
  c.unused = bytes[0];
  c.frames = bytes[1];
  for (size_t i = 0; i < kMotionNameBytes; ++i) c.name[i] = static_cast<char>(bytes[2 + i]);
  c.count = r.ReadUnchecked<uint16_t>(14);
  return c;
}

// The first 108 bytes; a shorter message is no batch.
inline std::optional<Batch> DecodeBatch(std::span<const uint8_t> bytes) {
  if (bytes.size() < kBatchSize) return std::nullopt;
  const le::Reader r(bytes);
  Batch b;
  for (int i = 0; i < kBatchJoints; ++i) {
    const auto at = [&](int row) { return r.ReadUnchecked<int16_t>(2 * static_cast<size_t>(row * kBatchJoints + i)); };
    b.target[static_cast<size_t>(i)] = at(0);
    b.speed[static_cast<size_t>(i)] = at(1);
    b.acceleration[static_cast<size_t>(i)] = at(2);
  }
  return b;
}

// A report of `motionJoints` joints: exactly its 4N + 2 bytes.
inline std::optional<CommandedValue> DecodeCommandedValue(std::span<const uint8_t> bytes, size_t motionJoints) {
  if (bytes.size() != CommandedValueSize(motionJoints)) return std::nullopt;
  const le::Reader r(bytes);
  CommandedValue v;
  v.keyFrame = r.ReadUnchecked<int16_t>(0);
  v.fileValue.resize(motionJoints);
  v.measured.resize(motionJoints);
  for (size_t i = 0; i < motionJoints; ++i) {
    v.fileValue[i] = r.ReadUnchecked<int16_t>(2 + 2 * i);
    v.measured[i] = r.ReadUnchecked<int16_t>(2 + 2 * (motionJoints + i));
  }
  return v;
}

inline bool IsStartReport(std::span<const uint8_t> bytes) {
  return bytes.size() == kStartReport.size() && bytes[0] == kStartReport[0] && bytes[1] == kStartReport[1];
}

}  // namespace wire
