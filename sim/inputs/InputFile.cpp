/*
 * Reads the inputs a user hands over, never beyond a byte bound. OpenRegularFile opens without
 * blocking and refuses, by fstat, anything that is not a regular file or is larger than the limit.
 * ReadRegularFile then reads through ReadAll, which checks the same bound again on the bytes that
 * actually arrive, since a file can grow after its size was taken. ReadTextFile and ReadTextStdin
 * also run CheckText, which drops a leading UTF-8 byte-order mark and refuses a NUL with its line
 * and column. Every failure leaves one line in `error`, with the path passed through Printable.
 */
#include "sim/inputs/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/host/Printable.h"

namespace sim {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What a file is when it is not a regular one.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Reads `fd` to its end, or fails once more than `limit` bytes came: a file
// that grows while it is read, or a pipe, stops at the bound all the same.
bool ReadAll(int fd, const std::string& name, uint64_t limit, std::string* bytes, std::string* error) {
  bytes->clear();
  // A 64 KiB stack buffer: each read takes at most this much.
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + name + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    bytes->append(buffer, static_cast<size_t>(got));
    // The bound is checked after each append, so a file of exactly `limit` bytes passes, and a
    // larger one is caught within one buffer past the bound.
    if (bytes->size() > limit) {
      *error = name + " holds more than " + std::to_string(limit) + " bytes; nothing used";
      return false;
    }
  }
}

}  // namespace

int OpenRegularFile(const std::string& path, uint64_t limit, std::string_view bound, std::string* error) {
  const std::string name = Printable(path);
  // O_NONBLOCK lets the open of a FIFO with no writer return at once instead of hanging; the fstat
  // below then refuses it as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read " + name + ": " + std::strerror(errno);
    return -1;
  }
  // Each refusal below falls through to the close, so only the success branch hands the descriptor
  // out.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    *error = "cannot read " + name + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *error = "cannot read " + name + ": it is " + KindOf(info.st_mode) + ", not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > limit) {
    *error = name + " has " + std::to_string(info.st_size) + " bytes; " + std::string(bound) + "; nothing read";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

bool ReadRegularFile(const std::string& path, uint64_t limit, std::string_view bound, std::string* bytes,
                     std::string* error) {
  const int fd = OpenRegularFile(path, limit, bound, error);
  if (fd < 0) return false;
  // The limit goes in again because the size from fstat no longer holds once reading starts.
  const bool ok = ReadAll(fd, Printable(path), limit, bytes, error);
  ::close(fd);
  return ok;
}

bool ReadTextFile(const std::string& path, std::string* text, std::string* error) {
  const std::string bound = "a text input holds at most " + std::to_string(kMaxTextBytes) + " bytes";
  return ReadRegularFile(path, kMaxTextBytes, bound, text, error) && CheckText(Printable(path), 1, text, error);
}

bool ReadTextStdin(std::string* text, std::string* error) {
  return ReadAll(STDIN_FILENO, "standard input", kMaxTextBytes, text, error) && CheckText("<stdin>", 1, text, error);
}

bool CheckText(std::string_view name, int firstLine, std::string* text, std::string* error) {
  // The mark is dropped only where the input begins, so a later line that starts with those bytes
  // keeps them.
  if (firstLine == 1 && std::string_view(*text).starts_with(kByteOrderMark)) text->erase(0, kByteOrderMark.size());
  const size_t nul = text->find('\0');
  if (nul == std::string::npos) return true;
  const size_t lineStart = text->rfind('\n', nul);
  const size_t column = nul - (lineStart == std::string::npos ? 0 : lineStart + 1) + 1;
  const auto line =
      static_cast<size_t>(firstLine) +
      static_cast<size_t>(std::count(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(nul), '\n'));
  *error = std::string(name) + ":" + std::to_string(line) + ":" + std::to_string(column) +
           ": a NUL byte; a text input holds none";
  return false;
}

}  // namespace sim
