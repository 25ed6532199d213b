/*
 * Keeps the current handler and a hooked flag in two atomics, so the one routine given to
 * SetMessageBoxRedirect finds the handler afresh at each message box.
 */
#include "client/common/core/uHookProc.h"

#include <atomic>

#include "platform/vcl/forms.h"

namespace {
constinit std::atomic<TMessageHandler> g_handler{nullptr};
constinit std::atomic<bool> g_hooked{false};
}  // namespace

int RedirectedMessageBox(intptr_t wnd, const char* text, const char* caption, uint32_t style) {
  // One load serves both the test and the call, so a handler cleared in between cannot become a
  // null call.
  TMessageHandler h = g_handler.load();
  return h ? h(wnd, text, caption, style) : 0;
}

TMessageHandler InstallMessageHandler(TMessageHandler handler) {
  if (!g_hooked.exchange(true)) SetMessageBoxRedirect(&RedirectedMessageBox);
  g_handler = handler;
  return handler;
}

bool MessageBoxesHooked() { return g_hooked.load(); }

void InitHookProc() {
  g_handler = nullptr;
  g_hooked = false;
}

void DoneHookProc() {
  if (g_hooked.exchange(false)) SetMessageBoxRedirect(nullptr);
  g_handler = nullptr;
}
