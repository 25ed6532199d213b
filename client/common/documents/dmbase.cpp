/*
 * Implements the base of screens that a host shows through COM-style interfaces, together with the
 * registry that creates them by class name. An adapter finds the registered creator, makes the
 * form and hands it the owner, module name and site; from then on the form reaches its host window
 * through that site. Host calls such as activation, commands, keys and closing arrive at TDMBase,
 * which passes many of them on to the documents in its frames. Locations and states are written
 * recursively through the same frames. The destroying_ flag, set on closing and on the last
 * release, turns later activation calls into no-ops.
 */
#include "client/common/documents/dmbase.h"

#include <atomic>

#include <QPainter>
#include <QPaintDevice>

#include "platform/rtl/exception.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/synchronize.h"
#include "platform/rtl/text.h"
#include "platform/rtl/two_digit_year.h"
#include "platform/vcl/key_state.h"
#include "platform/win/tick_count.h"

// --- TCustomCOMForm --------------------------------------------------------------------

namespace {
constinit std::atomic<int> g_live_forms{0};
}

TCustomCOMForm::TCustomCOMForm(TComponent* owner) : TForm(owner) { ++g_live_forms; }

// Listeners are told first, while the owner and adapter references are still held. Derived
// destructors have already run by then, so only this base part of the object is left when
// ObjectDestroyed is called.
TCustomCOMForm::~TCustomCOMForm() {
  NotifyDestroy();
  owner_ = nullptr;
  adapter_ = nullptr;
  --g_live_forms;
}

int TCustomCOMForm::LiveCount() { return g_live_forms.load(); }

void TCustomCOMForm::SetControlled(ComPtr<IInterface> owner, ComPtr<IInterface> adapter) {
  controlled_ = true;
  owner_ = std::move(owner);
  adapter_ = std::move(adapter);
}

// A successful query adds the reference that the caller must release. Derived classes answer their
// own interfaces first and fall back to this one.
bool TCustomCOMForm::QueryOwn(const TGUID& iid, void** obj) {
  if (iid == IorvObject::IID || iid == IID_IInterface) {
    *obj = static_cast<IorvObject*>(this);
    AddRef();
    return true;
  }
  return false;
}

HRESULT TCustomCOMForm::QueryInterface(const TGUID& iid, void** obj) {
  if (!obj) return E_POINTER;
  *obj = nullptr;
  return QueryOwn(iid, obj) ? S_OK : E_NOINTERFACE;
}

bool TCustomCOMForm::GetInterface(const TGUID& iid, void** obj) { return QueryInterface(iid, obj) == S_OK; }

void TCustomCOMForm::LastReleased() {
  // Only a form put under control by SetControlled deletes itself. The freeing_ flag stops a
  // second delete when letting go of the site brings the count back to zero.
  if (!controlled_ || freeing_) return;
  freeing_ = true;
  destroying_ = true;
  ReleaseSite();
  delete this;
}

int TCustomCOMForm::AddListener(IorvListener* listener) {
  if (!listener) return -1;
  // The list holds raw pointers, so it takes a reference by hand; RemoveListener or NotifyDestroy
  // gives it back. A listener added twice is held, and told, twice.
  listener->AddRef();
  listeners_.push_back(listener);
  return static_cast<int>(listeners_.size()) - 1;
}

void TCustomCOMForm::RemoveListener(IorvListener* listener) {
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it == listeners_.end()) return;
  // Taken out of the list before Release, which may destroy the listener.
  listeners_.erase(it);
  listener->Release();
}

void TCustomCOMForm::NotifyDestroy() {
  // The list is moved out before the calls, so a listener that removes itself from inside
  // ObjectDestroyed finds nothing there and is not released twice.
  auto listeners = std::move(listeners_);
  listeners_.clear();
  for (auto* l : listeners) {
    l->ObjectDestroyed(this);
    l->Release();
  }
}

// --- screen classes ------------------------------------------------------------------------

namespace {
struct TDMClassEntry {
  std::string Key;  // upper case
  TDMBaseCreator Creator;
};
// A constant-initialised pointer is ready before dynamic initialisers run, so classes can be
// registered from static objects in whatever order these are started.
constinit std::vector<TDMClassEntry>* g_classes = nullptr;  // made by the first registration
}  // namespace

void RegisterDMClass(const std::string& class_name, TDMBaseCreator creator) {
  if (!g_classes) g_classes = new std::vector<TDMClassEntry>;
  g_classes->push_back({AnsiUpperCase(class_name), std::move(creator)});
}

