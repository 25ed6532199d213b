#include "platform/win/object_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Names starting with "." are the folder's own (".", "..", the boot, objects being made).
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

namespace {
constexpr char kBootLock[] = ".boot-lock";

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

// The machine's boot, as the kernel names it; "unknown" where it does not.
const std::string& ThisBoot() {
  static const std::string boot = [] {
    const TUniqueFd proc(::open("/proc/sys/kernel/random", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string id = proc ? ReadSmallFile(proc.Get(), "boot_id") : std::string();
    return id.empty() ? std::string("unknown") : id;
  }();
  return boot;
}

// Makes the open folder `dir` one of this boot: when it names another boot
// (or none), every object in it is removed and this boot written, under a
// flock that the system drops when its holder dies, so a stop halfway never
// holds up the next process. False with `why` when it cannot be done.
bool MakeOfThisBoot(int dir, std::string& why) {
  if (ReadSmallFile(dir, kObjectsBootFile) == ThisBoot()) return true;
  const TUniqueFd lock(::openat(dir, kBootLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st {};
  if (!lock || ::fstat(lock.Get(), &st) != 0 || !UserFileProblem(st, TUserFileKind::Secret).empty() ||
      ::flock(lock.Get(), LOCK_EX) != 0) {
    why = std::string(kBootLock) + ": " + (lock ? "not this user's own private file" : std::strerror(errno));
    return false;
  }
  if (ReadSmallFile(dir, kObjectsBootFile) == ThisBoot()) return true;  // another process did it meanwhile
  // Objects of another boot: no process that knew them is alive.
  if (DIR* list = ::fdopendir(::dup(dir))) {
    while (const dirent* e = ::readdir(list)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != kBootLock) ::unlinkat(dir, name.c_str(), 0);
    }
    ::closedir(list);
  }
  // Written whole under another name, then named: no process reads half a boot.
  const std::string temp = ".boot-" + RandomNameSuffix(12);
  const TUniqueFd out(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const std::string text = ThisBoot() + "\n";
  if (!out || ::write(out.Get(), text.data(), text.size()) != ssize_t(text.size()) ||
      ::renameat(dir, temp.c_str(), dir, kObjectsBootFile) != 0) {
    why = std::string(kObjectsBootFile) + ": " + std::strerror(errno);
    ::unlinkat(dir, temp.c_str(), 0);
    return false;
  }
  return true;
}

// The folder at `path`, made 0700 when missing, when it is a real folder of
// this user's closed to everyone else on a way no one else can change.
TUniqueFd OpenPrivate(const std::string& path, std::string& why) {
  return OpenUserFolder(path, kMakeFolders | kPrivateFolder | kNotALink, why);
}

// The account's place, as the header says; `tried` gathers why each place
// passed over was.
TUniqueFd ChoosePlace(std::string& path, std::string& tried) {
  std::string why;
  const std::string uid = std::to_string(::geteuid());
  // Only the folder the system made for the uid counts: one of another
  // owner, open to others or a link is passed over, and none is made here.
  const std::string runtime = "/run/user/" + uid;
  if (struct stat st {}; ::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                         (st.st_mode & 077) == 0) {
    path = runtime + "/orv-objects";
    if (TUniqueFd dir = OpenPrivate(path, why)) return dir;
    tried += why + "; ";
  }
  // The home itself is never made: a system account's /nonexistent stays so.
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
}  // namespace

TUniqueFd FindNamedObjectsFolder(std::string& Path, std::string& Why) {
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

TUniqueFd OpenNamedObjectsFolder(std::string* Path) {
  std::string folder, why;
  TUniqueFd dir = FindNamedObjectsFolder(folder, why);
  if (!dir)
    throw EOSError(EACCES, "The folder of this user's named objects " + Utf8ToCp1252(folder) +
                               " cannot be used: " + Utf8ToCp1252(why));
  if (Path) *Path = folder;
  return dir;
}

TNamedObjectPlace NamedObjectPlace(const std::string& Name) {
  TNamedObjectPlace place;
  std::string folder;
  place.Dir = OpenNamedObjectsFolder(&folder);
  place.File = NamedObjectName(Name);
  place.Path = folder + "/" + place.File;
  return place;
}

std::string NamedObjectPath(const std::string& Name) { return NamedObjectPlace(Name).Path; }

bool ObjectsKeptWithinProcess() {
  std::string folder, why;
  if (FindNamedObjectsFolder(folder, why)) return false;
  static std::once_flag told;
  std::call_once(told, [&] {
    std::fprintf(stderr, "Named objects are kept within this process (no other process shares them): %s\n",
                 why.c_str());
  });
  return true;
}
