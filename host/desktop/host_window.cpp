/*
 * Runs one document screen at a time inside a Qt window made of a fixed-size site area above a
 * status line. Opening a link splits it into library, class and command, gets the library's
 * document factory, and has that factory create the document in the site, which then shows it,
 * runs the command and activates it. Documents call back through the site and the registry, which
 * hold plain pointers to the window, so the window has to outlive their use. Key messages, focus
 * moves, activity texts, notices and message lines are recorded as they pass, and can be read back
 * as text, next to a picture of the window.
 */
#include "host/desktop/host_window.h"

#include <dlfcn.h>

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QThread>
#include <QPixmap>
#include <QVBoxLayout>

#include "client/common/calls/process_links.h"
#include "client/common/controls/StatusPanel.h"
#include "client/common/core/Yostrel.h"
#include "client/common/documents/DocumentFactory.h"
#include "client/common/library/ClientLibrary.h"
#include "host/desktop/host_messages.h"
#include "platform/rtl/host_program.h"
#include "platform/rtl/text.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"
#include "platform/win/registry.h"

// --- the site -----------------------------------------------------------------------------------

class THostSite : public IFrame, public TInterfacedObject {
public:
  // The pointer is not counted: the window holds the site, and the site only points back. No
  // method but the trivial ones may be called once the window is destroyed.
  explicit THostSite(THostWindow* window) : window_(window) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IFrame)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IContentHolder)
  ORV_IMPLEMENT_IUNKNOWN_END(IFrame)

  void Navigate(const char* link) override { window_->Navigate(link); }
  void Navigate(const char* link, const char* text) override { window_->Navigate(link, text); }
  // The count below is 0, so no index is valid here. The window, by contrast, has one frame, and
  // that is this site.
  void GetFrame(int32_t, ComPtr<IFrame>&) override { throw Exception("Frame is empty"); }
  int32_t GetFrameCount() override { return 0; }
  // The origin is the container's own corner, so the rectangle is (0, 0, width, height) wherever
  // the container sits in the window.
  void GetBounds(TRect& out) override {
    QWidget* c = window_->Container();
    out = {0, 0, c->width(), c->height()};
  }
  void GetName(ComPtr<IString>& out) override { out = NewString("main"); }
  void WriteLocation(IString* target) override {
    if (Document) Document->WriteLocation(target);
  }
  void RestoreLocation(IString*) override {}
  // Starts from true, so an empty site can close; a document may turn it to false. CloseScreen
  // does not ask, so a caller that wants the document's consent calls this first.
  bool CanClose() override {
    bool can = true;
    if (Document) Document->CanClose(can);
    return can;
  }
  void Clear() override { window_->CloseScreen(); }
  void UpdateTitle(IDocument* document) override { window_->UpdateTitle(document); }
  void Focus(IDocument* document) override {
    if (document) document->Activate();
  }
  // The window hands out a counted pointer to itself. Releasing it cannot bring the count to zero,
  // because the constructor holds one reference of its own.
  void GetHostWindow(ComPtr<IWindow>& out) override { out = ComPtr<IWindow>(window_); }
  void GetParentSite(ComPtr<IFrame>& out) override { out = nullptr; }
  // The handle is the container's QWidget pointer as an integer, so it is valid only while the
  // window lives.
  intptr_t GetWindowHandle() override { return reinterpret_cast<intptr_t>(window_->Container()); }
  void FocusNext() override { window_->FocusNext(); }
  void FocusPrevious() override { window_->FocusPrevious(); }
  void GetDocument(ComPtr<IDocument>& out) override { out = Document; }
  // Closing a screen does not clear the link: it goes on naming the last one Open got as far as
  // setting.
  void GetCurrentLink(ComPtr<IString>& out) override { out = NewString(Link); }
  void GetSettingsStore(ComPtr<ISettingsStore>& out) override { out = ComPtr<ISettingsStore>(new TSettingsStore); }
  void GetSettingsKey(const char* sub_key, IString* value) override { window_->GetSettingsKey(sub_key, value); }
  bool IsRestoring() override { return false; }
  void GetParentControl(ComPtr<IControl>& out) override { out = nullptr; }
  // With no document the window gets nil and keeps the title it has.
  void RefreshTitle() override { window_->UpdateTitle(Document.get()); }
  void Unload() override { window_->CloseScreen(); }
  bool IsLoading() override { return false; }

  // Nil while the site is empty and also while a factory is still creating the document: Open
  // fills it only when CreateDocument has returned.
  ComPtr<IDocument> Document;
  std::string Link;

