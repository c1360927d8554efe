// quelbor-mtn: makes, shows and checks motion files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Columns.h"
#include "Files.h"
#include "Gait.h"
#include "Lint.h"
#include "Plot.h"
#include "Source.h"
#include "Suite.h"
#include "motionfile/MTNFile.h"
#include "motionfile/Verdict.h"
#include "mtnwriter/MTNWriter.h"
#include "sim/host/Printable.h"
#include "sim/outputs/View.h"

namespace {

using mtntool::DesignLabel;
using sim::Printable;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The file name field of a motion-file command.
constexpr size_t kPlayNameBytes = 12;

struct UsageError {
  std::string message;
};

// The most runs `test` starts at a time.
constexpr long kMaxJobs = 256;

// One option: its name, the value it takes (empty for a flag), its help
// (lines after the first are indented under it), and a check of its value
// that returns the problem, or empty.
struct Option {
  const char* name;
  const char* value;
  const char* help;
  std::string (*check)(const std::string& name, const std::string& value);
};

std::string PositiveNumber(const std::string& name, const std::string& value) {
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !(v > 0) || !std::isfinite(v)) {
    return name + " needs a positive number, not '" + value + "'";
  }
  return {};
}

const Option kOptions[] = {
    {"--design", "NAME",
     "the design name as the robot reports it: \"KTV-3\" is the\nsecond design (files coded PLQ-6000, 20 columns); "
     "any\nother name is the first design (PLQ-500, 15 columns).\nThe codes PLQ-500 and PLQ-6000 work as names "
     "too.\nFor make it replaces the source's \"design:\" line; test\nplays only that design's files",
     nullptr},
    {"-o", "FILE", "the file to write", nullptr},
    {"--max-speed", "DEG_PER_S", "lint: replaces every joint's speed limit", PositiveNumber},
    {"--max-accel", "DEG_PER_S2", "lint: replaces every joint's acceleration limit", PositiveNumber},
    {"--margins", "", "lint: also every key frame's margin and what bears the\nweight", nullptr},
    {"--robot", "ideal|physics",
     "view, test: the robot the service drives: ideal (the\ndefault) follows every frame exactly; physics simulates\n"
     "the design's robot description, with servos, under\ngravity on the ground",
     [](const std::string& name, const std::string& value) {
       return value == "ideal" || value == "physics" ? std::string()
                                                     : name + " needs ideal or physics, not '" + value + "'";
     }},
    {"-j", "N", "test: N runs at a time, each in a process of its own\n(default: the number of processors)",
     [](const std::string& name, const std::string& value) {
       char* end = nullptr;
       const long n = std::strtol(value.c_str(), &end, 10);
       return !value.empty() && *end == '\0' && n >= 1 && n <= kMaxJobs
                  ? std::string()
                  : name + " needs a whole number of runs from 1 to " + std::to_string(kMaxJobs) + ", not '" + value +
                        "'";
     }},
    {"--junit", "FILE", "test: also write the results as JUnit XML, which CI\nsystems read", nullptr},
    {"--stride", "MM", "gait: how far the body goes per cycle (negative:\nbackwards)", nullptr},
    {"--lift", "MM", "gait: the foot's clearance", nullptr},
    {"--body-height", "MM", "gait: the body's height above the feet", nullptr},
    {"--period", "S", "gait: seconds per cycle", nullptr},
    {"--turn", "DEG", "gait: heading change per cycle, positive to the left", nullptr},
    {"--cycles", "N", "gait: how many cycles", nullptr},
};

const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

struct Args;

// One command: its name, its one operand (as the usage shows it, and in
// words for messages), its options as the usage shows them (a [bracketed]
// one is optional; the others its function asks for with Args::Need), its
// help, and what runs it. The parser takes the options a command knows from
// `options`, and their kinds from kOptions.
struct Command {
  const char* name;
  const char* operand;
  const char* operandWhat;
  const char* options;
  const char* help;
  int (*run)(const Args& args);
};

// One option as a command's usage gives it: its name and its value's.
struct OptionUse {
  std::string name, value;
};

