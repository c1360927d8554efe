/*
 * Defines quelbor-mtn's option and command tables and the parser that reads argv against them. A
 * command's options string serves both as its usage text and, through UsesOf, as the list of
 * options the command accepts, together with the value names that Need quotes. ParseArgs looks
 * each argument up in the option table and refuses options that are not in the command's usage. It
 * runs the option's check on the value and collects the operands; all problems surface as
 * UsageError. The option checks reuse ParseShard and DesignOf.
 */
#include "Cli.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "Columns.h"
#include "Commands.h"
#include "sim/host/BodyPose.h"
#include "sim/host/Joints.h"
#include "sim/host/Printable.h"
#include "sim/scenario/RobotKinds.h"

namespace mtntool {
namespace {

// The most runs `test` starts at a time.
constexpr long kMaxJobs = 256;
// A bound on the parts, that K and N stay numbers.
constexpr long kMaxShards = 1000000;

// Returns empty when the value passes, or the message when it does not. strtod must consume the
// whole string, !(v > 0) also refuses NaN, and isfinite refuses "inf". So "1e-3" passes, while "0"
// and "2x" fail.
std::string PositiveNumber(const std::string& name, const std::string& value) {
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !(v > 0) || !std::isfinite(v)) {
    return name + " needs a positive number, not '" + value + "'";
  }
  return {};
}

}  // namespace

// Splits at the first slash. Each side must start with a digit, which refuses "+3" and " 3" even
// though strtol would accept them. Each must also be consumed entirely and lie within
// 1..kMaxShards, and K must not exceed N. "1/2/3" fails because "2/3" stops at the slash, and
// "5/4" fails on the order. Either output may already be set when the result is false.
bool ParseShard(const std::string& text, int* shard, int* shards) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  const auto whole = [](const std::string& digits, int* out) {
    char* end = nullptr;
    const long v = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])) || *end != '\0' || v < 1 ||
        v > kMaxShards)
      return false;
    *out = static_cast<int>(v);
    return true;
  };
  return whole(text.substr(0, slash), shard) && whole(text.substr(slash + 1), shards) && *shard <= *shards;
}