private:
  THostWindow* window_;
};

// --- process links --------------------------------------------------------------------------------

namespace {

// The process links the desktop knows, kept in the user's hive: under
// SOFTWARE\KESTRAN\BRAQ\PROCESSLINKS, "KEY\<lookup key>" and "FIELD\<field
// name>" each hold one subkey per link, numbered from 1 in their order, with
// the values KIND, ID (what the restriction test names), CAPTION, TITLE and
// COMMAND.
constexpr const char* kProcessLinksKey = "SOFTWARE\\KESTRAN\\BRAQ\\PROCESSLINKS\\";

// Nothing is cached: each request reads the hive again, so a changed key shows at the next
// request.
class THostLinkService : public IProcessLinkService, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IProcessLinkService)
  ORV_IMPLEMENT_IUNKNOWN_END(IProcessLinkService)
  void GetFieldLinks(const char* field_name, ComPtr<IProcessLinks>& out) override { out = Read("FIELD", field_name); }
  void GetKeyLinks(const char* lookup_key, ComPtr<IProcessLinks>& out) override { out = Read("KEY", lookup_key); }

private:
  // The links of one name; nil when the hive holds none (or the name is no key name).
  static ComPtr<IProcessLinks> Read(const std::string& kind, const char* name) {
    const std::string n = name ? name : "";
    // The name becomes one level of the key path. A backslash in it would reach into a deeper key,
    // and an empty one would read the level above, so both answer nil.
    if (n.empty() || n.find('\\') != std::string::npos) return nullptr;
    // For the field CLIENT this ends in PROCESSLINKS\FIELD\CLIENT\, and the loop adds 1, 2, 3 and
    // so on.
    const std::string root = kProcessLinksKey + kind + "\\" + n + "\\";
    std::vector<TProcessLinkData> items;
    // The first number without a key ends the list, so the numbering may have no gap: with subkeys
    // 1, 2 and 4, only the first two are read. The false asks OpenKey not to create a missing key,
    // which the loop relies on to stop.
    for (int number = 1;; ++number) {
      TRegistry link;
      if (!link.OpenKey(root + std::to_string(number), false)) break;
      TProcessLinkData d;
      // Text that is not a number gives kind 0 rather than an error.
      d.Kind = StrToIntDef(link.ReadString("KIND"), 0);
      d.Id = link.ReadString("ID");
      d.Caption = link.ReadString("CAPTION");
      d.Title = link.ReadString("TITLE");
      d.Command = link.ReadString("COMMAND");
      items.push_back(std::move(d));
    }
    // Callers get nil, not an empty list, so testing the pointer is enough to know whether there
    // are links.
    if (items.empty()) return nullptr;
    return ComPtr<IProcessLinks>(new TProcessLinkList(std::move(items)));
  }
};

}  // namespace

// --- the window ----------------------------------------------------------------------------------

std::vector<std::string>& THostWindow::Messages() { return HostMessageLines(); }

