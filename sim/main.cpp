// quelbor-sim: runs a scenario (or the built-in tour) against the service on
// the deterministic host, tells what happened, and writes the joint angles
// as CSV and as a plot.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/host/Host.h"
#include "sim/host/Joints.h"
#include "sim/host/Printable.h"
#include "sim/host/Trace.h"
#include "sim/live/Live.h"
#include "sim/live/Server.h"
#include "sim/outputs/Csv.h"
#include "sim/outputs/Plot.h"
#include "sim/outputs/View.h"
#include "sim/scenario/Demo.h"
#include "sim/scenario/Recorder.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/Session.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr const char* kDemoPlot = "quelbor-demo.svg";
constexpr const char* kDemoView = "quelbor-demo.html";

struct Options {
  std::string design, motionDir, tracePath, modulePath, scenarioPath, csvPath, plotPath, viewPath, robot;
  bool designSet = false, motionDirSet = false, haveScenario = false, quiet = false, log = false, strict = false;
  bool version = false;
  double from = 0, to = -1;  // the plot's window in seconds; to < 0: the end
  std::string failure;       // a value that fails the run (status 1) rather than the command line
  // Live use.
  bool serve = false;
  std::string connectUrl;
  bool connect = false;  // --connect given, even with an empty URL
  sim::LiveOptions live;
  std::vector<std::string> given;  // the options named, for the modes they belong to
};

// A time in seconds, 0 or more; the problem with it, or empty.
std::string SecondsValue(const char* option, const std::string& text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v >= 0) || !std::isfinite(v)) {
    return std::string(option) + " needs a time in seconds, e.g. " + option + " 12.5";
  }
  *out = v;
  return std::string();
}

// Whether a file name ends with `extension` (".svg"), in any case.
bool HasExtension(const std::string& path, std::string_view extension) {
  if (path.size() < extension.size()) return false;
  std::string ext = path.substr(path.size() - extension.size());
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == extension;
}

// What the program does: a batch run, the live server, or the line client.
enum Mode : unsigned { kBatch = 1, kServe = 2, kConnect = 4 };

// One command-line option: its name (and short name), the value it takes
// (empty for a flag), the modes it belongs to, its help, and what it does to
// the options. A handler returns the problem with its value, or empty.
struct Option {
  const char* name;
  const char* shortName;
  const char* value;
  unsigned modes;
  const char* help;  // lines after the first are indented under it
  std::string (*set)(Options& o, const std::string& value);
};

