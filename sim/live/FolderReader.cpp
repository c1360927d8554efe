/*
 * Lists the motion folder and reads each eligible file whole into a shared buffer. Scan builds a
 * Snapshot and keeps it in last_, so a file whose stamp (write time and size) is unchanged keeps
 * its earlier buffer. Loop runs Scan every half second on its own thread and publishes the result
 * under mutex_ only when the stamps changed. TryTake hands that snapshot over without blocking.
 * Stop sets stop_ under the lock, wakes the wait and joins.
 */
#include "sim/live/FolderReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "motionfile/Verdict.h"

namespace sim {
namespace {

// A play line names at most 12 characters.
bool MotionName(const std::string& name) {
  // Case is folded only for the suffix test, so "walk.MTN" passes; the 12-character limit counts
  // the name as given.
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.size() <= 12 && lower.ends_with(".mtn");
}

// The whole of a regular file of `size` bytes; null if it is not one or
// cannot be read whole.
std::shared_ptr<const std::string> ReadWhole(const std::string& path, uint64_t size) {
  // O_NONBLOCK keeps the open from hanging on a FIFO put in the file's place; the fstat check then
  // rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  auto bytes = std::make_shared<std::string>();
  // The size must still match the listing's, so a file that changed in between is left out until a
  // later scan.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size) {
    bytes->resize(size);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, bytes->data() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done != size) bytes.reset();
  } else {
    bytes.reset();
  }
  ::close(fd);
  return bytes;
}

}  // namespace

FolderReader::Snapshot FolderReader::Scan() {
  Snapshot next;
  uint64_t held = 0;
  std::error_code ec;
  // If the folder cannot be opened, ec is set and the loop sees no entries, giving an empty
  // snapshot.
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code fe;
    if (!MotionName(name) || !entry.is_regular_file(fe)) continue;
    const uint64_t size = entry.file_size(fe);
    if (fe) continue;
    const std::string stamp =
        std::to_string(std::filesystem::last_write_time(entry.path(), fe).time_since_epoch().count()) + "/" +
        std::to_string(size);
    // Stamped before the size checks, so a file that grows too large or is left out still counts
    // as a change.
    next.stamps[name] = stamp;
    if (size > mtn::kMaxFileBytes) {
      next.tooLarge[name] = size;
      continue;
    }
    // With 250 MiB held, a 10 MiB file is skipped, but a later, smaller one may still fit, so
    // directory order decides what is left out.
    if (held + size > kMaxHeldBytes) {
      next.overflow = true;
      continue;
    }
    std::shared_ptr<const std::string> bytes;
    if (const auto was = last_.stamps.find(name); was != last_.stamps.end() && was->second == stamp) {
      if (const auto kept = last_.files.find(name); kept != last_.files.end()) bytes = kept->second;
    }
    if (bytes == nullptr) bytes = ReadWhole(entry.path().string(), size);
    if (bytes == nullptr) continue;
    held += size;
    next.files[name] = std::move(bytes);
  }
  // Files gone from the folder drop out of last_ here, releasing their buffers once no taker holds
  // them.
  last_ = next;
  return next;
}

void FolderReader::Start() {
  thread_ = std::thread([this] { Loop(); });
}

void FolderReader::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FolderReader::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; })) {
    // Unlocked during the scan so TryTake and Stop never wait on file I/O.
    lock.unlock();
    const std::map<std::string, std::string> before = last_.stamps;
    Snapshot next = Scan();
    const bool changed = next.stamps != before;
    lock.lock();
    // With no change, an untaken snapshot stays published.
    if (changed) {
      published_ = std::move(next);
      fresh_ = true;
    }
  }
}

bool FolderReader::TryTake(Snapshot* out) {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !fresh_) return false;
  *out = std::move(published_);
  fresh_ = false;
  return true;
}

}  // namespace sim
