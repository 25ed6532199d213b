#pragma once
// The client object model: controls, documents (screens), their containers,
// the host's window and registry, loaders and notifiers as counted interfaces,
// so that the host, the painters and other libraries work with a screen
// without knowing its classes. Operation order is the interfaces' contract
// (slots the host reserves are kept with ORV_RESERVED(N), N counting the three
// base operations). Also the adapters that show ordinary controls through
// IControl/IControlStates, the component reference, the stream adapter and
// the process-wide holder of the host's registry.
#include <cstdint>
#include <memory>

#include "platform/com/interface.h"
#include "platform/rtl/streams.h"
#include "platform/vcl/controls.h"
#include "server/common/base/COM.h"
#include "server/common/base/dmimgman.h"

class IFrame;
class IWindow;
class IDocument;
class IRegistry;
class ILoader;
class INotifier;
class ISettingsStore;

// A message record exchanged with the host (key messages 2024 and 2025).
struct TMsg {
  intptr_t Wnd = 0;
  uint32_t Message = 0;
  intptr_t WParam = 0;
  intptr_t LParam = 0;
  uint32_t Time = 0;
  TPoint Pt;
};
constexpr uint32_t WM_ORV_SHORTCUT = 2024;
constexpr uint32_t WM_ORV_DIALOGCHAR = 2025;

class IControl : public IInterface {
public:
  static constexpr TGUID IID{0x283DE419, 0xF055, 0x43A5, {0x84, 0xA6, 0x6F, 0xD6, 0x60, 0x47, 0x4A, 0x2C}};
  virtual void GetParent(ComPtr<IControl>& out) = 0;
  virtual int32_t GetControlCount() = 0;
  virtual void GetControl(int32_t index, ComPtr<IControl>& out) = 0;
  virtual void GetClientRect(TRect& out) = 0;
  virtual void GetScreenClientRect(TRect& out) = 0;
  virtual TAlign GetAlign() = 0;
};

class IControlStates : public IInterface {
public:
  static constexpr TGUID IID{0xE79C8934, 0x64A6, 0x47D9, {0x84, 0x36, 0xCA, 0xCB, 0xED, 0xB3, 0xDC, 0x6A}};
  virtual bool GetNotGrayed() = 0;
  virtual bool GetEnabled() = 0;
  virtual bool Focused() = 0;
  virtual bool GetChecked() = 0;
};

// The host's settings store (levels -1 to 2 of keys holding text values).
class ISettingsStore : public IInterface {
public:
  static constexpr TGUID IID{0x5A0B3C11, 0x7E2D, 0x4F61, {0x9B, 0x0C, 0x31, 0x52, 0x8E, 0x6D, 0x40, 0xA7}};
  virtual bool OpenKey(int32_t level, const char* path) = 0;                 // 3
  virtual void ClearValues() = 0;                                            // 4
  virtual void WriteText(IString* text) = 0;                                 // 5
  virtual void ReadText(ComPtr<IString>& text) = 0;                          // 6
  virtual void WriteValue(const char* name, IString* value) = 0;             // 7
  virtual void ReadValue(const char* name, ComPtr<IString>& value) = 0;      // 8
  virtual bool ValueExists(const char* name) = 0;                            // 9
  virtual void CloseKey(bool commit) = 0;                                    // 10
  ORV_RESERVED(11, 12, 13, 14, 15, 16, 17, 18, 19, 20)
  virtual void GetKeyText(ComPtr<IString>& text) = 0;                        // 21
  virtual int32_t GetValueCount() = 0;                                       // 22
  virtual void GetValueName(int32_t index, ComPtr<IString>& name) = 0;       // 23
};

class IContentHolder : public IInterface {
public:
  static constexpr TGUID IID{0x8181811D, 0x8181, 0x8181, {0xD5, 0x55, 0x71, 0x03, 0x74, 0x65, 0x92, 0x34}};
  ORV_RESERVED(3, 4)
  virtual void Navigate(const char* link) = 0;                               // 5
  virtual void Navigate(const char* link, const char* text) = 0;             // 6
  virtual void GetFrame(int32_t index, ComPtr<IFrame>& out) = 0;             // 7
  virtual int32_t GetFrameCount() = 0;                                       // 8
  virtual void GetBounds(TRect& out) = 0;                                    // 9
  ORV_RESERVED(10)
  virtual void GetName(ComPtr<IString>& out) = 0;                            // 11
  virtual void WriteLocation(IString* target) = 0;                           // 12
  virtual void RestoreLocation(IString* text) = 0;                           // 13
  virtual bool CanClose() = 0;                                               // 14
  // 15: a container clears its document; the host's window closes the
  // calling screen (CloseDocument).
  virtual void Clear() = 0;
  virtual void UpdateTitle(IDocument* document) = 0;                         // 16
};

