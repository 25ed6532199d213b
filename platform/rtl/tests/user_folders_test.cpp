// Where the user's own folders are and what is refused on the way to them.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/rtl/user_folders.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

// Only absolute variables count; without HOME the account's own home folder
// from the password database, never a shared folder such as /tmp.
TEST(UserFolders, OnlyAbsoluteVariablesAndTheAccountsOwnHome) {
  const struct passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string account = pw->pw_dir;
  const std::string uid = std::to_string(::geteuid());
  const struct {
    const char* home;  // nullptr: not set
    const char* config;
    const char* cache;
    const char* tmp;
    std::string want_config, want_cache, want_temp;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, account + "/.config", account + "/.cache", "/tmp/orv-" + uid},
      {"", "", "", "", account + "/.config", account + "/.cache", "/tmp/orv-" + uid},
      {"relative", "cfg", "cache", "tmp", account + "/.config", account + "/.cache", "/tmp/orv-" + uid},
      {"/home/clerk", nullptr, nullptr, nullptr, "/home/clerk/.config", "/home/clerk/.cache", "/tmp/orv-" + uid},
      {"/home/clerk", "/srv/cfg", "/srv/cache", "/srv/tmp/", "/srv/cfg", "/srv/cache", "/srv/tmp/orv-" + uid},
  };
  for (const auto& c : cases) {
    TScopedEnv env;
    env.Set("HOME", c.home);
    env.Set("XDG_CONFIG_HOME", c.config);
    env.Set("XDG_CACHE_HOME", c.cache);
    env.Set("TMPDIR", c.tmp);
    SCOPED_TRACE(std::string(c.home ? c.home : "(no HOME)") + " " + (c.config ? c.config : "-"));
    EXPECT_EQ(UserConfigFolder(), c.want_config);
    EXPECT_EQ(UserCacheFolder(), c.want_cache);
    EXPECT_EQ(UserTempFolder(), c.want_temp);
  }
}

// A file is read only when it and its way pass: a missing one is told apart
// from a refused one, and a folder made private is checked as such.
TEST(UserFolders, ReadsOnlyPrivateFilesOnASafeWay) {
  const TTempFolder temp("orv_user_folders_");
  const std::string own = temp.Path("own");
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  std::ofstream(own + "/private") << "secret";
  ASSERT_EQ(::chmod((own + "/private").c_str(), 0600), 0);
  std::ofstream(own + "/shared") << "shared";
  ASSERT_EQ(::chmod((own + "/shared").c_str(), 0640), 0);
  const struct {
    std::string file;
    TUserFileRead want;
    const char* why;
  } cases[] = {
      {own + "/private", TUserFileRead::Read, ""},
      {own + "/missing", TUserFileRead::Missing, "it does not exist"},
      {own + "/no/such/file", TUserFileRead::Missing, "does not exist"},
      {own + "/shared", TUserFileRead::Refused, "other users may read or write it"},
      {own, TUserFileRead::Refused, "it is not a regular file"},
      {own + "/private/x", TUserFileRead::Refused, "is a link or not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string text, why;
    EXPECT_EQ(ReadUserFile(c.file, 1024, text, why), c.want);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(text, c.want == TUserFileRead::Read ? "secret" : "");
  }
  std::string text, why;
  EXPECT_EQ(ReadUserFile(own + "/private", 3, text, why), TUserFileRead::Refused);
  EXPECT_EQ(why, "it is larger than 3 bytes");

  EXPECT_TRUE(OpenUserFolder(own, 0, why)) << why;
  EXPECT_FALSE(OpenUserFolder(own, kPrivateFolder, why));
  EXPECT_NE(why.find("it must be private to this user"), std::string::npos) << why;
  EXPECT_TRUE(OpenUserFolder(own + "/made/private", kMakeFolders | kPrivateFolder, why)) << why;
  struct stat st {};
  ASSERT_EQ(::stat((own + "/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}
