#include "server/common/base/orvLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/file_io.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/host_program.h"
#include "platform/rtl/no_destroy.h"
#include "platform/rtl/unique_fd.h"
#include "platform/rtl/user_folders.h"
#include "platform/win/named_mutex.h"
#include "platform/win/object_folder.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/support/GHash.h"

namespace {
// The lock in the trace folder under which a full file is set aside (SetAside).
constexpr char kSetAsideLock[] = ".set-aside-lock";

struct TLogEntry {
  TDateTime time;
  int context = 0;
  std::string text;
  std::string category;
  long thread_id = 0;
  int mode = 0;
};

std::string WithoutExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool IsDigits(const std::string& s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (s[pos + i] < '0' || s[pos + i] > '9') return false;
  return true;
}

class TLogClass {
public:
  TLogClass(std::string category, int mode)
      : category_(std::move(category)),
        mode_(mode),
        prefix_(WithoutExtension(HostProgramName()) + category_ + "_"),
        mutex_name_(kTraceMutexPrefix + std::to_string(SuperFastHashOfText(HostProgramPath())) + "_" + category_) {}
  // Writes the entry's line; what was lost (the line, or the lines before it), or empty.
  //
  // The file is opened for appending, so lines of writers that do not
  // exclude each other (another process of the account whose mutex is held
  // for long, or cannot be had, or whose folder of named objects is another)
  // never write over each other. A line is never dropped for want of its
  // mutex. A full file is set aside under a lock beside it, which every
  // writer of it shares whatever its mutex, and which only the account can
  // take (SetAside).
  std::string Write(const TLogEntry& entry, const std::string& folder, uint32_t size_limit, uint64_t budget) {
    std::lock_guard own(lock_);  // the open file is this process's, for all its threads
    std::string problem;
    if (!mutex_ && mutex_problem_.empty()) {
      try {
        mutex_.emplace(mutex_name_);
      } catch (const std::exception& e) {
        mutex_problem_ = e.what();
        problem = "lines are written without their mutex: " + mutex_problem_;
      }
    }
    const bool locked = mutex_ && mutex_->TryAcquire(1000);
    bool opened_new = false;
    std::string name = FileName(folder, entry.time);
    if (!fd_ || name != file_name_) {
      fd_.Reset(OpenTrace(name));
      if (!fd_) problem = "a line was not written: cannot open " + name + ": " + std::strerror(errno);
      file_name_ = name;
      opened_new = true;
    }
    if (fd_) {
      struct stat st {};
      if (size_limit != 0 && fstat(fd_.Get(), &st) == 0 && st.st_size > static_cast<off_t>(size_limit))
        if (std::string lost = SetAside(size_limit); !lost.empty()) problem = lost;
    }
    if (fd_ && !entry.text.empty()) {
      std::string line;
      if (entry.context != 0) line += std::to_string(entry.context) + "-";
      line += std::to_string(getpid()) + "-" + std::to_string(entry.thread_id) + " ";
      line += FormatDateTime("mm/dd/yy hh:nn:ss:zzz", entry.time);
      line += " " + entry.text + "\r\n";
      // One write call per line, appended, so that writers never interleave inside a line.
      if (!WriteAll(fd_.Get(), line))
        problem = "a line was not written: cannot write " + name + ": " + std::strerror(errno);
    }
    const std::string open_name = file_name_;  // read under the lock
    if (locked) mutex_->Release();
    if (opened_new && size_limit != 0 && mode_ == 0) Prune(folder, budget, open_name);
    return problem;
  }

private:
  std::string FileName(const std::string& folder, TDateTime now) const {
    if (mode_ == 1) return folder + "@M_" + category_ + "_" + FormatDateTime("yymmdd", now) + ".txt";
    if (mode_ == 2) return folder + "@U_" + category_ + "_" + FormatDateTime("yymmdd", now) + ".txt";
    return folder + prefix_ + FormatDateTime("yymmdd_hh", now) + ".txt";
  }

  static int OpenTrace(const std::string& name) {
    return open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  }

