/*
 * Turns a motion file's faults into sentences for authors. Damage words the verdicts for fields
 * past the end of the file, using the file's own offsets. Damaged checks bounds first, then
 * whether a section begins inside the one before it. MotionSource recognises a text file by its
 * bytes and suggests the make command. RefusalReason words each verdict for a design, passing the
 * bounds faults to Damage.
 */
#include "Damage.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "Columns.h"
#include "service/Design.h"
#include "sim/host/Printable.h"
#include "sim/outputs/FileNames.h"

namespace mtntool {
namespace {

// The words for a field that lies outside the file.
std::string Damage(const MTNFile& f, const MTNVerdict& v) {
  const size_t size = f.Size();
  // The suffix shared by the messages below, for example " of the 40-byte file".
  const std::string bytes = " of the " + std::to_string(size) + "-byte file";
  switch (v.fault) {
    case MTNFault::kHeader:
      return "the file header (36 bytes) is longer than the file (" + std::to_string(size) + ")";
    case MTNFault::kText: {
      // The verdict's column picks the text: 0 the name, 1 the author, 2 the design code.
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
      // The key frames begin 12 bytes into section 3. With section 3 at byte 100, they begin at
      // byte 112, and a 200-byte file has 88 bytes for them.
      const size_t records = f.Section3() + 12;
      return std::to_string(f.GetNumKeyFrames()) + " key frames of " + std::to_string(f.GetNumJoints()) +
             " columns need " + std::to_string(f.KeyFrameBytes()) + " bytes after byte " + std::to_string(records) +
             "; the file has " + std::to_string(size - records);
    }
    default:
      return "a field lies outside the file";
  }
}

}  // namespace

std::string Damaged(const MTNFile& f) {
  // The offsets below are taken only once every field lies inside the file.
  if (!f.InBounds()) return Damage(f, f.Bounds());
  // Section 1's texts end after the design code: its offset, plus 1 for the byte before its
  // characters, plus their count.
  const size_t texts = f.DesignOffset() + 1 + f.PString(f.DesignOffset()).size();
  if (f.Section2() < texts) {
    return "section 2 begins at byte " + std::to_string(f.Section2()) + " (28 + secSize1), inside section 1, whose " +
           "texts end at byte " + std::to_string(texts);
  }
  // The offset for a locator index equal to the column count is where the last locator ends.
  const size_t locators = f.LocatorOffset(f.GetNumJoints());
  if (f.Section3() < locators) {
    return "section 3 begins at byte " + std::to_string(f.Section3()) + " (section 2 + secSize2), inside section 2, " +
           "whose locators end at byte " + std::to_string(locators);
  }
  // Empty means neither fault, so callers test for an empty string.
  return {};
}

std::string MotionSource(const std::string& path, const MTNFile& file) {
  // A motion file's header holds small binary numbers, and so zero bytes.
  const std::string_view bytes(reinterpret_cast<const char*>(file.Bytes()), file.Size());
  // Text needs at least one newline, and no control byte other than newline, carriage return or
  // tab, and no 0x7f. Bytes from 0x80 up pass, so UTF-8 text counts as text. An empty file has no
  // newline, so it is not text.
  const bool text = bytes.find('\n') != std::string_view::npos && std::all_of(bytes.begin(), bytes.end(), [](char c) {
                      const auto b = static_cast<unsigned char>(c);
                      return b >= 0x20 ? b != 0x7f : b == '\n' || b == '\r' || b == '\t';
                    });
  if (!text) return {};
  const std::filesystem::path p(path);
  // The stem keeps the folder and drops the extension: "dir/walk.mtn" gives "dir/walk".
  const std::string stem = (p.parent_path() / p.stem()).string();
  const std::string make = "quelbor-mtn make ";
  // make refuses to write over its source: a source named .mtn moves first.
  if (sim::HasExtension(path, ".mtn")) {
    // For "walk.mtn" holding text, this asks for walk.txt first, then make walk.txt -o walk.mtn.
    return "a motion source (text), not a motion file; rename it " + sim::Printable(stem) +
           ".txt and make the motion file with: " + make + sim::Printable(stem) + ".txt -o " + sim::Printable(stem) +
           ".mtn";
  }
  // For "walk.txt", the source stays where it is: make walk.txt -o walk.mtn.
  return "a motion source (text), not a motion file; make one with: " + make + sim::Printable(path) + " -o " +
         sim::Printable(stem) + ".mtn";
}

std::string RefusalReason(const MTNFile& file, const MTNVerdict& v, DesignId designId) {
  const design::Descriptor& t = design::Get(designId);
  const std::string design = DesignLabel(designId);
  switch (v.fault) {
    case MTNFault::kNone:
      // Empty means the file loads, as callers test.
      return "";
    case MTNFault::kDesignCode:
      return "the design code is \"" + sim::Printable(file.PString(file.DesignOffset())) + "\"; " + design +
             " needs \"" + t.designCode + "\"";
    case MTNFault::kColumnCount:
      return "the file has " + std::to_string(file.GetNumJoints()) + " columns; " + design + " has " +
             std::to_string(t.motionJointCount);
    case MTNFault::kLocator:
      // The message shows both the file's locator and the design's locator at the column the
      // verdict names, with the design's short name.
      return "column " + std::to_string(v.column) + " is \"" +
             sim::Printable(file.PString(file.LocatorOffset(v.column))) + "\"; the design has \"" +
             ColumnLocator(designId, v.column) + "\" (" + ColumnName(designId, v.column) + ") there";
    case MTNFault::kFewKeyFrames:
      // The build fails if the constant changes while these words still say two.
      static_assert(mtn::kMinKeyFrames == 2, "the words below say two");
      return "the file has " + std::to_string(file.GetNumKeyFrames()) + " key frame(s); playback needs at least two";
    default:
      // Every other fault concerns a field that lies outside the file.
      return "the file is damaged: " + Damage(file, v);
  }
}

}  // namespace mtntool
