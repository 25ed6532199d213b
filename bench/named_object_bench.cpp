// The cost of opening a named object: a named mutex opened (one that exists),
// made (a new name, removed again) and a transient mutex taken and let go,
// against the way the folder of named objects was found before it was chosen
// once per process: walked from the account at every open, twice (once to
// learn whether objects are kept within the process, once for the object's
// place), reading the folder's boot mark each time. The earlier way is kept
// here as the reference, as it was.
//   ORV_OBJECTS_DIR: the objects in a folder of the bench's own;
//   home's cache:    where the account's objects go by default, the home
//                    from the password database (a copy giving the bench's
//                    account a home in the bench's folder is bound over it in
//                    a mount namespace of the bench's own; needs root, else
//                    this case is left out and the bench says why).
// The two sides take turns in every round (the first in turn); each figure is
// the median of the rounds' thread CPU times per open, and every open's
// result is checked (the mutex opened is taken and let go).
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_folder.h"
#include "bench/bench_rounds.h"
#include "platform/rtl/temp_folder.h"
#include "platform/rtl/unique_fd.h"
#include "platform/rtl/user_folders.h"
#include "platform/win/named_mutex.h"
#include "platform/win/object_folder.h"
#include "platform/win/shared_memory.h"
#include "platform/win/transient_mutex.h"

