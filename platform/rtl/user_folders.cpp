#include "platform/rtl/user_folders.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/rtl/file_io.h"
#include "platform/rtl/text.h"

namespace {

std::string Errno() { return std::strerror(errno); }

// The reasons a folder or file is refused, in English (for logs) and in
// Portuguese (for the user); "%" stands for a path, a number or the system's
// message. The user's text is made from the English one by the same table, so
// every caller keeps passing one string. Where two match, the first counts.
struct TReasonText {
  const char* english;
  const char* user;
};
enum TReason : size_t {
  kNotAFolder,
  kFolderOwner,
  kFolderWritable,
  kFolderNotPrivate,
  kNoFolder,
  kCurrentFolder,
  kLinkOnTheWay,
  kFileMissing,
  kFolderMissing,
  kFileLink,
  kNotRegular,
  kFileOwner,
  kSecretOpen,
  kFileWritable,
  kNoFile,
  kNamesNoFile,
  kTooLarge,
  kSystem,
};
constexpr TReasonText kReasons[] = {
    {"% is not a folder", "% n\xE3o \xE9 uma pasta"},
    {"the folder % belongs to another user (uid %)", "a pasta % pertence a outro usu\xE1rio (uid %)"},
    {"other users may write in the folder %", "outros usu\xE1rios podem gravar na pasta %"},
    {"other users may enter the folder %: it must be private to this user (0700)",
     "outros usu\xE1rios podem entrar na pasta %: ela deve ser s\xF3 deste usu\xE1rio (0700)"},
    {"no folder is named", "nenhuma pasta foi indicada"},
    {"the current folder: %", "a pasta atual: %"},
    {"% is a link or not a folder", "% \xE9 um link ou n\xE3o \xE9 uma pasta"},
    {"it does not exist", "o arquivo n\xE3o existe"},
    {"% does not exist", "% n\xE3o existe"},
    {"it is a link", "o arquivo \xE9 um link"},
    {"it is not a regular file", "n\xE3o \xE9 um arquivo comum"},
    {"it belongs to another user (uid %)", "o arquivo pertence a outro usu\xE1rio (uid %)"},
    {"other users may read or write it: it must be private to this user (mode 0600)",
     "outros usu\xE1rios podem ler ou alterar o arquivo: ele deve ser s\xF3 deste usu\xE1rio (modo 0600)"},
    {"other users may write it", "outros usu\xE1rios podem alterar o arquivo"},
    {"no file is named", "nenhum arquivo foi indicado"},
    {"% names no file", "% n\xE3o indica um arquivo"},
    {"it is larger than % bytes", "o arquivo tem mais de % bytes"},
    {"%: %", "%: %"},
};
static_assert(std::size(kReasons) == kSystem + 1, "a text for every reason");

// The template with each "%" replaced by the next of `args`.
std::string Fill(const char* text, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (const char* c = text; *c; ++c) {
    if (*c == '%' && next < args.size())
      out += args[next++];
    else
      out += *c;
  }
  return out;
}

std::string Say(TReason reason, std::initializer_list<std::string> args = {}) {
  return Fill(kReasons[reason].english, std::vector<std::string>(args));
}

// The values the template's "%" took in `said`; false when it was not said by it.
bool Match(const std::string& english, const std::string& said, std::vector<std::string>& args) {
  std::vector<std::string> pieces{""};
  for (char c : english) {
    if (c == '%')
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  if (said.compare(0, pieces.front().size(), pieces.front()) != 0) return false;
  size_t at = pieces.front().size();
  for (size_t i = 1; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    const size_t found =
        last ? (said.size() >= at + pieces[i].size() ? said.size() - pieces[i].size() : std::string::npos)
             : said.find(pieces[i], at);
    if (found == std::string::npos || found < at || said.compare(found, pieces[i].size(), pieces[i]) != 0) return false;
    args.push_back(said.substr(at, found - at));
    at = found + pieces[i].size();
  }
  return at == said.size();
}

// Whether accounts other than this user may write where `st` says: anyone,
// or a group that is not the user's own.
bool OthersMayWrite(const struct stat& st) {
  if (st.st_mode & S_IWOTH) return true;
  return (st.st_mode & S_IWGRP) != 0 && !IsUsersOwnGroup(AccountsOfGroup(st.st_gid), ::geteuid());
}

// The variable's value when it is an absolute path, else empty.
std::string AbsoluteVariable(const char* name) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? std::string(v) : std::string();
}

// Why the folder `path` (status in st) may not be on the way to the user's
// files, or empty.
std::string FolderProblem(const struct stat& st, const std::string& path) {
  if (!S_ISDIR(st.st_mode)) return Say(kNotAFolder, {path});
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return Say(kFolderOwner, {path, std::to_string(st.st_uid)});
  if ((st.st_mode & S_ISVTX) == 0 && OthersMayWrite(st)) return Say(kFolderWritable, {path});
  return {};
}

// Why the folder `path` is not private to this user, or empty.
std::string PrivateProblem(const struct stat& st, const std::string& path) {
  if (st.st_uid != ::geteuid()) return Say(kFolderOwner, {path, std::to_string(st.st_uid)});
  if ((st.st_mode & 077) != 0) return Say(kFolderNotPrivate, {path});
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
    why = Say(kCurrentFolder, {Errno()});
    return false;
  }
  path = std::string(cwd) + "/" + path;
  return true;
}

}  // namespace

