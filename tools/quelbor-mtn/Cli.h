// quelbor-mtn's command line: the option and command tables, and the parser
// that reads a command's operand and options by them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Usage.h"
#include "service/Design.h"
#include "sim/outputs/FileNames.h"

namespace mtntool {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// One option: its name, the value it takes (empty for a flag), its help
// (lines after the first are indented under it), and a check of its value
// that returns the problem, or empty.
struct Option {
  const char* name;
  const char* value;
  const char* help;
  std::string (*check)(const std::string& name, const std::string& value);
};

struct Args;

// One command: its name, its operand (as the usage shows it, and in words
// for messages; one ending in "..." may be given more than once), its options as the usage shows them (a [bracketed]
// one is optional; the others its function asks for with Args::Need), its
// help, and what runs it. The parser takes the options a command knows from
// `options`, and their kinds from the option table.
struct Command {
  const char* name;
  const char* operand;
  const char* operandWhat;
  const char* options;
  const char* help;
  int (*run)(const Args& args);
};

// The tables, in the order the help lists them.
std::span<const Option> Options();
std::span<const Command> Commands();

// The options a command takes, in the order its usage gives them.
std::vector<std::string> OptionNames(const Command& command);

// The command of that name, or null.
const Command* FindCommand(std::string_view name);

// A command's operand and options, as given.
struct Args {
  const Command* command = nullptr;
  std::string operand;                // the first
  std::vector<std::string> operands;  // all, in order
  std::map<std::string, std::string> options;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  const std::string* Find(const std::string& name) const {
    const auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
  // The value of an option that the command asks for; `why` ends the
  // message that says it is missing ("view needs -o FILE.html, the page to write").
  const std::string& Need(const std::string& name, const std::string& why) const;
};

// The arguments after the command's name (argv[2] on). Throws UsageError.
Args ParseArgs(const Command& command, int argc, char** argv);

// The design a name selects (--design, or a source's "design:"): any name a
// user may call it by. None for any other name, which the robot's own rule
// would take for the first design: seldom what a typo meant.
std::optional<DesignId> DesignOf(const std::string& name);

// "K/N", 1 <= K <= N: the K-th of N parts of a test's motions.
bool ParseShard(const std::string& text, int* shard, int* shards);

// The highest seed of a drawn robot, as quelbor-sim --vary takes it.
inline constexpr uint64_t kMaxSeed = 4294967295;
// "N" (seeds 1 to N) or "A..B", 1 <= A <= B <= kMaxSeed: test --vary's seeds.
bool ParseSeeds(const std::string& text, uint64_t* first, uint64_t* last);

using sim::HasExtension;

}  // namespace mtntool
