/*
 * Wraps the shared sim readers with the motion-file size bound and quelbor-mtn's error printing.
 * ReadMotionFile hands the error back to its caller. OpenMotionFile, ReadFile and ReadSource print
 * it through Printed.
 */
#include "Files.h"

#include <cstdio>

#include "motionfile/Verdict.h"
#include "sim/inputs/InputFile.h"

namespace mtntool {
namespace {

// Built once, on first use, and shared by both readers of motion files.
const std::string& MotionBound() {
  static const std::string bound = "no design loads a motion file of more than " + std::to_string(mtn::kMaxFileBytes) +
                                   " (" + std::to_string(mtn::kMaxKeyFrames) + " key frames of " +
                                   std::to_string(design::kMaxMotionJoints) + " columns)";
  return bound;
}

// Prints only on failure and passes ok through, so a caller can return the result directly.
bool Printed(bool ok, const std::string& error) {
  if (!ok) std::fprintf(stderr, "quelbor-mtn: %s\n", error.c_str());
  return ok;
}

}  // namespace

bool ReadMotionFile(const std::string& path, std::string* bytes, std::string* error) {
  return sim::ReadRegularFile(path, mtn::kMaxFileBytes, MotionBound(), bytes, error);
}

int OpenMotionFile(const std::string& path) {
  std::string error;
  const int fd = sim::OpenRegularFile(path, mtn::kMaxFileBytes, MotionBound(), &error);
  Printed(fd >= 0, error);
  return fd;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  std::string error;
  return Printed(ReadMotionFile(path, bytes, &error), error);
}

bool ReadSource(const std::string& path, std::string* text) {
  std::string error;
  return Printed(sim::ReadTextFile(path, text, &error), error);
}

std::string BaseName(const std::string& path) {
  // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  std::string name = path.substr(path.find_last_of('/') + 1);
  // dot > 0 keeps a name such as ".mtn" whole; "a/walk.v2.mtn" gives "walk.v2".
  if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace mtntool
