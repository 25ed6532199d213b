/*
 * Turns names from the server into relative paths and reaches the files they name without
 * following links below the root folder. LocalRelativePath judges the text alone; TFilePlace then
 * walks the folders one descriptor at a time and keeps the last one open. Its methods work on that
 * descriptor plus the leaf name, so renaming or replacing a folder on the path later does not
 * redirect them. New content is meant to go through CreateBeside and then RenameOver. Two helpers
 * convert between time_t and DOS date and time.
 */
#include "server/common/updater/update_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/rtl/oserror.h"
#include "platform/rtl/temp_folder.h"

namespace {

constexpr size_t kMaxName = 1024;

// The cast matters: where char is signed, an accented byte such as 0xE3 would be negative and pass
// for a control character.
bool BadPart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return true;
  for (char c : part)
    if (static_cast<unsigned char>(c) < 0x20 || c == ':') return true;
  return false;
}

}  // namespace

std::string LocalRelativePath(std::string_view Name) {
  if (Name.empty() || Name.size() > kMaxName) return {};
  std::string rel;
  size_t start = 0;
  // The bound is inclusive so that a trailing separator yields one more, empty part: for "dir\"
  // start becomes 4, equal to the size, and the name is refused. A leading separator gives an
  // empty first part in the same way.
  while (start <= Name.size()) {
    size_t end = Name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = Name.size();
    std::string_view part = Name.substr(start, end - start);
    if (BadPart(part)) return {};
    if (!rel.empty()) rel += '/';
    rel += part;
    start = end + 1;
  }
  return rel;
}

std::string CheckedRelativePath(std::string_view Name) {
  std::string rel = LocalRelativePath(Name);
  if (rel.empty()) throw EUnsafeFileName("Invalid file name from the server: " + std::string(Name));
  return rel;
}

TFilePlace::TFilePlace(const std::string& Root, const std::string& Path, bool Create) {
  std::string root = Root, rel;
  if (!root.empty() && root.back() != '/') root += '/';
  // With Root "/base" the added slash keeps "/base2/x" from matching, and "/base/a/b.txt" leaves
  // "a/b.txt" to walk. A path outside Root is split at its own folder instead, so there are no
  // components to walk and that folder is opened as it is.
  if (!root.empty() && Path.size() > root.size() && Path.compare(0, root.size(), root) == 0) {
    rel = Path.substr(root.size());
  } else {
    size_t slash = Path.rfind('/');
    root = slash == std::string::npos ? std::string("./") : Path.substr(0, slash + 1);
    rel = Path.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  dir_.Reset(::open(SysFileName(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_) RaiseLastOSError();
  size_t start = 0;
  for (size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string part = SysFileName(rel.substr(start, slash - start));
    int next = ::openat(dir_.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing folder is created; a link gives a different error and ends in the raise
    // below. EEXIST is accepted because another process may have made the folder meanwhile, and
    // the second open still refuses a link.
    if (next < 0 && errno == ENOENT && Create) {
      if (::mkdirat(dir_.Get(), part.c_str(), 0700) != 0 && errno != EEXIST) RaiseLastOSError(errno);
      next = ::openat(dir_.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // Saved first, because Reset closes the parent folder and that may change errno.
    int err = errno;
    dir_.Reset(next);
    if (!dir_) RaiseLastOSError(err);
  }
  leaf_ = SysFileName(rel.substr(start));
}

TFilePlace::~TFilePlace() = default;

bool TFilePlace::Stat(struct stat& St) const { return ::fstatat(dir_.Get(), leaf_.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0; }

bool TFilePlace::Exists() const {
  struct stat st{};
  return Stat(st) && S_ISREG(st.st_mode);
}

int TFilePlace::Open(int Flags) const { return ::openat(dir_.Get(), leaf_.c_str(), Flags | O_NOFOLLOW | O_CLOEXEC, 0600); }

// The result of the removal is not checked: if something is still there, O_EXCL makes the open
// fail.
int TFilePlace::CreateAnew() const {
  ::unlinkat(dir_.Get(), leaf_.c_str(), 0);
  return Open(O_RDWR | O_CREAT | O_EXCL);
}

// Retries only when the name is taken, up to 100 times; another error returns at once with errno
// set. Being in the leaf's own folder, the file can be renamed over it.
int TFilePlace::CreateBeside(std::string& Name) const {
  for (int i = 0; i < 100; ++i) {
    Name = "." + leaf_ + "." + RandomNameSuffix(10);
    int fd = ::openat(dir_.Get(), Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool TFilePlace::RenameOver(const std::string& Name) const {
  return ::renameat(dir_.Get(), Name.c_str(), dir_.Get(), leaf_.c_str()) == 0;
}

void TFilePlace::Remove() const { ::unlinkat(dir_.Get(), leaf_.c_str(), 0); }

void TFilePlace::RemoveName(const std::string& Name) const { ::unlinkat(dir_.Get(), Name.c_str(), 0); }

// Years count from 1980 and seconds are halved to fit five bits. 2024-03-15 10:30:37 gives date
// 0x586F and time 0x53D2, together 0x586F53D2.
uint32_t DosDateTime(time_t Time) {
  struct tm t{};
  if (!localtime_r(&Time, &t) || t.tm_year < 80) return 0;
  uint32_t date = uint32_t((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  uint32_t time = uint32_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  return date << 16 | time;
}

// Odd seconds come back one lower. tm_isdst is -1 so that mktime works out daylight saving itself.
// Zero is not special: month -1 and day 0 normalise to 30 November 1979.
time_t DosDateTimeToTime(uint32_t Dos) {
  struct tm t{};
  t.tm_year = int((Dos >> 25) & 0x7F) + 80;
  t.tm_mon = int((Dos >> 21) & 0x0F) - 1;
  t.tm_mday = int((Dos >> 16) & 0x1F);
  t.tm_hour = int((Dos >> 11) & 0x1F);
  t.tm_min = int((Dos >> 5) & 0x3F);
  t.tm_sec = int(Dos & 0x1F) * 2;
  t.tm_isdst = -1;
  return mktime(&t);
}
