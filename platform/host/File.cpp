// Robot files, read from the host folder the backend maps the robot's motion
// directory to; plain memory with fault injection.
#include <platform/File.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HostBackend.h"

// Backed either by a host descriptor or, when fd is -1, by a held string. offset is used only for
// the held string.
struct OFile {
  int fd;  // -1: the file is held in memory
  bool readsShort;
  std::shared_ptr<const std::string> held;
  size_t offset = 0;
};

OStatus FileStatus(const char* path, OFileStatus* status) {
  if (path == nullptr || status == nullptr) return oFAIL;
  *status = OFileStatus{};
  std::string hostPath;
  // The robot path must map even for a held file.
  if (!qhost::Current().MapRobotPath(path, &hostPath)) return oFAIL;
  if (const auto held = qhost::Current().HeldFile(path)) {
    status->regular = true;
    status->size = held->size();
    return oSUCCESS;
  }
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0) return oFAIL;
  status->regular = S_ISREG(st.st_mode);
  // A non-regular entry reports size 0.
  status->size = status->regular ? static_cast<size_t>(st.st_size) : 0;
  return oSUCCESS;
}

OFile* FileOpen(const char* path, const char* mode) {
  // Only mode "rb" is accepted.
  if (path == nullptr || mode == nullptr || std::strcmp(mode, "rb") != 0) return nullptr;
  std::string hostPath;
  if (!qhost::Current().MapRobotPath(path, &hostPath) || qhost::Current().FileOpenFails(path)) return nullptr;
  if (auto held = qhost::Current().HeldFile(path)) {
    return new OFile{-1, qhost::Current().FileReadsShort(path), std::move(held), 0};
  }
  // Non-blocking, so that a FIFO is refused rather than waited on.
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Directories, devices and FIFOs are refused after opening, and the descriptor is closed.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return new OFile{fd, qhost::Current().FileReadsShort(path), nullptr, 0};
}

size_t FileRead(void* buffer, size_t size, OFile* file) {
  if (buffer == nullptr || file == nullptr) return 0;
  // The injected fault takes one byte off each non-empty request. For example, asking for 10 bytes
  // yields at most 9.
  if (file->readsShort && size > 0) --size;
  if (file->held != nullptr) {
    // offset never passes the held size, so the subtraction cannot wrap; at the end it reads 0.
    const size_t n = std::min(size, file->held->size() - file->offset);
    std::memcpy(buffer, file->held->data() + file->offset, n);
    file->offset += n;
    return n;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  // Retries on EINTR and stops at end of file or any other error, including EAGAIN from the
  // non-blocking descriptor. It returns the bytes read so far.
  while (done < size) {
    const ssize_t n = ::read(file->fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void FileClose(OFile* file) {
  if (file == nullptr) return;
  if (file->fd >= 0) ::close(file->fd);
  delete file;
}

namespace {
std::atomic<size_t> memoryBlocks{0};
}  // namespace

size_t qhost::MemoryBlocksAlive() { return memoryBlocks.load(); }

void* NewMemory(size_t size) {
  if (qhost::Current().NewMemoryFails(size)) return nullptr;
  // A zero size still allocates one byte so that success gives a non-null block. Only successful
  // allocations are counted.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory != nullptr) ++memoryBlocks;
  return memory;
}

void DeleteMemory(void* memory) {
  // Freeing null leaves the count unchanged.
  if (memory != nullptr) --memoryBlocks;
  std::free(memory);
}
