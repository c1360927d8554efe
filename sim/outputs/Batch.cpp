// The batch run: reads the scenario (or takes the tour), runs it in one
// session and writes the account, the trace, the CSV, the plot and the view.
#include "sim/outputs/Batch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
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
#include "sim/outputs/Csv.h"
#include "sim/outputs/Plot.h"
#include "sim/outputs/View.h"
#include "sim/scenario/Demo.h"
#include "sim/scenario/Recorder.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/Session.h"

namespace sim {

int Fail(const std::string& problem) {
  std::fprintf(stderr, "quelbor-sim: %s\n", sim::Printable(problem).c_str());
  return kFailure;
}

namespace {

constexpr const char* kDemoPlot = "quelbor-demo.svg";
constexpr const char* kDemoView = "quelbor-demo.html";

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

// The scenario's text and name, or the tour with its samples and plot.
int ReadScenario(BatchOptions* o, std::string* text, std::string* name) {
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

int OpenOutputs(const BatchOptions& o, Outputs* out) {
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
  Account(const BatchOptions& o, const Outputs& out)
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
RunResult RunScenario(const BatchOptions& o, const std::string& text, const std::string& name, const Outputs& out,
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
  recorder.SetMaxTilt(o.maxTilt);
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
int CloseOutputs(const BatchOptions& o, const std::string& name, const Outputs& out, const RunResult& run,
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

int RunBatch(BatchOptions o) {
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

}  // namespace sim
