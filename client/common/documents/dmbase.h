#pragma once
// Screens: forms that are also counted objects handed to the host as
// IDocument. TdmBaseAdapter makes the form on its first interface query; the
// form holds one reference on itself that the first query hands on, and
// frees itself when the last reference goes. Screens derive from TDMBase,
// register their class by name (RegisterDMClass) and override ExecuteCommand,
// which reads the parsed command text (Parser()).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/common/calls/ActivityMon.h"
#include "client/common/core/COMClient.h"
#include "client/common/core/DOM.h"
#include "client/common/documents/cmdList.h"
#include "platform/vcl/forms.h"
#include "platform/win/debug_output.h"

// The count base comes first so that it outlives the form: a release while the
// window is torn down still reaches this class's rule, never a plain delete.
class TCustomCOMForm : public TInterfacedObject, public TForm, public IorvObject {
public:
  explicit TCustomCOMForm(TComponent* owner = nullptr);
  ~TCustomCOMForm() override;

  HRESULT QueryInterface(const TGUID& iid, void** obj) override;
  int32_t AddRef() override { return DoAddRef(); }
  int32_t Release() override { return DoRelease(); }
  int AddListener(IorvListener* listener) override;
  void RemoveListener(IorvListener* listener) override;
  void NotifyDestroy() override;
  bool GetInterface(const TGUID& iid, void** obj) override;

  bool Controlled() const { return controlled_; }
  // Forms of this kind alive in the library.
  static int LiveCount();

protected:
  virtual void ReleaseSite() {}
  // Answers the interfaces of a descendant (IDocument ...).
  virtual bool QueryOwn(const TGUID& iid, void** obj);
  void SetControlled(ComPtr<IInterface> owner, ComPtr<IInterface> adapter);
  // A controlled form frees itself at its last release; another one is freed by its owner.
  void LastReleased() override;
  bool destroying_ = false;

private:
  bool controlled_ = false;
  bool freeing_ = false;  // a closed form (destroying_) is still freed by its last release
  std::vector<IorvListener*> listeners_;  // counted
  ComPtr<IInterface> owner_;
  ComPtr<IInterface> adapter_;
};

class TDMBase;

// A screen's IControl: its parent is the site's parent when the site is a
// control (a document container), else none.
class TDMBaseControlAdapter : public TControlAdapter {
public:
  explicit TDMBaseControlAdapter(TDMBase* screen);
  void GetParent(ComPtr<IControl>& out) override;

private:
  TDMBase* screen_;
};

// A control that may not be laid out yet when a picture of its screen is taken.
class IReadyToPaint : public IInterface {
public:
  static constexpr TGUID IID{0x0D403398, 0xF304, 0x493F, {0x89, 0xE6, 0xF4, 0x4A, 0xDA, 0x6D, 0x54, 0x82}};
  virtual bool IsLayoutDone() = 0;

protected:
  ~IReadyToPaint() = default;
};

// Paints a control and its visible children into `device` (a QPaintDevice),
// optionally without the root's frame or background; a control answering
// IReadyToPaint with false is left out with what it holds.
void PaintControlToDC(TWinControl* control, intptr_t device, bool skip_root_frame, bool skip_root_background);

using TDMBaseCreator = std::function<TDMBase*()>;

// Adds a screen class under its name in upper case (twice keeps both; the
// first is found).
void RegisterDMClass(const std::string& class_name, TDMBaseCreator creator);
template <class T>
void RegisterDMClass(const std::string& class_name) {
  RegisterDMClass(class_name, [] { return static_cast<TDMBase*>(new T); });
}
// Null when the name was never registered.
const TDMBaseCreator* FindDMClass(std::string_view name);
void DoneDMClasses();

class TCustomFormCOMAdapter : public TCustomCOMAdapter {
public:
  using TCustomCOMAdapter::TCustomCOMAdapter;
};

class TdmBaseAdapter : public TCustomFormCOMAdapter {
public:
  TdmBaseAdapter(ComPtr<IInterface> owner, std::string module_name, std::string name, ComPtr<IFrame> site);

protected:
  IInterface* CreateControlled() override;

private:
  const TDMBaseCreator* form_class_;
  std::string name_;
  std::string module_name_;
  ComPtr<IFrame> site_;
};

class TDMBase : public TCustomCOMForm, public IDocument {
public:
  TDMBase();
  ~TDMBase() override;

  // The registered screen class name (screens override it).
  std::string ClassName() const override { return "TDMBase"; }

