#include "platform/win/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rtl/oserror.h"
#include "platform/win/named_mutex.h"

// Named objects share one namespace, as kernel objects do.
std::string TSharedMemory::NameFor(const std::string& name) { return TNamedMutex::ShmName(name); }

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
  out.Fd.Reset(shm_open(shm_name.c_str(), O_RDWR | O_CLOEXEC, TSharedMemory::kMode));
  if (!out.Fd) RaiseLastOSError();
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