// The name is compared in upper case and the first match wins, so registering a name again does
// not replace the earlier creator. The pointer leads into the vector and holds until the next
// registration or DoneDMClasses.
const TDMBaseCreator* FindDMClass(std::string_view name) {
  if (!g_classes) return nullptr;
  std::string key = AnsiUpperCase(name);
  for (const auto& e : *g_classes)
    if (e.Key == key) return &e.Creator;
  return nullptr;
}

void DoneDMClasses() {
  delete g_classes;
  g_classes = nullptr;
}

// --- TdmBaseAdapter --------------------------------------------------------------------------

TdmBaseAdapter::TdmBaseAdapter(ComPtr<IInterface> owner, std::string module_name, std::string name,
                               ComPtr<IFrame> site)
    : TCustomFormCOMAdapter(std::move(owner)),
      form_class_(FindDMClass(name)),
      name_(std::move(name)),
      module_name_(std::move(module_name)),
      site_(std::move(site)) {}

IInterface* TdmBaseAdapter::CreateControlled() {
  // An unregistered class name gives null rather than an exception.
  if (!form_class_) return nullptr;
  OutputDebugString("Start CreateControlled of " + name_);
  uint32_t start = GetTickCount();
  TDMBase* form = (*form_class_)();
  try {
    form->CreateControlled(Owner(), module_name_, site_, ComPtr<IInterface>(static_cast<IorvObject*>(this)));
  } catch (...) {
    // No caller has the form yet, so nobody else would free it when its set-up fails.
    delete form;
    throw;
  }
  // The form has its own reference to the site by now; keeping this one would hold the site for as
  // long as the adapter lives.
  site_ = nullptr;
  OutputDebugString("CreateControlled of " + form->ClassName() + ":" + IntToStr(GetTickCount() - start));
  return static_cast<IDocument*>(form);
}

// --- TDMBase -------------------------------------------------------------------------------------

TDMBase::TDMBase() {
  // Dates typed on screens read two-digit years within 50 years of today;
  // activation asks whether Tab is held.
  static const bool started = [] {
    SetTwoDigitYearWindow(50);
    TrackKeyState();
    return true;
  }();
  (void)started;
  setFont(MakeFont("Segoe UI", 9));
}

TDMBase::~TDMBase() {
  // Set first, so that calls arriving during the teardown are turned away by the methods that test
  // it.
  destroying_ = true;
  control_adapter_ = nullptr;
  if (main_window_hook_) Application().UnhookMainWindow(main_window_hook_);
  // The monitor's callback captures this form, so it has to go before the form does.
  activity_monitor_.reset();
}

void TDMBase::CreateControlled(ComPtr<IInterface> owner, const std::string& module_name, ComPtr<IFrame> site,
                               ComPtr<IInterface> adapter) {
  AddRef();  // handed on by the first interface query
  // While this is set, Activate puts off FirstActivation.
  creating_ = true;
  module_name_ = module_name;
  site_ = std::move(site);
  SetControlled(std::move(owner), std::move(adapter));
  if (ComPtr<IWindow> host = HostWindow()) {
    ComPtr<IRegistry> registry;
    host->GetRegistry(registry);
    // Done only when the host's application handle differs from the one in use, so further screens
    // under the same host skip it.
    if (registry && registry->GetApplicationHandle() != Application().HostHandle()) {
      Application().SetHandle(registry->GetApplicationHandle());
      ComPtr<IString> title;
      registry->GetApplicationTitle(title);
      Application().SetTitle(IStringToStr(title));
      SetGlobalRegistry(registry.get());
    }
    // A null message at the application window runs queued synchronised calls.
    main_window_hook_ = Application().HookMainWindow([](TMessage& m) {
      if (m.Msg == 0) CheckSynchronize();
      return false;
    });
  }
  if (site_) {
    // The host's window handle is taken as a QWidget pointer, not as a native window handle.
    if (auto* window = reinterpret_cast<QWidget*>(site_->GetWindowHandle())) SetParentWindow(window);
  }
  activity_monitor_ = std::make_unique<TActivityMonitor>(this);
  activity_monitor_->OnActivity = [this](TActivityMonitor*, const TActivity&) { ActivityChanged(); };
}

