#pragma once
// Named objects (named mutexes, transient mutexes, shared memory: a file
// mapping of the paging file) are files in the account's folder of named
// objects (object_folder.h says where), where no other account can make a
// name: no one else can take a name first, and another account's object of
// the same name is another object. Each is made with mode 0600 and used only
// while it is this user's own and closed to everyone else.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/rtl/unique_fd.h"
#include "platform/win/object_folder.h"

// The one way to reach a named object, for every user of one (mappings, named
// mutexes, the published process information). The object comes held: its
// descriptor keeps a shared flock on the file, which tells the folder's
// housekeeping (object_folder.h) that a live process holds it; keep it open
// for as long as the object is used or mapped.
struct TSharedObject {
  TUniqueFd Fd;
  bool Created = false;
  off_t Size = 0;
  std::string Path;  // for messages
};
// Creates the object at `place` with mode 0600 whatever the umask and `size`
// zero bytes, `init` (when given) filling its mapping before any other process
// can open it; or, with `may_exist`, opens the one already there as it is
// (read and write; OpenOwnSharedObject). Raises EOSError ("File exists" when
// it exists and may not).
TSharedObject CreateSharedObject(const TNamedObjectPlace& place, size_t size, bool may_exist,
                                 const std::function<void(void*)>& init = {});
// The same in this process's folder of named objects (NamedObjectPlace).
TSharedObject CreateSharedObject(const std::string& name, size_t size, bool may_exist,
                                 const std::function<void(void*)>& init = {});
// Opens the object `file` of the open folder of named objects `dir` (at
// `path`) with `flags` (O_RDWR or O_RDONLY, and O_CREAT to make it when
// missing) when it is this user's and closed to everyone else; it is not
// held (no flock is taken). Raises EOSError; any other is refused (EACCES,
// with the reason) untouched.
TUniqueFd OpenOwnSharedObject(int dir, const std::string& file, const std::string& path, int flags);
// Maps `size` bytes of an open object, shared; raises EOSError.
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
  const std::string& Path() const { return path_; }
  // Removes the name; processes that have it mapped keep their view.
  static void Unlink(const std::string& name);

private:
  std::string path_;
  TUniqueFd fd_;  // held while mapped
  void* data_ = nullptr;
  size_t size_ = 0;
  bool created_ = false;
};
