// What a batch run writes besides its account. Each kind of output is a row
// of kOutputKinds: its option, the file the tour writes unless told, and how
// to make it. A new output is a writer of its own and a row here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "service/Design.h"
#include "sim/scenario/RowSink.h"

namespace sim {

struct BatchOptions;
class Session;

// What a finished run leaves for the outputs.
struct RunSummary {
  std::string name;    // the scenario's, as the account shows it
  std::string design;  // as the robot named it
  DesignId designId = DesignId::kSecond;
  uint64_t frames = 0;
  uint64_t rows = 0;
  std::vector<uint64_t> goFrames;
  std::vector<MotionSpan> motions;
};

// What an output has to say once written.
struct Finished {
  std::string failure;  // not empty: nothing was written, and this is why
  bool written = true;  // false: its stream failed, and the file does not land
  std::string note;     // after the account's "plot: FILE", such as " (cut ...)"
};

// One output of a run, open on its stream.
class Output {
 public:
  virtual ~Output() = default;
  // Joins the run before its first line: a sink of the recorder, the
  // trace's file, a hook on the events.
  virtual void Attach(Session& session) = 0;
  // Each account line, with its frame, as the run tells it.
  virtual void Event(uint64_t frame, const std::string& line) {
    (void)frame;
    (void)line;
  }
  // Before the run, with the robot time its waits ask for (`frames`, and as
  // text): empty, or why the run is refused.
  virtual std::string Check(double frames, const std::string& length) {
    (void)frames;
    (void)length;
    return std::string();
  }
  // After the run: writes what is left.
  virtual Finished Finish(const RunSummary& run) = 0;
};

struct OutputKind {
  const char* option;               // "--csv"
  const char* noun;                 // "CSV": the account says "CSV: FILE"; null says nothing
  std::string BatchOptions::*path;  // where the options put its file; empty: not asked for
  const char* tourFile;             // what the tour writes unless told; null: nothing
  std::unique_ptr<Output> (*make)(std::FILE* stream, const BatchOptions& o);
};

// In the order the account tells them.
std::span<const OutputKind> OutputKinds();

// The file an output goes to: what the options say, else the tour's own.
std::string OutputPath(const OutputKind& kind, const BatchOptions& o);

}  // namespace sim
