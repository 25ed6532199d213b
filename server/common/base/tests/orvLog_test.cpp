#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/win/named_mutex.h"
#include "platform/win/shared_memory.h"
#include "server/common/base/orvLog.h"
#include "testing/account_objects.h"
#include "testing/host_fakes.h"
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
// aside all the same (under the lock on the file).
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

// Two processes of one account whose environments differ (a shell with
// XDG_RUNTIME_DIR, a service without it) share the category's mutex, and
// append: no line of either is lost or written over.
TEST_F(TraceLog, TwoProcessesOfOneAccountInOtherEnvironmentsLoseNoLine) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "acting as an account with a home of the test's needs root";
  const std::string home = (dir_ / "home").string(), runtime = (dir_ / "runtime").string();
  fs::create_directories(trace());
  for (const std::string& folder : {home, runtime}) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const fs::path& folder : {dir_, trace(), fs::path(home), fs::path(runtime)})
    ASSERT_EQ(::chown(folder.c_str(), kServiceAccount, kServiceAccount), 0);
  const int kLines = 400;
  std::vector<std::unique_ptr<TAccountProcess>> writers;
  for (int k = 0; k < 2; ++k)
    writers.push_back(std::make_unique<TAccountProcess>(::geteuid(), [&, k] {
      if (std::string why = BecomeServiceAccount(kServiceAccount, home, dir_.string()); !why.empty()) return why;
      if (k == 0) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      DoneTraceLogs();  // a process of its own: own file handle and mutex view
      InitTraceLogs();
      const std::string text(200, k ? 'b' : 'a');
      for (int i = 0; i < kLines; ++i) WriteLog(0, text, "SHARED");
      return std::string("written");
    }));
  for (auto& writer : writers) {
    std::string said;
    ASSERT_TRUE(writer->Said(said));
    EXPECT_EQ(said, "written");
  }
  EXPECT_EQ(WholeLines(ReadAll(trace() / "appsrvSHARED_261213_14.txt")), 2 * kLines);
}

// Writers of one trace file that share no mutex, because their folders
// of named objects differ (each its own ORV_OBJECTS_DIR; ORV_OBJECTS_DIR set
// in one only; a service with a private /tmp and home /nonexistent, whose
// objects go in /tmp), lose no line and leave none cut or written over: lines
// are appended, and past its limit the file is set aside once, under a lock
// on the file itself, with every line either in it or in the new file.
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
  int ran = 0;
  for (const auto& c : cases) {
    if (c.needs_root && !CanActAsAnotherAccount()) continue;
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
          if (std::string why = c.become(k); !why.empty()) return why;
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
  if (ran < int(std::size(cases)))
    GTEST_SKIP() << "services of their own need root (a mount namespace); the rest passed";
}

// A service account whose home gives it no folder of named objects (home
// /nonexistent; no home, and its temporary folder's name made first by
// another account) still writes its trace lines.
TEST_F(TraceLog, AServiceAccountWithoutAUsableHomeWritesItsLines) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "acting as a service account needs root";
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
