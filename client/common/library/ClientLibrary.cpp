#include "client/common/library/ClientLibrary.h"

#include <vector>

#include "client/common/calls/ActivityMon.h"
#include "client/common/calls/orvexecute.h"
#include "client/common/core/COMClient.h"
#include "client/common/core/DOM.h"
#include "client/common/core/DOMAmbient.h"
#include "client/common/core/Yostrel.h"
#include "client/common/documents/DocumentFactory.h"
#include "client/common/documents/dmbase.h"
#include "client/common/frame/frame_services.h"
#include "client/common/library/builtin_editors.h"
#include "client/common/pictures/dmimgman.h"
#include "platform/rtl/format_settings.h"
#include "platform/vcl/forms.h"
#include "platform/win/debug_output.h"
#include "platform/win/registry.h"
#include "server/common/base/host_bindings.h"
#include "server/common/updater/definition_fetch.h"

#include <QApplication>

namespace {
void StopDOM() { SetGlobalRegistry(nullptr); }
void StopGui() { Application().Done(); }
}  // namespace

namespace {
// Numbers are typed and shown as the user's locale writes them, unless the
// client's settings force a locale (LOCALE, as "pt_BR" or "C").
void InitUserFormats() {
  TRegistry reg;
  std::string forced;
  if (reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", false)) forced = reg.ReadString("LOCALE");
  ApplyLocaleFormatSettings(forced);
}
}  // namespace

void StartClientLibrary(std::initializer_list<TorvModule> own_modules) {
  std::vector<TorvModule> modules = {
      {"UserFormats", InitUserFormats, nullptr},
      {"uHookProc", InitHookProc, DoneHookProc},
      {"DOM", nullptr, StopDOM},
      {"DOMAmbient", nullptr, DoneNamedLoaders},
      {"ActivityMon", InitActivityMon, DoneActivityMon},
      {"dmbase", nullptr, DoneDMClasses},
      {"DocumentFactory", InitDocumentFactory, DoneModuleName},
      {"dmimgman", InitImageManager, nullptr},
      {"Loader", InitLoader, DoneLoader},
      {"Application", nullptr, StopGui},
      // Stops before the GUI does: a stopping worker may still hand its last
      // completion to the main thread.
      {"orvclient", ExecuteThreadsStart, ExecuteThreadsStop},
      {"MethodFrame", InitFrameServices, nullptr},
      {"Editors", RegisterBuiltinEditors, nullptr},
      {"dmupd", InstallDefinitionFetcher, DoneDefinitionFetcher},
  };
  modules.insert(modules.end(), own_modules.begin(), own_modules.end());
  StartLibraryModules(modules);
}

void StopClientLibrary() { StopLibraryModules(); }

void EnsureClientGuiStarted() {
  if (Application().Initialized()) return;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) Application().Initialize();
}

bool ClientCanUnloadNow() { return COMObjectCount() == 0 && TCustomCOMForm::LiveCount() == 0; }

namespace {
// A settings hive that cannot be used is told to the user on screen, once
// (stderr reaches no one at a desktop): at the host's first request after it
// was found, before anything waits for a server the settings would name. Only
// a library whose boxes reach the host's handler tells (a library the host
// loads for a screen's module binds it after that first request; a box of its
// own would show apart from the host's). The host's requests come from its
// main thread.
void TellRefusedSettings() {
  if (!MessageBoxesHooked()) return;
  static std::string* const told = new std::string;  // lives as long as the process
  TRegistry().KeyExists("SOFTWARE");                 // the hive as it is now
  const std::string refused = TRegistry::RefusedForUser();
  if (refused.empty()) told->clear();  // used again: a later refusal is told anew
  if (refused.empty() || refused == *told) return;
  *told = refused;
  MessageBoxA(0, refused.c_str(), nullptr, MB_ICONWARNING);
}
}  // namespace

bool DLLCreateObjectImpl(IInterface* host, const TGUID& class_id, const TGUID& iid, void** obj) noexcept {
  if (obj) *obj = nullptr;
  try {
    EnsureClientGuiStarted();
    TellRefusedSettings();
    ComPtr<IInterface> keep(host);
    return CreateRegisteredObject(ModuleFileName(), host, class_id, iid, obj);
  } catch (...) {
    if (obj) *obj = nullptr;
    // Nothing leaves the export: the object-creation library that asked is
    // told why, and tells its caller.
    TellCaughtCreationFailure();
    return false;
  }
}

TMessageHandler DLLInstallMessageHandlerImpl(TMessageHandler handler) noexcept {
  try {
    EnsureClientGuiStarted();
  } catch (...) {
    OutputDroppedException("DLLInstallMessageHandler");
  }
  return InstallMessageHandler(handler);
}

bool DLLCanUnloadNowImpl() noexcept {
  try {
    EnsureClientGuiStarted();
  } catch (...) {
    OutputDroppedException("DLLCanUnloadNow");
  }
  return ClientCanUnloadNow();
}