// The site a screen lives in (a host container or a document container).
class IFrame : public IContentHolder {
public:
  static constexpr TGUID IID{0x8181811D, 0x8181, 0x8181, {0xD5, 0x55, 0x76, 0x39, 0x54, 0x83, 0x74, 0x65}};
  virtual void Focus(IDocument* document) = 0;                               // 17
  ORV_RESERVED(18)
  virtual void GetHostWindow(ComPtr<IWindow>& out) = 0;                      // 19
  virtual void GetParentSite(ComPtr<IFrame>& out) = 0;                       // 20
  // The window the screen's form is placed in (a QWidget of this process).
  virtual intptr_t GetWindowHandle() = 0;                                    // 21
  virtual void FocusNext() = 0;                                              // 22
  virtual void FocusPrevious() = 0;                                          // 23
  virtual void GetDocument(ComPtr<IDocument>& out) = 0;                      // 24
  virtual void GetCurrentLink(ComPtr<IString>& out) = 0;                     // 25
  // 26: the host's settings store; a document container answers nil and
  // offers its own settings key through GetSettingsKey.
  virtual void GetSettingsStore(ComPtr<ISettingsStore>& out) = 0;
  virtual void GetSettingsKey(const char* sub_key, IString* value) = 0;      // 27
  virtual bool IsRestoring() = 0;                                            // 28
  virtual void GetParentControl(ComPtr<IControl>& out) = 0;                  // 29
  virtual void RefreshTitle() = 0;                                           // 30
  virtual void Unload() = 0;                                                 // 31
  virtual bool IsLoading() = 0;                                              // 32
  ORV_RESERVED(33)
};

// A message object of the host, posted on a channel.
class IHostMessage : public IInterface {
public:
  static constexpr TGUID IID{0x3B7F2E90, 0x14C6, 0x4D0A, {0x8E, 0x21, 0x5C, 0x90, 0xAB, 0x47, 0x12, 0xD3}};
  virtual void Post(const char* channel, void* reserved) = 0;  // 3
};

class IRegistry : public IInterface {
public:
  static constexpr TGUID IID{0xE0D7AF5F, 0x8BE6, 0x485E, {0xB8, 0x6B, 0x81, 0xEB, 0x29, 0x0B, 0xE5, 0xC1}};
  ORV_RESERVED(3, 4, 5)
  virtual intptr_t GetApplicationHandle() = 0;                               // 6
  virtual void GetApplicationTitle(ComPtr<IString>& out) = 0;                // 7
  ORV_RESERVED(8, 9, 10)
  virtual void SetActivityStatus(const char* text, int32_t percent) = 0;     // 11
  ORV_RESERVED(12, 13, 14, 15, 16, 17, 18, 19)
  virtual void CreateMessage(ComPtr<IHostMessage>& out, const char* text, int32_t* value) = 0;  // 20
  virtual void GetLoader(const char* object_path, ComPtr<ILoader>& out) = 0;                   // 21
  ORV_RESERVED(22, 23, 24, 25, 26)
};

// The host's window around its screens.
class IWindow : public IContentHolder {
public:
  static constexpr TGUID IID{0x8181811D, 0x8181, 0x8181, {0xD5, 0x55, 0x01, 0x62, 0x53, 0x94, 0x85, 0x71}};
  void CloseDocument() { Clear(); }                                          // 15
  virtual void BeginNavigation(IFrame* frame) = 0;                           // 17
  virtual void EndNavigation(IFrame* frame) = 0;                             // 18
  virtual void GetSettingsKey(const char* key, IString* value) = 0;          // 19
  // Key messages the screen did not use; `handled` 1 when the host used it.
  virtual void ForwardKeyMessage(TMsg& msg, int32_t& handled) = 0;           // 20
  virtual void SetStatusText(bool busy, const char* text) = 0;               // 21
  virtual void FocusNext() = 0;                                              // 22
  virtual void FocusPrevious() = 0;                                          // 23
  ORV_RESERVED(24, 25)
  virtual void GetRegistry(ComPtr<IRegistry>& out) = 0;                      // 26
  ORV_RESERVED(27, 28)
  virtual void GetLinkService(int32_t kind, ComPtr<IInterface>& out) = 0;    // 29
  ORV_RESERVED(30)
  virtual bool IsLinkDenied(const char* text) = 0;                           // 31
  ORV_RESERVED(32, 33, 34)
  virtual void ShowLoadProgress(int32_t progress, const char* text) = 0;     // 35
  ORV_RESERVED(36)
  virtual void FrameClosed(IFrame* frame) = 0;                               // 37
  ORV_RESERVED(38)
};