THostWindow::THostWindow(int width, int height) {
  DoAddRef();  // lives on the program's stack: never freed by a count
  // Has no parent widget, so the destructor deletes it; the container and the status line are its
  // children and go with it.
  window_ = new QWidget;
  window_->setObjectName("desktop");
  window_->setWindowTitle("Quintaris");
  auto* layout = new QVBoxLayout(window_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  container_ = new QWidget(window_);
  container_->setObjectName("site");
  // The site keeps exactly the size asked for. With no margins or spacing, 800 by 600 here plus
  // the 20 of the status line lays out as 800 by 620.
  container_->setFixedSize(width, height);
  status_ = new QLabel(window_);
  status_->setObjectName("status");
  status_->setFixedHeight(20);
  layout->addWidget(container_);
  layout->addWidget(status_);
  // Made after the widgets, since the site's answers about bounds and handle read the container.
  site_ = ComPtr<THostSite>(new THostSite(this));
  registry_ = ComPtr<THostRegistry>(new THostRegistry(this));
}

// The order matters. The document closes first, while the site, the registry and the widgets it
// may call back into still exist; CloseScreen also reads site_, so it cannot come after site_ is
// emptied. The widgets go last.
THostWindow::~THostWindow() {
  CloseScreen();
  site_ = nullptr;
  registry_ = nullptr;
  delete window_;
}

ComPtr<IRegistry> THostWindow::Registry() { return ComPtr<IRegistry>(registry_.get()); }

void THostWindow::InstallHandlerIn(const std::string& library) {
  // The module is loaded already (by the object-creation library): only its
  // handle is taken here, from the same folder.
  std::string path = HostProgramFolder() + library + ".so";
  // RTLD_NOLOAD gives a handle only for a module already in memory and null otherwise, so this
  // never loads a library by itself.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!lib) return;
  // A module that does not export the function is left as it is.
  if (auto install = reinterpret_cast<TDLLInstallMessageHandler>(dlsym(lib, "DLLInstallMessageHandler")))
    install(handler_);
  // Gives back just the reference taken by the dlopen above; the module stays loaded through the
  // one that loaded it.
  dlclose(lib);
}

// Serves both Open and the loader. A nil result comes with a reason in `error`, in Windows-1252
// like the other texts passed to the message handler.
ComPtr<IDocumentFactory> THostWindow::FactoryFor(const std::string& library, std::string& error) {
  // The name comes from the link and is built into file names below. Requiring an identifier keeps
  // out path separators and dots.
  if (!IsValidIdent(library)) {
    error = "Biblioteca inv\xE1lida: " + library;
    return nullptr;
  }
  ComPtr<IDocumentFactory> factory;
  // The comparison ignores case. This library's factory is one the window already holds; the
  // others are created from their file.
  if (SameText(library, "Shipdesk")) factory = shipdesk_factory_;
  else factory = Supports<IDocumentFactory>(CreateObjectFromFile((library + ".dll").c_str(), CLSID_DocumentFactory, CLSID_DocumentFactory));
  if (!factory) {
    // The object-creation library's reason (the module's own, when it raised) goes with it.
    error = WithCreationError("Biblioteca " + library + " n\xE3o p\xF4" "de ser carregada");
    return nullptr;
  }
  // Done before the caller creates a document, so that a box raised during creation already goes
  // to the host's handler.
  InstallHandlerIn(library);
  return factory;
}

// False means no screen was opened. A command that fails is told in a box, but the document stays
// open and the result is still true, because the result of `fail` is not used there.
bool THostWindow::Open(const std::string& link) {
  TScreenLink parts = SplitScreenLink(link);
  const std::string& library = parts.Library;
  const std::string& command = parts.Command;
  // A failure's box belongs to the screen's window, the host's own (the
  // screen sits in it): shown first, so the box is not told over an empty
  // desktop before the window it speaks of.
  auto fail = [&](const std::string& text) {
    ShowWindow();
    if (handler_) handler_(reinterpret_cast<intptr_t>(window_), text.c_str(), "Erro", MB_ICONERROR);
    return false;
  };
  std::string error;
  ComPtr<IDocumentFactory> factory = FactoryFor(library, error);
  // Tested before CloseScreen: a library that cannot be had leaves the current screen in place. An
  // unknown class is found only later, when the old screen is already closed and the site is
  // empty.
  if (!factory) return fail(error);
  CloseScreen();
  // Set before the document is created, so a document that asks the site for its link during
  // creation gets the new one.
  site_->Link = link;
  ComPtr<IDocument> doc;
  factory->CreateDocument(site_.get(), parts.ClassName.c_str(), doc);
  if (!doc) return fail("Tela n\xE3o encontrada: " + parts.ObjectPath);
  // Has to come before Show, and before the command: calls that come back through the site, such
  // as RefreshTitle, look for the document here.
  site_->Document = doc;
  doc->Show();
  try {
    int32_t handled = 0;
    if (!command.empty()) doc->DoCommand(command.c_str(), handled);
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("Comando n\xE3o aceito: " + command);
  }
  // Reached after a failed command too, so creation is ended and the document activated either
  // way.
  doc->EndCreation();
  doc->Activate();
  UpdateTitle(doc.get());
  return true;
}

// The site is emptied before the document is told to close. If Close calls back into Clear or
// Unload, this runs again, finds nothing and does not close the document twice. The local pointer
// keeps the document alive until Close returns. An empty site is fine.
void THostWindow::CloseScreen() {
  ComPtr<IDocument> doc = std::move(site_->Document);
  site_->Document = nullptr;
  if (doc) doc->Close();
}

void THostWindow::ShowWindow() {
  // A window already visible is not activated again, so telling a failure does not take the focus
  // from a dialog.
  if (window_->isVisible()) return;
  window_->show();
  window_->activateWindow();
  QApplication::setActiveWindow(window_);
}

void THostWindow::Show() {
  ShowWindow();
  if (site_->Document) site_->Document->Activate();
}

QWidget* THostWindow::ScreenWidget() {
  // Direct children only: the screen's own inner controls are not candidates. Nil when nothing
  // sits in the site.
  auto children = container_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  return children.isEmpty() ? nullptr : children.first();
}

bool THostWindow::Screenshot(const std::string& file) {
  // Lets pending layout and paint events run first, so the picture shows the current state.
  QCoreApplication::processEvents();
  // The window, and over it the other windows shown (drop-downs, pop-ups,
  // dialogs) where they are on the screen; the picture grows to the right
  // and down to hold them.
  const QPixmap own = window_->grab();
  const QPoint origin = window_->mapToGlobal(QPoint(0, 0));
  // Kept relative to the window's top left corner. With a window of 800 by 620 and a dialog of 300
  // by 200 at (700, 500), the union reaches 999 and 699, and the picture is 1000 by 700.
  QRect all(QPoint(0, 0), own.size());
  std::vector<QWidget*> others;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == window_ || !w->isVisible() || w->windowOpacity() <= 0) continue;
    others.push_back(w);
    all = all.united(QRect(w->mapToGlobal(QPoint(0, 0)) - origin, w->size()));
  }
  // QRect's right and bottom are the last pixel inside, hence the + 1. The picture starts at 0, so
  // what lies left of or above the window is cut off.
  QPixmap picture(all.right() + 1, all.bottom() + 1);
  // A new pixmap has undefined contents, and the area beside the window is not covered by any
  // drawing.
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.drawPixmap(0, 0, own);
  // A modal window last, over the others.
  std::stable_partition(others.begin(), others.end(), [](QWidget* w) { return !w->isModal(); });
  for (QWidget* w : others) painter.drawPixmap(w->mapToGlobal(QPoint(0, 0)) - origin, w->grab());
  // The painter must let go of the pixmap before it is saved.
  painter.end();
  return picture.save(QString::fromStdString(file), "PNG");
}

