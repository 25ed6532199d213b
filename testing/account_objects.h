#pragma once
// Named objects (files in an account's folder of named objects) as another
// account would leave or hold them, names another account makes first where
// it can, and child processes acting as an account: for the tests that such
// objects are never used nor waited on, and that no other account can take
// an account's names. Acting as another account, or giving it an object,
// needs root; tests skip those cases otherwise.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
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

// Fills the open object Fd of Size bytes with a ready mutex; false on a failure.
inline bool PutMutex(int Fd) {
  void* p = ::mmap(nullptr, sizeof(TMutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
  if (p == MAP_FAILED) return false;
  auto* object = static_cast<TMutexObject*>(p);
  pthread_mutexattr_t attr;
  ::pthread_mutexattr_init(&attr);
  ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  const bool ok = ::pthread_mutex_init(&object->Mutex, &attr) == 0;
  ::pthread_mutexattr_destroy(&attr);
  object->Ready.store(1);
  ::munmap(p, sizeof(TMutexObject));
  return ok;
}

// Makes the object file Path of Size bytes (a ready mutex first when
// WithMutex), then gives it to Owner with Mode; false on a failure.
inline bool MakeObject(const std::string& Path, uid_t Owner, mode_t Mode, size_t Size, bool WithMutex) {
  const int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, off_t(Size)) == 0 && (!WithMutex || PutMutex(fd));
  if (ok && Owner != ::geteuid()) ok = ::fchown(fd, Owner, Owner) == 0;
  ok = ok && ::fchmod(fd, Mode) == 0;
  ::close(fd);
  return ok;
}

// Removes the file Path when it goes.
struct TUnlinkPath {
  std::string Path;
  ~TUnlinkPath() { ::unlink(Path.c_str()); }
};

// Locks the mutex of the object file Path and keeps it (for the rest of the
// process); "held", or why not.
inline std::string HoldMutexObject(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
  void* p = fd < 0 ? MAP_FAILED : ::mmap(nullptr, sizeof(TMutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return "cannot open: " + std::string(std::strerror(errno));
  return ::pthread_mutex_lock(&static_cast<TMutexObject*>(p)->Mutex) == 0 ? "held" : "cannot lock";
}

// An object found in an account's folder of named objects that is not its
// own: one only root could have put there for another account (left, or held
// open to all), or one of the account's that others may open. Why: the reason
// it is refused with.
struct TForeignObject {
  const char* What;
  bool NeedsRoot;
  uid_t Owner;
  mode_t Mode;
  bool Held;  // a process holds it
  const char* Why;
};
inline std::vector<TForeignObject> ForeignObjects(uid_t Self) {
  return {
      {"another account's, left", true, kOtherAccount, 0600, false, "it belongs to another user (uid 65534)"},
      {"another account's, open to all, held", true, kOtherAccount, 0666, true,
       "it belongs to another user (uid 65534)"},
      {"this account's, open to all, held", false, Self, 0666, true, "other users may read or write it"},
      {"this account's, open to its group", false, Self, 0660, false, "other users may read or write it"},
  };
}

// The name the account Uid's object `Name` had in the namespace every account
// may make names in (/dev/shm), before objects moved to the account's folder.
inline std::string SharedNamespaceName(uid_t Uid, const std::string& Name) {
  std::string out = "/u" + std::to_string(Uid) + ".";
  for (char c : Name) {
    const unsigned char u = static_cast<unsigned char>(c);
    out += (std::isalnum(u) || c == '_' || c == '-' || c == '.') ? c : '_';
  }
  if (out.size() > 250) out.resize(250);
  return out;
}

// Makes, as the account running it (another account), the names `Names` of the
// account Victim first wherever it can: in the shared namespace, under Victim's
// name there, as a ready mutex held open to all; and at each path of `Paths`
// (where Victim's objects now live). Answers "made NAME" or "could not make
// NAME: why" for each, one per line; leaves what it made for the caller
// (TRemoveSharedNamespaceNames).
inline std::string TakeNamesFirst(uid_t Victim, const std::vector<std::string>& Names,
                                  const std::vector<std::string>& Paths) {
  std::string said;
  for (const std::string& name : Names) {
    const std::string shm = SharedNamespaceName(Victim, name);
    const int fd = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    const bool made = fd >= 0 && ::fchmod(fd, 0666) == 0 && ::ftruncate(fd, 8196) == 0 && PutMutex(fd);
    said += (made ? "made " : "could not make ") + shm + (made ? "" : std::string(": ") + std::strerror(errno)) + "\n";
    if (fd >= 0) ::close(fd);
  }
  for (const std::string& path : Paths) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    said += (fd >= 0 ? "made " : "could not make ") + path + (fd >= 0 ? "" : std::string(": ") + std::strerror(errno)) +
            "\n";
    if (fd >= 0) ::close(fd);
  }
  return said;
}

// Removes what TakeNamesFirst made in the shared namespace when it goes: the
// names there of another account than Victim (one of Victim's own may be a
// live object of another program).
struct TRemoveSharedNamespaceNames {
  uid_t Victim;
  std::vector<std::string> Names;
  ~TRemoveSharedNamespaceNames() {
    for (const std::string& name : Names) {
      const std::string shm = SharedNamespaceName(Victim, name);
      struct stat st {};
      if (::stat(("/dev/shm" + shm).c_str(), &st) == 0 && st.st_uid != Victim) ::shm_unlink(shm.c_str());
    }
  }
};

// A runtime folder (XDG_RUNTIME_DIR) of the account Uid's own (0700), made by
// root in $TMPDIR for the test's child processes acting as that account, so
// that they have a folder of named objects; removed with all it holds when it
// goes. Raises std::system_error when it cannot be made.
class TAccountRuntime {
public:
  explicit TAccountRuntime(uid_t Uid) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("orv_run_" + std::to_string(Uid) + "_XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()) || ::chown(tmpl.c_str(), Uid, Uid) != 0)
      throw std::system_error(errno, std::generic_category(), "runtime folder " + tmpl);
    path_ = tmpl;
  }
  ~TAccountRuntime() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TAccountRuntime(const TAccountRuntime&) = delete;
  TAccountRuntime& operator=(const TAccountRuntime&) = delete;
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

// A child process acting as Uid (this account when it is the euid) that runs
// Body once, tells the parent what Body answers, then stays until let go: what
// it holds stays held meanwhile. A child still in Body when let go is killed.
// Runtime, when given, is its XDG_RUNTIME_DIR.
class TAccountProcess {
public:
  TAccountProcess(uid_t Uid, const std::function<std::string()>& Body, const std::string& Runtime = {}) {
    if (::pipe(said_) != 0 || ::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(said_[0]);
      ::close(go_[1]);
      if (!Runtime.empty()) ::setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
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
