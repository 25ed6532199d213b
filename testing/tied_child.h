#pragma once
// A program a test starts (a server, a desktop) ends with the test program,
// however the test program ends (a crash or kill -9 too), and the test's
// folder does not stay behind it either.
//
// - The child asks, between fork and exec, to be killed when the thread that
//   started it ends (PR_SET_PDEATHSIG), and ends at once should the test
//   program have gone before it asked. Start the child from a thread that
//   outlives it: the test's own, or one that waits for it.
// - A keeper outside the test's process tree and group (ctest kills the
//   group of a test past its time) holds one end of a socket pair; the test
//   program and the child alone hold the other. At its end of file, both
//   are gone without the test having let the keeper go, and it removes the
//   test's folder ($ORV_TEST_FOLDER, set by TempDirTest).
// The keeper is let go (it ends, removing nothing) when the tie is
// destroyed: once the child was waited for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

class TTiedChild {
public:
  TTiedChild() {
    const char* folder = std::getenv("ORV_TEST_FOLDER");
    if (!folder || !*folder) return;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      ADD_FAILURE() << "no socket pair for the keeper of " << folder << ": " << std::strerror(errno);
      return;
    }
    // The shell that starts the keeper ends at once, so the keeper belongs
    // to no process of the test's. A byte from the test lets it go; an end
    // of file without one means the test and the child are gone.
    const char* script =
        "{ [ -n \"$(head -c1 <&3)\" ] || rm -rf -- \"$1\" || { chmod -R u+rwx -- \"$1\"; rm -rf -- \"$1\"; }; } &";
    const char* argv[] = {"sh", "-c", script, "orv-keeper", folder, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t shell = -1;
    const int rc = ::posix_spawn(&shell, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (rc != 0) {
      ADD_FAILURE() << "the keeper of " << folder << " did not start: " << std::strerror(rc);
      ::close(ends[0]);
      return;
    }
    while (::waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
    }
    hold_ = ends[0];
  }
  ~TTiedChild() {
    if (hold_ < 0) return;
    (void)!::send(hold_, "r", 1, MSG_NOSIGNAL);
    ::close(hold_);
  }
  TTiedChild(const TTiedChild&) = delete;
  TTiedChild& operator=(const TTiedChild&) = delete;

  // In the child, between fork and exec (async-signal-safe calls only).
  void InChild() const noexcept {
    if (hold_ >= 0) ::fcntl(hold_, F_SETFD, 0);  // the program holds the keeper's other end through its exec
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent_) ::_exit(127);  // the test program went before the child asked
  }

  // Starts Argv (Argv[0] a full path) with Envp, its stdout on Out and its
  // stderr on Err where these are not -1; its pid, -1 when it could not be
  // made.
  pid_t Spawn(const std::vector<std::string>& Argv, int Out = -1, int Err = -1, char* const* Envp = environ) const {
    std::vector<char*> argv;
    for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if ((Out >= 0 && ::dup2(Out, 1) < 0) || (Err >= 0 && ::dup2(Err, 2) < 0)) ::_exit(127);
    InChild();
    ::execve(argv[0], argv.data(), Envp);
    ::_exit(127);
  }

private:
  pid_t parent_ = ::getpid();
  int hold_ = -1;
};
