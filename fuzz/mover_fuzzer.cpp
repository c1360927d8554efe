// The Mover handler: arbitrary messages, of any size, to "Quelbor.Mover.byte.O"
// in every state of the motion state machine, between ready signals and
// lifecycle messages. Input: design byte, start state byte, operations.
#include <cstddef>
#include <cstdint>

#include "FuzzService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const int design = in.Byte();
  const auto start = static_cast<fuzz::Start>(in.Byte() % fuzz::kStarts);
  fuzz::Harness& h = fuzz::Harness::Get();
  h.Begin(design, start);
  fuzz::RunOperations(h, in, sim::Peer::kMover);
  h.End();
  return 0;
}
