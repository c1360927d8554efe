// One-way connections: a subject sends, its observers receive.
#pragma once

#include <platform/Region.h>
#include <platform/Types.h>

// Commands of a ready signal from an observer to its subjects.
inline constexpr int32_t kReadyAssert = 3;    // send me the next notification
inline constexpr int32_t kReadyDeassert = 4;  // withdraw readiness

inline constexpr int kNotifyMaxData = 4;

class OSubject {
 public:
  OSubject();
  ~OSubject();
  OSubject(const OSubject&) = delete;
  OSubject& operator=(const OSubject&) = delete;

  // Only before the first connection.
  OStatus SetReadyEntry(const EntryRef& entry);
  OStatus ControlHandler(const OMessage& msg);
  // A ready signal marks its observer ready.
  OStatus ReadyHandler(const OMessage& msg);

  // Queues data for every connected observer; each queued use holds a reference.
  OStatus SetData(RCRegion* region);
  // Copies the bytes into a new region and queues it.
  OStatus SetData(const void* bytes, size_t size);
  OStatus NotifyAll();
  OStatus DiscardData();
  int ReadyObserverCount() const;

  struct Impl;

 private:
  Impl* impl_;
};

// What one notification carried, filled by OObserver::NotifyHandler.
class NotifyEvent {
 public:
  NotifyEvent() = default;
  explicit NotifyEvent(int observerIndex) : index_(observerIndex) {}

  int ObserverIndex() const { return index_; }
  int NumOfData() const { return numData_; }
  RCRegion* RegionAt(int i) const { return i >= 0 && i < numData_ ? region_[i] : nullptr; }
  const void* DataAt(int i) const {
    const RCRegion* r = RegionAt(i);
    return r ? r->Base() : nullptr;
  }
  EntryRef Sender() const { return sender_; }

  void Fill(EntryRef sender, RCRegion* const* regions, int count) {
    sender_ = sender;
    numData_ = count < kNotifyMaxData ? count : kNotifyMaxData;
    for (int i = 0; i < numData_; ++i) region_[i] = regions[i];
  }

 private:
  int index_ = 0;
  EntryRef sender_{};
  int numData_ = 0;
  RCRegion* region_[kNotifyMaxData] = {};
};

class OObserver {
 public:
  OObserver();
  ~OObserver();
  OObserver(const OObserver&) = delete;
  OObserver& operator=(const OObserver&) = delete;

  // Only before the first connection.
  OStatus SetNotify(const EntryRef& entry);
  OStatus ConnectHandler(const OMessage& msg);
  OStatus NotifyHandler(const OMessage& msg, NotifyEvent* event);
  // To every connected subject.
  OStatus SendReady(int32_t command);
  // To the sender of one notification.
  OStatus SendReady(int32_t command, const NotifyEvent& event);

  struct Impl;

 private:
  Impl* impl_;
};

// What a ready entry point builds from a ready message.
struct ReadyEvent {
  int subjectIndex = 0;
  uint32_t word[3] = {0, 0, 0};

  ReadyEvent() = default;
  ReadyEvent(int index, const OMessage& msg) : subjectIndex(index), word{msg.word[1], msg.word[2], msg.word[3]} {}
};