// Answers are UTF-8, so texts that come from documents or the registry are converted. A word not
// handled by a branch gives the message lines; "keys" shares that last loop with the forwarded
// keys.
std::string THostWindow::Describe(const std::string& what) {
  if (what == "focus") {
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName().toStdString() : std::string("(none)");
  }
  if (what == "title" || what == "document") {
    if (!site_->Document) return "(none)";
    ComPtr<IString> s;
    if (what == "title") site_->Document->GetTitle(s);
    else site_->Document->GetDocumentName(s);
    return Cp1252ToUtf8(IStringToStr(s));
  }
  if (what == "status") return status_->text().toStdString();
  if (what == "activity") {
    std::string activity = registry_->LastActivity();
    return activity.empty() ? "(none)" : Cp1252ToUtf8(activity);
  }
  if (what == "left") return focus_leaving_;
  if (what == "busy") {
    std::string during;
    // Gives, for instance, "during calls: hourglass, hourglass+overlay; now: arrow".
    for (const auto& b : registry_->BusyDuringCalls) during += (during.empty() ? "" : ", ") + b;
    return "during calls: " + (during.empty() ? std::string("(none)") : during) + "; now: " + BusySign();
  }
  if (what == "notices") {
    std::string out;
    for (const auto& n : registry_->Notices) out += (out.empty() ? "" : " | ") + Cp1252ToUtf8(n);
    return out;
  }
  std::string out;
  for (const auto& s : what == "keys" ? forwarded_ : Messages()) out += (out.empty() ? "" : " | ") + s;
  return out;
}

