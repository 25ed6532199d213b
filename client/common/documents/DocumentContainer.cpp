/*
 * Runs the life of one hosted screen, from a link to a loader, to the delivered document, to its
 * closing. Navigate either passes the link to the host window, gives its command to the screen
 * already shown, or starts a Load that ends later in DocumentLoaded or LoadFailed. loader_ is set
 * exactly while a load is pending, and Document() is the single test for whether a screen is
 * there. Each BeginNavigation is paired with an EndNavigation, which reports the title and the new
 * link. The page images must be captured before the old screen is dropped, since the fade draws
 * from them.
 */
#include "client/common/documents/DocumentContainer.h"

#include <cmath>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>

#include "client/common/documents/DocumentFactory.h"
#include "client/common/documents/dmbase.h"
#include "platform/rtl/text.h"
#include "platform/vcl/easing.h"
#include "platform/vcl/forms.h"
#include "platform/win/debug_output.h"

namespace {
constexpr double kTransitionMs = 30;

std::string Str(const char* s) { return s ? s : ""; }

// The screen whose form holds `control`, or none.
TDMBase* EnclosingScreen(const TControl* control) {
  // The walk starts at the parent, so a control is not taken as its own enclosing screen.
  for (TWinControl* p = control->Parent(); p; p = p->Parent())
    if (auto* s = dynamic_cast<TDMBase*>(p)) return s;
  return nullptr;
}
}  // namespace

std::string EscapeSettingsKeyPart(std::string_view part) {
  std::string out;
  // Each character is escaped once, "%" included, so different parts keep different keys: "50%\x"
  // becomes "50%25%5Cx".
  for (char c : part) {
    if (c == '%') out += "%25";
    else if (c == '\\') out += "%5C";
    else out += c;
  }
  return out;
}

TdmDocument::TdmDocument(TComponent* owner) : TWinControl(owner) {
  control_adapter_ = ComPtr<TControlAdapter>(new TControlAdapter(this));
  SetColor(clBtnFace);
}

TdmDocument::~TdmDocument() {
  OutputDebugString("Destruindo container de documento em " + Name());
  // Marks the control as going before the screen is dropped, so that a delivery arriving from here
  // on fails the Destroying() test in DocumentLoaded.
  BeginDestroy();
  DropDocument(true);
  if (auto* screen = EnclosingScreen(this)) screen->RemoveFrame(this);
}

void TdmDocument::SetParent(TWinControl* parent) {
  // The old screen is looked up through the current parent, so the frame must leave it before the
  // parent changes; it joins the new one afterwards.
  if (auto* screen = EnclosingScreen(this)) screen->RemoveFrame(this);
  TWinControl::SetParent(parent);
  if (auto* screen = EnclosingScreen(this)) screen->AddFrame(this);
}

bool TdmDocument::GetInterface(const TGUID& iid, void** obj) { return Succeeded(QueryInterface(iid, obj)); }

ComPtr<IDocument> TdmDocument::Document() const {
  // The weak reference is asked first, so a screen that has been destroyed counts as no screen
  // even while document_ref_ is still set.
  if (!document_ || !document_->IsValid()) return nullptr;
  return document_->Get<IDocument>();
}

bool TdmDocument::LoadSync() { return QCoreApplication::arguments().contains(QStringLiteral("-loadsync")); }

ComPtr<IRegistry> TdmDocument::Registry() {
  ComPtr<IWindow> host;
  GetHostWindow(host);
  ComPtr<IRegistry> registry;
  if (host) host->GetRegistry(registry);
  return registry;
}

void TdmDocument::Navigate(const char* link) { Navigate(link, ""); }

