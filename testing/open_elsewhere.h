#pragma once
// Whether code running on another thread of the test's process has opened a
// given file yet: for tests that stage a race step by step (hold a lock, wait
// until the other side has the file open and waits on it, then act), with
// what the process's descriptors show, never with a pause of a guessed length.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

// Whether a descriptor of this process other than Except has the file File
// (its status, as fstat gave it) open; the file may have lost its name.
inline bool OpenElsewhereInProcess(const struct stat& File, int Except) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    struct stat st {};
    if (fd.path().filename() != std::to_string(Except) && ::stat(fd.path().c_str(), &st) == 0 &&
        st.st_dev == File.st_dev && st.st_ino == File.st_ino)
      return true;
  }
  return false;
}

// Waits until Seen answers true; false when it has not within the guard (a
// hang, not a measure of speed).
inline bool AwaitSeen(const std::function<bool()>& Seen, std::chrono::seconds Guard = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + Guard;
  while (!Seen()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
