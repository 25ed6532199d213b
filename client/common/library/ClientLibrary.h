#pragma once
// Entry of a client plug-in: its start-up list (the framework's modules, the
// client's, then the plug-in's own), the parts that need the host's
// QApplication (started by the first export call, never from the library's
// constructor: a widget made before the application object aborts the
// process), and the three exports every client plug-in offers.
#include <initializer_list>

#include "client/common/core/uHookProc.h"
#include "platform/com/interface.h"
#include "server/common/base/orvModules.h"
#include "server/common/base/orvServerObjs.h"

void StartClientLibrary(std::initializer_list<TorvModule> own_modules);
void StopClientLibrary();
// Binds to the host's QApplication once there is one.
void EnsureClientGuiStarted();
// True only while no object or screen of this library lives.
bool ClientCanUnloadNow();

bool DLLCreateObjectImpl(IInterface* host, const TGUID& class_id, const TGUID& iid, void** obj) noexcept;
TMessageHandler DLLInstallMessageHandlerImpl(TMessageHandler handler) noexcept;
bool DLLCanUnloadNowImpl() noexcept;

using TDLLCreateObject = bool (*)(IInterface* host, TGUID class_id, TGUID iid, void** obj);
using TDLLCanUnloadNow = bool (*)();
using TDLLInstallMessageHandler = TMessageHandler (*)(TMessageHandler handler);

#define ORV_DEFINE_CLIENT_LIBRARY_EXPORTS()                                                        \
  ORV_EXPORT bool DLLCreateObject(IInterface* host, TGUID class_id, TGUID iid, void** obj) {       \
    return DLLCreateObjectImpl(host, class_id, iid, obj);                                          \
  }                                                                                                \
  ORV_EXPORT bool DLLCanUnloadNow() { return DLLCanUnloadNowImpl(); }                              \
  ORV_EXPORT TMessageHandler DLLInstallMessageHandler(TMessageHandler handler) {                   \
    return DLLInstallMessageHandlerImpl(handler);                                                  \
  }
