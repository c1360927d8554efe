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
#include "Gait.h"
#include "Lint.h"
#include "Plot.h"
#include "Source.h"
#include "motionfile/MTNFile.h"
#include "motionfile/Verdict.h"
#include "mtnwriter/MTNWriter.h"
#include "sim/Printable.h"
#include "sim/View.h"

namespace {

using mtntool::DesignLabel;
using sim::Printable;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The file name field of a motion-file command.
constexpr size_t kPlayNameBytes = 12;

const char kHelp[] = R"(quelbor-mtn: make, show and check the robot's motion files

usage:
  quelbor-mtn dump FILE
  quelbor-mtn check FILE --design NAME
  quelbor-mtn make SOURCE -o FILE [--design NAME]
  quelbor-mtn csv FILE
  quelbor-mtn lint FILE [--max-speed DEG_PER_S] [--max-accel DEG_PER_S2] [--margins]
  quelbor-mtn plot FILE -o PICTURE.svg
  quelbor-mtn view FILE --design NAME -o FILE.html
  quelbor-mtn gait crawl|trot --design NAME -o FILE [--stride MM] [--lift MM]
                   [--body-height MM] [--period S] [--turn DEG] [--cycles N]
  quelbor-mtn --help | --version

commands:
  dump   print the whole file in the service's dump format
  check  tell whether the service on the named design would load the file, and
         if not, why: design code, column count, the first wrong locator, a
         field outside the file, or fewer than two key frames
  make   build a motion file from a text or CSV source (see below)
  csv    list the key frames as CSV, angles in degrees, one row per key frame,
         after the name, author, design and frame rate; make reads it back
  lint   per column, the largest step between key frames, the speed and
         acceleration that playback gives it and the span of its angles;
         flags those beyond its joint's limits, and key frames whose pose
         would tip the robot
  plot   draw the file's columns over time as playback sends them (key frame
         k at 2k frames of 8 ms), one panel per body chain, key frames ticked
  view   play the file as the service does (the design boots, then the file
         plays once) and write the run in 3D as one page that opens from disk
  gait   write a walk: FILE, and beside it its source (FILE.txt) in foot
         space, which make builds into FILE again (see below)

--design NAME
  The design name as the robot reports it: "KTV-3" is the second design
  (files coded PLQ-6000, 20 columns); any other name is the first design
  (PLQ-500, 15 columns). The codes PLQ-500 and PLQ-6000 work as names too.
  For make it replaces the source's "design:" line.

source format (make)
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

lint
  A key-frame interval plays in 2 frames at 125 frames per second (16 ms).
  speed = step / 16 ms; acceleration = change of speed from one interval to
  the next / 16 ms, with the joint at rest before the first key frame and
  after the last. Playback itself limits nothing. Each column is checked
  against its joint's range, speed limit and acceleration limit, from the
  robot description of the file's design (robot/<design>.urdf and
  robot/<design>-accelerations.txt; the README's joint table lists them).
  --max-speed  deg/s: replaces every joint's speed limit
  --max-accel  deg/s2: replaces every joint's acceleration limit
  Balance: each key frame's stability margin on the ideal robot (body level,
  on the plane through its lowest point; a part within 5 mm of it bears
  weight; joints the file does not move stand at home): the distance in mm
  from the centre of mass's ground projection to the edge of the support
  polygon, negative outside. lint prints the least margin and each run of
  key frames below 0 ("would tip") or below 10 mm ("thin margin"). A pose
  whose weight falls outside but that comes to rest within 15 degrees on
  another support (sitting back on its haunches) "leans" instead.
  --margins    also every key frame's margin and what bears the weight

gait
  Writes FILE and, beside it, its source in foot space (FILE.txt), which
  make builds into FILE byte for byte. The crawl steps one leg at a time,
  after shifting the body away from it (the least margin at 5 mm or more on
  the ideal robot); the trot swings the diagonal pairs. Defaults, crawl and
  trot: --stride 40 and 60 (mm the body goes per cycle; negative backwards),
  --lift 20 and 10 (mm), --body-height home's less 10 mm (162 on KTV-3, 147
  on PLQ-500), --period 3 and 0.6 (s per cycle), --turn 0 (degrees per
  cycle, to the left), --cycles 4.

exit status: 0 success, 1 failure (refused, unreadable or flagged file),
2 wrong command line

examples:
  quelbor-mtn make nod.txt -o nod.mtn
  quelbor-mtn check nod.mtn --design KTV-3
  quelbor-mtn lint nod.mtn --max-speed 300
  quelbor-mtn csv nod.mtn > nod.csv
  quelbor-mtn make nod.csv -o nod.mtn
  quelbor-mtn dump nod.mtn | less
  quelbor-mtn plot nod.mtn -o nod.svg
  quelbor-mtn view nod.mtn --design KTV-3 -o nod.html
  quelbor-mtn gait crawl --design KTV-3 -o crawl.mtn --cycles 10
)";

