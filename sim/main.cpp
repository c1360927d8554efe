// quelbor-sim's command line: reads the option table and runs one mode, a
// batch run (sim/outputs/Batch.h), the live server or the line client
// (sim/live/Live.h).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/OutputFile.h"
#include "sim/host/Printable.h"
#include "sim/live/Live.h"
#include "sim/live/Server.h"
#include "sim/outputs/Batch.h"
#include "sim/outputs/FileNames.h"
#include "sim/scenario/Recorder.h"
#include "sim/scenario/RobotKinds.h"
#include "sim/scenario/Scenario.h"

namespace {

using sim::Fail;
using sim::HasExtension;
using sim::kGoOn;

// The exit status for a wrong command line; Usage returns it, while a bad value found only later
// goes through Fail for status 1.
constexpr int kUsage = 2;

// The batch run's options, and those of the other modes.
struct Options : sim::BatchOptions {
  // Once set, ParseOptions prints the version and returns 0 at once, without reading the arguments
  // after it.
  bool version = false;
  std::string failure;  // a value that fails the run (status 1) rather than the command line
  // Live use.
  bool serve = false;
  std::string connectUrl;
  bool connect = false;  // --connect given, even with an empty URL
  sim::LiveOptions live;
  // An option's name is added only after its handler accepted the value, once per use, so a
  // repeated option appears twice; CheckOptions uses this list for the modes and to tell whether
  // --from or --to was given at all, which the stored values alone do not show.
  std::vector<std::string> given;  // the options named, for the modes they belong to
};

// A time in seconds, 0 or more; the problem with it, or empty.
std::string SecondsValue(const char* option, const std::string& text, double* out) {
  // strtod stops at the first character that is no part of a number, so "12s" leaves end at 's'
  // and is refused; "inf" parses but fails isfinite.
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // !(v >= 0) also refuses NaN, for which every comparison is false, along with negative times.
  if (text.empty() || *end != '\0' || !(v >= 0) || !std::isfinite(v)) {
    return std::string(option) + " needs a time in seconds, e.g. " + option + " 12.5";
  }
  *out = v;
  return std::string();
}

// What the program does: a batch run, the live server, or the line client.
enum Mode : unsigned { kBatch = 1, kServe = 2, kConnect = 4 };

// One command-line option: its name (and short name), the value it takes
// (empty for a flag), the modes it belongs to, its help, and what it does to
// the options. A handler returns the problem with its value, or empty.
struct Option {
  const char* name;
  // nullptr when the option has no short form; of the table's options only --quiet has one, -q.
  const char* shortName;
  // An empty string marks a flag: ParseOptions then takes no following argument, and the usage
  // line and help print no value after the name.
  const char* value;
  // A set of Mode bits; CheckOptions refuses an option given in a mode outside them.
  unsigned modes;
  const char* help;  // lines after the first are indented under it
  // Called with an empty value for a flag; a handler may store its value even when it returns a
  // problem, since that problem ends the run.
  std::string (*set)(Options& o, const std::string& value);
};

// Both bounds are inclusive and NaN fails them; fractional values pass, so --port and --vary check
// for whole numbers themselves. "8125" gives 8125, while "8125x" fails because end stops short of
// the text's end.
bool ParseNumber(const std::string& text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

// The table's order is the order of the usage line and of the help; ParseOptions matches whole
// names only, with no abbreviations.
const Option kOptions[] = {
    {"--design", nullptr, "NAME", kBatch | kServe,
     "robot design the service detects (KTV-3 is the second\ndesign, any other name the first), taken as given,\n"
     "with a warning when it is no name of the design\nloaded; same as a \"design\" line at the top of the\n"
     "scenario",
     [](Options& o, const std::string& v) {
       o.design = v;
       // Records that --design was given, even with an empty name, so CheckOptions can refuse it
       // without a scenario.
       o.designSet = true;
       return std::string();
     }},
    {"--robot", nullptr, "ideal|physics", kBatch | kServe,
     "the robot the service drives: ideal (the default) follows\nevery frame exactly; physics simulates the design's\n"
     "robot description, with servos, under gravity on the\nground; same as a \"robot\" line",
     [](Options& o, const std::string& v) {
       o.robot = v;
       return sim::FindRobotKind(v) != nullptr ? std::string() : "--robot needs " + sim::RobotKindNames();
     }},
    {"--motion-dir", nullptr, "DIR", kBatch | kServe,
     "folder of the motion files that \"play\" names (default:\nthe current folder; the tour uses the built samples)",
     [](Options& o, const std::string& v) {
       o.motionDir = v;
       o.motionDirSet = true;
       // A missing folder is kept as a failure rather than returned as a problem: it ends the run
       // with status 1 only after every command-line check passed, so a wrong combination still
       // exits 2.
       if (!std::filesystem::is_directory(v)) o.failure = "--motion-dir " + v + " is not a folder";
       return std::string();
     }},
    {"--csv", nullptr, "FILE|-", kBatch,
     "every frame as one CSV row: time_s, then per joint its\ncommanded and measured angle in degrees "
     "(head_tilt_cmd,\nhead_tilt_meas, ...)",
     [](Options& o, const std::string& v) {
       o.csvPath = v;
       return std::string();
     }},
    {"--plot", nullptr, "FILE.svg", kBatch,
     "the joint angles over time, one panel per body chain,\nwith \"GO\" and each motion file marked",
     [](Options& o, const std::string& v) {
       o.plotPath = v;
       // "-" is refused below, with its own reason.
       if (v == "-" || HasExtension(v, ".svg")) return std::string();
       return "--plot writes SVG; name the file FILE.svg, not " + v +
              " (a browser or 'rsvg-convert' turns it into a PNG)";
     }},
    {"--from", nullptr, "S|GO", kBatch,
     "the plot begins at S seconds of robot time, or at the\nfirst \"GO\" (with --plot, or the tour's plot)",
     [](Options& o, const std::string& v) {
       // "GO" sets only fromGo and leaves o.from untouched, which also makes CheckOptions skip its
       // --to after --from test.
       o.fromGo = v == "GO";
       if (o.fromGo) return std::string();
       return SecondsValue("--from", v, &o.from);
     }},
    {"--to", nullptr, "S", kBatch,
     "the plot ends at S seconds of robot time; a window that\nreaches past the run is cut at its end",
     [](Options& o, const std::string& v) { return SecondsValue("--to", v, &o.to); }},
    {"--view", nullptr, "FILE.html", kBatch,
     "the run in 3D: one page that opens from disk, with the\nrobot, a player, the events and each chain's curves",
     [](Options& o, const std::string& v) {
       o.viewPath = v;
       // "-" is refused below, with its own reason.
       if (v == "-" || HasExtension(v, ".html")) return std::string();
       return "--view writes an HTML page; name the file FILE.html, not " + v;
     }},
    {"--trace", nullptr, "FILE|-", kBatch, "every platform event as one JSON line",
     [](Options& o, const std::string& v) {
       o.tracePath = v;
       return std::string();
     }},
    {"--log", nullptr, "", kBatch | kServe, "show every line of the service's log in the account",
     [](Options& o, const std::string&) {
       o.log = true;
       return std::string();
     }},
    {"--quiet", "-q", "", kBatch | kServe | kConnect,
     "no account and no progress; errors only (with --connect:\nonly the answers to its own lines)",
     [](Options& o, const std::string&) {
       o.quiet = true;
       return std::string();
     }},
    {"--strict", nullptr, "", kBatch,
     "exit 1 when a frame breached a joint's range or the\nspeed or acceleration limit, when a pose would tip\n"
     "the robot (ideal) or it fell or tipped over (physics),\nwhen the service dropped, ignored or refused a command\n"
     "or a motion file, or when the design name is no name\nof the design the service loaded",
     [](Options& o, const std::string&) {
       o.strict = true;
       return std::string();
     }},
    {"--max-tilt", nullptr, "DEG", kBatch,
     "physics: the robot has fallen when it tilts more than\nDEG degrees against the floor (5 to 90, default 20), or\n"
     "when a foot its pose stands on stays off the ground\nfor more than 0.5 s",
     [](Options& o, const std::string& v) {
       return ParseNumber(v, sim::kMinMaxTiltDegrees, sim::kMaxMaxTiltDegrees, &o.maxTilt)
                  ? std::string()
                  : "--max-tilt needs degrees from 5 to 90, not '" + v + "'";
     }},
    {"--vary", nullptr, "SEED", kBatch,
     "physics: a robot drawn from the ranges the robot\ndescription documents (friction, payload, floor slope,\n"
     "each servo's torque, speed, rotor and flaws), the same\nfor the same SEED (1 to 4294967295); the account's\n"
     "first lines name every drawn value",
     [](Options& o, const std::string& v) {
       double seed = 0;
       // The seed must be whole: "7.5" parses but differs from its floor 7 and is refused, while
       // "7" and "7.0" both give 7.
       if (!ParseNumber(v, 1, 4294967295.0, &seed) || seed != std::floor(seed)) {
         return "--vary needs a seed, a whole number from 1 to 4294967295, not '" + v + "'";
       }
       o.vary = static_cast<uint64_t>(seed);
       return std::string();
     }},
    {"--module", nullptr, "PATH", kBatch | kServe, "the service module to load (default: the built one)",
     [](Options& o, const std::string& v) {
       o.modulePath = v;
       return std::string();
     }},
    {"--version", nullptr, "", kBatch | kServe | kConnect, "the program's version",
     [](Options& o, const std::string&) {
       o.version = true;
       return std::string();
     }},
    {"--serve", nullptr, "", kServe,
     "run the service live, at the robot's pace, and serve the\npanel at the printed address (see live use below)",
     [](Options& o, const std::string&) {
       o.serve = true;
       return std::string();
     }},
    {"--port", nullptr, "N", kServe, "with --serve: the port (default 8125; 0: any free one)",
     [](Options& o, const std::string& v) {
       double n = 0;
       // static_cast<int> drops the fraction, so "80.5" compares 80.5 with 80 and is refused; the
       // range check comes first, so the cast only sees values from 0 to 65535.
       if (!ParseNumber(v, 0, 65535, &n) || n != static_cast<int>(n))
         return std::string("--port needs a number from 0 to 65535");
       o.live.port = static_cast<int>(n);
       return std::string();
     }},
    {"--listen", nullptr, "ADDR", kServe,
     "with --serve: the one IPv4 or IPv6 address to listen on\n(default 127.0.0.1; beyond loopback it warns)",
     [](Options& o, const std::string& v) {
       // The address is stored before it is checked; a problem ends the run, and an accepted one
       // reaches sim::Serve through o.live unchanged.
       o.live.listen = v;
       const std::string why = sim::ListenAddressError(v);
       return why.empty() ? why : "--listen: " + why;
     }},
    {"--token", nullptr, "T", kServe,
     "with --serve: the token clients present, 8 to 128 of\nA-Z a-z 0-9 . _ ~ - (default: a new random one)",
     [](Options& o, const std::string& v) {
       o.live.token = v;
       const std::string why = sim::TokenError(v);
       return why.empty() ? why : "--token: " + why;
     }},
    {"--speed", nullptr, "X", kServe, "with --serve: robot time X times as fast as real time\n(0.01 to 100)",
     [](Options& o, const std::string& v) {
       return ParseNumber(v, 0.01, 100, &o.live.speed) ? std::string()
                                                       : std::string("--speed needs a factor from 0.01 to 100");
     }},
    {"--allow-faults", nullptr, "", kServe,
     "with --serve: clients may send the fault lines (fail-open,\nfail-memory, ...), which break the service on "
     "purpose",
     [](Options& o, const std::string&) {
       o.live.allowFaults = true;
       return std::string();
     }},
    {"--connect", nullptr, "URL", kConnect,
     "send the lines of SCENARIO (or standard input) to the\nlive server at URL, each once the previous one was\n"
     "answered, and print all that comes back",
     [](Options& o, const std::string& v) {
       // connect is set even for an empty URL, but that returns a problem, so only a non-empty URL
       // reaches sim::Connect.
       o.connectUrl = v;
       o.connect = true;
       return v.empty() ? std::string("--connect: missing URL; give the address that quelbor-sim --serve printed")
                        : std::string();
     }},
};

// What a missing value says, per option.
const char* ValueHint(const Option& option) {
  // Options named here get a worded example; the rest fall back to their value text: --csv and
  // --trace ("FILE|-") get "a FILE or -", --motion-dir ("DIR") "a DIR", and --module "a PATH".
  // Flags never come here, since ParseOptions asks for a value only when one is due.
  const std::string name = option.name;
  if (name == "--design") return "a NAME, e.g. --design KTV-3";
  if (name == "--plot") return "a FILE, e.g. --plot run.svg";
  if (name == "--view") return "a FILE, e.g. --view run.html";
  if (name == "--robot") return "ideal or physics";
  if (name == "--from") return "a time in seconds, e.g. 12.5, or GO";
  if (name == "--to") return "a time in seconds, e.g. 12.5";
  if (name == "--connect") return "the URL that the server printed";
  if (name == "--port") return "a number from 0 to 65535";
  if (name == "--listen") return "an address, e.g. 127.0.0.1, ::1 or 0.0.0.0";
  if (name == "--token") return "a token of 8 to 128 letters, digits, '.', '_', '~' or '-'";
  if (name == "--speed") return "a factor from 0.01 to 100";
  if (name == "--max-tilt") return "degrees from 5 to 90, e.g. --max-tilt 30";
  if (name == "--vary") return "a seed, e.g. --vary 7";
  if (std::string(option.value) == "FILE|-") return "a FILE or -";
  return option.value[0] == 'D' ? "a DIR" : "a PATH";
}

// Wraps the option list before 110 columns; continuation lines start at column 18, the length of
// "usage: quelbor-sim", so the options line up under the first one.
std::string UsageText() {
  std::string out = "usage: quelbor-sim";
  size_t column = out.size();
  for (const Option& option : kOptions) {
    // A flag shows as " [--log]", an option with a value as " [--port N]".
    std::string item = std::string(" [") + option.name + (option.value[0] != '\0' ? " " : "") + option.value + "]";
    if (column + item.size() > 110) {
      out += "\n                  ";
      column = 18;
    }
    out += item;
    column += item.size();
  }
  return out + " [SCENARIO|-]\n";
}

const char* const kAbout =
    R"(Runs the joint-motion service on a virtual robot, one scenario line after
the other, and tells what happened, with robot time in seconds (125 frames
per second). With no SCENARIO it runs a built-in tour: the second design
boots, moves joints with "V", "A" and "J", sends one batch and plays two
sample motions; the plot goes to quelbor-demo.svg and the 3D view to
quelbor-demo.html.
)";

const char* const kLiveHelp =
    R"(live use: --serve boots the robot (or runs SCENARIO first, at full speed) and
keeps it at its real pace; clients send scenario lines over a WebSocket and
get "ok", "error: REASON" or "busy" for each message. Lines only live use
knows: "joints RATE", "trace on|off", "files", "wait [SECONDS]" and "stats".
"ready" and "run" are refused: the robot keeps its own time. Ctrl-C stops and
destroys the service and exits 0. --connect exits 1 if a line was refused.
)";

