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
#include "sim/outputs/Outputs.h"
#include "sim/scenario/Demo.h"
#include "sim/scenario/Recorder.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/Session.h"

namespace sim {

int Fail(const std::string& problem) {
  std::fprintf(stderr, "quelbor-sim: %s\n", sim::Printable(problem).c_str());
  return kFailure;
}

uint64_t FrameAt(double seconds) {
  constexpr double kLatest = 1e6 * 365.25 * 86400 * sim::kFramesPerSecond;
  return static_cast<uint64_t>(std::llround(std::min(seconds * sim::kFramesPerSecond, kLatest)));
}

namespace {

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
    for (const OutputKind& kind : OutputKinds()) o->*kind.path = OutputPath(kind, *o);
  }
  if (o->motionDir.empty()) o->motionDir = ".";
  return kGoOn;
}

// The output files, opened before the run so that a bad path fails at once.
// Each is written to a temporary file that lands at the end, whole.
struct OpenOutput {
  const OutputKind* kind = nullptr;
  std::string path;
  std::vector<char> buffer;  // before the file: it outlives the stream's last flush
  files::OutputFile file;
  std::FILE* stream = nullptr;
  std::unique_ptr<Output> output;
};
using Outputs = std::vector<std::unique_ptr<OpenOutput>>;

int OpenOutputs(const BatchOptions& o, Outputs* out) {
  bool stdoutBuffered = false;
  for (const OutputKind& kind : OutputKinds()) {
    const std::string& path = o.*kind.path;
    if (path.empty()) continue;
    auto open = std::make_unique<OpenOutput>();
    open->kind = &kind;
    open->path = path;
    if (path == "-") {
      open->stream = stdout;
    } else if (std::string why; open->file.Open(path, &why)) {
      open->stream = open->file.stream();
    } else {
      return Fail(
          "cannot write " + path + ": " + why +
          (o.haveScenario || kind.tourFile == nullptr
               ? " (is the folder there and writable?)"
               : " (give " + std::string(kind.option) + " FILE to write the tour's " + kind.noun + " elsewhere)"));
    }
    // Rows come a frame at a time: write them in large blocks. Standard
    // output is flushed at the program's exit, so its buffer lives as long.
    if (open->stream == stdout) {
      static char stdoutBuffer[1 << 20];
      if (!stdoutBuffered) std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof(stdoutBuffer));
      stdoutBuffered = true;
    } else {
      open->buffer.resize(1 << 20);
      std::setvbuf(open->stream, open->buffer.data(), _IOFBF, open->buffer.size());
    }
    open->output = kind.make(open->stream, o);
    out->push_back(std::move(open));
  }
  return kGoOn;
}

bool OnStdout(const Outputs& out) {
  return std::any_of(out.begin(), out.end(), [](const auto& open) { return open->stream == stdout; });
}