std::vector<OptionUse> UsesOf(const Command& command) {
  std::vector<OptionUse> uses;
  std::istringstream words(command.options);
  for (std::string word; words >> word;) {
    word.erase(std::remove_if(word.begin(), word.end(), [](char c) { return c == '[' || c == ']'; }), word.end());
    if (word.front() == '-') {
      uses.push_back({word, ""});
    } else if (!uses.empty()) {
      uses.back().value = word;
    }
  }
  return uses;
}

// A command's operand and options, as given.
struct Args {
  const Command* command = nullptr;
  std::string operand;
  std::map<std::string, std::string> options;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  const std::string* Find(const std::string& name) const {
    const auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
  // The value of an option that the command asks for; `why` ends the
  // message that says it is missing ("view needs -o FILE.html, the page to write").
  const std::string& Need(const std::string& name, const std::string& why) const {
    if (const std::string* value = Find(name)) return *value;
    std::string value;
    for (const OptionUse& use : UsesOf(*command)) {
      if (use.name == name) value = use.value;
    }
    throw UsageError{std::string(command->name) + " needs " + name + " " + value + why};
  }
};

// Options take one value each: "--name VALUE" or "--name=VALUE"; flags take none.
Args ParseArgs(const Command& command, int argc, char** argv) {
  Args args;
  args.command = &command;
  const std::vector<OptionUse> uses = UsesOf(command);
  std::vector<std::string> operands;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    std::optional<std::string> value;
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    const Option* option = FindOption(arg);
    // A short option may carry its value: -j4.
    if (option == nullptr && !value && arg[1] != '-' && arg.size() > 2) {
      option = FindOption(arg.substr(0, 2));
      if (option != nullptr && option->value[0] != '\0') {
        value = arg.substr(2);
        arg.resize(2);
      }
    }
    const bool known = std::any_of(uses.begin(), uses.end(), [&](const OptionUse& u) { return u.name == arg; });
    if (option == nullptr || !known) throw UsageError{"unknown option '" + arg + "' for " + command.name};
    if (option->value[0] == '\0') {
      if (value) throw UsageError{"option " + arg + " takes no value"};
      args.options[arg] = "";
      continue;
    }
    if (!value) {
      if (i + 1 >= argc) throw UsageError{"option " + arg + " needs a value"};
      value = argv[++i];
    }
    if (option->check != nullptr) {
      if (const std::string problem = option->check(arg, *value); !problem.empty()) throw UsageError{problem};
    }
    args.options[arg] = *value;
  }
  if (operands.size() != 1) {
    throw UsageError{std::string(command.name) + " takes exactly one " + command.operandWhat +
                     (operands.empty() ? ", none given" : "")};
  }
  args.operand = operands[0];
  return args;
}

