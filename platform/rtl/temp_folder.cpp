#include "platform/rtl/temp_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/rtl/oserror.h"

namespace {

std::mutex g_lock;
std::string g_folder;  // system path with trailing '/'
pid_t g_owner = 0;     // a forked child that exits leaves the folder alone

void RemoveFolderAtExit() {
  // Only an empty folder goes; files kept on purpose stay.
  if (!g_folder.empty() && ::getpid() == g_owner) ::rmdir(g_folder.c_str());
}

}  // namespace

std::string TempFolder() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_folder.empty()) return g_folder;
  std::string base;
  if (const char* env = std::getenv("TMPDIR"); env && *env) base = env;
  else base = "/tmp";
  if (base.back() != '/') base += '/';
  std::string templ = base + "orv-XXXXXX";
  if (!::mkdtemp(templ.data())) RaiseLastOSError();  // mkdtemp creates it 0700
  g_folder = templ + "/";
  g_owner = ::getpid();
  std::atexit(RemoveFolderAtExit);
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
