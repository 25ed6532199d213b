/*
 * Keeps named handles for reuse under two levels of locking: the cache mutex guards the map, the
 * user counts and the timeout, while an item's own lock is held from Acquire to Release. Release
 * must run on the thread that acquired, because it unlocks that item's recursive mutex. An item
 * left without users stays in the map until a release or a sweep erases it.
 */
#include "server/common/support/handcache.h"

#include "platform/win/debug_output.h"
#include "platform/win/tick_count.h"

THandleCache::~THandleCache() {
  for (auto& [name, item] : items_) {
    try {
      item.reset();
    } catch (...) {
      OutputDroppedException("THandleCache.Destroy");
    }
  }
}

THandle THandleCache::Acquire(std::string_view name) {
  TCacheItem* item;
  {
    std::lock_guard lock(lock_);
    auto it = items_.find(name);
    if (it == items_.end()) {
      std::unique_ptr<TCacheItem> created;
      try {
        created = CreateItem(name);
      } catch (...) {
        return kEmptyHandle;
      }
      if (!created) return kEmptyHandle;
      it = items_.emplace(std::string(name), std::move(created)).first;
    }
    item = it->second.get();
    // Counted before the cache lock is dropped, so a Release or Sweep on another thread cannot
    // erase the item while this one waits for it.
    item->AddUser();
  }
  // Outside the cache lock: a second holder of the name waits here, not the cache.
  item->Lock();
  return item->Handle();
}

void THandleCache::Release(std::string_view name, THandle, bool force) {
  std::lock_guard lock(lock_);
  auto it = items_.find(name);
  if (it == items_.end()) return;
  TCacheItem* item = it->second.get();
  item->Unlock();
  item->LastUse = GetTickCount();
  if (item->RemoveUser() <= 0 && (force || timeout_ == 0)) items_.erase(it);
}

void THandleCache::Sweep(bool force) {
  std::lock_guard lock(lock_);
  uint32_t now = GetTickCount();
  for (auto it = items_.begin(); it != items_.end();) {
    TCacheItem* item = it->second.get();
    // Unsigned subtraction survives a wrap of the tick count: now 5 and LastUse 0xFFFFFFFB give
    // 10.
    uint32_t idle = now - item->LastUse;
    bool idle_too_long = timeout_ < 0 || idle > static_cast<uint32_t>(timeout_);
    if (item->Users() <= 0 && (force || idle_too_long)) {
      it = items_.erase(it);
      continue;
    }
    if (force) item->LastUse = 0;
    ++it;
  }
}

void THandleCache::SetTimeout(int32_t ms) {
  std::lock_guard lock(lock_);
  timeout_ = ms;
}

int32_t THandleCache::Timeout() const {
  std::lock_guard lock(lock_);
  return timeout_;
}

int THandleCache::Count() const {
  std::lock_guard lock(lock_);
  return static_cast<int>(items_.size());
}
