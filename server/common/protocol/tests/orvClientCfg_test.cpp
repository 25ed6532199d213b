#include "server/common/protocol/orvClientCfg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/registry.h"
#include "testing/temp_dir.h"
#include "testing/trace_mutexes.h"

namespace {

class ClientCfg : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ORV_HOST_PROGRAM", Path("desktop.exe").c_str(), 1);
    setenv("ORV_REGISTRY_DIR", Path("hive").c_str(), 1);
  }
  void TearDown() override {
    TorvClientCfg::Clear();
    RemoveTraceMutexes();
    unsetenv("ORV_HOST_PROGRAM");
    unsetenv("ORV_REGISTRY_DIR");
    TempDirTest::TearDown();
  }
  void Registry(std::initializer_list<std::pair<const char*, const char*>> values) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
    for (auto& [k, v] : values) reg.WriteString(k, v);
  }
  void Ini(const std::string& text) { std::ofstream(Path("orvclient.ini")) << text; }
};

TEST_F(ClientCfg, DefaultsWithoutRegistryOrIni) {
  TorvClientCfg::Load();
  EXPECT_FALSE(TorvClientCfg::Debug());
  EXPECT_EQ(TorvClientCfg::ForceAddress(), "");
  EXPECT_FALSE(TorvClientCfg::RequestCompression());
  EXPECT_EQ(TorvClientCfg::Timeout(), 600000);
  EXPECT_EQ(TorvClientCfg::UserTimeout(), 1800000);
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT"));  // reading creates nothing
}

TEST_F(ClientCfg, IniKeysReplaceOnlyWhatTheySet) {
  Registry({{"DEBUG", "1"}, {"FORCEADDRESS", "loc1;loc2"}, {"REQUESTCOMPRESSION", "2"}, {"TIMEOUT", "1000"}});
  Ini("[OTHER]\nTIMEOUT=7\n[CLIENT]\nTIMEOUT=5000\n");
  TorvClientCfg::Load();
  EXPECT_TRUE(TorvClientCfg::Debug());
  EXPECT_EQ(TorvClientCfg::ForceAddress(), "loc1;loc2");
  EXPECT_TRUE(TorvClientCfg::RequestCompression());  // any non-zero value
  EXPECT_EQ(TorvClientCfg::Timeout(), 5000);
  EXPECT_EQ(TorvClientCfg::UserTimeout(), 1800000);
}

// The locator's broadcast: on by default to 255.255.255.255 (an empty
// address) on port 6015; the ini wins over the registry; a port that is no
// port keeps the default.
TEST_F(ClientCfg, BroadcastSettings) {
  TorvClientCfg::Load();
  EXPECT_TRUE(TorvClientCfg::Broadcast());
  EXPECT_EQ(TorvClientCfg::BroadcastAddress(), "");
  EXPECT_EQ(TorvClientCfg::BroadcastPort(), 6015);

  Registry({{"BROADCAST", "0"}, {"BROADCASTADDRESS", "127.0.0.1"}, {"BROADCASTPORT", "7015"}});
  TorvClientCfg::Load();
  EXPECT_FALSE(TorvClientCfg::Broadcast());
  EXPECT_EQ(TorvClientCfg::BroadcastAddress(), "127.0.0.1");
  EXPECT_EQ(TorvClientCfg::BroadcastPort(), 7015);

  struct {
    const char* ini;
    bool on;
    uint16_t port;
  } cases[] = {
      {"[CLIENT]\nBROADCAST=1\n", true, 7015},
      {"[CLIENT]\nBROADCASTPORT=70000\n", false, 6015},
      {"[CLIENT]\nBROADCASTPORT=0\n", false, 6015},
      {"[CLIENT]\nBROADCASTPORT=x\n", false, 7015},
  };
  for (const auto& c : cases) {
    Ini(c.ini);
    TorvClientCfg::Load();
    EXPECT_EQ(TorvClientCfg::Broadcast(), c.on) << c.ini;
    EXPECT_EQ(TorvClientCfg::BroadcastPort(), c.port) << c.ini;
  }
}

