#pragma once
// Message boxes of the library reach the host's handler: installing a handler
// routes MessageBoxA and ShowMessage of this library to it through a routine
// pointer (nothing is patched in code). Without a handler after installation,
// a message box answers 0 and shows nothing. Unloading restores the real boxes.
#include <cstdint>

// The host's handler: (window, text, caption or null, MessageBox style) -> the
// button pressed.
using TMessageHandler = int32_t (*)(intptr_t wnd, const char* text, const char* caption, uint32_t style);

// Installs on the first call, later calls only replace the handler; answers
// `handler`.
TMessageHandler InstallMessageHandler(TMessageHandler handler);
int RedirectedMessageBox(intptr_t wnd, const char* text, const char* caption, uint32_t style);
bool MessageBoxesHooked();
// Module start (state cleared) and stop (redirection undone).
void InitHookProc();
void DoneHookProc();
