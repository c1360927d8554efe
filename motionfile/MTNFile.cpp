/*
 * Locates the parts of a motion file by walking its layout: section 2 follows section 1 by the
 * size stored there, and section 3 follows section 2 likewise. The pstrings follow one another by
 * their length bytes, and the key-frame records follow the section 3 header at a fixed stride.
 * Every offset is built with Add and Mul, which stick at kNowhere, so a bad size or length leads
 * to reads of zero instead of wrapping. Bounds walks this layout in the order loading relies on,
 * and Print dumps it through the same accessors.
 */
#include "motionfile/MTNFile.h"

#include <cstdio>
#include <cstring>

namespace {

// The text accessors hand out this one buffer: the longest pstring and its NUL.
char textBuffer[MTNFile::kMaxText + 1];

}  // namespace

// A pstring is one length byte followed by that many bytes: at offset 36 with length 5, the next
// one starts at 42.
size_t MTNFile::After(size_t offset) const {
  if (!Has(offset, 1)) return kNowhere;
  return Add(offset, 1 + static_cast<size_t>(bytes_[offset]));
}

std::string_view MTNFile::PString(size_t offset) const {
  if (!Has(offset, 1)) return {};
  const size_t length = bytes_[offset];
  if (!Has(offset + 1, length)) return {};
  return {reinterpret_cast<const char*>(bytes_ + offset + 1), length};
}

const char* MTNFile::Text(size_t offset) const {
  const std::string_view text = PString(offset);
  // A length byte tops out at 255, so the copy fits the buffer; a pstring that cannot be read
  // gives the empty string.
  if (!text.empty()) std::memcpy(textBuffer, text.data(), text.size());
  textBuffer[text.size()] = '\0';
  return textBuffer;
}

// Section 1 starts at 28 and stores its size at 32: a size of 100 puts section 2 at 128.
size_t MTNFile::Section2() const { return Add(kSection1, U32(kSection1 + 4)); }

size_t MTNFile::Section3() const { return Add(Section2(), U32(Add(Section2(), 4))); }

size_t MTNFile::LocatorOffset(int i) const {
  if (i < 0) return kNowhere;
  // Locators start 10 bytes into section 2, after its header words and the 16-bit joint count at
  // +8. Locator i is found by skipping i pstrings.
  size_t offset = Add(Section2(), 10);
  for (int n = 0; n < i && offset != kNowhere; ++n) offset = After(offset);
  return offset;
}

int MTNFile::GetTotalKeyFrameSize() const {
  // Each record is followed by a 4-byte value, except the last. With 18 joints the stride is 88,
  // so 10 key frames give 876, and no key frames give -4.
  const int64_t total = int64_t{GetEachKeyFrameSize() + 4} * GetNumKeyFrames() - 4;
  return static_cast<int>(static_cast<uint32_t>(total));
}

size_t MTNFile::GetKeyFrame(int k) const {
  if (k < 0) return kNowhere;
  const size_t stride = static_cast<size_t>(GetEachKeyFrameSize()) + 4;
  // Records start after the three words of the section 3 header: its count, its size and the data
  // type.
  return Add(Add(Section3(), 12), Mul(static_cast<size_t>(k), stride));
}

int32_t MTNFile::GetJointValue(int k, int j) const {
  if (j < 0) return 0;
  return I32(Add(GetKeyFrame(k), Add(12, Mul(4, static_cast<size_t>(j)))));
}

int32_t MTNFile::GetKeyFrameHeader(int k, int w) const {
  if (w < 0) return 0;
  return I32(Add(GetKeyFrame(k), Mul(4, static_cast<size_t>(w))));
}

int32_t MTNFile::GetInterKeyFrameValue(int k) const {
  // There is no value after the last record, nor before the first.
  if (k < 0 || k >= GetNumKeyFrames() - 1) return -1;
  // The inter value fills the 4 stride bytes that follow record k's own bytes.
  return I32(Add(GetKeyFrame(k), static_cast<size_t>(GetEachKeyFrameSize())));
}

bool MTNFile::HasPString(size_t offset) const { return Has(offset, 1) && Has(offset + 1, bytes_[offset]); }

uint64_t MTNFile::KeyFrameBytes() const {
  const uint64_t n = GetNumKeyFrames();
  // No key frames means no bytes, not the -4 that GetTotalKeyFrameSize gives.
  return n == 0 ? 0 : (static_cast<uint64_t>(GetEachKeyFrameSize()) + 4) * n - 4;
}

MTNVerdict MTNFile::Bounds() const {
  // The header spans the 36 bytes before the name.
  if (!Has(0, NameOffset())) return {MTNFault::kHeader};
  size_t offset = NameOffset();
  for (int text = 0; text < 3; ++text) {
    if (!HasPString(offset)) return {MTNFault::kText, text};
    offset = After(offset);
  }

  const size_t s2 = Section2();
  if (!Has(s2, 10)) return {MTNFault::kSection2};
  offset = s2 + 10;
  for (int i = 0; i < GetNumJoints(); ++i) {
    if (!HasPString(offset)) return {MTNFault::kLocatorEnd, i};
    offset = After(offset);
  }

  const size_t s3 = Section3();
  if (!Has(s3, 12)) return {MTNFault::kSection3};
  if (!Has(s3 + 12, KeyFrameBytes())) return {MTNFault::kKeyFrames};
  return {};
}

void MTNFile::PrintKeyFrame(int k) const {
  std::printf("k[%d] %d %d %d : ", k, GetKeyFrameHeader(k, 0), GetKeyFrameHeader(k, 1), GetKeyFrameHeader(k, 2));
  for (int j = 0; j < GetNumJoints(); ++j) std::printf("%d ", GetJointValue(k, j));
  std::printf("\n");
}

void MTNFile::Print() const {
  // Magic bytes that lie beyond a short file print as NUL.
  const auto byte = [this](size_t offset) { return Has(offset, 1) ? static_cast<char>(bytes_[offset]) : '\0'; };
  std::printf("magic             : %c%c%c%c\n", byte(0), byte(1), byte(2), byte(3));
  std::printf("name              : %s\n", GetName());
  std::printf("author            : %s\n", GetAuthor());
  std::printf("design            : %s\n", GetDesign());
  std::printf("numKeyFrames      : %d\n", GetNumKeyFrames());
  std::printf("frameRate         : %d\n", GetFrameRate());
  std::printf("numJoints         : %d\n", GetNumJoints());
  // Walk the locators once rather than through LocatorOffset(i) for each.
  size_t offset = Add(Section2(), 10);
  for (int i = 0; i < GetNumJoints(); ++i) {
    std::printf("locator[%2d]       : %s\n", i, Text(offset));
    offset = After(offset);
  }
  std::printf("dataType          : %d\n", GetDataType());
  std::printf("secNum3           : %d\n", static_cast<int>(GetSecNum3()));
  std::printf("secSize3          : %d\n", static_cast<int>(GetSecSize3()));
  std::printf("eachKeyFrameSize  : %d\n", GetEachKeyFrameSize());
  std::printf("totalKeyFrameSize : %d\n", GetTotalKeyFrameSize());
  // A file without key frames has no last record: the dump ends after the
  // section 3 header rather than printing a record at index -1.
  const int n = GetNumKeyFrames();
  for (int k = 0; k + 1 < n; ++k) {
    PrintKeyFrame(k);
    std::printf("i[%d] %d\n", k, GetInterKeyFrameValue(k));
  }
  if (n > 0) PrintKeyFrame(n - 1);
}
