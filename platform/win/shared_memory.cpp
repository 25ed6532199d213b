#include "platform/win/shared_memory.h"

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
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/temp_folder.h"
#include "platform/rtl/text.h"
#include "platform/rtl/user_folders.h"
#include "platform/win/object_folder.h"

namespace {
[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw EOSError(EACCES, "The shared object " + Utf8ToCp1252(path) + " is not this user's own: " + why);
}

// Waits for what another process of the account is doing to an object file
// (the folder's housekeeping holds it for a moment): sleeps a little longer
// each time; false once `total_ms` have gone.
class TBriefWait {
public:
  explicit TBriefWait(int total_ms) : left_ms_(total_ms) {}
  bool Again() {
    if (left_ms_ <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
    left_ms_ -= pause_ms_;
    pause_ms_ = std::min(pause_ms_ * 2, 50);
    return true;
  }

private:
  int left_ms_;
  int pause_ms_ = 1;
};

// The object, or an invalid descriptor when it is missing (and not to be made).
TUniqueFd OpenOwn(int dir, const std::string& file, const std::string& path, int flags) {
  TBriefWait leased(5000);
  for (;;) {
    // No link is followed, and a pipe put in its place cannot block the open.
    TUniqueFd fd(::openat(dir, file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, TSharedMemory::kMode));
    // The housekeeping's lease on the file, for the moment it takes to remove it.
    if (!fd && errno == EWOULDBLOCK && leased.Again()) continue;
    if (!fd && errno == ENOENT && !(flags & O_CREAT)) return {};
    if (!fd && errno == ELOOP) Refuse(path, "it is a link");
    if (!fd) RaiseLastOSError();
    // Only this account (and root) can make a name in the folder; what is not
    // its own private file all the same is left as it is: never mapped, locked
    // nor waited on.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) RaiseLastOSError();
    if (const std::string why = UserFileProblem(st, TUserFileKind::Secret); !why.empty()) Refuse(path, why);
    return fd;
  }
}

// Takes the shared flock that says a live process holds the object; the
// size of the file, or -1 when the file was removed meanwhile (by the
// housekeeping, which removes only what it holds exclusively: the name is to
// be opened again). Raises when the file stays locked exclusively, as only a
// transient mutex of the same name would keep it.
off_t Hold(int fd, const std::string& path) {
  TBriefWait held(5000);
  while (::flock(fd, LOCK_SH | LOCK_NB) != 0)
    if ((errno != EWOULDBLOCK && errno != EINTR) || !held.Again())
      throw EOSError(errno, "The shared object " + Utf8ToCp1252(path) + " is held as a lock of another kind");
  struct stat st {};
  if (::fstat(fd, &st) != 0) RaiseLastOSError();
  return st.st_nlink > 0 ? st.st_size : -1;
}
}  // namespace

TUniqueFd OpenOwnSharedObject(int dir, const std::string& file, const std::string& path, int flags) {
  TUniqueFd fd = OpenOwn(dir, file, path, flags);
  if (!fd) RaiseLastOSError(ENOENT);
  return fd;
}

TSharedObject CreateSharedObject(const TNamedObjectPlace& place, size_t size, bool may_exist,
                                 const std::function<void(void*)>& init) {
  TSharedObject out;
  const int dir = place.Dir();
  const std::string& file = place.File;
  out.Path = place.Path;
  for (;;) {
    if (may_exist && (out.Fd = OpenOwn(dir, file, out.Path, O_RDWR))) {
      if ((out.Size = Hold(out.Fd.Get(), out.Path)) >= 0) return out;
      continue;  // removed before it was held
    }
    // Made whole under a name of its own, held from the start, then given its
    // name at once: no process ever opens it half made.
    const std::string temp = ".new-" + RandomNameSuffix(16);
    TUniqueFd fd(::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, TSharedMemory::kMode));
    if (!fd) RaiseLastOSError();
    TScopeExit remove([&] { ::unlinkat(dir, temp.c_str(), 0); });
    // The umask must not widen or narrow the mode.
    if (::flock(fd.Get(), LOCK_SH) != 0 || ::fchmod(fd.Get(), TSharedMemory::kMode) != 0 ||
        ::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0)
      RaiseLastOSError();
    if (init) {
      void* p = MapSharedObject(fd.Get(), size, true);
      TScopeExit unmap([&] { ::munmap(p, size); });
      init(p);
    }
    if (::linkat(dir, temp.c_str(), dir, file.c_str(), 0) == 0) {
      out.Fd = std::move(fd);
      out.Created = true;
      out.Size = static_cast<off_t>(size);
      return out;
    }
    // Another process of the account made it meanwhile: that one is opened.
    // (One being made that another process's housekeeping removed, where the
    // system could not tell it was open, is made again.)
    if ((errno != EEXIST || !may_exist) && errno != ENOENT) RaiseLastOSError();
  }
}

TSharedObject CreateSharedObject(const std::string& name, size_t size, bool may_exist,
                                 const std::function<void(void*)>& init) {
  return CreateSharedObject(NamedObjectPlace(name), size, may_exist, init);
}

void* MapSharedObject(int fd, size_t size, bool writable) {
  void* p = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) RaiseLastOSError();
  return p;
}

TSharedMemory::TSharedMemory(const std::string& name, size_t size) : size_(size) {
  TSharedObject object = CreateSharedObject(name, size, true);
  path_ = object.Path;
  created_ = object.Created;
  if (!created_ && static_cast<size_t>(object.Size) < size && ftruncate(object.Fd.Get(), static_cast<off_t>(size)) != 0)
    RaiseLastOSError();
  data_ = MapSharedObject(object.Fd.Get(), size, true);
  fd_ = std::move(object.Fd);
}

TSharedMemory::~TSharedMemory() {
  if (data_) munmap(data_, size_);
}

void TSharedMemory::Unlink(const std::string& name) {
  // Without a folder of named objects there is no object of the name to remove.
  if (const auto folder = NamedObjectsFolder()) ::unlinkat(folder->Dir.Get(), NamedObjectName(name).c_str(), 0);
}