const char* const kExamples =
    R"(examples:
  quelbor-sim                                   the tour, plot in quelbor-demo.svg
  quelbor-sim walk.scn --csv walk.csv --plot walk.svg --view walk.html
  quelbor-sim --motion-dir motions/ dance.scn --quiet --csv -
  quelbor-sim --design PLQ-500 --trace - boot.scn | grep '"start"'
  quelbor-sim --design 'KTV-3 ' boot.scn        a name with a trailing blank
  printf 'boot\nmover J 11 3000\nrun\n' | quelbor-sim - --plot leg.svg
  quelbor-sim --plot w.svg --from 20 --to 23    the tour's plot, 20 s to 23 s
  quelbor-sim --serve --robot physics --motion-dir motions/
  printf 'play wave.mtn 1\nwait\n' | quelbor-sim --connect 'http://127.0.0.1:8125/?token=...'

The account also tells what the service lets through without a word: for
each joint, kind and command (a motion play, a "J", a batch), the first frame
that leaves the joint's range or is faster or sharper than its speed or
acceleration limit (the robot description's, as quelbor-mtn lint uses them),
the first pose of each command that would tip the robot, the approach before
each motion, and where a joint sent by "J" came to rest when that is short of
its target. Before "GO" it tells the start-up's own frames as notes. With
--strict --quiet, standard error gets the first line of each failing kind.

exit status: 0 success, 1 failure (a scenario error, a file that cannot be
read or written, a service that cannot be loaded, and with --strict a breach
or a refused command), 2 wrong command line
)";

