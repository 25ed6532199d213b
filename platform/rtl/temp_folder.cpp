#include "platform/rtl/temp_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/rtl/oserror.h"

namespace {

std::mutex g_lock;
std::string g_folder;  // system path with trailing '/'

}  // namespace

// The folder must be ours alone: a real folder (no link), owned by this user,
// open to nobody else. Anything else was not made by us and is not used.
void CheckPrivateFolder(const std::string& Path) {
  struct stat st {};
  if (::lstat(Path.c_str(), &st) != 0) RaiseLastOSError();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    throw EOSError(EACCES, "Folder " + Path + " is not a private folder of this user");
}

std::string TempFolder() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_folder.empty()) return g_folder;
  std::string base;
  if (const char* env = std::getenv("TMPDIR"); env && *env) base = env;
  else base = "/tmp";
  if (base.back() != '/') base += '/';
  // One folder per user, shared by all of the user's processes: a recordset
  // stream hands its rows to another process by the names of files in it.
  std::string folder = base + "orv-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) RaiseLastOSError();
  CheckPrivateFolder(folder);
  g_folder = folder + "/";
  return g_folder;
}

int CreateNewPrivateFile(const std::string& Path, int Access) {
  return ::open(Path.c_str(), Access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

std::string RandomNameSuffix(int Length) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  unsigned char bytes[64];
  while (static_cast<int>(out.size()) < Length) {
    ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError();
    }
    for (ssize_t i = 0; i < n && static_cast<int>(out.size()) < Length; ++i)
      if (bytes[i] < 248) out += kChars[bytes[i] % 62];  // 248 = 4 * 62: no bias
  }
  return out;
}
