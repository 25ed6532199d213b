// The process-wide pool of window buffers.
#include "server/common/orvStream.h"

std::atomic<bool> UseBufferPool{false};

TBufferManager::TBufferManager() = default;

TBufferManager::~TBufferManager() {
  try {
    Clear();
  } catch (...) {
    // A corrupted list cannot be reported from here.
  }
}

void TBufferManager::Acquire(TBufferDescriptor& Descriptor) {
  TBufferDescriptor* d = nullptr;
  bool allocated = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!free_.empty()) {
      // The buffer returned last is handed out first, with its old contents: the zero fill is done
      // just for a new allocation.
      d = free_.back();
      free_.pop_back();
    } else {
      d = new TBufferDescriptor;
      d->Self = d;
      d->Size = bufferSize_;
      d->Data = new uint8_t[static_cast<size_t>(bufferSize_)]();
      allocated = true;
    }
    d->InUse = 1;
    ++out_;
    // The caller gets a copy of the descriptor. Its Self still points at the pool's own one, which
    // Release needs to find.
    Descriptor = *d;
  }
  if (allocated) ++total_;
  ++used_;
}

void TBufferManager::Release(const TBufferDescriptor& Descriptor) {
  --used_;
  TBufferDescriptor* d = Descriptor.Self;
  d->InUse = 0;
  bool freed = false, destroy = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (static_cast<int32_t>(free_.size()) > maxKept_) {
      delete[] d->Data;
      delete d;
      freed = true;
    } else {
      free_.push_back(d);
    }
    --out_;
    // Decided under the lock but carried out after it, because lock_ is a member and must be
    // released before the object goes.
    destroy = closing_ && out_ == 0;
  }
  if (freed) --total_;
  if (destroy) delete this;
}

void TBufferManager::SetBufferSize(int32_t Size) {
  std::lock_guard<std::mutex> guard(lock_);
  // Affects later allocations; buffers already made keep the size in their own descriptor.
  bufferSize_ = Size;
}

void TBufferManager::Clear() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The whole list is checked before anything is freed, so a throw leaves it intact.
    for (TBufferDescriptor* d : free_)
      if (d->InUse) throw Exception("There are used items in BufferManager list");
    for (TBufferDescriptor* d : free_) {
      delete[] d->Data;
      delete d;
    }
    free_.clear();
  }
  total_ = 0;
}

void TBufferManager::FreeWhenUnused() {
  bool destroy;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // From here on the last Release deletes the pool, unless no buffer is out and it goes at once.
    closing_ = true;
    destroy = out_ == 0;
  }
  if (destroy) delete this;
}

namespace {

// Created with the first use; at exit it goes as soon as no stream holds one of
// its buffers.
struct PoolHolder {
  TBufferManager* pool = new TBufferManager;
  ~PoolHolder() { pool->FreeWhenUnused(); }
};

}  // namespace

TBufferManager* BufferManager() {
  static PoolHolder holder;
  return holder.pool;
}
