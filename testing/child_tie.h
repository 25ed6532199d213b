#pragma once
// A program started by a test or a bench (a server, a desktop) ends with the
// program that started it, however that ends (a crash or kill -9 too), and
// the starter's folder does not stay behind them either.
//
// - The child asks, between fork and exec, to be killed when the thread that
//   started it ends (PR_SET_PDEATHSIG), and ends at once should the starter
//   have gone before it asked. Start the child from a thread that outlives
//   it: the starter's main thread, or one that waits for it.
// - A keeper outside the starter's process tree and group (ctest kills the
//   group of a test past its time) holds one end of a socket pair; the
//   starter and its children alone hold the other. At its end of file, all
//   are gone without the starter having let the keeper go, and it removes
//   the starter's folder.
// The keeper is let go (it ends, removing nothing) when the tie is
// destroyed: once the children were waited for. A keeper that cannot be had
// is told in Problem(), for the starter to fail on (testing/tied_child.h
// fails the test); the children are tied all the same.
#include <fcntl.h>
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

class TChildTie {
public:
  // Folder: what the keeper removes; without one (null or empty) no keeper
  // is started.
  explicit TChildTie(const char* Folder) {
    if (!Folder || !*Folder) return;
    const std::string folder = Folder;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      problem_ = "no socket pair for the keeper of " + folder + ": " + std::strerror(errno);
      return;
    }
    // The shell that starts the keeper ends at once, so the keeper belongs
    // to no process of the starter's. A byte from the starter lets it go; an
    // end of file without one means the starter and its children are gone.
    const char* script =
        "{ [ -n \"$(head -c1 <&3)\" ] || rm -rf -- \"$1\" || { chmod -R u+rwx -- \"$1\"; rm -rf -- \"$1\"; }; } &";
    const char* argv[] = {"sh", "-c", script, "orv-keeper", folder.c_str(), nullptr};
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
      problem_ = "the keeper of " + folder + " did not start: " + std::strerror(rc);
      ::close(ends[0]);
      return;
    }
    while (::waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
    }
    hold_ = ends[0];
  }
  ~TChildTie() {
    if (hold_ < 0) return;
    (void)!::send(hold_, "r", 1, MSG_NOSIGNAL);
    ::close(hold_);
  }
  TChildTie(const TChildTie&) = delete;
  TChildTie& operator=(const TChildTie&) = delete;

  // Why the keeper could not be had; empty when it runs (or none was asked for).
  const std::string& Problem() const { return problem_; }

  // In the child, right after fork (before its exec, if any: async-signal-safe calls only).
  void InChild() const noexcept {
    if (hold_ >= 0) ::fcntl(hold_, F_SETFD, 0);  // the program holds the keeper's other end through its exec
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent_) ::_exit(127);  // the starter went before the child asked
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
  std::string problem_;
};