void TdmDocument::Navigate(const char* link_text, const char* text_arg) {
  std::string link = Str(link_text), text = Str(text_arg);
  // Only a navigation made while restoring keeps the pending location for EndNavigation; an
  // ordinary one discards it.
  if (!restoring_) pending_location_.clear();
  if (link.empty()) {
    Clear();
    return;
  }
  std::string target = GetLinkTarget(link);
  std::string path = GetObjectPath(link);
  // The link is for this container when it names no target, "_self" or this control's name. The
  // path "pointer" goes to the host whatever its target.
  bool here = (target.empty() || SameText(target, "_self") || SameText(target, Name())) && !SameText(path, "pointer");
  if (!here) {
    ComPtr<IWindow> host;
    GetHostWindow(host);
    if (!host) return;
    if (text.empty()) host->Navigate(link.c_str());
    else host->Navigate(link.c_str(), text.c_str());
    return;
  }
  ComPtr<IDocument> doc = Document();
  if (!doc) {
    Load(link, text);
    return;
  }
  ComPtr<IString> name;
  doc->GetDocumentName(name);
  // Same screen, so only the command is run: with "LIB.OBJ&CMD" while LIB.OBJ is shown, DoCommand
  // gets "CMD". A different path loads a new screen.
  if (!SameText(IStringToStr(name), path)) {
    Load(link, text);
    return;
  }
  BeginNavigation();
  current_link_ = text;
  std::string params = GetLinkParams(link);
  if (!params.empty()) {
    // The old look must be taken before DoCommand changes the screen; a null image makes
    // RunTransition skip the fade.
    old_page_ = CanTransition() ? CapturePage() : QImage();
    int32_t handled = 0;
    doc->DoCommand(params.c_str() + 1, handled);
    RunTransition();
  }
  EndNavigation();
}

