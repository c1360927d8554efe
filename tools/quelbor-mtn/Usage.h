// A wrong command line, for the commands and for the library's gait alike.
#pragma once

#include <string>

namespace mtntool {

// The program prints the message and the way to help, and exits with status 2.
struct UsageError {
  std::string message;
};

}  // namespace mtntool
