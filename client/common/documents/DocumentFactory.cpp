/*
 * Takes links apart, makes screens of this library by class name, and loads the libraries of other
 * screens. TLoader::Load makes a TLoadInfo and asks for the library's factory, at once or
 * asynchronously; the outcome travels as a message to a hidden window, whose handler creates the
 * screen and tells the notifier. The loader's pending_ and the queued message share that record:
 * once queued, the message's handler frees it, and the loader may only detach from it. A record
 * whose loader is gone or has moved on is freed without telling anyone.
 */
#include "client/common/documents/DocumentFactory.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "client/common/core/DOMAmbient.h"
#include "client/common/core/Yostrel.h"
#include "client/common/documents/dmbase.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"
#include "platform/win/debug_output.h"
#include "platform/win/tick_count.h"
#include "server/common/base/host_bindings.h"

// --- links -----------------------------------------------------------------------------------

namespace {
// The part before "&" and where the target's comma is (npos when none).
size_t TargetComma(std::string_view link) {
  // Only a comma before the first dot, and before "&", ends a target: "main,LIB.OBJ" has its comma
  // at 4, while "LIB.OBJ,X" and "LIB.OBJ&A=1,2" have none.
  std::string_view head = link.substr(0, link.find('&'));
  size_t comma = head.find(',');
  size_t dot = head.find('.');
  if (comma != std::string_view::npos && (dot == std::string_view::npos || comma < dot)) return comma;
  return std::string_view::npos;
}
}  // namespace

std::string GetLinkTarget(std::string_view link) {
  size_t comma = TargetComma(link);
  if (comma != std::string_view::npos) return std::string(link.substr(0, comma));
  // A link that is only a target needs no comma: "_blank&X" gives "_blank".
  if (!link.empty() && link[0] == '_') return std::string(link.substr(0, link.find('&')));
  return {};
}

std::string GetObjectPath(std::string_view link) {
  size_t comma = TargetComma(link);
  size_t start = 0;
  if (comma != std::string_view::npos) start = comma + 1;
  else if (!link.empty() && link[0] == '_') return {};
  std::string_view rest = link.substr(start);
  return std::string(rest.substr(0, rest.find('&')));
}

std::string GetLinkParams(std::string_view link) {
  size_t amp = link.find('&');
  // The "&" stays at the front, so callers that want the command alone skip one character.
  return amp == std::string_view::npos ? std::string() : std::string(link.substr(amp));
}

int LinkParamsPos(std::string_view link) {
  size_t amp = link.find('&');
  // Counts from 1, so that 0 can mean "no parameters": "LIB.OBJ&X" gives 8.
  return amp == std::string_view::npos ? 0 : static_cast<int>(amp) + 1;
}

TScreenLink SplitScreenLink(std::string_view link) {
  TScreenLink l;
  l.Target = GetLinkTarget(link);
  l.ObjectPath = GetObjectPath(link);
  std::string params = GetLinkParams(link);
  if (!params.empty()) l.Command = params.substr(1);
  // "main,LIB.OBJ&RUN" gives target "main", library "LIB", class "OBJ" and command "RUN". Without
  // a dot the whole path is the library and the class stays empty.
  size_t dot = l.ObjectPath.find('.');
  l.Library = l.ObjectPath.substr(0, dot);
  if (dot != std::string::npos) l.ClassName = l.ObjectPath.substr(dot + 1);
  return l;
}

// --- module name ------------------------------------------------------------------------------

namespace {
constinit std::string* g_module_name = nullptr;
}

// Empty before InitModuleName and after DoneModuleName. The latter frees the string, so the
// reference must not be kept past it.
const std::string& ModuleName() {
  static const std::string empty;
  return g_module_name ? *g_module_name : empty;
}

void InitModuleName() {
  std::string name = ModuleFileName();
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  size_t dot = name.rfind('.');
  // Only the last extension is cut, so "/lib/base.pt.so" becomes "base.pt"; a name whose only dot
  // is its first character is left whole.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  if (!g_module_name) g_module_name = new std::string;
  *g_module_name = Utf8ToCp1252(name);
}

void DoneModuleName() {
  delete g_module_name;
  g_module_name = nullptr;
}

// --- TDocumentFactory ------------------------------------------------------------------------

TDocumentFactory::~TDocumentFactory() { OutputDebugString("TDocumentFactory.Destroy"); }

