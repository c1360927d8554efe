// The two outgoing reports: "GO" and the CommandedValue report.
#include <bit>

#include "commands/Wire.h"
#include "service/Quelbor.h"

void Quelbor::SendStartReport() {
  subject[2]->SetData(wire::kStartReport.data(), wire::kStartReport.size());
  subject[2]->NotifyAll();
}

void Quelbor::SendCommandedValueReport() {
  // reportBuffer holds the 16-bit values in the processor's order.
  static_assert(std::endian::native == std::endian::little, "the report is sent as it lies in memory");
  const size_t n = static_cast<size_t>(Design().motionJointCount);
  subject[1]->SetData(reportBuffer, wire::CommandedValueSize(n));
  subject[1]->NotifyAll();
}
