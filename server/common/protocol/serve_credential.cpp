#include "server/common/protocol/serve_credential.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/file_io.h"
#include "platform/rtl/oserror.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/unique_fd.h"
#include "server/common/recordset/orvRecordset.h"

const char* const SCredentialTag = "ORVCREDENTIAL";

namespace {
constexpr size_t kSecretBytes = 32;
constexpr size_t kMaxFileBytes = 4096;

std::string FirstLine(const std::string& text) {
  size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

std::string Errno() { return std::strerror(errno); }

// Why the folder `path` (fstat in st) may not hold the credential, or empty.
// Another user who owns a folder on the way, or may write in it, can move the
// secret away or put a file of theirs in its place. A sticky folder (/tmp) is
// the exception to the second: there an entry is moved or removed only by its
// owner (and root), so what lies below it stays ours as long as that is ours,
// which the next folder's check sees to. Root's folders are trusted, as root
// can change any folder anyway.
std::string FolderProblem(const struct stat& st, const std::string& path) {
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return "the folder " + path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return "other users may write in the folder " + path;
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

// Opens the folder that holds the credential file, checking every folder from
// the root down (FolderProblem) and following no link on the way; with
// `make`, missing folders are made 0700. -1 and `why` when it cannot be used.
int OpenCredentialFolder(const std::string& folder, bool make, std::string& why) {
  std::string path = "/";
  TUniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto usable = [&] {
    struct stat st {};
    if (!dir || ::fstat(dir.Get(), &st) != 0) {
      why = path + ": " + Errno();
      return false;
    }
    why = FolderProblem(st, path);
    return why.empty();
  };
  if (!usable()) return -1;
  path.clear();
  for (const std::string& part : PathParts(ResolvedFolder(folder))) {
    path += "/" + part;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(dir.Get(), part.c_str(), flags);
    if (next < 0 && errno == ENOENT && make && (::mkdirat(dir.Get(), part.c_str(), 0700) == 0 || errno == EEXIST))
      next = ::openat(dir.Get(), part.c_str(), flags);
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      why = path + " is a link or not a folder";
      return -1;
    }
    dir.Reset(next);
    if (!usable()) return -1;
  }
  return dir.Release();
}

// The credential file's folder and name, the path made absolute.
bool SplitCredentialPath(const std::string& file, std::string& folder, std::string& name, std::string& why) {
  std::string path = file;
  if (path.empty()) {
    why = "no credential file is named (and this account has no home folder to keep one in)";
    return false;
  }
  if (path.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) {
      why = "the current folder: " + Errno();
      return false;
    }
    path = std::string(cwd) + "/" + path;
  }
  const size_t slash = path.rfind('/');
  folder = path.substr(0, slash);
  name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    why = file + " names no file";
    return false;
  }
  return true;
}

// Reads the whole (small) file behind fd when it is a private regular file of
// this user; false with `why` otherwise.
bool ReadPrivate(int fd, std::string& out, std::string& why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = Errno();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    why = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return false;
  }
  if ((st.st_mode & 0077) != 0) {
    why = "other users may read or write it: it must be private to this user (mode 0600)";
    return false;
  }
  if (st.st_size > off_t(kMaxFileBytes)) {
    why = "it is larger than a credential";
    return false;
  }
  char buf[kMaxFileBytes];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0) {
    why = Errno();
    return false;
  }
  out = FirstLine(std::string(buf, size_t(n)));
  if (out.empty()) why = "it is empty";
  return !out.empty();
}

// The credential in `name` of the folder `dir`: only a regular file is opened
// (a pipe or device there would hold the caller), and never waited on.
std::string ReadInFolder(int dir, const std::string& name, std::string& why) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    why = errno == ENOENT ? "it does not exist" : Errno();
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    why = S_ISLNK(st.st_mode) ? "it is a link" : "it is not a regular file";
    return {};
  }
  TUniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    why = Errno();
    return {};
  }
  std::string secret;
  if (!ReadPrivate(fd.Get(), secret, why)) return {};
  return secret;
}

std::string NewSecret() {
  unsigned char bytes[kSecretBytes];
  if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) RaiseLastOSError();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

int32_t LittleInt(const char* p) {
  return int32_t(uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
                 uint32_t(uint8_t(p[3])) << 24);
}

