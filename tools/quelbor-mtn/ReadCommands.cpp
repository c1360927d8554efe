// The commands that read one motion file and tell of it: dump, check, csv,
// lint and plot.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Columns.h"
#include "Commands.h"
#include "Damage.h"
#include "Files.h"
#include "Lint.h"
#include "Plot.h"
#include "files/OutputFile.h"
#include "motionfile/MTNFile.h"
#include "motionfile/Verdict.h"
#include "mtnwriter/MTNWriter.h"
#include "sim/host/Printable.h"

namespace mtntool {
namespace {

using sim::Printable;

// A view over the bytes read, which must outlive it.
MTNFile View(const std::string& bytes) { return MTNFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

double NumberOf(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// A file that the list commands can walk: in bounds, with key frames.
bool Walkable(const std::string& path, const MTNFile& file, int minKeyFrames) {
  const bool walkable = Damaged(file).empty() && file.GetNumKeyFrames() >= minKeyFrames;
  if (const std::string source = MotionSource(path, file); !walkable && !source.empty()) {
    std::fprintf(stderr, "quelbor-mtn: %s is %s\n", Printable(path).c_str(), source.c_str());
    return false;
  }
  if (const std::string damage = Damaged(file); !damage.empty()) {
    std::fprintf(stderr, "quelbor-mtn: %s is damaged: %s\n", Printable(path).c_str(), damage.c_str());
    return false;
  }
  if (file.GetNumKeyFrames() < minKeyFrames) {
    std::fprintf(stderr, "quelbor-mtn: %s has %d key frame(s); the service refuses files with fewer than two\n",
                 Printable(path).c_str(), file.GetNumKeyFrames());
    return false;
  }
  return true;
}

// The shortest decimal degrees that make turns back into exactly `micro`.
std::string Degrees(int32_t micro) {
  const double middle = micro > 0 ? micro + 0.5 : micro < 0 ? micro - 0.5 : 0.0;
  const double degrees = middle / 1000000.0 * 180.0 / 3.141592653589793;
  char text[64];
  for (int digits = 0; digits <= 12; ++digits) {
    std::snprintf(text, sizeof text, "%.*f", digits, degrees);
    if (mtn::DegreesToMicro(std::strtod(text, nullptr)) == micro) return text;
  }
  std::snprintf(text, sizeof text, "%.17g", mtn::MicroToDegrees(micro));
  return text;
}

}  // namespace

int RunDump(const Args& args) {
  const std::string& path = args.operand;
  std::string bytes;
  if (!ReadFile(path, &bytes)) return kFailed;
  const MTNFile file = View(bytes);
  // A damaged header can claim 65,535 columns and key frames in a few bytes:
  // printing them would run for hours. Say what is wrong instead.
  if (const std::string damage = Damaged(file); !damage.empty()) {
    if (const std::string source = MotionSource(path, file); !source.empty()) {
      std::fprintf(stderr, "quelbor-mtn: %s is %s\n", Printable(path).c_str(), source.c_str());
      return kFailed;
    }
    std::fprintf(stderr,
                 "quelbor-mtn: %s is damaged (%s); nothing dumped. See `quelbor-mtn check` for the loader's view\n",
                 Printable(path).c_str(), damage.c_str());
    return kFailed;
  }
  file.Print();
  return kOk;
}

int RunCheck(const Args& args) {
  const std::string& path = args.operand;
  // The option's check refused any other name.
  const DesignId designId = *DesignOf(args.Need("--design", " (for example --design KTV-3)"));
  std::string bytes;
  if (!ReadFile(path, &bytes)) return kFailed;
  const MTNFile file = View(bytes);
  const MTNVerdict verdict = mtn::Judge(file, design::Get(designId));
  if (!verdict.Loads()) {
    if (const std::string source = MotionSource(path, file); !source.empty()) {
      std::printf("%s: refused by %s: it is %s\n", Printable(path).c_str(), DesignLabel(designId), source.c_str());
      return kFailed;
    }
    std::string reason = RefusalReason(file, verdict, designId);
    // Out of bounds, the reason says so already; sections laid over each other it does not.
    if (const std::string damage = Damaged(file); file.InBounds() && !damage.empty()) {
      reason += " (the file is damaged: " + damage + ")";
    }
    std::printf("%s: refused by %s: %s\n", Printable(path).c_str(), DesignLabel(designId), reason.c_str());
    return kFailed;
  }
  std::printf("%s: loads on %s: %d columns, %d key frames\n", Printable(path).c_str(), DesignLabel(designId),
              file.GetNumJoints(), file.GetNumKeyFrames());
  return kOk;
}

int RunCsv(const Args& args) {
  const std::string& path = args.operand;
  std::string bytes;
  if (!ReadFile(path, &bytes)) return kFailed;
  const MTNFile file = View(bytes);
  if (!Walkable(path, file, 1)) return kFailed;
  const std::vector<std::string> titles = ColumnTitles(file);
  // The header lines that make reads, so that a round trip keeps them.
  // (The getters share one buffer: one text at a time.)
  std::string out = std::string("name: ") + file.GetName() + "\n";
  out += std::string("author: ") + file.GetAuthor() + "\n";
  out += std::string("design: ") + file.GetDesign() + "\n";
  out += "frame-rate: " + std::to_string(file.GetFrameRate()) + "\n";
  if (const std::string magic(reinterpret_cast<const char*>(file.Bytes()), 4); magic != "MTN0") {
    out += "magic: " + magic + "\n";
  }
  if (file.GetDataType() != 0) out += "data-type: " + std::to_string(file.GetDataType()) + "\n";
  for (size_t i = 0; i < titles.size(); ++i) out.append(i ? "," : "").append(titles[i]);
  out += '\n';
  for (int k = 0; k < file.GetNumKeyFrames(); ++k) {
    for (int j = 0; j < file.GetNumJoints(); ++j) out.append(j ? "," : "").append(Degrees(file.GetJointValue(k, j)));
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kOk;
}

int RunLint(const Args& args) {
  const std::string& path = args.operand;
  LintOptions options;
  if (const std::string* speed = args.Find("--max-speed")) options.maxSpeed = NumberOf(*speed);
  if (const std::string* accel = args.Find("--max-accel")) options.maxAccel = NumberOf(*accel);
  options.margins = args.Has("--margins");
  std::string bytes;
  if (!ReadFile(path, &bytes)) return kFailed;
  const MTNFile file = View(bytes);
  if (!Walkable(path, file, 2)) return kFailed;
  // Names from the file and the command line, printable.
  std::vector<std::string> titles = ColumnTitles(file);
  for (std::string& t : titles) t = Printable(t);
  return LintMotion(file, Printable(path), titles, options, stdout);
}

int RunPlot(const Args& args) {
  const std::string& path = args.operand;
  const std::string& svg = args.Need("-o", ", the picture to write");
  if (!HasExtension(svg, ".svg")) throw UsageError{"plot writes SVG; name the file FILE.svg, not " + svg};
  std::string bytes;
  if (!ReadFile(path, &bytes)) return kFailed;
  const MTNFile file = View(bytes);
  if (!Walkable(path, file, 1)) return kFailed;
  files::OutputFile out;
  std::string why;
  if (!out.Open(svg, &why)) {
    std::fprintf(stderr, "quelbor-mtn: cannot write %s: %s\n", Printable(svg).c_str(), why.c_str());
    return kFailed;
  }
  // The plot fails only when its stream does: Commit tells why.
  const bool written = PlotMotion(file, "quelbor-mtn plot: " + path, out.stream());
  if (!out.Commit(&why) || !written) {
    std::fprintf(stderr, "quelbor-mtn: writing %s failed: %s\n", Printable(svg).c_str(), why.c_str());
    return kFailed;
  }
  std::printf("%s: %d key frames of %s\n", Printable(svg).c_str(), file.GetNumKeyFrames(), Printable(path).c_str());
  return kOk;
}

}  // namespace mtntool