void TdmDocument::Load(const std::string& link, const std::string& text) {
  ComPtr<IWindow> host;
  GetHostWindow(host);
  // Checked before BeginNavigation, so a denied link leaves the host, the current link and the
  // shown screen as they were.
  if (!text.empty() && host && host->IsLinkDenied(text.c_str())) throw Exception("Permiss\xE3""o Negada");
  BeginNavigation();
  current_link_ = text;
  object_path_ = GetObjectPath(link);
  DropLoader(true);
  ComPtr<IRegistry> registry = Registry();
  ComPtr<ILoader> loader;
  if (registry) registry->GetLoader(object_path_.c_str(), loader);
  if (!loader) {
    // Without a loader nothing will call back, so the navigation begun above is ended here.
    EndNavigation();
    return;
  }
  // Stored before the call because a load can finish inside it. DocumentLoaded then clears
  // loader_; were it set afterwards, IsLoading would stay true and the waiting loop below would
  // not end.
  loader_ = loader;
  loader->Load(this, link.c_str(), this);
  if (LoadSync()) {
    // Ends when DocumentLoaded, LoadFailed or a Clear drops loader_; messages must be pumped here
    // because loads finish through a window message.
    while (loader_) {
      Application().ProcessMessages();
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
  }
}

void TdmDocument::DropLoader(bool cancel) {
  // The member is emptied before Cancel runs, so code reached from Cancel already sees no load;
  // the local reference keeps the loader alive through the call.
  ComPtr<ILoader> loader = std::move(loader_);
  loader_ = nullptr;
  if (loader && cancel) loader->Cancel();
}

void TdmDocument::DropDocument(bool cancel_load) {
  if (cancel_load) DropLoader(true);
  // The local reference keeps the screen alive while both members are cleared, so anything called
  // back during its closing finds the container empty.
  ComPtr<IDocument> doc = Document();
  document_ = nullptr;
  document_ref_ = nullptr;
  if (!doc) return;
  try {
    doc->DestroyWindowHandle();
  } catch (...) {  // a failing screen must not keep the next one out
  }
  try {
    doc->Close();
  } catch (...) {
    OutputDroppedException("Closing a screen");
  }
}

void TdmDocument::BeginNavigation() {
  navigating_ = true;
  ComPtr<IWindow> host;
  GetHostWindow(host);
  if (host) host->BeginNavigation(this);
}

void TdmDocument::EndNavigation() {
  // The title is reported first and OnNavigated last, when navigating_ is already false and a
  // pending location has been handed to the screen.
  UpdateTitle(Document().get());
  ComPtr<IWindow> host;
  GetHostWindow(host);
  if (host) host->EndNavigation(this);
  navigating_ = false;
  if (!pending_location_.empty()) {
    if (ComPtr<IDocument> doc = Document()) doc->RestoreLocation(NewString(pending_location_).get());
    pending_location_.clear();
    restoring_ = false;
  }
  if (OnNavigated) OnNavigated(this, object_path_, current_link_);
}

bool TdmDocument::CanTransition() {
  ComPtr<IFrame> parent_site;
  GetParentSite(parent_site);
  ComPtr<IDocument> doc = Document();
  // A container inside another screen does not fade: only one with no parent site does, and only
  // while it is visible and its screen agrees.
  return !parent_site && doc && doc->CanNavigate() && isVisible();
}

QImage TdmDocument::CapturePage() {
  // At least 1 by 1, because a QImage of zero size is null and a null old page means "no fade".
  QImage image(std::max(1, Width()), std::max(1, Height()), QImage::Format_ARGB32_Premultiplied);
  image.fill(ToQColor(Color()));
  // The cast to QPaintDevice* comes first, since the integer must hold the address of that base
  // for the receiver to cast it back.
  if (ComPtr<IDocument> doc = Document()) doc->PaintTo(reinterpret_cast<intptr_t>(static_cast<QPaintDevice*>(&image)));
  return image;
}

void TdmDocument::RunTransition() {
  if (old_page_.isNull() || !CanTransition()) {
    old_page_ = QImage();
    return;
  }
  new_page_ = CapturePage();
  // Timed on a monotonic clock of its own: the controls' tick count stands
  // still under a manual clock, and the fade must end whatever clock runs.
  QElapsedTimer elapsed;
  elapsed.start();
  transition_progress_ = 0;
  while (transition_progress_ < 100) {
    // Progress is a percentage of the fade time: 15 ms of 30 gives 50, and a late turn is capped
    // at 100, which ends the loop.
    transition_progress_ = std::min(100.0, static_cast<double>(elapsed.elapsed()) * 100 / kTransitionMs);
    repaint();
    // User input is held back, so a click cannot start another navigation in the middle of the
    // fade.
    if (transition_progress_ < 100) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1);
  }
  transition_progress_ = 0;
  old_page_ = new_page_ = QImage();
  update();
}

void TdmDocument::paintEvent(QPaintEvent* e) {
  // Outside a running fade, or at progress 0, the ordinary painting is used; during it the new
  // page is laid over the old with growing opacity.
  if (transition_progress_ > 0 && !old_page_.isNull() && !new_page_.isNull()) {
    QPainter p(this);
    p.drawImage(0, 0, old_page_);
    p.setOpacity(std::lround(EaseInOutCubic(transition_progress_, 100, 0, 255)) / 255.0);
    p.drawImage(0, 0, new_page_);
    return;
  }
  TWinControl::paintEvent(e);
}

bool TdmDocument::ControlEvent(QEvent* e) {
  if (e->type() == QEvent::Resize) bounds_ = {0, 0, Width(), Height()};
  return TWinControl::ControlEvent(e);
}

void TdmDocument::GetFrame(int32_t index, ComPtr<IFrame>& out) {
  ComPtr<IDocument> doc = Document();
  // An empty container raises here but answers 0 from GetFrameCount, so callers should count
  // before they ask by index.
  if (!doc) throw Exception("Frame is empty");
  doc->GetFrame(index, out);
}

int32_t TdmDocument::GetFrameCount() {
  ComPtr<IDocument> doc = Document();
  return doc ? doc->GetFrameCount() : 0;
}

void TdmDocument::GetName(ComPtr<IString>& out) { out = NewString(Name()); }