// Yields "arrow" or "hourglass", either with "+overlay" when a status panel is visible in a
// visible top-level window. It walks widgets, so it belongs on the GUI thread.
std::string THostWindow::BusySign() {
  const QCursor* cursor = QApplication::overrideCursor();
  std::string sign = cursor && cursor->shape() == Qt::WaitCursor ? "hourglass" : "arrow";
  // Over the screen or over a dialog it opened.
  for (QWidget* top : QApplication::topLevelWidgets())
    for (QWidget* w : top->isVisible() ? top->findChildren<QWidget*>() : QList<QWidget*>())
      if (dynamic_cast<TStatusPanel*>(w) && w->isVisible()) return sign + "+overlay";
  return sign;
}

// Open's result is dropped, since a failure it detects has been passed to the message handler by
// then. Null counts as an empty link.
void THostWindow::Navigate(const char* link) { Open(link ? link : ""); }
void THostWindow::Navigate(const char* link, const char* text) { Open(link ? link : ""); }

void THostWindow::GetFrame(int32_t index, ComPtr<IFrame>& out) {
  if (index != 0) throw Exception("Invalid Frame");
  out = ComPtr<IFrame>(site_.get());
}
int32_t THostWindow::GetFrameCount() { return 1; }

// The whole window, status line included, unlike the site's bounds.
void THostWindow::GetBounds(TRect& out) { out = {0, 0, window_->width(), window_->height()}; }

void THostWindow::WriteLocation(IString* target) { site_->WriteLocation(target); }
bool THostWindow::CanClose() { return site_->CanClose(); }
void THostWindow::Clear() { CloseScreen(); }

void THostWindow::UpdateTitle(IDocument* document) {
  // Also the case after a screen closes, so the window keeps its last title until another document
  // gives one.
  if (!document) return;
  ComPtr<IString> title;
  document->GetTitle(title);
  window_->setWindowTitle(QString::fromStdString(Cp1252ToUtf8(IStringToStr(title))));
}

void THostWindow::GetSettingsKey(const char* key, IString* value) {
  // The key "GRID" gives SOFTWARE\KESTRAN\BRAQ\SETTINGS\GRID; a null key gives the path up to its
  // last backslash.
  if (value) value->SetText((std::string("SOFTWARE\\KESTRAN\\BRAQ\\SETTINGS\\") + (key ? key : "")).c_str());
}

void THostWindow::ForwardKeyMessage(TMsg& msg, int32_t& handled) {
  // Recorded whether or not the host takes the key, as "message:wparam:lparam" in decimal.
  forwarded_.push_back(IntToStr(msg.Message) + ":" + IntToStr(msg.WParam) + ":" + IntToStr(msg.LParam));
  // F5 is the host's own short cut (reload); everything else goes back unused.
  handled = msg.Message == WM_ORV_SHORTCUT && msg.WParam == VK_F1 + 4 ? 1 : 0;
}

void THostWindow::SetStatusText(bool, const char* text) {
  status_->setText(QString::fromStdString(Cp1252ToUtf8(text ? text : "")));
}

// Moves the focus out of the screen to the status line. Both directions end there, so the word
// kept is what tells them apart.
void THostWindow::FocusNext() {
  focus_leaving_ = "next";
  status_->setFocus();
}
void THostWindow::FocusPrevious() {
  focus_leaving_ = "previous";
  status_->setFocus();
}

void THostWindow::GetRegistry(ComPtr<IRegistry>& out) { out = Registry(); }

void THostWindow::GetLinkService(int32_t kind, ComPtr<IInterface>& out) {
  // Only kind 0 has a service; other kinds answer nil. Each call makes a new one, which its
  // references keep alive.
  out = kind == 0 ? ComPtr<IInterface>(static_cast<IProcessLinkService*>(new THostLinkService)) : nullptr;
}

void THostWindow::ShowLoadProgress(int32_t progress, const char* text) {
  // "Abrindo" with 40 shows as "Abrindo 40%".
  SetStatusText(true, (std::string(text ? text : "") + " " + IntToStr(progress) + "%").c_str());
}

