#include "platform/win/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/rtl/exception.h"
#include "platform/win/shared_memory.h"

struct TNamedMutex::Shared {
  pthread_mutex_t mutex;
  std::atomic<int> ready;
};

namespace {

// 0, or the error of the first call that failed.
int InitRobustSharedMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  int r = pthread_mutexattr_init(&attr);
  if (r != 0) return r;
  r = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (r == 0) r = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (r == 0) r = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return r;
}

}  // namespace

std::string TNamedMutex::ShmName(const std::string& name) {
  // The account's id leads the name: another account's object of the same name
  // is another object, and the id is never cut off.
  std::string out = "/u" + std::to_string(::geteuid()) + ".";
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    out += (std::isalnum(u) || c == '_' || c == '-' || c == '.') ? c : '_';
  }
  if (out.size() > 250) out.resize(250);
  return out;
}

TNamedMutex::TNamedMutex(const std::string& name) : name_(name) {
  const std::string shm = ShmName(name);
  TSharedObject object;
  try {
    object = CreateSharedObject(shm, sizeof(Shared), true);
  } catch (const std::exception& e) {
    throw Exception("Cannot open named mutex " + name + ": " + e.what());
  }
  const bool creator = object.Created;
  // An opener may arrive before the creator has sized the object.
  for (int i = 0; !creator; ++i) {
    struct stat st;
    if (fstat(object.Fd.Get(), &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(Shared))) break;
    // The creator died before sizing it: mapping it would fault on first use.
    if (i == 1000) throw Exception("Named mutex " + name + " was never initialised");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void* p;
  try {
    p = MapSharedObject(object.Fd.Get(), sizeof(Shared), true);
  } catch (const std::exception& e) {
    throw Exception("Cannot map named mutex " + name + ": " + e.what());
  }
  shared_ = static_cast<Shared*>(p);
  if (creator) {
    // A mutex that is not robust and process-shared would hang every process
    // once its holder dies: refuse it, and take the object away so that the
    // next process creates it afresh instead of waiting on one never made ready.
    int r = InitRobustSharedMutex(&shared_->mutex);
    if (r != 0) {
      munmap(shared_, sizeof(Shared));
      shared_ = nullptr;
      shm_unlink(shm.c_str());
      throw Exception("Cannot initialise named mutex " + name + ": " + std::strerror(r));
    }
    shared_->ready.store(1, std::memory_order_release);
  } else {
    for (int i = 0; i < 1000 && shared_->ready.load(std::memory_order_acquire) != 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (shared_->ready.load(std::memory_order_acquire) != 1) {
      munmap(shared_, sizeof(Shared));
      throw Exception("Named mutex " + name + " was never initialised");
    }
  }
}

TNamedMutex::~TNamedMutex() {
  // The object stays for other processes, as a named kernel object would while
  // opened; it is tiny and reused by the next process of the same name.
  if (shared_) munmap(shared_, sizeof(Shared));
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
