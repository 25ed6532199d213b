#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/shared_memory.h"
#include "platform/win/transient_mutex.h"

namespace {
std::string UniqueName(const char* tag) { return std::string("ORV_TEST_TRANSIENT_") + tag + "_" + std::to_string(getpid()); }
bool Exists(const std::string& name) { return ::access(NamedObjectPath(name).c_str(), F_OK) == 0; }
}  // namespace

// Held, the name exists and keeps others out; let go, nothing is left.
// A holder that dies frees the lock for the next one, who removes its file.
TEST(TransientMutex, ExcludesLeavesNothingBehindAndAHolderThatDiesFreesIt) {
  const std::string name = UniqueName("held");
  TTransientMutex a(name), b(name);
  ASSERT_TRUE(a.TryAcquire(0));
  EXPECT_TRUE(Exists(name));
  EXPECT_FALSE(b.TryAcquire(20));
  a.Release();
  EXPECT_FALSE(Exists(name));
  ASSERT_TRUE(b.TryAcquire(0));
  b.Release();
  EXPECT_FALSE(Exists(name));

  int held[2], die[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(die), 0);
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    TTransientMutex theirs(name);
    char c = theirs.TryAcquire(10000) ? 1 : 0;
    (void)!write(held[1], &c, 1);
    (void)!read(die[0], &c, 1);
    _exit(0);  // dies holding it: no release, no destructor
  }
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 1);
  EXPECT_FALSE(b.TryAcquire(20));
  (void)!write(die[1], &c, 1);
  waitpid(kid, nullptr, 0);
  EXPECT_TRUE(Exists(name));  // left by the dead holder ...
  EXPECT_TRUE(b.TryAcquire(0));
  b.Release();
  EXPECT_FALSE(Exists(name));  // ... and gone with the next release
  for (int fd : {held[0], held[1], die[0], die[1]}) close(fd);
}

// Waiters whose file the holder removes as it lets go take the lock on the
// name's next file: never two holders at once.
TEST(TransientMutex, WaitersAcrossReleasesNeverHoldTogether) {
  const std::string name = UniqueName("many");
  std::atomic<int> inside{0}, overlaps{0}, taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        TTransientMutex m(name);
        if (!m.TryAcquire(60000)) continue;
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        inside.fetch_sub(1);
        ++taken;
        m.Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(taken.load(), 400);
  EXPECT_FALSE(Exists(name));
}
