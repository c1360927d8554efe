// Reads the motion folder on a thread of its own, so that the live loop does
// no file I/O: every half second it lists the motion files a play line can
// name and reads those no larger than any design can load; the loop takes
// what it found without waiting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/host/Host.h"

namespace sim {

class FolderReader {
 public:
  struct Snapshot {
    Host::HeldFiles files;                      // by name, read whole
    std::map<std::string, uint64_t> tooLarge;   // by name: the size of a file not read
    std::map<std::string, std::string> stamps;  // by name: what changes when the file does
    bool overflow = false;                      // more bytes than it holds; some files left out
  };

  explicit FolderReader(std::string folder) : folder_(std::move(folder)) {}
  ~FolderReader() { Stop(); }
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // Reads the folder now, on the caller's thread (before the loop runs).
  Snapshot ReadNow() { return Scan(); }
  // Reads it again every half second until Stop.
  void Start();
  void Stop();
  // The newest snapshot, when it differs from the last one taken; false when
  // there is none, or when the reader holds it at this moment.
  bool TryTake(Snapshot* out);

  // All the motion files held together stay within this.
  static constexpr uint64_t kMaxHeldBytes = 256ull << 20;

 private:
  Snapshot Scan();
  void Loop();

  const std::string folder_;
  Snapshot last_;  // the reader's own: unchanged files are not read again
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool fresh_ = false;
  Snapshot published_;
  std::thread thread_;
};

}  // namespace sim
