/*
 * Starts a program with posix_spawn, then follows it by pid and, where the kernel gives one, by a
 * pidfd that poll can wait on. Waiting, stopping and destruction all go through Reap, which
 * collects the exit status once and keeps the result in ended_ and exit_code_. Signals are sent
 * only after Reap finds the child still uncollected, so a pid already given back is not signalled.
 */
#include "platform/win/process.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/rtl/oserror.h"

extern char** environ;

TChildProcess::TChildProcess(const std::vector<std::string>& argv, bool low_priority, bool detached) {
  if (argv.empty() || argv[0].empty()) RaiseLastOSError(ENOENT);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Only the standard descriptors reach the child, whatever the host left open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A child inherits blocked and ignored signals, so the empty mask and default actions let
  // SIGTERM from RequestStop work even when the host blocks or ignores it.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (low_priority) {
    sched_param sp{};
    flags |= POSIX_SPAWN_SETSCHEDULER;
    posix_spawnattr_setschedpolicy(&attr, SCHED_IDLE);
    posix_spawnattr_setschedparam(&attr, &sp);
  }
  if (detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, &attr, args.data(), environ);
  // Both are freed before the raise, which would skip them; posix_spawn returns its error code,
  // hence rc and not errno.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) RaiseLastOSError(rc);
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

TChildProcess::~TChildProcess() {
  Reap(false);
  if (pidfd_ >= 0) close(pidfd_);
}

bool TChildProcess::Reap(bool block) {
  if (ended_) return true;
  int status = 0;
  pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) {
    ended_ = true;
    if (forced_code_ >= 0) exit_code_ = forced_code_;
    else exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else if (r < 0 && errno == ECHILD) {
    ended_ = true;  // reaped elsewhere: nothing left to wait for
  }
  return ended_;
}

uint32_t TChildProcess::Wait(uint32_t timeout_ms) {
  if (Reap(false)) return WAIT_OBJECT_0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (timeout_ms != INFINITE && left <= 0) return Reap(false) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    int slice = timeout_ms == INFINITE ? -1 : static_cast<int>(left);
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      if (poll(&p, 1, slice) < 0 && errno != EINTR) return WAIT_FAILED;
    } else {
      // Without a pidfd the child is checked every 10 ms or less: a 25 ms wait sleeps about 10, 10
      // and 5.
      std::this_thread::sleep_for(std::chrono::milliseconds(slice < 0 || slice > 10 ? 10 : slice));
    }
    if (Reap(false)) return WAIT_OBJECT_0;
  }
}

void TChildProcess::RequestStop() {
  if (!Reap(false)) kill(pid_, SIGTERM);
}

void TChildProcess::Terminate(int exit_code) {
  if (Reap(false)) return;
  // Set before the kill, so that Reap reports this code in place of 137 (128 + 9 for SIGKILL).
  forced_code_ = exit_code;
  kill(pid_, SIGKILL);
  Reap(true);
}
