// The files a user hands the programs: opened without waiting on them (a
// FIFO with no writer must not hang a program), checked to be regular files
// within a bound before a byte is read, and never read beyond it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// The most a text input may hold: a scenario, a motion source, a line file.
// 16 MiB holds the source of the largest motion a design loads (65,535 rows
// of every column at "-123.45 "), and far more than any scenario needs; a
// larger file is refused unread.
inline constexpr uint64_t kMaxTextBytes = uint64_t{16} << 20;

// Opens `path` for reading, without blocking, when it is a regular file of
// at most `limit` bytes. Otherwise -1 and one line in `error`, the name
// printable: "cannot read x: it is a FIFO, not a regular file", or, for a
// file too large, "x has N bytes; <bound>; nothing read".
int OpenRegularFile(const std::string& path, uint64_t limit, std::string_view bound, std::string* error);

// The whole of such a file, as bytes.
bool ReadRegularFile(const std::string& path, uint64_t limit, std::string_view bound, std::string* bytes,
                     std::string* error);

// A text input: a regular file of at most kMaxTextBytes. A leading UTF-8
// byte-order mark is dropped; a NUL is refused with its line and column
// ("x.scn:3:7: a NUL byte; ...").
bool ReadTextFile(const std::string& path, std::string* text, std::string* error);

// Standard input to its end, as a text input named "<stdin>": refused once
// more than kMaxTextBytes came.
bool ReadTextStdin(std::string* text, std::string* error);

// The same checks on text that came some other way, `name` and `firstLine`
// placing it for the message: a NUL refused, and the mark dropped when the
// text begins the input (`firstLine` 1).
bool CheckText(std::string_view name, int firstLine, std::string* text, std::string* error);

}  // namespace sim