namespace {

// The order here is the order help lists them in. A null check means the value is taken as given.
const Option kOptions[] = {
    {"--design", "NAME",
     "the design: KTV-3 (the second design, files coded\nPLQ-6000, 20 columns) or PLQ-500 (the first design, 15\n"
     "columns); its design code and its samples' folder name\nwork too, any other name is refused.\nFor make it "
     "replaces the source's \"design:\" line; test\nplays only that design's files",
     [](const std::string& name, const std::string& value) {
       // Lambdas without captures convert to the plain function pointer that Option::check holds.
       return DesignOf(value) ? std::string() : name + ": " + sim::NoSuchDesign(value);
     }},
    {"-o", "FILE", "the file to write", nullptr},
    {"--max-speed", "DEG_PER_S", "lint: replaces every joint's speed limit", PositiveNumber},
    {"--max-accel", "DEG_PER_S2", "lint: replaces every joint's acceleration limit", PositiveNumber},
    {"--margins", "", "lint: also every key frame's margin and what bears the\nweight", nullptr},
    {"--robot", "ideal|physics",
     "view, test: the robot the service drives: ideal (the\ndefault) follows every frame exactly; physics simulates\n"
     "the design's robot description, with servos, under\ngravity on the ground",
     [](const std::string& name, const std::string& value) {
       return sim::FindRobotKind(value) != nullptr ? std::string()
                                                   : name + " needs " + sim::RobotKindNames() + ", not '" + value + "'";
     }},
    {"-j", "N", "test: N runs at a time, each in a process of its own\n(default: the number of processors)",
     [](const std::string& name, const std::string& value) {
       char* end = nullptr;
       const long n = std::strtol(value.c_str(), &end, 10);
       return !value.empty() && *end == '\0' && n >= 1 && n <= kMaxJobs
                  ? std::string()
                  : name + " needs a whole number of runs from 1 to " + std::to_string(kMaxJobs) + ", not '" + value +
                        "'";
     }},
    {"--junit", "FILE", "test: also write the results as JUnit XML, which CI\nsystems read", nullptr},
    {"--max-tilt", "DEG",
     "test: the physics robot has fallen when it tilts more\nthan DEG degrees against the floor (5 to 90, default\n"
     "20), or when a foot its pose stands on stays off the\nground for more than 0.5 s",
     [](const std::string& name, const std::string& value) {
       char* end = nullptr;
       const double v = std::strtod(value.c_str(), &end);
       // The accepted range comes from the simulator's constants; only the message spells it out
       // as 5 to 90.
       return !value.empty() && *end == '\0' && v >= sim::kMinMaxTiltDegrees && v <= sim::kMaxMaxTiltDegrees
                  ? std::string()
                  : name + " needs degrees from 5 to 90, not '" + value + "'";
     }},
    {"--shard", "K/N",
     "test: only the K-th of N parts of the motions (1 <= K <=\nN), split by name the same way on every machine; each\n"
     "part writes its own JUnit file",
     [](const std::string& name, const std::string& value) {
       int k = 0, n = 0;
       return ParseShard(value, &k, &n) ? std::string()
                                        : name + " needs K/N, the K-th of N parts, 1 <= K <= N, not '" + value + "'";
     }},
    {"--stride", "MM", "gait: how far the body goes per cycle (negative:\nbackwards), -150 to 150", nullptr},
    {"--lift", "MM", "gait: the foot's clearance, 1 to 60", nullptr},
    {"--body-height", "MM", "gait: the body's height above the feet, 50 to 300", nullptr},
    {"--period", "S", "gait: seconds per cycle, 0.2 to 20", nullptr},
    {"--turn", "DEG",
     "gait: heading change per cycle, positive to the left,\n-45 to 45; how far the legs reach depends on the\nstride, "
     "and gait says the largest when they do not",
     nullptr},
    {"--cycles", "N", "gait: how many cycles, 1 to 1000", nullptr},
    {"--speed", "MM_PER_S",
     "gait: the body's speed, above 0 and at most 500; gait\nchooses the stride and the period within the\nservos' "
     "limits (not with --stride or --period)",
     nullptr},
    {"--duty", "SHARE", "gait: the share of a cycle each foot stands, from 0.5\nto below 1", nullptr},
};

// Exact match only, so ParseArgs must strip "=VALUE" and any attached short-option value first.
const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// One option as a command's usage gives it: its name and its value's.
struct OptionUse {
  std::string name, value;
};

// Splits the usage into words and strips brackets. A word starting with '-' opens a use, and the
// next word that is not a dash becomes its value. So "-o FILE.svg [--robot ideal|physics]" gives
// {-o, FILE.svg} and {--robot, ideal|physics}. A word appearing before any option is ignored.
std::vector<OptionUse> UsesOf(const Command& command) {
  std::vector<OptionUse> uses;
  std::istringstream words(command.options);
  for (std::string word; words >> word;) {
    word.erase(std::remove_if(word.begin(), word.end(), [](char c) { return c == '[' || c == ']'; }), word.end());
    if (word.front() == '-') {
      uses.push_back({word, ""});
    } else if (!uses.empty()) {
      uses.back().value = word;
    }
  }
  return uses;
}

// An operand ending in "..." lets a command take several operands, as join does. Each function
// pointer is called with the Args that ParseArgs built for it.
const Command kCommands[] = {
    {"dump", "FILE", "motion file", "", "print the whole file in the service's dump format", RunDump},
    {"check", "FILE", "motion file", "--design NAME",
     "tell whether the service on the named design would load the file, and\nif not, why: design code, column count, "
     "the first wrong locator, a\nfield outside the file, or fewer than two key frames",
     RunCheck},
    {"make", "SOURCE", "source file", "-o FILE [--design NAME]",
     "build a motion file from a text or CSV source (see below)", RunMake},
    {"csv", "FILE", "motion file", "",
     "list the key frames as CSV, angles in degrees, one row per key frame,\nafter the name, author, design and frame "
     "rate; make reads it back",
     RunCsv},
    {"lint", "FILE", "motion file", "[--max-speed DEG_PER_S] [--max-accel DEG_PER_S2] [--margins]",
     "per column, the largest step between key frames, the speed and\nacceleration that playback gives it and the "
     "span of its angles;\nflags those beyond its joint's limits, and key frames whose pose\nwould tip the robot",
     RunLint},
    {"plot", "FILE", "motion file", "-o FILE.svg",
     "draw the file's columns over time as playback sends them (key frame\nk at 2k frames of 8 ms), one panel per "
     "body chain, key frames ticked",
     RunPlot},
    {"view", "FILE", "motion file", "--design NAME -o FILE.html [--robot ideal|physics]",
     "play the file as the service does (the design boots, then the file\nplays once) and write the run in 3D as one "
     "page that opens from disk",
     RunView},
    {"test", "DIR", "folder",
     "[--robot ideal|physics] [--design NAME] [-j N] [--junit FILE] [--max-tilt DEG] [--shard K/N]",
     "play every motion file in DIR (and its subfolders) once on the design\nits code names, each in a process of its "
     "own, and tell per file its\nbreaches and least margin, under physics also tip-over and drift\n(see below); "
     "exit status 1 if any fails",
     RunTest},
    {"gait", "crawl|trot", "gait",
     "--design NAME -o FILE [--speed MM_PER_S] [--stride MM] [--period S] [--duty SHARE] [--lift MM] "
     "[--body-height MM] [--turn DEG] [--cycles N]",
     "write a walk: FILE, and beside it its source (FILE.txt) in foot\nspace, which make builds into FILE again (see "
     "below)",
     RunGait},
    {"join", "FILE FILE...", "motion file", "-o FILE",
     "chain motion files of one design into one, in the order given;\nbetween two, a transition within each joint's "
     "speed and acceleration\nlimits takes the joints from one's last pose to the next one's first",
     RunJoin},
};

}  // namespace

