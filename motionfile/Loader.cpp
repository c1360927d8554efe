// Loading a motion file from the motion directory.
#include <cstdio>
#include <cstring>

#include <platform/File.h>
#include <platform/SystemLogger.h>

#include "motionfile/Verdict.h"
#include "service/Quelbor.h"

namespace {

// A plain file name: nothing that could leave the motion directory or hide
// from the log.
bool PlainName(const char* name) {
  // Empty names and the two directory entries are refused; an empty name would make the path the
  // motion directory itself.
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // Separators of either kind, control bytes and DEL are refused; bytes from 0x80 up pass here
    // and are shown escaped by Escape.
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The name with unprintable bytes as \xHH, for the log.
void Escape(const char* name, char* out, size_t outSize) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t o = 0;
  // The test keeps room for a four-byte escape and the closing NUL, so outSize must be at least 1,
  // and a long name is cut off. With outSize 49, at most 47 bytes are written before the NUL.
  for (const char* p = name; *p != '\0' && o + 5 < outSize; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // A backslash is escaped as well, so a literal \x in a name cannot pass for an escape.
    if (c < 0x20 || c >= 0x7F || c == '\\') {
      out[o++] = '\\';
      out[o++] = 'x';
      out[o++] = kHex[c >> 4];
      out[o++] = kHex[c & 0xF];
    } else {
      out[o++] = static_cast<char>(c);
    }
  }
  out[o] = '\0';
}

}  // namespace

MTNMotion::~MTNMotion() { DeleteMemory(bytes); }

// Loading proved every record of the file inside its bytes.
int32_t MTNMotion::JointValue(int k, int j) const {
  // Record k starts at firstRecord + k * recordStride, and column j lies after its 12-byte header.
  // With 18 joints the stride is 88, so k 2, j 1 reads at firstRecord + 192.
  const size_t offset = firstRecord + static_cast<size_t>(k) * recordStride + 12 + 4 * static_cast<size_t>(j);
  return le::Reader(bytes, size).ReadUnchecked<int32_t>(offset);
}

void Quelbor::LoadMTN(const char* name) {
  // The previous motion goes first, so each failure below leaves no motion loaded.
  motion.reset();

  if (!PlainName(name)) {
    char shown[4 * 12 + 1];
    Escape(name, shown, sizeof(shown));
    SystemPrint("Quelbor::LoadMTN(): bad name \"%s\"\n", shown);
    return;
  }
  const design::Descriptor& t = Design();
  char path[64];
  std::snprintf(path, sizeof(path), "%s%s", t.motionDirectory, name);

  OFileStatus status;
  if (FileStatus(path, &status) != oSUCCESS || !status.regular) {
    SystemPrint("Quelbor::LoadMTN(): stat\n");
    return;
  }
  motion = std::make_unique<MTNMotion>();
  // An empty file still asks for one byte, while size keeps the true length.
  motion->bytes = static_cast<uint8_t*>(NewMemory(status.size > 0 ? status.size : 1));
  if (motion->bytes == nullptr) {
    SystemPrint("Quelbor::LoadMTN(): allocation failed.\n");
    motion.reset();
    return;
  }
  motion->size = status.size;
  OFile* file = FileOpen(path, "rb");
  if (file == nullptr) {
    SystemPrint("Quelbor::LoadMTN(): can't open %s\n", path);
    motion.reset();
    return;
  }
  const size_t got = FileRead(motion->bytes, status.size, file);
  FileClose(file);
  if (got < status.size) {
    SystemPrint("Quelbor::LoadMTN(): fread() failed.\n");
    motion.reset();
    return;
  }
  const MTNFile view = motion->File();
  // JointValue's unchecked reads rely on Judge accepting the file; the layout fields below are
  // filled only after that.
  if (!mtn::Judge(view, t).Loads()) {
    SystemPrint("Quelbor::LoadMTN(): MTN file incompatible\n");
    motion.reset();
    return;
  }
  motion->firstRecord = view.GetKeyFrame(0);
  motion->recordStride = static_cast<size_t>(view.GetEachKeyFrameSize()) + 4;
  motion->numKeyFrames = view.GetNumKeyFrames();
}