// --- registry -------------------------------------------------------------------------------------

intptr_t THostRegistry::GetApplicationHandle() { return reinterpret_cast<intptr_t>(window_->Widget()); }

// Empty or null text ends an activity: it clears the stored text and records no busy sign. The
// lock covers last_activity_ alone; BusyDuringCalls is appended to on the GUI thread only, which
// BusySign needs anyway.
void THostRegistry::SetActivityStatus(const char* text, int32_t percent) {
  // A call on the GUI thread holds it: what the user sees now is what shows
  // all through the call.
  if (text && *text && QThread::currentThread() == QCoreApplication::instance()->thread())
    BusyDuringCalls.push_back(window_->BusySign());
  // Workers report their calls' progress from their own threads.
  std::lock_guard guard(activity_lock_);
  // "Salvando" at 30 is kept as "Salvando|30".
  last_activity_ = text && *text ? std::string(text) + "|" + IntToStr(percent) : std::string();
}

std::string THostRegistry::LastActivity() {
  // The copy for the result is made while the lock is held, so a worker cannot change the text
  // halfway.
  std::lock_guard guard(activity_lock_);
  return last_activity_;
}

// A change notice the library made: posting it records it with its channel.
class THostMessage : public IHostMessage, public TInterfacedObject {
public:
  THostMessage(THostRegistry* registry, std::string text) : registry_(registry), text_(std::move(text)) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IHostMessage)
  ORV_IMPLEMENT_IUNKNOWN_END(IHostMessage)
  void Post(const char* channel, void*) override {
    // Text "saved" posted on channel "orders" is recorded as "orders saved"; a message that is
    // never posted leaves no trace.
    registry_->Notices.push_back(std::string(channel ? channel : "") + " " + text_);
  }

private:
  // Counted, so the registry stays alive as long as a message that may still be posted to it.
  ComPtr<THostRegistry> registry_;
  std::string text_;
};

// The host's loader: opens a screen link in the site a document container
// gives it, through the library's document factory, and tells the container.
class THostLoader : public ILoader, public TInterfacedObject {
public:
  explicit THostLoader(THostWindow* window) : window_(window) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ILoader)
  ORV_IMPLEMENT_IUNKNOWN_END(ILoader)
  void Load(IFrame* site, const char* link, INotifier* notifier) override {
    // Holds the notifier for the whole load, so it is still there for the call at the end even if
    // the container drops its own reference meanwhile.
    ComPtr<INotifier> keep(notifier);
    TScreenLink parts = SplitScreenLink(link ? link : "");
    std::string error;
    ComPtr<IDocument> doc;
    // Unlike in Open, a command that throws a standard exception makes the load fail: the document
    // is dropped and the exception's text becomes the reason.
    try {
      if (ComPtr<IDocumentFactory> factory = window_->FactoryFor(parts.Library, error)) {
        factory->CreateDocument(site, parts.ClassName.c_str(), doc);
        if (!doc) error = "Tela n\xE3o encontrada: " + parts.ObjectPath;
      }
      if (doc && !parts.Command.empty()) {
        int32_t handled = 0;
        doc->DoCommand(parts.Command.c_str(), handled);
      }
    } catch (const std::exception& e) {
      error = e.what();
      doc = nullptr;
    }
    // Without a notifier there is nobody to tell. Otherwise one of the two calls is made, before
    // Load returns, so the container must expect it during its own call.
    if (!notifier) return;
    if (doc) notifier->DocumentLoaded(doc.get());
    else notifier->LoadFailed(NewString(error).get(), nullptr);
  }
  void Cancel() override {}  // loads finish before Load returns
  void Detach() override {}

private:
  THostWindow* window_;
};

void THostRegistry::CreateMessage(ComPtr<IHostMessage>& out, const char* text, int32_t*) {
  // The message is not in Notices yet; Post puts it there.
  out = ComPtr<IHostMessage>(new THostMessage(this, text ? text : ""));
}
void THostRegistry::GetLoader(const char*, ComPtr<ILoader>& out) { out = ComPtr<ILoader>(new THostLoader(window_)); }