  // Controlled creation (TdmBaseAdapter): takes the first reference, joins the
  // site's window and the host's application.
  void CreateControlled(ComPtr<IInterface> owner, const std::string& module_name, ComPtr<IFrame> site,
                        ComPtr<IInterface> adapter);

  // IInterface through the form.
  HRESULT QueryInterface(const TGUID& iid, void** obj) override { return TCustomCOMForm::QueryInterface(iid, obj); }
  int32_t AddRef() override { return TCustomCOMForm::AddRef(); }
  int32_t Release() override { return TCustomCOMForm::Release(); }

  // IDocument (the form's own Deactivate stays callable beside it)
  void Activate() override;
  using TCustomCOMForm::Deactivate;
  void Deactivate(int32_t reason) override;
  void Show() override;
  void SetVisible(bool visible) override;
  void DestroyWindowHandle() override;
  void AttachToHost() override;
  void DoCommand(const char* text, int32_t& handled) override;
  void PaletteChanged(bool realize) override;
  void EndCreation() override { creating_ = false; }
  void CanClose(bool& can_close) override;
  void Close() override;
  void HandleHostMessage(TMsg& msg, int32_t& handled) override;
  void GetDocumentName(ComPtr<IString>& out) override;
  void GetHostWindow(ComPtr<IWindow>& out) override;
  void GetSite(ComPtr<IFrame>& out) override { out = site_; }
  void PaintTo(intptr_t device) override;
  int32_t GetFrameCount() override { return static_cast<int32_t>(frames_.size()); }
  void GetFrame(int32_t index, ComPtr<IFrame>& out) override;
  void WriteLocation(IString* target) override;
  void RestoreLocation(IString* text) override;
  void GetState(IString* target) override;
  void GetTitle(ComPtr<IString>& out) override;
  void GetCommand(ComPtr<IString>& out) override;
  bool CanNavigate() override { return true; }

  // For screens.
  void Navigate(const std::string& link, const std::string& text = {});
  void CloseDocument();
  ComPtr<IWindow> HostWindow();
  void SetStatus(bool busy, const char* text);
  TcmdListParser* Parser() const { return parser_.get(); }
  const std::string& Command() const { return command_; }
  const std::string& ModuleName() const { return module_name_; }
  bool Creating() const { return creating_; }
  bool FirstActivationPending() const { return first_activation_pending_; }
  bool PaintingToDC() const { return painting_to_dc_; }
  const TActivityDisplay& ActivityDisplay() const { return activity_display_; }
  // Child frames (controls implementing IFrame) register and leave here.
  void AddFrame(TComponent* frame);
  void RemoveFrame(TComponent* frame);

  // Short cuts and dialog characters the form does not use go to the host.
  bool IsShortCut(uint16_t key, TShiftState shift) override;
  bool DialogCharFor(char ch) override;
  // Tab past either end of the tab order hands the focus to the host.
  bool DialogKey(uint16_t key, TShiftState shift) override;

protected:
  virtual std::string TranslateText(const std::string& text) { return text; }
  virtual std::string PrepareCommand(const std::string& text) { return text; }
  virtual void Reserved() {}
  virtual std::string SaveState() { return {}; }
  virtual bool ExecuteCommand() { return false; }
  virtual void FirstActivation() {}
  void ReleaseSite() override { site_ = nullptr; }
  bool QueryOwn(const TGUID& iid, void** obj) override;

private:
  void ActivityChanged();
  ComPtr<IFrame> site_;
  std::unique_ptr<TcmdListParser> parser_;
  std::string command_;
  std::vector<TComponent*> frames_;
  std::string module_name_;
  bool creating_ = false;
  bool first_activation_pending_ = true;
  bool in_host_message_ = false;
  bool painting_to_dc_ = false;
  std::unique_ptr<TActivityMonitor> activity_monitor_;
  TActivityDisplay activity_display_;
  int main_window_hook_ = 0;
  ComPtr<TDMBaseControlAdapter> control_adapter_;
};

// Walks a location text: for each first-level element [{a}{b}{c}](...) gives
// its three parts and its parenthesised part. A part is written in braces, or
// in quotes when its braces do not pair (EncodeLocationPart), so a link text
// holding "}", "]" or "(" reads back as it was.
struct TLocationElement {
  std::string Link, Name, Path, Inner;
};
std::vector<TLocationElement> SplitLocation(std::string_view text);
std::string EncodeLocationPart(std::string_view part);
