// A read-only view over the bytes of a motion file. Every field is read
// through one bounds-checked little-endian reader: a field that lies outside
// the bytes reads as zero (or as empty text), never past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "service/LittleEndian.h"

// Why a motion file cannot play, in the order the checks run: first the
// fields that lie outside the bytes, then the design's demands.
enum class MTNFault : uint8_t {
  kNone,
  kHeader,      // the 36-byte file header
  kText,        // column: 0 the name, 1 the author, 2 the design code
  kSection2,    // the section 2 header
  kLocatorEnd,  // column: the locator that runs past the end
  kSection3,    // the section 3 header
  kKeyFrames,   // the records and the values between them
  kDesignCode,
  kColumnCount,
  kLocator,  // column: the first locator that differs from the design's
  kFewKeyFrames,
};

struct MTNVerdict {
  MTNFault fault = MTNFault::kNone;
  int column = -1;  // for the faults that name one, else -1
  bool Loads() const { return fault == MTNFault::kNone; }
  bool operator==(const MTNVerdict&) const = default;
};

class MTNFile {
 public:
  static constexpr size_t kSection1 = 28;
  static constexpr size_t kMaxText = 255;
  // An offset that lies outside every file: reads there give zero.
  static constexpr size_t kNowhere = std::numeric_limits<size_t>::max();

  MTNFile(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size), reader_(bytes, size) {}

  uint16_t GetNumKeyFrames() const { return U16(20); }
  uint16_t GetFrameRate() const { return U16(22); }
  // Text accessors return a NUL-terminated copy in one buffer shared by all
  // text accessors; it is valid until the next text access.
  const char* GetName() const { return Text(NameOffset()); }
  const char* GetAuthor() const { return Text(AuthorOffset()); }
  const char* GetDesign() const { return Text(DesignOffset()); }
  uint16_t GetNumJoints() const { return U16(Section2() + 8); }
  const char* GetLocator(int i) const { return Text(LocatorOffset(i)); }
  int32_t GetDataType() const { return I32(Section3() + 8); }
  int GetEachKeyFrameSize() const { return 12 + 4 * GetNumJoints(); }
  // Wraps to int like the 32-bit sum it stands for; the true value needs up
  // to 35 bits when both counts are near their maximum.
  int GetTotalKeyFrameSize() const;
  // Offset of key-frame record k from the start of the file (kNowhere for k < 0).
  size_t GetKeyFrame(int k) const;
  int32_t GetJointValue(int k, int j) const;
  int32_t GetInterKeyFrameValue(int k) const;
  int32_t GetKeyFrameHeader(int k, int w) const;
  uint32_t GetSecNum3() const { return U32(Section3()); }
  uint32_t GetSecSize3() const { return U32(Section3() + 4); }

  // The pstring at an offset, as a view into the file (empty unless its
  // length byte and all of its text lie inside).
  std::string_view PString(size_t offset) const;

  // The first field that loading and playback read and that lies outside
  // the bytes: the file header, the three pstrings, the headers of sections
  // 2 and 3, `numJoints` locators and `numKeyFrames` records of `numJoints`
  // columns with the values between them. The section sizes need not cover
  // what lies in their section.
  MTNVerdict Bounds() const;
  bool InBounds() const { return Bounds().Loads(); }
  // Bytes of the records and the values between them, in 64 bits: the int
  // of GetTotalKeyFrameSize() can wrap.
  uint64_t KeyFrameBytes() const;

  // The readable dump, on standard output.
  void Print() const;
  void PrintKeyFrame(int k) const;

  size_t Section2() const;
  size_t Section3() const;
  size_t NameOffset() const { return kSection1 + 8; }
  size_t AuthorOffset() const { return After(NameOffset()); }
  size_t DesignOffset() const { return After(AuthorOffset()); }
  size_t LocatorOffset(int i) const;

  const uint8_t* Bytes() const { return bytes_; }
  size_t Size() const { return size_; }

 private:
  bool Has(size_t offset, size_t width) const { return reader_.Has(offset, width); }
  // Offset arithmetic that sticks at kNowhere instead of wrapping.
  static size_t Add(size_t a, size_t b) { return a > kNowhere - b ? kNowhere : a + b; }
  static size_t Mul(size_t a, size_t b) { return a != 0 && b > kNowhere / a ? kNowhere : a * b; }
  uint16_t U16(size_t offset) const { return reader_.Read<uint16_t>(offset).value_or(0); }
  uint32_t U32(size_t offset) const { return reader_.Read<uint32_t>(offset).value_or(0); }
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  // Offset just after the pstring at `offset` (kNowhere if its length byte is outside).
  size_t After(size_t offset) const;
  const char* Text(size_t offset) const;
  bool HasPString(size_t offset) const;

  const uint8_t* bytes_;
  size_t size_;
  le::Reader reader_;
};
