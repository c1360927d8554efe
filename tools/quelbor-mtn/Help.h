// quelbor-mtn --help: the usage and the commands and options from their
// tables, then the source format and more on some commands.
#pragma once

#include <string>

namespace mtntool {

std::string HelpText();

}  // namespace mtntool