double NumberOf(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Whether a file name ends with `extension` (".svg"), in any case.
bool HasExtension(const std::string& path, std::string_view extension) {
  if (path.size() < extension.size()) return false;
  std::string ext = path.substr(path.size() - extension.size());
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == extension;
}

using mtntool::kAnySize;

// The descriptor of a regular file of at most `limit` bytes (see
// mtntool::OpenRegularFile), or -1 once the reason is printed.
int OpenRegular(const std::string& path, uint64_t limit) {
  std::string error;
  const int fd = mtntool::OpenRegularFile(path, limit, &error);
  if (fd < 0) std::fprintf(stderr, "quelbor-mtn: %s\n", error.c_str());
  return fd;
}

// The whole of a regular file of at most `limit` bytes, or false once the
// reason is printed.
bool ReadFile(const std::string& path, std::string* bytes, uint64_t limit = mtn::kMaxFileBytes) {
  std::string error;
  if (mtntool::ReadRegularFile(path, limit, bytes, &error)) return true;
  std::fprintf(stderr, "quelbor-mtn: %s\n", error.c_str());
  return false;
}

MTNFile View(const std::string& bytes) { return MTNFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

// The words for a field that lies outside the file.
std::string Damage(const MTNFile& f, const MTNVerdict& v) {
  const size_t size = f.Size();
  const std::string bytes = " of the " + std::to_string(size) + "-byte file";
  switch (v.fault) {
    case MTNFault::kHeader:
      return "the file header (36 bytes) is longer than the file (" + std::to_string(size) + ")";
    case MTNFault::kText: {
      const char* texts[] = {"name", "author", "design code"};
      return std::string("the ") + texts[v.column] + " runs past the end" + bytes;
    }
    case MTNFault::kSection2:
      return "section 2 begins at byte " + std::to_string(f.Section2()) +
             " (28 + secSize1) and its header does not fit in the file" + bytes;
    case MTNFault::kLocatorEnd:
      return "locator " + std::to_string(v.column) + " of " + std::to_string(f.GetNumJoints()) + " runs past the end" +
             bytes;
    case MTNFault::kSection3:
      return "section 3 begins at byte " + std::to_string(f.Section3()) +
             " (section 2 + secSize2) and its header does not fit" + bytes;
    case MTNFault::kKeyFrames: {
      const size_t records = f.Section3() + 12;
      return std::to_string(f.GetNumKeyFrames()) + " key frames of " + std::to_string(f.GetNumJoints()) +
             " columns need " + std::to_string(f.KeyFrameBytes()) + " bytes after byte " + std::to_string(records) +
             "; the file has " + std::to_string(size - records);
    }
    default:
      return "a field lies outside the file";
  }
}

// Why the commands that walk a file cannot show it, or empty: a field that
// lies outside the bytes, or a section that begins inside the one before it
// (a section size of 0, as in a file of zeros). The loader reads such a file
// as laid over itself; the writer makes one only when a test asks it to.
std::string Damaged(const MTNFile& f) {
  if (!f.InBounds()) return Damage(f, f.Bounds());
  const size_t texts = f.DesignOffset() + 1 + f.PString(f.DesignOffset()).size();
  if (f.Section2() < texts) {
    return "section 2 begins at byte " + std::to_string(f.Section2()) + " (28 + secSize1), inside section 1, whose " +
           "texts end at byte " + std::to_string(texts);
  }
  const size_t locators = f.LocatorOffset(f.GetNumJoints());
  if (f.Section3() < locators) {
    return "section 3 begins at byte " + std::to_string(f.Section3()) + " (section 2 + secSize2), inside section 2, " +
           "whose locators end at byte " + std::to_string(locators);
  }
  return {};
}

// The design a name selects, with a warning when the name is neither the
// second design's name nor a design code: the robot's rule then gives the
// first design, which is seldom what a typo meant.
int DesignOf(const std::string& name) {
  const int designIndex = mtntool::DesignFromName(name);
  if (!mtntool::KnownDesignName(name)) {
    std::fprintf(stderr,
                 "quelbor-mtn: warning: design '%s' is neither KTV-3 nor a design code, so it means %s; did you "
                 "mean %s?\n",
                 Printable(name).c_str(), DesignLabel(designIndex), mtntool::NearestDesignName(name).c_str());
  }
  return designIndex;
}

int Dump(const Args& args) {
  const std::string& path = args.operand;
  std::string bytes;
  if (!ReadFile(path, &bytes)) return kFailed;
  const MTNFile file = View(bytes);
  // A damaged header can claim 65,535 columns and key frames in a few bytes:
  // printing them would run for hours. Say what is wrong instead.
  if (const std::string damage = Damaged(file); !damage.empty()) {
    std::fprintf(stderr,
                 "quelbor-mtn: %s is damaged (%s); nothing dumped. See `quelbor-mtn check` for the loader's view\n",
                 Printable(path).c_str(), damage.c_str());
    return kFailed;
  }
  file.Print();
  return kOk;
}

// The loader's verdict for a design, in words.
std::string Reason(const MTNFile& file, const MTNVerdict& v, int designIndex) {
  const design::Tables& t = design::Get(designIndex);
  const std::string design = DesignLabel(designIndex);
  switch (v.fault) {
    case MTNFault::kNone:
      return "";
    case MTNFault::kDesignCode:
      return "the design code is \"" + Printable(file.PString(file.DesignOffset())) + "\"; " + design + " needs \"" +
             t.designCode + "\"";
    case MTNFault::kColumnCount:
      return "the file has " + std::to_string(file.GetNumJoints()) + " columns; " + design + " has " +
             std::to_string(t.motionJointCount);
    case MTNFault::kLocator:
      return "column " + std::to_string(v.column) + " is \"" + Printable(file.PString(file.LocatorOffset(v.column))) +
             "\"; the design has \"" + mtntool::ColumnLocator(designIndex, v.column) + "\" (" +
             mtntool::ColumnName(designIndex, v.column) + ") there";
    case MTNFault::kFewKeyFrames:
      static_assert(mtn::kMinKeyFrames == 2, "the words below say two");
      return "the file has " + std::to_string(file.GetNumKeyFrames()) + " key frame(s); playback needs at least two";
    default:
      return "the file is damaged: " + Damage(file, v);
  }
}

int Check(const Args& args) {
  const std::string& path = args.operand;
  const int designIndex = DesignOf(args.Need("--design", " (for example --design KTV-3)"));
  std::string bytes;
  if (!ReadFile(path, &bytes)) return kFailed;
  const MTNFile file = View(bytes);
  const MTNVerdict verdict = mtn::Judge(file, design::Get(designIndex));
  if (!verdict.Loads()) {
    std::string reason = Reason(file, verdict, designIndex);
    // Out of bounds, the reason says so already; sections laid over each other it does not.
    if (const std::string damage = Damaged(file); file.InBounds() && !damage.empty()) {
      reason += " (the file is damaged: " + damage + ")";
    }
    std::printf("%s: refused by %s: %s\n", Printable(path).c_str(), DesignLabel(designIndex), reason.c_str());
    return kFailed;
  }
  std::printf("%s: loads on %s: %d columns, %d key frames\n", Printable(path).c_str(), DesignLabel(designIndex),
              file.GetNumJoints(), file.GetNumKeyFrames());
  return kOk;
}

std::string BaseName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

int Make(const Args& args) {
  const std::string& sourcePath = args.operand;
  const std::string& output = args.Need("-o", ", the motion file to write");
  std::string text;
  if (!ReadFile(sourcePath, &text, kAnySize)) return kFailed;
  if (std::error_code ec; std::filesystem::equivalent(sourcePath, output, ec)) {
    std::fprintf(stderr, "quelbor-mtn: %s is the source; give -o another file, e.g. %s.mtn\n",
                 Printable(output).c_str(), Printable(BaseName(sourcePath)).c_str());
    return kFailed;
  }
  try {
    const mtntool::Source source = mtntool::ParseSource(text);
    std::optional<std::string> designName = source.design;
    if (const std::string* option = args.Find("--design")) designName = *option;
    if (!designName) {
      throw mtntool::SourceError(0, "no design: add a line such as \"design: KTV-3\" or pass --design NAME");
    }
    const int designIndex = DesignOf(*designName);
    const mtn::MotionSpec motionSpec = mtntool::BuildMotion(source, designIndex, BaseName(sourcePath));
    const std::vector<uint8_t> bytes = mtn::WriteMTN(motionSpec);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "quelbor-mtn: cannot write %s: %s\n", Printable(output).c_str(), std::strerror(errno));
      return kFailed;
    }
    std::printf("%s: \"%s\" for %s, %zu key frames, %zu bytes\n", Printable(output).c_str(),
                Printable(motionSpec.name).c_str(), DesignLabel(designIndex), motionSpec.keyFrames.size(),
                bytes.size());
    const std::string fileName = std::filesystem::path(output).filename().string();
    if (fileName.size() > kPlayNameBytes) {
      std::fprintf(stderr,
                   "quelbor-mtn: warning: '%s' has %zu characters; a motion-file command names at most %zu, so the "
                   "service cannot play it under this name\n",
                   Printable(fileName).c_str(), fileName.size(), kPlayNameBytes);
    }
    return kOk;
  } catch (const mtntool::SourceError& e) {
    if (e.line > 0) {
      std::fprintf(stderr, "%s:%d: %s\n", Printable(sourcePath).c_str(), e.line, Printable(e.what()).c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", Printable(sourcePath).c_str(), Printable(e.what()).c_str());
    }
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "%s: %s\n", Printable(sourcePath).c_str(), Printable(e.what()).c_str());
  }
  return kFailed;
}

