#pragma once
// Writing a whole buffer to a file descriptor.
#include <sys/types.h>

#include <cstdint>

#include <string>
#include <string_view>

using TWriteCall = ssize_t (*)(int fd, const void* buffer, size_t count);

// Writes every byte of `bytes`, going on after a short write and retrying a write
// a signal interrupted (EINTR). False when a write fails (errno says why) or
// writes nothing. `write_call` is ::write except in tests.
bool WriteAll(int fd, std::string_view bytes, TWriteCall write_call = nullptr);

// Makes every missing folder of Path (a system path), each with Mode; folders
// that exist are left as they are. False when one cannot be made or a part is
// not a folder (errno says why).
bool CreateFolders(const std::string& Path, mode_t Mode);

// What a look at a file's entry (lstat) shows of its identity and its last
// change, for keeping what was read from the file until the file changes.
struct TFileStamp {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  mode_t Mode = 0;
  uid_t Owner = 0;
  int64_t Modified = 0;  // nanoseconds since the epoch
  int64_t Changed = 0;   // the entry's change time (also a chmod or a rename over it)

  // False when the entry cannot be looked at (missing, no access).
  static bool Take(const char* Path, TFileStamp& Stamp);
  // The stamp of an open descriptor (fstat).
  static bool TakeOpen(int Fd, TFileStamp& Stamp);
  // The stamp of the file a path leads to, links followed (stat).
  static bool TakeFollowing(const char* Path, TFileStamp& Stamp);
  // Same identity, size, mode and times, and both times old enough (a few
  // seconds) that a change within the file system's clock step would have shown.
  // NowNs: the clock (CLOCK_REALTIME nanoseconds) to judge by; 0 reads it.
  bool SettledAs(const TFileStamp& Other, int64_t NowNs = 0) const;
};
