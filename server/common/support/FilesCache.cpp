/*
 * Backs the handle cache with read-only files: each item owns one descriptor, and a failed open
 * raises from the constructor, so no item without an open file exists.
 */
#include "server/common/support/FilesCache.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/rtl/oserror.h"

TReadFileCacheItem::TReadFileCacheItem(std::string_view name) : TCacheItem(name) {
  fd_ = open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) RaiseLastOSError();
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

TReadFileCacheItem::~TReadFileCacheItem() {
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<TCacheItem> TReadFileCache::CreateItem(std::string_view name) {
  return std::make_unique<TReadFileCacheItem>(name);
}