bool TDMBase::QueryOwn(const TGUID& iid, void** obj) {
  if (iid == IDocument::IID) {
    *obj = static_cast<IDocument*>(this);
    AddRef();
    return true;
  }
  if (iid == IControl::IID || iid == IControlStates::IID) {
    // Made at the first query and then kept, so IControl and IControlStates are two faces of one
    // adapter object. The reference added below belongs to the caller; the member keeps its own
    // until the destructor.
    if (!control_adapter_) control_adapter_ = ComPtr<TDMBaseControlAdapter>(new TDMBaseControlAdapter(this));
    if (iid == IControl::IID) *obj = static_cast<IControl*>(control_adapter_.get());
    else *obj = static_cast<IControlStates*>(control_adapter_.get());
    control_adapter_->AddRef();
    return true;
  }
  return TCustomCOMForm::QueryOwn(iid, obj);
}

// Null without a site, or when the site gives no window; callers test for that before use.
ComPtr<IWindow> TDMBase::HostWindow() {
  ComPtr<IWindow> w;
  if (site_) site_->GetHostWindow(w);
  return w;
}

void TDMBase::GetHostWindow(ComPtr<IWindow>& out) { out = HostWindow(); }

void TDMBase::ActivityChanged() {
  if (!site_) return;
  TActivityDisplay::TStatus s = activity_display_.Update(GetActivities());
  // The host's registry is called only when the displayed status has changed, not at each activity
  // event.
  if (!s.Changed) return;
  ComPtr<IWindow> host = HostWindow();
  if (!host) return;
  ComPtr<IRegistry> registry;
  host->GetRegistry(registry);
  if (registry) registry->SetActivityStatus(s.Text.c_str(), s.Percent);
}

void TDMBase::Activate() {
  if (destroying_) return;
  // Reached with Tab from the host's own controls: the focus enters at the
  // first control, or at the last with Shift+Tab.
  if (KeyHeld(VK_TAB))
    if (TWinControl* c = FindNextControl(nullptr, !KeyHeld(VK_SHIFT), true, nullptr)) c->SetFocus();
  if (!creating_ && first_activation_pending_) {
    // Cleared before the call, so an Activate that comes in from within FirstActivation does not
    // run it again.
    first_activation_pending_ = false;
    FirstActivation();
  }
  TCustomForm::Activate();
}

void TDMBase::Deactivate(int32_t reason) {
  if (destroying_) return;
  TCustomForm::Deactivate();
  // The screen goes first, then the documents in its frames get the same reason, and so on down
  // through nested screens. Reason 0 also clears the focused control; reason 2 makes the next
  // Activate run FirstActivation again.
  if (reason == 0) FocusControlChanged(nullptr);
  for (auto* f : frames_) {
    auto frame = ComponentInterface<IFrame>(f);
    if (!frame) continue;
    ComPtr<IDocument> doc;
    frame->GetDocument(doc);
    if (doc) doc->Deactivate(reason);
  }
  if (reason == 2) first_activation_pending_ = true;
}

void TDMBase::Show() {
  if (site_) {
    TRect r;
    site_->GetBounds(r);
    SetBounds(r.Left, r.Top, r.Width(), r.Height());
  }
  TCustomForm::SetVisible(true);
}

void TDMBase::SetVisible(bool visible) { TCustomForm::SetVisible(visible); }

void TDMBase::DestroyWindowHandle() {
  if (destroying_) return;
  QWidget::setVisible(false);
  DestroyHandle();
}

void TDMBase::AttachToHost() {
  if (!site_) return;
  if (auto* window = reinterpret_cast<QWidget*>(site_->GetWindowHandle())) SetParentWindow(window);
}

void TDMBase::DoCommand(const char* text, int32_t& handled) {
  // Null counts as empty text. The prepared command is stored before it is parsed, so GetCommand
  // and WriteLocation return it even if Parse raises a syntax error.
  command_ = PrepareCommand(text ? text : "");
  if (!parser_) parser_ = std::make_unique<TcmdListParser>();
  // Parsed before the busy status is set, so a syntax error leaves the status bar untouched.
  parser_->Parse(command_);
  OutputDebugString("Start DoCommand " + ClassName());
  uint32_t start = GetTickCount();
  SetStatus(true, "Processando comando...");
  // The status bar tells what is going on: a command that failed has ended
  // too, and its error goes on to the caller.
  {
    TScopeExit ended([this] { SetStatus(false, nullptr); });
    handled = ExecuteCommand() ? 1 : 0;
  }
  OutputDebugString("DoCommand " + ClassName() + ":" + IntToStr(GetTickCount() - start));
}

