#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/ini_file.h"
#include "platform/win/registry.h"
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
