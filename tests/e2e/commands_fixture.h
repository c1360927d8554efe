// The service driven through the host for the command tests: scenario text,
// raw messages, the trace, and a read-only look at the instance's joint
// records (the service is linked in, so the test can read them).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/Wire.h"
#include "mtnwriter/MTNWriter.h"
#include "mtnwriter/MotionSet.h"
#include "platform/host/HostBackend.h"
#include "service/Quelbor.h"
#include "sim/host/InProcess.h"
#include "sim/scenario/Scenario.h"

namespace e2e {

inline constexpr const char* kMoverName = "Quelbor.Mover.byte.O";
inline constexpr const char* kBatchName = "Quelbor.BatchMover.short.O";
inline constexpr int kJoints = 18;
inline constexpr int kBatchBytes = 108;

// Joint-list keys by position, first and second design.
inline constexpr std::array<std::array<JointKey, kJoints>, 2> kJointKeys = {{
    {1, 2, 3, 4, 11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 42, 43, 51, 52},
    {1, 2, 3, 4, 11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 42, 43, 52, 51},
}};

// A batch equal to what the service holds after start-up: home angle x 100,
// 0.5 degree per frame and 0.003125 degree per frame per frame.
inline std::array<int16_t, 3 * kJoints> StartBatch(int designIdx) {
  static constexpr int16_t kHome[2][kJoints] = {
      {0, 0, 0, -300, -1000, 0, 3000, 0, 0, 2500, -1000, 0, 3000, 0, 0, 2500, 0, 0},
      {-4300, 0, 0, -300, -1000, 0, 3000, 0, 0, 2500, -1000, 0, 3000, 0, 0, 2500, 500, 0},
  };
  std::array<int16_t, 3 * kJoints> b{};
  for (int i = 0; i < kJoints; ++i) {
    b[static_cast<size_t>(i)] = kHome[designIdx][i];
    b[static_cast<size_t>(kJoints + i)] = 6250;
    b[static_cast<size_t>(2 * kJoints + i)] = 4883;
  }
  return b;
}

inline std::vector<uint8_t> Bytes(const std::array<int16_t, 3 * kJoints>& values) {
  const auto m = wire::Encode(wire::BatchFromRows(values));
  return {m.begin(), m.end()};
}

// A joint command: letter, key, value.
inline std::vector<uint8_t> Joint(char letter, JointKey key, int16_t value) {
  const auto m = wire::Encode(wire::JointCommand{letter, key, value});
  return {m.begin(), m.end()};
}

// A motion-file command; `name` is the whole 12-byte field, NULs included.
inline std::vector<uint8_t> Play(std::string_view name, uint16_t count, uint8_t frames) {
  wire::MotionCommand c = wire::Play(name, count, frames);
  c.unused = 0xEE;  // not read
  const auto m = wire::Encode(c);
  return {m.begin(), m.end()};
}

// A folder for motion files, removed at the end.
class MotionDir {
 public:
  MotionDir() : path_(mtn::MakeTempDir("quelbor-commands-")) {}
  ~MotionDir() { mtn::RemoveTree(path_); }
  MotionDir(const MotionDir&) = delete;
  MotionDir& operator=(const MotionDir&) = delete;

  const std::string& path() const { return path_; }

