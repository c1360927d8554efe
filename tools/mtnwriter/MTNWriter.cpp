#include "mtnwriter/MTNWriter.h"

#include <stdexcept>

#include "motion/Convert.h"
#include "service/Design.h"

namespace mtn {
namespace {

class Out {
 public:
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) U8(static_cast<uint8_t>(v >> shift));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Text(const std::string& s) {
    U8(static_cast<uint8_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
  // Writes a u32 later, once the section's length is known.
  void PatchU32(size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  std::vector<uint8_t> bytes;
};

void CheckText(const std::string& what, const std::string& s) {
  if (s.size() > 255) throw std::invalid_argument(what + " is longer than 255 bytes");
}

uint32_t Size32(size_t n) {
  if (n > UINT32_MAX) throw std::invalid_argument("section larger than 4 GiB");
  return static_cast<uint32_t>(n);
}

}  // namespace

std::vector<uint8_t> WriteMTN(const MotionSpec& spec) {
  if (spec.magic.size() != 4) throw std::invalid_argument("magic must be four characters");
  CheckText("name", spec.name);
  CheckText("author", spec.author);
  CheckText("design code", spec.design);
  for (const std::string& locator : spec.locators) CheckText("locator \"" + locator.substr(0, 40) + "\"", locator);
  if (spec.locators.size() > UINT16_MAX) throw std::invalid_argument("more than 65535 columns");
  if (spec.keyFrames.size() > UINT16_MAX) throw std::invalid_argument("more than 65535 key frames");
  for (size_t k = 0; k < spec.keyFrames.size(); ++k) {
    if (spec.keyFrames[k].values.size() != spec.locators.size()) {
      throw std::invalid_argument("key frame " + std::to_string(k) + " has " +
                                  std::to_string(spec.keyFrames[k].values.size()) + " values for " +
                                  std::to_string(spec.locators.size()) + " columns");
    }
  }

  Out out;
  for (char c : spec.magic) out.U8(static_cast<uint8_t>(c));
  out.Zeros(16);
  out.U16(spec.numKeyFrames.value_or(static_cast<uint16_t>(spec.keyFrames.size())));
  out.U16(spec.frameRate);
  out.Zeros(4);

  const size_t s1 = out.bytes.size();
  out.U32(spec.secNum1);
  out.U32(0);
  out.Text(spec.name);
  out.Text(spec.author);
  out.Text(spec.design);
  out.Zeros(spec.section1Filler);
  out.PatchU32(s1 + 4, spec.secSize1.value_or(Size32(out.bytes.size() - s1)));

  const size_t s2 = out.bytes.size();
  out.U32(spec.secNum2);
  out.U32(0);
  out.U16(spec.numJoints.value_or(static_cast<uint16_t>(spec.locators.size())));
  for (const std::string& locator : spec.locators) out.Text(locator);
  out.Zeros(spec.section2Filler);
  out.PatchU32(s2 + 4, spec.secSize2.value_or(Size32(out.bytes.size() - s2)));

  const size_t s3 = out.bytes.size();
  out.U32(spec.secNum3);
  out.U32(0);
  out.I32(spec.dataType);
  for (size_t k = 0; k < spec.keyFrames.size(); ++k) {
    if (k > 0) out.I32(k - 1 < spec.interValues.size() ? spec.interValues[k - 1] : 0);
    for (int32_t word : spec.keyFrames[k].header) out.I32(word);
    for (int32_t value : spec.keyFrames[k].values) out.I32(value);
  }
  out.PatchU32(s3 + 4, spec.secSize3.value_or(Size32(out.bytes.size() - s3)));

  if (spec.truncateTo && *spec.truncateTo < out.bytes.size()) out.bytes.resize(*spec.truncateTo);
  return out.bytes;
}

MotionSpec ForDesign(int designIndex) {
  const design::Tables& t = design::Get(designIndex);
  MotionSpec spec;
  spec.design = t.designCode;
  for (int i = 0; i < t.motionJointCount; ++i) spec.locators.emplace_back(t.locator[t.motionJointList[i]]);
  return spec;
}

int32_t DegreesToMicro(double degrees) { return conv::DegreesToMicro(degrees); }

double MicroToDegrees(int32_t micro) { return conv::MicroToDegrees(micro); }

}  // namespace mtn
