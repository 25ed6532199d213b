// Where the user's own folders are and what is refused on the way to them.
#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rtl/user_folders.h"
#include "testing/account_objects.h"
#include "testing/own_group.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

// Stands in for the name-service modules: while set, every entry of the group
// and password databases is too large for any buffer (ERANGE at every size).
// A walk that asks on after that (a buffer grows to its cap in a dozen asks)
// ends the process at once with code 2, so a walk that never ends fails fast.
namespace {
std::atomic<bool> g_entries_never_fit{false};
std::atomic<int> g_asked_past_fit{0};
constexpr int kAsksAWalkMayMake = 200;

int EntryNeverFits() {
  if (++g_asked_past_fit > kAsksAWalkMayMake) std::_Exit(2);
  return ERANGE;
}

template <typename Fn>
Fn Next(const char* Name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, Name));
}
}  // namespace

extern "C" int getgrent_r(struct group* Entry, char* Buffer, size_t Size, struct group** Found) {
  if (g_entries_never_fit) {
    *Found = nullptr;
    return EntryNeverFits();
  }
  static const auto next = Next<int (*)(struct group*, char*, size_t, struct group**)>("getgrent_r");
  return next(Entry, Buffer, Size, Found);
}

extern "C" int getpwent_r(struct passwd* Entry, char* Buffer, size_t Size, struct passwd** Found) {
  if (g_entries_never_fit) {
    *Found = nullptr;
    return EntryNeverFits();
  }
  static const auto next = Next<int (*)(struct passwd*, char*, size_t, struct passwd**)>("getpwent_r");
  return next(Entry, Buffer, Size, Found);
}

