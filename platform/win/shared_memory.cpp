#include "platform/win/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/rtl/oserror.h"
#include "platform/win/named_mutex.h"

// Named objects share one namespace, as kernel objects do, each account its own.
std::string TSharedMemory::NameFor(const std::string& name) { return TNamedMutex::ShmName(name); }

namespace {
[[noreturn]] void Refuse(const std::string& shm_name, const std::string& why) {
  throw EOSError(EACCES, "The shared object " + shm_name + " is not this user's own: " + why);
}
}  // namespace

TUniqueFd OpenOwnSharedObject(const std::string& shm_name, int flags) {
  TUniqueFd fd(shm_open(shm_name.c_str(), flags | O_CLOEXEC, TSharedMemory::kMode));
  // Every object of the account's is made 0600: one this user cannot open is another's.
  if (!fd && errno == EACCES) Refuse(shm_name, "this user may not open it");
  if (!fd) RaiseLastOSError();
  // One that another account made, or that others may open (and so lock or
  // change), is left as it is: never mapped, locked nor waited on.
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) RaiseLastOSError();
  if (st.st_uid != geteuid()) Refuse(shm_name, "it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    Refuse(shm_name, std::string("other users may open it (mode ") + mode + ")");
  }
  return fd;
}

TSharedObject CreateSharedObject(const std::string& shm_name, size_t size, bool may_exist) {
  TSharedObject out;
  out.Fd.Reset(shm_open(shm_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, TSharedMemory::kMode));
  if (out.Fd) {
    out.Created = true;
    // The umask must not widen or narrow the mode.
    if (fchmod(out.Fd.Get(), TSharedMemory::kMode) != 0 || ftruncate(out.Fd.Get(), static_cast<off_t>(size)) != 0) {
      const int e = errno;
      out.Fd.Reset();
      shm_unlink(shm_name.c_str());
      RaiseLastOSError(e);
    }
    return out;
  }
  if (errno != EEXIST || !may_exist) RaiseLastOSError();
  out.Fd = OpenOwnSharedObject(shm_name, O_RDWR);
  return out;
}

void* MapSharedObject(int fd, size_t size, bool writable) {
  void* p = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) RaiseLastOSError();
  return p;
}

TSharedMemory::TSharedMemory(const std::string& name, size_t size) : shm_name_(NameFor(name)), size_(size) {
  TSharedObject object = CreateSharedObject(shm_name_, size, true);
  created_ = object.Created;
  struct stat st {};
  if (!created_ && fstat(object.Fd.Get(), &st) == 0 && static_cast<size_t>(st.st_size) < size &&
      ftruncate(object.Fd.Get(), static_cast<off_t>(size)) != 0)
    RaiseLastOSError();
  data_ = MapSharedObject(object.Fd.Get(), size, true);
}

TSharedMemory::~TSharedMemory() {
  if (data_) munmap(data_, size_);
}

void TSharedMemory::Unlink(const std::string& name) { shm_unlink(NameFor(name).c_str()); }