// A file that the list commands can walk: in bounds, with key frames.
bool Walkable(const std::string& path, const MTNFile& file, int minKeyFrames) {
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

int Csv(const Args& args) {
  const std::string& path = args.operand;
  std::string bytes;
  if (!ReadFile(path, &bytes)) return kFailed;
  const MTNFile file = View(bytes);
  if (!Walkable(path, file, 1)) return kFailed;
  const std::vector<std::string> titles = mtntool::ColumnTitles(file);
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

int PlotFile(const Args& args) {
  const std::string& path = args.operand;
  const std::string& svg = args.Need("-o", ", the picture to write");
  if (!HasExtension(svg, ".svg")) throw UsageError{"plot writes SVG; name the file FILE.svg, not " + svg};
  std::string bytes;
  if (!ReadFile(path, &bytes)) return kFailed;
  const MTNFile file = View(bytes);
  if (!Walkable(path, file, 1)) return kFailed;
  std::FILE* out = std::fopen(svg.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "quelbor-mtn: cannot write %s: %s\n", Printable(svg).c_str(), std::strerror(errno));
    return kFailed;
  }
  const bool written = mtntool::PlotMotion(file, "quelbor-mtn plot: " + path, out);
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "quelbor-mtn: writing %s failed\n", Printable(svg).c_str());
    return kFailed;
  }
  std::printf("%s: %d key frames of %s\n", Printable(svg).c_str(), file.GetNumKeyFrames(), Printable(path).c_str());
  return kOk;
}