  // Sets the open file, grown past `size_limit`, aside as "<name>_BIG.txt"
  // (replacing an older copy) and goes on in a new empty file of its name;
  // what kept it from being set aside, or empty.
  //
  // The writers of one file may share no mutex (their folders of named
  // objects differ: a private /tmp, ORV_OBJECTS_DIR in one of them, another
  // host name), so they exclude each other through an exclusive flock on the
  // folder's set-aside lock (kSetAsideLock), and the file is renamed rather
  // than copied and cut: a line another writer appends meanwhile goes with it
  // into the copy set aside, never lost. The writer that finds the name
  // already set aside by another opens the new file of the name. The lock is
  // a file only the account may open: the account's group reads the trace
  // files, and a reader's flock on one must never hold a writer up. Without
  // the lock within 1000 ms (another writer is setting a file aside) the file
  // is not set aside this time.
  std::string SetAside(uint32_t size_limit) {
    const std::string big = WithoutExtension(file_name_) + "_BIG.txt";
    const std::string lock_name = file_name_.substr(0, file_name_.rfind('/') + 1) + kSetAsideLock;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(1000);
    TUniqueFd lock;
    while (!lock) {
      if (Clock::now() >= deadline) return {};
      TUniqueFd opened(
          open(lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR));
      struct stat own {};
      if (!opened || fstat(opened.Get(), &own) != 0)
        return "a full file was not set aside: cannot open " + lock_name + ": " + std::strerror(errno);
      if (std::string why = UserFileProblem(own, TUserFileKind::Secret); !why.empty())
        return "a full file was not set aside: " + lock_name + ": " + why;
      int pause_ms = 1;
      while (flock(opened.Get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        pause_ms = std::min(pause_ms * 2, 50);
      }
      // The lock counts only while it is the file at its name: one removed
      // meanwhile (an old-files clean-up) is no longer what the next writer
      // locks, and the two would set the file aside at once, the later
      // rename putting a nearly empty file over the copy. Its time is renewed,
      // so that a clean-up by age never takes a lock in use.
      struct stat named {};
      if (fstat(opened.Get(), &own) == 0 && own.st_nlink > 0 && lstat(lock_name.c_str(), &named) == 0 &&
          named.st_dev == own.st_dev && named.st_ino == own.st_ino) {
        futimens(opened.Get(), nullptr);
        lock = std::move(opened);
      }
    }
    struct stat held {};
    struct stat named {};
    const bool same = fstat(fd_.Get(), &held) == 0 && stat(file_name_.c_str(), &named) == 0 &&
                      held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    if (same && held.st_size > static_cast<off_t>(size_limit) && rename(file_name_.c_str(), big.c_str()) != 0)
      return "a full file was not set aside: cannot rename it to " + big + ": " + std::strerror(errno);
    // Set aside now, by this writer or another: the name's new file is the one
    // written. The lock goes when `lock` closes.
    fd_.Reset(OpenTrace(file_name_));
    return fd_ ? std::string() : "a line was not written: cannot open " + file_name_ + ": " + std::strerror(errno);
  }

  // Keeps the newest files of this category within the budget. Only names of
  // the exact hour-stamped shape count, so "SIGEP_X" files are never taken for
  // "SIGEP" ones.
  void Prune(const std::string& folder, uint64_t budget, const std::string& open_name) {
    const std::string& prefix = prefix_;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::pair<std::string, uint64_t>> files;
    while (dirent* de = readdir(dir)) {
      std::string n = de->d_name;
      if (n.size() < prefix.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
      size_t p = prefix.size();
      if (!IsDigits(n, p, 6) || n.size() <= p + 9 || n[p + 6] != '_' || !IsDigits(n, p + 7, 2)) continue;
      std::string rest = n.substr(p + 9);
      if (rest != ".txt" && rest != "_BIG.txt") continue;
      struct stat st;
      if (lstat((folder + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      files.emplace_back(n, static_cast<uint64_t>(st.st_size));
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    uint64_t total = 0;
    for (size_t i = files.size(); i-- > 0;) {
      total += files[i].second;
      if (total <= budget) continue;
      // This file and every older one go, but never the newest file.
      size_t end = (i == files.size() - 1) ? i : i + 1;
      for (size_t k = 0; k < end; ++k) {
        // The open file is in use and stays (its "_BIG" copy sorts after it).
        if (folder + files[k].first == open_name) continue;
        unlink((folder + files[k].first).c_str());
      }
      break;
    }
  }

  std::string category_;
  int mode_;
  std::string prefix_;  // host program name without extension, category, "_"
  std::string mutex_name_;
  std::mutex lock_;
  std::optional<TNamedMutex> mutex_;  // made at the first line
  std::string mutex_problem_;          // why it could not be made
  TUniqueFd fd_;
  std::string file_name_;
};

struct TTraceState {
  TTraceState() : categories(255) { categories.OwnObjects<TLogClass>(); }
  std::mutex lock;
  // Case-sensitive, owns its TLogClass values. The untyped form on purpose: a
  // log line may be written with every descriptor in use, when the sanitizer's
  // check of a call through a class template it meets for the first time fails.
  THashList categories;
  std::string folder;
  uint32_t size_limit = 52428800;
  uint32_t min_budget = 10485760;
  std::atomic<TGetContextFunc> get_context{nullptr};
};
// The state, shared: a writer keeps it alive while it writes, so unload never
// deletes it under a writer; the pointer itself is only read or changed under
// the lock (and outlives static destruction: the unload ends the logs).
constinit TNoDestroy<std::shared_ptr<TTraceState>> g_trace_pointer;
constinit std::shared_ptr<TTraceState>& g_trace = g_trace_pointer.value;
constinit std::mutex g_init_lock;
// The state's context provider, also readable without the state: whether a
// line of a level above 0 is written is told without a lock (every remote
// call asks, from every calling thread).
constinit std::atomic<TGetContextFunc> g_get_context{nullptr};

std::shared_ptr<TTraceState> MakeTraceState() {
  auto s = std::make_shared<TTraceState>();
  std::string host = HostProgramFolder();
  std::string trace = host + "trace/";
  // A program the tests run as itself (no pretend host program) writes its
  // trace where they keep theirs, not beside the build's programs.
  if (const char* own = std::getenv("ORV_TRACE_DIR"); own && *own == '/' && !std::getenv("ORV_HOST_PROGRAM"))
    trace = std::string(own) + "/";
  mkdir(trace.c_str(), 0750);  // an error is ignored: the host folder is used then
  struct stat st;
  s->folder = (stat(trace.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? trace : host;
  return s;
}

// The current state, made when there is none.
std::shared_ptr<TTraceState> State() {
  std::lock_guard init(g_init_lock);
  if (!g_trace) g_trace = MakeTraceState();
  return g_trace;
}

// What a trace log lost (a line, or the lines before it) goes to stderr: the
// trace log is where the system tells what went wrong, so nothing is left to
// tell it with but the process's own output, and a writer called from error
// paths never raises. Each reason is told once, so a trace folder that
// cannot be written does not add a line to stderr for every line traced.
constinit std::mutex g_told_lock;
void TellTraceLost(const std::string& category, const std::string& why) noexcept {
  constexpr size_t kMaxTold = 100;
  try {
    static auto* told = new std::set<std::string>;  // lives as long as the process
    std::lock_guard lock(g_told_lock);
    if (told->size() > kMaxTold || !told->insert(category + "\n" + why).second) return;
    if (told->size() > kMaxTold)
      std::fprintf(stderr, "Trace log: more was lost; it is no longer told\n");
    else
      std::fprintf(stderr, "Trace log%s%s: %s\n", category.empty() ? "" : " ", category.c_str(), why.c_str());
  } catch (...) {
    // Building the text failed (no memory): there is nothing left to say it with.
  }
}
}  // namespace

void InitTraceLogs() { State(); }

void DoneTraceLogs() {
  std::shared_ptr<TTraceState> last;
  {
    std::lock_guard init(g_init_lock);
    last.swap(g_trace);
    g_get_context.store(nullptr);
  }
  // Freed here, or by the last writer still using it.
}

void SetTraceContextProvider(TGetContextFunc get_context) {
  auto state = State();
  std::lock_guard init(g_init_lock);
  state->get_context.store(get_context);
  if (g_trace == state) g_get_context.store(get_context);
}

bool LogAdmits(int level) {
  if (level <= 0) return true;
  auto get = g_get_context.load();
  IorvContext* ctx = get ? get() : nullptr;
  return ctx && level <= ctx->LogLevel();
}

void SetTraceLimits(uint32_t size_limit, uint32_t min_budget) {
  auto state = State();
  auto& s = *state;
  std::lock_guard lock(s.lock);
  s.size_limit = size_limit;
  s.min_budget = min_budget;
}

std::string TraceFolder() { return State()->folder; }

void WriteLog(int level, const std::string& text, const std::string& category) {
  if (!LogAdmits(level)) return;
  try {
    auto state = State();
    auto& s = *state;
    IorvContext* ctx = nullptr;
    if (auto get = s.get_context.load()) ctx = get();
    TLogEntry e;
    e.context = ctx ? ctx->ContextNumber() : 0;
    std::string cat = category;
    int mode = 0;
    if (category.empty() && ctx) {
      mode = ctx->LogMode();
      cat = mode == 1 ? ctx->ModuleLogName() : mode == 2 ? ctx->UserLogName() : std::string();
      if (mode != 1 && mode != 2) mode = 0;
    }
    e.time = Now();
    e.thread_id = static_cast<long>(syscall(SYS_gettid));
    e.text = text;
    e.category = cat.substr(0, 30);
    e.mode = mode;
    TLogClass* cls;
    uint32_t limit, floor;
    std::string folder;
    {
      std::lock_guard lock(s.lock);
      std::string key = e.category + (mode ? "\x01" + std::to_string(mode) : std::string());
      void* found = nullptr;
      if (s.categories.Find(key, found)) {
        cls = static_cast<TLogClass*>(found);
      } else {
        cls = new TLogClass(e.category, mode);
        s.categories.Add(key, cls);
      }
      limit = s.size_limit;
      floor = s.min_budget;
      folder = s.folder;
    }
    if (std::string problem = cls->Write(e, folder, limit, std::max<uint64_t>(limit, floor)); !problem.empty())
      TellTraceLost(category, problem);
  } catch (const std::exception& error) {
    // Called from error paths: never raises, but says what was lost.
    TellTraceLost(category, std::string("a line was not written: ") + error.what());
  } catch (...) {
    TellTraceLost(category, "a line was not written: an exception of unknown type");
  }
}
