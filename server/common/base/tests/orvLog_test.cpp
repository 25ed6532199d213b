#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/unique_fd.h"
#include "platform/win/named_mutex.h"
#include "platform/win/object_folder.h"
#include "platform/win/shared_memory.h"
#include "server/common/base/orvLog.h"
#include "testing/account_objects.h"
#include "testing/host_fakes.h"
#include "testing/open_elsewhere.h"
#include "testing/temp_folder.h"
#include "testing/trace_mutexes.h"

namespace fs = std::filesystem;

namespace {
TDateTime g_now;
TDateTime FixedNow() { return g_now; }

ComPtr<TFakeContext> g_ctx;
IorvContext* GetFakeContext() { return g_ctx.get(); }

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void MakeFile(const fs::path& p, uintmax_t size) {
  std::ofstream(p).close();
  fs::resize_file(p, size);
}

class TraceLog : public ::testing::Test {
protected:
  void SetUp() override {
    folder_.emplace("orv_trace_");
    dir_ = folder_->Path();
    setenv("ORV_HOST_PROGRAM", (dir_ / "appsrv.exe").c_str(), 1);
    g_now = EncodeDateTime({2026, 12, 13, 14, 5, 0, 0});
    SetNowOverride(FixedNow);
    DoneTraceLogs();
    InitTraceLogs();
  }
  void TearDown() override {
    DoneTraceLogs();
    SetNowOverride(nullptr);
    g_ctx.reset();
    folder_.reset();
    RemoveTraceMutexes();
    unsetenv("ORV_HOST_PROGRAM");
  }
  fs::path trace() const { return dir_ / "trace"; }
  std::optional<TTempFolder> folder_;
  fs::path dir_;
};
}  // namespace

TEST_F(TraceLog, OneFilePerCategoryAndHourInTheTraceFolder) {
  WriteLog(0, "hello", "SIGEP");
  g_now = EncodeDateTime({2026, 12, 13, 15, 0, 0, 0});
  WriteLog(0, "later", "SIGEP");
  WriteLog(0, "other", "CORREIOS_API");
  WriteLog(0, "", "SIGEP");  // empty text writes no line
  EXPECT_TRUE(fs::exists(trace() / "appsrvSIGEP_261213_14.txt"));
  EXPECT_TRUE(fs::exists(trace() / "appsrvSIGEP_261213_15.txt"));
  EXPECT_TRUE(fs::exists(trace() / "appsrvCORREIOS_API_261213_15.txt"));
  std::string line = ReadAll(trace() / "appsrvSIGEP_261213_14.txt");
  std::string head = std::to_string(getpid()) + "-";
  EXPECT_EQ(line.rfind(head, 0), 0u) << line;
  EXPECT_NE(line.find(" 12/13/26 14:05:00:000 hello\r\n"), std::string::npos) << line;
  EXPECT_EQ(ReadAll(trace() / "appsrvSIGEP_261213_15.txt").find("\r\n"),
            ReadAll(trace() / "appsrvSIGEP_261213_15.txt").size() - 2) << "one line only";
  EXPECT_EQ(fs::status(trace() / "appsrvSIGEP_261213_14.txt").permissions() & fs::perms::others_all,
            fs::perms::none);
}

TEST_F(TraceLog, LevelsAndContextNumber) {
  WriteLog(1, "no context, level 1", "ORVCLIENT");
  EXPECT_FALSE(fs::exists(trace() / "appsrvORVCLIENT_261213_14.txt"));
  g_ctx = ComPtr<TFakeContext>(new TFakeContext);
  g_ctx->Number = 7;
  g_ctx->Level = 1;
  SetTraceContextProvider(GetFakeContext);
  WriteLog(1, "inside", "ORVCLIENT");
  WriteLog(2, "too verbose", "ORVCLIENT");
  std::string text = ReadAll(trace() / "appsrvORVCLIENT_261213_14.txt");
  EXPECT_EQ(text.rfind("7-" + std::to_string(getpid()) + "-", 0), 0u) << text;
  EXPECT_EQ(text.find("too verbose"), std::string::npos);
  // Without a category the context decides: a module log by day.
  g_ctx->Mode = 1;
  g_ctx->ModuleLog = "MODX";
  WriteLog(0, "module", "");
  EXPECT_TRUE(fs::exists(trace() / "@M_MODX_261213.txt"));
  SetTraceContextProvider(nullptr);
}