int View(const Args& args) {
  sim::MotionPreview preview;
  preview.motionPath = args.operand;
  preview.design = args.Need("--design", " (for example --design KTV-3)");
  preview.outputPath = args.Need("-o", ", the page to write");
  if (const std::string* robot = args.Find("--robot")) preview.robot = *robot;
  if (!HasExtension(preview.outputPath, ".html")) {
    throw UsageError{"view writes an HTML page; name the file FILE.html, not " + preview.outputPath};
  }
  // The service reads the file: refuse here what would hang it or what no design loads.
  const int fd = OpenRegular(preview.motionPath, mtn::kMaxFileBytes);
  if (fd < 0) return kFailed;
  ::close(fd);
  std::string error;
  const bool ok = sim::PreviewMotion(
      preview,
      [](uint64_t frame, const std::string& line) {
        std::printf("%9.3f s  %s\n", static_cast<double>(frame) / 125.0, line.c_str());
      },
      &error);
  if (!ok) {
    std::fprintf(stderr, "quelbor-mtn: %s\n", Printable(error).c_str());
    return kFailed;
  }
  std::printf("view: %s (open it in a browser)\n", Printable(preview.outputPath).c_str());
  return kOk;
}

int Lint(const Args& args) {
  const std::string& path = args.operand;
  mtntool::LintOptions options;
  if (const std::string* speed = args.Find("--max-speed")) options.maxSpeed = NumberOf(*speed);
  if (const std::string* accel = args.Find("--max-accel")) options.maxAccel = NumberOf(*accel);
  options.margins = args.Has("--margins");
  std::string bytes;
  if (!ReadFile(path, &bytes)) return kFailed;
  const MTNFile file = View(bytes);
  if (!Walkable(path, file, 2)) return kFailed;
  // Names from the file and the command line, printable.
  std::vector<std::string> titles = mtntool::ColumnTitles(file);
  for (std::string& t : titles) t = Printable(t);
  return mtntool::LintMotion(file, Printable(path), titles, options, stdout);
}

int Test(const Args& args) {
  mtntool::SuiteOptions options;
  options.folder = args.operand;
  if (const std::string* robot = args.Find("--robot")) options.robot = *robot;
  if (const std::string* design = args.Find("--design")) {
    DesignOf(*design);
    options.design = *design;
  }
  const std::string* jobs = args.Find("-j");
  options.jobs = jobs != nullptr ? std::atoi(jobs->c_str()) : mtntool::Processors();
  if (const std::string* junit = args.Find("--junit")) options.junitPath = *junit;
  return mtntool::RunSuite(options);
}