void TDocumentFactory::CreateDocument(IFrame* site, const char* name, ComPtr<IDocument>& out) {
  out = nullptr;
  std::string n = name ? name : "";
  try {
    ComPtr<IFrame> keep(site);
    // An unknown class is answered with null and no message; a failure while making the form is
    // told in a box and also ends as null.
    if (!FindDMClass(n)) return;
    auto adapter = CreateCOMObject<TdmBaseAdapter>(Owner(), ModuleName(), n, keep);
    out = Supports<IDocument>(adapter);  // makes the form
    if (!out) return;
    out->Release();  // the form's own first reference is handed on
  } catch (const std::exception& e) {
    out = nullptr;
    std::string text = "Erro carregando m\xF3" "dulo " + n + ":\r\n" + e.what();
    MessageBoxA(0, text.c_str(), "Erro", 0);
  } catch (...) {
    out = nullptr;
  }
}

ComPtr<IorvObject> CreateDocumentFactory(const ComPtr<IInterface>& owner) {
  return CreateCOMObject<TDocumentFactory>(owner);
}

// --- loads ---------------------------------------------------------------------------------------

struct TLoadInfo {
  // Weak, so a pending load does not keep its loader alive; Finish finds out whether it still
  // exists.
  ComPtr<TCOMWeakRef> LoaderRef;
  ComPtr<INotifier> Notifier;
  ComPtr<IFrame> Site;
  ComPtr<IString> Link;
  ComPtr<IString> ErrorText;
  uint32_t StartTicks = 0;
  bool Failed = false;
  std::atomic<bool> Delivered{false};  // the final callback came: its message is queued
};

namespace {
struct TProgressInfo {
  int32_t Progress;
  ComPtr<IString> Text;
  ComPtr<INotifier> Notifier;
};

std::string Identity(const void* p) { return IntToStr(static_cast<int64_t>(reinterpret_cast<uintptr_t>(p))); }
}  // namespace

// One per library: a hidden window on the user-interface thread where loads
// finish.
struct TInstantiator {
  static HWND Window();
  static void Done();
  static void Handle(TMessage& m);
  static void Finish(TLoadInfo* info, IInterface* factory);
  static void Instantiate(TLoadInfo* info, IInterface* delivered);
  static void Callback(void* user_data, const char* text, uint8_t status, int32_t progress, void** obj);
  // Hands a finished load to the window's queue (which then owns `factory`'s reference and
  // the record), or finishes it at once when the message cannot be posted.
  static void PostOrFinish(IInterface* factory, TLoadInfo* info);
};

namespace {
constinit HWND g_instantiator = nullptr;
constinit std::mutex g_instantiator_lock;
}  // namespace

HWND TInstantiator::Window() {
  // The lock keeps two callers from making two windows. The window belongs to the thread that asks
  // first, which is why TLoader::Load asks before it starts a request.
  std::lock_guard lock(g_instantiator_lock);
  if (!g_instantiator) g_instantiator = AllocateHWnd(&TInstantiator::Handle);
  return g_instantiator;
}

void TInstantiator::Done() {
  std::lock_guard lock(g_instantiator_lock);
  if (g_instantiator) DeallocateHWnd(g_instantiator);
  g_instantiator = nullptr;
}

void TInstantiator::Handle(TMessage& m) {
  if (m.Msg == WM_ORV_LOADPROGRESS) {
    // The message owned this record, so it is freed here after the notifier has heard of the
    // progress.
    auto* p = reinterpret_cast<TProgressInfo*>(m.LParam);
    std::string text = IStringToStr(p->Text);
    if (p->Notifier) p->Notifier->LoadProgress(p->Progress, text.c_str());
    delete p;
    return;
  }
  if (m.Msg != WM_ORV_INSTANTIATE) return;
  auto* info = reinterpret_cast<TLoadInfo*>(m.LParam);
  // Attach adds no count, because the message already carried one reference; it is given up when
  // this method returns.
  auto factory = ComPtr<IInterface>::Attach(reinterpret_cast<IInterface*>(m.WParam));
  // The guard lets no exception out, so the record is freed below whatever happens while the
  // screen is made.
  GuardModuleLoad([&] {
    OutputDebugString("Instantiating " + Identity(info) + " for " + IStringToStr(info->Link));
    Finish(info, factory.get());
  });
  delete info;
}

