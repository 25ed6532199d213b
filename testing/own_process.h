#pragma once
// A case that needs a process no earlier case has touched (it loads a library
// that keeps what it read at its first load for the life of the process) runs
// in a process of its own: the test program started again for that case
// alone, whose result becomes the case's. So the case passes or fails alike
// whether the program runs whole or one suite at a time, and what that
// library read stays out of the cases after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "testing/tied_child.h"

// True in the process started for the current case. Anywhere else it starts
// that process and waits for its end: the case fails with what it printed
// when it failed and is skipped when it skipped; then false, and the case
// does nothing more here.
inline bool InOwnProcess() {
  constexpr std::string_view kMark = "ORV_OWN_PROCESS_CASE=";
  const ::testing::TestInfo& info = *::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info.test_suite_name()) + "." + info.name();
  if (const char* mark = std::getenv("ORV_OWN_PROCESS_CASE"); mark && name == mark) return true;

  // gtest's settings from the environment (a report file above all) belong
  // to this run; the other runs the case alone.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "GTEST_", 6) != 0 && std::string_view(*e).substr(0, kMark.size()) != kMark)
      env.emplace_back(*e);
  env.push_back(std::string(kMark) + name);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the process of " << name << ": " << std::strerror(errno);
    return false;
  }
  TTiedChild tie;
  const pid_t pid = tie.Spawn({"/proc/self/exe", "--gtest_filter=" + name}, out[1], out[1], envp.data());
  const int spawn_error = errno;
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    ADD_FAILURE() << "the process of " << name << " did not start: " << std::strerror(spawn_error);
    return false;
  }
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n > 0)
      said.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return false;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    // Its reasons, as the program's main lists them.
    std::string reasons;
    for (size_t at = said.find("skipped: "); at != std::string::npos; at = said.find("skipped: ", at + 1))
      if (at == 0 || said[at - 1] == '\n') reasons += said.substr(at, said.find('\n', at) - at) + "\n";
    [&] { GTEST_SKIP() << "in a process of its own, " << reasons; }();
    return false;
  }
  ADD_FAILURE() << name << " failed in a process of its own ("
                << (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status)))
                << "):\n"
                << said;
  return false;
}
