// Writes the fuzzers' seed inputs: the motion files of the motion set
// (made by the project's writer) for the loader, operation sequences in the
// message fuzzers' format, and scenarios. Usage: fuzz_seeds OUTPUT_FOLDER
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/Wire.h"
#include "mtnwriter/MotionSet.h"
#include "service/Design.h"
#include "sim/host/Host.h"
#include "sim/host/Trace.h"
#include "sim/scenario/Scenario.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A file that cannot be opened ends the program with status 1.
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  // An empty vector writes nothing and leaves a zero-length file.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Operations of the message fuzzers (fuzz/FuzzService.h).
void Ready(Bytes& b, int n) { b.push_back(static_cast<uint8_t>(((n - 1) & 31) << 3)); }
// A low bit of 1 selects the lifecycle operation of RunOperations. which goes into bits 3 and up,
// so 0 is Stop, 1 Start, 2 Init and 3 Destroy. Ready above puts n - 1 into the same bits, so n = 8
// gives byte 56.
void Lifecycle(Bytes& b, int which) { b.push_back(static_cast<uint8_t>(1 | which << 3)); }
void Message(Bytes& b, uint8_t length, const Bytes& m) {
  // Byte 2 falls into the default message branch of RunOperations, which takes op % 8 from 2 to 7.
  b.push_back(2);
  b.push_back(length);
  b.insert(b.end(), m.begin(), m.end());
}
// The length byte is the message size; the Mover peer takes length % 24, so messages of up to 23
// bytes arrive whole.
void Mover(Bytes& b, const Bytes& m) { Message(b, static_cast<uint8_t>(m.size()), m); }
// Follows the batch peer's reading: length 0, or anything below 128, means 108 bytes, and 128 +
// size gives any other size; for example, 50 bytes become 178.
void Batch(Bytes& b, const Bytes& m) { Message(b, m.size() == 108 ? 0 : static_cast<uint8_t>(128 + m.size()), m); }

Bytes Joint(char letter, uint8_t key, int16_t value) {
  const auto m = wire::Encode(wire::JointCommand{letter, key, value});
  return {m.begin(), m.end()};
}

Bytes Play(const std::string& name, uint16_t count, uint8_t frames) {
  const auto m = wire::Encode(wire::Play(name, count, frames));
  return {m.begin(), m.end()};
}

// The batch a controller sends that changes nothing after start-up, with
// `delta` hundredths of a degree added to every target.
wire::Batch StartRows(int d, int delta, int16_t speed = 6250, int16_t accel = 4883) {
  const design::Descriptor& t = design::Get(static_cast<DesignId>(d));
  wire::Batch b;
  for (size_t i = 0; i < static_cast<size_t>(t.jointCount); ++i) {
    // The home angle times 100 gives hundredths, and delta is added to that; for example, a home
    // of 30.0 with delta 1500 gives 4500. Joints past jointCount stay zero in all three rows.
    b.target[i] = static_cast<int16_t>(static_cast<int>(t.homeAngle[t.jointList[i]] * 100.0f) + delta);
    b.speed[i] = speed;
    b.acceleration[i] = accel;
  }
  return b;
}

Bytes StartBatch(int d, int delta, int16_t speed = 6250, int16_t accel = 4883) {
  const auto m = wire::Encode(StartRows(d, delta, speed, accel));
  return {m.begin(), m.end()};
}

// One dictionary entry; with `pstring`, preceded by its length byte.
std::string Entry(const std::string& text, bool pstring = false) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Printable ASCII other than a quote or a backslash passes through as it is; any other byte
  // becomes \xHH, so a length of 5 becomes \x05.
  auto byte = [&out](unsigned char c) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  };
  // The length byte comes first, so a three-letter code yields \x03 followed by the code.
  if (pstring) byte(static_cast<unsigned char>(text.size()));
  for (char c : text) byte(static_cast<unsigned char>(c));
  return out + "\"\n";
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  Write(path, Bytes(text.begin(), text.end()));
}

