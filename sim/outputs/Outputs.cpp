/*
 * Wraps each writer behind the Output interface so the batch run can treat all kinds alike: Attach
 * joins a writer to the session's trace or recorder, Check weighs the scenario's waited length
 * before anything runs, Event forwards account lines, and Finish writes what is left and returns a
 * Finished with a failure, a note, or both. The kOutputKinds table ties each command-line option
 * to its path in BatchOptions, its noun, its tour file and its factory, and its row order is the
 * order outputs are opened and finished. OutputPath supplies a tour file name when the tour runs
 * and no path was given.
 */
#include "sim/outputs/Outputs.h"

#include <cstdio>
#include <string>

#include "sim/host/Trace.h"
#include "sim/outputs/Batch.h"
#include "sim/outputs/Csv.h"
#include "sim/outputs/Plot.h"
#include "sim/outputs/View.h"
#include "sim/scenario/Session.h"

namespace sim {
namespace {

// Every platform event as a JSON line, written as the run goes.
class TraceOutput final : public Output {
 public:
  explicit TraceOutput(std::FILE* stream) : stream_(stream) {}
  // The trace writes its own lines as events happen, so Finish has nothing left to do.
  void Attach(Session& session) override { session.trace().SetFile(stream_); }
  Finished Finish(const RunSummary&) override { return {}; }

 private:
  std::FILE* stream_;
};

// A CSV of more rows than this (an hour of robot time) is warned of before
// the run; a row of the second design takes about this many bytes.
constexpr uint64_t kCsvWarnRows = 450000;
// At the threshold this comes to about 450000 × 330 bytes, roughly 148.5 MB.
constexpr double kCsvRowBytes = 330;

// One row per frame, written as the run goes.
class CsvOutput final : public Output {
 public:
  explicit CsvOutput(std::FILE* stream) : csv_(stream) {}
  void Attach(Session& session) override { session.recorder().AddSink(&csv_); }
  // Only warns: the empty return lets the run go on. For 900000 frames the message says about 297
  // MB.
  std::string Check(double frames, const std::string& length) override {
    if (frames > static_cast<double>(kCsvWarnRows)) {
      std::fprintf(stderr,
                   "quelbor-sim: warning: the scenario waits %s, so the CSV gets at least %.0f rows (about %.0f MB), "
                   "more than %llu (an hour of robot time)\n",
                   length.c_str(), frames, frames * kCsvRowBytes / 1e6, static_cast<unsigned long long>(kCsvWarnRows));
    }
    return std::string();
  }
  Finished Finish(const RunSummary& run) override {
    Finished f;
    f.note = " (" + std::to_string(run.rows) + " rows, one per frame)";
    return f;
  }

 private:
  CsvWriter csv_;
};

// Each chain's curves over the window that --from and --to ask for.
class PlotOutput final : public Output {
 public:
  PlotOutput(std::FILE* stream, const BatchOptions& o) : stream_(stream), o_(o) {
    // --from GO opens the window when "GO" comes.
    plot_.SetWindow(o.fromGo ? UINT64_MAX : FrameAt(o.from), o.to < 0 ? UINT64_MAX : FrameAt(o.to));
  }
  void Attach(Session& session) override {
    session.recorder().AddSink(&plot_);
    if (!o_.fromGo) return;
    const Recorder& recorder = session.recorder();
    session.OnEvent([this, &recorder](const sim::Event& e) {
      // The window opens at the first "GO", before its row comes.
      if (e.event == "start" && e.text == "GO" && recorder.GoFrames().size() == 1) {
        plot_.SetWindow(e.frame, o_.to < 0 ? UINT64_MAX : FrameAt(o_.to));
      }
    });
  }
  Finished Finish(const RunSummary& run) override {
    Finished f;
    const bool noGo = o_.fromGo && run.goFrames.empty();
    // The start is the --from frame without --from GO, frame 0 when no "GO" came, else the first
    // "GO" frame.
    const uint64_t from = !o_.fromGo ? FrameAt(o_.from) : noGo ? 0 : run.goFrames.front();
    // The plot is cut when --to asks for a frame past the run's last one.
    const bool cut = o_.to >= 0 && FrameAt(o_.to) > run.frames;
    const std::string length = Seconds(run.frames) + " s of robot time (" + std::to_string(run.frames) + " frames)";
    // The checks run in order: no "GO", then --to before "GO", then a start past the end; any
    // failure returns before the plot is written.
    if (noGo) {
      f.failure = "--from GO: the start-up never sent \"GO\" in this run, which lasted " + length + "; no plot written";
    } else if (o_.fromGo && o_.to >= 0 && FrameAt(o_.to) <= from) {
      f.failure =
          "--to " + Seconds(FrameAt(o_.to)) + " s comes before \"GO\" at " + Seconds(from) + " s; no plot written";
    } else if (from > run.frames) {
      f.failure =
          "--from " + Seconds(from) + " s lies after the end of the run, which lasted " + length + "; no plot written";
    }
    if (!f.failure.empty()) return f;
    std::string subtitle = "design " + run.design + ", " + length;
    // The window is named in the subtitle only when an option narrowed it.
    if (o_.from > 0 || o_.fromGo || o_.to >= 0) {
      subtitle += "; shown from " + std::string(o_.fromGo ? "\"GO\" at " : "") + Seconds(from) + " s to " +
                  (o_.to >= 0 && !cut ? Seconds(FrameAt(o_.to)) + " s" : "the end, " + Seconds(run.frames) + " s");
    }
    const PlotText labels{"quelbor-sim: " + run.name, subtitle, ""};
    f.written = plot_.Write(stream_, labels, run.goFrames, run.motions, run.frames);
    if (cut) {
      f.note = " (cut at the end of the run, " + Seconds(run.frames) + " s; --to asked for " + Seconds(FrameAt(o_.to)) +
               " s)";
    }
    return f;
  }

