// Reading the files an author gives quelbor-mtn, through the programs' one
// reader (sim/inputs): never waiting on a FIFO or a device, and never
// reading more than a bound.
#pragma once

#include <string>

namespace mtntool {

// A motion file of at most mtn::kMaxFileBytes: its bytes, or false and why
// in `error` ("cannot read x.mtn: it is a FIFO, not a regular file").
bool ReadMotionFile(const std::string& path, std::string* bytes, std::string* error);

// The file name without its folder and extension: the name a motion whose
// source has no "name:" line gets.
std::string BaseName(const std::string& path);

// The same for the commands: -1 or false once the reason is printed
// ("quelbor-mtn: cannot read ..."). OpenMotionFile gives the descriptor.
int OpenMotionFile(const std::string& path);
bool ReadFile(const std::string& path, std::string* bytes);

// A motion's source, a text input (sim::ReadTextFile): false once the
// reason is printed.
bool ReadSource(const std::string& path, std::string* text);

}  // namespace mtntool
