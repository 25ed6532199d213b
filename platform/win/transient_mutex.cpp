#include "platform/win/transient_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/rtl/oserror.h"
#include "platform/win/object_folder.h"
#include "platform/win/shared_memory.h"

struct TTransientMutex::TWithinProcess {
  std::mutex lock;
  std::condition_variable freed;
  bool held = false;
};

TTransientMutex::TTransientMutex(const std::string& Name) : file_(NamedObjectName(Name)) {}

bool TTransientMutex::TryAcquireWithinProcess(int TimeoutMs) {
  if (!local_) {
    static std::mutex lock;
    static auto* kept = new std::map<std::string, std::weak_ptr<TWithinProcess>>;  // lives as long as the process
    std::lock_guard guard(lock);
    std::weak_ptr<TWithinProcess>& slot = (*kept)[file_];
    if (!(local_ = slot.lock())) slot = local_ = std::make_shared<TWithinProcess>();
  }
  if (local_held_) return true;
  std::unique_lock guard(local_->lock);
  if (!local_->freed.wait_for(guard, std::chrono::milliseconds(std::max(TimeoutMs, 0)), [&] { return !local_->held; }))
    return false;
  local_->held = local_held_ = true;
  return true;
}

TTransientMutex::~TTransientMutex() { Release(); }

bool TTransientMutex::TryAcquire(int TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
  int pause_ms = 1;
  if (local_) return TryAcquireWithinProcess(TimeoutMs);
  if (fd_) return true;
  // The folder is found once: it decides both whether the lock is kept within
  // the process and where its file is.
  std::shared_ptr<const TObjectFolder> folder = NamedObjectsFolder();
  if (!folder) return TryAcquireWithinProcess(TimeoutMs);
  const TNamedObjectPlace place = NamedObjectPlaceIn(std::move(folder), file_);
  while (!fd_) {
    TUniqueFd fd = OpenOwnSharedObject(place.Dir(), place.File, place.Path, O_RDWR | O_CREAT);
    for (;;) {
      if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) RaiseLastOSError();
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      pause_ms = std::min(pause_ms * 2, 50);
    }
    // Held; but the holder before (or the folder's housekeeping) may have
    // removed the name in the meantime, and whoever opens it now makes another
    // file: this one no longer counts.
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && st.st_nlink > 0) {
      folder_ = place.Folder;
      fd_ = std::move(fd);
    }
  }
  return true;
}

void TTransientMutex::Release() {
  if (local_held_) {
    {
      std::lock_guard guard(local_->lock);
      local_->held = local_held_ = false;
    }
    local_->freed.notify_all();
  }
  if (!fd_) return;
  // Removed while held: no one can take this file once it is let go.
  ::unlinkat(folder_->Dir.Get(), file_.c_str(), 0);
  fd_.Reset();
  folder_.reset();
}