 private:
  std::FILE* stream_;
  // Held by reference, so the options passed to the factory must outlive this output.
  const BatchOptions& o_;
  Plot plot_;
};

// The page that plays the run in 3D, with its events.
class ViewOutput final : public Output {
 public:
  ViewOutput(std::FILE* stream, const BatchOptions& o) : stream_(stream), path_(o.viewPath) {}
  void Attach(Session& session) override { session.recorder().AddSink(&view_); }
  void Event(uint64_t frame, const std::string& line) override { view_.Event(frame, line); }
  std::string Check(double frames, const std::string& length) override {
    // A non-empty return refuses the whole run before it begins; at or below kMaxFrames the view
    // accepts it.
    if (frames <= static_cast<double>(ViewWriter::kMaxFrames)) return std::string();
    return "--view " + path_ + ": the scenario waits " + length + ", and a page holds at most " +
           Seconds(ViewWriter::kMaxFrames) + " s (30 minutes); nothing run. Drop --view, or view a " +
           "shorter scenario; --csv and --plot take any length";
  }
  Finished Finish(const RunSummary& run) override {
    Finished f;
    std::string cutNote;
    // Cut reports that the view kept only its first kMaxFrames frames.
    if (view_.Cut()) {
      cutNote = "; it shows the first " + Seconds(ViewWriter::kMaxFrames) +
                " s of the run: a page holds at most 30 minutes of robot time";
    }
    const ViewText labels{"quelbor-sim: " + run.name,
                          "design " + run.design + ", " + Seconds(run.frames) + " s of robot time (" +
                              std::to_string(run.frames) + " frames)" + cutNote,
                          run.designId};
    f.written = view_.Write(stream_, labels);
    f.note = " (open it in a browser" + cutNote + ")";
    return f;
  }

 private:
  std::FILE* stream_;
  std::string path_;
  ViewWriter view_;
};

// Ignores the options, for kinds whose constructor takes only the stream.
template <typename T>
std::unique_ptr<Output> Make(std::FILE* stream, const BatchOptions&) {
  return std::make_unique<T>(stream);
}

template <typename T>
std::unique_ptr<Output> MakeWithOptions(std::FILE* stream, const BatchOptions& o) {
  return std::make_unique<T>(stream, o);
}

// Fields: option, noun (null for the trace, which the account never names as written), path
// member, tour file, factory. Only the plot and the view have tour files, so the tour writes those
// two by default.
const OutputKind kOutputKinds[] = {
    {"--trace", nullptr, &BatchOptions::tracePath, nullptr, Make<TraceOutput>},
    {"--csv", "CSV", &BatchOptions::csvPath, nullptr, Make<CsvOutput>},
    {"--plot", "plot", &BatchOptions::plotPath, "quelbor-demo.svg", MakeWithOptions<PlotOutput>},
    {"--view", "view", &BatchOptions::viewPath, "quelbor-demo.html", MakeWithOptions<ViewOutput>},
};

}  // namespace

std::span<const OutputKind> OutputKinds() { return kOutputKinds; }

// E.g. the tour with an empty plotPath gets "quelbor-demo.svg"; with a scenario an empty path
// stays empty and that output is not opened.
std::string OutputPath(const OutputKind& kind, const BatchOptions& o) {
  const std::string& given = o.*kind.path;
  return given.empty() && !o.haveScenario && kind.tourFile != nullptr ? kind.tourFile : given;
}

}  // namespace sim