void TDMBase::PaletteChanged(bool) {
  // Qt has no palettes to realise; nothing to pass on.
}

void TDMBase::CanClose(bool& can_close) {
  for (auto* f : frames_) {
    auto frame = ComponentInterface<IFrame>(f);
    if (!frame) continue;
    // The first frame to refuse settles the answer, and the screen's own CloseQuery is then not
    // asked.
    if (!frame->CanClose()) {
      can_close = false;
      return;
    }
  }
  can_close = CloseQuery();
}

void TDMBase::Close() {
  if (destroying_) return;
  // Stopped first, so that clearing the frames no longer reports activity through this screen.
  activity_monitor_.reset();
  // Walks a copy, because clearing a frame may change frames_ through AddFrame or RemoveFrame.
  for (auto* f : std::vector<TComponent*>(frames_)) {
    if (auto frame = ComponentInterface<IFrame>(f)) frame->Clear();
  }
  // A second Close returns at once because of this flag. The object itself stays until its last
  // reference goes.
  destroying_ = true;
  DoDestroy();
  QWidget::setVisible(false);
}

void TDMBase::HandleHostMessage(TMsg& msg, int32_t& handled) {
  // Marks keys that came from the host: IsShortCut and DialogCharFor then do not forward them
  // back, which would send the same key round in circles. The flag is reset on an exception too,
  // or later keys typed in the screen would no longer reach the host. Other messages leave handled
  // as it was.
  in_host_message_ = true;
  try {
    if (msg.Message == WM_ORV_SHORTCUT)
      handled = TCustomForm::IsShortCut(static_cast<uint16_t>(msg.WParam), static_cast<TShiftState>(msg.LParam)) ? 1 : 0;
    else if (msg.Message == WM_ORV_DIALOGCHAR)
      handled = TCustomForm::DialogCharFor(static_cast<char>(msg.WParam)) ? 1 : 0;
  } catch (...) {
    in_host_message_ = false;
    throw;
  }
  in_host_message_ = false;
}

bool TDMBase::IsShortCut(uint16_t key, TShiftState shift) {
  // The screen's own shortcuts come before the host's; only a key it does not use is forwarded.
  if (TCustomForm::IsShortCut(key, shift)) return true;
  if (in_host_message_) return false;
  ComPtr<IWindow> host = HostWindow();
  if (!host) return false;
  TMsg m{reinterpret_cast<intptr_t>(static_cast<QWidget*>(this)), WM_ORV_SHORTCUT, key, shift, 0, {}};
  int32_t handled = 0;
  host->ForwardKeyMessage(m, handled);
  return handled == 1;
}

bool TDMBase::DialogCharFor(char ch) {
  if (TCustomForm::DialogCharFor(ch)) return true;
  if (in_host_message_) return false;
  ComPtr<IWindow> host = HostWindow();
  if (!host) return false;
  // Widened through unsigned char so that a character above 127 is not sign-extended: the byte
  // 0xE7 travels as 231, not as a negative number.
  TMsg m{reinterpret_cast<intptr_t>(static_cast<QWidget*>(this)), WM_ORV_DIALOGCHAR, static_cast<unsigned char>(ch),
         0, 0, {}};
  int32_t result = 0;
  host->ForwardKeyMessage(m, result);
  return result != 0;
}

bool TDMBase::DialogKey(uint16_t key, TShiftState shift) {
  // Tab with Alt or Ctrl is left to the base form; only Tab and Shift+Tab move the focus here.
  if (key != VK_TAB || (shift & (ssAlt | ssCtrl))) return TCustomForm::DialogKey(key, shift);
  bool forward = !(shift & ssShift);
  bool wrapped = false;
  TWinControl* next = FindNextControl(ActiveControl(), forward, true, &wrapped);
  ComPtr<IWindow> host = HostWindow();
  // Going past the last control, or back past the first, hands the focus to the host. Without a
  // host the focus goes round inside the screen.
  if (wrapped && host) {
    FocusControlChanged(nullptr);
    if (forward) host->FocusNext();
    else host->FocusPrevious();
    return true;
  }
  if (next) next->SetFocus();
  return true;
}

// The same library.class form that a screen link uses, for example Shipdesk.TuAjustaVolumes, so a
// written location can be opened again.
void TDMBase::GetDocumentName(ComPtr<IString>& out) { out = NewString(module_name_ + "." + ClassName()); }

void TDMBase::PaintTo(intptr_t device) {
  painting_to_dc_ = true;
  PaintControlToDC(this, device, false, false);
  painting_to_dc_ = false;
}