  // A motion for the design whose every joint stands at `degrees` in every
  // key frame: 0 is within reach of home (it plays at once), 90 is not (the
  // joints approach first).
  void Write(const std::string& name, int designIdx, int keyFrames, double degrees = 0.0) const {
    mtn::MotionSpec motionSpec = mtn::ForDesign(static_cast<DesignId>(designIdx));
    for (int k = 0; k < keyFrames; ++k) {
      mtn::KeyFrame f;
      f.values.assign(motionSpec.locators.size(), mtn::DegreesToMicro(degrees));
      motionSpec.keyFrames.push_back(f);
    }
    const std::vector<uint8_t> bytes = mtn::WriteMTN(motionSpec);
    std::ofstream out(path_ + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string path_;
};

class Service {
 public:
  explicit Service(const std::string& design = "KTV-3", const std::string& motionDir = ".") : sim_(Options(motionDir)) {
    designIdx_ = design == "KTV-3" ? 1 : 0;
    if (!sim_.Run("design " + design + "\n")) {
      ADD_FAILURE() << sim_.error();
      return;
    }
    q_ = sim::LinkedInstance(sim_.host());
    if (q_ == nullptr) ADD_FAILURE() << "no instance";
  }

  bool Run(std::string_view text) {
    if (sim_.Run(text)) return true;
    ADD_FAILURE() << sim_.error();
    return false;
  }

  // Ready signals one at a time until the state machine reaches `state`.
  bool ReadyUntil(int32_t state, int max = 20000) {
    for (int i = 0; i < max && q_->MoverState() != state; ++i) sim_.host().ReadySignal();
    return q_->MoverState() == state;
  }

  bool Send(sim::Peer peer, const std::vector<uint8_t>& bytes) {
    return sim_.host().Send(peer, bytes.data(), bytes.size());
  }

  const Quelbor& q() const { return *q_; }
  bool ok() const { return q_ != nullptr; }
  int designIdx() const { return designIdx_; }
  JointKey KeyAt(int position) const {
    return kJointKeys[static_cast<size_t>(designIdx_)][static_cast<size_t>(position)];
  }
  JointState State(JointKey k) const { return q_->Joint(k); }
  std::array<JointState, kJoints> All() const {
    std::array<JointState, kJoints> out{};
    for (int i = 0; i < kJoints; ++i) out[static_cast<size_t>(i)] = State(KeyAt(i));
    return out;
  }
  sim::Host& host() { return sim_.host(); }
  sim::Robot& robot() { return sim_.robot(); }

  // Position in the trace; the queries below look at what came after it.
  size_t Mark() const { return sim_.events().size(); }
  std::vector<sim::Event> Since(size_t mark, std::string_view kind) const {
    std::vector<sim::Event> out;
    const std::vector<sim::Event>& e = sim_.events();
    for (size_t i = mark; i < e.size(); ++i) {
      if (e[i].event == kind) out.push_back(e[i]);
    }
    return out;
  }
  // Joint command vectors (one entry per joint-list position); motion vectors carry more.
  std::vector<sim::Event> JointVectors(size_t mark) const {
    std::vector<sim::Event> out;
    for (sim::Event& v : Since(mark, "vector")) {
      if (v.entries.size() == static_cast<size_t>(kJoints)) out.push_back(std::move(v));
    }
    return out;
  }
  size_t MotionVectors(size_t mark) const { return Since(mark, "vector").size() - JointVectors(mark).size(); }
  // Every frame commanded for the joint, in order.
  std::vector<int32_t> Track(size_t mark, JointKey key) const {
    std::vector<int32_t> out;
    for (const sim::Event& v : JointVectors(mark)) {
      for (const sim::VectorEntry& entry : v.entries) {
        if (entry.primitive == q_->primitiveIds[key]) out.insert(out.end(), entry.frames.begin(), entry.frames.end());
      }
    }
    return out;
  }
  std::vector<std::string> Logs(size_t mark) const {
    std::vector<std::string> out;
    for (const sim::Event& e : Since(mark, "log")) out.push_back(e.text);
    return out;
  }
  // Ready signals (command 3) that the observer named `observer` sent to its senders.
  size_t Readies(size_t mark, std::string_view observer) const {
    size_t n = 0;
    for (const sim::Event& e : Since(mark, "ready-reply")) n += e.observer == observer && e.command == 3 ? 1u : 0u;
    return n;
  }

 private:
  static sim::SimulationOptions Options(const std::string& motionDir) {
    sim::SimulationOptions o;
    o.linked = &sim::InProcessService();
    o.motionDir = motionDir;
    return o;
  }

  sim::Simulation sim_;
  Quelbor* q_ = nullptr;
  int designIdx_ = 1;
};

// Brings a fresh service into `state`: QLBR_IDLE (initialised, not started),
// QLBR_HOME (on its way home), QLBR_READY, QLBR_MTN_APPROACH (a motion far
// from home) or QLBR_MTN_PLAY (a long motion near home, played slowly). The
// service must have been made with `dir` as its motion folder.
inline bool Reach(Service& s, const MotionDir& dir, int32_t state) {
  switch (state) {
    case QLBR_IDLE:
      return s.Run("init\n") && s.q().MoverState() == QLBR_IDLE;
    case QLBR_HOME:
      return s.Run("init\nstart\n") && s.ReadyUntil(QLBR_HOME);
    case QLBR_READY:
      return s.Run("boot\n") && s.q().MoverState() == QLBR_READY;
    case QLBR_MTN_APPROACH:
      dir.Write("FAR", s.designIdx(), 3, 90.0);
      return s.Run("boot\n") && s.Send(sim::Peer::kMover, Play("FAR", 1, 16)) &&
             s.q().MoverState() == QLBR_MTN_APPROACH;
    case QLBR_MTN_PLAY:
      dir.Write("NEAR", s.designIdx(), 40);
      return s.Run("boot\n") && s.Send(sim::Peer::kMover, Play("NEAR", 100, 2)) && s.q().MoverState() == QLBR_MTN_PLAY;
    default:
      return false;
  }
}

// A second object connected to "Quelbor.Mover.byte.O" besides the host's
// sender, to tell "the sender" from "every connected sender".
class SecondMoverSender {
 public:
  static constexpr const char* kName = "second mover sender";

  explicit SecondMoverSender(sim::Host& host) : host_(host) {
    conn_.serviceName = kName;
    conn_.serviceEnd = qhost::ServiceEnd::kObserver;
    conn_.peer = 0x2F0;
    conn_.index = static_cast<int>(sim::Peer::kMover);  // only the trace name tells the two apart
    OMessage msg;
    msg.word[0] = kMoverConnectSelector;
    msg.word[1] = static_cast<uint32_t>(conn_.index);
    msg.word[2] = conn_.peer;
    msg.body = &conn_;
    host_.Post(kMoverConnectSelector, msg);
    host_.RunPending();
  }
  ~SecondMoverSender() { qhost::Disconnect(conn_); }
  SecondMoverSender(const SecondMoverSender&) = delete;
  SecondMoverSender& operator=(const SecondMoverSender&) = delete;

  bool Connected() const { return conn_.end != nullptr; }

  void Send(const std::vector<uint8_t>& bytes) {
    RCRegion* region = qhost::NewPooledRegion(bytes.size());
    if (!bytes.empty()) std::memcpy(region->Base(), bytes.data(), bytes.size());
    qhost::HostNotification n;
    n.connection = &conn_;
    n.sender = EntryRef{conn_.peer, 0};
    n.region[0] = region;
    n.count = 1;
    OMessage msg;
    msg.word[0] = static_cast<uint32_t>(conn_.serviceEntry.selector);
    msg.word[1] = 1;
    msg.word[2] = conn_.peer;
    msg.word[3] = static_cast<uint32_t>(conn_.index);
    msg.body = &n;
    host_.Post(conn_.serviceEntry.selector, msg);
    host_.RunPending();
    region->RemoveReference();
  }

 private:
  static constexpr EntrySelector kMoverConnectSelector = 10;  // the Mover observer's connect entry

  sim::Host& host_;
  qhost::HostConnection conn_;
};

}  // namespace e2e
