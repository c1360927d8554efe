// Reading the files an author gives quelbor-mtn: never waiting on a FIFO or
// a device, and never reading more than a bound.
#pragma once

#include <cstdint>
#include <string>

#include "motionfile/Verdict.h"

namespace mtntool {

// No bound on the size of a file (a motion file's source).
inline constexpr uint64_t kAnySize = UINT64_MAX;

// Opens `path` without waiting on it (a FIFO with no writer must not hang
// the tool) and checks, before a byte is read, that it is a regular file of
// at most `limit` bytes. The descriptor, or -1 and why in `error`
// ("cannot read x.mtn: it is a FIFO, not a regular file"); names printable.
int OpenRegularFile(const std::string& path, uint64_t limit, std::string* error);

// The whole of a regular file of at most `limit` bytes (see OpenRegularFile).
bool ReadRegularFile(const std::string& path, uint64_t limit, std::string* bytes, std::string* error);

// The file name without its folder and extension: the name a motion whose
// source has no "name:" line gets.
std::string BaseName(const std::string& path);

// The same for the commands: -1 or false once the reason is printed
// ("quelbor-mtn: cannot read ...").
int OpenRegular(const std::string& path, uint64_t limit);
bool ReadFile(const std::string& path, std::string* bytes, uint64_t limit = mtn::kMaxFileBytes);

}  // namespace mtntool
