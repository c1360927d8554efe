// The commands that write a motion file: make, from its source, and gait,
// a walk with its source beside it.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Columns.h"
#include "Commands.h"
#include "Files.h"
#include "Gait.h"
#include "PlayName.h"
#include "Source.h"
#include "files/OutputFile.h"
#include "mtnwriter/MTNWriter.h"
#include "sim/host/Joints.h"
#include "sim/host/Printable.h"

namespace mtntool {
namespace {

using sim::Printable;

}  // namespace

// Reads the source, refuses an output that is the source itself, picks the design, then builds and
// writes the motion file and reports it. Each failure prints to standard error and returns
// kFailed.
int RunMake(const Args& args) {
  const std::string& sourcePath = args.operand;
  const std::string& output = args.Need("-o", ", the motion file to write");
  std::string text;
  if (!ReadSource(sourcePath, &text)) return kFailed;
  // equivalent sets ec and gives false when either path does not exist, so a new output file
  // passes this check.
  if (std::error_code ec; std::filesystem::equivalent(sourcePath, output, ec)) {
    std::fprintf(stderr, "quelbor-mtn: %s is the source; give -o another file, e.g. %s.mtn\n",
                 Printable(output).c_str(), Printable(BaseName(sourcePath)).c_str());
    return kFailed;
  }
  try {
    const Source source = ParseSource(text);
    std::optional<std::string> designName = source.design;
    // --design takes precedence over the source's own design line.
    if (const std::string* option = args.Find("--design")) designName = *option;
    if (!designName) {
      throw SourceError(0, "no design: add a line such as \"design: KTV-3\" or pass --design NAME");
    }
    const std::optional<DesignId> designId = DesignOf(*designName);
    if (!designId) throw SourceError(0, "design: " + sim::NoSuchDesign(*designName));
    const mtn::MotionSpec motionSpec = BuildMotion(source, *designId, BaseName(sourcePath));
    const std::vector<uint8_t> bytes = mtn::WriteMTN(motionSpec);
    std::string why;
    // Writing starts only after the whole motion has been built, so a source error stops the
    // function before it writes any output.
    if (!files::WriteFile(output, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, &why)) {
      std::fprintf(stderr, "quelbor-mtn: cannot write %s: %s\n", Printable(output).c_str(), why.c_str());
      return kFailed;
    }
    std::printf("%s: \"%s\" for %s, %zu key frames, %zu bytes\n", Printable(output).c_str(),
                Printable(motionSpec.name).c_str(), DesignLabel(*designId), motionSpec.keyFrames.size(), bytes.size());
    WarnOfPlayName(output);
    return kOk;
  } catch (const SourceError& e) {
    if (e.line > 0) {
      std::fprintf(stderr, "%s:%d: %s\n", Printable(sourcePath).c_str(), e.line, Printable(e.what()).c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", Printable(sourcePath).c_str(), Printable(e.what()).c_str());
    }
  } catch (const std::invalid_argument& e) {
    // An invalid_argument thrown while parsing or building is reported against the source, without
    // a line.
    std::fprintf(stderr, "%s: %s\n", Printable(sourcePath).c_str(), Printable(e.what()).c_str());
  }
  // Reached only after one of the errors above was caught and printed.
  return kFailed;
}

// The gait's own reader checks its values and their combinations.
int RunGait(const Args& args) { return GaitCommand({args.operand}, args.options, OptionNames(*args.command)); }

}  // namespace mtntool
