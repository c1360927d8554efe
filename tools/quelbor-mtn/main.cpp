// quelbor-mtn: makes, shows and checks motion files. Finds the command in
// the table (Cli.h), reads its arguments and runs it.
#include <cstdio>
#include <cstring>
#include <string>

#include "Cli.h"
#include "Help.h"
#include "files/OutputFile.h"
#include "sim/host/Printable.h"

namespace {

// What the command printed must have reached standard output whole.
int Finish(int status) {
  std::string why;
  if (files::CloseStandardOutput(&why)) return status;
  std::fprintf(stderr, "quelbor-mtn: cannot write standard output: %s\n", why.c_str());
  return status == mtntool::kOk ? mtntool::kFailed : status;
}

int Run(int argc, char** argv) {
  using namespace mtntool;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(HelpText().c_str(), stdout);
      return kOk;
    }
  }
  if (argc < 2) {
    std::fprintf(stderr, "quelbor-mtn: no command given; run quelbor-mtn --help\n");
    return kUsage;
  }
  const std::string name = argv[1];
  if (name == "--version") {
    std::printf("quelbor-mtn %s\n", QUELBOR_VERSION);
    return kOk;
  }
  if (name == "help") {
    std::fputs(HelpText().c_str(), stdout);
    return kOk;
  }
  try {
    const Command* command = FindCommand(name);
    if (command == nullptr) throw UsageError{"unknown command '" + name + "'"};
    return command->run(ParseArgs(*command, argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quelbor-mtn: %s; run quelbor-mtn --help\n", sim::Printable(e.message).c_str());
    return kUsage;
  }
}

}  // namespace

int main(int argc, char** argv) {
  files::RemoveTemporariesOnSignal();
  return Finish(Run(argc, argv));
}
