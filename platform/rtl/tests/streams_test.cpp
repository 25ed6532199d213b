// Platform streams over memory and files, and the private temporary folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/rtl/lazy_library.h"
#include "platform/rtl/oserror.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/temp_folder.h"
#include "testing/temp_folder.h"

TEST(TMemoryStream, ReadWriteSeekAndZeroFilledGrowth) {
  TMemoryStream m;
  m.WriteBuffer("abcdef", 6);
  EXPECT_EQ(m.Size(), 6);
  EXPECT_EQ(m.Seek(-2, soEnd), 4);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(m.Read(buf, 8), 0);
  EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
  m.SetSize(9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Memory()) + 6, 3), std::string(3, '\0'));
  m.SetPosition(12);  // writing past the end leaves zeros in the gap
  m.WriteBuffer("z", 1);
  EXPECT_EQ(m.Size(), 13);
  EXPECT_EQ(m.Memory()[10], 0);
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);
}

// A write that starts inside the content and runs past its end overwrites the
// tail and appends the rest; one starting past the end leaves zeros before it.
TEST(TMemoryStream, WritesAtEveryPlaceAgainstTheEnd) {
  struct TCase {
    int64_t at;
    const char* bytes;
    std::string expected;
  };
  const TCase cases[] = {
      {6, "gh", "abcdefgh"},
      {4, "XYZW", "abcdXYZW"},
      {0, "0123456789", "0123456789"},
      {2, "Q", "abQdef"},
      {8, "!", std::string("abcdef\0\0!", 9)},
  };
  for (const auto& c : cases) {
    TMemoryStream m;
    m.WriteBuffer("abcdef", 6);
    m.SetPosition(c.at);
    m.WriteBuffer(c.bytes, int32_t(std::strlen(c.bytes)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Memory()), size_t(m.Size())), c.expected) << c.at;
    EXPECT_EQ(m.Position(), c.at + int64_t(std::strlen(c.bytes))) << c.at;
  }
}

TEST(TStringStream, DataStringAndCopyFrom) {
  TStringStream src("hello world");
  TStringStream dst;
  EXPECT_EQ(dst.CopyFrom(&src, 0), 11);
  EXPECT_EQ(dst.DataString(), "hello world");
  src.SetPosition(6);
  TStringStream part;
  part.CopyFrom(&src, 3);
  EXPECT_EQ(part.DataString(), "wor");
  EXPECT_THROW(part.CopyFrom(&src, 5), EReadError);
}

TEST(TempFolder, IsPrivateAndFilesAreCreatedExclusively) {
  const std::string dir = TempFolder();
  ASSERT_EQ(dir.back(), '/');
  EXPECT_EQ(TempFolder(), dir);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string path = dir + "streams_test_" + RandomNameSuffix(8);
  int fd = CreateNewPrivateFile(path, O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(CreateNewPrivateFile(path, O_RDWR), -1);  // exists
  ::close(fd);
  ::unlink(path.c_str());

  const std::string link = path + "_link";  // a planted link is not followed
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  EXPECT_EQ(CreateNewPrivateFile(link, O_RDWR), -1);
  ::unlink(link.c_str());
}

TEST(TFileStream, CreateWriteReopenTruncate) {
  const std::string path = TempFolder() + "fs_" + RandomNameSuffix(8);
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer("0123456789", 10);
    f.SetSize(4);
    EXPECT_EQ(f.Size(), 4);
    EXPECT_EQ(f.Position(), 4);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    TFileStream f(path, fmOpenRead);
    char buf[10] = {};
    EXPECT_EQ(f.Read(buf, 10), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(f.Write("x", 1), 0);  // read-only
  }
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(m.Size(), 4);
  ::unlink(path.c_str());
  EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
  EXPECT_THROW(RaiseLastOSError(2), EOSError);
}

// Saving over a file when the disk fills up (the file size limit stands in for
// it): the old file stays whole and nothing is left beside it; a save that
// succeeds replaces the bytes and keeps the file's permissions.
TEST(TMemoryStream, SaveOverAFileNeverDestroysIt) {
  const TTempFolder temp("orv_save_");
  const std::string folder = temp.Path();
  const std::string path = std::string(folder) + "/layout.ini";
  auto read_all = [&] {
    TMemoryStream m;
    m.LoadFromFile(path);
    return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
  };
  {
    TMemoryStream old;
    old.WriteBuffer("old contents", 12);
    old.SaveToFile(path);
  }
  ::chmod(path.c_str(), 0640);
  TMemoryStream big;
  const std::string bytes(64 * 1024, 'n');
  big.WriteBuffer(bytes.data(), int32_t(bytes.size()));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  EXPECT_THROW(big.SaveToFile(path), Exception);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(read_all(), "old contents");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1) << "a partial copy was left beside the file";

  big.SaveToFile(path);
  EXPECT_EQ(read_all(), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Definition files and the settings hive name their permissions: a wide umask
// and a wider old file must not leak into the new one, and the bytes are all there.
TEST(ReplaceFileContents, GivenModeHoldsWhateverTheOldFileHad) {
  const TTempFolder temp("orv_replace_");
  const std::string folder = temp.Path();
  const std::string path = std::string(folder) + "/defs.orv";
  ReplaceFileContents(path, "first");
  ::chmod(path.c_str(), 0666);
  const mode_t old_mask = ::umask(0);
  const std::string bytes(100 * 1024, '\xE7');
  ReplaceFileContents(path, bytes, 0640);
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size())), bytes);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1) << "the file written aside was left behind";
}

// Reserved room keeps the content and the size; a library opened on first use
// names what is missing instead of ending the program.
TEST(TMemoryStream, ReserveKeepsContentAndSize) {
  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  m.Reserve(1 << 20);
  EXPECT_EQ(m.Size(), 3);
  EXPECT_EQ(m.Position(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 3), "abc");
  m.WriteBuffer("de", 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5), "abcde");
}

TEST(LazyLibrary, MissingLibraryOrFunctionIsAnError) {
  EXPECT_THROW(OpenLazyLibrary("liborv_no_such_library.so.9"), ELazyLibraryError);
  void* libc = OpenLazyLibrary("libc.so.6");
  EXPECT_NE(LazyLibrarySymbol(libc, "libc.so.6", "strlen"), nullptr);
  try {
    LazyLibrarySymbol(libc, "libc.so.6", "orv_no_such_function");
    ADD_FAILURE() << "no error";
  } catch (const ELazyLibraryError& e) {
    EXPECT_NE(e.Message().find("orv_no_such_function"), std::string::npos) << e.Message();
  }
}
