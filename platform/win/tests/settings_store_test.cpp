#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/user_folders.h"
#include "platform/win/ini_file.h"
#include "platform/win/registry.h"
#include "testing/fifo_watch.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {
class SettingsStore : public RegistryDirTest {};
}  // namespace

TEST_F(SettingsStore, IniFileWritesKeysInPlaceAndKeepsTheRest) {
  std::ofstream(dir_ + "/d.upd") << "; kept\r\n[Attributes]\r\nCheckSum=1\r\nAge = 2\r\n[files]\r\na=\r\nb=\r\n";
  TIniFile ini(dir_ + "/d.upd");
  ini.WriteString("attributes", "age", "7");        // replaced where it stood
  ini.WriteString("Attributes", "Exists", "0");     // added to its section
  ini.WriteString("New", "GlobalVersion", "v2");    // a new section at the end
  ini.EraseKey("files", "A");
  EXPECT_EQ(Slurp(dir_ + "/d.upd"), "; kept\r\n[Attributes]\r\nCheckSum=1\r\nage=7\r\nExists=0\r\n[files]\r\nb=\r\n"
                                    "[New]\r\nGlobalVersion=v2\r\n");
  EXPECT_EQ(ini.ReadSection("FILES"), std::vector<std::string>{"b"});
  EXPECT_TRUE(ini.ReadSection("none").empty());
  EXPECT_FALSE(ini.ReadBool("Attributes", "Exists", true));
  EXPECT_TRUE(ini.ReadBool("Attributes", "CheckSum", false));
  EXPECT_TRUE(ini.ReadBool("Attributes", "Missing", true));
  // A file that did not exist is made private.
  TIniFile fresh(dir_ + "/new.ini");
  fresh.WriteBool("S", "K", true);
  struct stat st{};
  ASSERT_EQ(stat((dir_ + "/new.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fresh.ReadBool("s", "k", false));
}

TEST_F(SettingsStore, IniFileSectionsAndKeys) {
  std::ofstream(dir_ + "/orvserver.ini") << "; comment\r\n[Other]\r\nRangeStart=9\r\n"
                                            "[nsulib]\r\n  rangestart = 10 \r\nCounterPath=\"/srv/c d\"\r\nEmpty=\r\n";
  TIniFile ini(dir_ + "/orvserver.ini");
  EXPECT_EQ(ini.ReadString("NSULIB", "RangeStart", "x"), "10");
  EXPECT_EQ(ini.ReadString("NSULIB", "CounterPath", ""), "/srv/c d");
  EXPECT_EQ(ini.ReadString("NSULIB", "Empty", "x"), "");
  EXPECT_EQ(ini.ReadString("NSULIB", "RangeEnd", "def"), "def");
  EXPECT_EQ(ini.ReadString("Missing", "RangeStart", "def"), "def");
  EXPECT_EQ(TIniFile(dir_ + "/none.ini").ReadString("NSULIB", "RangeStart", "def"), "def");
}

TEST_F(SettingsStore, RegistryHiveIsAPrivateFile) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\NSULIB", false));
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\NSULIB", true));
  EXPECT_FALSE(reg.ValueExists("RangeStart"));
  reg.WriteString("RangeStart", "100");
  reg.WriteString("CounterPath", "C:\\Cont=ador\n%20[x]");
  TRegistry again;
  ASSERT_TRUE(again.OpenKey("software\\kestran\\braq\\nsulib\\", false));
  EXPECT_TRUE(again.ValueExists("rangestart"));
  EXPECT_EQ(again.ReadString("RANGESTART"), "100");
  EXPECT_EQ(again.ReadString("CounterPath"), "C:\\Cont=ador\n%20[x]");
  EXPECT_EQ(again.ReadString("Missing"), "");
  EXPECT_TRUE(again.KeyExists("SOFTWARE\\KESTRAN\\BRAQ\\NSULIB"));
  EXPECT_FALSE(again.KeyExists("SOFTWARE\\KESTRAN"));

  struct stat st {};
  ASSERT_EQ(stat(TRegistry::HiveFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(TRegistry::HiveFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsStore, RegistrySubkeysAreListedOnceAndDeletedWithTheirOwn) {
  TRegistry reg;
  for (const char* key : {"SOFTWARE\\K\\CACHE\\b", "SOFTWARE\\K\\CACHE\\A\\deep",
                          "SOFTWARE\\K\\CACHEX\\c", "SOFTWARE\\K\\CACHE\\b\\x"})
    ASSERT_TRUE(reg.OpenKey(key, true));
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\K\\CACHE", true));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"A", "b"}));  // "b" once for its two keys
  EXPECT_TRUE(reg.DeleteKey("B"));
  EXPECT_FALSE(reg.DeleteKey("B"));
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\K\\CACHE\\b\\x"));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\K\\CACHEX\\c"));  // a key whose name only begins alike stays
}

// Writers and deleters in several processes at once: every write survives and
// every deleted value stays deleted.
// A hive written a while ago is kept parsed between reads: every later change
// is still seen, whether another process rewrites the hive, a file is renamed
// over it or it is edited in place to the same size.
TEST_F(SettingsStore, RegistryReadsSeeEveryChangeOfAnOldHive) {
  const char* key = "SOFTWARE\\KESTRAN\\ORV";
  const std::string file = TRegistry::HiveFile();
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString("Nivel", "1");
  }
  sleep(4);  // older than any file system's time step: the parsed hive is kept
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(key, false));
  EXPECT_EQ(reg.ReadString("Nivel"), "1");
  EXPECT_EQ(reg.ReadString("Nivel"), "1");

  // Edited in place, same size.
  std::string text = Slurp(file);
  ASSERT_NE(text.find("Nivel=1"), std::string::npos);
  text.replace(text.find("Nivel=1"), 7, "Nivel=2");
  {
    std::fstream in_place(file, std::ios::in | std::ios::out | std::ios::binary);
    in_place << text;
  }
  EXPECT_EQ(reg.ReadString("Nivel"), "2");

  // Rewritten by another process.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TRegistry other;
    _exit(other.OpenKey(key, false) ? (other.WriteString("Nivel", "3"), 0) : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(reg.ReadString("Nivel"), "3");

  // Another file renamed over it, and the hive removed.
  text.replace(text.find("Nivel=2"), 7, "Nivel=4");
  std::ofstream(file + ".new") << text;
  ASSERT_EQ(::chmod((file + ".new").c_str(), 0600), 0);
  ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
  EXPECT_EQ(reg.ReadString("Nivel"), "4");
  ASSERT_EQ(std::remove(file.c_str()), 0);
  EXPECT_FALSE(reg.ValueExists("Nivel"));
  EXPECT_FALSE(reg.KeyExists(key));
}

TEST_F(SettingsStore, RegistryKeepsTheChangesOfConcurrentProcesses) {
  constexpr int kWriters = 4, kDeleters = 2, kValues = 50;
  const char* key = "SOFTWARE\\KESTRAN\\ORV";
  auto name = [](char kind, int p, int i) { return kind + std::to_string(p) + "_" + std::to_string(i); };
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, true));
    for (int d = 0; d < kDeleters; ++d)
      for (int i = 0; i < kValues; ++i) reg.WriteString(name('D', d, i), "x");
  }
  std::vector<pid_t> children;
  for (int p = 0; p < kWriters + kDeleters; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      try {
        TRegistry reg;
        if (!reg.OpenKey(key, true)) code = 1;
        for (int i = 0; i < kValues && code == 0; ++i) {
          if (p < kWriters) reg.WriteString(name('V', p, i), std::to_string(i));
          else if (!reg.DeleteValue(name('D', p - kWriters, i))) code = 3;
        }
      } catch (...) {
        code = 2;
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(key, false));
  int written = 0, left = 0;
  for (int i = 0; i < kValues; ++i) {
    for (int p = 0; p < kWriters; ++p) written += reg.ValueExists(name('V', p, i));
    for (int d = 0; d < kDeleters; ++d) left += reg.ValueExists(name('D', d, i));
  }
  EXPECT_EQ(written, kWriters * kValues);
  EXPECT_EQ(left, 0);
}

