/*
 * Detects file changes by comparing modification times, with inotify only as the hint that
 * something happened in a folder. Add and Remove edit the item list under the lock and wake the
 * thread through an eventfd. The thread then rebuilds its folder watches in Rearm, while
 * FolderChanged compares the dates and runs the callbacks that are due.
 */
#include "server/common/base/orvFileWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/unique_fd.h"
#include "server/common/base/orvLog.h"

namespace {
struct TItem {
  std::string path;
  const void* owner;
  TFileWatcher::TCallback callback;
};

struct timespec FileDate(const std::string& path) {
  struct stat st{};
  // A missing file gets the date {0, 0}, so its creation and its deletion both count as changes.
  if (::stat(SysFileName(path).c_str(), &st) != 0) return {0, 0};
  return st.st_mtim;
}

bool SameDate(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string FolderOf(const std::string& path) {
  size_t p = path.rfind('/');
  // "/etc/a.ini" gives "/etc", "/a.ini" gives "/" and a bare "a.ini" gives ".".
  return p == std::string::npos ? std::string(".") : path.substr(0, p == 0 ? 1 : p);
}

std::mutex g_watcher_lock;
TFileWatcher* g_watcher = nullptr;
int g_watcher_users = 0;
}  // namespace

struct TFileWatcher::TImpl {
  std::mutex lock;
  std::vector<TItem> items;
  std::atomic<bool> stop{false};
  TUniqueFd wake_fd;
  std::thread thread;

  TUniqueFd inotify_fd;
  std::map<int, std::string> folders;            // thread only: watch descriptor -> folder
  std::map<std::string, struct timespec> dates;  // under the lock: date last seen per file

  void Wake() {
    uint64_t one = 1;
    (void)!::write(wake_fd.Get(), &one, sizeof one);
  }

  // Re-opens one notification per folder; dates recorded when a file was added
  // stay, so a change made before the notifications were armed is still seen.
  void Rearm() {
    for (const auto& [wd, folder] : folders) inotify_rm_watch(inotify_fd.Get(), wd);
    folders.clear();
    std::vector<std::string> to_check;
    {
      std::lock_guard l(lock);
      std::map<std::string, struct timespec> kept;
      std::map<std::string, int> seen;
      for (const auto& item : items) {
        // Built from the items alone, so a path whose last item was removed drops out of the dates
        // here.
        kept[item.path] = dates.count(item.path) ? dates[item.path] : FileDate(item.path);
        std::string folder = FolderOf(item.path);
        if (seen.count(folder)) continue;
        int wd = inotify_add_watch(inotify_fd.Get(), SysFileName(folder).c_str(),
                                   IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                       IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
        seen[folder] = wd;
        if (wd >= 0) folders[wd] = folder;
        to_check.push_back(folder);
      }
      dates.swap(kept);
    }
    // Needs the lock released, as FolderChanged takes it again, and the watches armed: an earlier
    // change shows here as a different date, a later one raises an event.
    for (const auto& folder : to_check) FolderChanged(folder);
  }

  void FolderChanged(const std::string& folder) {
    std::vector<TCallback> due;
    {
      std::lock_guard l(lock);
      for (auto& [path, date] : dates) {
        if (FolderOf(path) != folder) continue;
        struct timespec now = FileDate(path);
        if (SameDate(now, date)) continue;
        date = now;
        for (const auto& item : items)
          if (item.path == path) due.push_back(item.callback);
      }
      // Still under the lock, so Remove waits for a running round and none of that owner's
      // callbacks runs after it returns. A callback must therefore not call Add or Remove, nor
      // make the last Release, which joins this thread.
      for (auto& cb : due) cb();
    }
  }

  void Run() {
    bool rearm = true;
    while (!stop) {
      try {
        if (rearm) {
          Rearm();
          rearm = false;
        }
        struct pollfd fds[2] = {{wake_fd.Get(), POLLIN, 0}, {inotify_fd.Get(), POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
          if (errno == EINTR) continue;
          throw Exception("poll failed");
        }
        if (fds[0].revents & POLLIN) {
          uint64_t n;
          (void)!::read(wake_fd.Get(), &n, sizeof n);
          // One read empties the eventfd's counter, so three quick Adds may cost a single rearm.
          rearm = true;
        }
        if (fds[1].revents & POLLIN) {
          alignas(struct inotify_event) char buf[8192];
          ssize_t len = ::read(inotify_fd.Get(), buf, sizeof buf);
          std::map<std::string, bool> changed;
          for (ssize_t off = 0; len > 0 && off < len;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(buf + off);
            auto it = folders.find(ev->wd);
            // Events left over from watches that Rearm removed find no folder here; its own check
            // covered those changes.
            if (it != folders.end()) changed[it->second] = true;
            off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
          }
          for (const auto& [folder, _] : changed) FolderChanged(folder);
        }
      } catch (const std::exception& e) {
        // No one to show a message to on a server: the trace log takes it.
        WriteLog(0, std::string("TFileWatcher.Execute error: ") + e.what(), "ORVINTERFACES");
        // Keeps a lasting failure from spinning; the rearm then checks the folders again, as
        // events already read are gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rearm = true;
      }
    }
  }
};

TFileWatcher::TFileWatcher() : impl_(new TImpl) {
  impl_->wake_fd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  impl_->inotify_fd.Reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!impl_->wake_fd || !impl_->inotify_fd) {
    // The destructor does not run when the constructor throws, so impl_ is freed here, before any
    // thread uses it.
    delete impl_;
    throw Exception("TFileWatcher: no file notifications");
  }
  impl_->thread = std::thread([this] { impl_->Run(); });
}

TFileWatcher::~TFileWatcher() {
  // Set before the wake: poll has no timeout, so a thread that used up the wake with stop still
  // false would sleep on and block the join.
  impl_->stop = true;
  impl_->Wake();
  if (impl_->thread.joinable()) impl_->thread.join();
  delete impl_;
}

TFileWatcher* TFileWatcher::Acquire() {
  std::lock_guard l(g_watcher_lock);
  if (!g_watcher) g_watcher = new TFileWatcher;
  ++g_watcher_users;
  return g_watcher;
}

void TFileWatcher::Release() {
  std::lock_guard l(g_watcher_lock);
  // With two users the first Release leaves 1 and returns, the second reaches 0 and stops the
  // thread; a surplus call does nothing.
  if (g_watcher_users == 0 || --g_watcher_users > 0) return;
  delete g_watcher;
  g_watcher = nullptr;
}

void TFileWatcher::Add(const std::string& Path, const void* Owner, TCallback Callback) {
  {
    std::lock_guard l(impl_->lock);
    // A second item for a known path keeps the recorded date, so a change not yet noticed reaches
    // both callbacks.
    if (!impl_->dates.count(Path)) impl_->dates[Path] = FileDate(Path);
    impl_->items.push_back({Path, Owner, std::move(Callback)});
  }
  impl_->Wake();
}

void TFileWatcher::Remove(const void* Owner) {
  {
    std::lock_guard l(impl_->lock);
    std::erase_if(impl_->items, [&](const TItem& i) { return i.owner == Owner; });
  }
  impl_->Wake();
}
