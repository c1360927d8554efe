// Text that came from outside (file names, scenario lines, stored texts of a
// motion file), made safe to print: a control character or a NUL in it must
// neither reach the terminal nor cut the message short.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// `text` with every byte that does not print as itself written as \xHH (two
// lower-case hex digits): NUL and the other C0 controls, DEL, the C1
// controls (U+0080 to U+009F) and bytes that are not valid UTF-8. A backslash
// is written \\ so that the result reads back one way. Valid printable UTF-8
// ("leg1-j1 45°") is kept as it is.
std::string Printable(std::string_view text);

// 'text', printable: how a message quotes what the user gave.
std::string Quoted(std::string_view text);

}  // namespace sim