// The account of the run: on standard output, unless the trace or the CSV
// takes it; the progress line is erased before each of its lines.
class Account {
 public:
  Account(const BatchOptions& o, const Outputs& out)
      : out_(o.quiet         ? nullptr
             : OnStdout(out) ? stderr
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
  RunSummary summary;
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

// Before the run, each output weighs the robot time that the waits ask for:
// the view refuses what a page cannot hold, the CSV warns of its size. Lines
// that do not read count for nothing: the run stops at them.
int CheckLength(const Outputs& out, const sim::ScenarioRunner& runner, const std::vector<std::string_view>& lines) {
  double waited = 0;
  for (const std::string_view line : lines) {
    sim::Command c;
    std::string reason;
    if (runner.Read(line, &c, &reason) && c.row != nullptr && c.verb == sim::Verb::kWait) waited += c.value;
  }
  const std::string length = Seconds(FrameAt(waited)) + " s of robot time";
  for (const auto& open : out) {
    if (const std::string refusal = open->output->Check(waited * sim::kFramesPerSecond, length); !refusal.empty()) {
      return Fail(refusal);
    }
  }
  return kGoOn;
}

// Runs the scenario line by line in one session: the host, the account
// and its watch, and the outputs joined to it.
RunResult RunScenario(const BatchOptions& o, const std::string& text, const std::string& name, const Outputs& out,
                      Account& account) {
  const std::vector<std::string_view> lines = sim::SplitLines(text);
  RunResult result;
  std::string error;
  sim::Trace trace;
  sim::Session session(trace, [&](uint64_t frame, const std::string& line) {
    for (const auto& open : out) open->output->Event(frame, line);
    account.At(frame, line);
  });
  if (const int code = CheckLength(out, session.runner(), lines); code != kGoOn) {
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
  session.OnEvent([&](const sim::Event& e) { account.progress().Tick(e.frame); });
  for (const auto& open : out) open->output->Attach(session);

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
  RunSummary& run = result.summary;
  run.name = name;
  run.frames = recorder.Frames();
  run.rows = recorder.Rows();
  run.goFrames = recorder.GoFrames();
  run.motions = recorder.Motions();
  run.design = host.designFailure() != oSUCCESS ? "unknown (query failed)" : host.design();
  run.designId = session.Design();
  result.findings = session.findings();
  if (!ok) {
    ExplainFailure(error);
    result.status = kFailure;
  }
  return result;
}

// Finishes the outputs and says where they went; the exit status.
int CloseOutputs(const BatchOptions& o, Outputs& out, const RunResult& result, Account& account) {
  const RunSummary& run = result.summary;
  int status = result.status;
  const std::string end = "end: " + Seconds(run.frames) + " s of robot time, " + std::to_string(run.frames) + " frames";
  for (const auto& open : out) open->output->Event(run.frames, end);
  account.At(run.frames, end);
  // A file lands whole, or the old one stays; standard output is checked at the program's end.
  for (const auto& open : out) {
    const Finished finished = open->output->Finish(run);
    if (!finished.failure.empty()) {
      status = Fail(finished.failure);
      continue;
    }
    std::string why;
    if (open->file.IsOpen() && !open->file.Commit(&why)) {
      status = Fail("writing " + open->path + " failed: " + why + "; the file was left as it was");
      continue;
    }
    if (finished.written && open->kind->noun != nullptr && open->stream != stdout) {
      account.Say(std::string(open->kind->noun) + ": " + sim::Printable(open->path) + finished.note);
    }
  }
  if (o.strict && result.findings.Total() > 0) {
    // Quiet, the account is not there to say what failed: its first line of each kind is.
    if (o.quiet) {
      std::vector<std::pair<uint64_t, std::string>> first;
      for (int k = 0; k < static_cast<int>(sim::Finding::kCount); ++k) {
        const auto kind = static_cast<sim::Finding>(k);
        if (result.findings.Count(kind) > 0) {
          first.emplace_back(result.findings.FirstFrame(kind), result.findings.First(kind));
        }
      }
      std::stable_sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      // One line may tell two kinds (a speed and an acceleration): it is printed once.
      for (size_t i = 0; i < first.size(); ++i) {
        if (i > 0 && first[i] == first[i - 1]) continue;
        std::fprintf(stderr, "%s\n", (Stamp(first[i].first) + first[i].second).c_str());
      }
    }
    status = Fail("--strict: " + result.findings.Summary());
  }
  return status;
}

}  // namespace

std::string OutputClash(const BatchOptions& o) {
  const std::span<const OutputKind> kinds = OutputKinds();
  for (size_t i = 0; i < kinds.size(); ++i) {
    const std::string a = OutputPath(kinds[i], o);
    if (a.empty() || a == "-") continue;
    if (o.haveScenario && o.scenarioPath != "-" && files::SameFile(a, o.scenarioPath)) {
      return std::string(kinds[i].option) + " " + a + " is the scenario; give the output another name";
    }
    for (size_t j = i + 1; j < kinds.size(); ++j) {
      const std::string b = OutputPath(kinds[j], o);
      if (b.empty() || b == "-" || !files::SameFile(a, b)) continue;
      // "(the tour's plot and view go to quelbor-demo.svg and quelbor-demo.html unless given)"
      std::string nouns, files;
      for (const OutputKind& kind : kinds) {
        if (o.haveScenario || kind.tourFile == nullptr) continue;
        nouns += (nouns.empty() ? "" : " and ") + std::string(kind.noun);
        files += (files.empty() ? "" : " and ") + std::string(kind.tourFile);
      }
      return std::string(kinds[i].option) + " and " + kinds[j].option + " both name " + a +
             (nouns.empty() ? "" : " (the tour's " + nouns + " go to " + files + " unless given)") +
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
  const RunResult run = RunScenario(o, text, name, out, account);
  if (run.refused) return run.status;
  return CloseOutputs(o, out, run, account);
}

}  // namespace sim
