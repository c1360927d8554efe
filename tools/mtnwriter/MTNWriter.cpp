/*
 * Checks a MotionSpec and lays it out as little-endian bytes. The header holds the magic, 16 zero
 * bytes, the key frame count, the frame rate and 4 zero bytes. Three sections follow, each opening
 * with its number and a u32 size. Out collects the bytes, and each size is first written as 0 and
 * then patched by PatchU32 once the section's end is known, unless the spec sets an override.
 * Truncation runs last, so a cut file still carries the sizes computed for the full layout.
 */
#include "mtnwriter/MTNWriter.h"

#include <stdexcept>

#include "motion/Convert.h"
#include "service/Design.h"
#include "service/LittleEndian.h"

namespace mtn {
namespace {

class Out {
 public:
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) { Field(v); }
  void U32(uint32_t v) { Field(v); }
  void I32(int32_t v) { Field(v); }
  // One length byte, then the raw bytes with no terminator. The length is cast to u8, so callers
  // must run CheckText first; otherwise 256 bytes would be written with a length of 0.
  void Text(const std::string& s) {
    U8(static_cast<uint8_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
  // Writes a u32 later, once the section's length is known.
  void PatchU32(size_t at, uint32_t v) { le::Write(&bytes[at], v); }

  std::vector<uint8_t> bytes;

 private:
  // Grows the vector by sizeof(T) and writes in place through le::Write, so U16, U32 and I32 all
  // come out little-endian whatever the host order is.
  template <le::Field T>
  void Field(T v) {
    const size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    le::Write(&bytes[at], v);
  }
};

void CheckText(const std::string& what, const std::string& s) {
  if (s.size() > 255) throw std::invalid_argument(what + " is longer than 255 bytes");
}

uint32_t Size32(size_t n) {
  if (n > UINT32_MAX) throw std::invalid_argument("section larger than 4 GiB");
  return static_cast<uint32_t>(n);
}

}  // namespace

// Every check runs before any byte is laid out, so a throw never leaves a half-built result.
std::vector<uint8_t> WriteMTN(const MotionSpec& motionSpec) {
  if (motionSpec.magic.size() != 4) throw std::invalid_argument("magic must be four characters");
  CheckText("name", motionSpec.name);
  CheckText("author", motionSpec.author);
  CheckText("design code", motionSpec.design);
  for (const std::string& locator : motionSpec.locators)
    CheckText("locator \"" + locator.substr(0, 40) + "\"", locator);
  if (motionSpec.locators.size() > UINT16_MAX) throw std::invalid_argument("more than 65535 columns");
  if (motionSpec.keyFrames.size() > UINT16_MAX) throw std::invalid_argument("more than 65535 key frames");
  for (size_t k = 0; k < motionSpec.keyFrames.size(); ++k) {
    if (motionSpec.keyFrames[k].values.size() != motionSpec.locators.size()) {
      throw std::invalid_argument("key frame " + std::to_string(k) + " has " +
                                  std::to_string(motionSpec.keyFrames[k].values.size()) + " values for " +
                                  std::to_string(motionSpec.locators.size()) + " columns");
    }
  }

  Out out;
  for (char c : motionSpec.magic) out.U8(static_cast<uint8_t>(c));
  out.Zeros(16);
  // The real count is used when no override is set; the checks above bound it to 65535, so the
  // cast loses nothing.
  out.U16(motionSpec.numKeyFrames.value_or(static_cast<uint16_t>(motionSpec.keyFrames.size())));
  out.U16(motionSpec.frameRate);
  out.Zeros(4);

  const size_t s1 = out.bytes.size();
  out.U32(motionSpec.secNum1);
  out.U32(0);
  out.Text(motionSpec.name);
  out.Text(motionSpec.author);
  out.Text(motionSpec.design);
  out.Zeros(motionSpec.section1Filler);
  // The size spans from the section number to the end of the filler, its own 8 bytes included. For
  // example, name "m", author "rig" and design "PLQ-6000" with no filler give 8 + 2 + 4 + 9 = 23.
  out.PatchU32(s1 + 4, motionSpec.secSize1.value_or(Size32(out.bytes.size() - s1)));

  const size_t s2 = out.bytes.size();
  out.U32(motionSpec.secNum2);
  out.U32(0);
  out.U16(motionSpec.numJoints.value_or(static_cast<uint16_t>(motionSpec.locators.size())));
  for (const std::string& locator : motionSpec.locators) out.Text(locator);
  out.Zeros(motionSpec.section2Filler);
  out.PatchU32(s2 + 4, motionSpec.secSize2.value_or(Size32(out.bytes.size() - s2)));

  const size_t s3 = out.bytes.size();
  out.U32(motionSpec.secNum3);
  out.U32(0);
  out.I32(motionSpec.dataType);
  for (size_t k = 0; k < motionSpec.keyFrames.size(); ++k) {
    // Record k is preceded by interValues[k-1], or by 0 when that entry is missing; nothing goes
    // before record 0. With three key frames and interValues {5}, the words written are 5 and then
    // 0.
    if (k > 0) out.I32(k - 1 < motionSpec.interValues.size() ? motionSpec.interValues[k - 1] : 0);
    for (int32_t word : motionSpec.keyFrames[k].header) out.I32(word);
    for (int32_t value : motionSpec.keyFrames[k].values) out.I32(value);
  }
  out.PatchU32(s3 + 4, motionSpec.secSize3.value_or(Size32(out.bytes.size() - s3)));

  // Truncation only shortens: a truncateTo at or beyond the full length leaves the bytes as they
  // are.
  if (motionSpec.truncateTo && *motionSpec.truncateTo < out.bytes.size()) out.bytes.resize(*motionSpec.truncateTo);
  return out.bytes;
}

MotionSpec ForDesign(DesignId designId) {
  const design::Descriptor& t = design::Get(designId);
  MotionSpec motionSpec;
  motionSpec.design = t.designCode;
  // Column i takes the locator of the design's i-th motion joint, in motionJointList order, so the
  // columns follow that list rather than the locator table.
  for (int i = 0; i < t.motionJointCount; ++i) motionSpec.locators.emplace_back(t.locator[t.motionJointList[i]]);
  return motionSpec;
}

int32_t DegreesToMicro(double degrees) { return conv::DegreesToMicro(degrees); }

double MicroToDegrees(int32_t micro) { return conv::MicroToDegrees(micro); }

}  // namespace mtn
