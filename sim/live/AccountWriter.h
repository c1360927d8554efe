// The live account's way to standard output. The loop hands each line over
// without waiting; a thread of its own writes them. When standard output does
// not keep up (a pipe that nobody reads, a terminal held with Ctrl-S) the
// queue fills, and further lines are counted and dropped: the count goes out
// in the account where they are missing, and on the stats line.
#pragma once

#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class AccountWriter {
 public:
  static constexpr size_t kLines = 4096;  // queued and not yet written

  explicit AccountWriter(int fd);
  ~AccountWriter();
  AccountWriter(const AccountWriter&) = delete;
  AccountWriter& operator=(const AccountWriter&) = delete;

  // From one thread only. Before Start a line is written at once (the
  // start-up runs at full speed, and nothing waits for it); after, it is
  // queued, or dropped when the queue is full. False when dropped.
  bool Put(std::string line);
  // Starts the writing thread; the bytes of `first` (may be null; closed by
  // the writer) go out before the queued lines.
  void Start(std::FILE* first);
  // Writes what is queued while standard output takes it; once it took
  // nothing for `grace`, a write still blocked is cut short and the rest is
  // lost. Lines put afterwards are dropped.
  void Stop(std::chrono::milliseconds grace);

  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void Run(std::FILE* first);
  // False when cut short by Stop.
  bool WriteAll(const char* data, size_t size);

  const int fd_;
  boost::lockfree::spsc_queue<std::string> queue_{kLines};
  std::atomic<uint64_t> posted_{0};  // the writer sleeps on it
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> written_{0};  // bytes
  uint64_t untold_ = 0;               // dropped since the last note (the putting thread's)
  std::atomic<bool> stopping_{false};
  std::atomic<bool> abandon_{false};
  bool started_ = false;
  bool stopped_ = false;
  std::thread thread_;
  std::mutex doneMutex_;
  std::condition_variable doneChanged_;
  bool done_ = false;
};

}  // namespace sim
