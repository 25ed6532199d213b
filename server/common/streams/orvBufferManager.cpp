// The process-wide pool of window buffers and its counters on the shared monitor.
#include <utility>

#include "server/common/streams/orvStream.h"
#include "server/common/support/shared_monitor.h"

std::atomic<bool> UseBufferPool{false};

namespace {

// Counter handles from the shared monitor (-1: none).
std::atomic<int32_t> g_usedCounter{-1};
std::atomic<int32_t> g_totalCounter{-1};

void IncrementCounter(const std::atomic<int32_t>& counter) {
  if (auto mon = SharedMon()) mon->IncrementCounter(counter.load());
}
void DecrementCounter(const std::atomic<int32_t>& counter) {
  if (auto mon = SharedMon()) mon->DecrementCounter(counter.load());
}

}  // namespace

TBufferManager::TBufferManager() = default;

TBufferManager::~TBufferManager() {
  try {
    Clear();
  } catch (...) {
    // A corrupted list cannot be reported from here.
  }
}

// Takes the most recently freed buffer, or allocates one when the list is empty, and hands out a
// copy of its descriptor. A reused buffer keeps its old bytes and the size it was made with; only
// a new one is zeroed.
void TBufferManager::Acquire(TBufferDescriptor& Descriptor) {
  TBufferDescriptor* d = nullptr;
  bool allocated = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!free_.empty()) {
      d = free_.back();
      free_.pop_back();
    } else {
      d = new TBufferDescriptor;
      // Travels with every copy, and is how Release gets from the user's copy back to the pooled
      // descriptor.
      d->Self = d;
      d->Size = buffer_size_;
      d->Data = new uint8_t[static_cast<size_t>(buffer_size_)]();
      allocated = true;
    }
    d->InUse = 1;
    ++out_;
    Descriptor = *d;
  }
  if (allocated) {
    ++total_;
    IncrementCounter(g_totalCounter);
  }
  ++used_;
  IncrementCounter(g_usedCounter);
}

void TBufferManager::Release(const TBufferDescriptor& Descriptor) {
  --used_;
  DecrementCounter(g_usedCounter);
  TBufferDescriptor* d = Descriptor.Self;
  d->InUse = 0;
  bool freed = false, destroy = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (static_cast<int32_t>(free_.size()) > max_kept_) {
      delete[] d->Data;
      delete d;
      freed = true;
    } else {
      free_.push_back(d);
    }
    --out_;
    // Decided under the lock but acted on after it: the mutex is a member, so the guard must have
    // let go before the object is deleted.
    destroy = closing_ && out_ == 0;
  }
  if (freed) {
    --total_;
    DecrementCounter(g_totalCounter);
  }
  if (destroy) delete this;
}

void TBufferManager::SetBufferSize(int32_t Size) {
  std::lock_guard<std::mutex> guard(lock_);
  buffer_size_ = Size;
}

void TBufferManager::Clear() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The whole list is checked before anything is freed, so a raise leaves it as it was.
    for (TBufferDescriptor* d : free_)
      if (d->InUse) throw Exception("There are used items in BufferManager list");
    for (TBufferDescriptor* d : free_) {
      delete[] d->Data;
      delete d;
    }
    free_.clear();
  }
  total_ = 0;
  if (auto mon = SharedMon()) mon->SetCounter(g_totalCounter.load(), 0);
}

// With two buffers out, this only sets closing_; the second Release then brings out_ to 0 and
// deletes the manager.
void TBufferManager::FreeWhenUnused() {
  bool destroy;
  {
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = true;
    destroy = out_ == 0;
  }
  if (destroy) delete this;
}

namespace {

std::mutex g_poolLock;
TBufferManager* g_pool = nullptr;

// A pool still current at exit goes as soon as no stream holds one of its buffers.
struct PoolAtExit {
  ~PoolAtExit() { DoneOrvStreams(); }
};

}  // namespace

TBufferManager* BufferManager() {
  // Built on the first call, so the clean-up at exit exists only in a process that asked for the
  // pool.
  static PoolAtExit atExit;
  std::lock_guard<std::mutex> guard(g_poolLock);
  if (!g_pool) g_pool = new TBufferManager;
  return g_pool;
}

void InitOrvStreams() {
  // Without a monitor both handles stay at -1 and the pool is created all the same.
  if (auto mon = SharedMon()) {
    g_usedCounter = mon->RegisterCounter("ORVSTREAM.USEDBUFFERS");
    g_totalCounter = mon->RegisterCounter("ORVSTREAM.TOTALBUFFERS");
  }
  BufferManager();
}

void DoneOrvStreams() {
  TBufferManager* pool;
  {
    std::lock_guard<std::mutex> guard(g_poolLock);
    // Taking the pointer out under the lock makes a second call, such as the one at exit after a
    // normal shutdown, find null and free nothing twice.
    pool = std::exchange(g_pool, nullptr);
  }
  if (pool) pool->FreeWhenUnused();
  g_usedCounter = -1;
  g_totalCounter = -1;
}