std::string AccountHomeFolder() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      *found->pw_dir != '/')
    return {};
  return found->pw_dir;
}

std::string UserHomeFolder() {
  if (std::string home = AbsoluteVariable("HOME"); !home.empty()) return home;
  return AccountHomeFolder();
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
    Why = Say(kNoFolder);
    return {};
  }
  if (!Absolute(folder, Why)) return {};
  if (How & kNotALink) {
    std::string named = folder;  // a trailing "/" would have lstat follow a link
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    if (struct stat link {}; ::lstat(named.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      Why = Say(kLinkOnTheWay, {named});
      return {};
    }
  }
  std::string path = "/";
  TUniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  const auto usable = [&] {
    if (!dir || ::fstat(dir.Get(), &st) != 0) {
      Why = Say(kSystem, {path, Errno()});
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
      Why = errno == ELOOP || errno == ENOTDIR ? Say(kLinkOnTheWay, {path})
            : errno == ENOENT                  ? Say(kFolderMissing, {path})
                                               : Say(kSystem, {path, Errno()});
      return {};
    }
    dir.Reset(next);
    if (!usable()) return {};
  }
  if ((How & kPrivateFolder) && !(Why = PrivateProblem(st, path.empty() ? "/" : path)).empty()) return {};
  return dir;
}

TUniqueFd OpenUserFile(int Dir, const std::string& Name, TUserFileKind Kind, std::string& Why, bool* Missing,
                       struct stat* Seen) {
  if (Missing) *Missing = false;
  struct stat st {};
  // Looked at first: a pipe or device is never opened, not even briefly.
  if (::fstatat(Dir, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && Missing) *Missing = true;
    Why = errno == ENOENT ? Say(kFileMissing) : Errno();
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    Why = Say(S_ISLNK(st.st_mode) ? kFileLink : kNotRegular);
    return {};
  }
  // Another file may have taken its place since: opened without waiting, and
  // what was opened is what is checked.
  TUniqueFd fd(::openat(Dir, Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fstat(fd.Get(), &st) != 0) {
    Why = Errno();
    return {};
  }
  if (!(Why = UserFileProblem(st, Kind)).empty()) return {};
  if (Seen) *Seen = st;
  return fd;
}

std::string UserFileProblem(const struct stat& St, TUserFileKind Kind) {
  if (!S_ISREG(St.st_mode)) return Say(kNotRegular);
  if (St.st_uid != ::geteuid()) return Say(kFileOwner, {std::to_string(St.st_uid)});
  if (Kind == TUserFileKind::Secret && (St.st_mode & 0077) != 0) return Say(kSecretOpen);
  if (Kind == TUserFileKind::Settings && OthersMayWrite(St)) return Say(kFileWritable);
  return {};
}

bool SplitUserFile(const std::string& File, std::string& Folder, std::string& Name, std::string& Why) {
  std::string path = File;
  if (path.empty()) {
    Why = Say(kNoFile);
    return false;
  }
  if (!Absolute(path, Why)) return false;
  const size_t slash = path.rfind('/');
  Folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  Name = path.substr(slash + 1);
  if (Name.empty() || Name == "." || Name == "..") {
    Why = Say(kNamesNoFile, {File});
    return false;
  }
  return true;
}

TUserFileRead ReadUserFile(const std::string& File, TUserFileKind Kind, size_t MaxBytes, std::string& Text,
                           std::string& Why, struct stat* Seen) {
  Text.clear();
  std::string folder, name;
  if (!SplitUserFile(File, folder, name, Why)) return TUserFileRead::Refused;
  bool missing = false;
  TUniqueFd dir = OpenUserFolder(folder, 0, Why, &missing);
  if (!dir) return missing ? TUserFileRead::Missing : TUserFileRead::Refused;
  struct stat st {};
  TUniqueFd fd = OpenUserFile(dir.Get(), name, Kind, Why, &missing, &st);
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
      Why = Say(kTooLarge, {std::to_string(MaxBytes)});
      Text.clear();
      return TUserFileRead::Refused;
    }
    Text.append(buffer, size_t(n));
  }
  if (Seen) *Seen = st;
  return TUserFileRead::Read;
}

