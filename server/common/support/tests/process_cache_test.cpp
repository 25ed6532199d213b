/*
 * Checks child processes, named shared memory and the cache of open read handles against the real
 * system. The process tests start real programs and judge them by exit codes, waits and files in
 * the test's temporary folder. The cache tests run on a clock moved by hand, so ages are exact.
 * Where two threads meet, a cache subclass makes items that report their user counts, and the test
 * waits for a count instead of a fixed time.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/rtl/oserror.h"
#include "platform/win/tick_count.h"
#include "platform/win/shared_memory.h"
#include "server/common/support/FilesCache.h"
#include "server/common/support/named_object_security.h"
#include "server/common/support/procctrl.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
using Process = TempDirTest;
}  // namespace

TEST(ProcessParams, ParamTextQuotesNonEmptyArguments) {
  // A leading space, then each non-empty argument in quotes followed by a space; a lone empty
  // argument leaves just the leading space.
  EXPECT_EQ(TProcess::ParamText({"a", "", "b"}), " \"a\" \"b\" ");
  EXPECT_EQ(TProcess::ParamText({""}), " ");
}

TEST_F(Process, ArgumentsReachTheChildLiterally) {
  // The text arrives as $1, which the shell expands once without reading the result as code. Were
  // the start to pass through another shell, $(touch x) would run and leave the file x that is
  // looked for below.
  const std::string out = dir_ + "/out", weird = "a b $(touch x) \"q\" ;'|*";
  TProcess p("/bin/sh", {"-c", "printf %s \"$1\" > \"$2\"", "sh", weird, out}, false, false);
  ASSERT_EQ(p.Wait(5000), WAIT_OBJECT_0);
  EXPECT_EQ(p.ExitCode(), 0);
  EXPECT_EQ(Slurp(out), weird);
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(Process, OnlyStandardDescriptorsAreInherited) {
  int fd = open((dir_ + "/f").c_str(), O_CREAT | O_WRONLY, 0600);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are meant to be inherited, so one of those would prove nothing.
  ASSERT_GT(fd, 2);
  TProcess p("/bin/sh", {"-c", "test -e /proc/self/fd/" + std::to_string(fd)}, true, true);
  ASSERT_EQ(p.Wait(5000), WAIT_OBJECT_0);
  // The shell's test exits with 1 when the path does not exist, so 1 means the child has no such
  // descriptor; 0 would mean it was inherited.
  EXPECT_EQ(p.ExitCode(), 1);
  close(fd);
}

TEST_F(Process, StartFailureRaisesTheSystemError) {
  try {
    TProcess p(dir_ + "/missing", {""}, false, false);
    ADD_FAILURE() << "started";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
  }
}

TEST_F(Process, WaitStopAndForce) {
  TProcess sleeper("/bin/sleep", {"30"}, false, false);
  EXPECT_EQ(sleeper.Wait(50), WAIT_TIMEOUT);
  sleeper.Stop(5000, false);  // ends on the polite request
  EXPECT_EQ(sleeper.Wait(0), WAIT_OBJECT_0);

  // The shell says when its trap is set; a fixed wait is too short on a loaded machine.
  const std::string ready = dir_ + "/trapped";
  // The file is made after the trap is set, so its existence proves that TERM is already ignored.
  const std::string stubborn = "trap '' TERM; : > '" + ready + "'; while :; do sleep 0.05; done";
  TProcess p("/bin/sh", {"-c", stubborn}, false, false);
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(ready));
  try {
    p.Stop(200, false);
    ADD_FAILURE() << "stopped";
  } catch (const ProcessException& e) {
    EXPECT_STREQ(e.what(), "Process is not responding");
  }
  // The failed stop must leave the child running; only the forced one below ends it.
  EXPECT_EQ(p.Wait(0), WAIT_TIMEOUT);
  p.Stop(200, true);
  EXPECT_EQ(p.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(p.ExitCode(), 1);

  pid_t pid;
  {
    TProcess q("/bin/sh", {"-c", stubborn}, false, false);
    q.StopTimeout = 100;
    pid = q.Pid();
  }  // destruction stops by force
  // Signal 0 only asks whether the pid exists. A child that was killed but not reaped would still
  // answer 0, so this also shows that it was waited for.
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(NamedObjects, SharedMemoryIsPrivateToTheUser) {
  InitNamedObjectSecurity();
  ASSERT_NE(NamedObjectSecurity(), nullptr);
  EXPECT_EQ(NamedObjectSecurity()->Mode, 0600u);
  DoneNamedObjectSecurity();
  EXPECT_EQ(NamedObjectSecurity(), nullptr);

  const std::string name = "ORV_TEST_MAPPING_" + std::to_string(getpid());
  // With an empty umask the mode found below is the one the mapping asked for, not one narrowed by
  // the process's mask.
  mode_t old = umask(0);
  {
    TSharedMemory a(name, 4096), b(name, 4096);
    umask(old);
    EXPECT_TRUE(a.Created());
    EXPECT_FALSE(b.Created());
    static_cast<char*>(a.Data())[10] = 'x';
    EXPECT_EQ(static_cast<char*>(b.Data())[10], 'x');
    struct stat st {};
    ASSERT_EQ(stat(a.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  TSharedMemory::Unlink(name);
}

namespace {
std::atomic<uint32_t> g_now{1000};
uint32_t FakeTicks() { return g_now.load(); }

class ReadFileCache : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetTickCountSource(FakeTicks);
    g_now = 1000;
    for (const char* n : {"a.orv", "b.orv"}) std::ofstream(dir_ + "/" + n) << n;
  }
  void TearDown() override {
    SetTickCountSource(nullptr);
    TempDirTest::TearDown();
  }
  std::string File(const char* n) { return dir_ + "/" + n; }
  TReadFileCache cache_;
};

// The users of the cache's items as they register and leave, so that a test
// can wait until a second thread is about to wait for the holder.
class TUsersWatch {
public:
  void Saw(const std::string& name, int32_t users) {
    {
      std::lock_guard l(lock_);
      users_[name] = users;
    }
    changed_.notify_all();
  }
  void WaitFor(const std::string& name, int32_t users) {
    std::unique_lock l(lock_);
    // Only the latest count is kept, so an earlier, higher one does not end the wait. A name not
    // yet seen counts as 0.
    changed_.wait(l, [&] { return users_[name] >= users; });
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, int32_t> users_;
};

class TWatchedItem : public TReadFileCacheItem {
public:
  TWatchedItem(std::string_view name, TUsersWatch& watch) : TReadFileCacheItem(name), watch_(watch) {}
  int32_t AddUser() override {
    int32_t users = TReadFileCacheItem::AddUser();
    watch_.Saw(Name(), users);
    return users;
  }
  int32_t RemoveUser() override {
    int32_t users = TReadFileCacheItem::RemoveUser();
    watch_.Saw(Name(), users);
    return users;
  }

private:
  // Not owned: the watch must outlive the cache and its items, so a test declares it before the
  // cache.
  TUsersWatch& watch_;
};

class TWatchedCache : public TReadFileCache {
public:
  explicit TWatchedCache(TUsersWatch& watch) : watch_(watch) {}

protected:
  std::unique_ptr<TCacheItem> CreateItem(std::string_view name) override {
    return std::make_unique<TWatchedItem>(name, watch_);
  }

private:
  TUsersWatch& watch_;
};
}  // namespace

TEST_F(ReadFileCache, SecondThreadWaitsForTheHolderAndGetsTheSameHandle) {
  TUsersWatch watch;
  TWatchedCache cache(watch);
  THandle first = cache.Acquire(File("a.orv"));
  ASSERT_NE(first, kEmptyHandle);
  EXPECT_EQ(cache.Acquire(File("a.orv")), first);  // the holding thread may acquire again
  // Gives back the second acquire only; the first still holds the item until this thread's last
  // release of it.
  cache.Release(File("a.orv"), first, false);

  std::atomic<bool> got{false};
  THandle second = kEmptyHandle;
  std::thread t([&] {
    second = cache.Acquire(File("a.orv"));
    got = true;
    cache.Release(File("a.orv"), second, false);
  });
  // Another name is not held up meanwhile.
  THandle other = cache.Acquire(File("b.orv"));
  EXPECT_NE(other, kEmptyHandle);
  cache.Release(File("b.orv"), other, false);
  watch.WaitFor(File("a.orv"), 2);  // the second thread has registered: from here it can only wait for the holder
  EXPECT_FALSE(got.load());
  cache.Release(File("a.orv"), first, false);
  // second is a plain variable, so this thread may read it only after the join.
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(second, first);
}

TEST_F(ReadFileCache, IdleItemsAndTimeouts) {
  cache_.SetTimeout(0);
  cache_.Release(File("a.orv"), cache_.Acquire(File("a.orv")), false);
  EXPECT_EQ(cache_.Count(), 0);  // timeout 0: freed at the last release

  cache_.SetTimeout(10000);
  cache_.Release(File("a.orv"), cache_.Acquire(File("a.orv")), false);
  EXPECT_EQ(cache_.Count(), 1);
  // The item was released at 1000, so at 11000 its age is 10000, equal to the timeout.
  g_now += 10000;
  cache_.Sweep(false);
  EXPECT_EQ(cache_.Count(), 1);  // exactly the timeout is not yet idle too long
  g_now += 1;
  cache_.Sweep(false);
  EXPECT_EQ(cache_.Count(), 0);

  cache_.Release(File("a.orv"), cache_.Acquire(File("a.orv")), true);
  EXPECT_EQ(cache_.Count(), 0);  // forced release

  g_now = 0xFFFFFF00u;  // the tick count wraps
  cache_.Release(File("a.orv"), cache_.Acquire(File("a.orv")), false);
  // Modulo 2^32 the age is 0x100 - 0xFFFFFF00 = 512, below the timeout of 10000, so the item
  // stays.
  g_now = 0x100;
  cache_.Sweep(false);
  EXPECT_EQ(cache_.Count(), 1);

  THandle held = cache_.Acquire(File("b.orv"));
  cache_.Flush();  // frees every item without users, whatever its age
  EXPECT_EQ(cache_.Count(), 1);
  cache_.Release(File("b.orv"), held, false);
  cache_.SetTimeout(-1);
  // The clock has not moved since the release, so under a timeout of -1 even an age of 0 is too
  // old.
  cache_.Sweep(false);
  EXPECT_EQ(cache_.Count(), 0);
}

TEST_F(ReadFileCache, MissingFileGivesAnEmptyHandleAndNoItem) {
  EXPECT_EQ(cache_.Acquire(File("missing.orv")), kEmptyHandle);
  EXPECT_EQ(cache_.Count(), 0);
  cache_.Release(File("missing.orv"), kEmptyHandle, true);  // unknown names do nothing
  THandle h = cache_.Acquire(File("a.orv"));
  char buf[8] = {};
  EXPECT_EQ(pread(static_cast<int>(h), buf, sizeof buf, 0), 5);
  EXPECT_STREQ(buf, "a.orv");
  cache_.Release(File("a.orv"), h, false);
}