std::span<const Option> Options() { return kOptions; }

// Uses the same parse of the usage string as ParseArgs, so the names listed and the options
// accepted always agree.
std::vector<std::string> OptionNames(const Command& command) {
  std::vector<std::string> names;
  for (const OptionUse& use : UsesOf(command)) names.push_back(use.name);
  return names;
}
std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// When the option is missing, the value name comes from the usage. For view and -o this gives
// "view needs -o FILE.html" followed by `why`. If an option appeared twice in the usage, the last
// use would win.
const std::string& Args::Need(const std::string& name, const std::string& why) const {
  if (const std::string* value = Find(name)) return *value;
  std::string value;
  for (const OptionUse& use : UsesOf(*command)) {
    if (use.name == name) value = use.value;
  }
  throw UsageError{std::string(command->name) + " needs " + name + " " + value + why};
}

// Options take one value each: "--name VALUE" or "--name=VALUE"; flags take none.
Args ParseArgs(const Command& command, int argc, char** argv) {
  Args args;
  args.command = &command;
  const std::vector<OptionUse> uses = UsesOf(command);
  std::vector<std::string> operands;
  // Starts at 2 because argv[1] is the command's name, which the caller has already resolved to
  // `command`.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" and anything not starting with '-' are operands. An operand that does start with
    // '-' is taken for an option.
    if (arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    std::optional<std::string> value;
    // The split is at the first '=', so "--design=a=b" gives the value "a=b".
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    const Option* option = FindOption(arg);
    // A short option may carry its value: -j4.
    if (option == nullptr && !value && arg[1] != '-' && arg.size() > 2) {
      option = FindOption(arg.substr(0, 2));
      if (option != nullptr && option->value[0] != '\0') {
        value = arg.substr(2);
        arg.resize(2);
      }
    }
    // The option must also appear in this command's usage, so "--robot" given to make is refused
    // as unknown.
    const bool known = std::any_of(uses.begin(), uses.end(), [&](const OptionUse& u) { return u.name == arg; });
    if (option == nullptr || !known) throw UsageError{"unknown option '" + arg + "' for " + command.name};
    if (option->value[0] == '\0') {
      // A flag given with "=", such as "--margins=1", is refused.
      if (value) throw UsageError{"option " + arg + " takes no value"};
      args.options[arg] = "";
      continue;
    }
    if (!value) {
      // The next argument is taken as the value even when it starts with '-', so "--stride -20"
      // works.
      if (i + 1 >= argc) throw UsageError{"option " + arg + " needs a value"};
      value = argv[++i];
    }
    if (option->check != nullptr) {
      if (const std::string problem = option->check(arg, *value); !problem.empty()) throw UsageError{problem};
    }
    args.options[arg] = *value;
  }
  const bool many = std::string_view(command.operand).ends_with("...");
  // Check given two files reports "check takes exactly one motion file". Join given none reports
  // "join takes one motion file or more, none given".
  if (operands.empty() || (operands.size() > 1 && !many)) {
    throw UsageError{std::string(command.name) + " takes " + (many ? "" : "exactly ") + "one " + command.operandWhat +
                     (many ? " or more" : "") + (operands.empty() ? ", none given" : "")};
  }
  args.operand = operands[0];
  args.operands = std::move(operands);
  return args;
}

// Any name that sim::DesignNamed does not recognise yields no design; callers turn that into a
// refusal.
std::optional<DesignId> DesignOf(const std::string& name) { return sim::DesignNamed(name); }

}  // namespace mtntool
