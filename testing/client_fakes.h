/*
 * Stands in for the host side of a screen: calls that a test may want to check are written as
 * short text lines into a list, and the rest do nothing or give fixed answers. A screen holding
 * the site reaches the window through GetHostWindow and from there the registry through
 * GetRegistry, so a site without a window offers neither. Site, window and registry each keep a
 * list of their own, so the order of calls is known within one object but not across them. The
 * function at the end undoes the process-wide state after a test.
 */
#pragma once
// A host for screens in tests: a site with an optional host window and
// registry that record what the screen asks of them.
#include <string>
#include <vector>

#include "client/common/core/DOM.h"
#include "client/common/documents/DocumentFactory.h"
#include "client/common/documents/dmbase.h"
#include "platform/vcl/forms.h"

namespace orv_testing {

class TFakeRegistry : public IRegistry, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IRegistry)
  ORV_IMPLEMENT_IUNKNOWN_END(IRegistry)
  intptr_t GetApplicationHandle() override { return 4242; }
  void GetApplicationTitle(ComPtr<IString>& out) override { out = NewString("Host"); }
  // A null text is recorded like an empty one: null with 50 gives "|50", and "Load" with 50 gives
  // "Load|50".
  void SetActivityStatus(const char* text, int32_t percent) override {
    Calls.push_back(std::string(text ? text : "") + "|" + std::to_string(percent));
  }
  void CreateMessage(ComPtr<IHostMessage>& out, const char*, int32_t*) override { out = nullptr; }
  void GetLoader(const char*, ComPtr<ILoader>& out) override { out = nullptr; }
  std::vector<std::string> Calls;
};

class TFakeWindow : public IWindow, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IWindow)
  ORV_IMPLEMENT_IUNKNOWN_END(IWindow)
  void Navigate(const char* link) override { Calls.push_back(std::string("navigate:") + link); }
  // Both pointers must be non-null, as they are appended unchecked. Link "a" with text "b" is
  // recorded as "navigate:a:b", where the overload without text gives "navigate:a".
  void Navigate(const char* link, const char* text) override {
    Calls.push_back(std::string("navigate:") + link + ":" + text);
  }
  void GetFrame(int32_t, ComPtr<IFrame>& out) override { out = nullptr; }
  int32_t GetFrameCount() override { return 0; }
  // Differs from the site's 320 by 200, so a test can tell whose bounds a screen used.
  void GetBounds(TRect& out) override { out = {0, 0, 400, 300}; }
  void GetName(ComPtr<IString>& out) override { out = NewString("window"); }
  void WriteLocation(IString*) override {}
  void RestoreLocation(IString*) override {}
  bool CanClose() override { return true; }
  // Recorded as "close", not under the method's own name; the site's Clear leaves no record.
  void Clear() override { Calls.push_back("close"); }
  void UpdateTitle(IDocument*) override {}
  void BeginNavigation(IFrame*) override {}
  void EndNavigation(IFrame*) override {}
  void GetSettingsKey(const char*, IString*) override {}
  // Message 256 with WParam 13 and LParam 0 is recorded as "key:256:13:0", whether or not the key
  // is then reported as handled.
  void ForwardKeyMessage(TMsg& msg, int32_t& handled) override {
    Calls.push_back("key:" + std::to_string(msg.Message) + ":" + std::to_string(msg.WParam) + ":" +
                    std::to_string(msg.LParam));
    // Written in both cases, so a value the caller left in handled does not survive.
    handled = HandleKeys ? 1 : 0;
  }
  // Unlike the registry's status, null stays distinct from empty here: busy with null gives
  // "status:1:(nil)", busy with "" gives "status:1:".
  void SetStatusText(bool busy, const char* text) override {
    Calls.push_back(std::string("status:") + (busy ? "1:" : "0:") + (text ? text : "(nil)"));
  }
  void FocusNext() override { Calls.push_back("focus-next"); }
  void FocusPrevious() override { Calls.push_back("focus-previous"); }
  void GetRegistry(ComPtr<IRegistry>& out) override { out = ComPtr<IRegistry>(Registry.get()); }
  void GetLinkService(int32_t, ComPtr<IInterface>& out) override { out = nullptr; }
  bool IsLinkDenied(const char*) override { return false; }
  void ShowLoadProgress(int32_t, const char*) override {}
  void FrameClosed(IFrame*) override {}

  // Made with the window, so a test can read its Calls without setting anything up.
  ComPtr<TFakeRegistry> Registry{new TFakeRegistry};
  std::vector<std::string> Calls;
  // The answer to forwarded keys; a test sets it to true to play a host that consumes them.
  bool HandleKeys = false;
};

class TFakeSite : public IFrame, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IFrame)
  ORV_IMPLEMENT_IUNKNOWN_END(IFrame)
  void Navigate(const char* link) override { Calls.push_back(std::string("navigate:") + link); }
  void Navigate(const char* link, const char* text) override {
    Calls.push_back(std::string("navigate:") + link + ":" + text);
  }
  void GetFrame(int32_t, ComPtr<IFrame>& out) override { out = nullptr; }
  int32_t GetFrameCount() override { return 0; }
  void GetBounds(TRect& out) override { out = {0, 0, 320, 200}; }
  void GetName(ComPtr<IString>& out) override { out = NewString(Name); }
  void WriteLocation(IString*) override {}
  void RestoreLocation(IString*) override {}
  bool CanClose() override { return true; }
  void Clear() override {}
  void UpdateTitle(IDocument*) override {}
  void Focus(IDocument*) override {}
  // Hands out null while Window is unset, which is how a test runs a screen without a host window.
  void GetHostWindow(ComPtr<IWindow>& out) override { out = ComPtr<IWindow>(Window.get()); }
  void GetParentSite(ComPtr<IFrame>& out) override { out = nullptr; }
  intptr_t GetWindowHandle() override { return 0; }
  void FocusNext() override {}
  void FocusPrevious() override {}
  void GetDocument(ComPtr<IDocument>& out) override { out = nullptr; }
  void GetCurrentLink(ComPtr<IString>& out) override { out = NewString(Link); }
  void GetSettingsStore(ComPtr<ISettingsStore>& out) override { out = nullptr; }
  void GetSettingsKey(const char*, IString*) override {}
  bool IsRestoring() override { return false; }
  void GetParentControl(ComPtr<IControl>& out) override { out = nullptr; }
  void RefreshTitle() override {}
  void Unload() override {}
  bool IsLoading() override { return false; }

  ComPtr<TFakeWindow> Window;  // none unless a test gives one
  std::string Name = "site";
  std::string Link;
  std::vector<std::string> Calls;
};

// Closes a screen the document factory made and leaves the process as the
// next test expects it: no screen classes or module name registered, no
// global registry, and no host handle (the next test's first screen adopts
// the host again).
inline void CloseFactoryDocument(ComPtr<IDocument>& doc) {
  // The screen is closed and this reference dropped before the registrations and the global
  // registry go, so its closing still finds them in place. A null doc skips Close, but the process
  // state is reset all the same.
  if (doc) doc->Close();
  doc = nullptr;
  DoneDMClasses();
  DoneModuleName();
  SetGlobalRegistry(nullptr);
  Application().SetHandle(0);
}

}  // namespace orv_testing
