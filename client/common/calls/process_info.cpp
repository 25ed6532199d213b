#include "client/common/calls/process_info.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/rtl/exception.h"
#include "platform/rtl/oserror.h"
#include "platform/win/shared_memory.h"

namespace {
std::mutex g_lock;
void* g_view = nullptr;  // the host's own view, kept while the process publishes

void WriteText(void* view, const std::string& text) {
  auto* p = static_cast<uint8_t*>(view);
  uint32_t n = uint32_t(text.size());
  std::memcpy(p + 4, text.data(), n);
  std::memcpy(p, &n, 4);
}
}  // namespace

std::string ProcessInfoName() { return "QUINTARIS_GLOBAL_PROCESS_INFO_" + std::to_string(::getpid()); }

void PublishProcessInfo(const std::string& Text) {
  if (Text.size() > PROCESS_INFO_MAX_TEXT) throw Exception("Process information text too long");
  std::lock_guard guard(g_lock);
  if (!g_view) {
    std::string name = TSharedMemory::NameFor(ProcessInfoName());
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) RaiseLastOSError();
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, off_t(PROCESS_INFO_SIZE)) != 0) {
      int e = errno;
      ::close(fd);
      ::shm_unlink(name.c_str());
      RaiseLastOSError(e);
    }
    void* p = ::mmap(nullptr, PROCESS_INFO_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int e = errno;
    ::close(fd);
    if (p == MAP_FAILED) {
      ::shm_unlink(name.c_str());
      RaiseLastOSError(e);
    }
    g_view = p;
  }
  WriteText(g_view, Text);
}

void WithdrawProcessInfo() {
  std::lock_guard guard(g_lock);
  if (!g_view) return;
  ::munmap(g_view, PROCESS_INFO_SIZE);
  g_view = nullptr;
  ::shm_unlink(TSharedMemory::NameFor(ProcessInfoName()).c_str());
}

std::string ReadProcessInfoText() {
  std::string name = TSharedMemory::NameFor(ProcessInfoName());
  int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return {};
  struct stat st {};
  // Only this user's private object of the right size is read.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0 ||
      size_t(st.st_size) < PROCESS_INFO_SIZE) {
    ::close(fd);
    return {};
  }
  void* p = ::mmap(nullptr, PROCESS_INFO_SIZE, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return {};
  const auto* bytes = static_cast<const uint8_t*>(p);
  uint32_t n;
  std::memcpy(&n, bytes, 4);
  std::string text;
  if (n <= PROCESS_INFO_MAX_TEXT) text.assign(reinterpret_cast<const char*>(bytes + 4), n);
  ::munmap(p, PROCESS_INFO_SIZE);
  return text;
}
