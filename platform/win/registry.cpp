#include "platform/win/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/rtl/exception.h"
#include "platform/rtl/oserror.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text.h"
#include "platform/rtl/unique_fd.h"
#include "platform/rtl/user_folders.h"

namespace {
using TValues = std::map<std::string, std::string, TextLess>;
using THive = std::map<std::string, TValues, TextLess>;
std::mutex g_lock;

// Bytes that would break the line format are written as %XX.
std::string Escape(std::string_view s, bool key) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '%' || c == '=' || (key && (c == '[' || c == ']'))) {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = -1, lo = -1;
    if (s[i] == '%' && i + 2 < s.size()) {
      hi = HexDigit(s[i + 1]);
      lo = HexDigit(s[i + 2]);
    }
    if (hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

THive Parse(const TStringList& lines) {
  THive hive;
  TValues* current = nullptr;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = &hive[Unescape(std::string_view(line).substr(1, line.size() - 2))];
    } else if (size_t eq = line.find('='); current && eq != std::string::npos) {
      (*current)[Unescape(std::string_view(line).substr(0, eq))] = Unescape(std::string_view(line).substr(eq + 1));
    }
  }
  return hive;
}

// The hive as last parsed, reused while the file is provably the one parsed:
// the same file (device, inode), size and change times, and its last change
// older than the read by more than any file system's time step, so a later
// change (in place, or a new file renamed over it) cannot carry the same
// times. A program's screens read the same keys many times over.
//
// A refused hive is not checked again on every read either: while its file
// looks as it did (the same file, owner, mode and times, or missing the same
// way) the refusal stands, for a second at most, so that a folder on its way
// put right is seen within it.
struct THiveCache {
  bool valid = false;
  std::string file;
  struct stat seen {};
  THive hive;
  struct {
    bool valid = false;
    std::string file;
    bool seen = false;  // the file's status could be had (in `status`)
    struct stat status {};
    timespec at{};  // CLOCK_MONOTONIC_COARSE
  } refused;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether the hive refused last is still refused without a look at its way.
bool StillRefused(const THiveCache& c, const std::string& file, bool seen, const struct stat& now) {
  if (!c.refused.valid || c.refused.file != file || c.refused.seen != seen) return false;
  if (seen && (!SameFile(c.refused.status, now) || c.refused.status.st_mode != now.st_mode ||
               c.refused.status.st_uid != now.st_uid || c.refused.status.st_gid != now.st_gid))
    return false;
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &at);
  return (at.tv_sec - c.refused.at.tv_sec) * 1000000000L + (at.tv_nsec - c.refused.at.tv_nsec) < 1000000000L;
}

THiveCache& Cache() {
  static THiveCache* cache = new THiveCache;  // lives as long as the process
  return *cache;
}

constexpr size_t kMaxHiveBytes = size_t(64) << 20;
const char* const kNoHome = "this account has no home folder to keep them in";

// Why a hive or its folder is not used, as the user reads it (Windows-1252).
std::string ReasonForUser(const std::string& why) {
  return why == kNoHome ? std::string("esta conta n\xE3o tem uma pasta pessoal para guard\xE1-las")
                        : UserFileReasonForUser(why);
}

// The hive not read, and why (both empty while it is read), under g_lock.
struct TRefusal {
  std::string file, why;
  std::string Message() const {
    return "The settings in " + (file.empty() ? std::string("the user's hive") : file) + " are not used: " + why;
  }
  std::string ForUser() const {
    return "As configura\xE7\xF5"
           "es em " +
           (file.empty() ? std::string("(sem arquivo)") : Utf8ToCp1252(file)) +
           " n\xE3o s\xE3o usadas: " + ReasonForUser(why) +
           ". Enquanto isso, valem os valores padr\xE3o (como o endere\xE7o do servidor e a credencial) e nenhuma "
           "altera\xE7\xE3o das configura\xE7\xF5"
           "es pode ser gravada.";
  }
};
TRefusal& Refusal() {
  static TRefusal* refusal = new TRefusal;
  return *refusal;
}

// The hive's text: Read, Missing, or Refused with the reason in `why` (one
// planted by another user, or no file of the user's that only they may change).
TUserFileRead ReadHive(const std::string& file, std::string& text, struct stat& seen, std::string& why) {
  why = kNoHome;
  return file.empty() ? TUserFileRead::Refused
                      : ReadUserFile(file, TUserFileKind::Settings, kMaxHiveBytes, text, why, &seen);
}