std::string UserFileReasonForUser(const std::string& Why) {
  for (const TReasonText& reason : kReasons) {
    std::vector<std::string> args;
    if (!Match(reason.english, Why, args)) continue;
    for (std::string& arg : args) arg = Utf8ToCp1252(arg);  // paths and system messages are UTF-8
    return Fill(reason.user, args);
  }
  return Utf8ToCp1252(Why);
}

namespace {
// Runs `look` with a buffer grown until the entry fits; answers its result.
template <typename F>
int WithBuffer(F look) {
  std::vector<char> buffer(4096);
  int rc;
  while ((rc = look(buffer)) == ERANGE && buffer.size() < (size_t(1) << 24)) buffer.resize(buffer.size() * 2);
  return rc;
}

// The files behind the group and password databases: another file, or the
// same one changed, may say something else.
constexpr const char* kAccountFiles[] = {"/etc/group", "/etc/passwd", "/etc/nsswitch.conf"};

struct TAccountFile {
  bool present = false;
  TFileStamp stamp;
};

std::vector<TAccountFile> AccountFilesNow() {
  std::vector<TAccountFile> files;
  for (const char* name : kAccountFiles) {
    TAccountFile f;
    f.present = TFileStamp::TakeFollowing(name, f.stamp);
    files.push_back(f);
  }
  return files;
}

// Whether the files are provably those read (TFileStamp::SettledAs: one just
// changed may change again unseen, so what was read from it is not kept).
bool SameAccountFiles(const std::vector<TAccountFile>& read, const std::vector<TAccountFile>& now) {
  for (size_t i = 0; i < read.size(); ++i) {
    if (read[i].present != now[i].present) return false;
    if (read[i].present && !now[i].stamp.SettledAs(read[i].stamp)) return false;
  }
  return true;
}

// What the databases said when last read: every entry of every group (a gid
// may have several), every account. A user's checks ask about the same few
// groups over and over, and reading a large database costs milliseconds.
struct TAccountsRead {
  std::vector<TAccountFile> files;  // as they were before the read
  bool groups_whole = true;         // the group database was read to its end
  bool passwords_whole = true;      // the password database was
  std::unordered_map<gid_t, std::vector<std::string>> listed;  // the members each entry of a group names
  std::unordered_map<std::string, std::vector<uid_t>> uids;    // the accounts of a name
  std::unordered_map<gid_t, std::vector<uid_t>> primary;       // the accounts of a primary group
  std::unordered_map<gid_t, TGroupAccounts> answers;           // each group asked about so far
};

// The kept databases and every walk over them (a walk's position is one per process).
std::mutex g_accounts_lock;
TAccountsRead* g_accounts = nullptr;  // under g_accounts_lock; kept for the life of the process

// Walks one database to its end with `next` (getgrent_r, getpwent_r), handing
// each entry to `take`; false when a read failed before the end. An entry no
// buffer fits ends the walk: the same entry is handed out again on the next
// call, so asking on would never end.
template <typename Entry, typename Take>
bool WalkToTheEnd(int (*next)(Entry*, char*, size_t, Entry**), Take take) {
  for (;;) {
    bool more = true, whole = true;
    const int rc = WithBuffer([&](std::vector<char>& buffer) {
      Entry entry {};
      Entry* found = nullptr;
      int rc = next(&entry, buffer.data(), buffer.size(), &found);
      if (rc == 0 && !found) rc = ENOENT;
      if (rc == 0) {
        take(*found);
      } else if (rc != ERANGE) {
        more = false;
        whole = rc == ENOENT;
      }
      return rc;
    });
    if (rc == ERANGE) return false;
    if (!more) return whole;
  }
}

std::unique_ptr<TAccountsRead> ReadAccounts() {
  auto read = std::make_unique<TAccountsRead>();
  read->files = AccountFilesNow();
  ::setgrent();
  read->groups_whole = WalkToTheEnd(::getgrent_r, [&](const struct group& found) {
    std::vector<std::string>& names = read->listed[found.gr_gid];
    for (char** member = found.gr_mem; member && *member; ++member) names.emplace_back(*member);
  });
  ::endgrent();
  ::setpwent();
  read->passwords_whole = WalkToTheEnd(::getpwent_r, [&](const struct passwd& found) {
    read->uids[found.pw_name].push_back(found.pw_uid);
    read->primary[found.pw_gid].push_back(found.pw_uid);
  });
  ::endpwent();
  return read;
}

// What the databases say of Group, from what was read (under g_accounts_lock).
TGroupAccounts GroupFrom(TAccountsRead& read, gid_t Group) {
  TGroupAccounts out;
  std::set<std::string> names;
  if (auto listed = read.listed.find(Group); listed != read.listed.end()) {
    out.Found = true;
    names.insert(listed->second.begin(), listed->second.end());
  }
  // A source that does not list its groups (a directory service) still answers by number.
  WithBuffer([&](std::vector<char>& buffer) {
    struct group entry {};
    struct group* found = nullptr;
    const int rc = ::getgrgid_r(Group, &entry, buffer.data(), buffer.size(), &found);
    if (rc == 0 && found) {
      out.Found = true;
      for (char** member = entry.gr_mem; member && *member; ++member) names.insert(*member);
    }
    return rc;
  });
  if (!out.Found) return out;
  for (const std::string& name : names) {
    if (auto known = read.uids.find(name); known != read.uids.end()) {
      out.Members.insert(out.Members.end(), known->second.begin(), known->second.end());
      continue;
    }
    uid_t uid = uid_t(-1);
    WithBuffer([&](std::vector<char>& buffer) {
      struct passwd entry {};
      struct passwd* found = nullptr;
      const int rc = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
      if (rc == 0 && found) uid = found->pw_uid;
      return rc;
    });
    out.Members.push_back(uid);
  }
  // A database that could not be read to its end may hold anyone: someone unknown is in the group.
  if (!read.groups_whole) out.Members.push_back(uid_t(-1));
  if (auto primary = read.primary.find(Group); primary != read.primary.end()) out.Primary = primary->second;
  if (!read.passwords_whole) out.Primary.push_back(uid_t(-1));
  return out;
}
}  // namespace

TGroupAccounts AccountsOfGroup(gid_t Group) {
  // The files are looked at before taking the lock: checks of many threads at
  // once do not wait on each other's system calls.
  const std::vector<TAccountFile> now = AccountFilesNow();
  std::lock_guard lock(g_accounts_lock);
  if (!g_accounts || !SameAccountFiles(g_accounts->files, now)) {
    delete g_accounts;
    g_accounts = ReadAccounts().release();
  }
  auto known = g_accounts->answers.find(Group);
  if (known == g_accounts->answers.end()) known = g_accounts->answers.emplace(Group, GroupFrom(*g_accounts, Group)).first;
  return known->second;
}

bool IsUsersOwnGroup(const TGroupAccounts& Group, uid_t User) {
  const auto user = [User](uid_t uid) { return uid == User; };
  return Group.Found && (!Group.Members.empty() || !Group.Primary.empty()) &&
         std::all_of(Group.Members.begin(), Group.Members.end(), user) &&
         std::all_of(Group.Primary.begin(), Group.Primary.end(), user);
}
