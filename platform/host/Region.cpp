// Reference-counted regions. Regions for copied data come from a pool of
// fixed-size slots, so that steady-state reports allocate nothing.
#include <platform/Region.h>

#include <cstdint>
#include <new>
#include <vector>

#include "HostBackend.h"

#if defined(__SANITIZE_ADDRESS__)
#define QHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QHOST_ASAN 1
#endif
#endif
#ifdef QHOST_ASAN
#include <sanitizer/asan_interface.h>
#define QHOST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QHOST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QHOST_POISON(p, n) ((void)(p), (void)(n))
#define QHOST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kSlotBytes = 256;  // the largest report is 82 bytes, a batch 108
constexpr size_t kSlotsPerChunk = 64;

struct Slot {
  alignas(RCRegion) unsigned char region[sizeof(RCRegion)];
  alignas(std::max_align_t) unsigned char data[kSlotBytes];
};

class Pool {
 public:
  Slot* Take() {
    if (free_.empty()) Grow();
    Slot* slot = free_.back();
    free_.pop_back();
    QHOST_UNPOISON(slot, sizeof(Slot));
    ++inUse_;
    return slot;
  }
  void Give(Slot* slot) {
    --inUse_;
    // Poisoned while free: a use after the last reference is caught under ASan.
    QHOST_POISON(slot, sizeof(Slot));
    free_.push_back(slot);
  }
  Slot* Find(const void* p) const {
    const auto a = reinterpret_cast<uintptr_t>(p);
    for (Slot* chunk : chunks_) {
      const auto begin = reinterpret_cast<uintptr_t>(chunk);
      if (a >= begin && a < begin + sizeof(Slot) * kSlotsPerChunk) return chunk + (a - begin) / sizeof(Slot);
    }
    return nullptr;
  }
  size_t InUse() const { return inUse_; }

 private:
  void Grow() {
    Slot* chunk = new Slot[kSlotsPerChunk];
    chunks_.push_back(chunk);
    free_.reserve(chunks_.size() * kSlotsPerChunk);
    for (size_t i = kSlotsPerChunk; i-- > 0;) {
      QHOST_POISON(chunk + i, sizeof(Slot));
      free_.push_back(chunk + i);
    }
  }

  std::vector<Slot*> chunks_;
  std::vector<Slot*> free_;
  size_t inUse_ = 0;
};

// Never destroyed: a region may be released after static destruction began.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

size_t regionsAlive = 0;
uint32_t nextOwnId = 1u << 24;  // ids of regions the platform makes itself

RegionId NextOwnId() { return static_cast<RegionId>(nextOwnId++ & 0x7fffffffu); }

}  // namespace

RCRegion::RCRegion(RegionId id, size_t offset, void* baseAddr, size_t size)
    : id_(id), offset_(offset), base_(baseAddr), size_(size), ownsMemory_(false) {
  ++regionsAlive;
}

RCRegion::RCRegion(size_t size)
    : id_(NextOwnId()), offset_(0), base_(new unsigned char[size == 0 ? 1 : size]()), size_(size), ownsMemory_(true) {
  ++regionsAlive;
}

RCRegion::~RCRegion() {
  if (ownsMemory_) delete[] static_cast<unsigned char*>(base_);
  --regionsAlive;
}

void RCRegion::RemoveReference() {
  if (--refCount_ > 0) return;
  if (Slot* slot = ThePool().Find(this)) {
    this->~RCRegion();
    ThePool().Give(slot);
    return;
  }
  void* const lent = ownsMemory_ ? nullptr : base_;
  delete this;
  if (lent != nullptr) qhost::Current().RegionReleased(lent);
}

namespace qhost {

RCRegion* NewPooledRegion(size_t size) {
  if (size > kSlotBytes) return new RCRegion(size);
  Slot* slot = ThePool().Take();
  // The slot's bytes past `size` stay poisoned, so that a read beyond the
  // message is caught under ASan as it would be in an exact-size block.
  QHOST_POISON(slot->data + size, kSlotBytes - size);
  return ::new (static_cast<void*>(slot->region)) RCRegion(NextOwnId(), 0, slot->data, size);
}

size_t PooledRegionsInUse() { return ThePool().InUse(); }

size_t RegionsAlive() { return regionsAlive; }

}  // namespace qhost
