/*
 * Fills a folder with sample motion files. For each known design it writes five motions that the
 * design accepts. It then writes damaged variants of one second-design motion, an empty file and
 * an empty subfolder. Each name is recorded with which designs should load it. Every file is built
 * by Motion from Posture frames and laid out by WriteMTN. MakeTempDir and RemoveTree create and
 * remove the folder that callers pass in.
 */
#include "mtnwriter/MotionSet.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "mtnwriter/MTNWriter.h"
#include "service/Design.h"

namespace mtn {
namespace {

// fopen with "wb" replaces any existing file. An empty vector skips fwrite, so the file is left
// empty. A short write throws only after the file has been closed.
void Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (written != bytes.size()) throw std::runtime_error("short write to " + path);
}

// Key frame angles in degrees, by column: the home posture plus `offset`
// degrees on column `column` (none when column < 0).
std::vector<int32_t> Posture(DesignId designId, double offset, int column) {
  // Ear positions start from 0 instead of a home angle. The offset is added in degrees before
  // conversion, so a home angle of 90 with an offset of 20 on that column becomes 110 degrees,
  // truncated to micro-radians.
  const design::Descriptor& t = design::Get(designId);
  std::vector<int32_t> values;
  for (int i = 0; i < t.motionJointCount; ++i) {
    const bool ear = design::IsEarPosition(t, i);
    const double home = ear ? 0.0 : static_cast<double>(t.homeAngle[t.motionJointList[i]]);
    values.push_back(mtn::DegreesToMicro(home + (i == column ? offset : 0.0)));
  }
  return values;
}

// Every key frame gets the header words {0, 0, 0}. Each frame must hold one value per locator, or
// WriteMTN throws.
mtn::MotionSpec Motion(DesignId designId, const std::vector<std::vector<int32_t>>& frames) {
  mtn::MotionSpec motionSpec = mtn::ForDesign(designId);
  motionSpec.name = "m";
  motionSpec.author = "rig";
  for (const std::vector<int32_t>& values : frames) motionSpec.keyFrames.push_back(mtn::KeyFrame{{0, 0, 0}, values});
  return motionSpec;
}

}  // namespace

std::vector<MotionName> WriteMotionSet(const std::string& dir) {
  std::vector<MotionName> names;
  for (const design::Descriptor& t : design::Known()) {
    const DesignId d = t.id;
    const std::string p = "d" + std::to_string(static_cast<int>(d));
    // Each design's own files load on that design only; the other design is expected to refuse
    // them.
    const bool loads[2] = {d == DesignId::kFirst, d == DesignId::kSecond};
    auto add = [&](const std::string& name, const mtn::MotionSpec& motionSpec) {
      Write(dir, name, mtn::WriteMTN(motionSpec));
      names.push_back(MotionName{name, {loads[0], loads[1]}});
    };
    add(p + "near", Motion(d, {Posture(d, 0, -1), Posture(d, 20, 1), Posture(d, -20, 7), Posture(d, 0, -1)}));
    add(p + "far", Motion(d, {Posture(d, 60, 6), Posture(d, 40, 6), Posture(d, 0, -1)}));
    add(p + "two", Motion(d, {Posture(d, 10, 0), Posture(d, -10, 0)}));
    std::vector<std::vector<int32_t>> wave;
    // There are 21 frames with alternating sign and growing size on column k % 12. For example, k
    // = 0 gives +5 on column 0, and k = 13 gives -18 on column 1.
    for (int k = 0; k < 21; ++k) wave.push_back(Posture(d, (k % 2 == 0 ? 1 : -1) * (5.0 + k), k % 12));
    add(p + "long", Motion(d, wave));
    // Extreme angles: the approach and the report see the whole 32-bit range.
    std::vector<int32_t> high(Posture(d, 0, -1).size(), INT32_MAX);
    std::vector<int32_t> low(high.size(), INT32_MIN);
    add(p + "wild", Motion(d, {high, low, high}));
  }

  // Damaged files, each on top of a file the second design would accept.
  const mtn::MotionSpec good =
      Motion(DesignId::kSecond,
             {Posture(DesignId::kSecond, 0, -1), Posture(DesignId::kSecond, 10, 2), Posture(DesignId::kSecond, 0, -1)});
  auto bad = [&](const std::string& name, const mtn::MotionSpec& motionSpec) {
    Write(dir, name, mtn::WriteMTN(motionSpec));
    names.push_back(MotionName{name, {false, false}});
  };
  mtn::MotionSpec s = good;
  // Cutting 7 bytes from the complete file leaves the last key frame record short while the
  // section sizes still describe it whole.
  s.truncateTo = mtn::WriteMTN(good).size() - 7;
  bad("trunc", s);
  s = good;
  s.keyFrames.resize(1);
  bad("onekf", s);
  s = good;
  s.keyFrames.clear();
  bad("nokf", s);
  s = good;
  // Only the order of columns 2 and 3 changes; the count and the sizes stay valid.
  std::swap(s.locators[2], s.locators[3]);
  bad("swap", s);
  s = good;
  // The last value of every frame is dropped together with the last locator, so WriteMTN's count
  // check still passes and only the column count is wrong.
  s.locators.pop_back();
  for (mtn::KeyFrame& k : s.keyFrames) k.values.pop_back();
  bad("cols19", s);
  s = good;
  // The header claims 60000 key frames while only three records are laid out.
  s.numKeyFrames = 60000;
  bad("bigkf", s);
  s = good;
  s.secSize1 = 0xFFFFFFF0u;
  bad("secsz", s);
  s = good;
  s.secSize2 = 0;
  bad("secsz2", s);
  s = good;
  s.numJoints = 65535;
  bad("joints", s);
  s = good;
  // Twenty bytes keep only the four magic bytes and the 16 zero bytes, cutting the file before the
  // key frame count.
  s.truncateTo = 20;
  bad("hdr", s);
  Write(dir, "empty", {});
  names.push_back(MotionName{"empty", {false, false}});
  // The subfolder is listed like a motion file but holds nothing. create_directories does not fail
  // if it already exists.
  std::filesystem::create_directories(dir + "/folder");
  names.push_back(MotionName{"folder", {false, false}});
  return names;
}

// A static local, built once on the first call and returned by reference afterwards.
const std::vector<std::string>& BadMotionNames() {
  static const std::vector<std::string> names = {
      "",
      ".",
      "..",
      "../d1near",
      "a/b",
      "d1\\near",
      std::string("d1\x01near"),
      "d1\x7f",
      "missing",
      "abcdefghijkl",  // all 12 bytes of the field, no NUL
  };
  return names;
}

std::string MakeTempDir(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is used unless it is unset or empty. mkdtemp replaces the six X's in place, so
  // `pattern` ends up holding the path it created.
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

void RemoveTree(const std::string& dir) {
  std::error_code ec;
  // The error_code overload reports failures in `ec`, which is then ignored, so removing a missing
  // folder does not throw.
  std::filesystem::remove_all(dir, ec);
}

}  // namespace mtn