// The same batch as a scenario line: its values in message order.
std::string BatchLine(int d, int delta) {
  const wire::Batch b = StartRows(d, delta);
  std::string line = "batch";
  // The rows go in message order, 18 targets, then speeds, then accelerations, which makes 54
  // numbers after the word batch.
  for (const auto* row : {&b.target, &b.speed, &b.acceleration}) {
    for (const int16_t v : *row) line += " " + std::to_string(v);
  }
  return line + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Status 2 marks a usage error, apart from status 1 for a failed write or a bad seed line.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUTPUT_FOLDER\n");
    return 2;
  }
  const std::filesystem::path out(argv[1]);
  for (const char* target : {"mtn", "mover", "batch", "scenario"}) std::filesystem::create_directories(out / target);

  // The loader: every file of the motion set, good and damaged.
  const std::string files = mtn::MakeTempDir("quelbor-seeds-");
  for (const mtn::MotionName& m : mtn::WriteMotionSet(files)) {
    // Only names that exist as regular files are copied; other entries of the returned list are
    // skipped.
    if (std::filesystem::is_regular_file(files + "/" + m.name)) {
      std::filesystem::copy_file(files + "/" + m.name, out / "mtn" / m.name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  mtn::RemoveTree(files);

  for (int d = 0; d < 2; ++d) {
    const std::string p = "d" + std::to_string(d);
    // Starts 0 to 10 cover each Start value below kStarts, so every sequence is written once for
    // each start state.
    for (uint8_t start = 0; start < 11; ++start) {
      // The design and start bytes that FuzzHandler reads first.
      Bytes b = {static_cast<uint8_t>(d), start};
      Mover(b, Joint('J', 11, 3000));
      Ready(b, 8);
      Mover(b, Joint('V', 11, 9000));
      Mover(b, Joint('V', 12, 1000));
      Mover(b, Joint('A', 11, 625));
      Mover(b, Joint('A', 13, 0));
      // -32768 is the smallest int16_t value.
      Mover(b, Joint('J', 52, -32768));
      Ready(b, 32);
      Mover(b, Play(p + "near", 2, 6));
      Ready(b, 16);
      Mover(b, Play("", 0, 0));
      Mover(b, Joint('X', 1, 0));
      // 9 bytes match neither the 4-byte joint size nor the 16-byte motion size.
      Mover(b, Bytes(9, 0x4A));
      Ready(b, 32);
      Mover(b, Play(p + "far", 1, 16));
      Ready(b, 32);
      // Stop, then Start.
      Lifecycle(b, 0);
      Lifecycle(b, 1);
      Ready(b, 32);
      Write(out / "mover" / (p + "-" + std::to_string(start)), b);

      Bytes c = {static_cast<uint8_t>(d), start};
      Batch(c, StartBatch(d, 0));
      Ready(c, 4);
      Batch(c, StartBatch(d, 1500));
      Ready(c, 16);
      Batch(c, StartBatch(d, 1500, 3000, 900));
      Ready(c, 32);
      Batch(c, StartBatch(d, -2000, -6250, 0));
      // 50 bytes, shorter than a 108-byte batch.
      Batch(c, Bytes(50, 0x11));
      Ready(c, 32);
      Lifecycle(c, 0);
      Batch(c, StartBatch(d, 0));
      Write(out / "batch" / (p + "-" + std::to_string(start)), c);
    }
  }

  // One scenario file per string; every line of each is checked with the scenario reader below
  // before the file is written.
  const std::string scenarios[] = {
      "design KTV-3\nboot\nmover J 11 3000\nready 50\nplay d1near 2\nrun 200\nmover V 11 9000\nready 20\n",
      "design PLQ-500\nboot\n" + BatchLine(0, 500) + "ready 10\n" + BatchLine(0, 500) + "run 400\n",
      "fail-open PRM:/r1/c1-Joint2:11 5\nfail-vector 20 3\nboot\nplay d1near 1\nready 5\n",
      "init\nstart\nready 3\nstop\nstart\nready 2\nstop\ndestroy\n",
      "design-fails 7\nboot\nsend mover 4a0b0100\nsend batch 00\nsend mover 00 11 22\n",
      "boot\npose 11 40\nfail-read 12\nmover V 11 -100\nmover A 11 0\nready 20\nplay ../x 1\nplay missing 1\n",
      "fail-memory 100\nboot\nfail-fopen d1far\nshort-read d1near\nplay d1far 1\nplay d1near 1\nplay d1two 3 5\nrun "
      "300\n",
      "design PLQ-500 # first design\n\nboot\nplay d0long 2 16\nrun 300\nmover J 4 -300\nrun 300\n",
  };
  // Dictionaries: the texts a motion file holds, the motion names, the verbs.
  std::string mtnDict = Entry("MTN0");
  std::string names;
  for (const design::Descriptor& t : design::Known()) {
    // Design codes and locators go in as length-prefixed entries.
    mtnDict += Entry(t.designCode, true);
    for (int i = 0; i < t.motionJointCount; ++i) mtnDict += Entry(t.locator[t.motionJointList[i]], true);
  }
  const std::string folder = mtn::MakeTempDir("quelbor-seeds-");
  // The motion set is written into a throwaway folder a second time only to list its names.
  for (const mtn::MotionName& m : mtn::WriteMotionSet(folder)) names += Entry(m.name);
  mtn::RemoveTree(folder);
  WriteText(out / "mtn.dict", mtnDict);
  // Adds the three command letters and the path texts ../ and \.
  WriteText(out / "mover.dict", names + Entry("J") + Entry("V") + Entry("A") + Entry("../") + Entry("\\"));
  std::string verbs;
  for (const sim::CommandRow& row : sim::CommandTable()) verbs += Entry(std::string(row.name));
  for (const char* v : {"KTV-3", "PLQ-500", "#", "\n", "PRM:/r1/c1-Joint2:11"}) verbs += Entry(v);
  WriteText(out / "scenario.dict", verbs + names);

  // Every seed line reads as a command of the scenario language.
  sim::Trace trace;
  sim::Host host(trace);
  const sim::ScenarioRunner reader(host);
  int n = 0;
  for (const std::string& s : scenarios) {
    for (const std::string_view line : sim::SplitLines(s)) {
      sim::Command command;
      std::string reason;
      // A line the reader rejects stops the program with status 1 and prints the line and the
      // reason. The scenario holding it and any later ones are not written.
      if (!reader.Read(line, &command, &reason)) {
        std::fprintf(stderr, "fuzz_seeds: seed line '%.*s': %s\n", static_cast<int>(line.size()), line.data(),
                     reason.c_str());
        return 1;
      }
    }
    // Named s0.scn, s1.scn and so on, in array order.
    Write(out / "scenario" / ("s" + std::to_string(n++) + ".scn"), Bytes(s.begin(), s.end()));
  }
  return 0;
}