bool ParseNumber(const std::string& text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

const Option kOptions[] = {
    {"--design", nullptr, "NAME", kBatch | kServe,
     "robot design the service detects (KTV-3 is the second\ndesign, any other name the first), taken as given;\n"
     "same as a \"design\" line at the top of the scenario",
     [](Options& o, const std::string& v) {
       o.design = v;
       o.designSet = true;
       return std::string();
     }},
    {"--robot", nullptr, "ideal|physics", kBatch | kServe,
     "the robot the service drives: ideal (the default) follows\nevery frame exactly; physics simulates the design's\n"
     "robot description, with servos, under gravity on the\nground; same as a \"robot\" line",
     [](Options& o, const std::string& v) {
       o.robot = v;
       return v == "ideal" || v == "physics" ? std::string() : std::string("--robot needs ideal or physics");
     }},
    {"--motion-dir", nullptr, "DIR", kBatch | kServe,
     "folder of the motion files that \"play\" names (default:\nthe current folder; the tour uses the built samples)",
     [](Options& o, const std::string& v) {
       o.motionDir = v;
       o.motionDirSet = true;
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
    {"--from", nullptr, "S", kBatch, "the plot begins at S seconds of robot time (with --plot,\nor the tour's plot)",
     [](Options& o, const std::string& v) { return SecondsValue("--from", v, &o.from); }},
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
    {"--quiet", "-q", "", kBatch | kServe, "no account and no progress; errors only",
     [](Options& o, const std::string&) {
       o.quiet = true;
       return std::string();
     }},
    {"--strict", nullptr, "", kBatch,
     "exit 1 when a frame breached a joint's range or the\nspeed or acceleration limit, or when the service\n"
     "dropped, ignored or refused a command or a motion file",
     [](Options& o, const std::string&) {
       o.strict = true;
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
       if (!ParseNumber(v, 0, 65535, &n) || n != static_cast<int>(n))
         return std::string("--port needs a number from 0 to 65535");
       o.live.port = static_cast<int>(n);
       return std::string();
     }},
    {"--listen", nullptr, "ADDR", kServe,
     "with --serve: the one IPv4 or IPv6 address to listen on\n(default 127.0.0.1; beyond loopback it warns)",
     [](Options& o, const std::string& v) {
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
       o.connectUrl = v;
       o.connect = true;
       return v.empty() ? std::string("--connect: missing URL; give the address that quelbor-sim --serve printed")
                        : std::string();
     }},
};

// What a missing value says, per option.
const char* ValueHint(const Option& option) {
  const std::string name = option.name;
  if (name == "--design") return "a NAME, e.g. --design KTV-3";
  if (name == "--plot") return "a FILE, e.g. --plot run.svg";
  if (name == "--view") return "a FILE, e.g. --view run.html";
  if (name == "--robot") return "ideal or physics";
  if (name == "--from" || name == "--to") return "a time in seconds, e.g. 12.5";
  if (name == "--connect") return "the URL that the server printed";
  if (name == "--port") return "a number from 0 to 65535";
  if (name == "--listen") return "an address, e.g. 127.0.0.1, ::1 or 0.0.0.0";
  if (name == "--token") return "a token of 8 to 128 letters, digits, '.', '_', '~' or '-'";
  if (name == "--speed") return "a factor from 0.01 to 100";
  if (std::string(option.value) == "FILE|-") return "a FILE or -";
  return option.value[0] == 'D' ? "a DIR" : "a PATH";
}

std::string UsageText() {
  std::string out = "usage: quelbor-sim";
  size_t column = out.size();
  for (const Option& option : kOptions) {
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
that leaves the joint's range or is faster or sharper than 600 deg/s or
20000 deg/s2 (the limits of quelbor-mtn lint), the approach before each
motion, and where a joint sent by "J" came to rest when that is short of its
target. Before "GO" it tells the start-up's own frames as notes. With
--strict --quiet, standard error gets the first line of each failing kind.

exit status: 0 success, 1 failure (a scenario error, a file that cannot be
read or written, a service that cannot be loaded, and with --strict a breach
or a refused command), 2 wrong command line
)";

std::string HelpText() {
  constexpr size_t kColumn = 20;
  std::string out = UsageText() + "\n" + kAbout + "\noptions:\n";
  for (const Option& option : kOptions) {
    std::string head = std::string("  ") + option.name + (option.value[0] != '\0' ? " " : "") + option.value;
    // A long option takes a line of its own, its help below.
    head += head.size() < kColumn ? std::string(kColumn - head.size(), ' ') : "\n" + std::string(kColumn, ' ');
    std::string help = option.help;
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + kColumn + 1)) {
      help.insert(at + 1, kColumn, ' ');
    }
    out += head + help + "\n";
  }
  out +=
      "  SCENARIO          scenario file, or - for standard input; with --connect,\n"
      "                    the lines to send\n\n";
  out += "the scenario language (one command per line, # starts a comment, a \"quoted\"\nargument may hold blanks):\n";
  out += sim::ScenarioRunner::Help();
  return out + "\n" + kLiveHelp + "\n" + kExamples;
}

// Problems name what the user gave (file names, values) as it stands: printable.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "quelbor-sim: %s\n%sTry 'quelbor-sim --help' for the options and examples.\n",
               sim::Printable(problem).c_str(), UsageText().c_str());
  return kUsage;
}

int Fail(const std::string& problem) {
  std::fprintf(stderr, "quelbor-sim: %s\n", sim::Printable(problem).c_str());
  return kFailure;
}

std::string ProgramDirectory() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// Where the build put the sample motions of the second design: next to the
// program's folder, else where the build was configured.
std::string DemoMotionDirectory() {
  std::vector<std::string> candidates;
  if (const std::string dir = ProgramDirectory(); !dir.empty()) {
    candidates.push_back(dir + "/../samples/" + sim::kDemoSamplesFolder);
  }
#ifdef QUELBOR_SAMPLES_DIR
  candidates.push_back(std::string(QUELBOR_SAMPLES_DIR) + "/" + sim::kDemoSamplesFolder);
#endif
  for (const std::string& dir : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir + "/" + sim::kDemoMotions[0], ec)) return dir;
  }
  return candidates.empty() ? std::string() : candidates.back();
}