void PrintHelp() {
  const std::string help = kHelp;
  // The column lists come from the design tables, in the middle of the text.
  const size_t split = help.find("\nlint\n");
  std::fputs(help.substr(0, split).c_str(), stdout);
  for (int d = 0; d < 2; ++d) {
    std::printf("  %s:\n   ", DesignLabel(d));
    size_t width = 3;
    for (int p = 0; p < mtntool::ColumnCount(d); ++p) {
      const std::string name = mtntool::ColumnName(d, p);
      if (width + 1 + name.size() > 78) {
        std::printf("\n   ");
        width = 3;
      }
      std::printf(" %s", name.c_str());
      width += 1 + name.size();
    }
    std::printf("\n");
  }
  std::fputs(help.substr(split).c_str(), stdout);
}

struct UsageError {
  std::string message;
};

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

// Options take one value each: "--name VALUE" or "--name=VALUE"; `flags`
// take none.
Args ParseArgs(int argc, char** argv, const std::vector<std::string>& allowed, const std::string& command,
               const std::vector<std::string>& flags = {}) {
  Args args;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') {
      args.positional.push_back(arg);
      continue;
    }
    std::optional<std::string> value;
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
      if (value) throw UsageError{"option " + arg + " takes no value"};
      args.options[arg] = "";
      continue;
    }
    bool known = false;
    for (const std::string& a : allowed) known = known || a == arg;
    if (!known) throw UsageError{"unknown option '" + arg + "' for " + command};
    if (!value) {
      if (i + 1 >= argc) throw UsageError{"option " + arg + " needs a value"};
      value = argv[++i];
    }
    args.options[arg] = *value;
  }
  return args;
}

// Whether a file name ends with `extension` (".svg"), in any case.
bool HasExtension(const std::string& path, std::string_view extension) {
  if (path.size() < extension.size()) return false;
  std::string ext = path.substr(path.size() - extension.size());
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == extension;
}

std::string OneFile(const Args& args, const std::string& command, const std::string& what) {
  if (args.positional.size() != 1) {
    throw UsageError{command + " takes exactly one " + what + (args.positional.empty() ? ", none given" : "")};
  }
  return args.positional[0];
}

double PositiveNumber(const Args& args, const std::string& option, double fallback) {
  const auto it = args.options.find(option);
  if (it == args.options.end()) return fallback;
  char* end = nullptr;
  const double value = std::strtod(it->second.c_str(), &end);
  if (it->second.empty() || *end != '\0' || !(value > 0) || !std::isfinite(value)) {
    throw UsageError{option + " needs a positive number, not '" + it->second + "'"};
  }
  return value;
}

// What a file is when it is not a regular one.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// No bound on the size of a file (a motion file's source).
constexpr uint64_t kAnySize = UINT64_MAX;