namespace {

// --- the earlier way, as it was --------------------------------------------------------------
namespace earlier {

std::string ReadSmallFile(int dir, const char* name) {
  char text[128] = {};
  const TUniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const ssize_t n = fd ? ::read(fd.Get(), text, sizeof text - 1) : -1;
  std::string out(text, n > 0 ? size_t(n) : 0);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

const std::string& ThisBoot() {
  static const std::string boot = [] {
    const TUniqueFd proc(::open("/proc/sys/kernel/random", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string id = proc ? ReadSmallFile(proc.Get(), "boot_id") : std::string();
    return id.empty() ? std::string("unknown") : id;
  }();
  return boot;
}

bool MakeOfThisBoot(int dir, std::string& why) {
  if (ReadSmallFile(dir, ".boot") == ThisBoot()) return true;
  const TUniqueFd lock(::openat(dir, ".boot-lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock || ::flock(lock.Get(), LOCK_EX) != 0) {
    why = "no lock";
    return false;
  }
  if (ReadSmallFile(dir, ".boot") == ThisBoot()) return true;
  if (DIR* list = ::fdopendir(::dup(dir))) {
    while (const dirent* e = ::readdir(list)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != ".boot-lock") ::unlinkat(dir, name.c_str(), 0);
    }
    ::closedir(list);
  }
  const std::string temp = ".boot-" + RandomNameSuffix(12);
  const TUniqueFd out(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const std::string text = ThisBoot() + "\n";
  if (!out || ::write(out.Get(), text.data(), text.size()) != ssize_t(text.size()) ||
      ::renameat(dir, temp.c_str(), dir, ".boot") != 0) {
    why = "cannot write the boot";
    return false;
  }
  return true;
}

TUniqueFd OpenPrivate(const std::string& path, std::string& why) {
  return OpenUserFolder(path, kMakeFolders | kPrivateFolder | kNotALink, why);
}

TUniqueFd ChoosePlace(std::string& path, std::string& tried) {
  std::string why;
  const std::string uid = std::to_string(::geteuid());
  const std::string runtime = "/run/user/" + uid;
  if (struct stat st {}; ::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                         (st.st_mode & 077) == 0) {
    path = runtime + "/orv-objects";
    if (TUniqueFd dir = OpenPrivate(path, why)) return dir;
    tried += why + "; ";
  }
  if (const std::string home = AccountHomeFolder(); !home.empty()) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !*host) std::strcpy(host, "localhost");
    if (OpenUserFolder(home, 0, why)) {
      path = home + "/.cache/orv-objects-" + host;
      if (TUniqueFd dir = OpenPrivate(path, why)) return dir;
    }
    tried += why + "; ";
  }
  path = "/tmp/orv-" + uid + "/objects";
  if (TUniqueFd dir = OpenPrivate(path, why)) return dir;
  tried += why;
  return {};
}

TUniqueFd FindFolder(std::string& Path, std::string& Why) {
  std::string tried;
  TUniqueFd dir;
  if (const char* own = std::getenv("ORV_OBJECTS_DIR"); own && *own == '/') {
    Path = own;
    dir = OpenPrivate(Path, tried);
  } else {
    dir = ChoosePlace(Path, tried);
  }
  if (!dir) {
    Why = tried;
    return {};
  }
  if (std::string why; !MakeOfThisBoot(dir.Get(), why)) {
    Why = Path + ": " + why;
    return {};
  }
  return dir;
}

bool KeptWithinProcess() {
  std::string folder, why;
  return !FindFolder(folder, why);
}

struct TMutexObject {
  pthread_mutex_t mutex;
  std::atomic<int> ready;
};

// A named mutex as it was opened (made when missing): the folder found to
// learn whether objects are kept within the process, then again for the
// object's place; the object opened and checked, mapped. Null when it cannot be.
class TNamedMutex {
public:
  explicit TNamedMutex(const std::string& name) {
    if (KeptWithinProcess()) return;
    std::string folder, why;
    const TUniqueFd dir = FindFolder(folder, why);
    if (!dir) return;
    const std::string file = NamedObjectName(name);
    TUniqueFd fd;
    for (;;) {
      fd = TUniqueFd(::openat(dir.Get(), file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (fd) {
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0 || !UserFileProblem(st, TUserFileKind::Secret).empty()) return;
        break;
      }
      const std::string temp = ".new-" + RandomNameSuffix(16);
      TUniqueFd made(::openat(dir.Get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!made || ::fchmod(made.Get(), 0600) != 0 || ::ftruncate(made.Get(), sizeof(TMutexObject)) != 0) return;
      void* p = ::mmap(nullptr, sizeof(TMutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, made.Get(), 0);
      if (p == MAP_FAILED) return;
      auto* object = static_cast<TMutexObject*>(p);
      pthread_mutexattr_t attr;
      ::pthread_mutexattr_init(&attr);
      ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
      ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
      ::pthread_mutex_init(&object->mutex, &attr);
      ::pthread_mutexattr_destroy(&attr);
      object->ready.store(1, std::memory_order_release);
      ::munmap(p, sizeof(TMutexObject));
      const bool linked = ::linkat(dir.Get(), temp.c_str(), dir.Get(), file.c_str(), 0) == 0;
      ::unlinkat(dir.Get(), temp.c_str(), 0);
      if (linked) {
        fd = std::move(made);
        break;
      }
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || st.st_size < off_t(sizeof(TMutexObject))) return;
    void* p = ::mmap(nullptr, sizeof(TMutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (p == MAP_FAILED) return;
    shared_ = static_cast<TMutexObject*>(p);
    if (shared_->ready.load(std::memory_order_acquire) != 1) {
      ::munmap(p, sizeof(TMutexObject));
      shared_ = nullptr;
    }
  }
  ~TNamedMutex() {
    if (shared_) ::munmap(shared_, sizeof(TMutexObject));
  }
  bool TryAcquire() {
    int r = shared_ ? ::pthread_mutex_trylock(&shared_->mutex) : EINVAL;
    if (r == EOWNERDEAD) r = ::pthread_mutex_consistent(&shared_->mutex);
    return r == 0;
  }
  void Release() { ::pthread_mutex_unlock(&shared_->mutex); }

private:
  TMutexObject* shared_ = nullptr;
};

// A transient mutex as it was taken (without waiting) and let go.
bool TakeAndLetGoTransient(const std::string& name) {
  if (KeptWithinProcess()) return false;
  std::string folder, why;
  const TUniqueFd dir = FindFolder(folder, why);
  if (!dir) return false;
  const std::string file = NamedObjectName(name);
  const TUniqueFd fd(::openat(dir.Get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !UserFileProblem(st, TUserFileKind::Secret).empty() ||
      ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.Get(), &st) != 0 || st.st_nlink == 0)
    return false;
  ::unlinkat(dir.Get(), file.c_str(), 0);
  return true;
}

std::string FolderPath() {
  std::string folder, why;
  return FindFolder(folder, why) ? folder : "none: " + why;
}

}  // namespace earlier

// --- now ------------------------------------------------------------------------------------

bool OpenAndTake(const std::string& name) {
  TNamedMutex mutex(name);
  if (!mutex.TryAcquire(0)) return false;
  mutex.Release();
  return true;
}

bool OpenAndTakeEarlier(const std::string& name) {
  earlier::TNamedMutex mutex(name);
  if (!mutex.TryAcquire()) return false;
  mutex.Release();
  return true;
}

bool TakeAndLetGoTransient(const std::string& name) {
  TTransientMutex mutex(name);
  if (!mutex.TryAcquire(0)) return false;
  mutex.Release();
  return true;
}

// Gives this process a mount namespace of its own in which the password
// database gives its account the home Home, and /run/user is empty (no
// runtime folder of a session, where the earlier way would have gone first).
// Why not, or empty.
std::string GiveAHome(const std::string& Folder, const std::string& Home) {
  std::ifstream in("/etc/passwd");
  const std::string uid = std::to_string(::geteuid());
  std::string line, copy;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
      const size_t colon = line.find(':', at);
      fields.push_back(line.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
    if (fields.size() == 7 && fields[2] == uid) fields[5] = Home;
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) joined += (i ? ":" : "") + fields[i];
    copy += joined + "\n";
  }
  const std::string passwd = Folder + "/passwd", run_user = Folder + "/run-user";
  std::ofstream(passwd) << copy;
  if (::chmod(passwd.c_str(), 0644) != 0 || ::mkdir(run_user.c_str(), 0755) != 0 || ::mkdir(Home.c_str(), 0700) != 0)
    return std::string("cannot make the copies: ") + std::strerror(errno);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
    return std::string("cannot bind the copy: ") + std::strerror(errno);
  if (struct stat st {};
      ::stat("/run/user", &st) == 0 && ::mount(run_user.c_str(), "/run/user", nullptr, MS_BIND, nullptr) != 0)
    return std::string("cannot bind over /run/user: ") + std::strerror(errno);
  return {};
}

struct TCase {
  const char* name;
  // One open of each side; true when it took the object.
  std::function<bool()> now, before;
};

}  // namespace

int main(int argc, char** argv) {
  const bool check = BenchCheckMode(argc, argv);
  const int rounds = check ? 1 : 15, warmup = check ? 0 : 3;
  const double round_seconds = check ? 0.002 : 0.05;

  const TBenchFolder bench_folder("orv_named_object_bench");
  if (!bench_folder.Ok()) return 1;
  const std::string& folder = bench_folder.path;

  const std::string name = "ORV_BENCH_OPEN_" + std::to_string(::getpid());
  std::atomic<int> made{0};
  const auto fresh = [&](const char* side) { return std::string("ORV_BENCH_MADE_") + side + std::to_string(++made); };
  const TCase cases[] = {
      {"open", [&] { return OpenAndTake(name); }, [&] { return OpenAndTakeEarlier(name); }},
      {"make",
       [&] {
         const std::string made_name = fresh("now");
         const bool ok = OpenAndTake(made_name);
         TSharedMemory::Unlink(made_name);
         return ok;
       },
       [&] {
         const std::string made_name = fresh("before");
         const bool ok = OpenAndTakeEarlier(made_name);
         std::string at, why;
         if (const TUniqueFd dir = earlier::FindFolder(at, why))
           ::unlinkat(dir.Get(), NamedObjectName(made_name).c_str(), 0);
         return ok;
       }},
      {"transient", [&] { return TakeAndLetGoTransient(name + "_LOCK"); },
       [&] { return earlier::TakeAndLetGoTransient(name + "_LOCK"); }},
  };

  struct TPlace {
    const char* name;
    std::string why_not;  // empty: measured
  };
  std::vector<TPlace> places = {{"ORV_OBJECTS_DIR", ""}, {"home's cache", ""}};
  if (::geteuid() != 0)
    places[1].why_not =
        "left out: binding a copy of the password database that gives the bench's account a home of "
        "its own needs root";

  bool ok = true;
  for (const TPlace& place : places) {
    if (!place.why_not.empty()) {
      std::printf("%s: %s\n", place.name, place.why_not.c_str());
      continue;
    }
    if (std::string(place.name) == "ORV_OBJECTS_DIR") {
      ::setenv("ORV_OBJECTS_DIR", (folder + "/objects").c_str(), 1);
    } else {
      ::unsetenv("ORV_OBJECTS_DIR");
      if (std::string why = GiveAHome(folder, folder + "/home"); !why.empty()) {
        std::fprintf(stderr, "%s: %s\n", place.name, why.c_str());
        ok = false;
        continue;
      }
    }
    const auto now_folder = NamedObjectsFolder();
    if (!now_folder) {
      std::fprintf(stderr, "%s: no folder of named objects\n", place.name);
      ok = false;
      continue;
    }
    std::printf("%s: now %s, before %s\n", place.name, now_folder->Path.c_str(), earlier::FolderPath().c_str());
    for (const TCase& c : cases) {
      bool now_ok = true, before_ok = true;
      std::vector<TBenchSide> sides;
      const auto run_before = [&] { before_ok = c.before() && before_ok; };
      const auto run_now = [&] { now_ok = c.now() && now_ok; };
      sides.emplace_back("before", run_before, [&] { return before_ok; });
      sides.emplace_back("now", run_now, [&] { return now_ok; });
      if (!RunInterleaved(sides, rounds, warmup, round_seconds)) {
        std::fprintf(stderr, "%s, %s: an open did not take its object\n", place.name, c.name);
        ok = false;
      }
      std::printf("  %-9s  before %6.2f us  now %6.2f us  now/before %.2f (goal <= 1)\n", c.name,
                  sides[0].Median() * 1e6, sides[1].Median() * 1e6, sides[1].Median() / sides[0].Median());
    }
  }
  return ok ? 0 : 1;
}
