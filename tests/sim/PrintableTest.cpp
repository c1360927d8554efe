// Outside text made printable: what is kept and what is escaped.
#include "sim/host/Printable.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Printable, EscapesWhatDoesNotPrintAsItself) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"wave.mtn", "wave.mtn"},
      {"leg1-j1 to 45.00°", "leg1-j1 to 45.00°"},                        // two-byte UTF-8 kept
      {"\xe6\xad\xa9\xf0\x9f\x90\x95", "\xe6\xad\xa9\xf0\x9f\x90\x95"},  // three and four bytes kept
      {"a\0b"s, "a\\x00b"},                                              // a NUL neither ends nor vanishes
      {"x\x01\x1b[2J\x7f", "x\\x01\\x1b[2J\\x7f"},
      {"tab\there\nnext\r", "tab\\x09here\\x0anext\\x0d"},
      {"C:\\x01", "C:\\\\x01"},  // a backslash reads back one way
      {"\xc2\x9b"
       "1m",
       "\\xc2\\x9b1m"},  // a C1 control (CSI) in UTF-8
      {"\x9b"
       "1m",
       "\\x9b1m"},                                   // a lone continuation byte
      {"\xc3", "\\xc3"},                             // a sequence cut short at the end
      {"\xc3(", "\\xc3("},                           // a lead byte without its continuation
      {"\xc0\xaf", "\\xc0\\xaf"},                    // an overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::Printable(c.in), c.out) << c.out;
}

}  // namespace
