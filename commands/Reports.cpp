// The two outgoing reports: "GO" and the CommandedValue report.
#include "service/Quelbor.h"

void Quelbor::SendStartReport() {
  static constexpr char kGo[2] = {'G', 'O'};
  subject[2]->SetData(kGo, sizeof(kGo));
  subject[2]->NotifyAll();
}

void Quelbor::SendCommandedValueReport() {
  const size_t n = static_cast<size_t>(design::Current().motionJointCount);
  subject[1]->SetData(reportBuffer, (2 * n + 1) * sizeof(int16_t));
  subject[1]->NotifyAll();
}