namespace {
const char kClientKey[] = "SOFTWARE\\KESTRAN\\BRAQ\\CLIENT";
// Settings another user would plant: their own server, which the user's
// client would send its credential to.
const char kPlanted[] = "[SOFTWARE\\KESTRAN\\BRAQ\\CLIENT]\nFORCEADDRESS=10.9.9.9:6016\n";
}  // namespace

// A hive that another user could have put in place or change, or that is no
// regular file of the user's, is never used: reading it finds nothing (every
// setting at its default), says why once on stderr and keeps it for the user
// in Portuguese; a change raises saying the same and leaves the hive as it was. A named pipe there is never opened, so
// no reader waits on it. Giving a folder or file to another account needs root; those cases are skipped otherwise.
TEST_F(SettingsStore, AHiveOthersCouldHavePlantedIsNeverUsed) {
  constexpr uid_t kOther = 65534;
  const bool root = ::geteuid() == 0;
  const std::string own = Path("own");  // a private folder of the user's, holding each case's hive folder
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  auto write = [](const std::string& file, mode_t mode) {
    std::ofstream(file) << kPlanted;
    return ::chmod(file.c_str(), mode) == 0;
  };
  const struct {
    const char* what;
    bool needs_root;
    // Makes the case's hive in `hive` (a folder path to create); false on a failure.
    std::function<bool(const std::string& hive)> make;
    const char* why;
  } cases[] = {
      {"a folder another user owns", true,
       [&](const std::string& hive) {
         return ::mkdir(hive.c_str(), 0755) == 0 && write(hive + "/HKEY_CURRENT_USER", 0600) &&
                ::chown((hive + "/HKEY_CURRENT_USER").c_str(), kOther, kOther) == 0 &&
                ::chown(hive.c_str(), kOther, kOther) == 0;
       },
       "belongs to another user (uid 65534)"},
      {"a folder others may write in", false,
       [&](const std::string& hive) {
         return ::mkdir(hive.c_str(), 0700) == 0 && ::chmod(hive.c_str(), 0777) == 0 &&
                write(hive + "/HKEY_CURRENT_USER", 0600);
       },
       "other users may write in the folder"},
      {"a file another user owns", true,
       [&](const std::string& hive) {
         return ::mkdir(hive.c_str(), 0700) == 0 && write(hive + "/HKEY_CURRENT_USER", 0600) &&
                ::chown((hive + "/HKEY_CURRENT_USER").c_str(), kOther, kOther) == 0;
       },
       "it belongs to another user (uid 65534)"},
      {"a file others may write", false,
       [&](const std::string& hive) {
         return ::mkdir(hive.c_str(), 0700) == 0 && write(hive + "/HKEY_CURRENT_USER", 0646);
       },
       "other users may write it"},
      {"a file a group of others may write", true,
       [&](const std::string& hive) {
         return ::mkdir(hive.c_str(), 0700) == 0 && write(hive + "/HKEY_CURRENT_USER", 0664) &&
                ::chown((hive + "/HKEY_CURRENT_USER").c_str(), ::geteuid(), kOther) == 0;
       },
       "other users may write it"},
      {"a link", false,
       [&](const std::string& hive) {
         return ::mkdir(hive.c_str(), 0700) == 0 && write(hive + "/target", 0600) &&
                ::symlink((hive + "/target").c_str(), (hive + "/HKEY_CURRENT_USER").c_str()) == 0;
       },
       "it is a link"},
      {"a named pipe", false,
       [&](const std::string& hive) {
         return ::mkdir(hive.c_str(), 0700) == 0 && ::mkfifo((hive + "/HKEY_CURRENT_USER").c_str(), 0600) == 0;
       },
       "it is not a regular file"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;
    const std::string hive = own + "/hive" + std::to_string(n++);
    ASSERT_TRUE(c.make(hive));
    TScopedEnv env;
    env.Set("ORV_REGISTRY_DIR", hive);
    const std::string file = hive + "/HKEY_CURRENT_USER";
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);

    testing::internal::CaptureStderr();
    auto read = std::async(std::launch::async, [] {
      TRegistry reg;
      const bool opened = reg.OpenKey(kClientKey, false);
      TRegistry again;
      return std::make_pair(opened || again.KeyExists(kClientKey), reg.ReadString("FORCEADDRESS"));
    });
    EXPECT_FALSE(OpenedFifoWhileWaiting(read, file)) << "the reader opened the pipe and waited for a writer";
    const auto [found, address] = read.get();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(found);
    EXPECT_EQ(address, "");
    const std::string refused = TRegistry::Refused();
    EXPECT_EQ(refused.rfind("The settings in " + file + " are not used: ", 0), 0u) << refused;
    EXPECT_NE(refused.find(c.why), std::string::npos) << refused;
    EXPECT_EQ(said, refused + "\n");

    // Kept for the user, in Portuguese: the file and why.
    const std::string for_user = TRegistry::RefusedForUser();
    const std::string reason = UserFileReasonForUser(refused.substr(refused.find(" are not used: ") + 15));
    EXPECT_EQ(for_user.rfind("As configura\xE7\xF5"
                             "es em " +
                                 file + " n\xE3o s\xE3o usadas: " + reason + ". ",
                             0),
              0u)
        << for_user;

    // A change raises telling the user why; what is there stays as it was.
    testing::internal::CaptureStderr();
    TRegistry writer;
    auto write_key = std::async(std::launch::async, [&] {
      try {
        writer.OpenKey(kClientKey, true);
      } catch (const Exception& e) {
        return e.Message();
      }
      return std::string("no error");
    });
    EXPECT_FALSE(OpenedFifoWhileWaiting(write_key, file)) << "the writer opened the pipe and waited for a writer";
    const std::string raised = write_key.get();
    EXPECT_EQ(raised.rfind("As configura\xE7\xF5"
                           "es ",
                           0),
              0u)
        << raised;
    EXPECT_NE(raised.find(reason), std::string::npos) << raised;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said once";
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  }
}