// The gait's own reader checks its values and their combinations.
int Gait(const Args& args) { return mtntool::GaitCommand({args.operand}, args.options); }

const Command kCommands[] = {
    {"dump", "FILE", "motion file", "", "print the whole file in the service's dump format", Dump},
    {"check", "FILE", "motion file", "--design NAME",
     "tell whether the service on the named design would load the file, and\nif not, why: design code, column count, "
     "the first wrong locator, a\nfield outside the file, or fewer than two key frames",
     Check},
    {"make", "SOURCE", "source file", "-o FILE [--design NAME]",
     "build a motion file from a text or CSV source (see below)", Make},
    {"csv", "FILE", "motion file", "",
     "list the key frames as CSV, angles in degrees, one row per key frame,\nafter the name, author, design and frame "
     "rate; make reads it back",
     Csv},
    {"lint", "FILE", "motion file", "[--max-speed DEG_PER_S] [--max-accel DEG_PER_S2] [--margins]",
     "per column, the largest step between key frames, the speed and\nacceleration that playback gives it and the "
     "span of its angles;\nflags those beyond its joint's limits, and key frames whose pose\nwould tip the robot",
     Lint},
    {"plot", "FILE", "motion file", "-o FILE.svg",
     "draw the file's columns over time as playback sends them (key frame\nk at 2k frames of 8 ms), one panel per "
     "body chain, key frames ticked",
     PlotFile},
    {"view", "FILE", "motion file", "--design NAME -o FILE.html [--robot ideal|physics]",
     "play the file as the service does (the design boots, then the file\nplays once) and write the run in 3D as one "
     "page that opens from disk",
     View},
    {"test", "DIR", "folder", "[--robot ideal|physics] [--design NAME] [-j N] [--junit FILE]",
     "play every motion file in DIR (and its subfolders) once on the design\nits code names, each in a process of its "
     "own, and tell per file its\nbreaches and least margin, under physics also tip-over and drift\n(see below); "
     "exit status 1 if any fails",
     Test},
    {"gait", "crawl|trot", "gait",
     "--design NAME -o FILE [--stride MM] [--lift MM] [--body-height MM] [--period S] [--turn DEG] [--cycles N]",
     "write a walk: FILE, and beside it its source (FILE.txt) in foot\nspace, which make builds into FILE again (see "
     "below)",
     Gait},
};

const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

const char kAbout[] = "quelbor-mtn: make, show and check the robot's motion files\n";

