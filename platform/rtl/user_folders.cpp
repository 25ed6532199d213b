#include "platform/rtl/user_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string Errno() { return std::strerror(errno); }

// The variable's value when it is an absolute path, else empty.
std::string AbsoluteVariable(const char* name) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? std::string(v) : std::string();
}

// Why the folder `path` (status in st) may not be on the way to the user's
// files, or empty.
std::string FolderProblem(const struct stat& st, const std::string& path) {
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return "the folder " + path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return "other users may write in the folder " + path;
  return {};
}

// Why the folder `path` is not private to this user, or empty.
std::string PrivateProblem(const struct stat& st, const std::string& path) {
  if (st.st_uid != ::geteuid())
    return "the folder " + path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 077) != 0) return "other users may enter the folder " + path + ": it must be private to this user (0700)";
  return {};
}

// The folders of an absolute path, in order (empty parts and "." left out).
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

// `folder` with its links resolved as far as it exists; the missing rest is
// appended as written.
std::string ResolvedFolder(const std::string& folder) {
  std::vector<std::string> parts = PathParts(folder);
  for (size_t n = parts.size();; --n) {
    std::string head;
    for (size_t i = 0; i < n; ++i) head += "/" + parts[i];
    char real[PATH_MAX];
    if (::realpath(head.empty() ? "/" : head.c_str(), real)) {
      std::string out = std::strcmp(real, "/") == 0 ? std::string() : std::string(real);
      for (size_t i = n; i < parts.size(); ++i) out += "/" + parts[i];
      return out;
    }
    if (n == 0) return folder;
  }
}

// Path made absolute from the current folder; false with `why` when it cannot be.
bool Absolute(std::string& path, std::string& why) {
  if (!path.empty() && path.front() == '/') return true;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) {
    why = "the current folder: " + Errno();
    return false;
  }
  path = std::string(cwd) + "/" + path;
  return true;
}

}  // namespace

std::string UserHomeFolder() {
  if (std::string home = AbsoluteVariable("HOME"); !home.empty()) return home;
  if (const struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return pw->pw_dir;
  return {};
}

std::string UserConfigFolder() {
  if (std::string config = AbsoluteVariable("XDG_CONFIG_HOME"); !config.empty()) return config;
  const std::string home = UserHomeFolder();
  return home.empty() ? home : home + "/.config";
}

std::string UserCacheFolder() {
  if (std::string cache = AbsoluteVariable("XDG_CACHE_HOME"); !cache.empty()) return cache;
  const std::string home = UserHomeFolder();
  return home.empty() ? home : home + "/.cache";
}

std::string UserTempFolder() {
  std::string base = AbsoluteVariable("TMPDIR");
  if (base.empty()) base = "/tmp";
  if (base.back() != '/') base += '/';
  return base + "orv-" + std::to_string(::geteuid());
}

TUniqueFd OpenUserFolder(const std::string& Folder, unsigned How, std::string& Why, bool* Missing) {
  if (Missing) *Missing = false;
  std::string folder = Folder;
  if (folder.empty()) {
    Why = "no folder is named";
    return {};
  }
  if (!Absolute(folder, Why)) return {};
  std::string path = "/";
  TUniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  const auto usable = [&] {
    if (!dir || ::fstat(dir.Get(), &st) != 0) {
      Why = path + ": " + Errno();
      return false;
    }
    Why = FolderProblem(st, path);
    return Why.empty();
  };
  if (!usable()) return {};
  path.clear();
  for (const std::string& part : PathParts(ResolvedFolder(folder))) {
    path += "/" + part;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(dir.Get(), part.c_str(), flags);
    if (next < 0 && errno == ENOENT && (How & kMakeFolders) &&
        (::mkdirat(dir.Get(), part.c_str(), 0700) == 0 || errno == EEXIST))
      next = ::openat(dir.Get(), part.c_str(), flags);
    if (next < 0) {
      if (errno == ENOENT && Missing) *Missing = true;
      Why = errno == ELOOP || errno == ENOTDIR ? path + " is a link or not a folder"
            : errno == ENOENT                  ? path + " does not exist"
                                               : path + ": " + Errno();
      return {};
    }
    dir.Reset(next);
    if (!usable()) return {};
  }
  if ((How & kPrivateFolder) && !(Why = PrivateProblem(st, path.empty() ? "/" : path)).empty()) return {};
  return dir;
}

TUniqueFd OpenUserFile(int Dir, const std::string& Name, std::string& Why, bool* Missing, struct stat* Seen) {
  if (Missing) *Missing = false;
  struct stat st {};
  // Looked at first: a pipe or device is never opened, not even briefly.
  if (::fstatat(Dir, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && Missing) *Missing = true;
    Why = errno == ENOENT ? "it does not exist" : Errno();
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    Why = S_ISLNK(st.st_mode) ? "it is a link" : "it is not a regular file";
    return {};
  }
  // Another file may have taken its place since: opened without waiting, and
  // what was opened is what is checked.
  TUniqueFd fd(::openat(Dir, Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fstat(fd.Get(), &st) != 0) {
    Why = Errno();
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    Why = "it is not a regular file";
    return {};
  }
  if (st.st_uid != ::geteuid()) {
    Why = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return {};
  }
  if ((st.st_mode & 0077) != 0) {
    Why = "other users may read or write it: it must be private to this user (mode 0600)";
    return {};
  }
  if (Seen) *Seen = st;
  return fd;
}

bool SplitUserFile(const std::string& File, std::string& Folder, std::string& Name, std::string& Why) {
  std::string path = File;
  if (path.empty()) {
    Why = "no file is named";
    return false;
  }
  if (!Absolute(path, Why)) return false;
  const size_t slash = path.rfind('/');
  Folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  Name = path.substr(slash + 1);
  if (Name.empty() || Name == "." || Name == "..") {
    Why = File + " names no file";
    return false;
  }
  return true;
}

TUserFileRead ReadUserFile(const std::string& File, size_t MaxBytes, std::string& Text, std::string& Why,
                           struct stat* Seen) {
  Text.clear();
  std::string folder, name;
  if (!SplitUserFile(File, folder, name, Why)) return TUserFileRead::Refused;
  bool missing = false;
  TUniqueFd dir = OpenUserFolder(folder, 0, Why, &missing);
  if (!dir) return missing ? TUserFileRead::Missing : TUserFileRead::Refused;
  struct stat st {};
  TUniqueFd fd = OpenUserFile(dir.Get(), name, Why, &missing, &st);
  if (!fd) return missing ? TUserFileRead::Missing : TUserFileRead::Refused;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Why = Errno();
      return TUserFileRead::Refused;
    }
    if (n == 0) break;
    if (Text.size() + size_t(n) > MaxBytes) {
      Why = "it is larger than " + std::to_string(MaxBytes) + " bytes";
      Text.clear();
      return TUserFileRead::Refused;
    }
    Text.append(buffer, size_t(n));
  }
  if (Seen) *Seen = st;
  return TUserFileRead::Read;
}
