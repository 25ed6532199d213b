#include "platform/win/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// The object, or an invalid descriptor when it is missing (and not to be made).
TUniqueFd OpenOwn(int dir, const std::string& file, const std::string& path, int flags) {
  // No link is followed, and a pipe put in its place cannot block the open.
  TUniqueFd fd(::openat(dir, file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, TSharedMemory::kMode));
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
}  // namespace

TUniqueFd OpenOwnSharedObject(int dir, const std::string& file, const std::string& path, int flags) {
  TUniqueFd fd = OpenOwn(dir, file, path, flags);
  if (!fd) RaiseLastOSError(ENOENT);
  return fd;
}

TSharedObject CreateSharedObject(const std::string& name, size_t size, bool may_exist,
                                 const std::function<void(void*)>& init) {
  TSharedObject out;
  const TNamedObjectPlace place = NamedObjectPlace(name);
  const TUniqueFd& dir = place.Dir;
  const std::string& file = place.File;
  out.Path = place.Path;
  for (;;) {
    if (may_exist && (out.Fd = OpenOwn(dir.Get(), file, out.Path, O_RDWR))) return out;
    // Made whole under a name of its own, then given its name at once: no
    // process ever opens it half made.
    const std::string temp = ".new-" + RandomNameSuffix(16);
    TUniqueFd fd(::openat(dir.Get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          TSharedMemory::kMode));
    if (!fd) RaiseLastOSError();
    TScopeExit remove([&] { ::unlinkat(dir.Get(), temp.c_str(), 0); });
    // The umask must not widen or narrow the mode.
    if (::fchmod(fd.Get(), TSharedMemory::kMode) != 0 || ::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0)
      RaiseLastOSError();
    if (init) {
      void* p = MapSharedObject(fd.Get(), size, true);
      TScopeExit unmap([&] { ::munmap(p, size); });
      init(p);
    }
    if (::linkat(dir.Get(), temp.c_str(), dir.Get(), file.c_str(), 0) == 0) {
      out.Fd = std::move(fd);
      out.Created = true;
      return out;
    }
    if (errno != EEXIST || !may_exist) RaiseLastOSError();
    // Another process of the account made it meanwhile: that one is opened.
  }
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
  struct stat st {};
  if (!created_ && fstat(object.Fd.Get(), &st) == 0 && static_cast<size_t>(st.st_size) < size &&
      ftruncate(object.Fd.Get(), static_cast<off_t>(size)) != 0)
    RaiseLastOSError();
  data_ = MapSharedObject(object.Fd.Get(), size, true);
}

TSharedMemory::~TSharedMemory() {
  if (data_) munmap(data_, size_);
}

void TSharedMemory::Unlink(const std::string& name) {
  // Without a folder of named objects there is no object of the name to remove.
  std::string folder, why;
  if (const TUniqueFd dir = FindNamedObjectsFolder(folder, why))
    ::unlinkat(dir.Get(), NamedObjectName(name).c_str(), 0);
}
