// The system log. Each line is cut at kSystemLogMaxText characters.
#pragma once

inline constexpr int kSystemLogMaxText = 243;
inline constexpr int kSystemPrintPriority = -2;

// Logs at priority -2.
void SystemPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SystemLog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