// The hive for a change, under the write lock: one that may not be used
// raises, telling the user why.
THive Load() {
  std::string text, why;
  struct stat seen {};
  const std::string file = TRegistry::HiveFile();
  switch (ReadHive(file, text, seen, why)) {
    case TUserFileRead::Missing: return {};
    case TUserFileRead::Refused: throw Exception(TRefusal{file, why}.ForUser());
    case TUserFileRead::Read: break;
  }
  TStringList lines;
  lines.SetText(text);
  return Parse(lines);
}

// For reading only, under g_lock. A hive that may not be used reads as empty
// (every setting at its default): programs read their settings as they
// start, where an exception would stop them. Why is said once on stderr (and
// kept for the user: TRegistry::RefusedForUser).
const THive& Current() {
  constexpr time_t kTimeStep = 3;  // seconds: coarser than any file system's time stamps
  THiveCache& c = Cache();
  const std::string file = TRegistry::HiveFile();
  struct stat now {};
  const bool seen = !file.empty() && ::stat(file.c_str(), &now) == 0;
  if (seen && c.valid && c.file == file && SameFile(c.seen, now)) return c.hive;
  c.valid = false;
  c.hive = {};
  if (StillRefused(c, file, seen, now)) return c.hive;
  c.refused.valid = false;
  if (!file.empty() && !seen && errno == ENOENT) {  // none there: nothing to read, nothing to check
    Refusal() = {};
    return c.hive;
  }
  timespec read_at {};
  clock_gettime(CLOCK_REALTIME_COARSE, &read_at);
  std::string text, why;
  struct stat opened {};
  switch (ReadHive(file, text, opened, why)) {
    case TUserFileRead::Missing: Refusal() = {}; return c.hive;
    case TUserFileRead::Refused: {
      TRefusal refusal{file, why};
      if (refusal.Message() != Refusal().Message() || Refusal().why.empty())
        std::fprintf(stderr, "%s\n", refusal.Message().c_str());
      Refusal() = refusal;
      c.refused.valid = true;
      c.refused.file = file;
      c.refused.seen = seen;
      c.refused.status = now;
      clock_gettime(CLOCK_MONOTONIC_COARSE, &c.refused.at);
      return c.hive;
    }
    case TUserFileRead::Read: break;
  }
  Refusal() = {};
  TStringList lines;
  lines.SetText(text);
  c.hive = Parse(lines);
  c.file = file;
  c.seen = opened;
  c.valid = opened.st_ctim.tv_sec + kTimeStep < read_at.tv_sec && opened.st_mtim.tv_sec + kTimeStep < read_at.tv_sec;
  return c.hive;
}

// The hive's folder, checked from the root down and made when missing;
// raises telling the user why it may not hold the settings.
TUniqueFd OpenHiveFolder() {
  const std::string folder = TRegistry::HiveFolder();
  std::string why = kNoHome;
  TUniqueFd dir;
  if (!folder.empty()) dir = OpenUserFolder(folder, kMakeFolders, why);
  if (!dir)
    throw Exception(
        "As configura\xE7\xF5"
        "es n\xE3o podem ser gravadas em " +
        (folder.empty() ? std::string("(sem pasta)") : Utf8ToCp1252(folder)) + ": " + ReasonForUser(why));
  return dir;
}

void Save(const THive& hive) {
  std::string text;
  for (const auto& [key, values] : hive) {
    text.append("[").append(Escape(key, true)).append("]\n");
    for (const auto& [name, value] : values)
      text.append(Escape(name, true)).append("=").append(Escape(value, false)).append("\n");
  }
  ReplaceFileContents(TRegistry::HiveFile(), text, 0600);
}

