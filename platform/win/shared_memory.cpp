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
TSharedMemory::TSharedMemory(const std::string& name, size_t size) : shm_name_(NameFor(name)), size_(size) {
  int fd = shm_open(shm_name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kMode);
  if (fd >= 0) {
    created_ = true;
    if (fchmod(fd, kMode) != 0) {  // the umask must not widen or narrow it
      int e = errno;
      close(fd);
      shm_unlink(shm_name_.c_str());
      RaiseLastOSError(e);
    }
  } else if (errno == EEXIST) {
    fd = shm_open(shm_name_.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd < 0) RaiseLastOSError();
  struct stat st {};
  if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int e = errno;
    close(fd);
    RaiseLastOSError(e);
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int e = errno;
  close(fd);
  if (p == MAP_FAILED) RaiseLastOSError(e);
  data_ = p;
}

TSharedMemory::~TSharedMemory() {
  if (data_) munmap(data_, size_);
}

void TSharedMemory::Unlink(const std::string& name) { shm_unlink(NameFor(name).c_str()); }