TEST_F(TraceLog, OversizedFileIsSetAsideAsBig) {
  SetTraceLimits(1000, 100);
  WriteLog(0, "first", "SIGEP");
  fs::path f = trace() / "appsrvSIGEP_261213_14.txt";
  fs::resize_file(f, 1500);
  WriteLog(0, "after", "SIGEP");
  EXPECT_EQ(fs::file_size(trace() / "appsrvSIGEP_261213_14_BIG.txt"), 1500u);
  std::string now = ReadAll(f);
  EXPECT_EQ(now.find("first"), std::string::npos);
  EXPECT_NE(now.find("after"), std::string::npos);
}

TEST_F(TraceLog, PruningKeepsTheNewestWithinTheBudget) {
  const uintmax_t KB = 1024;
  SetTraceLimits(50 * KB, 10 * KB);
  fs::create_directories(trace());
  for (int h : {10, 11, 12}) MakeFile(trace() / ("appsrvSIGEP_261213_" + std::to_string(h) + ".txt"), 30 * KB);
  MakeFile(trace() / "appsrvSIGEP_261212_23_BIG.txt", 5 * KB);
  // Other categories, also one whose name extends this one, are not this category's files.
  MakeFile(trace() / "appsrvSIGEP_X_261213_09.txt", 90 * KB);
  MakeFile(trace() / "appsrvCORREIOS_API_261213_09.txt", 90 * KB);
  g_now = EncodeDateTime({2026, 12, 13, 13, 0, 0, 0});
  WriteLog(0, "new hour", "SIGEP");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(trace())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"appsrvSIGEP_261213_12.txt", "appsrvSIGEP_261213_13.txt",
                                         "appsrvSIGEP_X_261213_09.txt", "appsrvCORREIOS_API_261213_09.txt"}));
}

TEST_F(TraceLog, NewestFileIsNeverPruned) {
  const uintmax_t KB = 1024;
  SetTraceLimits(50 * KB, 10 * KB);
  fs::create_directories(trace());
  MakeFile(trace() / "appsrvSIGEP_261213_13.txt", 40 * KB);
  MakeFile(trace() / "appsrvSIGEP_261213_14.txt", 60 * KB);
  MakeFile(trace() / "appsrvSIGEP_261213_15.txt", 80 * KB);
  g_now = EncodeDateTime({2026, 12, 13, 15, 30, 0, 0});
  WriteLog(0, "x", "SIGEP");  // the open file is set aside as _BIG and emptied
  EXPECT_FALSE(fs::exists(trace() / "appsrvSIGEP_261213_13.txt"));
  EXPECT_FALSE(fs::exists(trace() / "appsrvSIGEP_261213_14.txt"));
  EXPECT_TRUE(fs::exists(trace() / "appsrvSIGEP_261213_15.txt"));
}

TEST_F(TraceLog, TwoProcessesLeaveOnlyWholeLines) {
  const int kLines = 300;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      DoneTraceLogs();  // a process of its own: own file handle and mutex view
      InitTraceLogs();
      std::string text(200, k ? 'b' : 'a');
      for (int i = 0; i < kLines; ++i) WriteLog(0, text, "SHARED");
      _exit(0);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    waitpid(kid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string all = ReadAll(trace() / "appsrvSHARED_261213_14.txt");
  int count = 0;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = all.substr(pos, end - pos);
    std::string tail = line.substr(line.size() - 200);
    EXPECT_TRUE(tail == std::string(200, 'a') || tail == std::string(200, 'b')) << line;
    ++count;
    pos = end + 2;
  }
  EXPECT_EQ(count, 2 * kLines);
}