class IDocument : public IInterface {
public:
  static constexpr TGUID IID{0x8181811D, 0x8181, 0x8181, {0xD5, 0x55, 0x90, 0x00, 0x16, 0x26, 0x35, 0x34}};
  virtual void Activate() = 0;
  virtual void Deactivate(int32_t reason) = 0;
  virtual void Show() = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void DestroyWindowHandle() = 0;
  virtual void AttachToHost() = 0;
  virtual void DoCommand(const char* text, int32_t& handled) = 0;
  virtual void PaletteChanged(bool realize) = 0;
  virtual void EndCreation() = 0;
  virtual void CanClose(bool& can_close) = 0;
  virtual void Close() = 0;
  virtual void HandleHostMessage(TMsg& msg, int32_t& handled) = 0;
  virtual void GetDocumentName(ComPtr<IString>& out) = 0;
  virtual void GetHostWindow(ComPtr<IWindow>& out) = 0;
  virtual void GetSite(ComPtr<IFrame>& out) = 0;
  ORV_RESERVED(16, 17)
  // Paints the screen into `device` (a QPaintDevice of this process).
  virtual void PaintTo(intptr_t device) = 0;
  virtual int32_t GetFrameCount() = 0;
  virtual void GetFrame(int32_t index, ComPtr<IFrame>& out) = 0;
  virtual void WriteLocation(IString* target) = 0;
  virtual void RestoreLocation(IString* text) = 0;
  virtual void GetState(IString* target) = 0;
  virtual void GetTitle(ComPtr<IString>& out) = 0;
  virtual void GetCommand(ComPtr<IString>& out) = 0;
  virtual bool CanNavigate() = 0;
};

class INotifier : public IInterface {
public:
  static constexpr TGUID IID{0xD755EAE3, 0xFA83, 0x47F6, {0xBE, 0xA3, 0xED, 0x53, 0xDD, 0xEF, 0xB1, 0x5A}};
  ORV_RESERVED(3)
  virtual void DocumentLoaded(IDocument* document) = 0;      // 4
  virtual void LoadFailed(IString* text, void* data) = 0;    // 5
  ORV_RESERVED(6, 7)
  virtual void LoadProgress(int32_t progress, const char* text) = 0;  // 8
};

class ILoadNotifier : public INotifier {
public:
  static constexpr TGUID IID{0xDC42D03F, 0x0749, 0x438B, {0x92, 0x95, 0xBE, 0x53, 0x54, 0x5E, 0x4F, 0xE9}};
  ORV_RESERVED(9, 10)
};

class ILoader : public IInterface {
public:
  static constexpr TGUID IID{0x8181811D, 0x2341, 0x7777, {0xD5, 0x55, 0x90, 0x00, 0x45, 0x26, 0x35, 0x34}};
  virtual void Load(IFrame* site, const char* link, INotifier* notifier) = 0;
  virtual void Cancel() = 0;
  virtual void Detach() = 0;
  ORV_RESERVED(6)
};

class IDocumentFactory : public IInterface {
public:
  static constexpr TGUID IID{0x8181811D, 0x2341, 0x7777, {0xD5, 0x55, 0x90, 0x00, 0x16, 0x26, 0x35, 0x34}};
  virtual void CreateDocument(IFrame* site, const char* name, ComPtr<IDocument>& out) = 0;
};

// --- adapters ------------------------------------------------------------------------

// A component pointer that turns null when the component is freed.
class TComponentReference : public TComponent {
public:
  explicit TComponentReference(TComponent* component);
  ~TComponentReference() override;
  // Raises "Null component reference" once the component is gone.
  TComponent* GetComponent() const;
  TComponent* Component() const { return component_; }

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TComponent* component_;
};

// A control seen through IControl and IControlStates.
class TControlAdapter : public IControl, public IControlStates, public TInterfacedObject {
public:
  explicit TControlAdapter(TControl* control);
  // The control's own interfaces first, then the adapter's.
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  if (ControlAnswers(iid, obj)) return S_OK;
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IControl)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IControlStates)
  ORV_IMPLEMENT_IUNKNOWN_END(IControl)

  void GetParent(ComPtr<IControl>& out) override;
  int32_t GetControlCount() override;
  void GetControl(int32_t index, ComPtr<IControl>& out) override;
  void GetClientRect(TRect& out) override;
  void GetScreenClientRect(TRect& out) override;
  TAlign GetAlign() override;

  bool GetNotGrayed() override { return not_grayed_; }
  bool GetEnabled() override;
  bool Focused() override;
  bool GetChecked() override { return checked_; }
  void SetNotGrayed(bool v) { not_grayed_ = v; }
  void SetChecked(bool v) { checked_ = v; }

protected:
  TControl* Control() const;

private:
  bool ControlAnswers(const TGUID& iid, void** obj);
  std::unique_ptr<TComponentReference> reference_;
  bool is_windowed_;
  bool not_grayed_ = true;
  bool checked_ = false;
};

// The IControl of a control: its own when it implements one, else a new adapter.
ComPtr<IControl> ControlInterfaceOf(TControl* control);

// The object model's stream over a stream of the platform (TStreamAdapter,
// StreamToIStream) sits beside its converse in server/common/base/dmimgman.h:
// the application server's host hands streams to the client library too.

// The host's registry, set by the first screen that adopts the host's
// application; empty at start.
void SetGlobalRegistry(IRegistry* registry);
ComPtr<IRegistry> GetGlobalRegistry();

inline TRect MakeRect(int left, int top, int right, int bottom) { return {left, top, right, bottom}; }
