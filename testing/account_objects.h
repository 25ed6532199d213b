#pragma once
// Named objects (files in an account's folder of named objects) as another
// account would leave or hold them, names another account makes first where
// it can, and child processes acting as an account: for the tests that such
// objects are never used nor waited on, and that no other account can take
// an account's names. Acting as another account, or giving it an object,
// needs root; tests skip those cases otherwise.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win/object_folder.h"

constexpr uid_t kOtherAccount = 65534;  // "nobody"
// The account a test runs its own side as when it may choose: an ordinary one,
// whom objects of root's refuse as they would any user.
constexpr uid_t kOrdinaryAccount = 65533;

// A system account as services run under: no home of its own (Debian's
// /nonexistent), no session (no runtime folder).
constexpr uid_t kServiceAccount = 65531;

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
    const bool made =
        fd >= 0 && ::fchmod(fd, 0666) == 0 && ::ftruncate(fd, off_t(kProcessInfoObjectSize)) == 0 && PutMutex(fd);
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

// A folder of named objects (ORV_OBJECTS_DIR) of the account Uid's own
// (0700), made by root for the test's child processes acting as that account.
// It is made in /tmp, which every account can reach wherever the test's own
// folders lie (a clone in a private folder). Removed with all it holds when
// it goes. Raises std::system_error when it cannot be made.
class TAccountObjects {
public:
  explicit TAccountObjects(uid_t Uid) {
    std::string tmpl = "/tmp/orv_objects_" + std::to_string(Uid) + "_XXXXXX";
    if (!::mkdtemp(tmpl.data()) || ::chown(tmpl.c_str(), Uid, Uid) != 0)
      throw std::system_error(errno, std::generic_category(), "folder of named objects " + tmpl);
    path_ = tmpl;
  }
  ~TAccountObjects() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TAccountObjects(const TAccountObjects&) = delete;
  TAccountObjects& operator=(const TAccountObjects&) = delete;
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

// A child process acting as Uid (this account when it is the euid) that runs
// Body once, tells the parent what Body answers, then stays until let go: what
// it holds stays held meanwhile. A child still in Body when let go is killed.
// Objects, when given, is its folder of named objects (ORV_OBJECTS_DIR).
class TAccountProcess {
public:
  TAccountProcess(uid_t Uid, const std::function<std::string()>& Body, const std::string& Objects = {}) {
    if (::pipe(said_) != 0 || ::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(said_[0]);
      ::close(go_[1]);
      if (!Objects.empty()) ::setenv("ORV_OBJECTS_DIR", Objects.c_str(), 1);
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

// Lets this process, acting as another account with root's capabilities
// kept (PR_SET_KEEPCAPS), read and search any folder (CAP_DAC_READ_SEARCH)
// and nothing more, so that it reaches the test's folders wherever they lie
// (a clone in a private folder); false when it cannot.
inline bool ReachEveryFolder() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (::syscall(SYS_capget, &header, caps) != 0) return false;
  caps[0].effective = (1u << CAP_DAC_READ_SEARCH) & caps[0].permitted;
  caps[1].effective = 0;
  return caps[0].effective != 0 && ::syscall(SYS_capset, &header, caps) == 0;
}

// How BecomeServiceAccount sets a service up besides its home.
struct TServiceSetup {
  // Bound over /run/user when given: the runtime folders the system made.
  std::string RunUser;
  // A temporary folder of its own, as a service with a private /tmp has:
  // what it makes in /tmp is its own, goes with its mount namespace (so no
  // test shares it, and nothing is left) and is seen by no other process,
  // while what /tmp held stays readable (the build, when it lies there). The
  // folder Keep, the test's own, stays the real one, so what the service
  // writes there reaches the test; an empty folder is made in it to hold the
  // private part. With TempTaken, another account made the service's
  // "orv-<uid>" there first, open to all.
  bool PrivateTmp = false;
  std::string Keep;
  bool TempTaken = false;

  TServiceSetup& WithRunUser(std::string Folder) {
    RunUser = std::move(Folder);
    return *this;
  }
  TServiceSetup& WithPrivateTmp(std::string KeepFolder, bool Taken = false) {
    PrivateTmp = true;
    Keep = std::move(KeepFolder);
    TempTaken = Taken;
    return *this;
  }
};

// Gives this process (root, in a mount namespace of its own) the temporary
// folder TServiceSetup describes for the account Uid: /tmp becomes an overlay
// whose writes go to a file system of the process's own. "" or why not.
inline std::string MakePrivateTmp(uid_t Uid, const TServiceSetup& Setup) {
  std::error_code ec;
  const std::string keep = std::filesystem::canonical(Setup.Keep, ec).string();
  if (ec) return "no folder to keep: " + Setup.Keep;
  const std::string own = keep + "/private-tmp." + std::to_string(::getpid());
  const std::string upper = own + "/upper", work = own + "/work";
  if (::mkdir(own.c_str(), 0700) != 0 ||
      ::mount("orvtmp", own.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0 ||
      ::mkdir(upper.c_str(), 0700) != 0 || ::chmod(upper.c_str(), 01777) != 0 || ::mkdir(work.c_str(), 0700) != 0)
    return "cannot make the private part of /tmp in " + own + ": " + std::strerror(errno);
  // The test's folder, reached through its descriptor once the overlay covers its path.
  const bool within = keep.rfind("/tmp/", 0) == 0;
  const int kept = within ? ::open(keep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  if (within && kept < 0) return "cannot open " + keep + ": " + std::strerror(errno);
  std::string why;
  const std::string options = "lowerdir=/tmp,upperdir=" + upper + ",workdir=" + work;
  if (::mount("overlay", "/tmp", "overlay", 0, options.c_str()) != 0)
    why = "cannot lay a private /tmp over the real one: " + std::string(std::strerror(errno));
  if (why.empty() && within &&
      ::mount(("/proc/self/fd/" + std::to_string(kept)).c_str(), keep.c_str(), nullptr, MS_BIND, nullptr) != 0)
    why = "cannot keep " + keep + " in the private /tmp: " + std::strerror(errno);
  if (kept >= 0) ::close(kept);
  // The service's own temporary folder starts afresh, whatever the real one holds.
  const std::string taken = "/tmp/orv-" + std::to_string(Uid);
  if (why.empty()) std::filesystem::remove_all(taken, ec);
  if (why.empty() && ec) why = "cannot start " + taken + " afresh: " + ec.message();
  if (why.empty() && Setup.TempTaken &&
      (::mkdir(taken.c_str(), 0777) != 0 || ::chmod(taken.c_str(), 0777) != 0 ||
       ::chown(taken.c_str(), kOtherAccount, kOtherAccount) != 0))
    why = "cannot take " + taken + ": " + std::strerror(errno);
  return why;
}

// Why a private /tmp (TServiceSetup::WithPrivateTmp, keeping the folder Keep)
// cannot be made for the account Uid here, or "": tried in a child process of
// its own (root, a mount namespace), so that a case needing one says at once
// that it cannot run (the build on a mount below /tmp, which an overlay of
// /tmp does not show, say).
inline std::string PrivateTmpProblem(uid_t Uid, const std::string& Keep) {
  TAccountProcess probe(::geteuid(), [&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "no mount namespace of its own: " + std::string(std::strerror(errno));
    const std::string why = MakePrivateTmp(Uid, TServiceSetup().WithPrivateTmp(Keep));
    return why.empty() ? std::string("made") : why;
  });
  std::string said;
  if (!probe.Said(said)) return "a private /tmp: the trial gave no answer";
  return said == "made" ? std::string() : "a private /tmp cannot be made here: " + said;
}

// Acts, in this process (a child's, as root), as the account Uid the way a
// service or cron job runs: the password database gives it the home Home
// ("" for none; copies of /etc/passwd and /etc/group written in Folder are
// bound over them in a private mount namespace), and HOME, XDG_RUNTIME_DIR,
// XDG_CACHE_HOME and ORV_OBJECTS_DIR are unset, so its named objects go where
// the account alone leads. It keeps the right to read and search any folder
// (CAP_DAC_READ_SEARCH), so that it reaches the test's folders wherever they
// lie, and writes only where the account may. Setup says what else differs
// (TServiceSetup). "" or why not.
inline std::string BecomeServiceAccount(uid_t Uid, const std::string& Home, const std::string& Folder,
                                        const TServiceSetup& Setup = {}) {
  const auto slurp = [](const char* file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string id = std::to_string(Uid);
  // Copies of this process's own: another process made at once rewrites its own, not these.
  const std::string own = id + "." + std::to_string(::getpid());
  const std::string passwd = Folder + "/passwd." + own, group = Folder + "/group." + own;
  std::ofstream(passwd) << slurp("/etc/passwd") << "orvsvc" << id << ":x:" << id << ":" << id << "::" << Home
                        << ":/usr/sbin/nologin\n";
  std::ofstream(group) << slurp("/etc/group") << "orvsvc" << id << ":x:" << id << ":\n";
  if (::chmod(passwd.c_str(), 0644) != 0 || ::chmod(group.c_str(), 0644) != 0)
    return "cannot write the copies: " + std::string(std::strerror(errno));
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "no mount namespace of its own: " + std::string(std::strerror(errno));
  if (::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
    return "cannot bind the copies: " + std::string(std::strerror(errno));
  if (!Setup.RunUser.empty() && ::mount(Setup.RunUser.c_str(), "/run/user", nullptr, MS_BIND, nullptr) != 0)
    return "cannot bind over /run/user: " + std::string(std::strerror(errno));
  if (Setup.PrivateTmp)
    if (std::string why = MakePrivateTmp(Uid, Setup); !why.empty()) return why;
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "ORV_OBJECTS_DIR"}) ::unsetenv(name);
  if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(Uid, Uid, Uid) != 0 ||
      ::setresuid(Uid, Uid, Uid) != 0)
    return "cannot act as uid " + id + ": " + std::strerror(errno);
  if (!ReachEveryFolder()) return "cannot keep reading: " + std::string(std::strerror(errno));
  // Nothing else of root's is kept.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  caps[0].effective = caps[0].permitted = 1u << CAP_DAC_READ_SEARCH;
  if (::syscall(SYS_capset, &header, caps) != 0) return "cannot drop the rest: " + std::string(std::strerror(errno));
  return {};
}

// Gives this process (root) another boot id than the machine's, as the next
// boot would: a file holding Id (made in Folder) is bound over it in a mount
// namespace of the process's own; with Id empty, the boot id is hidden, as a
// sandbox that hides /proc/sys does. "" or why not.
inline std::string ShowBootId(const std::string& Folder, const std::string& Id) {
  const std::string file = Folder + "/boot-id." + std::to_string(::getpid());
  std::ofstream(file) << Id << (Id.empty() ? "" : "\n");
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "no mount namespace of its own: " + std::string(std::strerror(errno));
  if (::mount(file.c_str(), "/proc/sys/kernel/random/boot_id", nullptr, MS_BIND, nullptr) != 0)
    return "cannot bind over the boot id: " + std::string(std::strerror(errno));
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  if (std::string id; std::getline(in, id) ? id != Id : !Id.empty()) return "the boot id still reads " + id;
  return {};
}
inline std::string HideBootId(const std::string& Folder) { return ShowBootId(Folder, ""); }

// The machine's boot id as the kernel gives it.
inline std::string MachineBootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// A word a test and the child processes it starts (made before them) pass one
// way: Tell sends it, Heard waits for it within the time (false when it did
// not come: the guard against a hang, not a measure of speed).
class TWord {
public:
  TWord() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~TWord() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  TWord(const TWord&) = delete;
  TWord& operator=(const TWord&) = delete;
  void Tell() { (void)!::write(fds_[1], "x", 1); }
  bool Heard(int TimeoutMs = 60000) {
    pollfd p{fds_[0], POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, TimeoutMs)) < 0 && errno == EINTR) {
    }
    char c;
    return r > 0 && ::read(fds_[0], &c, 1) == 1;
  }

private:
  int fds_[2] = {-1, -1};
};

// The homes a service account may have that give it no folder of named
// objects there, and whether another account made its temporary folder's
// name first.
struct TUnusableHome {
  const char* What;
  const char* Home;
  bool TempTaken;
};
inline const TUnusableHome kUnusableHomes[] = {
    {"home /nonexistent", "/nonexistent", false},
    {"no home, its temporary folder made first by another account", "", true},
};
