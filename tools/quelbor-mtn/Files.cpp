#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "motionfile/Verdict.h"
#include "sim/host/Printable.h"

namespace mtntool {
namespace {

// What a file is when it is not a regular one.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

int OpenRegularFile(const std::string& path, uint64_t limit, std::string* error) {
  const std::string name = sim::Printable(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read " + name + ": " + std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    *error = "cannot read " + name + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *error = "cannot read " + name + ": it is " + KindOf(info.st_mode) + ", not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > limit) {
    *error = name + " has " + std::to_string(info.st_size) + " bytes; no design loads a motion file of more than " +
             std::to_string(mtn::kMaxFileBytes) + " (" + std::to_string(mtn::kMaxKeyFrames) + " key frames of " +
             std::to_string(design::kMaxMotionJoints) + " columns); nothing read";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

bool ReadRegularFile(const std::string& path, uint64_t limit, std::string* bytes, std::string* error) {
  const int fd = OpenRegularFile(path, limit, error);
  if (fd < 0) return false;
  bytes->clear();
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + sim::Printable(path) + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    bytes->append(buffer, static_cast<size_t>(got));
    // A file that grows while it is read stops at the bound all the same.
    if (bytes->size() > limit) {
      *error = sim::Printable(path) + " grew past " + std::to_string(limit) + " bytes while it was read; nothing used";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

int OpenRegular(const std::string& path, uint64_t limit) {
  std::string error;
  const int fd = OpenRegularFile(path, limit, &error);
  if (fd < 0) std::fprintf(stderr, "quelbor-mtn: %s\n", error.c_str());
  return fd;
}

bool ReadFile(const std::string& path, std::string* bytes, uint64_t limit) {
  std::string error;
  if (ReadRegularFile(path, limit, bytes, &error)) return true;
  std::fprintf(stderr, "quelbor-mtn: %s\n", error.c_str());
  return false;
}

std::string BaseName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace mtntool
