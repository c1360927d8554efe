// Read-only access to the robot's files.
#pragma once

#include <cstddef>

#include <platform/Types.h>

struct OFileStatus {
  bool regular = false;  // a plain file, not a directory, FIFO or device
  size_t size = 0;
};

struct OFile;

OStatus FileStatus(const char* path, OFileStatus* status);
OFile* FileOpen(const char* path, const char* mode);
// Reads up to `size` bytes in one call; returns the number read.
size_t FileRead(void* buffer, size_t size, OFile* file);
void FileClose(OFile* file);

// Plain memory for objects; nullptr when none is to be had.
void* NewMemory(size_t size);
void DeleteMemory(void* memory);
