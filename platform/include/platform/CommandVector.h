// Command vectors for the virtual robot: a header, one info record per entry,
// then one data area of 16 frames per entry, all in one shared region.
#pragma once

#include <platform/Types.h>

inline constexpr uint32_t kJointCommandType = 0x103;
inline constexpr int kCommandMaxFrames = 16;

struct OCommandFrame {
  int32_t value;     // joint angle in micro-radians
  int32_t reserved;  // not written by a joint command
};

struct OCommandInfo {
  uint32_t type;
  PrimitiveId primitiveId;
  uint32_t numFrames;
};

struct OCommandData {
  OCommandFrame frame[kCommandMaxFrames];
};

struct OCommandVectorData {
  RegionId regionId;
  uint32_t offset;
  uint32_t totalSize;
  uint32_t numData;     // entries in use
  uint32_t maxNumData;  // entries the vector was made for

  static constexpr size_t InfoOffset() { return sizeof(OCommandVectorData); }
  static constexpr size_t DataOffset(uint32_t maxNum) { return InfoOffset() + sizeof(OCommandInfo) * maxNum; }
  static constexpr size_t SizeFor(uint32_t maxNum) { return DataOffset(maxNum) + sizeof(OCommandData) * maxNum; }

  void SetNumData(uint32_t n) { numData = n; }
  OCommandInfo* GetInfo(uint32_t i) {
    return reinterpret_cast<OCommandInfo*>(reinterpret_cast<unsigned char*>(this) + InfoOffset()) + i;
  }
  OCommandData* GetData(uint32_t i) {
    return reinterpret_cast<OCommandData*>(reinterpret_cast<unsigned char*>(this) + DataOffset(maxNumData)) + i;
  }
  const OCommandInfo* GetInfo(uint32_t i) const { return const_cast<OCommandVectorData*>(this)->GetInfo(i); }
  const OCommandData* GetData(uint32_t i) const { return const_cast<OCommandVectorData*>(this)->GetData(i); }
};
static_assert(sizeof(OCommandFrame) == 8);
static_assert(sizeof(OCommandInfo) % alignof(OCommandData) == 0);