// An entry that fits no buffer ends the walk over the databases, which then
// count as not read: the group may hold anyone, so it is not the user's own.
// In a process of its own, so that nothing read before is kept; a walk that
// asks on and on ends the process (code 2: EntryNeverFits), and the alarm ends
// one that hangs otherwise.
TEST(UserFolders, ADatabaseEntryThatFitsNoBufferEndsTheWalk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(60);
        g_entries_never_fit = true;
        const TGroupAccounts group = AccountsOfGroup(::getegid());
        const auto unknown = [](const std::vector<uid_t>& uids) {
          return std::find(uids.begin(), uids.end(), uid_t(-1)) != uids.end();
        };
        std::_Exit(unknown(group.Members) && unknown(group.Primary) && !IsUsersOwnGroup(group, ::geteuid()) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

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
    EXPECT_EQ(ReadUserFile(c.file, TUserFileKind::Secret, 1024, text, why), c.want);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(text, c.want == TUserFileRead::Read ? "secret" : "");
  }
  std::string text, why;
  EXPECT_EQ(ReadUserFile(own + "/private", TUserFileKind::Secret, 3, text, why), TUserFileRead::Refused);
  EXPECT_EQ(why, "it is larger than 3 bytes");

  EXPECT_TRUE(OpenUserFolder(own, 0, why)) << why;
  EXPECT_FALSE(OpenUserFolder(own, kPrivateFolder, why));
  EXPECT_NE(why.find("it must be private to this user"), std::string::npos) << why;
  EXPECT_TRUE(OpenUserFolder(own + "/made/private", kMakeFolders | kPrivateFolder, why)) << why;
  struct stat st {};
  ASSERT_EQ(::stat((own + "/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A file of settings holds no secret: others may read it, as a file made
// under the usual umask; one others may write is refused, a secret others
// may read is refused.
TEST(UserFolders, SettingsOthersMayReadButNotWrite) {
  const TTempFolder temp("orv_user_folders_");
  const std::string own = temp.Path("own");
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  const struct {
    mode_t mode;
    TUserFileKind kind;
    TUserFileRead want;
    const char* why;
  } cases[] = {
      {0644, TUserFileKind::Settings, TUserFileRead::Read, ""},
      {0640, TUserFileKind::Settings, TUserFileRead::Read, ""},
      {0600, TUserFileKind::Settings, TUserFileRead::Read, ""},
      {0646, TUserFileKind::Settings, TUserFileRead::Refused, "other users may write it"},
      {0666, TUserFileKind::Settings, TUserFileRead::Refused, "other users may write it"},
      {0644, TUserFileKind::Secret, TUserFileRead::Refused, "other users may read or write it"},
      {0640, TUserFileKind::Secret, TUserFileRead::Refused, "other users may read or write it"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = own + "/f" + std::to_string(n++);
    std::ofstream(file) << "x";
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    SCOPED_TRACE(std::to_string(c.mode) + (c.kind == TUserFileKind::Secret ? " secret" : " settings"));
    std::string text, why;
    EXPECT_EQ(ReadUserFile(file, c.kind, 1024, text, why), c.want) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// The group rule on what the group and password databases say: the user's
// own group is one only the user is in, listed or by primary group; a group
// someone else is in, or whose members cannot all be named, is others.
TEST(UserFolders, AGroupIsTheUsersOwnOnlyWhenNoOneElseIsInIt) {
  constexpr uid_t kUser = 1000, kOther = 1001, kUnknown = uid_t(-1);
  const struct {
    const char* what;
    TGroupAccounts group;
    bool own;
  } cases[] = {
      {"the user's primary group, no member listed", {true, {}, {kUser}}, true},
      {"the user listed alone", {true, {kUser}, {}}, true},
      {"the user's primary group listing the user", {true, {kUser}, {kUser}}, true},
      {"not in the group database", {false, {}, {kUser}}, false},
      {"no one is in it", {true, {}, {}}, false},
      {"another member listed", {true, {kUser, kOther}, {kUser}}, false},
      {"a member no account has", {true, {kUnknown}, {kUser}}, false},
      {"another account's primary group too", {true, {}, {kUser, kOther}}, false},
      {"another account's primary group, the user listed", {true, {kUser}, {kOther}}, false},
      {"a password database not read to its end", {true, {}, {kUser, kUnknown}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUsersOwnGroup(c.group, kUser), c.own) << c.what;
}

// Folders on the way that the user's own group may write in (as a umask of
// 002 makes them) are the user's; a group someone else is in is not. The
// group databases are the system's: the account running the test must have a
// group of its own, and giving a folder to another group needs root.
TEST(UserFolders, AFolderTheUsersOwnGroupMayWriteInIsTheUsers) {
  gid_t gid = 0;
  std::string skip;
  if (!OwnPrimaryGroup(gid, skip)) GTEST_SKIP() << skip;
  const TGroupAccounts accounts = AccountsOfGroup(gid);
  EXPECT_TRUE(accounts.Found);
  EXPECT_NE(std::find(accounts.Primary.begin(), accounts.Primary.end(), ::geteuid()), accounts.Primary.end());

  const TTempFolder temp("orv_user_folders_");
  const std::string config = temp.Path("config");
  ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
  ASSERT_EQ(::chown(config.c_str(), ::geteuid(), gid), 0);
  ASSERT_EQ(::chmod(config.c_str(), 0775), 0);
  const std::string file = config + "/settings";
  std::ofstream(file) << "x";
  ASSERT_EQ(::chown(file.c_str(), ::geteuid(), gid), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  std::string text, why;
  EXPECT_EQ(ReadUserFile(file, TUserFileKind::Settings, 1024, text, why), TUserFileRead::Read) << why;
  EXPECT_TRUE(OpenUserFolder(config + "/made", kMakeFolders, why)) << why;
  // A secret stays the user's alone, whoever the group is.
  ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
  EXPECT_EQ(ReadUserFile(file, TUserFileKind::Secret, 1024, text, why), TUserFileRead::Refused);

  // The same modes with a group another account is in.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another group needs root";
  constexpr gid_t kShared = 65534;  // the group of nobody, and of every account without one of its own
  if (AccountsInGroupFiles(kShared).size() < 2) GTEST_SKIP() << "group 65534 holds fewer than two accounts";
  ASSERT_EQ(::chown(file.c_str(), ::geteuid(), kShared), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  EXPECT_EQ(ReadUserFile(file, TUserFileKind::Settings, 1024, text, why), TUserFileRead::Refused);
  EXPECT_EQ(why, "other users may write it");
  ASSERT_EQ(::chown(file.c_str(), ::geteuid(), gid), 0);
  ASSERT_EQ(::chown(config.c_str(), ::geteuid(), kShared), 0);
  EXPECT_EQ(ReadUserFile(file, TUserFileKind::Settings, 1024, text, why), TUserFileRead::Refused);
  EXPECT_EQ(why, "other users may write in the folder " + config);
}

// Each reason is told to the user in Portuguese, the paths in the user's
// text; what no reason says (the system's message) is kept as it is.
TEST(UserFolders, ReasonsAreToldInPortuguese) {
  const struct {
    std::string why, user;
  } cases[] = {
      {"other users may write in the folder /home/jo\xC3\xA3o/.config",
       "outros usu\xE1rios podem gravar na pasta /home/jo\xE3o/.config"},
      {"the folder /srv/x belongs to another user (uid 1001)", "a pasta /srv/x pertence a outro usu\xE1rio (uid 1001)"},
      {"/a/b is a link or not a folder", "/a/b \xE9 um link ou n\xE3o \xE9 uma pasta"},
      {"/a/b is not a folder", "/a/b n\xE3o \xE9 uma pasta"},
      {"/a/b does not exist", "/a/b n\xE3o existe"},
      {"it does not exist", "o arquivo n\xE3o existe"},
      {"it is a link", "o arquivo \xE9 um link"},
      {"it is not a regular file", "n\xE3o \xE9 um arquivo comum"},
      {"it belongs to another user (uid 65534)", "o arquivo pertence a outro usu\xE1rio (uid 65534)"},
      {"other users may write it", "outros usu\xE1rios podem alterar o arquivo"},
      {"it is larger than 3 bytes", "o arquivo tem mais de 3 bytes"},
      {"/a/b: Permission denied", "/a/b: Permission denied"},
      {"Input/output error", "Input/output error"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserFileReasonForUser(c.why), c.user) << c.why;
}

namespace {
// A private mount namespace of a child process, with copies of the group and
// password files bound over the system's, switched case by case.
bool BindOver(const std::string& copy, const char* file) {
  ::umount2(file, MNT_DETACH);  // the case before's copy, if any
  return ::mount(copy.c_str(), file, nullptr, MS_BIND, nullptr) == 0;
}
}  // namespace

// The user's own group is read from every entry of its number: a second line
// for the gid that lists another account makes it others' (the user's 0775
// folder and 0664 file of settings are refused), as does one listing a name
// no account has; one listing only the user keeps it the user's. What the
// databases say is kept, and read again once their files change (each case
// binds other copies over them, in a private mount namespace).
TEST(UserFolders, EveryEntryOfTheUsersGroupIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding copies of the group and password files over them needs root";
  constexpr uid_t kUser = 65533;
  constexpr gid_t kGroup = 65533;
  const TTempFolder temp("orv_user_folders_");
  ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);  // the user reaches the folder below
  const std::string config = temp.Path("config"), settings = config + "/settings";
  ASSERT_EQ(::mkdir(config.c_str(), 0775), 0);
  ASSERT_EQ(::chmod(config.c_str(), 0775), 0);
  std::ofstream(settings) << "x";
  ASSERT_EQ(::chmod(settings.c_str(), 0664), 0);
  ASSERT_EQ(::chown(config.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chown(settings.c_str(), kUser, kGroup), 0);

  const auto slurp = [](const char* file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string passwd = slurp("/etc/passwd") + "orvown:x:65533:65533::/nonexistent:/usr/sbin/nologin\n" +
                             "orvother:x:65532:65532::/nonexistent:/usr/sbin/nologin\n";
  const std::string group = slurp("/etc/group") + "orvown:x:65533:\n";
  const struct {
    const char* what;
    std::string more_group;  // "": the system's files themselves
    std::string want;
  } cases[] = {
      {"the system's files: no such group", "", "refused: other users may write in the folder " + config},
      {"one entry, no one listed", group, "read"},
      {"a second entry listing another account", group + "orvshare:x:65533:orvother\n",
       "refused: other users may write in the folder " + config},
      {"a second entry listing the user", group + "orvshare:x:65533:orvown\n", "read"},
      {"a second entry listing a name no account has", group + "orvshare:x:65533:nosuchaccount\n",
       "refused: other users may write in the folder " + config},
      {"a third entry listing another account", group + "orvshare:x:65533:orvown\norvthird:x:65533:orvother\n",
       "refused: other users may write in the folder " + config},
  };
  std::vector<std::string> copies;
  for (size_t i = 0; i < std::size(cases); ++i) {
    copies.push_back(temp.Path("group" + std::to_string(i)));
    std::ofstream(copies.back()) << cases[i].more_group;
  }
  const std::string passwd_copy = temp.Path("passwd");
  std::ofstream(passwd_copy) << passwd;

  TAccountProcess child(::geteuid(), [&] {
    std::string said;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("no mount namespace of its own: ") + std::strerror(errno);
    // The user's side, with root kept as the saved id to bind the next copies.
    // It reaches the test's folder wherever the clone lies.
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(kGroup, kGroup, 0) != 0 ||
        ::setresuid(kUser, kUser, 0) != 0 || !ReachEveryFolder())
      return std::string("cannot act as the user: ") + std::strerror(errno);
    for (size_t i = 0; i < std::size(cases); ++i) {
      if (!cases[i].more_group.empty()) {
        if (::seteuid(0) != 0 || !BindOver(copies[i], "/etc/group") || !BindOver(passwd_copy, "/etc/passwd") ||
            ::seteuid(kUser) != 0 || !ReachEveryFolder())
          return said + "cannot bind the copies: " + std::strerror(errno);
      }
      std::string text, why;
      const TUserFileRead read = ReadUserFile(settings, TUserFileKind::Settings, 1024, text, why);
      said += std::string(cases[i].what) + ": " + (read == TUserFileRead::Read ? "read" : "refused: " + why) + "\n";
    }
    return said;
  });
  std::string said;
  ASSERT_TRUE(child.Said(said));
  std::string want;
  for (const auto& c : cases) want += std::string(c.what) + ": " + c.want + "\n";
  EXPECT_EQ(said, want);
}
