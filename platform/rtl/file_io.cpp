/*
 * Wraps a few POSIX file calls: writing a whole buffer, making a chain of folders, and recording a
 * file's identity and times to tell later whether it is unchanged. Failures return false with
 * errno left for the caller. The three Take methods differ only in how they reach the file and
 * share Fill, so their stamps can be compared with each other.
 */
#include "platform/rtl/file_io.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

bool WriteAll(int fd, std::string_view bytes, TWriteCall write_call) {
  if (!write_call) write_call = ::write;
  while (!bytes.empty()) {
    const ssize_t n = write_call(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so one is supplied; going on instead could loop
      // forever.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool CreateFolders(const std::string& Path, mode_t Mode) {
  if (Path.empty()) {
    errno = ENOENT;
    return false;
  }
  // The search starts at 1 to step over the leading slash of an absolute path: "/a/b" makes "/a"
  // and then "/a/b".
  for (size_t end = Path.find('/', 1);; end = Path.find('/', end + 1)) {
    const std::string part = Path.substr(0, end);
    // A part ending in a slash comes from a doubled or trailing one, and its folder was handled in
    // the step before.
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), Mode) != 0) {
      struct stat st {};
      if (errno != EEXIST) return false;
      if (::stat(part.c_str(), &st) != 0) return false;
      // mkdir reports EEXIST for a plain file too, so the kind is checked. stat follows links,
      // which lets a link to a folder pass.
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
      }
    }
    if (end == std::string::npos) return true;
  }
}

namespace {
// A file changed within this long ago may change again unseen: its times
// could stay the same (coarse clock steps of the file system).
constexpr int64_t kSettledNs = int64_t(2) * 1000000000;

int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

void Fill(const struct stat& st, TFileStamp& Stamp) {
  Stamp.Device = st.st_dev;
  Stamp.Inode = st.st_ino;
  Stamp.Size = st.st_size;
  Stamp.Mode = st.st_mode;
  Stamp.Owner = st.st_uid;
  Stamp.Modified = Nanoseconds(st.st_mtim);
  Stamp.Changed = Nanoseconds(st.st_ctim);
}
}  // namespace

bool TFileStamp::Take(const char* Path, TFileStamp& Stamp) {
  struct stat st {};
  if (::lstat(Path, &st) != 0) return false;
  Fill(st, Stamp);
  return true;
}

bool TFileStamp::TakeFollowing(const char* Path, TFileStamp& Stamp) {
  struct stat st {};
  if (::stat(Path, &st) != 0) return false;
  Fill(st, Stamp);
  return true;
}

bool TFileStamp::TakeOpen(int Fd, TFileStamp& Stamp) {
  struct stat st {};
  if (::fstat(Fd, &st) != 0) return false;
  Fill(st, Stamp);
  return true;
}

bool TFileStamp::SettledAs(const TFileStamp& Other, int64_t NowNs) const {
  if (Device != Other.Device || Inode != Other.Inode || Size != Other.Size || Mode != Other.Mode ||
      Owner != Other.Owner || Modified != Other.Modified || Changed != Other.Changed)
    return false;
  if (NowNs == 0) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    NowNs = Nanoseconds(now);
  }
  // The newer of the two times counts. A time ahead of the clock gives a negative age and so is
  // not settled.
  return NowNs - std::max(Modified, Changed) >= kSettledNs;
}