// The frame at a robot time in seconds (0 or more); times beyond any run, a
// million years, all stand for that frame.
uint64_t FrameAt(double seconds) {
  constexpr double kLatest = 1e6 * 365.25 * 86400 * sim::kFramesPerSecond;
  return static_cast<uint64_t>(std::llround(std::min(seconds * sim::kFramesPerSecond, kLatest)));
}

std::string Seconds(uint64_t frames) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.3f", static_cast<double>(frames) / sim::kFramesPerSecond);
  return buf;
}

// A line on the terminal that says how far a long run is; redrawn at most
// ten times a second, erased before anything else is written.
class Progress {
 public:
  explicit Progress(bool on) : on_(on), begin_(Clock::now()), last_(begin_) {}
  void Line(int line, int lines) {
    line_ = line;
    lines_ = lines;
  }
  void Tick(uint64_t frame) {
    if (!on_ || (++ticks_ & 255) != 0) return;
    const Clock::time_point now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double wall = std::chrono::duration<double>(now - begin_).count();
    const double robot = static_cast<double>(frame) / sim::kFramesPerSecond;
    std::fprintf(stderr, "\r\033[Kquelbor-sim: line %d of %d, robot time %.1f s (%.0f x real time)", line_, lines_,
                 robot, wall > 0 ? robot / wall : 0.0);
    std::fflush(stderr);
    shown_ = true;
  }
  void Erase() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool on_;
  bool shown_ = false;
  uint64_t ticks_ = 0;
  int line_ = 0;
  int lines_ = 0;
  Clock::time_point begin_;
  Clock::time_point last_;
};

// An account line's time stamp.
std::string Stamp(uint64_t frame) {
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%9.3f s  ", static_cast<double>(frame) / sim::kFramesPerSecond);
  return stamp;
}

constexpr int kGoOn = -1;

