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
#include <string>
#include <string_view>
#include <vector>

#include "files/OutputFile.h"
#include "sim/host/Host.h"
#include "sim/host/Joints.h"
#include "sim/host/Printable.h"
#include "sim/host/ProgramDirectory.h"
#include "sim/host/Trace.h"
#include "sim/inputs/InputFile.h"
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

// A CSV of more rows than this (an hour of robot time) is warned of before
// the run; a row of the second design takes about this many bytes.
constexpr uint64_t kCsvWarnRows = 450000;
constexpr double kCsvRowBytes = 330;

// The scenario's text and name, or the tour with its samples and plot.
int ReadScenario(BatchOptions* o, std::string* text, std::string* name) {
  *text = sim::kDemoTour;
  *name = "tour";
  if (o->haveScenario) {
    const bool standardInput = o->scenarioPath == "-";
    std::string error;
    if (!(standardInput ? ReadTextStdin(text, &error) : ReadTextFile(o->scenarioPath, text, &error))) {
      // Printable already.
      std::fprintf(stderr, "quelbor-sim: %s\n", error.c_str());
      return kFailure;
    }
    // The name the account, the plot and the scenario's errors show.
    *name = standardInput ? "<stdin>" : sim::Printable(o->scenarioPath);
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
// Each is written to a temporary file that lands at the end, whole.
struct Outputs {
  std::FILE* trace = nullptr;
  std::FILE* csv = nullptr;
  std::FILE* plot = nullptr;
  std::FILE* view = nullptr;
  files::OutputFile traceFile, csvFile, plotFile, viewFile;
};

int OpenOutputs(const BatchOptions& o, Outputs* out) {
  std::string why;
  const auto open = [&why](const std::string& path, files::OutputFile& file, std::FILE** stream) {
    if (path.empty()) return true;
    if (path == "-") {
      *stream = stdout;
      return true;
    }
    if (!file.Open(path, &why)) return false;
    *stream = file.stream();
    return true;
  };
  const std::string writeHint = " (is the folder there and writable?)";
  if (!open(o.tracePath, out->traceFile, &out->trace)) {
    return Fail("cannot write " + o.tracePath + ": " + why + writeHint);
  }
  if (!open(o.csvPath, out->csvFile, &out->csv)) return Fail("cannot write " + o.csvPath + ": " + why + writeHint);
  if (!open(o.plotPath, out->plotFile, &out->plot)) {
    return Fail("cannot write " + o.plotPath + ": " + why +
                (o.haveScenario ? writeHint : " (give --plot FILE to write the tour's plot elsewhere)"));
  }
  if (!open(o.viewPath, out->viewFile, &out->view)) {
    return Fail("cannot write " + o.viewPath + ": " + why +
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
  bool refused = false;  // the run was refused before it began: nothing to write
  uint64_t frames = 0;
  uint64_t rows = 0;
  std::vector<uint64_t> goFrames;
  std::vector<sim::MotionSpan> motions;
  std::string design;
  DesignId designId = DesignId::kSecond;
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

// A run whose waits alone pass what a page holds is refused before it
// begins; a CSV that will pass kCsvWarnRows is warned of. Lines that do not
// read count for nothing: the run stops at them.
int CheckLength(const BatchOptions& o, const Outputs& out, const sim::ScenarioRunner& runner,
                const std::vector<std::string_view>& lines) {
  double waited = 0;
  for (const std::string_view line : lines) {
    sim::Command c;
    std::string reason;
    if (runner.Read(line, &c, &reason) && c.row != nullptr && c.verb == sim::Verb::kWait) waited += c.value;
  }
  const double frames = waited * sim::kFramesPerSecond;
  const std::string length = Seconds(FrameAt(waited)) + " s of robot time";
  if (out.view != nullptr && frames > static_cast<double>(sim::ViewWriter::kMaxFrames)) {
    return Fail("--view " + o.viewPath + ": the scenario waits " + length + ", and a page holds at most " +
                Seconds(sim::ViewWriter::kMaxFrames) + " s (30 minutes); nothing run. Drop --view, or view a " +
                "shorter scenario; --csv and --plot take any length");
  }
  if (out.csv != nullptr && frames > static_cast<double>(kCsvWarnRows)) {
    std::fprintf(stderr,
                 "quelbor-sim: warning: the scenario waits %s, so the CSV gets at least %.0f rows (about %.0f MB), "
                 "more than %llu (an hour of robot time)\n",
                 length.c_str(), frames, frames * kCsvRowBytes / 1e6, static_cast<unsigned long long>(kCsvWarnRows));
  }
  return kGoOn;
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
  if (const int code = CheckLength(o, out, session.runner(), lines); code != kGoOn) {
    result.status = code;
    result.refused = true;
    return result;
  }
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
  session.OnEvent([&](const sim::Event& e) {
    account.progress().Tick(e.frame);
    // --from GO: the plot's window opens at the first "GO", before its row comes.
    if (o.fromGo && e.event == "start" && e.text == "GO" && recorder.GoFrames().size() == 1) {
      plot.SetWindow(e.frame, o.to < 0 ? UINT64_MAX : FrameAt(o.to));
    }
  });

  bool ok = session.Configure(o.robot, o.designSet ? &o.design : nullptr, &error, o.vary);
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
  result.designId = session.Design();
  if (!ok) {
    ExplainFailure(error);
    result.status = kFailure;
  }
  return result;
}

// Finishes the outputs and says where they went; the exit status.
int CloseOutputs(const BatchOptions& o, const std::string& name, Outputs& out, const RunResult& run,
                 const sim::Plot& plot, sim::ViewWriter& view, Account& account) {
  int status = run.status;
  const std::string end = "end: " + Seconds(run.frames) + " s of robot time, " + std::to_string(run.frames) + " frames";
  if (out.view != nullptr) view.Event(run.frames, end);
  account.At(run.frames, end);
  // A file lands whole, or the old one stays; standard output is checked at the program's end.
  std::string why;
  const auto land = [&](files::OutputFile& file, const std::string& path) {
    if (!file.IsOpen() || file.Commit(&why)) return true;
    status = Fail("writing " + path + " failed: " + why + "; the file was left as it was");
    return false;
  };
  land(out.traceFile, o.tracePath);
  if (land(out.csvFile, o.csvPath) && out.csv != nullptr && out.csv != stdout) {
    account.Say("CSV: " + sim::Printable(o.csvPath) + " (" + std::to_string(run.rows) + " rows, one per frame)");
  }
  if (out.plot != nullptr) {
    const bool noGo = o.fromGo && run.goFrames.empty();
    const uint64_t from = !o.fromGo ? FrameAt(o.from) : noGo ? 0 : run.goFrames.front();
    const bool cut = o.to >= 0 && FrameAt(o.to) > run.frames;
    const std::string length = Seconds(run.frames) + " s of robot time (" + std::to_string(run.frames) + " frames)";
    if (noGo) {
      status =
          Fail("--from GO: the start-up never sent \"GO\" in this run, which lasted " + length + "; no plot written");
    } else if (o.fromGo && o.to >= 0 && FrameAt(o.to) <= from) {
      status =
          Fail("--to " + Seconds(FrameAt(o.to)) + " s comes before \"GO\" at " + Seconds(from) + " s; no plot written");
    } else if (from > run.frames) {
      status = Fail("--from " + Seconds(from) + " s lies after the end of the run, which lasted " + length +
                    "; no plot written");
    } else {
      std::string subtitle = "design " + run.design + ", " + length;
      if (o.from > 0 || o.fromGo || o.to >= 0) {
        subtitle += "; shown from " + std::string(o.fromGo ? "\"GO\" at " : "") + Seconds(from) + " s to " +
                    (o.to >= 0 && !cut ? Seconds(FrameAt(o.to)) + " s" : "the end, " + Seconds(run.frames) + " s");
      }
      const sim::PlotText labels{"quelbor-sim: " + name, subtitle, ""};
      // A writer fails only when its stream does, and then the file does not land.
      const bool written = plot.Write(out.plot, labels, run.goFrames, run.motions, run.frames);
      if (land(out.plotFile, o.plotPath) && written) {
        account.Say("plot: " + sim::Printable(o.plotPath) +
                    (cut ? " (cut at the end of the run, " + Seconds(run.frames) + " s; --to asked for " +
                               Seconds(FrameAt(o.to)) + " s)"
                         : ""));
      }
    }
  }
  if (out.view != nullptr) {
    std::string cutNote;
    if (view.Cut()) {
      cutNote = "; it shows the first " + Seconds(sim::ViewWriter::kMaxFrames) +
                " s of the run: a page holds at most 30 minutes of robot time";
    }
    const sim::ViewText labels{"quelbor-sim: " + name,
                               "design " + run.design + ", " + Seconds(run.frames) + " s of robot time (" +
                                   std::to_string(run.frames) + " frames)" + cutNote,
                               run.designId};
    const bool written = view.Write(out.view, labels);
    if (land(out.viewFile, o.viewPath) && written) {
      account.Say("view: " + sim::Printable(o.viewPath) + " (open it in a browser" + cutNote + ")");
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
  return status;
}

}  // namespace

std::string OutputClash(const BatchOptions& o) {
  struct Named {
    const char* option;
    std::string path;
  };
  // The tour writes its plot and view unless told where.
  const bool tour = !o.haveScenario;
  const Named outputs[] = {{"--trace", o.tracePath},
                           {"--csv", o.csvPath},
                           {"--plot", o.plotPath.empty() && tour ? kDemoPlot : o.plotPath},
                           {"--view", o.viewPath.empty() && tour ? kDemoView : o.viewPath}};
  for (size_t i = 0; i < std::size(outputs); ++i) {
    const Named& a = outputs[i];
    if (a.path.empty() || a.path == "-") continue;
    if (o.haveScenario && o.scenarioPath != "-" && files::SameFile(a.path, o.scenarioPath)) {
      return std::string(a.option) + " " + a.path + " is the scenario; give the output another name";
    }
    for (size_t j = i + 1; j < std::size(outputs); ++j) {
      const Named& b = outputs[j];
      if (b.path.empty() || b.path == "-" || !files::SameFile(a.path, b.path)) continue;
      return std::string(a.option) + " and " + b.option + " both name " + a.path +
             (tour ? " (the tour's plot and view go to " + std::string(kDemoPlot) + " and " + kDemoView +
                         " unless given)"
                   : "") +
             "; give each output a file of its own";
    }
  }
  return std::string();
}

int RunBatch(BatchOptions o) {
  files::RemoveTemporariesOnSignal();
  std::string text, name;
  if (const int code = ReadScenario(&o, &text, &name); code != kGoOn) return code;
  Outputs out;
  if (const int code = OpenOutputs(o, &out); code != kGoOn) return code;

  Account account(o, out);
  account.Say(o.haveScenario ? "quelbor-sim: " + name
                             : "quelbor-sim tour: the second design boots, moves joints one by one and in a batch, "
                               "plays two sample motions and walks");
  sim::Plot plot;
  // --from GO opens the window when "GO" comes.
  plot.SetWindow(o.fromGo ? UINT64_MAX : FrameAt(o.from), o.to < 0 ? UINT64_MAX : FrameAt(o.to));
  sim::ViewWriter view;
  const RunResult run = RunScenario(o, text, name, out, plot, view, account);
  if (run.refused) return run.status;
  return CloseOutputs(o, name, out, run, plot, view, account);
}

}  // namespace sim
