#pragma once
// Named objects (shared memory under /dev/shm) as another account would leave
// or hold them under this account's names, and child processes acting as an
// account: for the tests that such objects are never used nor waited on.
// Acting as another account, or giving it an object, needs root; tests skip
// those cases otherwise.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

constexpr uid_t kOtherAccount = 65534;  // "nobody"
// The account a test runs its own side as when it may choose: an ordinary one,
// whom objects of root's refuse as they would any user.
constexpr uid_t kOrdinaryAccount = 65533;

inline bool CanActAsAnotherAccount() { return ::geteuid() == 0; }

// What a named mutex's object holds (TNamedMutex): a robust process-shared
// mutex, and the word that says it is ready.
struct TMutexObject {
  pthread_mutex_t Mutex;
  std::atomic<int> Ready;
};

// Makes the object ShmName of Size bytes (a ready mutex first when WithMutex),
// then gives it to Owner with Mode; false on a failure.
inline bool MakeObject(const std::string& ShmName, uid_t Owner, mode_t Mode, size_t Size, bool WithMutex) {
  const int fd = ::shm_open(ShmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, off_t(Size)) == 0;
  if (ok && WithMutex) {
    void* p = ::mmap(nullptr, sizeof(TMutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ok = p != MAP_FAILED;
    if (ok) {
      auto* object = static_cast<TMutexObject*>(p);
      pthread_mutexattr_t attr;
      ::pthread_mutexattr_init(&attr);
      ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
      ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
      ok = ::pthread_mutex_init(&object->Mutex, &attr) == 0;
      ::pthread_mutexattr_destroy(&attr);
      object->Ready.store(1);
      ::munmap(p, sizeof(TMutexObject));
    }
  }
  if (ok && Owner != ::geteuid()) ok = ::fchown(fd, Owner, Owner) == 0;
  ok = ok && ::fchmod(fd, Mode) == 0;
  ::close(fd);
  return ok;
}

// Removes the object ShmName when it goes.
struct TUnlinkShm {
  std::string ShmName;
  ~TUnlinkShm() { ::shm_unlink(ShmName.c_str()); }
};

// Locks the mutex of the object ShmName and keeps it (for the rest of the
// process); "held", or why not.
inline std::string HoldMutexObject(const std::string& ShmName) {
  const int fd = ::shm_open(ShmName.c_str(), O_RDWR, 0);
  void* p = fd < 0 ? MAP_FAILED : ::mmap(nullptr, sizeof(TMutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return "cannot open: " + std::to_string(errno);
  return ::pthread_mutex_lock(&static_cast<TMutexObject*>(p)->Mutex) == 0 ? "held" : "cannot lock";
}

// An object found under this account's name that is not its own: made by
// another account (left, or held open to all), or one of the account's that
// others may open. Why: the reason it is refused with.
struct TForeignObject {
  const char* What;
  bool NeedsRoot;
  uid_t Owner;
  mode_t Mode;
  bool Held;  // a process of its owner holds it
  const char* Why;
};
inline std::vector<TForeignObject> ForeignObjects(uid_t Self) {
  return {
      {"left by another account", true, kOtherAccount, 0600, false, "it belongs to another user (uid 65534)"},
      {"held by another account, open to all", true, kOtherAccount, 0666, true,
       "it belongs to another user (uid 65534)"},
      {"this account's, open to all, held", false, Self, 0666, true, "other users may open it (mode 0666)"},
      {"this account's, open to its group", false, Self, 0660, false, "other users may open it (mode 0660)"},
  };
}

// A child process acting as Uid (this account when it is the euid) that runs
// Body once, tells the parent what Body answers, then stays until let go: what
// it holds stays held meanwhile. A child still in Body when let go is killed.
class TAccountProcess {
public:
  TAccountProcess(uid_t Uid, const std::function<std::string()>& Body) {
    if (::pipe(said_) != 0 || ::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(said_[0]);
      ::close(go_[1]);
      std::string text;
      if (Uid != ::geteuid() &&
          (::setgroups(0, nullptr) != 0 || ::setresgid(Uid, Uid, Uid) != 0 || ::setresuid(Uid, Uid, Uid) != 0))
        text = "cannot act as uid " + std::to_string(Uid);
      else
        text = Body();
      for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(said_[1], text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += size_t(n);
      }
      ::close(said_[1]);
      char c;
      (void)!::read(go_[0], &c, 1);
      ::_exit(0);
    }
    ::close(said_[1]);
    ::close(go_[0]);
    said_[1] = go_[0] = -1;
  }
  ~TAccountProcess() { LetGo(); }
  TAccountProcess(const TAccountProcess&) = delete;
  TAccountProcess& operator=(const TAccountProcess&) = delete;

  // Whether Body ended (its answer in Text) within the time; false also means
  // it is waiting still: the guard against a hang, not a measure of speed.
  bool Said(std::string& Text, int TimeoutMs = 60000) {
    Text.clear();
    if (pid_ <= 0) return false;
    char buf[512];
    for (;;) {
      pollfd p{said_[0], POLLIN, 0};
      const int r = ::poll(&p, 1, TimeoutMs);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      const ssize_t n = ::read(said_[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      Text.append(buf, size_t(n));
    }
    ended_ = true;
    return true;
  }

  void LetGo() {
    if (pid_ <= 0) return;
    if (ended_) (void)!::write(go_[1], "x", 1);
    else ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (int fd : {said_[0], go_[1]})
      if (fd >= 0) ::close(fd);
  }

private:
  pid_t pid_ = -1;
  int said_[2] = {-1, -1}, go_[2] = {-1, -1};
  bool ended_ = false;
};
