#include "platform/win/transient_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/rtl/oserror.h"
#include "platform/win/shared_memory.h"

TTransientMutex::TTransientMutex(const std::string& Name) : file_(NamedObjectName(Name)) {}

TTransientMutex::~TTransientMutex() { Release(); }

bool TTransientMutex::TryAcquire(int TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
  int pause_ms = 1;
  while (!fd_) {
    std::string folder;
    TUniqueFd dir = OpenNamedObjectsFolder(&folder);
    TUniqueFd fd = OpenOwnSharedObject(dir.Get(), file_, folder + "/" + file_, O_RDWR | O_CREAT);
    for (;;) {
      if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) RaiseLastOSError();
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      pause_ms = std::min(pause_ms * 2, 50);
    }
    // Held; but the holder before may have removed the name in the meantime,
    // and whoever opens it now makes another file: this one no longer counts.
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && st.st_nlink > 0) {
      dir_ = std::move(dir);
      fd_ = std::move(fd);
    }
  }
  return true;
}

void TTransientMutex::Release() {
  if (!fd_) return;
  // Removed while held: no one can take this file once it is let go.
  ::unlinkat(dir_.Get(), file_.c_str(), 0);
  fd_.Reset();
  dir_.Reset();
}