namespace {
// The whole lines of a trace file, each checked to end in a writer's text of
// 200 letters (one letter, its own); how many.
int WholeLines(const std::string& all) {
  int count = 0;
  for (size_t pos = 0; pos < all.size();) {
    const size_t end = all.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line cut short";
      break;
    }
    const std::string line = all.substr(pos, end - pos);
    const std::string tail = line.size() >= 200 ? line.substr(line.size() - 200) : line;
    if (tail.size() == 200 && tail.find_first_not_of(tail[0]) == std::string::npos && std::islower(tail[0]))
      ++count;
    else ADD_FAILURE() << "a line written over: " << line;
    pos = end + 2;
  }
  return count;
}
}  // namespace

// A line is never lost only because its mutex could not be had: with the
// category's mutex held by another process for good, the line is written
// (appended) all the same, and nothing is said on stderr; a full file is set
// aside all the same (under the folder's set-aside lock, not the mutex).
TEST_F(TraceLog, ALineIsWrittenWhileItsMutexIsHeldElsewhere) {
  const std::string mutex = TraceMutexPrefix() + "SIGEP";
  TAccountProcess holder(::geteuid(), [&] {
    try {
      (new TNamedMutex(mutex))->Acquire();  // held until the process is let go
      return std::string("held");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  });
  std::string said;
  ASSERT_TRUE(holder.Said(said));
  ASSERT_EQ(said, "held");
  testing::internal::CaptureStderr();
  WriteLog(0, "while held", "SIGEP");
  const fs::path file = trace() / "appsrvSIGEP_261213_14.txt";
  EXPECT_NE(ReadAll(file).find(" while held\r\n"), std::string::npos);
  SetTraceLimits(1000, 100);
  fs::resize_file(file, 1500);
  WriteLog(0, "full", "SIGEP");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fs::file_size(trace() / "appsrvSIGEP_261213_14_BIG.txt"), 1500u);
  EXPECT_EQ(ReadAll(file).find(" while held"), std::string::npos);
  EXPECT_NE(ReadAll(file).find(" full\r\n"), std::string::npos);
}

namespace {
// The trace file of category SHARED, full: ten lines of "a" (about 2,400
// bytes) written before the limit of 1,000 bytes is set.
void FillSharedFile() {
  for (int i = 0; i < 10; ++i) WriteLog(0, std::string(200, 'a'), "SHARED");
  SetTraceLimits(1000, 1000000);
}
}  // namespace