// Reads the command line into `o`; kGoOn, or the exit status.
int ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    }
    const Option* option = nullptr;
    for (const Option& candidate : kOptions) {
      if (arg == candidate.name || (candidate.shortName != nullptr && arg == candidate.shortName)) option = &candidate;
    }
    if (option != nullptr) {
      std::string value;
      if (option->value[0] != '\0') {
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
  return kGoOn;
}

Mode ModeOf(const Options& o) { return o.serve ? kServe : o.connect ? kConnect : kBatch; }

// Options that do not go together.
int CheckOptions(const Options& o) {
  if (o.serve && o.connect) return Usage("--serve and --connect are two programs' work; give one");
  const Mode mode = ModeOf(o);
  for (const std::string& name : o.given) {
    for (const Option& option : kOptions) {
      if (name != option.name || (option.modes & mode) != 0) continue;
      if (mode == kBatch) return Usage(name + " goes with --serve");
      return Usage(name + " does not go with " + (mode == kServe ? "--serve" : "--connect"));
    }
  }
  if (mode == kServe && !o.failure.empty()) return Fail(o.failure);
  if (mode != kBatch) return kGoOn;
  if (o.designSet && !o.haveScenario) {
    return Usage("the tour runs the second design (KTV-3); give a SCENARIO to run --design " + o.design);
  }
  if (o.tracePath == "-" && o.csvPath == "-") return Usage("--trace - and --csv - cannot both take standard output");
  if (o.plotPath == "-") return Usage("--plot needs a FILE; the plot cannot go to standard output");
  if (o.viewPath == "-") return Usage("--view needs a FILE; the view cannot go to standard output");
  if (o.to >= 0 && o.to <= o.from) return Usage("--to must come after --from");
  const bool window = std::find(o.given.begin(), o.given.end(), "--from") != o.given.end() ||
                      std::find(o.given.begin(), o.given.end(), "--to") != o.given.end();
  if (window && o.haveScenario && o.plotPath.empty()) {
    return Usage(std::string("--from and --to choose what the plot shows; give --plot FILE.svg too"));
  }
  if (!o.failure.empty()) return Fail(o.failure);
  return kGoOn;
}

// The scenario's text and name, or the tour with its samples and plot.
int ReadScenario(Options* o, std::string* text, std::string* name) {
  *text = sim::kDemoTour;
  *name = "tour";
  if (o->haveScenario) {
    std::stringstream buffer;
    if (o->scenarioPath == "-") {
      buffer << std::cin.rdbuf();
      *name = "<stdin>";
    } else {
      std::ifstream in(o->scenarioPath, std::ios::binary);
      if (!in) return Fail("cannot read " + o->scenarioPath + ": " + std::strerror(errno));
      buffer << in.rdbuf();
      // The name the account, the plot and the scenario's errors show.
      *name = sim::Printable(o->scenarioPath);
    }
    *text = buffer.str();
  } else {
    if (!o->motionDirSet) {
      o->motionDir = DemoMotionDirectory();
      std::error_code ec;
      for (const char* motion : sim::kDemoMotions) {
        if (!std::filesystem::is_regular_file(o->motionDir + "/" + motion, ec)) {
          return Fail("the tour needs the sample motions, and " + o->motionDir + "/" + motion +
                      " is missing: build them with 'cmake --build <build folder> --target mtn_samples', or give "
                      "--motion-dir with the folder of the second design's samples");
        }
      }
    }
    if (o->plotPath.empty()) o->plotPath = kDemoPlot;
    if (o->viewPath.empty()) o->viewPath = kDemoView;
  }
  if (o->motionDir.empty()) o->motionDir = ".";
  return kGoOn;
}

// The output files, opened before the run so that a bad path fails at once.
struct Outputs {
  std::FILE* trace = nullptr;
  std::FILE* csv = nullptr;
  std::FILE* plot = nullptr;
  std::FILE* view = nullptr;
  bool plotExisted = false;  // the plot is opened without emptying it: a run may write none
};

int OpenOutputs(const Options& o, Outputs* out) {
  const auto open = [](const std::string& path, std::FILE** file) {
    if (path.empty()) return true;
    *file = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    return *file != nullptr;
  };
  const std::string writeHint = " (is the folder there and writable?)";
  if (!open(o.tracePath, &out->trace)) {
    return Fail("cannot write " + o.tracePath + ": " + std::strerror(errno) + writeHint);
  }
  if (!open(o.csvPath, &out->csv)) return Fail("cannot write " + o.csvPath + ": " + std::strerror(errno) + writeHint);
  std::error_code ec;
  out->plotExisted = !o.plotPath.empty() && std::filesystem::exists(o.plotPath, ec);
  if (!o.plotPath.empty()) out->plot = std::fopen(o.plotPath.c_str(), "ab");
  if (!o.plotPath.empty() && out->plot == nullptr) {
    return Fail("cannot write " + o.plotPath + ": " + std::strerror(errno) +
                (o.haveScenario ? writeHint : " (give --plot FILE to write the tour's plot elsewhere)"));
  }
  if (!open(o.viewPath, &out->view)) {
    return Fail("cannot write " + o.viewPath + ": " + std::strerror(errno) +
                (o.haveScenario ? writeHint : " (give --view FILE to write the tour's view elsewhere)"));
  }
  static char traceBuffer[1 << 20];
  static char csvBuffer[1 << 20];
  if (out->trace != nullptr) std::setvbuf(out->trace, traceBuffer, _IOFBF, sizeof(traceBuffer));
  if (out->csv != nullptr && out->csv != out->trace) std::setvbuf(out->csv, csvBuffer, _IOFBF, sizeof(csvBuffer));
  return kGoOn;
}

// The account of the run: on standard output, unless the trace or the CSV
// takes it; the progress line is erased before each of its lines.
class Account {
 public:
  Account(const Options& o, const Outputs& out)
      : out_(o.quiet                                      ? nullptr
             : (out.trace == stdout || out.csv == stdout) ? stderr
                                                          : stdout),
        progress_(!o.quiet && ::isatty(STDERR_FILENO) != 0) {}

  void Say(const std::string& line) {
    if (out_ == nullptr) return;
    progress_.Erase();
    std::fprintf(out_, "%s\n", line.c_str());
    if (out_ == stdout && ::isatty(STDOUT_FILENO)) std::fflush(stdout);
  }
  void At(uint64_t frame, const std::string& line) { Say(Stamp(frame) + line); }
  Progress& progress() { return progress_; }

 private:
  std::FILE* out_;
  Progress progress_;
};

// What a run leaves for the outputs.
struct RunResult {
  int status = 0;
  uint64_t frames = 0;
  uint64_t rows = 0;
  std::vector<uint64_t> goFrames;
  std::vector<sim::MotionSpan> motions;
  std::string design;
  bool secondDesign = true;
  sim::Findings findings;  // breaches and refusals, as the account told them
};

void ExplainFailure(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  if (error.find("cannot load the service") != std::string::npos) {
    std::fprintf(stderr,
                 "quelbor-sim: build the service module (cmake --build <build folder> --target quelbor_service) "
                 "or give --module PATH\n");
  } else {
    std::fprintf(stderr, "quelbor-sim: the scenario stopped at this line; 'quelbor-sim --help' lists its commands\n");
  }
}

// Runs the scenario line by line in one session: the host, the account
// and its watch, and the CSV rows and the plot as sinks of the recorder.
RunResult RunScenario(const Options& o, const std::string& text, const std::string& name, const Outputs& out,
                      sim::Plot& plot, sim::ViewWriter& view, Account& account) {
  const std::vector<std::string_view> lines = sim::SplitLines(text);
  RunResult result;
  std::string error;
  sim::Trace trace;
  trace.SetFile(out.trace);
  sim::Session session(trace, [&](uint64_t frame, const std::string& line) {
    if (out.view != nullptr) view.Event(frame, line);
    account.At(frame, line);
  });
  sim::Host& host = session.host();
  host.SetMotionDirectory(o.motionDir);
  host.SetModulePath(o.modulePath);
  sim::Recorder& recorder = session.recorder();
  recorder.ShowLog(o.log);
  sim::CsvWriter csv(out.csv);
  if (out.csv != nullptr) recorder.AddSink(&csv);
  if (out.plot != nullptr) recorder.AddSink(&plot);
  if (out.view != nullptr) recorder.AddSink(&view);
  session.OnEvent([&](const sim::Event& e) { account.progress().Tick(e.frame); });

  bool ok = session.Configure(o.robot, o.designSet ? &o.design : nullptr, &error);
  int lineNumber = 0;
  for (const std::string_view line : lines) {
    if (!ok) break;
    ++lineNumber;
    account.progress().Line(lineNumber, static_cast<int>(lines.size()));
    ok = session.Line(line, name, lineNumber, &error);
  }
  ok = session.Finish(ok, &error) && ok;
  account.progress().Erase();
  result.frames = recorder.Frames();
  result.rows = recorder.Rows();
  result.goFrames = recorder.GoFrames();
  result.motions = recorder.Motions();
  result.findings = session.findings();
  result.design = host.designFailure() != oSUCCESS ? "unknown (query failed)" : host.design();
  result.secondDesign = session.SecondDesign();
  if (!ok) {
    ExplainFailure(error);
    result.status = kFailure;
  }
  return result;
}

// Finishes the outputs and says where they went; the exit status.
int CloseOutputs(const Options& o, const std::string& name, const Outputs& out, const RunResult& run,
                 const sim::Plot& plot, sim::ViewWriter& view, Account& account) {
  int status = run.status;
  const std::string end = "end: " + Seconds(run.frames) + " s of robot time, " + std::to_string(run.frames) + " frames";
  if (out.view != nullptr) view.Event(run.frames, end);
  account.At(run.frames, end);
  if (out.trace != nullptr && (std::fflush(out.trace) != 0 || std::ferror(out.trace) != 0)) {
    status = Fail("writing " + o.tracePath + " failed");
  }
  if (out.csv != nullptr) {
    if (std::fflush(out.csv) != 0 || std::ferror(out.csv) != 0) {
      status = Fail("writing " + o.csvPath + " failed");
    } else if (out.csv != stdout) {
      account.Say("CSV: " + sim::Printable(o.csvPath) + " (" + std::to_string(run.rows) + " rows, one per frame)");
    }
  }
  if (out.plot != nullptr) {
    const uint64_t from = FrameAt(o.from);
    const bool cut = o.to >= 0 && FrameAt(o.to) > run.frames;
    const std::string length = Seconds(run.frames) + " s of robot time (" + std::to_string(run.frames) + " frames)";
    if (from > run.frames) {
      std::fclose(out.plot);
      std::error_code ec;
      if (!out.plotExisted) std::filesystem::remove(o.plotPath, ec);
      status = Fail("--from " + Seconds(from) + " s lies after the end of the run, which lasted " + length +
                    "; no plot written");
    } else {
      // Opened without emptying it, in case the window missed the run (a
      // FIFO or a device has nothing to empty).
      const bool emptied = ::ftruncate(::fileno(out.plot), 0) == 0 || errno == EINVAL;
      std::string subtitle = "design " + run.design + ", " + length;
      if (o.from > 0 || o.to >= 0) {
        subtitle += "; shown from " + Seconds(from) + " s to " +
                    (o.to >= 0 && !cut ? Seconds(FrameAt(o.to)) + " s" : "the end, " + Seconds(run.frames) + " s");
      }
      const sim::PlotText labels{"quelbor-sim: " + name, subtitle, ""};
      const bool written = emptied && plot.Write(out.plot, labels, run.goFrames, run.motions, run.frames);
      if (std::fclose(out.plot) != 0 || !written) {
        status = Fail("writing " + o.plotPath + " failed");
      } else {
        account.Say("plot: " + sim::Printable(o.plotPath) +
                    (cut ? " (cut at the end of the run, " + Seconds(run.frames) + " s; --to asked for " +
                               Seconds(FrameAt(o.to)) + " s)"
                         : ""));
      }
    }
  }
  if (out.view != nullptr) {
    const sim::ViewText labels{"quelbor-sim: " + name,
                               "design " + run.design + ", " + Seconds(run.frames) + " s of robot time (" +
                                   std::to_string(run.frames) + " frames)",
                               run.secondDesign};
    if (!view.Write(out.view, labels) || std::fclose(out.view) != 0) {
      status = Fail("writing " + o.viewPath + " failed");
    } else {
      account.Say("view: " + sim::Printable(o.viewPath) + " (open it in a browser)");
    }
  }
  if (o.strict && run.findings.Total() > 0) {
    // Quiet, the account is not there to say what failed: its first line of each kind is.
    if (o.quiet) {
      std::vector<std::pair<uint64_t, std::string>> first;
      for (int k = 0; k < static_cast<int>(sim::Finding::kCount); ++k) {
        const auto kind = static_cast<sim::Finding>(k);
        if (run.findings.Count(kind) > 0) first.emplace_back(run.findings.FirstFrame(kind), run.findings.First(kind));
      }
      std::stable_sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      // One line may tell two kinds (a speed and an acceleration): it is printed once.
      for (size_t i = 0; i < first.size(); ++i) {
        if (i > 0 && first[i] == first[i - 1]) continue;
        std::fprintf(stderr, "%s\n", (Stamp(first[i].first) + first[i].second).c_str());
      }
    }
    status = Fail("--strict: " + run.findings.Summary());
  }
  if (out.trace != nullptr && out.trace != stdout) std::fclose(out.trace);
  if (out.csv != nullptr && out.csv != stdout) std::fclose(out.csv);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int code = ParseOptions(argc, argv, &o); code != kGoOn) return code;
  if (const int code = CheckOptions(o); code != kGoOn) return code;
  if (o.connect) return sim::Connect(o.connectUrl, o.scenarioPath);
  if (o.serve) {
    sim::LiveOptions& live = o.live;
    live.design = o.design;
    live.designSet = o.designSet;
    live.robot = o.robot;
    live.motionDir = o.motionDir.empty() ? "." : o.motionDir;
    live.modulePath = o.modulePath;
    live.scenarioPath = o.scenarioPath;
    live.quiet = o.quiet;
    live.log = o.log;
    return sim::Serve(live);
  }
  std::string text, name;
  if (const int code = ReadScenario(&o, &text, &name); code != kGoOn) return code;
  Outputs out;
  if (const int code = OpenOutputs(o, &out); code != kGoOn) return code;

  Account account(o, out);
  account.Say(o.haveScenario ? "quelbor-sim: " + name
                             : "quelbor-sim tour: the second design boots, moves joints one by one and in a batch, "
                               "plays two sample motions and walks");
  sim::Plot plot;
  plot.SetWindow(FrameAt(o.from), o.to < 0 ? UINT64_MAX : FrameAt(o.to));
  sim::ViewWriter view;
  const RunResult run = RunScenario(o, text, name, out, plot, view, account);
  return CloseOutputs(o, name, out, run, plot, view, account);
}
