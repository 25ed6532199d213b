#include "platform/win/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/rtl/exception.h"
#include "platform/win/object_folder.h"
#include "platform/win/shared_memory.h"

struct TNamedMutex::Shared {
  pthread_mutex_t mutex;
  std::atomic<int> ready;
};

namespace {

// 0, or the error of the first call that failed.
int InitRobustSharedMutex(pthread_mutex_t* mutex, int pshared = PTHREAD_PROCESS_SHARED) {
  pthread_mutexattr_t attr;
  int r = pthread_mutexattr_init(&attr);
  if (r != 0) return r;
  r = pthread_mutexattr_setpshared(&attr, pshared);
  if (r == 0) r = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (r == 0) r = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return r;
}

}  // namespace

// The mutexes kept within the process, by object name, while some object has one.
std::shared_ptr<TNamedMutex::Shared> TNamedMutex::WithinProcess(const std::string& name) {
  static std::mutex lock;
  static auto* kept = new std::map<std::string, std::weak_ptr<Shared>>;  // lives as long as the process
  std::lock_guard guard(lock);
  std::weak_ptr<Shared>& slot = (*kept)[NamedObjectName(name)];
  std::shared_ptr<Shared> shared = slot.lock();
  if (!shared) {
    shared = std::make_shared<Shared>();
    if (const int r = InitRobustSharedMutex(&shared->mutex, PTHREAD_PROCESS_PRIVATE); r != 0)
      throw Exception("Cannot initialise named mutex " + name + ": " + std::strerror(r));
    slot = shared;
  }
  return shared;
}

TNamedMutex::TNamedMutex(const std::string& name) : name_(name) {
  // The folder of named objects knows a mutex's object by its size.
  static_assert(sizeof(Shared) == kNamedMutexObjectSize);
  // The folder is found once: it decides both whether the mutex is kept
  // within the process and where its object is.
  std::shared_ptr<const TObjectFolder> folder = NamedObjectsFolder();
  if (!folder) {
    local_ = WithinProcess(name);
    shared_ = local_.get();
    return;
  }
  TSharedObject object;
  int init_error = 0;
  try {
    // A mutex that is not robust and process-shared would hang every process
    // once its holder dies: one that cannot be made so is never given its name.
    object = CreateSharedObject(NamedObjectPlaceIn(std::move(folder), name), sizeof(Shared), true, [&](void* p) {
      auto* shared = static_cast<Shared*>(p);
      if ((init_error = InitRobustSharedMutex(&shared->mutex)) != 0) throw Exception(std::strerror(init_error));
      shared->ready.store(1, std::memory_order_release);
    });
  } catch (const std::exception& e) {
    throw Exception((init_error ? "Cannot initialise named mutex " : "Cannot open named mutex ") + name + ": " +
                    e.what());
  }
  // An object is named only once made ready; one too small, or never made
  // ready, was not made by this class (mapping it would fault on first use).
  if (object.Size < static_cast<off_t>(sizeof(Shared)))
    throw Exception("Named mutex " + name + " was never initialised");
  try {
    shared_ = static_cast<Shared*>(MapSharedObject(object.Fd.Get(), sizeof(Shared), true));
  } catch (const std::exception& e) {
    throw Exception("Cannot map named mutex " + name + ": " + e.what());
  }
  if (shared_->ready.load(std::memory_order_acquire) != 1) {
    munmap(shared_, sizeof(Shared));
    shared_ = nullptr;
    throw Exception("Named mutex " + name + " was never initialised");
  }
  held_ = std::move(object.Fd);
}

TNamedMutex::~TNamedMutex() {
  // The object stays for other processes, as a named kernel object would while
  // opened; it is tiny and reused by the next process of the same name. Its
  // file is no longer held once closed.
  if (shared_ && !local_) munmap(shared_, sizeof(Shared));
}

void TNamedMutex::Acquire() {
  int r = pthread_mutex_lock(&shared_->mutex);
  if (r == EOWNERDEAD) r = pthread_mutex_consistent(&shared_->mutex);
  if (r != 0) throw Exception("Cannot acquire named mutex " + name_ + ": " + std::strerror(r));
}

bool TNamedMutex::TryAcquire(int timeout_ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += timeout_ms / 1000;
  ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  int r = pthread_mutex_timedlock(&shared_->mutex, &ts);
  if (r == EOWNERDEAD) {
    // The holder died: the lock is ours once the state is marked consistent again.
    if (int c = pthread_mutex_consistent(&shared_->mutex); c != 0) {
      pthread_mutex_unlock(&shared_->mutex);
      throw Exception("Cannot acquire named mutex " + name_ + ": " + std::strerror(c));
    }
    return true;
  }
  return r == 0;
}

void TNamedMutex::Release() { pthread_mutex_unlock(&shared_->mutex); }