// Several processes write the hive: each read-modify-write holds an exclusive
// lock on a file of its own beside the hive (the hive itself is replaced by a
// rename, so a lock on it would not outlive a write).
class THiveWriteLock {
public:
  THiveWriteLock() {
    TUniqueFd dir = OpenHiveFolder();
    fd_.Reset(::openat(dir.Get(), ".lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat st {};
    if (!fd_ || ::fstat(fd_.Get(), &st) != 0) RaiseLastOSError();
    // Another account that may open it could hold the lock, and every change with it.
    if (const std::string why = UserFileProblem(st, TUserFileKind::Secret); !why.empty())
      throw Exception(
          "As configura\xE7\xF5"
          "es n\xE3o podem ser gravadas em " +
          Utf8ToCp1252(TRegistry::HiveFolder()) + ": o arquivo de bloqueio .lock: " + ReasonForUser(why));
    while (flock(fd_.Get(), LOCK_EX) != 0)
      if (errno != EINTR) RaiseLastOSError();
  }
  THiveWriteLock(const THiveWriteLock&) = delete;
  THiveWriteLock& operator=(const THiveWriteLock&) = delete;

private:
  TUniqueFd fd_;  // the lock goes with the descriptor
};

// Every change of the hive: read, changed and written back under the
// cross-process lock, so no other process's change made in between is lost.
// `change` returns false when it changed nothing (nothing is written then).
template <typename F>
bool Rewrite(F change) {
  THiveWriteLock file_lock;
  THive hive = Load();
  if (!change(hive)) return false;
  Save(hive);
  return true;
}

std::string Normalise(std::string_view key) {
  std::string k(Trim(key));
  while (!k.empty() && k.front() == '\\') k.erase(0, 1);
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return k;
}
}  // namespace

std::string TRegistry::HiveFolder() {
  // Named for a test or an installation: like the other variables, only an absolute one.
  if (const char* d = std::getenv("ORV_REGISTRY_DIR"); d && *d == '/') return d;
  const std::string config = UserConfigFolder();
  return config.empty() ? config : config + "/orv-registry";
}

std::string TRegistry::HiveFile() {
  const std::string folder = HiveFolder();
  return folder.empty() ? folder : folder + "/HKEY_CURRENT_USER";
}

std::string TRegistry::Refused() {
  std::lock_guard lock(g_lock);
  return Refusal().why.empty() ? std::string() : Refusal().Message();
}

std::string TRegistry::RefusedForUser() {
  std::lock_guard lock(g_lock);
  return Refusal().why.empty() ? std::string() : Refusal().ForUser();
}

bool TRegistry::OpenKey(std::string_view key, bool can_create) {
  std::string k = Normalise(key);
  std::lock_guard lock(g_lock);
  if (!Current().count(k)) {
    if (!can_create) return false;
    Rewrite([&k](THive& hive) { return hive.try_emplace(k).second; });
  }
  key_ = k;
  return true;
}

bool TRegistry::KeyExists(std::string_view key) const {
  std::lock_guard lock(g_lock);
  return Current().count(Normalise(key)) != 0;
}

bool TRegistry::ValueExists(std::string_view name) const {
  if (key_.empty()) return false;
  std::lock_guard lock(g_lock);
  const THive& hive = Current();
  auto k = hive.find(key_);
  return k != hive.end() && k->second.count(std::string(name));
}

std::string TRegistry::ReadString(std::string_view name) const {
  if (key_.empty()) return {};
  std::lock_guard lock(g_lock);
  const THive& hive = Current();
  auto k = hive.find(key_);
  if (k == hive.end()) return {};
  auto v = k->second.find(std::string(name));
  return v == k->second.end() ? std::string() : v->second;
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
  if (key_.empty()) throw Exception("No registry key is open");
  std::lock_guard lock(g_lock);
  Rewrite([&](THive& hive) {
    hive[key_][std::string(name)] = std::string(value);
    return true;
  });
}

std::vector<std::string> TRegistry::GetValueNames() const {
  std::vector<std::string> names;
  if (key_.empty()) return names;
  std::lock_guard lock(g_lock);
  const THive& hive = Current();
  auto k = hive.find(key_);
  if (k != hive.end())
    for (const auto& [name, value] : k->second) names.push_back(name);
  return names;
}

bool TRegistry::DeleteValue(std::string_view name) {
  if (key_.empty()) return false;
  std::lock_guard lock(g_lock);
  return Rewrite([&](THive& hive) {
    auto k = hive.find(key_);
    return k != hive.end() && k->second.erase(std::string(name)) != 0;
  });
}

std::vector<std::string> TRegistry::GetKeyNames() const {
  std::vector<std::string> names;
  if (key_.empty()) return names;
  const std::string prefix = key_ + "\\";
  std::lock_guard lock(g_lock);
  for (const auto& [key, values] : Current()) {
    if (key.size() <= prefix.size() || !SameText(std::string_view(key).substr(0, prefix.size()), prefix)) continue;
    std::string rest = key.substr(prefix.size());
    std::string child = rest.substr(0, rest.find('\\'));
    if (names.empty() || !SameText(names.back(), child)) names.push_back(child);
  }
  return names;
}

bool TRegistry::DeleteKey(std::string_view name) {
  if (key_.empty()) return false;
  const std::string sub = key_ + "\\" + Normalise(name);
  std::lock_guard lock(g_lock);
  return Rewrite([&](THive& hive) {
    bool found = false;
    for (auto it = hive.begin(); it != hive.end();) {
      const std::string& key = it->first;
      bool match = SameText(key, sub) ||
                   (key.size() > sub.size() && key[sub.size()] == '\\' && SameText(std::string_view(key).substr(0, sub.size()), sub));
      if (match) {
        it = hive.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    return found;
  });
}
