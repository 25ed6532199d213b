#pragma once
// A control that hosts one screen at a time and moves between screens by
// link, like a frame of a browser: it asks the host's registry for a loader,
// shows what the loader delivers with a short cross-fade, hands a command to
// the screen already shown when the link names it again, writes and restores
// locations and reports title changes. It is the site of the screens it hosts.
#include <functional>
#include <string>
#include <string_view>

#include <QImage>

#include "client/common/core/COMClient.h"
#include "client/common/core/DOM.h"
#include "platform/vcl/controls.h"

class TDMBase;

constexpr uint32_t WM_ORV_CLOSEDOCUMENT = 49056;
// Answered by screens that keep out of the container's title reports.
inline constexpr TGUID IID_IUntitledDocument{
    0xF36C4488, 0x6FCB, 0x444E, {0xB0, 0x90, 0x19, 0x8C, 0xF5, 0x40, 0x67, 0xFC}};

// A settings-key part in which "\" cannot open a sub-key.
std::string EscapeSettingsKeyPart(std::string_view part);

class TdmDocument : public TWinControl, public IFrame, public INotifier {
public:
  explicit TdmDocument(TComponent* owner);
  ~TdmDocument() override;
  std::string ClassName() const override { return "TdmDocument"; }
  void SetParent(TWinControl* parent) override;

  // IInterface: the control's owner frees it; counts do not.
  ORV_IMPLEMENT_QUERY_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IFrame)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY_AS(IContentHolder, IFrame)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(INotifier)
  ORV_IMPLEMENT_IUNKNOWN_DELEGATE(IControl, control_adapter_)
  if (iid == IID_IUntitledDocument) {
    if (ComPtr<IDocument> doc = Document()) return doc->QueryInterface(iid, obj);
    return E_NOINTERFACE;
  }
  ORV_IMPLEMENT_IUNKNOWN_END(IFrame)
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  bool GetInterface(const TGUID& iid, void** obj) override;

  // IContentHolder / IFrame
  void Navigate(const char* link) override;
  void Navigate(const char* link, const char* text) override;
  void GetFrame(int32_t index, ComPtr<IFrame>& out) override;
  int32_t GetFrameCount() override;
  void GetBounds(TRect& out) override { out = bounds_; }
  void GetName(ComPtr<IString>& out) override;
  void WriteLocation(IString* target) override;
  void RestoreLocation(IString* text) override;
  bool CanClose() override;
  void Clear() override;
  void UpdateTitle(IDocument* document) override;
  void Focus(IDocument* document) override;
  void GetHostWindow(ComPtr<IWindow>& out) override;
  void GetParentSite(ComPtr<IFrame>& out) override;
  intptr_t GetWindowHandle() override { return reinterpret_cast<intptr_t>(static_cast<QWidget*>(this)); }
  void FocusNext() override;
  void FocusPrevious() override;
  void GetDocument(ComPtr<IDocument>& out) override;
  void GetCurrentLink(ComPtr<IString>& out) override;
  void GetSettingsStore(ComPtr<ISettingsStore>& out) override { out = nullptr; }
  void GetSettingsKey(const char* sub_key, IString* value) override;
  bool IsRestoring() override { return restoring_; }
  void GetParentControl(ComPtr<IControl>& out) override;
  void RefreshTitle() override;
  void Unload() override;
  bool IsLoading() override { return static_cast<bool>(loader_); }

  // INotifier
  void DocumentLoaded(IDocument* document) override;
  void LoadFailed(IString* text, void* data) override;
  void LoadProgress(int32_t progress, const char* text) override;

  ComPtr<IDocument> Document() const;
  const std::string& ObjectPath() const { return object_path_; }
  const std::string& CurrentLink() const { return current_link_; }
  bool Navigating() const { return navigating_; }
  double TransitionProgress() const { return transition_progress_; }
  // "-loadsync" among the program's arguments: Navigate waits for the load.
  static bool LoadSync();

  std::function<void(TdmDocument* sender, const std::string& title)> OnTitleChange;
  std::function<void(TdmDocument* sender, const std::string& object_path, const std::string& link)> OnNavigated;
  std::function<void(TdmDocument* sender)> OnDocumentClose;

  void WndProc(TMessage& message) override;

protected:
  bool ControlEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  void Load(const std::string& link, const std::string& text);
  void DropLoader(bool cancel);
  void DropDocument(bool cancel_load);
  void BeginNavigation();
  void EndNavigation();
  bool CanTransition();
  QImage CapturePage();
  void RunTransition();
  ComPtr<IRegistry> Registry();

  ComPtr<TCOMWeakRef> document_;
  ComPtr<IDocument> document_ref_;  // the container's own reference
  ComPtr<ILoader> loader_;
  std::string object_path_;
  std::string current_link_;
  std::string pending_location_;
  bool restoring_ = false;
  bool navigating_ = false;
  TRect bounds_;
  double transition_progress_ = 0;
  QImage old_page_, new_page_;
  ComPtr<TControlAdapter> control_adapter_;
};