// Where the hive is: $ORV_REGISTRY_DIR, then an absolute XDG_CONFIG_HOME,
// then the home from HOME or else from the password database. A relative
// variable is no folder: it is ignored, and a hive planted where it would
// lead from the current folder is never read.
TEST_F(SettingsStore, TheHiveIsOnlyInTheUsersOwnFolders) {
  const struct passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string account = pw->pw_dir;
  const std::string home = Path("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  const struct {
    const char* registry;  // nullptr: not set
    const char* config;
    const char* home;
    std::string folder;
  } cases[] = {
      {nullptr, nullptr, nullptr, account + "/.config/orv-registry"},
      {nullptr, nullptr, "", account + "/.config/orv-registry"},
      {nullptr, "cfg", nullptr, account + "/.config/orv-registry"},
      {nullptr, "cfg", home.c_str(), home + "/.config/orv-registry"},
      {nullptr, "/srv/cfg", home.c_str(), "/srv/cfg/orv-registry"},
      {"hive", nullptr, home.c_str(), home + "/.config/orv-registry"},
      {"/srv/hive", "/srv/cfg", home.c_str(), "/srv/hive"},
  };
  for (const auto& c : cases) {
    TScopedEnv env;
    env.Set("ORV_REGISTRY_DIR", c.registry);
    env.Set("XDG_CONFIG_HOME", c.config);
    env.Set("HOME", c.home);
    EXPECT_EQ(TRegistry::HiveFolder(), c.folder) << (c.registry ? c.registry : "-") << " " << (c.config ? c.config : "-")
                                                 << " " << (c.home ? c.home : "-");
  }

  // A hive planted at the relative XDG_CONFIG_HOME, from the current folder.
  ASSERT_TRUE(std::filesystem::create_directories(Path("cfg/orv-registry")));
  ::chmod(Path("cfg/orv-registry").c_str(), 0700);
  std::ofstream(Path("cfg/orv-registry/HKEY_CURRENT_USER")) << kPlanted;
  ::chmod(Path("cfg/orv-registry/HKEY_CURRENT_USER").c_str(), 0600);
  {
    const std::filesystem::path cwd = std::filesystem::current_path();
    struct TBack {
      std::filesystem::path to;
      ~TBack() { std::filesystem::current_path(to); }
    } back{cwd};
    std::filesystem::current_path(dir_);
    TScopedEnv env;
    env.Set("ORV_REGISTRY_DIR", nullptr);
    env.Set("XDG_CONFIG_HOME", "cfg");
    env.Set("HOME", home);
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey(kClientKey, false));
    EXPECT_TRUE(reg.OpenKey(kClientKey, true));
    EXPECT_EQ(reg.ReadString("FORCEADDRESS"), "");
    reg.WriteString("TIMEOUT", "5000");
  }
  EXPECT_EQ(Slurp(Path("cfg/orv-registry/HKEY_CURRENT_USER")), kPlanted);
  EXPECT_NE(Slurp(home + "/.config/orv-registry/HKEY_CURRENT_USER").find("TIMEOUT=5000"), std::string::npos);
}

