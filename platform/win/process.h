#pragma once
// Child processes: started from an argument vector (no shell), with only the
// standard descriptors inherited; waited for with a time-out; stopped politely
// (SIGTERM) and, when asked, by force (SIGKILL).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

class TChildProcess {
public:
  // argv[0] is the program path. Raises EOSError when the program cannot be started.
  // Low priority runs the child in the idle scheduling class; detached puts it in
  // a session of its own.
  TChildProcess(const std::vector<std::string>& argv, bool low_priority, bool detached);
  ~TChildProcess();  // reaps the child when it has ended; never kills it
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // WAIT_OBJECT_0 when the child has ended, WAIT_TIMEOUT otherwise.
  uint32_t Wait(uint32_t timeout_ms);
  bool Ended() { return Wait(0) == WAIT_OBJECT_0; }
  // Exit status once ended (128 + signal number for a killed child); -1 before.
  int ExitCode() const { return exit_code_; }
  // Asks the child to end (SIGTERM).
  void RequestStop();
  // Ends the child at once (SIGKILL); its exit code is reported as `exit_code`.
  void Terminate(int exit_code);

private:
  bool Reap(bool block);
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
  int forced_code_ = -1;
};
