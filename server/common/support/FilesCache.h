#pragma once
// A handle cache of files open for reading.
#include "server/common/support/handcache.h"

class TReadFileCacheItem : public TCacheItem {
public:
  // Opens an existing file for reading; raises EOSError when it cannot.
  explicit TReadFileCacheItem(std::string_view name);
  ~TReadFileCacheItem() override;
  THandle Handle() const override { return fd_; }

private:
  int fd_ = -1;
};

class TReadFileCache : public THandleCache {
protected:
  std::unique_ptr<TCacheItem> CreateItem(std::string_view name) override;
};
