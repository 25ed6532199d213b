/*
 * WriteAll is driven first by a scripted write function that replays failures and short writes,
 * then by a real file whose bytes are read back. The file stamp test takes stamps by path and by
 * descriptor and passes SettledAs an explicit time, so that it need not sleep. The script and the
 * collected bytes are globals because the write function is a plain function; each case must reset
 * both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/rtl/file_io.h"
#include "testing/temp_folder.h"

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
  // Once the script is used up, a write takes everything, so a case lists only its unusual steps.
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
  // In "short writes" the steps take 3, 1 and 2 bytes around one interruption, and the final
  // unscripted write takes the last 2 of 8. A write that returns 0 must end in EIO, not in an
  // endless loop.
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
  const TTempFolder temp("orv_write_all_");
  const std::string path = temp.Path("file");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string big(1 << 20, 'x');
  // A different last byte shows a lost or misplaced tail.
  big.back() = 'y';
  EXPECT_TRUE(WriteAll(fd, big));
  // One byte of extra room, so that a file longer than what was written would show in the count
  // read.
  std::string back(big.size() + 1, '\0');
  EXPECT_EQ(::pread(fd, back.data(), back.size(), 0), ssize_t(big.size()));
  back.resize(big.size());
  EXPECT_EQ(back, big);
  ::close(fd);
  EXPECT_FALSE(WriteAll(-1, "x"));
  EXPECT_EQ(errno, EBADF);
}

// A stamp stands for the file only while nothing about it changed and its last
// change is old enough; a fresh change never counts as settled.
TEST(FileStamp, SettledOnlyWhenUnchangedAndOldEnough) {
  const TTempFolder temp("orv_file_stamp_");
  const std::string file = temp.Path("file");
  const char* path = file.c_str();
  int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "um"));
  TFileStamp a, open;
  ASSERT_TRUE(TFileStamp::Take(path, a));
  ASSERT_TRUE(TFileStamp::TakeOpen(fd, open));
  // Counted from the newer of the two times, as either can be the last change. The int64_t keeps
  // the product, 3000000000, from overflowing an int.
  const int64_t later = std::max(a.Modified, a.Changed) + int64_t(3) * 1000000000;
  EXPECT_TRUE(a.SettledAs(open, later));
  EXPECT_FALSE(a.SettledAs(a));  // just written: a change in the same clock step would not show
  EXPECT_FALSE(a.SettledAs(a, std::max(a.Modified, a.Changed) + 1000000));
  struct Case {
    const char* what;
    void (*change)(TFileStamp&);
  } cases[] = {
      {"another file", [](TFileStamp& s) { ++s.Inode; }},
      {"another device", [](TFileStamp& s) { ++s.Device; }},
      {"another size", [](TFileStamp& s) { ++s.Size; }},
      {"another mode", [](TFileStamp& s) { s.Mode ^= 044; }},
      {"another owner", [](TFileStamp& s) { ++s.Owner; }},
      {"written again", [](TFileStamp& s) { ++s.Modified; }},
      {"renamed over or its mode set", [](TFileStamp& s) { ++s.Changed; }},
  };
  for (const auto& c : cases) {
    TFileStamp b = a;
    c.change(b);
    // The extra 1000 outweighs the one added to a time, so only the difference between the stamps
    // can cause the refusal.
    EXPECT_FALSE(a.SettledAs(b, later + 1000)) << c.what;
  }
  // Grows the file from 2 to 6 bytes, so the sizes differ even if the clock has not moved.
  ASSERT_TRUE(WriteAll(fd, "dois"));
  TFileStamp grown;
  ASSERT_TRUE(TFileStamp::Take(path, grown));
  EXPECT_FALSE(grown.SettledAs(a, later));
  ::close(fd);
  ::unlink(path);
  EXPECT_FALSE(TFileStamp::Take(path, grown));
}
