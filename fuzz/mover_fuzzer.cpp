// The Mover handler: arbitrary messages, of any size, to "Quelbor.Mover.byte.O"
// in every state of the motion state machine, between ready signals and
// lifecycle messages. Input: design byte, start state byte, operations.
#include <cstddef>
#include <cstdint>

#include "FuzzService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::FuzzHandler(data, size, sim::Peer::kMover);
}
