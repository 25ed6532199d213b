// A server a test starts ends with the test program, however that ends
// (here kill -9, as a crash ends it), and the test's folder goes once both
// have gone: for each way the tests start one (testing/tied_child.h).
#include <QProcess>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tied_child.h"

namespace {

// A process known by a handle of its own: no other process takes its pid
// for it. (glibc's own wrappers lack C linkage in this release.)
int PidfdOpen(pid_t Pid) { return static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0)); }
void PidfdKill(int Pidfd) { ::syscall(SYS_pidfd_send_signal, Pidfd, SIGKILL, nullptr, 0); }

// How the killed test program tells its server's pid and its test's folder.
constexpr char kHeld[] = "held: ";

// Reads Fd up to a line starting with Prefix and returns that line's rest;
// what it read instead when Fd ended or went quiet for BoundMs (a guard
// against a hang only).
std::string ReadUpTo(int Fd, const std::string& Prefix, int BoundMs, bool& Found) {
  std::string all, line;
  Found = false;
  for (pollfd p{Fd, POLLIN, 0}; ::poll(&p, 1, BoundMs) == 1;) {
    char c;
    if (::read(Fd, &c, 1) != 1) break;
    all += c;
    if (c != '\n') {
      line += c;
    } else if (line.rfind(Prefix, 0) == 0) {
      Found = true;
      return line.substr(Prefix.size());
    } else {
      line.clear();
    }
  }
  return all;
}

// The test program that the case below kills, run by it only
// (ORV_KILLED_START names the way it starts its server): it starts
// `appserver serve` in its test's folder as the tests do, tells where, and
// waits for its input to end.
using KilledTestProgram = TempDirTest;

TEST_F(KilledTestProgram, StartsAServerAndWaits) {
  const char* how = std::getenv("ORV_KILLED_START");
  if (!how) GTEST_SKIP() << "run by TiedServer only";
  const std::string db = Path("erp.db"), credential = Path("credential");
  QProcess server;
  std::optional<TTiedChild> tie;
  pid_t pid = -1;
  if (std::string(how) == "StartServe") {
    std::string address;
    StartServe(server, db, {"--credential", QString::fromStdString(credential)}, address);
    ASSERT_FALSE(address.empty());
    pid = static_cast<pid_t>(server.processId());
  } else {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    tie.emplace();
    pid = tie->Spawn({std::string(ORV_BINARY_DIR) + "/bin/appserver", "--db", db, "serve", "--listen", "127.0.0.1:0",
                      "--no-locator", "--credential", credential},
                     out[1]);
    ::close(out[1]);
    bool listening = false;
    const std::string said = ReadUpTo(out[0], "listening on ", 300000, listening);
    ASSERT_TRUE(listening) << "appserver serve did not tell where it listens: " << said;
  }
  std::printf("%s%d %s\n", kHeld, static_cast<int>(pid), dir_.c_str());
  std::fflush(stdout);
  for (char c; ::read(0, &c, 1) > 0;) {
  }
}

class TiedServer : public ::testing::TestWithParam<const char*> {};

TEST_P(TiedServer, EndsWithTheTestProgramKilledAndItsFolderGoes) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t program = -1;
  {
    TScopedEnv env;
    env.Set("ORV_KILLED_START", GetParam());
    env.Set("ORV_TEST_FOLDER", nullptr);
    const char* argv[] = {"killed", "--gtest_filter=KilledTestProgram.*", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ASSERT_EQ(::posix_spawn(&program, "/proc/self/exe", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ::close(in[0]);
  ::close(out[1]);
  bool held = false;
  const std::string said = ReadUpTo(out[0], kHeld, 600000, held);
  std::istringstream told(said);
  int pid = -1;
  std::string folder;
  told >> pid >> folder;
  // Its server, and its folder watched for its going.
  const int server = held ? PidfdOpen(pid) : -1;
  const int watch = ::inotify_init1(IN_CLOEXEC);
  const bool watched = held && watch >= 0 && ::inotify_add_watch(watch, folder.c_str(), IN_DELETE_SELF) >= 0;
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  ::close(in[1]);
  ::close(out[0]);
  ASSERT_TRUE(held) << "the test program did not start its server: " << said;
  ASSERT_GE(server, 0) << "no server " << pid;
  ASSERT_TRUE(watched) << folder;

  // The bounds guard against a hang only: without the tie neither ever comes.
  pollfd ended{server, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 120000), 1) << "the server outlived the test program that started it";
  if (!(ended.revents & POLLIN)) {
    PidfdKill(server);
    ::poll(&ended, 1, -1);
  }
  ::close(server);
  pollfd removed{watch, POLLIN, 0};
  EXPECT_EQ(::poll(&removed, 1, 60000), 1) << folder << " stayed behind";
  ::close(watch);
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(folder, ec)) << folder;
  std::filesystem::remove_all(folder, ec);
}

INSTANTIATE_TEST_SUITE_P(EachStart, TiedServer, ::testing::Values("StartServe", "Spawn"));

}  // namespace
