// A read-only view over the bytes of a motion file. Every field is read
// through one bounds-checked little-endian reader: a field that lies outside
// the bytes reads as zero (or as empty text), never past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class MTNFile {
 public:
  static constexpr size_t kSection1 = 28;
  static constexpr size_t kMaxText = 255;

  MTNFile(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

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
  int GetTotalKeyFrameSize() const { return (GetEachKeyFrameSize() + 4) * GetNumKeyFrames() - 4; }
  // Offset of key-frame record k from the start of the file.
  size_t GetKeyFrame(int k) const;
  int32_t GetJointValue(int k, int j) const { return I32(GetKeyFrame(k) + 12 + 4 * static_cast<size_t>(j)); }
  int32_t GetInterKeyFrameValue(int k) const;
  int32_t GetKeyFrameHeader(int k, int w) const { return I32(GetKeyFrame(k) + 4 * static_cast<size_t>(w)); }
  uint32_t GetSecNum3() const { return U32(Section3()); }
  uint32_t GetSecSize3() const { return U32(Section3() + 4); }

  // The pstring at an offset, as a view into the file (empty if outside).
  std::string_view PString(size_t offset) const;

  // True when every field that loading and playback read lies inside the
  // bytes: both section headers, the three pstrings, `numJoints` locators and
  // `numKeyFrames` records of `numJoints` columns.
  bool InBounds() const;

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
  bool Has(size_t offset, size_t width) const { return offset <= size_ && width <= size_ - offset; }
  uint16_t U16(size_t offset) const;
  uint32_t U32(size_t offset) const;
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  // Offset just after the pstring at `offset`.
  size_t After(size_t offset) const;
  const char* Text(size_t offset) const;

  const uint8_t* bytes_;
  size_t size_;
};
