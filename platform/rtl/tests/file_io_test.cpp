#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/rtl/file_io.h"

namespace {
// A scripted write call: each step either fails with an errno or takes at most
// so many bytes; what it takes is kept.
struct TStep {
  int error;    // 0: the write succeeds
  size_t take;  // bytes taken by a successful write
};
std::vector<TStep> g_steps;
std::string g_written;

ssize_t ScriptedWrite(int, const void* buffer, size_t count) {
  if (g_steps.empty()) {
    g_written.append(static_cast<const char*>(buffer), count);
    return static_cast<ssize_t>(count);
  }
  const TStep step = g_steps.front();
  g_steps.erase(g_steps.begin());
  if (step.error) {
    errno = step.error;
    return -1;
  }
  const size_t n = std::min(count, step.take);
  g_written.append(static_cast<const char*>(buffer), n);
  return static_cast<ssize_t>(n);
}
}  // namespace

TEST(WriteAll, RetriesInterruptedAndShortWrites) {
  struct Case {
    const char* name;
    std::vector<TStep> steps;
    bool ok;
    std::string written;
    int error;
  };
  const Case cases[] = {
      {"in one write", {}, true, "abcdefgh", 0},
      {"interrupted, then whole", {{EINTR, 0}, {EINTR, 0}}, true, "abcdefgh", 0},
      {"short writes", {{0, 3}, {0, 1}, {EINTR, 0}, {0, 2}}, true, "abcdefgh", 0},
      {"fails after a short write", {{0, 5}, {ENOSPC, 0}}, false, "abcde", ENOSPC},
      {"writes nothing", {{0, 0}}, false, "", EIO},
  };
  for (const auto& c : cases) {
    g_steps = c.steps;
    g_written.clear();
    errno = 0;
    EXPECT_EQ(WriteAll(7, "abcdefgh", ScriptedWrite), c.ok) << c.name;
    EXPECT_EQ(g_written, c.written) << c.name;
    if (!c.ok) {
      EXPECT_EQ(errno, c.error) << c.name;
    }
  }
}

TEST(WriteAll, WritesEveryByteToARealFile) {
  char path[] = "/tmp/orv_write_all_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string big(1 << 20, 'x');
  big.back() = 'y';
  EXPECT_TRUE(WriteAll(fd, big));
  std::string back(big.size() + 1, '\0');
  EXPECT_EQ(::pread(fd, back.data(), back.size(), 0), ssize_t(big.size()));
  back.resize(big.size());
  EXPECT_EQ(back, big);
  ::close(fd);
  ::unlink(path);
  EXPECT_FALSE(WriteAll(-1, "x"));
  EXPECT_EQ(errno, EBADF);
}
