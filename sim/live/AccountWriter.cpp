#include "sim/live/AccountWriter.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace sim {
namespace {

// Interrupts the writer's blocked write at stop; installed without
// SA_RESTART, so the write returns.
constexpr int kCutShort = SIGUSR1;

extern "C" void OnCutShort(int) {}

std::string DroppedNote(uint64_t n) {
  return "quelbor-sim: " + std::to_string(n) + (n == 1 ? " account line" : " account lines") +
         " dropped here: standard output did not keep up";
}

}  // namespace

AccountWriter::AccountWriter(int fd) : fd_(fd) {}

AccountWriter::~AccountWriter() { Stop(std::chrono::milliseconds(0)); }

bool AccountWriter::Put(std::string line) {
  if (stopped_) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (!started_) {
    line.push_back('\n');
    return WriteAll(line.data(), line.size());
  }
  // The note goes where the lines are missing, before the next line that fits.
  if (untold_ > 0) {
    if (!queue_.push(DroppedNote(untold_))) {
      ++untold_;
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    untold_ = 0;
  }
  if (!queue_.push(std::move(line))) {
    ++untold_;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_one();
  return true;
}

void AccountWriter::Start(std::FILE* first) {
  if (started_) return;
  started_ = true;
  struct sigaction action {};
  action.sa_handler = OnCutShort;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(kCutShort, &action, nullptr);
  thread_ = std::thread([this, first] { Run(first); });
}

void AccountWriter::Run(std::FILE* first) {
  // Ctrl-C goes to the loop's thread; only the stop's own signal comes here.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  bool open = true;
  if (first != nullptr) {
    std::rewind(first);
    char buffer[16384];
    for (size_t n; open && (n = std::fread(buffer, 1, sizeof buffer, first)) > 0;) open = WriteAll(buffer, n);
    std::fclose(first);
  }
  std::string batch;
  while (open) {
    const uint64_t seen = posted_.load(std::memory_order_acquire);
    batch.clear();
    // Lines go out together, as much as one write takes.
    queue_.consume_all([&batch](std::string& line) {
      batch += line;
      batch.push_back('\n');
    });
    if (!batch.empty()) {
      open = WriteAll(batch.data(), batch.size());
      continue;
    }
    if (stopping_.load()) break;
    posted_.wait(seen, std::memory_order_acquire);
  }
  std::lock_guard lock(doneMutex_);
  done_ = true;
  doneChanged_.notify_all();
}

bool AccountWriter::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    if (abandon_.load()) return false;
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;  // closed, full: nothing more can go out
    }
    data += n;
    size -= static_cast<size_t>(n);
    written_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  }
  return true;
}

void AccountWriter::Stop(std::chrono::milliseconds grace) {
  if (stopped_) return;
  stopped_ = true;
  if (!thread_.joinable()) return;
  if (untold_ > 0 && queue_.push(DroppedNote(untold_))) untold_ = 0;
  stopping_.store(true);
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_one();
  std::unique_lock lock(doneMutex_);
  // A reader that takes the output, however slowly, gets all of it; one that
  // takes nothing for `grace` holds the exit up no longer.
  for (uint64_t seen = ~uint64_t{0}; seen != written_.load();) {
    seen = written_.load();
    if (doneChanged_.wait_for(lock, grace, [this] { return done_; })) break;
  }
  if (!done_) {
    abandon_.store(true);
    // Until the write returns: a signal sent just before it began is missed.
    while (!doneChanged_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_; })) {
      pthread_kill(thread_.native_handle(), kCutShort);
    }
  }
  lock.unlock();
  thread_.join();
}

}  // namespace sim