// Opens `path` without waiting on it (a FIFO with no writer must not hang
// the tool) and checks, before a byte is read, that it is a regular file of
// at most `limit` bytes. The descriptor, or -1 once the reason is printed.
int OpenRegular(const std::string& path, uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "quelbor-mtn: cannot read %s: %s\n", Printable(path).c_str(), std::strerror(errno));
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    std::fprintf(stderr, "quelbor-mtn: cannot read %s: %s\n", Printable(path).c_str(), std::strerror(errno));
  } else if (!S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "quelbor-mtn: cannot read %s: it is %s, not a regular file\n", Printable(path).c_str(),
                 KindOf(info.st_mode));
  } else if (static_cast<uint64_t>(info.st_size) > limit) {
    std::fprintf(stderr,
                 "quelbor-mtn: %s has %lld bytes; no design loads a motion file of more than %zu (%zu key frames "
                 "of %d columns); nothing read\n",
                 Printable(path).c_str(), static_cast<long long>(info.st_size), mtn::kMaxFileBytes, mtn::kMaxKeyFrames,
                 design::kMaxMotionJoints);
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// The whole of a regular file of at most `limit` bytes (see OpenRegular).
bool ReadFile(const std::string& path, std::string* bytes, uint64_t limit = mtn::kMaxFileBytes) {
  const int fd = OpenRegular(path, limit);
  if (fd < 0) return false;
  bytes->clear();
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::fprintf(stderr, "quelbor-mtn: cannot read %s: %s\n", Printable(path).c_str(), std::strerror(errno));
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    bytes->append(buffer, static_cast<size_t>(got));
    // A file that grows while it is read stops at the bound all the same.
    if (bytes->size() > limit) {
      std::fprintf(stderr, "quelbor-mtn: %s grew past %llu bytes while it was read; nothing used\n",
                   Printable(path).c_str(), static_cast<unsigned long long>(limit));
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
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
  const std::string path = OneFile(args, "dump", "motion file");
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
  const std::string path = OneFile(args, "check", "motion file");
  const auto design = args.options.find("--design");
  if (design == args.options.end()) throw UsageError{"check needs --design NAME (for example --design KTV-3)"};
  const int designIndex = DesignOf(design->second);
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
  const std::string sourcePath = OneFile(args, "make", "source file");
  const auto output = args.options.find("-o");
  if (output == args.options.end()) throw UsageError{"make needs -o FILE, the motion file to write"};
  std::string text;
  if (!ReadFile(sourcePath, &text, kAnySize)) return kFailed;
  if (std::error_code ec; std::filesystem::equivalent(sourcePath, output->second, ec)) {
    std::fprintf(stderr, "quelbor-mtn: %s is the source; give -o another file, e.g. %s.mtn\n",
                 Printable(output->second).c_str(), Printable(BaseName(sourcePath)).c_str());
    return kFailed;
  }
  try {
    const mtntool::Source source = mtntool::ParseSource(text);
    const auto option = args.options.find("--design");
    std::optional<std::string> designName = source.design;
    if (option != args.options.end()) designName = option->second;
    if (!designName) {
      throw mtntool::SourceError(0, "no design: add a line such as \"design: KTV-3\" or pass --design NAME");
    }
    const int designIndex = DesignOf(*designName);
    const mtn::MotionSpec motionSpec = mtntool::BuildMotion(source, designIndex, BaseName(sourcePath));
    const std::vector<uint8_t> bytes = mtn::WriteMTN(motionSpec);
    std::ofstream out(output->second, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "quelbor-mtn: cannot write %s: %s\n", Printable(output->second).c_str(),
                   std::strerror(errno));
      return kFailed;
    }
    std::printf("%s: \"%s\" for %s, %zu key frames, %zu bytes\n", Printable(output->second).c_str(),
                Printable(motionSpec.name).c_str(), DesignLabel(designIndex), motionSpec.keyFrames.size(),
                bytes.size());
    const std::string fileName = std::filesystem::path(output->second).filename().string();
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

std::vector<std::string> Titles(const MTNFile& file) {
  const std::string code = file.GetDesign();
  std::vector<std::string> titles;
  for (int i = 0; i < file.GetNumJoints(); ++i) titles.push_back(mtntool::TitleForLocator(code, i, file.GetLocator(i)));
  return titles;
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
  const std::string path = OneFile(args, "csv", "motion file");
  std::string bytes;
  if (!ReadFile(path, &bytes)) return kFailed;
  const MTNFile file = View(bytes);
  if (!Walkable(path, file, 1)) return kFailed;
  const std::vector<std::string> titles = Titles(file);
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
  const std::string path = OneFile(args, "plot", "motion file");
  const auto output = args.options.find("-o");
  if (output == args.options.end()) throw UsageError{"plot needs -o FILE.svg, the picture to write"};
  const std::string& svg = output->second;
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
  preview.motionPath = OneFile(args, "view", "motion file");
  const auto design = args.options.find("--design");
  if (design == args.options.end()) throw UsageError{"view needs --design NAME (for example --design KTV-3)"};
  const auto output = args.options.find("-o");
  if (output == args.options.end()) throw UsageError{"view needs -o FILE.html, the page to write"};
  if (!HasExtension(output->second, ".html")) {
    throw UsageError{"view writes an HTML page; name the file FILE.html, not " + output->second};
  }
  preview.design = design->second;
  preview.outputPath = output->second;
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
  const std::string path = OneFile(args, "lint", "motion file");
  mtntool::LintOptions options;
  if (args.options.count("--max-speed")) options.maxSpeed = PositiveNumber(args, "--max-speed", 0);
  if (args.options.count("--max-accel")) options.maxAccel = PositiveNumber(args, "--max-accel", 0);
  options.margins = args.options.count("--margins") != 0;
  std::string bytes;
  if (!ReadFile(path, &bytes)) return kFailed;
  const MTNFile file = View(bytes);
  if (!Walkable(path, file, 2)) return kFailed;
  // Names from the file and the command line, printable.
  std::vector<std::string> titles = Titles(file);
  for (std::string& t : titles) t = Printable(t);
  return mtntool::LintMotion(file, Printable(path), titles, options, stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return kOk;
    }
  }
  if (argc < 2) {
    std::fprintf(stderr, "quelbor-mtn: no command given; run quelbor-mtn --help\n");
    return kUsage;
  }
  const std::string command = argv[1];
  if (command == "--version") {
    std::printf("quelbor-mtn %s\n", QUELBOR_VERSION);
    return kOk;
  }
  try {
    if (command == "help") {
      PrintHelp();
      return kOk;
    }
    if (command == "dump") return Dump(ParseArgs(argc, argv, {}, command));
    if (command == "check") return Check(ParseArgs(argc, argv, {"--design"}, command));
    if (command == "make") return Make(ParseArgs(argc, argv, {"-o", "--design"}, command));
    if (command == "csv") return Csv(ParseArgs(argc, argv, {}, command));
    if (command == "plot") return PlotFile(ParseArgs(argc, argv, {"-o"}, command));
    if (command == "lint") return Lint(ParseArgs(argc, argv, {"--max-speed", "--max-accel"}, command, {"--margins"}));
    if (command == "view") return View(ParseArgs(argc, argv, {"--design", "-o"}, command));
    if (command == "gait") {
      const Args args = ParseArgs(argc, argv, mtntool::kGaitOptions, command);
      return mtntool::GaitCommand(args.positional, args.options);
    }
    throw UsageError{"unknown command '" + command + "'"};
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quelbor-mtn: %s; run quelbor-mtn --help\n", Printable(e.message).c_str());
    return kUsage;
  }
}