// Whether the text has the tag bag's shape: a count, then that many pairs of
// length-prefixed strings, ending exactly at the end. A text context (the usual
// "NAME=value" form) is told apart here without raising an exception.
bool ShapedAsTagBag(const std::string& context) {
  if (context.size() < 4) return false;
  const int32_t count = LittleInt(context.data());
  if (count < 0 || uint64_t(count) * 8 > context.size() - 4) return false;  // each pair takes 8 bytes at least
  size_t at = 4;
  for (int64_t i = 0; i < int64_t(count) * 2; ++i) {
    if (context.size() - at < 4) return false;
    const int32_t n = LittleInt(context.data() + at);
    at += 4;
    if (n > 0) {
      if (size_t(n) > context.size() - at) return false;
      at += size_t(n);
    }
  }
  return at == context.size();
}

// The tags of a context text written as a tag bag; false when it is not one.
bool ParseTagBag(const std::string& context, TorvTagBag& tags) {
  if (!ShapedAsTagBag(context)) return false;
  TMemoryStream s;
  s.WriteBuffer(context.data(), int32_t(context.size()));
  s.SetPosition(0);
  try {
    tags.LoadFromStream(&s);
  } catch (const Exception&) {
    return false;
  }
  return s.Position() == s.Size();
}
}  // namespace

std::string DefaultCredentialFile() {
  // A relative XDG_CONFIG_HOME is invalid and to be ignored, as its standard says.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return std::string(x) + "/orv-appserver/credential";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h == '/') {
    home = h;
  } else if (const struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir == '/') {
    // Without HOME, the account's own home folder: never a shared one such as /tmp.
    home = pw->pw_dir;
  }
  return home.empty() ? std::string() : home + "/.config/orv-appserver/credential";
}

std::string ReadCredentialFile(const std::string& File, std::string* Why) {
  std::string folder, name, why;
  std::string secret;
  if (SplitCredentialPath(File, folder, name, why)) {
    TUniqueFd dir(OpenCredentialFolder(folder, false, why));
    if (dir) secret = ReadInFolder(dir.Get(), name, why);
  }
  if (Why) *Why = secret.empty() ? why : std::string();
  return secret;
}

std::string EnsureCredentialFile(const std::string& File) {
  std::string folder, name, why;
  auto refuse = [&] { throw Exception("The credential file " + File + " cannot be used: " + why); };
  if (!SplitCredentialPath(File, folder, name, why)) refuse();
  // An account may have no ~/.config yet: every missing level is made, private.
  TUniqueFd dir(OpenCredentialFolder(folder, true, why));
  if (!dir) refuse();
  int fd = ::openat(dir.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    std::string secret = NewSecret();
    std::string line = secret + "\n";
    bool ok = WriteAll(fd, line) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
      ::unlinkat(dir.Get(), name.c_str(), 0);
      throw Exception("Cannot write the credential file " + File);
    }
    return secret;
  }
  std::string secret = ReadInFolder(dir.Get(), name, why);
  if (secret.empty()) refuse();
  return secret;
}

std::string ContextWithCredential(const TorvTagBag* Tags, const std::string& ProcessInfo,
                                  const std::string& Credential) {
  if (Tags) {
    TorvTagBag bag;
    bag.Assign(*Tags);
    if (!Credential.empty()) bag.SetTagValue(SCredentialTag, Credential);
    TMemoryStream s;
    bag.SaveToStream(&s);
    return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
  }
  if (Credential.empty()) return ProcessInfo;
  // The process information keeps its entries; the credential is one more.
  std::string text = ProcessInfo;
  if (!text.empty() && text.back() != '\n' && text.back() != '\r' && text.back() != ';') text += "\r\n";
  return text + SCredentialTag + "=" + Credential;
}

std::string CredentialOfContext(const std::string& Context) { return ContextEntry(Context, SCredentialTag); }

std::string ContextEntry(const std::string& Context, const std::string& Name) {
  TorvTagBag tags;
  if (ParseTagBag(Context, tags)) return tags.TagValue(Name);
  // Text: entries "NAME=value" separated by ";" or line breaks. Scanned by
  // hand: the server reads two entries of every call's context.
  const size_t size = Context.size();
  const auto separator = [](char c) { return c == ';' || c == '\r' || c == '\n'; };
  for (size_t pos = 0; pos <= size;) {
    size_t end = pos;
    while (end < size && !separator(Context[end])) ++end;
    const size_t value = pos + Name.size() + 1;
    if (value <= end && Context.compare(pos, Name.size(), Name) == 0 && Context[pos + Name.size()] == '=')
      return Context.substr(value, end - value);
    pos = end + 1;
  }
  return {};
}

bool SameCredential(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
