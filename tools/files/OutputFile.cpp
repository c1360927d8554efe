/*
 * Writes files so that each lands whole or not at all. Open makes a hidden temporary beside the
 * target with mkostemp and wraps it in a stdio stream whose writes go through CookieWrite, which
 * keeps the first write error. Finish flushes, sets the mode, syncs and closes; CommitAll finishes
 * every file before renaming any into place, and for a commit of several files it first links each
 * old target aside so earlier renames can be undone if a later one fails. A target that exists but
 * is not a regular file, other than a folder, is written in place with no temporary. After
 * RemoveTemporariesOnSignal, open temporaries are tracked in fixed slots so that SIGINT, SIGTERM
 * or SIGHUP removes them.
 */
#include "files/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

namespace files {
namespace {

namespace fs = std::filesystem;

// The temporaries open now, for a signal handler to remove: fixed buffers,
// since a handler may neither allocate nor lock.
constexpr int kSlots = 16;
// Paths of 4096 bytes or more, and temporaries beyond the sixteenth open at once, get no slot
// (Claim returns -1); they are still written and committed, but a signal leaves them behind.
constexpr size_t kSlotBytes = 4096;
char gSlotPath[kSlots][kSlotBytes];
volatile std::sig_atomic_t gSlotUsed[kSlots];
// Stays 0 until RemoveTemporariesOnSignal runs, and Open claims a slot only when it equals the
// caller's pid, so without that call nothing is tracked.
volatile pid_t gOwner = 0;  // forked children share the table but not the files

// The path and its terminator are copied before the slot is marked used, so the handler never
// reads a half-copied path.
int Claim(const std::string& path) {
  if (path.size() >= kSlotBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (gSlotUsed[i] != 0) continue;
    std::memcpy(gSlotPath[i], path.c_str(), path.size() + 1);
    gSlotUsed[i] = 1;
    return i;
  }
  return -1;
}

// Sets the slot to -1 afterwards, so a second Release of the same slot does nothing.
void Release(int* slot) {
  if (*slot >= 0) gSlotUsed[*slot] = 0;
  *slot = -1;
}

// Only the process that installed the handler unlinks; then the default action is restored and the
// signal raised again, so the process ends as that signal would have ended it.
extern "C" void RemoveAndRaise(int signal) {
  if (::getpid() == gOwner) {
    for (int i = 0; i < kSlots; ++i) {
      if (gSlotUsed[i] != 0) ::unlink(gSlotPath[i]);
    }
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// umask can only be read by setting it, so it is set to 0 and put straight back; with a mask of
// 022 this gives 0666 & ~022 = 0644.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Syncs the folder, so that the rename itself survives a power cut; best effort.
void SyncFolder(const std::string& file) {
  // A bare file name has an empty parent, so the current folder is opened instead.
  const fs::path folder = fs::path(file).parent_path();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string Reason(int error) { return std::strerror(error); }

// A new name beside `target` for a hard link to its old contents.
bool LinkAside(const std::string& target, std::string* backup) {
  // Tries names of the form ".name.old<pid>-<attempt>" up to 100 times, moving on only when the
  // name is taken (EEXIST); any other error gives up at once and leaves backup empty, which
  // CommitAll reads as no backup.
  for (int attempt = 0; attempt < 100; ++attempt) {
    *backup = (fs::path(target).parent_path() / ("." + fs::path(target).filename().string() + ".old")).string() +
              std::to_string(::getpid()) + "-" + std::to_string(attempt);
    if (::link(target.c_str(), backup->c_str()) == 0) return true;
    if (errno != EEXIST) break;
  }
  backup->clear();
  return false;
}

}  // namespace

bool OutputFile::Open(const std::string& path, std::string* error) {
  // Drops any earlier temporary, so an OutputFile can be opened again.
  Discard();
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  int fd = -1;
  // A folder is refused with EISDIR; any other non-regular target, such as a device, is opened in
  // place and truncated, leaves temp_ empty and is therefore skipped by the rename in CommitAll.
  if (exists && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) {
      *error = Reason(EISDIR);
      return false;
    }
    target_ = path;
    fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  } else {
    std::error_code ec;
    // Resolving an existing path means a symbolic link's target gets replaced, not the link; if
    // resolving fails the path is used as given.
    target_ = exists ? fs::canonical(path, ec).string() : path;
    if (ec) target_ = path;
    // An existing file keeps its permission bits; a new one gets 0666 less the umask.
    mode_ = exists ? (info.st_mode & 07777) : NewFileMode();
    const fs::path at(target_);
    // The temporary sits in the target's own folder, so the later rename stays on one filesystem.
    std::string pattern = (at.parent_path() / ("." + at.filename().string() + ".XXXXXX")).string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
      temp_ = pattern;
      if (gOwner == ::getpid()) slot_ = Claim(temp_);
    }
  }
  if (fd < 0) {
    *error = Reason(errno);
    return false;
  }
  fd_ = fd;
  writeError_ = 0;
  // Through our own write, which keeps the first error: stdio forgets it.
  const cookie_io_functions_t io{nullptr, &OutputFile::CookieWrite, nullptr, &OutputFile::CookieClose};
  // The stream's cookie is this object, so the OutputFile must stay where it is while the stream
  // is open.
  file_ = ::fopencookie(this, "wb", io);
  if (file_ == nullptr) {
    *error = Reason(errno);
    ::close(fd_);
    fd_ = -1;
    // Removes the temporary that mkostemp already created.
    Discard();
    return false;
  }
  return true;
}

ssize_t OutputFile::CookieWrite(void* cookie, const char* bytes, size_t size) {
  auto* self = static_cast<OutputFile*>(cookie);
  // Loops until every byte is written, retrying writes interrupted by a signal.
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(self->fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Only the first errno is kept, so ENOSPC or EFBIG reaches Finish even when later writes
      // fail otherwise.
      if (self->writeError_ == 0) self->writeError_ = errno;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

int OutputFile::CookieClose(void* cookie) {
  auto* self = static_cast<OutputFile*>(cookie);
  // Runs from fclose; clearing fd_ marks the descriptor as gone.
  const int result = ::close(self->fd_);
  self->fd_ = -1;
  return result;
}

bool OutputFile::Finish(std::string* error) {
  // A file never opened, or already finished, gives EBADF.
  if (file_ == nullptr) {
    *error = Reason(EBADF);
    return false;
  }
  int failure = 0;
  // EIO stands in only when the stream failed without CookieWrite recording an errno.
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0) failure = writeError_ != 0 ? writeError_ : EIO;
  if (!temp_.empty()) {
    // Only temporaries get the mode and a sync; a file written in place keeps its own.
    if (failure == 0 && ::fchmod(fd_, mode_) != 0) failure = errno;
    if (failure == 0 && ::fsync(fd_) != 0) failure = errno;
  }
  if (std::fclose(file_) != 0 && failure == 0) failure = errno;
  file_ = nullptr;
  // Any failure removes the temporary, so the target stays untouched.
  if (failure != 0) {
    *error = Reason(failure);
    Discard();
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  OutputFile* one[] = {this};
  return CommitAll(one, error);
}

void OutputFile::Discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  Release(&slot_);
}

bool CommitAll(std::span<OutputFile* const> files, std::string* error) {
  for (OutputFile* f : files) {
    // Every file is finished before any rename, so a failed write discards all of them while every
    // target still holds its old contents.
    if (!f->Finish(error)) {
      for (OutputFile* other : files) other->Discard();
      return false;
    }
  }
  // Each target's old contents, kept under another name until all landed.
  std::vector<std::string> backups(files.size());
  std::vector<bool> existed(files.size(), false);
  size_t landed = 0;
  int failure = 0;
  for (; landed < files.size(); ++landed) {
    OutputFile& f = *files[landed];
    // A file written in place has no temporary and nothing to rename.
    if (f.temp_.empty()) continue;
    existed[landed] = ::access(f.target_.c_str(), F_OK) == 0;
    // A single file needs no backup, since its one rename either lands or leaves the target as it
    // was.
    if (files.size() > 1 && existed[landed]) LinkAside(f.target_, &backups[landed]);
    // rename replaces the target in one step; on failure, landed counts the files already in
    // place.
    if (::rename(f.temp_.c_str(), f.target_.c_str()) != 0) {
      failure = errno;
      break;
    }
    f.temp_.clear();
    Release(&f.slot_);
    SyncFolder(f.target_);
  }
  if (failure != 0) {
    // Each landed file gets its old contents back from its backup, or is removed if no file was
    // there before.
    for (size_t i = 0; i < landed; ++i) {
      const OutputFile& f = *files[i];
      if (!backups[i].empty()) {
        ::rename(backups[i].c_str(), f.target_.c_str());
        backups[i].clear();
      } else if (!existed[i] && !f.target_.empty()) {
        ::unlink(f.target_.c_str());
      }
    }
    // Removes the temporaries of the files not yet renamed.
    for (OutputFile* f : files) f->Discard();
    *error = Reason(failure);
  }
  // After success every backup is removed; after a rollback only those not renamed back are left
  // to remove here.
  for (const std::string& backup : backups) {
    if (!backup.empty()) ::unlink(backup.c_str());
  }
  return failure == 0;
}

bool WriteFile(const std::string& path, std::string_view bytes, std::string* error) {
  OutputFile file;
  if (!file.Open(path, error)) return false;
  // An empty view writes nothing and still commits an empty file.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size()) {
    *error = Reason(errno);
    return false;
  }
  return file.Commit(error);
}

void RemoveTemporariesOnSignal() {
  // Must run before Open for its temporaries to be tracked; children forked later do not match
  // this pid, so they never remove the parent's files.
  gOwner = ::getpid();
  struct sigaction action {};
  action.sa_handler = RemoveAndRaise;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Two existing paths to one file compare equal here, however they are spelled.
  if (fs::equivalent(a, b, ec) && !ec) return true;
  // Neither need exist yet: compare where they would be.
  const auto where = [&ec](const std::string& path) { return fs::weakly_canonical(fs::absolute(path, ec), ec); };
  const fs::path x = where(a);
  const fs::path y = where(b);
  return ec ? a == b : x == y;
}

bool CloseStandardOutput(std::string* error) {
  // An error from an earlier write must be read before fclose, since stdout cannot be queried
  // afterwards.
  const bool failedBefore = std::ferror(stdout) != 0;
  int failure = 0;
  if (std::fflush(stdout) != 0) failure = errno;
  // A closed standard output that nothing was written to is no failure.
  if (std::fclose(stdout) != 0 && failure == 0 && (errno != EBADF || failedBefore)) failure = errno;
  if (failure == 0 && !failedBefore) return true;
  *error = failure != 0 ? Reason(failure) : std::string("a write failed (is the disk full?)");
  return false;
}

}  // namespace files