std::string HelpText() {
  // A name with its value shorter than 20 characters is padded to column 20: "  --design NAME" is
  // 15 long and gets 5 spaces, while "  --robot ideal|physics", 23 long, breaks the line and its
  // help starts 20 spaces in.
  constexpr size_t kColumn = 20;
  std::string out = UsageText() + "\n" + kAbout + "\noptions:\n";
  for (const Option& option : kOptions) {
    std::string head = std::string("  ") + option.name + (option.value[0] != '\0' ? " " : "") + option.value;
    // A long option takes a line of its own, its help below.
    head += head.size() < kColumn ? std::string(kColumn - head.size(), ' ') : "\n" + std::string(kColumn, ' ');
    std::string help = option.help;
    // Each line break in the help gets 20 spaces after it; the next search starts past the break
    // and those spaces, so inserted text is never scanned again.
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + kColumn + 1)) {
      help.insert(at + 1, kColumn, ' ');
    }
    out += head + help + "\n";
  }
  out +=
      "  SCENARIO          scenario file, or - for standard input; with --connect,\n"
      "                    the lines to send\n\n";
  out += "the scenario language (one command per line, # starts a comment, a \"quoted\"\nargument may hold blanks):\n";
  // The scenario commands' help comes from the scenario runner itself, so it is printed between
  // the options and the live-use text.
  out += sim::ScenarioRunner::Help();
  return out + "\n" + kLiveHelp + "\n" + kExamples;
}