const char kSourceHelp[] = R"(source format (make)
  # a comment, to the end of the line
  name: nod                  the motion's name (default: the source's file name)
  author: anna               optional
  design: KTV-3              see --design
  frame-rate: 30             optional, stored only; playback does not read it
  steps  head-tilt  head-pan  ...   column titles
  1      0          0         ...   the starting pose
  20     -30        0         ...   reached over 20 key-frame intervals
  Each row after the titles is one pose, angles in degrees. Name every column
  of the design once, in any order, by short name, by joint key (a key names
  the joint, never an ear) or by locator. Fields are separated by blanks, or
  by commas when the title row has a comma (CSV).
  Timing: the optional first column "steps" moves from the previous pose
  over that many key-frame intervals of 16 ms (default 1: the row is the
  next key frame). A value such as "240ms" gives the time in milliseconds
  instead, rounded to whole intervals; a first column titled "ms" holds
  milliseconds throughout.
  Easing: an optional column "easing" after the timing says how a row moves
  from the previous pose: "ease" (in and out, the default) or "linear" (one
  speed all the way).
  An "easing: ease|linear" header line gives the easing of rows that say none.
  Poses: "pose NAME" followed by the angles (in title order) names a pose
  without playing it; a later row, or pose, gives NAME instead of its angles.
  "home" is the design's home posture. "mirror NAME" is the pose with left
  and right exchanged: legs 1 and 3, legs 2 and 4 and the ears swap,
  head-pan, head-roll and tail1 change sign.
  Partial rows: "-" keeps the previous row's value; "from NAME" at the start
  of a row (or after its timing) takes pose NAME's values for the fields the
  row gives as "-" or leaves out at its end, e.g. "480 from home".
  Feet and the body: instead of a leg's joints, the columns legN-x, legN-y,
  legN-z give its foot's centre in mm, in the body's frame (x forward, y
  left, z up); body-x, body-y, body-z (mm), body-roll, body-pitch, body-yaw
  (degrees) move the body, and the feet stay where the row puts them. The
  legs' inverse kinematics gives the angles; a foot out of reach or a joint
  out of range is an error that says by how much. A row gives a leg by its
  joints or by its foot, never both; a foot moves on a straight line
  relative to the body between rows.
  Example (second design):
    ms   easing  head-tilt head-pan head-roll mouth ear1 ear2 leg1-j1 leg1-j2 ...
    pose stand   -43  0  0 -3  0   0  -10 0 30  0 0 25  -10 0 30  0 0 25   5  0
    pose look    -20 30 10 -3 20 -20   60 5 90  0 0 25   60 0 90  0 0 25  40 20
    16    ease   stand
    480   ease   look
    320   linear mirror look
    480   ease   stand
  The columns, in file order (leg N is the chain /rN+1; joint keys 1-4,
  11-43, 51-52; ear1 and ear2 carry no key of their own):
)";

const char kMoreHelp[] = R"(
lint
  A key-frame interval plays in 2 frames at 125 frames per second (16 ms).
  speed = step / 16 ms; acceleration = change of speed from one interval to
  the next / 16 ms, with the joint at rest before the first key frame and
  after the last. Playback itself limits nothing. Each column is checked
  against its joint's range, speed limit and acceleration limit, from the
  robot description of the file's design (robot/<design>.urdf and
  robot/<design>-accelerations.txt; the README's joint table lists them).
  --max-speed and --max-accel replace every joint's own limit.
  Balance: each key frame's stability margin on the ideal robot (body level,
  on the plane through its lowest point; a part within 5 mm of it bears
  weight; joints the file does not move stand at home): the distance in mm
  from the centre of mass's ground projection to the edge of the support
  polygon, negative outside. lint prints the least margin and each run of
  key frames below 0 ("would tip") or below 10 mm ("thin margin"). A pose
  whose weight falls outside but that comes to rest within 15 degrees on
  another support (sitting back on its haunches) "leans" instead.

test
  Every file whose name ends in .mtn, in DIR and its subfolders, plays once
  on the design its code names (PLQ-500, or KTV-3 for PLQ-6000; --design
  runs only that design's files, under the name given): the design boots,
  the file plays, and the run goes on a second after it ends. Each run
  prints a line: PASS or FAIL, the file, the design, the breaches and
  refusals the account told, and the least margin of its key frames as lint
  weighs them; under physics also whether the robot tipped over, and the
  body's drift, heading change and largest tilt from the motion's start to
  the end. Below a failing line, the account's first line of each kind.
  A run fails on a breach, a refusal, a key frame that would tip (ideal
  robot), a tip-over (physics robot), or a file that no play command can
  name (more than 12 characters) or of no design.
  --junit FILE writes the same as JUnit XML: one testcase per file, named
  by its path under DIR, its design as the class name.

gait
  Writes FILE and, beside it, its source in foot space (FILE.txt), which
  make builds into FILE byte for byte. The crawl steps one leg at a time,
  after shifting the body away from it (the least margin at 5 mm or more on
  the ideal robot); the trot swings the diagonal pairs. Defaults, crawl and
  trot: --stride 40 and 60 (mm the body goes per cycle; negative backwards),
  --lift 20 and 10 (mm), --body-height home's less 10 mm (162 on KTV-3, 147
  on PLQ-500), --period 3 and 0.6 (s per cycle), --turn 0 (degrees per
  cycle, to the left), --cycles 4.

exit status: 0 success, 1 failure (refused, unreadable or flagged file, a
failing run), 2 wrong command line