void TdmDocument::WriteLocation(IString* target) {
  if (!target) return;
  ComPtr<IDocument> doc = Document();
  std::string path;
  if (doc) {
    ComPtr<IString> command;
    doc->GetCommand(command);
    std::string cmd = IStringToStr(command);
    path = object_path_ + (cmd.empty() ? "" : "&" + cmd);
  }
  // Writes "[link name path](children)", where the path is like "LIB.OBJ&CMD" and each child frame
  // adds its own such text between the round brackets. An empty container writes an empty path and
  // no children.
  std::string head = "[" + EncodeLocationPart(current_link_) + EncodeLocationPart(Name()) + EncodeLocationPart(path) + "](";
  target->Append(head.c_str());
  if (doc)
    for (int i = 0; i < doc->GetFrameCount(); ++i) {
      ComPtr<IFrame> f;
      doc->GetFrame(i, f);
      if (f) f->WriteLocation(target);
    }
  target->Append(")");
}

void TdmDocument::RestoreLocation(IString* text_arg) {
  std::string text = text_arg ? IStringToStr(ComPtr<IString>(text_arg)) : std::string();
  // Empty text, or text opening with "(", has no leading element to navigate to and leaves the
  // frame as it is.
  if (text.empty() || text[0] == '(') return;
  std::vector<TLocationElement> elements = SplitLocation(text);
  if (elements.empty()) return;
  restoring_ = true;
  pending_location_ = text;
  const TLocationElement& e = elements.front();
  std::string link = e.Path;
  if (!StartsText("_blank", link)) link = "_blank," + link;
  Navigate(link.c_str(), e.Link.c_str());
}

bool TdmDocument::CanClose() {
  ComPtr<IDocument> doc = Document();
  if (!doc) return true;
  // Starts as true, so a screen that leaves the answer untouched allows closing.
  bool can = true;
  doc->CanClose(can);
  return can;
}

void TdmDocument::Clear() {
  DropLoader(true);
  // Posted, not done at once, so a screen that calls Clear is not destroyed inside its own call. A
  // pending load is cancelled right away.
  if (Document()) Post(WM_ORV_CLOSEDOCUMENT);
}

void TdmDocument::WndProc(TMessage& message) {
  if (message.Msg == WM_ORV_CLOSEDOCUMENT) {
    // The screen may have gone between the post and this message. Otherwise OnDocumentClose runs
    // while it is still there, and the host hears FrameClosed after it is gone.
    if (!Document()) return;
    if (OnDocumentClose) OnDocumentClose(this);
    DropDocument(true);
    ComPtr<IWindow> host;
    GetHostWindow(host);
    if (host) host->FrameClosed(this);
    return;
  }
  TWinControl::WndProc(message);
}

void TdmDocument::UpdateTitle(IDocument* document) {
  if (!OnTitleChange) return;
  if (!document) {
    OnTitleChange(this, "P\xE1""gina n\xE3""o encontrada");
    return;
  }
  void* untitled = nullptr;
  // Success hands over a reference that is not needed here, so it is released at once.
  if (Succeeded(document->QueryInterface(IID_IUntitledDocument, &untitled)) && untitled) {
    static_cast<IInterface*>(untitled)->Release();
    return;
  }
  ComPtr<IString> title;
  document->GetTitle(title);
  OnTitleChange(this, IStringToStr(title));
}

void TdmDocument::RefreshTitle() { UpdateTitle(Document().get()); }

void TdmDocument::Focus(IDocument* document) {
  ComPtr<IFrame> parent_site;
  GetParentSite(parent_site);
  // The outer containers take the focus first, each asking its own parent, so the innermost
  // control is set last.
  if (parent_site) parent_site->Focus(nullptr);
  if (TCustomForm* form = Parent() ? Parent()->ParentForm() : nullptr) form->SetActiveControl(this);
  if (document) document->Activate();
}