namespace {
bool ReadyToPaint(QWidget* w) {
  ComPtr<IReadyToPaint> ready = ComponentInterface<IReadyToPaint>(dynamic_cast<TComponent*>(w));
  // A widget that does not offer IReadyToPaint counts as ready.
  return !ready || ready->IsLayoutDone();
}

// The widget, then its visible children in stacking order, each skipped with
// its own children when it is not ready.
void RenderReadyTree(QWidget* w, QPainter& painter, QPoint offset, QWidget::RenderFlags flags) {
  // The flags leave out DrawChildren, so Qt paints this widget alone and the loop decides about
  // the children. Offsets add up on the way down: a child at (10,5) in a widget drawn at (20,20)
  // is drawn at (30,25).
  w->render(&painter, offset, QRegion(), flags);
  for (QObject* o : w->children()) {
    auto* child = qobject_cast<QWidget*>(o);
    if (!child || !child->isVisible() || child->isWindow() || !ReadyToPaint(child)) continue;
    RenderReadyTree(child, painter, offset + child->pos(), QWidget::DrawWindowBackground);
  }
}
}  // namespace

void PaintControlToDC(TWinControl* control, intptr_t device, bool skip_root_frame, bool skip_root_background) {
  auto* dev = reinterpret_cast<QPaintDevice*>(device);
  if (!dev || !control || !control->Visible()) return;
  // Qt widgets have no separate frame to paint: the frame flag changes nothing.
  (void)skip_root_frame;
  QPainter painter(dev);
  RenderReadyTree(control, painter, QPoint(), skip_root_background ? QWidget::RenderFlags() : QWidget::DrawWindowBackground);
}

TDMBaseControlAdapter::TDMBaseControlAdapter(TDMBase* screen) : TControlAdapter(screen), screen_(screen) {}

void TDMBaseControlAdapter::GetParent(ComPtr<IControl>& out) {
  out = nullptr;
  ComPtr<IFrame> site;
  screen_->GetSite(site);
  // The parent reported is that of the site, since the site stands in for the screen among the
  // host's controls; out stays null when the site has no IControl.
  if (auto control = Supports<IControl>(site)) control->GetParent(out);
}

void TDMBase::AddFrame(TComponent* frame) {
  // A frame is listed once; its position here is the index GetFrame takes.
  if (std::find(frames_.begin(), frames_.end(), frame) == frames_.end()) frames_.push_back(frame);
}
void TDMBase::RemoveFrame(TComponent* frame) { std::erase(frames_, frame); }

void TDMBase::GetFrame(int32_t index, ComPtr<IFrame>& out) {
  out = index < 0 || index >= GetFrameCount() ? nullptr : ComponentInterface<IFrame>(frames_[index]);
  // Raised both for an index outside the list and for a component without IFrame, so callers can
  // use the result without a null test.
  if (!out) throw Exception("Invalid Frame");
}

void TDMBase::WriteLocation(IString* target) {
  if (!target) return;
  ComPtr<IString> link, name, doc;
  if (site_) {
    site_->GetCurrentLink(link);
    site_->GetName(name);
  }
  GetDocumentName(doc);
  // With link L, frame name Main and a command this gives
  // [{L}{Main}{Shipdesk.TuAjustaVolumes&COD_OPERACAO=1}]( and then the frames' own elements before
  // the closing ")". SplitLocation reads the three parts back in this order.
  std::string s = "[" + EncodeLocationPart(IStringToStr(link)) + EncodeLocationPart(IStringToStr(name)) +
                  EncodeLocationPart(IStringToStr(doc) + (command_.empty() ? "" : "&" + command_)) + "](";
  target->Append(s.c_str());
  for (int i = 0; i < GetFrameCount(); ++i) {
    ComPtr<IFrame> f;
    GetFrame(i, f);
    f->WriteLocation(target);
  }
  target->Append(")");
}

std::string EncodeLocationPart(std::string_view part) { return EncodeCommandValue(part, '{'); }