examples:
  quelbor-mtn make nod.txt -o nod.mtn
  quelbor-mtn check nod.mtn --design KTV-3
  quelbor-mtn lint nod.mtn --max-speed 300
  quelbor-mtn csv nod.mtn > nod.csv
  quelbor-mtn make nod.csv -o nod.mtn
  quelbor-mtn dump nod.mtn | less
  quelbor-mtn plot nod.mtn -o nod.svg
  quelbor-mtn view nod.mtn --design KTV-3 -o nod.html --robot physics
  quelbor-mtn test motions/ --robot physics --junit motions.xml
  quelbor-mtn gait crawl --design KTV-3 -o crawl.mtn --cycles 10
)";

// `head`, then `text` from `column` on (below it, when the head is as wide),
// each of its lines after the first indented to that column.
std::string Entry(std::string head, std::string text, size_t column) {
  head += head.size() < column ? std::string(column - head.size(), ' ') : "\n" + std::string(column, ' ');
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + column + 1)) {
    text.insert(at + 1, column, ' ');
  }
  return head + text + "\n";
}

// A usage line; where it runs long, it goes on under the operand, an
// option and its value always together.
std::string UsageLine(const Command& command) {
  const std::string head = std::string("  quelbor-mtn ") + command.name + " " + command.operand;
  std::vector<std::string> items;
  std::istringstream words(command.options);
  for (std::string word; words >> word;) {
    const bool inside = !items.empty() && items.back().front() == '[' && items.back().back() != ']';
    const bool value = !items.empty() && items.back().front() == '-' && word.front() != '-' && word.front() != '[';
    if (inside || value) {
      items.back() += " " + word;
    } else {
      items.push_back(word);
    }
  }
  std::string line = head;
  size_t width = line.size();
  for (const std::string& item : items) {
    if (width + 1 + item.size() > 79) {
      line.append("\n").append(head.size(), ' ');
      width = head.size();
    }
    line.append(" ").append(item);
    width += 1 + item.size();
  }
  return line + "\n";
}

std::string HelpText() {
  std::string out = std::string(kAbout) + "\nusage:\n";
  size_t nameWidth = 0;
  for (const Command& command : kCommands) {
    out += UsageLine(command);
    nameWidth = std::max(nameWidth, std::strlen(command.name));
  }
  out += "  quelbor-mtn --help | --version\n\ncommands:\n";
  for (const Command& command : kCommands) out += Entry(std::string("  ") + command.name, command.help, nameWidth + 4);
  out += "\noptions:\n";
  for (const Option& option : kOptions) {
    out +=
        Entry(std::string("  ") + option.name + (option.value[0] != '\0' ? " " : "") + option.value, option.help, 24);
  }
  out += "\n" + std::string(kSourceHelp);
  // The column lists come from the design tables.
  for (int d = 0; d < 2; ++d) {
    out += std::string("  ") + DesignLabel(d) + ":\n   ";
    size_t width = 3;
    for (int p = 0; p < mtntool::ColumnCount(d); ++p) {
      const std::string name = mtntool::ColumnName(d, p);
      if (width + 1 + name.size() > 78) {
        out += "\n   ";
        width = 3;
      }
      out += " " + name;
      width += 1 + name.size();
    }
    out += "\n";
  }
  return out + kMoreHelp;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(HelpText().c_str(), stdout);
      return kOk;
    }
  }
  if (argc < 2) {
    std::fprintf(stderr, "quelbor-mtn: no command given; run quelbor-mtn --help\n");
    return kUsage;
  }
  const std::string name = argv[1];
  if (name == "--version") {
    std::printf("quelbor-mtn %s\n", QUELBOR_VERSION);
    return kOk;
  }
  if (name == "help") {
    std::fputs(HelpText().c_str(), stdout);
    return kOk;
  }
  try {
    const Command* command = FindCommand(name);
    if (command == nullptr) throw UsageError{"unknown command '" + name + "'"};
    return command->run(ParseArgs(*command, argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quelbor-mtn: %s; run quelbor-mtn --help\n", Printable(e.message).c_str());
    return kUsage;
  }
}
