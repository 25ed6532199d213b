/*
 * Starts a child program in the constructor and ends it through Stop, which the destructor also
 * calls unless StopOnDestroy is cleared. The child is launched from the argument vector; the
 * quoted text built by ParamText is only kept for Params. The task message number reads 0 until
 * InitProcCtrl has run.
 */
#include "server/common/support/procctrl.h"

#include <atomic>

#include "platform/win/debug_output.h"
#include "platform/win/messages.h"

std::string TProcess::ParamText(const std::vector<std::string>& args) {
  std::string text = " ";
  for (const auto& a : args)
    if (!a.empty()) text += "\"" + a + "\" ";
  return text;
}

TProcess::TProcess(const std::string& program, const std::vector<std::string>& args, bool low_priority, bool detached)
    : program_(program), params_(ParamText(args)), low_priority_(low_priority), detached_(detached) {
  // An argument vector, never a command line through a shell.
  std::vector<std::string> argv{program};
  for (const auto& a : args)
    if (!a.empty()) argv.push_back(a);
  child_ = std::make_unique<TChildProcess>(argv, low_priority, detached);
}

TProcess::~TProcess() {
  if (!StopOnDestroy) return;
  // With force set, a slow child is terminated instead of raising; whatever else is thrown must
  // not leave the destructor, which would end the program.
  try {
    Stop(StopTimeout, true);
  } catch (...) {
    OutputDroppedException("TProcess.Destroy");
  }
}

uint32_t TProcess::Wait(uint32_t timeout_ms) { return child_->Wait(timeout_ms); }

void TProcess::Stop(uint32_t timeout_ms, bool force) {
  child_->RequestStop();
  if (child_->Wait(timeout_ms) == WAIT_OBJECT_0) return;
  if (!force) throw ProcessException("Process is not responding");
  child_->Terminate(1);
}

namespace {
std::atomic<uint32_t> g_terminate_task{0};
}  // namespace

uint32_t WM_KXTERMINATETASK() { return g_terminate_task.load(); }

void InitProcCtrl() { g_terminate_task = RegisterWindowMessage("WM_KXTERMINATETASK"); }
