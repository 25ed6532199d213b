#include "platform/win/transient_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/rtl/oserror.h"
#include "platform/win/named_mutex.h"
#include "platform/win/shared_memory.h"

TTransientMutex::TTransientMutex(std::string Name) : shm_(TNamedMutex::ShmName(Name)) {}

TTransientMutex::~TTransientMutex() { Release(); }

bool TTransientMutex::TryAcquire(int TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
  int pause_ms = 1;
  while (fd_ < 0) {
    int fd = OpenOwnSharedObject(shm_, O_RDWR | O_CREAT).Release();
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        const int error = errno;
        ::close(fd);
        RaiseLastOSError(error);
      }
      if (Clock::now() >= deadline) {
        ::close(fd);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      pause_ms = std::min(pause_ms * 2, 50);
    }
    // Held; but the holder before may have removed the name in the meantime,
    // and whoever opens it now makes another file: this one no longer counts.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) fd_ = fd;
    else ::close(fd);
  }
  return true;
}

void TTransientMutex::Release() {
  if (fd_ < 0) return;
  // Removed while held: no one can take this file once it is let go.
  ::shm_unlink(shm_.c_str());
  ::close(fd_);
  fd_ = -1;
}
