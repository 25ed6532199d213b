#include "platform/win/object_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/rtl/oserror.h"
#include "platform/rtl/temp_folder.h"
#include "platform/rtl/text.h"
#include "platform/rtl/user_folders.h"

std::string NamedObjectName(const std::string& name) {
  std::string out;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    out += (std::isalnum(u) || c == '_' || c == '-' || c == '.') ? c : '_';
  }
  if (out.size() > 250) out.resize(250);
  // Names starting with "." are the folder's own (".", "..", its marks, objects being made).
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

namespace {
constexpr char kBootLock[] = ".boot-lock";
constexpr char kObjectsFolderName[] = "orv-objects";
constexpr char kMarkText[] = "named objects of this account\n";

// What the file `name` of the open folder `dir` holds (at most a line), or
// empty; no link is followed and a pipe cannot block the read.
std::string ReadSmallFile(int dir, const char* name) {
  char text[128] = {};
  const TUniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const ssize_t n = fd ? ::read(fd.Get(), text, sizeof text - 1) : -1;
  std::string out(text, n > 0 ? size_t(n) : 0);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

// The machine's boot, as the kernel names it; empty where it cannot be read.
// Read at each choice of the place: a forked child may see another /proc.
std::string ThisBoot() {
  const TUniqueFd proc(::open("/proc/sys/kernel/random", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return proc ? ReadSmallFile(proc.Get(), "boot_id") : std::string();
}

bool IsOwnPrivateFile(const struct stat& st) { return UserFileProblem(st, TUserFileKind::Secret).empty(); }

// The names the program gives its own files in the folder besides objects:
// the marks, the lock, and files being written (".new-", and ".boot-" of
// earlier releases).
bool IsFoldersOwnName(const std::string& name) {
  return name == kObjectsBootFile || name == kBootLock || name == kObjectsMarkFile || name.rfind(".new-", 0) == 0 ||
         name.rfind(".boot-", 0) == 0;
}

// Calls `each` with the name of every entry of the open folder `dir` but "."
// and ".." until it answers false; 0, or the error that kept the folder from
// being listed whole (no descriptor left, say).
// The listing has an open description of its own: a duplicate descriptor
// would share the folder's offset, so a second listing would start where the
// first ended and see nothing.
template <class Each>
int ForEachEntry(int dir, Each each) {
  const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* list = own >= 0 ? ::fdopendir(own) : nullptr;
  if (!list) {
    const int error = errno;
    if (own >= 0) ::close(own);
    return error;
  }
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(list);
    if (!e) {
      error = errno;
      break;
    }
    const std::string name = e->d_name;
    if (name != "." && name != ".." && !each(name)) break;
  }
  ::closedir(list);
  return error;
}

// Whether `text` is all of characters `allowed` says, and not empty.
template <class Allowed>
bool AllOf(const std::string& text, Allowed allowed) {
  if (text.empty()) return false;
  for (char c : text)
    if (!allowed(static_cast<unsigned char>(c))) return false;
  return true;
}

// A boot as the folder's boot mark holds it: the kernel's id, or the word
// an earlier release wrote where it could not read one.
bool IsBootText(const std::string& text) {
  return text == "unknown" || (text.size() <= 64 && AllOf(text, [](unsigned char c) {
                                 return std::isxdigit(c) || c == '-';
                               }));
}

// Whether the entry `name` of the open folder `dir` (`st` its lstat) is what
// the program or its earlier release writes in its folder: the account's own
// private file, named and sized as the program names and sizes its files
// there (object_folder.h, kProgramObjects). Nothing else is taken for the
// program's, whatever its mode: a user whose umask is 077 makes every file so.
bool IsProgramsEntry(int dir, const std::string& name, const struct stat& st) {
  if (!IsOwnPrivateFile(st)) return false;
  if (name == kObjectsBootFile) return st.st_size <= 64 && IsBootText(ReadSmallFile(dir, name.c_str()));
  if (name == kBootLock) return st.st_size == 0;
  for (const char* temp : {".new-", ".boot-"}) {
    const size_t n = std::strlen(temp);
    if (name.compare(0, n, temp) != 0) continue;
    const std::string suffix = name.substr(n);
    if (suffix.size() > 16 || !AllOf(suffix, [](unsigned char c) { return std::isalnum(c) != 0; })) return false;
    // An object being made under a random name, or a mark or boot being written.
    if (st.st_size == 0 || st.st_size == off_t(kNamedMutexObjectSize) || st.st_size == off_t(kProcessInfoObjectSize))
      return true;
    const std::string text = ReadSmallFile(dir, name.c_str());
    return st.st_size <= 64 && (IsBootText(text) || text + "\n" == kMarkText);
  }
  if (NamedObjectName(name) != name) return false;
  for (const TProgramObject& kind : kProgramObjects)
    if ((kind.Prefix ? name.size() > std::strlen(kind.Name) && name.rfind(kind.Name, 0) == 0 : name == kind.Name) &&
        st.st_size == off_t(kind.Size))
      return true;
  return false;
}

// Something in the open folder `dir` that the program did not write there
// (IsProgramsEntry): its name in `found`, empty when there is none; the error
// that kept the folder from being listed, or 0.
int ForeignEntry(int dir, std::string& found) {
  found.clear();
  return ForEachEntry(dir, [&](const std::string& name) {
    struct stat st {};
    const bool seen = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!seen && errno == ENOENT) return true;  // gone meanwhile (another process's file being written)
    if (seen && IsProgramsEntry(dir, name, st)) return true;
    found = name;
    return false;
  });
}

// Writes `text` whole as the file `name` of the folder: under another name
// first, then named, so no process reads it half written. Empty, or why not.
std::string WriteWhole(int dir, const char* name, const std::string& text) {
  const std::string temp = ".new-" + RandomNameSuffix(12);
  const TUniqueFd out(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out && ::write(out.Get(), text.data(), text.size()) == ssize_t(text.size()) &&
      ::renameat(dir, temp.c_str(), dir, name) == 0)
    return {};
  const std::string why = std::string(name) + ": " + std::strerror(errno);
  ::unlinkat(dir, temp.c_str(), 0);
  return why;
}

// Whether the open file `fd` is open or mapped by anyone else.
enum class TOpeners { Sole, Others, Unknown };

// Asked with a write lease, which the system gives only to a file's sole
// opener (a mapping counts as an opening): it sees holders that take no lock
// too. The lease is held on success, until DropLease. Unknown where no lease
// is given (a file system without leases, leases turned off), or where the
// signal a lease sends when another process opens the file meanwhile could
// reach a handler of the program's: SIGURG is asked for, which is ignored
// unless a handler is set.
TOpeners OtherOpeners(int fd) {
  struct sigaction urgent {};
  if (::sigaction(SIGURG, nullptr, &urgent) != 0 || (urgent.sa_flags & SA_SIGINFO) ||
      (urgent.sa_handler != SIG_DFL && urgent.sa_handler != SIG_IGN) || ::fcntl(fd, F_SETSIG, SIGURG) != 0)
    return TOpeners::Unknown;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return TOpeners::Sole;
  return errno == EAGAIN || errno == EBUSY ? TOpeners::Others : TOpeners::Unknown;
}
void DropLease(int fd) { ::fcntl(fd, F_SETLEASE, F_UNLCK); }

// Removes the object file `name` of the open folder `dir` when it is the
// account's own private file that no live process holds: none keeps a flock on
// it (each holder of an object keeps a shared one) and, where the system can
// tell, none has it open or mapped. Removed under an exclusive flock, so a
// process that opens it meanwhile finds it gone once it holds it (and opens
// the name again). 0, also when it is left for a reason of its own (held,
// gone, not the account's), or the error that kept it from being looked at
// (no descriptor or memory left): the tidy is then not done.
int RemoveIfUnheld(int dir, const std::string& name) {
  const TUniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? errno : 0;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !IsOwnPrivateFile(st) || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return 0;
  const TOpeners openers = OtherOpeners(fd.Get());
  if (openers == TOpeners::Others) return 0;
  struct stat named {};
  if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
      named.st_ino == st.st_ino)
    ::unlinkat(dir, name.c_str(), 0);
  if (openers == TOpeners::Sole) DropLease(fd.Get());
  return 0;
}

// Makes the open folder `dir` the program's own and tidy for this boot, as
// the header says. False with `why` when it is not the program's to use.
bool PrepareFolder(int dir, const std::string& boot, std::string& why) {
  const auto marked = [dir] {
    struct stat st {};
    return ::fstatat(dir, kObjectsMarkFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsOwnPrivateFile(st);
  };
  const auto tidy = [&] { return boot.empty() || ReadSmallFile(dir, kObjectsBootFile) == boot; };
  const auto refuse_foreign = [&] {
    std::string foreign;
    if (const int error = ForeignEntry(dir, foreign); error != 0) {
      why = std::string("cannot list it: ") + std::strerror(error);
      return true;
    }
    if (!foreign.empty())
      why = "it holds \"" + foreign + "\", which the program did not make: it is not the program's folder";
    return !foreign.empty();
  };
  if (marked() && tidy()) return true;
  // Nothing is made in a folder that is not the program's.
  if (!marked() && refuse_foreign()) return false;
  // Under a flock that the system drops when its holder dies, so a stop
  // halfway never holds up the next process.
  const TUniqueFd lock(::openat(dir, kBootLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st {};
  if (!lock || ::fstat(lock.Get(), &st) != 0 || !IsOwnPrivateFile(st) || ::flock(lock.Get(), LOCK_EX) != 0) {
    why = std::string(kBootLock) + ": " + (lock ? "not this user's own private file" : std::strerror(errno));
    return false;
  }
  if (!marked()) {
    if (refuse_foreign()) return false;
    if (std::string problem = WriteWhole(dir, kObjectsMarkFile, kMarkText); !problem.empty()) {
      why = problem;
      return false;
    }
  }
  if (tidy()) return true;  // another process did it meanwhile
  // A tidy not done whole is not marked done: an object a hard stop left held
  // would stay so for the whole boot, and no process would say why.
  std::string left;
  int looking = 0;
  const int listing = ForEachEntry(dir, [&](const std::string& name) {
    // The folder's own files stay; those being written are objects too.
    if ((name[0] == '.' && !IsFoldersOwnName(name)) || name == kObjectsBootFile || name == kBootLock ||
        name == kObjectsMarkFile)
      return true;
    if (const int failed = RemoveIfUnheld(dir, name); failed != 0) {
      left = name;
      looking = failed;
      return false;
    }
    return true;
  });
  if (listing != 0 || looking != 0) {
    why = std::string("cannot tidy it for this boot (") +
          (looking != 0 ? "looking at \"" + left + "\"" : std::string("listing it")) +
          "): " + std::strerror(looking != 0 ? looking : listing);
    return false;
  }
  if (std::string problem = WriteWhole(dir, kObjectsBootFile, boot + "\n"); !problem.empty()) {
    why = problem;
    return false;
  }
  return true;
}

// The folder at `path`, made 0700 when missing, when it is a real folder of
// this user's closed to everyone else on a way no one else can change, and
// the program's own; `why` says why not.
std::shared_ptr<TObjectFolder> OpenFolder(const std::string& path, const std::string& boot, std::string& why) {
  auto folder = std::make_shared<TObjectFolder>();
  folder->Path = path;
  folder->Dir = OpenUserFolder(path, kMakeFolders | kPrivateFolder | kNotALink, why);
  struct stat st {};
  if (!folder->Dir) return nullptr;
  if (!PrepareFolder(folder->Dir.Get(), boot, why) || ::fstat(folder->Dir.Get(), &st) != 0) {
    why = path + ": " + why;
    return nullptr;
  }
  folder->Device = st.st_dev;
  folder->Inode = st.st_ino;
  return folder;
}

// The place, as the header says; `why` gathers why each place passed over
// was. A home folder that gives no place although the home is there (its
// folder of objects refused, say) leaves its reason in `passed_over` too when
// another place is used, so that it can be told: only a process without a
// home uses /tmp as a matter of course.
std::shared_ptr<TObjectFolder> ChoosePlace(const char* setting, std::string& why, std::string& passed_over) {
  const std::string boot = ThisBoot();
  if (setting) {
    std::string base = setting;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return OpenFolder(base + (base == "/" ? "" : "/") + kObjectsFolderName, boot, why);
  }
  std::string home_why;
  bool no_home = true;
  // The home itself is never made: a system account's /nonexistent stays so.
  if (const std::string home = AccountHomeFolder(); !home.empty()) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !*host) std::strcpy(host, "localhost");
    if (OpenUserFolder(home, 0, home_why, &no_home))
      if (auto folder = OpenFolder(home + "/.cache/orv-objects-" + host, boot, home_why)) return folder;
  }
  if (auto folder = OpenFolder("/tmp/orv-" + std::to_string(::geteuid()) + "/objects", boot, why)) {
    if (!no_home) passed_over = home_why;
    return folder;
  }
  if (!home_why.empty()) why = home_why + "; " + why;
  return nullptr;
}

// The process's choice, and what it was made for: a process that changes its
// account or ORV_OBJECTS_DIR, or a forked child (which counts its forks), has
// another.
std::atomic<unsigned> g_forks{0};
struct TChoice {
  std::mutex lock;
  bool made = false;
  uid_t euid = 0;
  bool set = false;
  std::string setting;
  unsigned forks = 0;
  std::shared_ptr<const TObjectFolder> folder;
  std::string why;
};
TChoice& Choice() {
  static TChoice* const choice = [] {
    auto* made = new TChoice;  // lives as long as the process
    // Held across a fork, so a child never finds it locked by a thread it has not.
    ::pthread_atfork([] { Choice().lock.lock(); }, [] { Choice().lock.unlock(); },
                     [] {
                       ++g_forks;
                       Choice().lock.unlock();
                     });
    return made;
  }();
  return *choice;
}

// Whether the folder is still the one at its path (not removed, or removed and
// made again by another process).
bool StillThere(const TObjectFolder& folder) {
  struct stat st {};
  return ::lstat(folder.Path.c_str(), &st) == 0 && st.st_dev == folder.Device && st.st_ino == folder.Inode;
}
}  // namespace

std::shared_ptr<const TObjectFolder> NamedObjectsFolder(std::string* Why) {
  TChoice& c = Choice();
  const char* own = std::getenv("ORV_OBJECTS_DIR");
  if (own && *own != '/') own = nullptr;  // only an absolute one counts
  const uid_t euid = ::geteuid();
  std::shared_ptr<const TObjectFolder> folder;
  {
    std::lock_guard guard(c.lock);
    const unsigned forks = g_forks.load();
    if (!c.made || c.euid != euid || c.set != (own != nullptr) || (own && c.setting != own) || c.forks != forks) {
      c.why.clear();
      std::string passed_over;
      c.folder = ChoosePlace(own, c.why, passed_over);
      c.made = true;
      c.euid = euid;
      c.set = own != nullptr;
      c.setting = own ? own : "";
      c.forks = forks;
      if (!c.folder)
        std::fprintf(stderr, "Named objects are kept within this process (no other process shares them): %s\n",
                     c.why.c_str());
      else if (!passed_over.empty())
        std::fprintf(stderr,
                     "Named objects are kept in %s, not in the home: %s. A process of this account with a /tmp of "
                     "its own (a service's private /tmp) does not share them, so its locks no longer keep the "
                     "others out\n",
                     c.folder->Path.c_str(), passed_over.c_str());
    }
    folder = c.folder;
    if (Why) *Why = c.why;
  }
  if (folder && !StillThere(*folder)) {
    // Removed under the process (a cache cleared): made again where it was.
    std::lock_guard guard(c.lock);
    std::string why;
    if (c.folder == folder)
      if (auto again = OpenFolder(folder->Path, ThisBoot(), why)) c.folder = std::move(again);
    folder = c.folder;
  }
  return folder;
}

TNamedObjectPlace NamedObjectPlaceIn(std::shared_ptr<const TObjectFolder> Folder, const std::string& Name) {
  TNamedObjectPlace place;
  place.File = NamedObjectName(Name);
  place.Path = Folder->Path + "/" + place.File;
  place.Folder = std::move(Folder);
  return place;
}

TNamedObjectPlace NamedObjectPlace(const std::string& Name) {
  std::string why;
  std::shared_ptr<const TObjectFolder> folder = NamedObjectsFolder(&why);
  if (!folder) throw EOSError(EACCES, "There is no folder of this user's named objects: " + Utf8ToCp1252(why));
  return NamedObjectPlaceIn(std::move(folder), Name);
}

std::string NamedObjectPath(const std::string& Name) { return NamedObjectPlace(Name).Path; }
