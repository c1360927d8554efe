// Files the programs write land whole or not at all: the bytes go to a
// temporary file beside the target, which is flushed, checked, synced and
// renamed over it. A failure or a kill leaves the old file as it was.
// Standard C and POSIX only, so that both programs link it without the host.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace files {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the temporary file beside `path` (symbolic links followed). A path
  // that names something other than a regular file (a FIFO, /dev/null, a
  // terminal) cannot be replaced and is written directly. False with the
  // reason (strerror) in `error`.
  bool Open(const std::string& path, std::string* error);
  std::FILE* stream() const { return file_; }
  bool IsOpen() const { return file_ != nullptr; }

  // Flushes, checks, syncs and closes the temporary, then renames it into
  // place. False with the reason (that of the first write that failed, if
  // one did); the temporary is gone and the old file kept.
  bool Commit(std::string* error);
  // Drops what was written; the old file stays.
  void Discard();

 private:
  friend bool CommitAll(std::span<OutputFile* const> files, std::string* error);
  bool Finish(std::string* error);  // everything but the rename
  static ssize_t CookieWrite(void* cookie, const char* bytes, size_t size);
  static int CookieClose(void* cookie);

  std::string target_;  // where the file lands
  std::string temp_;    // empty: written in place
  std::FILE* file_ = nullptr;
  int fd_ = -1;
  int writeError_ = 0;  // errno of the first write that failed
  mode_t mode_ = 0;
  int slot_ = -1;  // in the table of temporaries a signal removes
};

// The bytes as one file, landed whole or not at all.
bool WriteFile(const std::string& path, std::string_view bytes, std::string* error);

// Lands every open file or none: all are finished first, then renamed one by
// one; if a rename fails, the ones already renamed get their old contents back.
bool CommitAll(std::span<OutputFile* const> files, std::string* error);

// SIGINT, SIGTERM and SIGHUP remove this process's temporary files before
// it ends as the signal would have ended it. For programs that install no
// handlers of their own.
void RemoveTemporariesOnSignal();

// Whether two paths name one file: the same file if both exist, else the
// same path once "." , ".." and symbolic links are resolved.
bool SameFile(const std::string& a, const std::string& b);

// Flushes and closes standard output at the end of a program. False with the
// reason when a write to it failed at any time (a full disk, /dev/full).
bool CloseStandardOutput(std::string* error);

}  // namespace files
