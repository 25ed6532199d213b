// The tests' private PostgreSQL belongs to the account that runs them: a
// folder another account made for it is refused with the reason, and left as
// it was (neither taken over nor changed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace {

class PgStart : public TempDirTest {};

TEST_F(PgStart, AFolderAnotherAccountMadeIsRefusedAndLeftAsItWas) {
  std::string theirs;
  if (::geteuid() == 0) {
    theirs = Path("theirs");
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  } else {
    // An ordinary account cannot give a folder away: one root made stands for it.
    theirs = "/tmp";
  }
  struct stat before {};
  ASSERT_EQ(::stat(theirs.c_str(), &before), 0);
  if (before.st_uid == ::geteuid()) GTEST_SKIP() << theirs << " is this account's own here";
  const std::string out = Path("out"), err = Path("err");
  const std::string command = "env -u ORV_PG_PORT ORV_PG_DIR='" + theirs + "' " ORV_SOURCE_DIR "/scripts/pg-start >" +
                              out + " 2>" + err;
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(Slurp(out), "");
  const std::string said = Slurp(err);
  EXPECT_EQ(said.rfind("pg-start: the folder " + theirs + " belongs to ", 0), 0u) << said;
  EXPECT_NE(said.find("set ORV_PG_DIR to a folder of your own"), std::string::npos) << said;
  struct stat after {};
  ASSERT_EQ(::stat(theirs.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_FALSE(std::filesystem::exists(theirs + "/data"));
}

}  // namespace
