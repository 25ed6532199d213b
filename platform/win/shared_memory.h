#pragma once
// A named shared-memory object (a file mapping of the paging file): created
// with mode 0600 under a name that carries the account, so only processes of
// the same user can open it, and another account's object is never used.
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/rtl/unique_fd.h"

// The one way to reach a named shared-memory object, for every user of one (mappings,
// named mutexes, the published process information).
struct TSharedObject {
  TUniqueFd Fd;
  bool Created = false;
};
// Creates the object `shm_name` (a POSIX name, see TSharedMemory::NameFor) with mode 0600
// whatever the umask and `size` zero bytes, or, with `may_exist`, opens the one already
// there as it is (read and write; OpenOwnSharedObject). Raises EOSError; a failure
// after creating removes the name again.
TSharedObject CreateSharedObject(const std::string& shm_name, size_t size, bool may_exist);
// Opens the object `shm_name` with `flags` (O_RDWR, and O_CREAT to make it when missing)
// when it is this user's and closed to everyone else. Raises EOSError; one that another
// account made or that others may open is refused (EACCES, with the reason) untouched.
TUniqueFd OpenOwnSharedObject(const std::string& shm_name, int flags);
// Maps `size` bytes of an open object, shared; raises EOSError. The descriptor may be
// closed once mapped.
void* MapSharedObject(int fd, size_t size, bool writable);

class TSharedMemory {
public:
  static constexpr mode_t kMode = 0600;
  // Creates the object or opens it when it exists; zero-filled when created.
  // Raises EOSError when it cannot be had.
  TSharedMemory(const std::string& name, size_t size);
  ~TSharedMemory();
  TSharedMemory(const TSharedMemory&) = delete;
  TSharedMemory& operator=(const TSharedMemory&) = delete;

  void* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool Created() const { return created_; }
  const std::string& ShmName() const { return shm_name_; }
  // Removes the name; processes that have it mapped keep their view.
  static void Unlink(const std::string& name);
  // The POSIX shared-memory name of a Windows-style object name: the account's
  // own, as a session's kernel objects are (TNamedMutex::ShmName).
  static std::string NameFor(const std::string& name);

private:
  std::string shm_name_;
  void* data_ = nullptr;
  size_t size_ = 0;
  bool created_ = false;
};
