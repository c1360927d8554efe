// The trace of platform events: JSON Lines to a file or to memory, and the
// same events as structs for tests. Each event is written into one reused
// buffer, so tracing allocates nothing per event once warm.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <platform/Types.h>

namespace sim {

struct VectorEntry {
  uint32_t type = 0;
  int32_t primitive = 0;
  std::string joint;            // the short name, e.g. "leg1-j1"; empty when unknown
  std::vector<int32_t> frames;  // the first word of each frame in use
};

// One trace event; only the fields of its kind are set.
struct Event {
  uint64_t seq = 0;
  uint64_t frame = 0;
  std::string event;                 // "log", "open", "gain", "vector", ...
  int priority = 0;                  // log
  std::string text;                  // log, start, robot
  std::string locator;               // open
  int32_t primitive = 0;             // open, gain
  int32_t status = 0;                // open, gain, status
  std::string call;                  // gain: "BeginGain"...; status: "init"...
  std::vector<int32_t> values;       // gain (six values), report
  std::string subject;               // vector, report, start, discard
  std::vector<VectorEntry> entries;  // vector
  std::string observer;              // ready-reply
  int32_t command = 0;               // ready-reply
  int32_t dropped = 0;               // discard
};

// Where a JSON string goes: a line of its own, or a page's <script> element,
// where "<" is escaped too.
enum class JsonIn { kLine, kScript };

// Appends the text as the contents of a JSON string: quotes, backslash and
// control characters escaped, valid UTF-8 kept, any other byte as \u00XX.
void AppendJsonString(std::string& out, std::string_view text, JsonIn where = JsonIn::kLine);

class Trace {
 public:
  void SetFile(std::FILE* file) { file_ = file; }
  void SetLines(std::vector<std::string>* lines) { lines_ = lines; }
  void SetEvents(std::vector<Event>* events) { events_ = events; }
  void SetFrameClock(const uint64_t* clock) { clock_ = clock; }
  // Called with each event as it happens, for tools that follow a long run
  // without keeping its events; the event is valid during the call only, and
  // filling it allocates.
  void SetListener(std::function<void(const Event&)> listener) { listener_ = std::move(listener); }
  bool Active() const { return file_ != nullptr || lines_ != nullptr || events_ != nullptr || listener_ != nullptr; }
  uint64_t Count() const { return seq_; }

  void Log(int priority, const char* text, size_t length);
  void Open(const char* locator, PrimitiveId primitive, OStatus status);
  void Gain(const char* call, PrimitiveId primitive, const uint16_t* values, OStatus status);
  void Vector(const char* subject, const void* data, size_t size);
  void Report(const char* subject, const void* data, size_t size);
  void Start(const char* subject, const void* data, size_t size);
  void ReadyReply(const char* observer, int32_t command);
  void Discard(const char* subject, int dropped);
  void Status(const char* call, OStatus status);
  // What the robot is, when it is not the nominal one: a line of text.
  void Robot(const std::string& text);

 private:
  Event* Begin(const char* event);
  void End();
  void Emit(const Event* e) {
    if (listener_ && e != nullptr) listener_(*e);
  }
  void Key(const char* key);
  void Int(const char* key, int64_t value);
  void Str(const char* key, const char* text, size_t length);
  void Str(const char* key, const char* text);
  void Number(int64_t value);

  std::FILE* file_ = nullptr;
  std::vector<std::string>* lines_ = nullptr;
  std::vector<Event>* events_ = nullptr;
  const uint64_t* clock_ = nullptr;
  std::function<void(const Event&)> listener_;
  Event scratch_;  // the listener's event when events are not kept
  // The joint's short name by primitive id - the first id, from the opens.
  std::vector<std::string> jointNames_;
  const std::string& JointOf(int64_t primitive) const;
  uint64_t seq_ = 0;

 public:
  // The line being written: the few string operations the writer needs, and
  // room that is handed out without being cleared first.
  class Line {
   public:
    void clear() { size_ = 0; }
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    char* Room(size_t n) {
      if (capacity_ - size_ < n) Grow(n);
      return data_.get() + size_;
    }
    void Commit(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }
    void append(const char* text, size_t n) {
      std::memcpy(Room(n), text, n);
      size_ += n;
    }
    void push_back(char c) {
      *Room(1) = c;
      ++size_;
    }
    Line& operator+=(const char* text) {
      append(text, std::strlen(text));
      return *this;
    }

   private:
    void Grow(size_t n);

    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
  };

 private:
  Line buf_;
};

}  // namespace sim
