// Motion files end to end: a motion folder of its own per test, files made by
// the writer, the service booted by the host, and the trace cut into what
// each message or ready signal produced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "mtnwriter/MTNWriter.h"
#include "mtnwriter/MotionSet.h"
#include "platform/host/HostBackend.h"
#include "sim/scenario/Scenario.h"

namespace e2e {

inline constexpr const char* kMover = "Quelbor.Mover.byte.O";
inline constexpr const char* kLoaderPrefix = "Quelbor::LoadMTN(): ";
inline constexpr int kJointVectorEntries = 18;
inline constexpr int kMotionColumns[2] = {15, 20};
inline constexpr const char* kDesignName[2] = {"PLQ-500", "KTV-3"};

// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() : path_(mtn::MakeTempDir("quelbor-mtn-")) {}
  ~TempFolder() { mtn::RemoveTree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string path_;
};

// A motion for `designIdx`: `keyFrames` key frames, value(k, column) each.
template <typename Value>
mtn::MotionSpec MotionOf(int designIdx, int keyFrames, Value value) {
  mtn::MotionSpec motionSpec = mtn::ForDesign(static_cast<DesignId>(designIdx));
  motionSpec.name = "test";
  motionSpec.author = "e2e";
  const int columns = static_cast<int>(motionSpec.locators.size());
  for (int k = 0; k < keyFrames; ++k) {
    mtn::KeyFrame& frame = motionSpec.keyFrames.emplace_back();
    frame.header = {k, 0, 0};
    for (int c = 0; c < columns; ++c) frame.values.push_back(value(k, c));
  }
  return motionSpec;
}

// What one message or one ready signal produced.
struct Cycle {
  std::vector<int> reportIndices;  // first value of each CommandedValue report
  std::vector<sim::Event> reports;
  std::vector<sim::Event> jointVectors;   // 18 entries
  std::vector<sim::Event> motionVectors;  // one entry per motion column
  std::vector<std::string> loaderLogs;
  std::vector<sim::Event> moverReplies;  // ready signals to the Mover sender
};

class MotionRun {
 public:
  explicit MotionRun(int designIdx = 1) : designIdx_(designIdx), sim_(Options(folder_)) {}

  int design() const { return designIdx_; }
  int columns() const { return kMotionColumns[designIdx_]; }
  const TempFolder& folder() const { return folder_; }
  sim::Simulation& sim() { return sim_; }
  sim::Robot& robot() { return sim_.robot(); }

  // Configuration lines, then init, start and the start-up postures up to "GO".
  void Boot(std::string_view config = "") {
    ASSERT_FALSE(folder_.path().empty()) << "no temporary folder";
    ASSERT_TRUE(sim_.Run(std::string("design ") + kDesignName[designIdx_] + "\n" + std::string(config) + "boot\n"))
        << sim_.error();
    ASSERT_EQ(sim_.Of("start").size(), 1u) << "start-up did not finish";
  }

  void Write(std::string_view name, const mtn::MotionSpec& motionSpec) const {
    folder_.Write(name, mtn::WriteMTN(motionSpec));
  }

  // Runs scenario text and returns what it produced.
  Cycle Step(std::string_view text) {
    const size_t mark = sim_.events().size();
    EXPECT_TRUE(sim_.Run(text)) << sim_.error();
    return CycleSince(mark);
  }
  Cycle Play(std::string_view name, int count = 1, int frames = 16) {
    return Step("play " + std::string(name) + " " + std::to_string(count) + " " + std::to_string(frames) + "\n");
  }
  Cycle Ready() { return Step("ready\n"); }

  // Ready signals until one produces no report and no vector (at most `max`),
  // each signal's output in order.
  std::vector<Cycle> ReadyUntilQuiet(int max = 5000) {
    std::vector<Cycle> out;
    for (int i = 0; i < max; ++i) {
      Cycle c = Ready();
      if (c.reports.empty() && c.jointVectors.empty() && c.motionVectors.empty()) return out;
      out.push_back(std::move(c));
    }
    ADD_FAILURE() << "still sending after " << max << " ready signals";
    return out;
  }

  // The measured angle of motion column c, in micro-radians.
  int32_t Measured(int c) { return sim_.robot().Angle(Locator(c)); }
  std::string Locator(int c) const { return mtn::ForDesign(static_cast<DesignId>(designIdx_)).locators[static_cast<size_t>(c)]; }
  PrimitiveId Primitive(std::string_view locator) { return sim_.robot().IdOf(locator); }

  // Key frame 0 where the joints stand, so that no approach is needed.
  std::vector<int32_t> Standing() {
    std::vector<int32_t> out;
    for (int c = 0; c < columns(); ++c) out.push_back(Measured(c));
    return out;
  }

 private:
  static sim::SimulationOptions Options(const TempFolder& folder) {
    sim::SimulationOptions o;
    o.motionDir = folder.path();
    return o;
  }

  Cycle CycleSince(size_t mark) const {
    Cycle c;
    const std::vector<sim::Event>& events = sim_.events();
    for (size_t i = mark; i < events.size(); ++i) {
      const sim::Event& e = events[i];
      if (e.event == "report") {
        c.reports.push_back(e);
        c.reportIndices.push_back(e.values.empty() ? INT32_MIN : e.values[0]);
      } else if (e.event == "vector") {
        (static_cast<int>(e.entries.size()) == kJointVectorEntries ? c.jointVectors : c.motionVectors).push_back(e);
      } else if (e.event == "log" && e.text.rfind(kLoaderPrefix, 0) == 0) {
        c.loaderLogs.push_back(e.text);
      } else if (e.event == "ready-reply" && e.observer == kMover) {
        c.moverReplies.push_back(e);
      }
    }
    return c;
  }

  int designIdx_;
  TempFolder folder_;
  sim::Simulation sim_;
};

// Joint command entries that carry frames, by primitive.
inline std::vector<PrimitiveId> Moving(const sim::Event& vector) {
  std::vector<PrimitiveId> out;
  for (const sim::VectorEntry& e : vector.entries) {
    if (!e.frames.empty()) out.push_back(e.primitive);
  }
  return out;
}

}  // namespace e2e
