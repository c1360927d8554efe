// quelbor-mtn's commands, as the command table runs them: each takes its
// parsed command line, prints what it did or why not, and returns the exit
// status; a wrong command line throws UsageError.
#pragma once

#include "Cli.h"

namespace mtntool {

// Reading one motion file and telling of it (ReadCommands.cpp).
int RunDump(const Args& args);
int RunCheck(const Args& args);
int RunCsv(const Args& args);
int RunLint(const Args& args);
int RunPlot(const Args& args);

// Writing one (WriteCommands.cpp).
int RunMake(const Args& args);
int RunGait(const Args& args);
// Chaining motions into one (Join.cpp).
int RunJoin(const Args& args);

// Playing files as the service does (PlayCommands.cpp).
int RunView(const Args& args);
int RunTest(const Args& args);

}  // namespace mtntool