// A writer that finds its file full while another writer of it is setting it
// aside (holding the folder's set-aside lock, the name checked, the rename to
// come) waits for that one: its line goes into the file being set aside.
// Were it to set the file aside itself, its line would go into a new file
// that the other's rename then puts over the copy set aside, and every line
// of the full file would be lost.
TEST_F(TraceLog, ASetAsideUnderWayIsWaitedForAndLosesNoLine) {
  const fs::path file = trace() / "appsrvSHARED_261213_14.txt", big = trace() / "appsrvSHARED_261213_14_BIG.txt";
  FillSharedFile();
  const TUniqueFd lock(::open((trace() / ".set-aside-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(lock);
  ASSERT_EQ(::flock(lock.Get(), LOCK_EX), 0);
  WriteLog(0, std::string(200, 'b'), "SHARED");
  fs::rename(file, big);
  ASSERT_EQ(::flock(lock.Get(), LOCK_UN), 0);
  WriteLog(0, std::string(200, 'c'), "SHARED");
  EXPECT_EQ(WholeLines(ReadAll(big)), 11);
  EXPECT_NE(ReadAll(big).find(std::string(200, 'b') + "\r\n"), std::string::npos);
  EXPECT_EQ(WholeLines(ReadAll(file)), 1);
  EXPECT_NE(ReadAll(file).find(std::string(200, 'c') + "\r\n"), std::string::npos);
}

// An old-files clean-up (by age: the lock's time says when it was last
// taken) may remove the set-aside lock while one writer holds it and another
// waits on it. The waiter, once it has the lock, finds it no longer at its
// name and takes the one there, which a third writer made and holds
// meanwhile to set the file aside: the two never set it aside at once, and
// no line is lost. (Were the waiter to go on, it would set the file aside
// and write its line into a new one, which the third's rename then puts over
// the copy set aside.) Staged step by step; a waiter that gave up before the
// stage was set (its line in the full file) is tried again.
TEST_F(TraceLog, ASetAsideLockRemovedMeanwhileLosesNoLine) {
  const fs::path file = trace() / "appsrvSHARED_261213_14.txt", big = trace() / "appsrvSHARED_261213_14_BIG.txt";
  const fs::path lock_path = trace() / ".set-aside-lock";
  const std::string waiter_line = std::string(200, 'b') + "\r\n";
  for (int attempt = 1;; ++attempt) {
    DoneTraceLogs();
    fs::remove_all(trace());
    InitTraceLogs();
    FillSharedFile();
    const TUniqueFd full(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    // The first writer holds the lock.
    TUniqueFd first(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(first);
    ASSERT_EQ(::flock(first.Get(), LOCK_EX), 0);
    struct stat first_lock {};
    ASSERT_EQ(::fstat(first.Get(), &first_lock), 0);
    std::atomic<bool> written{false};
    std::thread waiter([&] {
      WriteLog(0, std::string(200, 'b'), "SHARED");
      written = true;
    });
    TScopeExit join([&] {
      first.Reset();
      if (waiter.joinable()) waiter.join();
    });
    // The waiter has the lock open and waits on it; the clean-up removes it,
    // and a third writer makes the name's new lock and takes it, the full
    // file still at its name.
    ASSERT_TRUE(AwaitSeen([&] { return OpenElsewhereInProcess(first_lock, first.Get()); }));
    ASSERT_EQ(::unlink(lock_path.c_str()), 0);
    const TUniqueFd third(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(third);
    ASSERT_EQ(::flock(third.Get(), LOCK_EX), 0);
    struct stat third_lock {};
    ASSERT_EQ(::fstat(third.Get(), &third_lock), 0);
    const timespec long_ago[2] = {{::time(nullptr) - 40 * 86400, 0}, {::time(nullptr) - 40 * 86400, 0}};
    ASSERT_EQ(::futimens(third.Get(), long_ago), 0);
    // The first writer lets go; the waiter has its lock and either waits on
    // the third's or, never having looked, goes on and writes its line.
    first.Reset();
    ASSERT_TRUE(AwaitSeen([&] { return written || OpenElsewhereInProcess(third_lock, third.Get()); }));
    // The third sets aside the file it found at the name and lets go.
    fs::rename(file, big);
    ASSERT_TRUE(TUniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640)));
    ASSERT_EQ(::flock(third.Get(), LOCK_UN), 0);
    waiter.join();
    if (ReadAll("/proc/self/fd/" + std::to_string(full.Get())).find(waiter_line) != std::string::npos) {
      // The waiter gave up waiting before the stage was set.
      if (attempt < 5) continue;
      GTEST_SKIP() << "the waiter gave up waiting before the stage was set, " << attempt << " times";
    }
    EXPECT_EQ(WholeLines(ReadAll(big)), 10) << "the full file's lines are lost";
    EXPECT_NE(ReadAll(file).find(waiter_line), std::string::npos) << "the waiter's line is lost";
    // Its time renewed when the waiter took it.
    struct stat now {};
    ASSERT_EQ(::stat(lock_path.c_str(), &now), 0);
    EXPECT_GT(now.st_mtime, ::time(nullptr) - 86400) << "the lock in use is dated as one an age clean-up removes";
    break;
  }
}

// The account's group reads the trace files (0640 in a 0750 folder): a reader
// holding a shared flock on a full file holds no writer up. The next line
// sets the file aside and goes into a new one, as do the lines after it, none
// lost; the set-aside's lock is a file only the account may open.
TEST_F(TraceLog, AReaderOfAFullFileHoldsNoWriterUp) {
  const fs::path file = trace() / "appsrvSHARED_261213_14.txt", big = trace() / "appsrvSHARED_261213_14_BIG.txt";
  FillSharedFile();
  TAccountProcess reader(::geteuid(), [&] {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);  // kept open until let go
    return fd >= 0 && ::flock(fd, LOCK_SH) == 0 ? std::string("reading") : std::string(std::strerror(errno));
  });
  std::string said;
  ASSERT_TRUE(reader.Said(said));
  ASSERT_EQ(said, "reading");
  testing::internal::CaptureStderr();
  WriteLog(0, std::string(200, 'b'), "SHARED");
  EXPECT_EQ(WholeLines(ReadAll(big)), 10) << "the full file was not set aside at the next line";
  for (int i = 0; i < 2; ++i) WriteLog(0, std::string(200, 'b'), "SHARED");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(WholeLines(ReadAll(big)), 10);
  EXPECT_EQ(WholeLines(ReadAll(file)), 3);
  struct stat st {};
  ASSERT_EQ(::stat((trace() / ".set-aside-lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Two processes of one account whose environments differ (a shell with
// XDG_RUNTIME_DIR, a service without it) share the category's mutex (one
// object for both), append, and write their file past its limit: it is set
// aside once, and no line of either is lost or written over.
TEST_F(TraceLog, TwoProcessesOfOneAccountInOtherEnvironmentsLoseNoLine) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "acting as an account with a home of the test's needs root";
  const std::string home = (dir_ / "home").string(), runtime = (dir_ / "runtime").string();
  fs::create_directories(trace());
  for (const std::string& folder : {home, runtime}) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const fs::path& folder : {dir_, trace(), fs::path(home), fs::path(runtime)})
    ASSERT_EQ(::chown(folder.c_str(), kServiceAccount, kServiceAccount), 0);
  // About 240 bytes a line: 800 lines pass 100,000 bytes once, never twice.
  const int kLines = 400;
  const uint32_t kLimit = 100000;
  std::vector<std::unique_ptr<TAccountProcess>> writers;
  for (int k = 0; k < 2; ++k)
    writers.push_back(std::make_unique<TAccountProcess>(::geteuid(), [&, k] {
      if (std::string why = BecomeServiceAccount(kServiceAccount, home, dir_.string()); !why.empty()) return why;
      if (k == 0) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      DoneTraceLogs();  // a process of its own: own file handle and mutex view
      InitTraceLogs();
      SetTraceLimits(kLimit, kLimit);
      const std::string text(200, k ? 'b' : 'a');
      for (int i = 0; i < kLines; ++i) WriteLog(0, text, "SHARED");
      try {
        return "written, mutex " + NamedObjectPath(TraceMutexPrefix() + "SHARED");
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    }));
  const std::string shared = home + "/.cache/orv-objects-";
  for (auto& writer : writers) {
    std::string said;
    ASSERT_TRUE(writer->Said(said));
    EXPECT_EQ(said.rfind("written, mutex " + shared, 0), 0u) << said;
    EXPECT_NE(said.find("/" + NamedObjectName(TraceMutexPrefix() + "SHARED")), std::string::npos) << said;
  }
  const fs::path big = trace() / "appsrvSHARED_261213_14_BIG.txt";
  EXPECT_TRUE(fs::exists(big)) << "never set aside";
  EXPECT_EQ(WholeLines(ReadAll(trace() / "appsrvSHARED_261213_14.txt")) + WholeLines(ReadAll(big)), 2 * kLines);
}

// Writers of one trace file that share no mutex, because their folders
// of named objects differ (each its own ORV_OBJECTS_DIR; ORV_OBJECTS_DIR set
// in one only; a service with a private /tmp and home /nonexistent, whose
// objects go in /tmp), lose no line and leave none cut or written over: lines
// are appended, and past its limit the file is set aside once, under the
// folder's set-aside lock, with every line either in it or in the new file.
// (Whether writers meet inside a set-aside here is chance:
// ASetAsideUnderWayIsWaitedForAndLosesNoLine pins the lock itself.)
TEST_F(TraceLog, TwoWritersWithoutACommonMutexLoseNoLine) {
  const int kWriters = 3, kLines = 2000, kRounds = 3;
  // Past the limit once: a line is about 240 bytes, 6,000 of them fill the
  // file past 1,000,000 bytes once, never twice.
  const uint32_t kLimit = 1000000;
  const struct {
    const char* what;
    bool needs_root;
    uint32_t limit;
    // Makes writer k's process what the case says; "" or why not.
    std::function<std::string(int k)> become;
  } cases[] = {
      {"each its own ORV_OBJECTS_DIR", false, 0,
       [&](int k) {
         ::setenv("ORV_OBJECTS_DIR", (dir_ / ("objects" + std::to_string(k))).c_str(), 1);
         return std::string();
       }},
      {"ORV_OBJECTS_DIR set in one only, past the limit", true, kLimit,
       [&](int k) {
         const TServiceSetup setup = TServiceSetup().WithPrivateTmp(dir_.string());
         std::string why = BecomeServiceAccount(kServiceAccount, "/nonexistent", dir_.string(), setup);
         if (k == 0) ::setenv("ORV_OBJECTS_DIR", (dir_ / "objects").c_str(), 1);
         return why;
       }},
      {"services whose /tmp differ, past the limit", true, kLimit,
       [&](int) {
         const TServiceSetup setup = TServiceSetup().WithPrivateTmp(dir_.string());
         return BecomeServiceAccount(kServiceAccount, "/nonexistent", dir_.string(), setup);
       }},
  };
  fs::create_directories(trace());
  // The services' private /tmp, where one can be made.
  const std::string no_service =
      CanActAsAnotherAccount() ? PrivateTmpProblem(kServiceAccount, dir_.string())
                               : "services of their own need root (a mount namespace)";
  int ran = 0;
  for (const auto& c : cases) {
    if (c.needs_root && !no_service.empty()) continue;
    ++ran;
    SCOPED_TRACE(c.what);
    // A few times over: a set-aside that no other writer meets loses nothing
    // whatever the exclusion.
    for (int round = 0; round < kRounds; ++round) {
      fs::remove_all(trace());
      fs::create_directories(trace());
      if (c.needs_root) {
        for (const fs::path& folder : {dir_, trace()})
          ASSERT_EQ(::chown(folder.c_str(), kServiceAccount, kServiceAccount), 0);
      }
      TWord ready, go;
      std::vector<std::unique_ptr<TAccountProcess>> writers;
      for (int k = 0; k < kWriters; ++k)
        writers.push_back(std::make_unique<TAccountProcess>(::geteuid(), [&, k] {
          if (std::string why = c.become(k); !why.empty()) {
            ready.Tell();  // the failure is read at once
            return why;
          }
          DoneTraceLogs();  // a process of its own: own file handle and mutex view
          InitTraceLogs();
          SetTraceLimits(c.limit, c.limit);
          ready.Tell();
          if (!go.Heard()) return std::string("never told to go");
          const std::string text(200, char('a' + k));
          for (int i = 0; i < kLines; ++i) WriteLog(0, text, "SHARED");
          return std::string("written");
        }));
      // All write at once.
      for (int k = 0; k < kWriters; ++k) ASSERT_TRUE(ready.Heard()) << "a writer never started";
      for (int k = 0; k < kWriters; ++k) go.Tell();
      for (auto& writer : writers) {
        std::string said;
        ASSERT_TRUE(writer->Said(said));
        EXPECT_EQ(said, "written");
      }
      const fs::path big = trace() / "appsrvSHARED_261213_14_BIG.txt";
      EXPECT_EQ(fs::exists(big), c.limit != 0) << "set aside " << (c.limit ? "never" : "without a limit");
      EXPECT_EQ(WholeLines(ReadAll(trace() / "appsrvSHARED_261213_14.txt")) + WholeLines(ReadAll(big)),
                kWriters * kLines);
    }
  }
  if (ran < int(std::size(cases))) GTEST_SKIP() << no_service << "; the rest passed";
}

// A service account whose home gives it no folder of named objects (home
// /nonexistent; no home, and its temporary folder's name made first by
// another account) still writes its trace lines.
TEST_F(TraceLog, AServiceAccountWithoutAUsableHomeWritesItsLines) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "acting as a service account needs root";
  if (const std::string why = PrivateTmpProblem(kServiceAccount, dir_.string()); !why.empty()) GTEST_SKIP() << why;
  fs::create_directories(trace());
  for (const fs::path& folder : {dir_, trace()})
    ASSERT_EQ(::chown(folder.c_str(), kServiceAccount, kServiceAccount), 0);
  for (const TUnusableHome& c : kUnusableHomes) {
    SCOPED_TRACE(c.What);
    const std::string text = std::string("as a service, ") + c.What;
    TAccountProcess service(::geteuid(), [&] {
      const TServiceSetup setup = TServiceSetup().WithPrivateTmp(dir_.string(), c.TempTaken);
      if (std::string why = BecomeServiceAccount(kServiceAccount, c.Home, dir_.string(), setup); !why.empty())
        return why;
      DoneTraceLogs();
      InitTraceLogs();
      WriteLog(0, text, "METHOD_NOT_FOUND");
      return std::string("done");
    });
    std::string said;
    ASSERT_TRUE(service.Said(said));
    ASSERT_EQ(said, "done");
    EXPECT_NE(ReadAll(trace() / "appsrvMETHOD_NOT_FOUND_261213_14.txt").find(" " + text + "\r\n"), std::string::npos);
  }
}

// Threads start logging while the logs are not yet made, and go on while the
// library is unloaded and started again: every line is written whole, none
// lost, and no thread sees the state freed under it.
TEST_F(TraceLog, ThreadsLogThroughStartUpAndUnload) {
  constexpr int kThreads = 8, kLines = 200;
  DoneTraceLogs();
  std::atomic<int> running{kThreads};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&running, t] {
      for (int i = 0; i < kLines; ++i) WriteLog(0, "line " + std::to_string(t) + "." + std::to_string(i), "RACE");
      --running;
    });
  while (running > 0) {
    DoneTraceLogs();
    InitTraceLogs();
  }
  for (auto& w : writers) w.join();
  std::string all = ReadAll(trace() / "appsrvRACE_261213_14.txt");
  std::set<std::string> lines;
  for (size_t pos = 0; pos < all.size();) {
    size_t end = all.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = all.substr(pos, end - pos);
    lines.insert(line.substr(line.rfind(" line ") + 1));
    pos = end + 2;
  }
  EXPECT_EQ(lines.size(), size_t(kThreads * kLines));
}

// Another account that made the trace mutex's name first, in the namespace
// every account may make names in (/dev/shm) and wherever else it can,
// silences nothing: the line is written, and nothing is said on stderr.
TEST_F(TraceLog, AMutexNameAnotherAccountMadeFirstSilencesNothing) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "acting as another account needs root";
  const TRemoveSharedNamespaceNames names{::geteuid(), {TraceMutexPrefix() + "SIGEP"}};
  const std::string path = NamedObjectPath(names.Names[0]);
  TAccountProcess other(kOtherAccount, [&] { return TakeNamesFirst(names.Victim, names.Names, {path}); });
  std::string made;
  ASSERT_TRUE(other.Said(made));
  EXPECT_NE(made.find("made " + SharedNamespaceName(names.Victim, names.Names[0]) + "\n"), std::string::npos) << made;
  EXPECT_NE(made.find("could not make " + path + ": Permission denied"), std::string::npos) << made;
  testing::internal::CaptureStderr();
  WriteLog(0, "hello", "SIGEP");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(ReadAll(trace() / "appsrvSIGEP_261213_14.txt").find(" hello\r\n"), std::string::npos);
}

// A line that cannot be written is not lost without a word: the reason goes
// to stderr (the trace log being what cannot be written), each reason once.
TEST_F(TraceLog, ALineThatCannotBeWrittenIsToldOnStderrOnce) {
  const fs::path file = trace() / "appsrvSIGEP_261213_14.txt";
  ASSERT_TRUE(fs::create_directories(file));  // a folder where the hour's file goes
  testing::internal::CaptureStderr();
  WriteLog(0, "first", "SIGEP");
  WriteLog(0, "second", "SIGEP");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Trace log SIGEP: a line was not written: cannot open " + file.string() + ": Is a directory\n");
}
