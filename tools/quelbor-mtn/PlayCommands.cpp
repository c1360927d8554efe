// The commands that play motion files as the service does: view, one file
// drawn in 3D, and test, a folder of them judged.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Commands.h"
#include "Files.h"
#include "Suite.h"
#include "motionfile/Verdict.h"
#include "sim/host/Frame.h"
#include "sim/host/Printable.h"
#include "sim/outputs/View.h"
#include "sim/scenario/RobotKinds.h"

namespace mtntool {

using sim::Printable;

// Builds a MotionPreview from the operand, the required --design and -o, and an optional --robot,
// then renders it. An output not ending in .html is a usage error, raised before the motion file
// is touched.
int RunView(const Args& args) {
  sim::MotionPreview preview;
  preview.motionPath = args.operand;
  preview.design = args.Need("--design", " (for example --design KTV-3)");
  preview.outputPath = args.Need("-o", ", the page to write");
  if (const std::string* robot = args.Find("--robot")) preview.robot = *robot;
  if (!HasExtension(preview.outputPath, ".html")) {
    throw UsageError{"view writes an HTML page; name the file FILE.html, not " + preview.outputPath};
  }
  // The service reads the file: refuse here what would hang it or what no design loads.
  const int fd = OpenMotionFile(preview.motionPath);
  // The descriptor only probes that the file opens as a motion file and is closed at once;
  // PreviewMotion reads it again by path. A negative descriptor returns kFailed without a message
  // printed here.
  if (fd < 0) return kFailed;
  ::close(fd);
  std::string error;
  const bool ok = sim::PreviewMotion(
      preview,
      [](uint64_t frame, const std::string& line) {
        // Each progress line is stamped with its frame number over kFramesPerSecond, in seconds to
        // three decimals.
        std::printf("%9.3f s  %s\n", static_cast<double>(frame) / sim::kFramesPerSecond, line.c_str());
      },
      &error);
  if (!ok) {
    std::fprintf(stderr, "quelbor-mtn: %s\n", Printable(error).c_str());
    return kFailed;
  }
  std::printf("view: %s (open it in a browser)\n", Printable(preview.outputPath).c_str());
  return kOk;
}

// Copies the flags into SuiteOptions and returns RunSuite's status. --robot is read before --vary,
// and --vary before --pass-fraction, because each later check depends on the option set before it.
int RunTest(const Args& args) {
  SuiteOptions options;
  options.folder = args.operand;
  if (const std::string* robot = args.Find("--robot")) options.robot = *robot;
  if (const std::string* design = args.Find("--design")) options.design = *design;
  const std::string* jobs = args.Find("-j");
  // Without -j the job count is Processors(); atoi turns text that is not a number into 0.
  options.jobs = jobs != nullptr ? std::atoi(jobs->c_str()) : Processors();
  if (const std::string* junit = args.Find("--junit")) options.junitPath = *junit;
  // strtod turns text that is not a number into 0.
  if (const std::string* tilt = args.Find("--max-tilt")) options.maxTilt = std::strtod(tilt->c_str(), nullptr);
  if (const std::string* shard = args.Find("--shard")) ParseShard(*shard, &options.shard, &options.shards);
  if (const std::string* seeds = args.Find("--vary")) {
    const sim::RobotKind* kind = sim::FindRobotKind(options.robot);
    // Only a robot kind with a vary function can draw robots, so --vary with any other kind is a
    // usage error.
    if (kind == nullptr || kind->vary == nullptr) {
      throw UsageError{"--vary draws physics robots from the description's ranges: give --robot physics too (the " +
                       options.robot + " robot has nothing to vary)"};
    }
    ParseSeeds(*seeds, &options.firstSeed, &options.lastSeed);
  }
  if (const std::string* share = args.Find("--pass-fraction")) {
    // Varies() relies on the seeds parsed just above, so --pass-fraction is refused unless --vary
    // was given.
    if (!options.Varies()) throw UsageError{"--pass-fraction is the share of the drawn robots: give --vary N too"};
    options.passFraction = std::strtod(share->c_str(), nullptr);
  }
  return RunSuite(options);
}

}  // namespace mtntool
