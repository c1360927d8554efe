// Basic types shared by the platform interface and the objects that run on it.
#pragma once

#include <cstddef>
#include <cstdint>

// Every platform call returns a status; 0 is success.
using OStatus = int32_t;
inline constexpr OStatus oSUCCESS = 0;
inline constexpr OStatus oFAIL = 1;

using ObjectId = uint32_t;
using EntrySelector = int32_t;
using RegionId = int32_t;
using PrimitiveId = int32_t;

inline constexpr PrimitiveId kInvalidPrimitiveId = -1;

// Addresses one entry point of one object.
struct EntryRef {
  ObjectId object = 0;
  EntrySelector selector = -1;
};

// A message as the platform hands it to an entry point. The meaning of the
// words depends on the entry; `body` belongs to the platform.
struct OMessage {
  uint32_t word[4] = {0, 0, 0, 0};
  const void* body = nullptr;
  // The object instance the message is for, as the one that loaded the object
  // holds it: how an entry reaches its instance when a process holds more
  // than one. Null for an object with one global instance.
  void* context = nullptr;
};
