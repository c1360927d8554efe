// Reference-counted shared memory regions.
#pragma once

#include <platform/Types.h>

class RCRegion {
 public:
  // A region over existing shared memory; the count starts at 1.
  RCRegion(RegionId id, size_t offset, void* baseAddr, size_t size);
  // A region with fresh memory of `size` bytes, owned by the region.
  explicit RCRegion(size_t size);
  RCRegion(const RCRegion&) = delete;
  RCRegion& operator=(const RCRegion&) = delete;

  void AddReference() { ++refCount_; }
  // Drops one reference; the region deletes itself at zero.
  void RemoveReference();

  RegionId ID() const { return id_; }
  size_t Offset() const { return offset_; }
  void* Base() const { return base_; }
  size_t Size() const { return size_; }
  int NumberOfReference() const { return refCount_; }

 private:
  ~RCRegion();

  RegionId id_;
  size_t offset_;
  void* base_;
  size_t size_;
  int refCount_ = 1;
  bool ownsMemory_;
};