void TInstantiator::Finish(TLoadInfo* info, IInterface* factory) {
  ComPtr<ILoader> loader = info->LoaderRef ? info->LoaderRef->Get<ILoader>() : nullptr;
  if (!loader) return;  // the loader went: only the record is freed
  auto* owner = static_cast<TLoader*>(loader.get());
  // A later Load or a Cancel changes pending_, so the outcome of an older load is ignored here.
  if (owner->pending_ != info) return;  // replaced or forgotten meanwhile
  if (factory) {
    Instantiate(info, factory);
  } else if (info->Notifier) {
    std::string error = IStringToStr(info->ErrorText);
    std::string text = "Erro instanciando " + IStringToStr(info->Link) + (error.empty() ? "" : ":\r\n" + error);
    info->Notifier->LoadFailed(NewString(text).get(), nullptr);
  }
  // Compared again because the notifier's code may have used the loader meanwhile; a newer record
  // must not be forgotten.
  if (owner->pending_ == info) owner->pending_ = nullptr;
  owner->request_ = 0;
}

void TInstantiator::Instantiate(TLoadInfo* info, IInterface* delivered) {
  // A record without a site has nowhere to put a screen. A failed one reports its own error text
  // and creates nothing.
  if (!info->Site || info->Failed) {
    if (info->Failed && info->Notifier) info->Notifier->LoadFailed(info->ErrorText.get(), nullptr);
    return;
  }
  TScreenLink link = SplitScreenLink(IStringToStr(info->Link));
  const std::string& library = link.Library;
  try {
    ComPtr<IInterface> factory_obj(delivered);
    if (!factory_obj) factory_obj = CreateObjectFromFile((library + ".dll").c_str(), CLSID_DocumentFactory, CLSID_DocumentFactory);
    auto factory = Supports<IDocumentFactory>(factory_obj);
    if (!factory) {
      std::string text = "Biblioteca " + library + " n\xE3o p\xF4" "de ser carregada";
      if (!delivered) text = WithCreationError(text);
      MessageBoxA(0, text.c_str(), "Erro", MB_ICONINFORMATION);
    }
    ComPtr<IDocument> doc;
    if (factory) {
      factory->CreateDocument(info->Site.get(), link.ClassName.c_str(), doc);
      // The command runs before the notifier gets the document, so the screen has carried it out
      // by the time it is shown.
      if (doc && !link.Command.empty()) {
        int32_t handled = 0;
        doc->DoCommand(link.Command.c_str(), handled);
      }
    }
    // Also called with null when no factory or screen came of it, so that the notifier can end its
    // navigation.
    if (info->Notifier) info->Notifier->DocumentLoaded(doc.get());
  } catch (...) {
    if (info->Notifier) info->Notifier->LoadFailed(NewString("Erro carregando m\xF3" "dulo").get(), nullptr);
    OutputDebugString("Erro no CreateDocument() de " + link.ObjectPath);
  }
}

void TInstantiator::Callback(void* user_data, const char* text, uint8_t status, int32_t progress, void** obj) {
  auto* info = static_cast<TLoadInfo*>(user_data);
  // Status 0 is progress and may come many times; 1 is success, and other values are failures that
  // carry their text.
  if (status == 0) {
    if (!info->Notifier) return;
    auto p = std::make_unique<TProgressInfo>(TProgressInfo{progress, NewString(text ? text : ""), info->Notifier});
    // The message owns the record once it is queued; a post that fails leaves it here to free.
    if (PostMessage(Window(), WM_ORV_LOADPROGRESS, 0, reinterpret_cast<intptr_t>(p.get()))) p.release();
    return;
  }
  // Set before the post, because once the message is queued its handler may free the record at any
  // moment.
  info->Delivered = true;
  info->Failed = status != 1;
  info->ErrorText = NewString(text ? text : "");
  IInterface* made = obj ? static_cast<IInterface*>(*obj) : nullptr;
  // The message outlives this call, so it needs a reference of its own, which Handle takes over.
  if (made) made->AddRef();
  if (!PostMessage(Window(), WM_ORV_INSTANTIATE, reinterpret_cast<intptr_t>(made), reinterpret_cast<intptr_t>(info))) {
    // The window went (the library is closing): the reference goes now, and the record
    // stays with its loader, which frees an undelivered record when it is cancelled.
    if (made) made->Release();
    info->Delivered = false;
  }
}

