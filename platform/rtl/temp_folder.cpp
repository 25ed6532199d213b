#include "platform/rtl/temp_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/rtl/oserror.h"
#include "platform/rtl/user_folders.h"

namespace {

std::mutex g_lock;
std::string g_folder;  // system path with trailing '/'

}  // namespace

std::string TempFolder() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_folder.empty()) return g_folder;
  // One folder per user, shared by all of the user's processes: a recordset
  // stream hands its rows to another process by the names of files in it.
  const std::string folder = UserTempFolder();
  std::string why;
  if (!OpenUserFolder(folder, kMakeFolders | kPrivateFolder, why))
    throw EOSError(EACCES, "The folder for temporary files " + folder + " cannot be used: " + why);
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
