// quelbor-sim: runs a scenario (or the built-in tour) against the service on
// the deterministic host, tells what happened, and writes the joint angles
// as CSV and as a plot.
#include <unistd.h>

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
#include <vector>

#include "sim/Csv.h"
#include "sim/Demo.h"
#include "sim/Host.h"
#include "sim/Plot.h"
#include "sim/Recorder.h"
#include "sim/Scenario.h"
#include "sim/Trace.h"
#include "sim/Watch.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr const char* kDemoPlot = "quelbor-demo.svg";

const char* const kUsageText =
    "usage: quelbor-sim [--design NAME] [--motion-dir DIR] [--csv FILE|-] [--plot FILE.svg] [--trace FILE|-]\n"
    "                   [--from S] [--to S] [--log] [--quiet] [--strict] [--module PATH] [SCENARIO|-]\n";

const char* const kHelp =
    R"(Runs the joint-motion service on a virtual robot, one scenario line after
the other, and tells what happened, with robot time in seconds (125 frames
per second). With no SCENARIO it runs a built-in tour: the second design
boots, moves joints with "V", "A" and "J", sends one batch and plays two
sample motions, and the plot goes to quelbor-demo.svg.

options:
  --design NAME     robot design the service detects (KTV-3 is the second
                    design, any other name the first); same as a "design"
                    line at the top of the scenario
  --motion-dir DIR  folder of the motion files that "play" names (default:
                    the current folder; the tour uses the built samples)
  --csv FILE|-      every frame as one CSV row: time_s, then per joint its
                    commanded and measured angle in degrees (head_tilt_cmd,
                    head_tilt_meas, ...)
  --plot FILE.svg   the joint angles over time, one panel per body chain,
                    with "GO" and each motion file marked
  --trace FILE|-    every platform event as one JSON line
  --from S, --to S  plot only robot time S to S seconds
  --log             show every line of the service's log in the account
  --quiet           no account and no progress; errors only
  --strict          exit 1 when a frame breached a joint's range or the
                    speed or acceleration limit, or when the service
                    dropped, ignored or refused a command or a motion file
  --version         the program's version
  --module PATH     the service module to load (default: the built one)
  SCENARIO          scenario file, or - for standard input

the scenario language (one command per line, # starts a comment):
  design NAME | design-fails STATUS       before anything else
  fail-open LOCATOR STATUS | fail-vector COUNT STATUS | fail-memory SIZE
  fail-read JOINT | fail-fopen NAME | short-read NAME
  boot                 init, start, and run until the robot stands ("GO")
  init | start | stop | destroy
  pose JOINT DEGREES   a hand moves a joint (JOINT: key such as 11, or locator)
  mover L KEY VALUE    4-byte joint command: J target (0.01 deg),
                       V speed (0.01 deg/s), A acceleration (0.01 deg/s2)
  play NAME COUNT [FRAMES]   16-byte motion-file command
  batch V1 ... V54     108-byte batch: 18 targets, 18 speeds, 18 accelerations
  send mover|batch HEX raw bytes on a command connection
  ready [N]            N ready signals of the virtual robot
  run [MAX]            ready signals while the robot holds a command vector
                       (it counts signals, not time: a vector is 1 to 16 frames)
  wait SECONDS         robot time passes, vectors or not

examples:
  quelbor-sim                                   the tour, plot in quelbor-demo.svg
  quelbor-sim walk.scn --csv walk.csv --plot walk.svg
  quelbor-sim --motion-dir motions/ dance.scn --quiet --csv -
  quelbor-sim --design ERS-1 --trace - boot.scn | grep '"start"'
  printf 'boot\nmover J 11 3000\nrun\n' | quelbor-sim - --plot leg.svg

The account also tells what the service lets through without a word: the
first frame per joint and motion that leaves the joint's range or is faster
or sharper than 600 deg/s or 20000 deg/s2 (the limits of quelbor-mtn lint),
the approach before each motion, and where a joint sent by "J" came to rest
when that is short of its target.

exit status: 0 success, 1 failure (a scenario error, a file that cannot be
read or written, a service that cannot be loaded, and with --strict a breach
or a refused command), 2 wrong command line
)";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "quelbor-sim: %s\n%sTry 'quelbor-sim --help' for the options and examples.\n", problem.c_str(),
               kUsageText);
  return kUsage;
}