void TInstantiator::PostOrFinish(IInterface* factory, TLoadInfo* info) {
  const auto wparam = reinterpret_cast<intptr_t>(factory);
  const auto lparam = reinterpret_cast<intptr_t>(info);
  if (PostMessage(Window(), WM_ORV_INSTANTIATE, wparam, lparam)) return;
  // No queue to wait on: finish the load here, as the message would have.
  TMessage m{WM_ORV_INSTANTIATE, wparam, lparam, 0};
  Handle(m);
}

// --- TLoader ---------------------------------------------------------------------------------------

TLoader::~TLoader() {
  Cancel();
  OutputDebugString("TLoader.Destroy");
}

void TLoader::Load(IFrame* site, const char* link, INotifier* notifier) {
  // One loader carries one load at a time, so an earlier one is given up before the new record is
  // made.
  Cancel();
  auto* info = new TLoadInfo;
  info->LoaderRef = TCOMWeakRef::Create(static_cast<IorvObject*>(this));
  info->Notifier = notifier;
  info->Site = site;
  info->Link = NewString(link ? link : "");
  info->StartTicks = GetTickCount();
  // Set before any creation starts, since a load that finishes inside this call is accepted only
  // if it is the pending one.
  pending_ = info;
  std::string file = SplitScreenLink(link ? link : "").Library + ".dll";
  OutputDebugString("Posting " + Identity(info) + " for " + (link ? link : ""));
  TInstantiator::Window();  // made on this (the user-interface) thread
  if (AsyncCreationAvailable()) {
    request_ = CreateObjectFromFileAsync(file.c_str(), CLSID_DocumentFactory, CLSID_DocumentFactory, info,
                                         &TInstantiator::Callback);
    if (request_ == 0) {
      // Nothing will call back: finish as a failed creation.
      TInstantiator::PostOrFinish(nullptr, info);
    }
    return;
  }
  ComPtr<IInterface> factory = CreateObjectFromFile(file.c_str(), CLSID_DocumentFactory, CLSID_DocumentFactory);
  // Read straight after the failed creation; Finish adds this text to the message for the
  // notifier.
  if (!factory) info->ErrorText = NewString(LastCreationError());
  // Detach passes the reference on without releasing it: the message, or the direct finish, owns
  // it from here.
  TInstantiator::PostOrFinish(factory.Detach(), info);
}

void TLoader::Cancel() {
  // Only an undelivered request is cancelled and its record freed. A delivered one has its record
  // in the queue, where freeing it would leave the message with a dead pointer, so it is detached
  // below.
  if (request_ && pending_ && !pending_->Delivered) {
    // After the cancel returns the request calls back no more: its record is
    // freed here (it would otherwise wait for a message that never comes).
    CancelObjectRequest(request_);
    request_ = 0;
    delete pending_;
    pending_ = nullptr;
    return;
  }
  request_ = 0;
  Detach();
}

void TLoader::Detach() {
  if (!pending_) return;
  // The record stays for its message; it only forgets whom to tell.
  pending_->Notifier = nullptr;
  // Letting go of the site makes Instantiate create nothing should this record still reach it.
  pending_->Site = nullptr;
  pending_ = nullptr;
}

ComPtr<IorvObject> CreateLoader(const ComPtr<IInterface>& owner) { return CreateCOMObject<TLoader>(owner); }

// Being noexcept, an escaping exception would end the program, so even the message box that tells
// of a failure has a try of its own.
void GuardModuleLoad(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    try {
      std::string text = std::string("Erro carregando m\xF3" "dulo:") + e.what();
      MessageBoxA(0, text.c_str(), "Erro carregando m\xF3" "dulo", MB_ICONERROR);
    } catch (...) {
      OutputDroppedException("Telling a failed module load");
    }
  } catch (...) {
    OutputDroppedException("Loading a module");
  }
}

void InitDocumentFactory() {
  // Makes this library's factory available under the class id that TLoader asks for in each
  // library it loads.
  RegisterClassObject(CLSID_DocumentFactory, &CreateDocumentFactory);
  InitModuleName();
}

void InitLoader() { RegisterNamedLoader("orvmodule", &CreateLoader); }

void DoneLoader() { TInstantiator::Done(); }
