#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/rtl/exception.h"
#include "platform/win/named_mutex.h"
#include "platform/win/shared_memory.h"

namespace {
std::string UniqueName(const char* tag) { return std::string("ORV_TEST_MUTEX_") + tag + "_" + std::to_string(getpid()); }

struct TUnlink {
  std::string name;
  ~TUnlink() { ::unlink(NamedObjectPath(name).c_str()); }
};
}  // namespace

TEST(NamedMutex, HeldElsewhereTimesOutAndAbandonedIsTaken) {
  const std::string name = UniqueName("held");
  TUnlink cleanup{name};
  TNamedMutex mine(name);
  int ready[2], die[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(die), 0);
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    TNamedMutex theirs(name);
    theirs.Acquire();
    char c = 1;
    (void)!write(ready[1], &c, 1);
    (void)!read(die[0], &c, 1);  // holds it until told
    _exit(0);                    // dies holding it
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_FALSE(mine.TryAcquire(50));
  (void)!write(die[1], &c, 1);
  int status = 0;
  waitpid(kid, &status, 0);
  EXPECT_TRUE(mine.TryAcquire(1000)) << "an abandoned mutex goes to the next waiter";
  mine.Release();
  for (int fd : {ready[0], ready[1], die[0], die[1]}) close(fd);
}

// An empty object under the name (not made by this class, which names an
// object only once it is ready): opening it fails with an exception, not a crash.
TEST(NamedMutex, AnEmptyObjectUnderItsNameRaises) {
  const std::string name = UniqueName("empty");
  TUnlink cleanup{name};
  int fd = ::open(NamedObjectPath(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_THROW(TNamedMutex m(name), Exception);
}