TEST_F(ClientCfg, UserTimeoutZeroMeansTheDefault) {
  Registry({{"USERTIMEOUT", "0"}});
  TorvClientCfg::Load();
  EXPECT_EQ(TorvClientCfg::UserTimeout(), 1800000);

  Registry({{"USERTIMEOUT", "60000"}, {"DEBUG", "1"}});
  Ini("[client]\nusertimeout=0\nDEBUG=0\nTIMEOUT=abc\n");
  TorvClientCfg::Load();
  EXPECT_EQ(TorvClientCfg::UserTimeout(), 1800000);
  EXPECT_FALSE(TorvClientCfg::Debug());
  EXPECT_EQ(TorvClientCfg::Timeout(), 600000);  // not a number: the default
}

TEST_F(ClientCfg, EmptyOrUnreadableIniNumbersKeepTheRegistryValue) {
  Registry({{"DEBUG", "1"}, {"REQUESTCOMPRESSION", "1"}, {"TIMEOUT", "1000"}, {"USERTIMEOUT", "60000"}});
  Ini("[CLIENT]\nDEBUG=\nREQUESTCOMPRESSION=x\nTIMEOUT=abc\nUSERTIMEOUT=\n");
  TorvClientCfg::Load();
  EXPECT_TRUE(TorvClientCfg::Debug());
  EXPECT_TRUE(TorvClientCfg::RequestCompression());
  EXPECT_EQ(TorvClientCfg::Timeout(), 1000);
  EXPECT_EQ(TorvClientCfg::UserTimeout(), 60000);
}

// The credential is kept between calls, yet every change of its file shows on
// the next call: a new secret written in place or renamed over it, the file
// made readable by others, removed, or replaced by a link.
TEST_F(ClientCfg, TheCredentialFollowsItsFile) {
  const std::string file = Path("credential");
  Registry({{"CREDENTIALFILE", file.c_str()}});
  TorvClientCfg::Load();
  auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
    ::chmod(path.c_str(), 0600);
  };
  EXPECT_EQ(TorvClientCfg::Credential(), "");  // no file yet
  write(file, "aaaa\n");
  EXPECT_EQ(TorvClientCfg::Credential(), "aaaa");
  EXPECT_EQ(TorvClientCfg::Credential(), "aaaa");
  write(file, "bbbb\n");  // same size, same file
  EXPECT_EQ(TorvClientCfg::Credential(), "bbbb");
  write(Path("next"), "cccc\n");
  ASSERT_EQ(::rename(Path("next").c_str(), file.c_str()), 0);
  EXPECT_EQ(TorvClientCfg::Credential(), "cccc");
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(TorvClientCfg::Credential(), "");
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(TorvClientCfg::Credential(), "cccc");
  ::unlink(file.c_str());
  EXPECT_EQ(TorvClientCfg::Credential(), "");
  write(Path("target"), "dddd\n");
  ASSERT_EQ(::symlink(Path("target").c_str(), file.c_str()), 0);
  EXPECT_EQ(TorvClientCfg::Credential(), "");  // a link is never followed
}

// A file left alone for seconds is looked at less often, yet a change to it
// (a new secret written in place, the file removed) shows within a second: at
// the first call a second after the last look. The clock only ever runs
// longer on a loaded machine, which changes nothing of what is checked.
TEST_F(ClientCfg, AChangeToASettledCredentialFileShowsWithinASecond) {
  using namespace std::chrono;
  const std::string file = Path("credential");
  Registry({{"CREDENTIALFILE", file.c_str()}});
  TorvClientCfg::Load();
  auto write = [&](const std::string& text) {
    std::ofstream(file, std::ios::trunc) << text;
    ::chmod(file.c_str(), 0600);
  };
  // Two calls on a settled file: the second finds it settled and looks again
  // only a second later; the moment after it is the latest a look was made.
  auto settled_as = [](const std::string& expected) {
    std::this_thread::sleep_for(milliseconds(2300));  // older than the file system's clock steps
    EXPECT_EQ(TorvClientCfg::Credential(), expected);
    EXPECT_EQ(TorvClientCfg::Credential(), expected);
    return steady_clock::now();
  };
  auto a_second_after = [](steady_clock::time_point last_look) {
    std::this_thread::sleep_until(last_look + milliseconds(1001));
  };
  write("aaaa\n");
  auto last_look = settled_as("aaaa");
  write("bbbb\n");
  a_second_after(last_look);
  EXPECT_EQ(TorvClientCfg::Credential(), "bbbb");
  last_look = settled_as("bbbb");
  ::unlink(file.c_str());
  a_second_after(last_look);
  EXPECT_EQ(TorvClientCfg::Credential(), "");
}

}  // namespace
