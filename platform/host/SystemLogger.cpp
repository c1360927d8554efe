// The system log: one formatted line, cut to the log's limit, to the backend.
#include <platform/SystemLogger.h>

#include <cstdarg>
#include <cstdio>

#include "HostBackend.h"

namespace {

// The buffer holds 243 characters plus the terminator. vsnprintf returns the untruncated length,
// so a 300-character line gives n = 300, which is clamped to 243. A negative n is an encoding
// error, and the line is dropped.
__attribute__((format(printf, 2, 0))) void Emit(int priority, const char* format, va_list args) {
  char text[kSystemLogMaxText + 1];
  const int n = std::vsnprintf(text, sizeof(text), format, args);
  if (n < 0) return;
  const size_t length = n > kSystemLogMaxText ? static_cast<size_t>(kSystemLogMaxText) : static_cast<size_t>(n);
  qhost::Current().Log(priority, text, length);
}

}  // namespace

// Emit consumes the argument list once, and va_end runs after it returns.
void SystemPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(kSystemPrintPriority, format, args);
  va_end(args);
}

void SystemLog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(priority, format, args);
  va_end(args);
}
