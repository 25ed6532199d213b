// The process-information text: published by the host in a mapping only it
// created, read back bounded, and ignored when someone else made the object;
// no other account can take its name first.
#include "client/common/calls/process_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/win/shared_memory.h"
#include "testing/account_objects.h"
#include "testing/error_message.h"

namespace {

class ProcessInfo : public ::testing::Test {
protected:
  void SetUp() override { Cleanup(); }
  void TearDown() override { Cleanup(); }
  static void Cleanup() {
    WithdrawProcessInfo();
    ::unlink(Path().c_str());
  }
  static std::string Path() { return NamedObjectPath(ProcessInfoName()); }
  // An object made by someone else: mode, size and stored length as given.
  static void Plant(mode_t mode, uint32_t length, const std::string& text) {
    int fd = ::open(Path().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, mode);
    ASSERT_EQ(::ftruncate(fd, PROCESS_INFO_SIZE), 0);
    void* p = ::mmap(nullptr, PROCESS_INFO_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(p, MAP_FAILED);
    std::memcpy(p, &length, 4);
    std::memcpy(static_cast<char*>(p) + 4, text.data(), text.size());
    ::munmap(p, PROCESS_INFO_SIZE);
  }
};

TEST_F(ProcessInfo, PublishedTextIsReadBack) {
  EXPECT_EQ(ReadProcessInfoText(), "");  // no mapping: no text
  PublishProcessInfo("USUARIO=ana;FILIAL=1");
  EXPECT_EQ(ReadProcessInfoText(), "USUARIO=ana;FILIAL=1");
  PublishProcessInfo("curto");
  EXPECT_EQ(ReadProcessInfoText(), "curto");
  struct stat st {};
  int fd = ::open(Path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(MessageOf([] { PublishProcessInfo(std::string(PROCESS_INFO_MAX_TEXT + 1, 'x')); }),
            "Process information text too long");
  EXPECT_EQ(ReadProcessInfoText(), "curto");
}

TEST_F(ProcessInfo, AnObjectSomeoneElseMadeIsNeitherAdoptedNorTrusted) {
  Plant(0644, 5, "aberto");
  EXPECT_EQ(ReadProcessInfoText(), "");  // readable by others: not ours
  EXPECT_NE(MessageOf([] { PublishProcessInfo("x"); }), "<no error>");  // never adopted
  Cleanup();
  Plant(0600, 0xFFFFFFF0u, "longo");
  EXPECT_EQ(ReadProcessInfoText(), "");  // a length beyond the mapping reads as nothing
  Cleanup();
  Plant(0600, 4, "dado");
  EXPECT_EQ(ReadProcessInfoText(), "dado");
}

// The object found is kept mapped between reads: a text the host rewrites in
// it is read as it is now, an object removed reads as nothing, and one made
// again under the name is read anew (a missing object is looked for again a
// second after it was found missing, at once after the host publishes).
TEST_F(ProcessInfo, AKeptObjectFollowsTheHostsChanges) {
  Plant(0600, 3, "um!");
  EXPECT_EQ(ReadProcessInfoText(), "um!");
  {
    int fd = ::open(Path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* p = ::mmap(nullptr, PROCESS_INFO_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(p, MAP_FAILED);
    const uint32_t n = 5;
    std::memcpy(static_cast<char*>(p) + 4, "cinco", n);
    std::memcpy(p, &n, 4);
    ::munmap(p, PROCESS_INFO_SIZE);
  }
  EXPECT_EQ(ReadProcessInfoText(), "cinco");
  Cleanup();
  EXPECT_EQ(ReadProcessInfoText(), "");
  Plant(0600, 4, "dois");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(ReadProcessInfoText(), "dois");
  Cleanup();
  Plant(0644, 4, "tres");
  EXPECT_EQ(ReadProcessInfoText(), "");  // made again by someone else: not trusted
}

// Another account that made the name first, in the namespace every account
// may make names in (/dev/shm) and wherever else it can, stops nothing: the
// information is published and read back, and what it made is left alone.
TEST_F(ProcessInfo, ANameAnotherAccountMadeFirstStopsNoPublishing) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "acting as another account needs root";
  const TRemoveSharedNamespaceNames names{::geteuid(), {ProcessInfoName()}};
  const std::string path = Path();
  TAccountProcess other(kOtherAccount, [&] { return TakeNamesFirst(names.Victim, names.Names, {path}); });
  std::string made;
  ASSERT_TRUE(other.Said(made));
  EXPECT_NE(made.find("made " + SharedNamespaceName(names.Victim, names.Names[0]) + "\n"), std::string::npos) << made;
  EXPECT_NE(made.find("could not make " + path + ": Permission denied"), std::string::npos) << made;
  EXPECT_EQ(MessageOf([] { PublishProcessInfo("USUARIO=ana"); }), "<no error>");
  EXPECT_EQ(ReadProcessInfoText(), "USUARIO=ana");
}

}  // namespace
