#pragma once
// Named handles kept for reuse by several threads: one holder of a handle at a
// time, items without users kept until a forced release, a sweep or a flush.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/rtl/text.h"

using THandle = intptr_t;
constexpr THandle kEmptyHandle = -1;

class TCacheItem {
public:
  explicit TCacheItem(std::string_view name) : name_(name) {}
  virtual ~TCacheItem() = default;
  TCacheItem(const TCacheItem&) = delete;
  TCacheItem& operator=(const TCacheItem&) = delete;

  virtual int32_t AddUser() { return ++users_; }
  virtual int32_t RemoveUser() { return --users_; }
  virtual THandle Handle() const = 0;

  // Serialises the users of the handle; the holding thread may lock again.
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

  const std::string& Name() const { return name_; }
  int32_t Users() const { return users_; }
  uint32_t LastUse = 0;  // tick count of the last release

private:
  std::string name_;
  int32_t users_ = 0;
  std::recursive_mutex lock_;
};

class THandleCache {
public:
  static constexpr int32_t kDefaultTimeout = 60000;

  THandleCache() = default;
  virtual ~THandleCache();
  THandleCache(const THandleCache&) = delete;
  THandleCache& operator=(const THandleCache&) = delete;

  // The item's handle, held by the caller until Release; kEmptyHandle when the
  // item cannot be created. Waits while another thread holds the same name.
  THandle Acquire(std::string_view name);
  void Release(std::string_view name, THandle handle, bool force);
  // Frees the items without users that have been idle longer than the timeout
  // (all of them with `force`, or with a negative timeout).
  void Sweep(bool force);
  void Flush() { Sweep(true); }
  void SetTimeout(int32_t ms);
  int32_t Timeout() const;
  int Count() const;

protected:
  virtual std::unique_ptr<TCacheItem> CreateItem(std::string_view name) = 0;

private:
  mutable std::mutex lock_;
  std::map<std::string, std::unique_ptr<TCacheItem>, TextLess> items_;
  int32_t timeout_ = kDefaultTimeout;
};
