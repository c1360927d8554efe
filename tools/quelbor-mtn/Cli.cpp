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
#include "sim/host/Printable.h"

namespace mtntool {
namespace {

// The most runs `test` starts at a time.
constexpr long kMaxJobs = 256;

std::string PositiveNumber(const std::string& name, const std::string& value) {
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !(v > 0) || !std::isfinite(v)) {
    return name + " needs a positive number, not '" + value + "'";
  }
  return {};
}

const Option kOptions[] = {
    {"--design", "NAME",
     "the design name as the robot reports it: \"KTV-3\" is the\nsecond design (files coded PLQ-6000, 20 columns); "
     "any\nother name is the first design (PLQ-500, 15 columns).\nThe codes PLQ-500 and PLQ-6000 work as names "
     "too.\nFor make it replaces the source's \"design:\" line; test\nplays only that design's files",
     nullptr},
    {"-o", "FILE", "the file to write", nullptr},
    {"--max-speed", "DEG_PER_S", "lint: replaces every joint's speed limit", PositiveNumber},
    {"--max-accel", "DEG_PER_S2", "lint: replaces every joint's acceleration limit", PositiveNumber},
    {"--margins", "", "lint: also every key frame's margin and what bears the\nweight", nullptr},
    {"--robot", "ideal|physics",
     "view, test: the robot the service drives: ideal (the\ndefault) follows every frame exactly; physics simulates\n"
     "the design's robot description, with servos, under\ngravity on the ground",
     [](const std::string& name, const std::string& value) {
       return value == "ideal" || value == "physics" ? std::string()
                                                     : name + " needs ideal or physics, not '" + value + "'";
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
    {"test", "DIR", "folder", "[--robot ideal|physics] [--design NAME] [-j N] [--junit FILE]",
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
};

}  // namespace

std::span<const Option> Options() { return kOptions; }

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
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    std::optional<std::string> value;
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
    const bool known = std::any_of(uses.begin(), uses.end(), [&](const OptionUse& u) { return u.name == arg; });
    if (option == nullptr || !known) throw UsageError{"unknown option '" + arg + "' for " + command.name};
    if (option->value[0] == '\0') {
      if (value) throw UsageError{"option " + arg + " takes no value"};
      args.options[arg] = "";
      continue;
    }
    if (!value) {
      if (i + 1 >= argc) throw UsageError{"option " + arg + " needs a value"};
      value = argv[++i];
    }
    if (option->check != nullptr) {
      if (const std::string problem = option->check(arg, *value); !problem.empty()) throw UsageError{problem};
    }
    args.options[arg] = *value;
  }
  if (operands.size() != 1) {
    throw UsageError{std::string(command.name) + " takes exactly one " + command.operandWhat +
                     (operands.empty() ? ", none given" : "")};
  }
  args.operand = operands[0];
  return args;
}

int DesignOf(const std::string& name) {
  const int designIndex = DesignFromName(name);
  if (!KnownDesignName(name)) {
    std::fprintf(stderr,
                 "quelbor-mtn: warning: design '%s' is neither KTV-3 nor a design code, so it means %s; did you "
                 "mean %s?\n",
                 sim::Printable(name).c_str(), DesignLabel(designIndex), NearestDesignName(name).c_str());
  }
  return designIndex;
}

}  // namespace mtntool