int Fail(const std::string& problem) {
  std::fprintf(stderr, "quelbor-sim: %s\n", problem.c_str());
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

// The runner numbers lines within the text it is given; it is given one at a time.
std::string AtLine(const std::string& error, const std::string& name, int line) {
  const std::string prefix = name + ":1: ";
  if (error.rfind(prefix, 0) != 0) return error;
  return name + ":" + std::to_string(line) + ": " + error.substr(prefix.size());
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

bool SecondsOption(const std::string& text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v >= 0) || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool EndsWithSvg(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".svg";
}

struct Options {
  std::string design, motionDir, tracePath, modulePath, scenarioPath, csvPath, plotPath;
  bool designSet = false, motionDirSet = false, haveScenario = false, quiet = false, log = false, strict = false;
  double from = 0, to = -1;  // the plot's window in seconds; to < 0: the end
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (arg == "--version") {
      std::printf("quelbor-sim %s\n", QUELBOR_VERSION);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsageText, stdout);
      std::fputs("\n", stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--design") {
      if (!value(&o.design)) return Usage("--design needs a NAME, e.g. --design KTV-3");
      o.designSet = true;
    } else if (arg == "--motion-dir") {
      if (!value(&o.motionDir)) return Usage("--motion-dir needs a DIR");
      o.motionDirSet = true;
    } else if (arg == "--trace") {
      if (!value(&o.tracePath)) return Usage("--trace needs a FILE or -");
    } else if (arg == "--csv") {
      if (!value(&o.csvPath)) return Usage("--csv needs a FILE or -");
    } else if (arg == "--plot") {
      if (!value(&o.plotPath)) return Usage("--plot needs a FILE, e.g. --plot run.svg");
    } else if (arg == "--module") {
      if (!value(&o.modulePath)) return Usage("--module needs a PATH");
    } else if (arg == "--quiet" || arg == "-q") {
      o.quiet = true;
    } else if (arg == "--log") {
      o.log = true;
    } else if (arg == "--strict") {
      o.strict = true;
    } else if (arg == "--from" || arg == "--to") {
      std::string text;
      if (!value(&text) || !SecondsOption(text, arg == "--from" ? &o.from : &o.to)) {
        return Usage(arg + " needs a time in seconds, e.g. " + arg + " 12.5");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (o.haveScenario) {
      return Usage("more than one scenario given");
    } else {
      o.scenarioPath = arg;
      o.haveScenario = true;
    }
  }
  if (o.designSet &&
      (o.design.empty() || o.design.size() > 31 || o.design.find_first_of(" \t\r\n\v\f#") != std::string::npos)) {
    return Usage("--design NAME must be one word of 1 to 31 characters");
  }
  if (o.designSet && !o.haveScenario) {
    return Usage("the tour runs the second design (KTV-3); give a SCENARIO to run --design " + o.design);
  }
  if (o.tracePath == "-" && o.csvPath == "-") return Usage("--trace - and --csv - cannot both take standard output");
  if (o.plotPath == "-") return Usage("--plot needs a FILE; the plot cannot go to standard output");
  if (!o.plotPath.empty() && !EndsWithSvg(o.plotPath)) {
    return Usage("--plot writes SVG; name the file FILE.svg, not " + o.plotPath +
                 " (a browser or 'rsvg-convert' turns it into a PNG)");
  }
  if (o.to >= 0 && o.to <= o.from) return Usage("--to must come after --from");
  if (o.motionDirSet && !std::filesystem::is_directory(o.motionDir)) {
    return Fail("--motion-dir " + o.motionDir + " is not a folder");
  }

  // The scenario's text, or the tour.
  std::string text = sim::kDemoTour;
  std::string name = "tour";
  if (o.haveScenario) {
    std::stringstream buffer;
    if (o.scenarioPath == "-") {
      buffer << std::cin.rdbuf();
      name = "<stdin>";
    } else {
      std::ifstream in(o.scenarioPath, std::ios::binary);
      if (!in) return Fail("cannot read " + o.scenarioPath + ": " + std::strerror(errno));
      buffer << in.rdbuf();
      name = o.scenarioPath;
    }
    text = buffer.str();
  } else {
    if (!o.motionDirSet) {
      o.motionDir = DemoMotionDirectory();
      std::error_code ec;
      for (const char* motion : sim::kDemoMotions) {
        if (!std::filesystem::is_regular_file(o.motionDir + "/" + motion, ec)) {
          return Fail("the tour needs the sample motions, and " + o.motionDir + "/" + motion +
                      " is missing: build them with 'cmake --build <build folder> --target mtn_samples', or give "
                      "--motion-dir with the folder of the second design's samples");
        }
      }
    }
    if (o.plotPath.empty()) o.plotPath = kDemoPlot;
  }
  if (o.motionDir.empty()) o.motionDir = ".";

  // The outputs, opened before the run so that a bad path fails at once.
  const auto open = [](const std::string& path, std::FILE** file) {
    if (path.empty()) return true;
    *file = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    return *file != nullptr;
  };
  std::FILE* traceFile = nullptr;
  std::FILE* csvFile = nullptr;
  std::FILE* plotFile = nullptr;
  const std::string writeHint = " (is the folder there and writable?)";
  if (!open(o.tracePath, &traceFile)) {
    return Fail("cannot write " + o.tracePath + ": " + std::strerror(errno) + writeHint);
  }
  if (!open(o.csvPath, &csvFile)) return Fail("cannot write " + o.csvPath + ": " + std::strerror(errno) + writeHint);
  if (!open(o.plotPath, &plotFile)) {
    return Fail("cannot write " + o.plotPath + ": " + std::strerror(errno) +
                (o.haveScenario ? writeHint : " (give --plot FILE to write the tour's plot elsewhere)"));
  }
  static char traceBuffer[1 << 20];
  static char csvBuffer[1 << 20];
  if (traceFile != nullptr) std::setvbuf(traceFile, traceBuffer, _IOFBF, sizeof(traceBuffer));
  if (csvFile != nullptr && csvFile != traceFile) std::setvbuf(csvFile, csvBuffer, _IOFBF, sizeof(csvBuffer));

  // The account goes to standard output unless the trace or the CSV takes it.
  std::FILE* accountOut = o.quiet ? nullptr : (traceFile == stdout || csvFile == stdout) ? stderr : stdout;
  Progress progress(!o.quiet && ::isatty(STDERR_FILENO) != 0);
  const auto say = [&](const std::string& line) {
    if (accountOut == nullptr) return;
    progress.Erase();
    std::fprintf(accountOut, "%s\n", line.c_str());
    if (accountOut == stdout && ::isatty(STDOUT_FILENO)) std::fflush(stdout);
  };
  const auto account = [&](uint64_t frame, const std::string& line) {
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "%9.3f s  ", static_cast<double>(frame) / sim::kFramesPerSecond);
    say(stamp + line);
  };

  say(o.haveScenario ? "quelbor-sim: " + name
                     : "quelbor-sim tour: the second design boots, moves joints one by one and in a batch, and plays "
                       "two sample motions");

  std::vector<std::string> lines;
  // A final newline ends the last line; it does not begin another.
  for (size_t pos = 0; pos < text.size() || (pos == 0 && text.empty());) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }

  int status = 0;
  std::string error;
  sim::Trace trace;
  trace.SetFile(traceFile);
  uint64_t frames = 0;
  uint64_t rows = 0;
  uint64_t breaches = 0, refusals = 0;
  sim::Plot plot;
  plot.SetWindow(static_cast<uint64_t>(std::llround(o.from * sim::kFramesPerSecond)),
                 o.to < 0 ? UINT64_MAX : static_cast<uint64_t>(std::llround(o.to * sim::kFramesPerSecond)));
  std::vector<uint64_t> goFrames;
  std::vector<sim::MotionSpan> motions;
  std::string design;
  {
    sim::Host host(trace);
    host.SetMotionDirectory(o.motionDir);
    host.SetModulePath(o.modulePath);
    sim::Recorder recorder(host, account);
    recorder.ShowLog(o.log);
    sim::Watch watch([&](uint64_t frame, const std::string& line) { recorder.Note(frame, line); }, &recorder.Motions());
    recorder.SetWatch(&watch);
    recorder.AddSink(&watch);
    sim::CsvWriter csv(csvFile);
    if (csvFile != nullptr) recorder.AddSink(&csv);
    if (plotFile != nullptr) recorder.AddSink(&plot);
    trace.SetListener([&](const sim::Event& e) {
      recorder.OnEvent(e);
      progress.Tick(e.frame);
    });

    sim::ScenarioRunner runner(host);
    bool ok = !o.designSet || runner.Run("design " + o.design, "--design", &error);
    int lineNumber = 0;
    for (const std::string& line : lines) {
      if (!ok) break;
      ++lineNumber;
      progress.Line(lineNumber, static_cast<int>(lines.size()));
      recorder.BeforeLine(line);
      ok = runner.Run(line, name, &error);
      recorder.AfterLine(ok);
      if (!ok) error = AtLine(error, name, lineNumber);
    }
    if (ok && !runner.Finish(&error)) {
      ok = false;
      error = AtLine(error, name, lineNumber);
    }
    recorder.Finish();
    trace.SetListener(nullptr);
    progress.Erase();
    frames = recorder.Frames();
    rows = recorder.Rows();
    goFrames = recorder.GoFrames();
    motions = recorder.Motions();
    breaches = watch.Breaches();
    refusals = recorder.Refusals();
    design = host.designFailure() != oSUCCESS ? "unknown (query failed)" : host.design();
    if (!ok) {
      std::fprintf(stderr, "%s\n", error.c_str());
      if (error.find("cannot load the service") != std::string::npos) {
        std::fprintf(stderr,
                     "quelbor-sim: build the service module (cmake --build <build folder> --target quelbor_service) "
                     "or give --module PATH\n");
      } else {
        std::fprintf(stderr,
                     "quelbor-sim: the scenario stopped at this line; 'quelbor-sim --help' lists its commands\n");
      }
      status = kFailure;
    }
  }

  account(frames, "end: " + Seconds(frames) + " s of robot time, " + std::to_string(frames) + " frames");
  if (traceFile != nullptr && (std::fflush(traceFile) != 0 || std::ferror(traceFile) != 0)) {
    status = Fail("writing " + o.tracePath + " failed");
  }
  if (csvFile != nullptr) {
    if (std::fflush(csvFile) != 0 || std::ferror(csvFile) != 0) {
      status = Fail("writing " + o.csvPath + " failed");
    } else if (csvFile != stdout) {
      say("CSV: " + o.csvPath + " (" + std::to_string(rows) + " rows, one per frame)");
    }
  }
  if (plotFile != nullptr) {
    std::string subtitle =
        "design " + design + ", " + Seconds(frames) + " s of robot time (" + std::to_string(frames) + " frames)";
    if (o.from > 0 || o.to >= 0) {
      subtitle += "; shown from " + Seconds(static_cast<uint64_t>(std::llround(o.from * sim::kFramesPerSecond))) +
                  " s to " +
                  (o.to >= 0 ? Seconds(static_cast<uint64_t>(std::llround(o.to * sim::kFramesPerSecond))) + " s"
                             : std::string("the end"));
    }
    const sim::PlotText labels{"quelbor-sim: " + name, subtitle, ""};
    if (!plot.Write(plotFile, labels, goFrames, motions, frames) || std::fclose(plotFile) != 0) {
      status = Fail("writing " + o.plotPath + " failed");
    } else {
      say("plot: " + o.plotPath);
    }
  }
  if (o.strict && (breaches > 0 || refusals > 0)) {
    status = Fail("--strict: " + std::to_string(breaches) + " breach(es) of a joint's range or of the speed or " +
                  "acceleration limit; " + std::to_string(refusals) +
                  " command(s) or motion file(s) that the service dropped, ignored or refused");
  }
  if (traceFile != nullptr && traceFile != stdout) std::fclose(traceFile);
  if (csvFile != nullptr && csvFile != stdout) std::fclose(csvFile);
  return status;
}