// Problems name what the user gave (file names, values) as it stands: printable.
int Usage(const std::string& problem) {
  // Always returns kUsage, so each caller ends the run with status 2 by returning its result.
  std::fprintf(stderr, "quelbor-sim: %s\n%sTry 'quelbor-sim --help' for the options and examples.\n",
               sim::Printable(problem).c_str(), UsageText().c_str());
  return kUsage;
}

// Reads the command line into `o`; kGoOn, or the exit status.
int ParseOptions(int argc, char** argv, Options* o) {
  // Arguments are read in order and the first problem ends the run: a "--help" after a bad option
  // is never reached, and a bad option after "--help" is never looked at.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    }
    const Option* option = nullptr;
    for (const Option& candidate : kOptions) {
      // An option given twice runs its handler twice, the later value overwriting the earlier one.
      if (arg == candidate.name || (candidate.shortName != nullptr && arg == candidate.shortName)) option = &candidate;
    }
    if (option != nullptr) {
      std::string value;
      if (option->value[0] != '\0') {
        // The next argument is taken as the value whatever it looks like, so "--design -q" names a
        // design "-q" instead of setting quiet.
        if (i + 1 >= argc) return Usage(std::string(option->name) + " needs " + ValueHint(*option));
        value = argv[++i];
      }
      if (const std::string problem = option->set(*o, value); !problem.empty()) return Usage(problem);
      o->given.push_back(option->name);
      if (o->version) {
        std::printf("quelbor-sim %s\n", QUELBOR_VERSION);
        return 0;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (o->haveScenario) {
      return Usage("more than one scenario given");
    } else {
      o->scenarioPath = arg;
      o->haveScenario = true;
    }
  }
  // kGoOn tells the caller to go on; any other return is the exit status.
  return kGoOn;
}

// --serve wins over --connect here, but CheckOptions refuses the pair before the mode is used.
Mode ModeOf(const Options& o) { return o.serve ? kServe : o.connect ? kConnect : kBatch; }

// Options that do not go together.
int CheckOptions(const Options& o) {
  if (o.serve && o.connect) return Usage("--serve and --connect are two programs' work; give one");
  const Mode mode = ModeOf(o);
  // In batch mode only the --serve options can fail this check: --serve and --connect each choose
  // their own mode, and every other option without kBatch belongs to kServe alone, hence "goes
  // with --serve".
  for (const std::string& name : o.given) {
    for (const Option& option : kOptions) {
      if (name != option.name || (option.modes & mode) != 0) continue;
      if (mode == kBatch) return Usage(name + " goes with --serve");
      return Usage(name + " does not go with " + (mode == kServe ? "--serve" : "--connect"));
    }
  }
  // In serve mode a --motion-dir that is no folder fails here, with status 1, after the mode
  // checks; --connect never gets here with it, as --motion-dir does not go with --connect.
  if (mode == kServe && !o.failure.empty()) return Fail(o.failure);
  if (mode != kBatch) return kGoOn;
  if (o.designSet && !o.haveScenario) {
    return Usage("the tour runs the second design (KTV-3); give a SCENARIO to run --design " + o.design);
  }
  if (o.tracePath == "-" && o.csvPath == "-") return Usage("--trace - and --csv - cannot both take standard output");
  if (o.plotPath == "-") return Usage("--plot needs a FILE; the plot cannot go to standard output");
  if (o.viewPath == "-") return Usage("--view needs a FILE; the view cannot go to standard output");
  // A given --to is never negative, as SecondsValue refuses that; with --from GO the start is not
  // known here, so the order goes unchecked. "--from 20 --to 20" is refused, "--from 20 --to 23"
  // passes.
  if (o.to >= 0 && !o.fromGo && o.to <= o.from) return Usage("--to must come after --from");
  // No --robot counts as ideal; --vary needs a robot kind with a vary function, and an unknown
  // kind never gets this far, since the --robot handler refuses it.
  if (const sim::RobotKind* kind = sim::FindRobotKind(o.robot.empty() ? "ideal" : o.robot);
      o.vary && (kind == nullptr || kind->vary == nullptr)) {
    return Usage("--vary draws a robot from the description's ranges: give --robot physics too (the " +
                 (o.robot.empty() ? std::string("ideal") : o.robot) + " robot has nothing to vary)");
  }
  if (const std::string clash = sim::OutputClash(o); !clash.empty()) return Usage(clash);
  const bool window = std::find(o.given.begin(), o.given.end(), "--from") != o.given.end() ||
                      std::find(o.given.begin(), o.given.end(), "--to") != o.given.end();
  // Without a scenario the window applies to the tour's own plot, so only a scenario run needs
  // --plot.
  if (window && o.haveScenario && o.plotPath.empty()) {
    return Usage(std::string("--from and --to choose what the plot shows; give --plot FILE.svg too"));
  }
  // Comes last, so any command-line problem above is reported first, with status 2.
  if (!o.failure.empty()) return Fail(o.failure);
  return kGoOn;
}

// Parses, then checks, each returning early with its status; --connect is tried before --serve,
// and only the batch run takes the options whole.
int Run(int argc, char** argv) {
  Options o;
  if (const int code = ParseOptions(argc, argv, &o); code != kGoOn) return code;
  if (const int code = CheckOptions(o); code != kGoOn) return code;
  if (o.connect) return sim::Connect(o.connectUrl, o.scenarioPath, o.quiet);
  if (o.serve) {
    // The shared options are copied from the batch fields into the live ones; port, address,
    // token, speed and allow-faults were already written there by their handlers.
    sim::LiveOptions& live = o.live;
    live.design = o.design;
    live.designSet = o.designSet;
    live.robot = o.robot;
    // An empty motion folder becomes ".", the current folder.
    live.motionDir = o.motionDir.empty() ? "." : o.motionDir;
    live.modulePath = o.modulePath;
    live.scenarioPath = o.scenarioPath;
    live.quiet = o.quiet;
    live.log = o.log;
    return sim::Serve(live);
  }
  return sim::RunBatch(o);
}

// What the program printed must have reached standard output whole.
int Finish(int status) {
  // Closing standard output is where a delayed write error, such as a full disk, shows up; closing
  // it here covers the help and version output too.
  std::string why;
  if (files::CloseStandardOutput(&why)) return status;
  std::fprintf(stderr, "quelbor-sim: cannot write standard output: %s\n", why.c_str());
  // A failed close turns success into failure but keeps a status that is already nonzero, such as
  // 2 for a wrong command line.
  return status == 0 ? sim::kFailure : status;
}

}  // namespace

// Every mode's status passes through Finish, so no run reports success when its standard output
// did not arrive whole.
int main(int argc, char** argv) { return Finish(Run(argc, argv)); }
