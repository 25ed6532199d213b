#include "client/common/calls/process_info.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/rtl/exception.h"
#include "platform/rtl/file_io.h"
#include "platform/rtl/oserror.h"
#include "platform/rtl/unique_fd.h"
#include "platform/rtl/user_folders.h"
#include "platform/win/object_folder.h"
#include "platform/win/shared_memory.h"

namespace {
std::mutex g_lock;
void* g_view = nullptr;  // the host's own view, kept while the process publishes
pid_t g_view_pid = 0;    // the process that made it (a forked child did not)
std::string g_view_path;  // where it is
TUniqueFd g_view_fd;      // its file, held while mapped (shared_memory.h)

// How long an object found missing is taken as still missing: a call then
// costs no look at the entry, and an object made meanwhile by other means
// than PublishProcessInfo is seen within this time.
constexpr auto kAbsentFor = std::chrono::seconds(1);
using Clock = std::chrono::steady_clock;
Clock::time_point g_absent_until{};  // under g_lock; the epoch: not known to be missing

// The process id without a system call per read; a forked child learns its own.
std::atomic<pid_t> g_pid{0};
pid_t ThisProcess() {
  static const bool hooked = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(::getpid(), std::memory_order_relaxed); });
    return true;
  }();
  (void)hooked;
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = ::getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

void WriteText(void* view, const std::string& text) {
  auto* p = static_cast<uint8_t*>(view);
  uint32_t n = uint32_t(text.size());
  std::memcpy(p + 4, text.data(), n);
  std::memcpy(p, &n, 4);
}
}  // namespace

// The folder of named objects knows the object by its name and size.
static_assert(PROCESS_INFO_SIZE == kProcessInfoObjectSize);
std::string ProcessInfoName() { return kProcessInfoPrefix + std::to_string(ThisProcess()); }

void PublishProcessInfo(const std::string& Text) {
  if (Text.size() > PROCESS_INFO_MAX_TEXT) throw Exception("Process information text too long");
  std::lock_guard guard(g_lock);
  if (!g_view) {
    TSharedObject object = CreateSharedObject(ProcessInfoName(), PROCESS_INFO_SIZE, false);
    void* p;
    try {
      p = MapSharedObject(object.Fd.Get(), PROCESS_INFO_SIZE, true);
    } catch (...) {
      ::unlink(object.Path.c_str());
      throw;
    }
    g_view = p;
    g_view_pid = ThisProcess();
    g_view_path = object.Path;
    g_view_fd = std::move(object.Fd);
  }
  WriteText(g_view, Text);
}

void WithdrawProcessInfo() {
  std::lock_guard guard(g_lock);
  g_absent_until = {};
  if (!g_view) return;
  ::munmap(g_view, PROCESS_INFO_SIZE);
  g_view = nullptr;
  ::unlink(g_view_path.c_str());
  g_view_fd.Reset();
}

namespace {
// The object last found under this process's name, kept mapped while its entry
// stays as it was, so that a call costs one look at the entry (none when this
// process published the text itself) instead of opening, checking and mapping it.
struct TKeptView {
  const void* view = nullptr;
  TFileStamp stamp;
};
TKeptView g_kept;      // under g_lock
std::string g_path;    // the object's entry in the account's folder of named objects, for this process id
pid_t g_path_pid = 0;

std::string TextOf(const void* view) {
  const auto* bytes = static_cast<const uint8_t*>(view);
  uint32_t n;
  std::memcpy(&n, bytes, 4);
  if (n > PROCESS_INFO_MAX_TEXT) return {};
  return std::string(reinterpret_cast<const char*>(bytes + 4), n);
}

void DropKept() {
  if (g_kept.view) ::munmap(const_cast<void*>(g_kept.view), PROCESS_INFO_SIZE);
  g_kept = TKeptView{};
}

// Opens the object anew; only this user's private object of the right size is kept.
void OpenKept(const std::string& path) {
  DropKept();
  // No link is followed, and a pipe put in its place cannot block the open.
  TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  TFileStamp stamp;
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !UserFileProblem(st, TUserFileKind::Secret).empty() ||
      size_t(st.st_size) < PROCESS_INFO_SIZE || !TFileStamp::TakeOpen(fd.Get(), stamp))
    return;
  void* p = ::mmap(nullptr, PROCESS_INFO_SIZE, PROT_READ, MAP_SHARED, fd.Get(), 0);
  if (p == MAP_FAILED) return;
  g_kept.view = p;
  g_kept.stamp = stamp;
}

// Where this process's object is; empty when the account has no folder of
// named objects (no host can have published one then).
std::string ObjectPath() {
  try {
    return NamedObjectPath(ProcessInfoName());
  } catch (const std::exception&) {
    return {};
  }
}
}  // namespace

std::string ReadProcessInfoText() {
  // The name follows the process id: a forked child looks for its own.
  const pid_t pid = ThisProcess();
  std::string path;
  {
    std::lock_guard guard(g_lock);
    if (g_view && g_view_pid == pid) return TextOf(g_view);
    if (pid != g_path_pid) {
      DropKept();
      g_path = ObjectPath();
      g_path_pid = pid;
      g_absent_until = {};
    } else if (!g_kept.view && Clock::now() < g_absent_until) {
      return {};
    }
    path = g_path;
  }
  // The look at the entry goes outside the lock: calls of many threads at
  // once do not wait on each other's system call.
  TFileStamp stamp;
  const bool there = !path.empty() && TFileStamp::Take(path.c_str(), stamp);
  std::lock_guard guard(g_lock);
  if (!there) {
    DropKept();
    g_absent_until = Clock::now() + kAbsentFor;
    return {};
  }
  g_absent_until = {};
  if (!g_kept.view || !stamp.SettledAs(g_kept.stamp)) OpenKept(path);
  return g_kept.view ? TextOf(g_kept.view) : std::string();
}
