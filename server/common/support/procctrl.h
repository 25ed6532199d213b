#pragma once
// Starting a child program and waiting for it or stopping it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/win/process.h"

class ProcessException : public Exception {
public:
  using Exception::Exception;
};

class TProcess {
public:
  static constexpr uint32_t kStopTimeout = 20000;

  // Starts the program at once with the non-empty arguments as its argument
  // vector. Raises EOSError when it cannot be started.
  TProcess(const std::string& program, const std::vector<std::string>& args, bool low_priority, bool detached);
  // Stops the child (StopTimeout, by force when it does not end).
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // WAIT_OBJECT_0 when the child has ended, WAIT_TIMEOUT otherwise.
  uint32_t Wait(uint32_t timeout_ms);
  // Asks the child to end and waits up to `timeout_ms`; then raises
  // ProcessException "Process is not responding", or with `force` ends it with exit code 1.
  void Stop(uint32_t timeout_ms, bool force);

  // The arguments as one text: a leading blank, then each non-empty one quoted and followed by a blank.
  static std::string ParamText(const std::vector<std::string>& args);
  const std::string& Program() const { return program_; }
  const std::string& Params() const { return params_; }
  int ExitCode() const { return child_->ExitCode(); }
  pid_t Pid() const { return child_->Pid(); }

  uint32_t StopTimeout = kStopTimeout;
  bool StopOnDestroy = true;

private:
  std::string program_, params_;
  bool low_priority_, detached_;
  std::unique_ptr<TChildProcess> child_;
};

// Message number of "WM_KXTERMINATETASK", registered at start-up.
uint32_t WM_KXTERMINATETASK();
void InitProcCtrl();
