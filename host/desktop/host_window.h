#pragma once
// The host side of the desktop client: its window (IWindow), the site a
// screen lives in (IFrame), the process registry (IRegistry) and the settings
// store over the user's registry hive (ISettingsStore).
#include <mutex>
#include <string>
#include <vector>

#include <QLabel>
#include <QWidget>

#include "client/common/core/DOM.h"
#include "client/common/core/settings_store.h"
#include "client/common/core/uHookProc.h"

class THostSite;
class THostRegistry;

class THostWindow : public IWindow, public TInterfacedObject {
public:
  THostWindow(int width, int height);
  ~THostWindow();
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IWindow)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IContentHolder)
  ORV_IMPLEMENT_IUNKNOWN_END(IWindow)

  // Opens a screen link: the library's document factory (Shipdesk's own, or
  // another module's through the object-creation library) makes the screen,
  // which gets the command text. False, with a message, when it failed.
  bool Open(const std::string& link);
  // The document factory of a screen library (loading it when it is not
  // Shipdesk); nil with the user's message in `error`.
  ComPtr<IDocumentFactory> FactoryFor(const std::string& library, std::string& error);
  void CloseScreen();
  void Show();
  bool Screenshot(const std::string& file);
  // "focus", "title", "status", "messages", "document", "activity",
  // "notices", "busy": for scripts.
  std::string Describe(const std::string& what);
  // The sign of a running call the user sees now: "hourglass" or "arrow",
  // with "+overlay" while a busy overlay covers part of the screen.
  std::string BusySign();
  QWidget* ScreenWidget();
  ComPtr<IRegistry> Registry();
  void SetShipdeskFactory(ComPtr<IDocumentFactory> f) { shipdesk_factory_ = std::move(f); }
  void SetMessageHandler(TMessageHandler handler) { handler_ = handler; }
  static std::vector<std::string>& Messages();

  // IContentHolder
  void Navigate(const char* link) override;
  void Navigate(const char* link, const char* text) override;
  void GetFrame(int32_t index, ComPtr<IFrame>& out) override;
  int32_t GetFrameCount() override;
  void GetBounds(TRect& out) override;
  void GetName(ComPtr<IString>& out) override { out = NewString("desktop"); }
  void WriteLocation(IString* target) override;
  void RestoreLocation(IString*) override {}
  bool CanClose() override;
  void Clear() override;  // CloseDocument
  void UpdateTitle(IDocument* document) override;
  // IWindow
  void BeginNavigation(IFrame*) override {}
  void EndNavigation(IFrame*) override {}
  void GetSettingsKey(const char* key, IString* value) override;
  void ForwardKeyMessage(TMsg& msg, int32_t& handled) override;
  void SetStatusText(bool busy, const char* text) override;
  void FocusNext() override;
  void FocusPrevious() override;
  void GetRegistry(ComPtr<IRegistry>& out) override;
  // Kind 0: the process links the user's hive names for lookup keys and
  // field names (THostLinkService); no other kind is known.
  void GetLinkService(int32_t kind, ComPtr<IInterface>& out) override;
  bool IsLinkDenied(const char*) override { return false; }
  void ShowLoadProgress(int32_t progress, const char* text) override;
  void FrameClosed(IFrame*) override {}

  QWidget* Widget() { return window_; }
  QWidget* Container() { return container_; }
  const std::vector<std::string>& ForwardedKeys() const { return forwarded_; }

private:
  // Shows the window when it is not showing yet.
  void ShowWindow();
  void InstallHandlerIn(const std::string& library);
  QWidget* window_;
  QWidget* container_;
  QLabel* status_;
  ComPtr<THostSite> site_;
  ComPtr<THostRegistry> registry_;
  ComPtr<IDocumentFactory> shipdesk_factory_;
  TMessageHandler handler_ = nullptr;
  std::vector<std::string> forwarded_;
  std::string focus_leaving_;  // where Tab last handed the focus
  std::string activity_;
};

class THostRegistry : public IRegistry, public TInterfacedObject {
public:
  explicit THostRegistry(THostWindow* window) : window_(window) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IRegistry)
  ORV_IMPLEMENT_IUNKNOWN_END(IRegistry)
  intptr_t GetApplicationHandle() override;
  void GetApplicationTitle(ComPtr<IString>& out) override { out = NewString("Quintaris"); }
  void SetActivityStatus(const char* text, int32_t percent) override;
  void CreateMessage(ComPtr<IHostMessage>& out, const char* text, int32_t* value) override;
  void GetLoader(const char* object_path, ComPtr<ILoader>& out) override;
  // "TEXT|PERCENT" of the running calls, empty when none runs.
  std::string LastActivity();
  std::vector<std::string> Notices;  // "CHANNEL JSON" of each posted change notice
  // The busy sign shown when the screen reported a running call (on the GUI thread).
  std::vector<std::string> BusyDuringCalls;

private:
  THostWindow* window_;
  std::mutex activity_lock_;
  std::string last_activity_;
};