namespace {
// Past one written part starting at `i` (a brace group or a quoted text);
// its content goes to `out` when given.
size_t SkipLocationPart(std::string_view text, size_t i, std::string* out) {
  // The caller must stand on an opening delimiter. For {a{b}c}x the depth returns to 0 at offset
  // 6, so the content is a{b}c and the result is 7. An unclosed part takes the rest of the text,
  // and the result may then lie beyond its end.
  char open = text[i];
  if (open == '"' || open == '\'') {
    size_t end = text.find(open, i + 1);
    if (end == std::string_view::npos) end = text.size();
    if (out) *out = std::string(text.substr(i + 1, end - i - 1));
    return end + 1;
  }
  int depth = 0;
  size_t start = i + 1;
  for (; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    else if (text[i] == '}' && --depth == 0) break;
  }
  if (out) *out = std::string(text.substr(start, std::min(i, text.size()) - start));
  return i + 1;
}
}  // namespace

std::vector<TLocationElement> SplitLocation(std::string_view text) {
  std::vector<TLocationElement> out;
  size_t i = 0;
  while (i < text.size()) {
    // Splits one level only: nested elements stay as text in Inner. From
    // [{L}{Main}{D}]([{l}{n}{d}]()) comes one element whose Inner is [{l}{n}{d}](). A "]" outside
    // an element ends the reading.
    if (text[i] == ']') break;
    if (text[i] != '[') {
      ++i;
      continue;
    }
    // One element: its parts up to its "]", then "(" ... matching ")".
    TLocationElement e;
    std::string* parts[] = {&e.Link, &e.Name, &e.Path};
    int part = 0;
    ++i;
    while (i < text.size() && text[i] != ']') {
      char c = text[i];
      // Parts after the third are skipped without being stored.
      if (c == '{' || c == '"' || c == '\'') i = SkipLocationPart(text, i, part < 3 ? parts[part] : nullptr), ++part;
      else ++i;
    }
    ++i;  // over "]"
    if (i < text.size() && text[i] == '(') {
      int level = 0;
      size_t start = i + 1;
      while (i < text.size()) {
        char c = text[i];
        // Delimited parts are jumped over whole, so a parenthesis inside a value does not change
        // the level.
        if (c == '{' || c == '"' || c == '\'') {
          i = SkipLocationPart(text, i, nullptr);
          continue;
        }
        if (c == '(') ++level;
        else if (c == ')' && --level == 0) break;
        ++i;
      }
      e.Inner = std::string(text.substr(start, std::min(i, text.size()) - start));
      ++i;
    }
    out.push_back(std::move(e));
  }
  return out;
}

void TDMBase::RestoreLocation(IString* text) {
  if (!text) return;
  std::string s = IStringToStr(ComPtr<IString>(text));
  // Expects the elements of this screen's frames, not the one for the screen itself. They are
  // matched to frames by name, ignoring case, and an element without a matching frame is passed
  // over.
  for (const auto& e : SplitLocation(s)) {
    for (int i = 0; i < GetFrameCount(); ++i) {
      ComPtr<IFrame> f;
      GetFrame(i, f);
      ComPtr<IString> name;
      f->GetName(name);
      if (!SameText(IStringToStr(name), e.Name)) continue;
      // The frame opens its document first, so that the nested elements meet the screen they were
      // written for. The parentheses put back around Inner are skipped by SplitLocation at the
      // next level.
      f->Navigate(e.Path.c_str(), e.Link.c_str());
      f->RestoreLocation(NewString("(" + e.Inner + ")").get());
    }
  }
}

void TDMBase::GetState(IString* target) {
  if (!target) return;
  std::string s = SaveState();
  // The screen's own state comes first, then those of the framed documents in frame order, with no
  // separator added here.
  target->Append(s.c_str());
  for (int i = 0; i < GetFrameCount(); ++i) {
    ComPtr<IFrame> f;
    GetFrame(i, f);
    ComPtr<IDocument> doc;
    f->GetDocument(doc);
    if (doc) doc->GetState(target);
  }
}

void TDMBase::GetTitle(ComPtr<IString>& out) { out = NewString(Caption()); }
void TDMBase::GetCommand(ComPtr<IString>& out) { out = NewString(command_); }

void TDMBase::Navigate(const std::string& link, const std::string& text) {
  if (!site_) return;
  // Without text the frame's one-argument form is used, rather than passing an empty second
  // argument.
  if (!text.empty()) site_->Navigate(link.c_str(), text.c_str());
  else site_->Navigate(link.c_str());
}

void TDMBase::CloseDocument() {
  if (ComPtr<IWindow> host = HostWindow()) host->CloseDocument();
}

void TDMBase::SetStatus(bool busy, const char* text) {
  // Without a host window the status is dropped silently; a null text is passed on as it is, as
  // DoCommand does when it ends.
  if (ComPtr<IWindow> host = HostWindow()) host->SetStatusText(busy, text);
}