// A hive others may only read holds no secret and is used, as a file made by
// hand under the usual umask: its settings are read and a change is kept.
TEST_F(SettingsStore, AHiveOthersMayOnlyReadIsUsed) {
  for (const mode_t mode : {mode_t(0644), mode_t(0640)}) {
    SCOPED_TRACE(mode);
    const std::string hive = Path("readable" + std::to_string(mode));
    ASSERT_EQ(::mkdir(hive.c_str(), 0755), 0);
    const std::string file = hive + "/HKEY_CURRENT_USER";
    std::ofstream(file) << kPlanted;
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    TScopedEnv env;
    env.Set("ORV_REGISTRY_DIR", hive);
    testing::internal::CaptureStderr();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kClientKey, false));
    EXPECT_EQ(reg.ReadString("FORCEADDRESS"), "10.9.9.9:6016");
    reg.WriteString("TIMEOUT", "5000");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(TRegistry::Refused(), "");
    EXPECT_EQ(TRegistry::RefusedForUser(), "");
    TRegistry again;
    ASSERT_TRUE(again.OpenKey(kClientKey, false));
    EXPECT_EQ(again.ReadString("TIMEOUT"), "5000");
    EXPECT_EQ(again.ReadString("FORCEADDRESS"), "10.9.9.9:6016");
  }
}