void TdmDocument::GetHostWindow(ComPtr<IWindow>& out) {
  // An owner that is itself a window wins; otherwise the enclosing screen passes on its host. The
  // result stays null when neither has one.
  out = ComponentInterface<IWindow>(Owner());
  if (out) return;
  if (TDMBase* screen = EnclosingScreen(this)) screen->GetHostWindow(out);
}

void TdmDocument::GetParentSite(ComPtr<IFrame>& out) {
  out = nullptr;
  if (TDMBase* screen = EnclosingScreen(this)) screen->GetSite(out);
}

void TdmDocument::FocusNext() {
  if (TCustomForm* form = ParentForm()) form->SelectNext(this, true, true);
}

void TdmDocument::FocusPrevious() {
  if (TCustomForm* form = ParentForm()) form->SelectNext(this, false, true);
}

void TdmDocument::GetDocument(ComPtr<IDocument>& out) { out = Document(); }

void TdmDocument::GetCurrentLink(ComPtr<IString>& out) { out = NewString(current_link_); }

void TdmDocument::GetSettingsKey(const char* sub_key_arg, IString* value) {
  std::string sub_key = Str(sub_key_arg);
  // With link "A\B" and sub-key "Grid" the key is "AK_A%5CB\Grid"; without a link it is just
  // "Grid". Each parent site may prefix its own part before the host gets the key.
  std::string key = current_link_.empty() ? std::string() : "AK_" + EscapeSettingsKeyPart(current_link_);
  if (!key.empty() && !sub_key.empty()) key += "\\" + sub_key;
  else if (key.empty()) key = sub_key;
  ComPtr<IFrame> parent_site;
  GetParentSite(parent_site);
  if (parent_site) {
    parent_site->GetSettingsKey(key.c_str(), value);
    return;
  }
  ComPtr<IWindow> host;
  GetHostWindow(host);
  if (host) host->GetSettingsKey(key.c_str(), value);
}

void TdmDocument::GetParentControl(ComPtr<IControl>& out) {
  out = nullptr;
  if (Parent()) out = ComPtr<IControl>(new TControlAdapter(Parent()));
}

void TdmDocument::Unload() { DropDocument(true); }

void TdmDocument::DocumentLoaded(IDocument* document) {
  ComPtr<IDocument> doc(document);
  // The load is over, so the loader is let go without a cancel.
  DropLoader(false);
  bool replaced = static_cast<bool>(Document());
  // Taken while the old screen still exists; the next line drops it. A first screen has nothing to
  // fade from.
  old_page_ = replaced && CanTransition() ? CapturePage() : QImage();
  DropDocument(false);
  if (!Destroying() && doc) {
    SetEnabled(true);
    document_ = TCOMWeakRef::Create(doc.get());
    document_ref_ = doc;
    bounds_ = {0, 0, Width(), Height()};
    doc->Show();
    TCustomForm* form = ParentForm();
    // Activated only when the form is active, so a load that ends in the background does not take
    // the focus.
    if (form && form->Active()) doc->Activate();
    doc->EndCreation();
    RunTransition();
  }
  // A null document, or one that came while the container was being destroyed, leaves it empty and
  // disabled.
  SetEnabled(static_cast<bool>(Document()));
  EndNavigation();
}

void TdmDocument::LoadFailed(IString* text, void*) {
  // Dropped before the message box, so IsLoading is already false while the box is open. The
  // screen shown before the failed load stays.
  DropLoader(false);
  std::string message = text ? IStringToStr(ComPtr<IString>(text)) : std::string();
  MessageBoxA(GetWindowHandle(), message.c_str(), "Erro carregando m\xF3""dulo", MB_ICONERROR);
  EndNavigation();
}

void TdmDocument::LoadProgress(int32_t progress, const char* text) {
  ComPtr<IWindow> host;
  GetHostWindow(host);
  if (host) host->ShowLoadProgress(progress, text);
}
