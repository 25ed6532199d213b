/*
 * Connects a method frame to plug-in modules and to its stored customisation. LoadExtensions opens
 * the modules matching the method's path, applies the customisation, which may open more, and then
 * tells the collected handlers that the frame is ready. Custom editors take a second path:
 * LoadCustomEditorItems makes items whose callbacks build a document container and open the module
 * at once or in the background, and both ways end in EditorModuleLoaded. The two paths share
 * handlers_, so an editor can also act as a handler, and the event methods loop over a copy of
 * that list. Background openings stay in requests_ until they end or the destructor cancels them.
 */
#include "client/common/frame/frame_extensions.h"

#include <QPointer>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "client/common/core/Yostrel.h"
#include "client/common/documents/DocumentFactory.h"
#include "client/common/frame/field_info.h"
#include "client/common/frame/frame_links.h"
#include "client/common/frame/linked_params.h"
#include "client/common/frame/lookup_lists.h"
#include "client/common/gridex/PalDBGridConfig.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"
#include "platform/win/debug_output.h"
#include "server/common/base/host_libraries.h"
#include "server/common/catalogue/lookup_list.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

// Bits of a symbol's Flags word. They combine, so a visible, required and read-only symbol carries
// 0x0091.
constexpr uint16_t kFlagVisible = 0x0001, kFlagRequired = 0x0010, kFlagReadOnly = 0x0080;
constexpr char kModuleSuffix[] = ".mfe.so";

bool ContainsText(const std::string& text, const std::string& part) {
  return AnsiUpperCase(text).find(AnsiUpperCase(part)) != std::string::npos;
}

// The plug-in folder's extension modules, as the object-creation library names them.
std::vector<std::string> ReadPluginFolder(const std::string& folder) {
  // A folder that cannot be opened gives an empty list, not an error.
  std::vector<std::string> names;
  if (DIR* dir = opendir(SysFileName(folder).c_str())) {
    // sizeof counts the closing zero byte, so one is taken off: ".mfe.so" has 7 characters.
    const size_t suffix = sizeof kModuleSuffix - 1;
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      // This keeps the substr start below in range and drops a file named by the suffix alone,
      // which would leave an empty identifier.
      if (name.size() <= suffix) continue;
      std::string tail = name.substr(name.size() - suffix);
      // The cast comes first because std::tolower is undefined for a negative char, which a byte
      // above 127 can be.
      for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (tail != kModuleSuffix) continue;
      // "Abc.mfe.so" (10 characters) shrinks to "Abc.mfe", and the test below then looks at "Abc"
      // alone. The suffix keeps the case it has on disk.
      name.resize(name.size() - 3);  // "<identifier>.mfe"
      if (IsValidIdent(name.substr(0, name.size() - 4))) names.push_back(name);
    }
    closedir(dir);
  }
  // readdir gives names in no set order. Sorting them fixes the order in which modules are opened
  // and therefore the order in which their handlers are called.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return AnsiCompareText(a, b) < 0;
  });
  return names;
}

// The value of NAME in option lines "NAME=value" (name case ignored).
std::string OptionValue(const std::string& options, const std::string& name) {
  // Walks the text line by line and returns the first match. A "\r\n" pair yields an empty line in
  // between, which has no "=" and is passed over. Only the first "=" splits a line, so "LIBNAME =
  // x=y" gives "x=y".
  size_t start = 0;
  while (start < options.size()) {
    size_t end = options.find_first_of("\r\n", start);
    if (end == std::string::npos) end = options.size();
    const std::string line = options.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find('=');
    if (eq != std::string::npos && SameText(Trim(line.substr(0, eq)), name)) return Trim(line.substr(eq + 1));
  }
  // A missing name and a name with an empty value look the same to the caller.
  return {};
}

}  // namespace

// The first test finds the base anywhere in the name: "A_M" matches "A_M_O.mfe" and also
// "XA_M_1.mfe", but "A_M.mfe" only through the second test. `out` is added to, not cleared, so the
// result tells about this call and not about whether `out` holds anything.
bool MatchExtensionFiles(const std::vector<std::string>& list, const std::string& base,
                         std::vector<std::string>& out) {
  bool added = false;
  for (const std::string& name : list)
    if (ContainsText(name, base + "_") || SameText(name, base + ".MFE")) {
      out.push_back(name);
      added = true;
    }
  return added;
}

const std::vector<std::string>& ExtensionFileList() {
  // Read once: modules added to the folder later are seen after a restart.
  // Kept per folder, for processes (tests) that stand for several hosts.
  static std::mutex lock;
  // Entries are never erased or changed once made, and a map does not move its elements. That is
  // why a reference to one can be returned and used after the lock is released.
  static std::map<std::string, std::vector<std::string>> lists;
  std::lock_guard guard(lock);
  const std::string folder = HostLibraryPath("");
  auto it = lists.find(folder);
  // An empty result is kept as well, so a folder that could not be read at first is not tried
  // again.
  if (it == lists.end()) it = lists.emplace(folder, ReadPluginFolder(folder)).first;
  return it->second;
}

bool FindExtensionFiles(const std::string& base, std::vector<std::string>& out) {
  return MatchExtensionFiles(ExtensionFileList(), base, out);
}

std::string ExtensionBaseName(const std::string& transaction) {
  // The cut is made before the replacing, since afterwards no "." would be left to find. A path
  // without a "." is used whole: "X!Y" gives "X_Y".
  const size_t dot = transaction.rfind('.');
  std::string base = dot == std::string::npos ? transaction : transaction.substr(0, dot);
  std::replace(base.begin(), base.end(), '.', '_');
  std::replace(base.begin(), base.end(), '!', '_');
  return base;
}

// --- the frame's host interface -------------------------------------------------------------------

class TFrameExtensions::THost : public IMethodFrameHost, public TInterfacedObject {
public:
  // The owner is held by a plain pointer, while the host itself is reference-counted and may
  // outlive it. The owner's destructor calls Detach, after which both methods answer with null.
  explicit THost(TFrameExtensions& owner) : owner_(&owner) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IMethodFrameHost)
  ORV_IMPLEMENT_IUNKNOWN_END(IMethodFrameHost)
  void GetHostWindow(ComPtr<IWindow>& out) override {
    // Cleared first, so each way out without a document leaves the caller a null window and not an
    // old one.
    out = nullptr;
    if (!owner_) return;
    if (ComPtr<IDocument> doc = FindHostDocument(owner_->frame_.FrameControl())) doc->GetHostWindow(out);
  }
  void GetFieldsAdapter(ComPtr<IFieldsAdapter>& out) override {
    out = owner_ ? owner_->FieldsAdapter() : nullptr;
  }
  // The frame is gone; editors that keep the interface get nothing more.
  void Detach() { owner_ = nullptr; }

private:
  TFrameExtensions* owner_;
};

// --- TFrameExtensions -----------------------------------------------------------------------------

TFrameExtensions::TFrameExtensions(TExtendedFrame& frame) : frame_(frame), host_(new THost(*this)) {}

// The user data of one background opening. The loader keeps its address and EditorModuleOpened
// compares by it, so each request is allocated by itself and does not move when requests_ grows.
// Container becomes null by itself if the container is destroyed meanwhile.
struct TFrameExtensions::TEditorRequest {
  TFrameExtensions* Owner;
  std::string File;
  QPointer<TdmDocument> Container;
  int32_t Handle = 0;
};

TFrameExtensions::~TFrameExtensions() {
  // Openings under way end without us: their callbacks must never come.
  for (auto& request : requests_) CancelObjectRequest(request->Handle);
  host_->Detach();
}

IMethodFrameHost* TFrameExtensions::Host() const { return host_.get(); }

// Returns a reference to one process-wide function, so assigning to it changes the dialog for all
// frames.
TFrameExtensions::TDialogFactory& TFrameExtensions::DialogFactory() {
  static TDialogFactory factory = CreatePersonalizationDialog;
  return factory;
}

// Each call makes a new adapter over the fields the frame has at that moment. Fields added to the
// frame later are not in it, so callers ask again for each event.
ComPtr<IFieldsAdapter> TFrameExtensions::FieldsAdapter() const {
  std::vector<TorvField*> fields;
  for (int i = 0; i < frame_.FieldCount(); ++i) fields.push_back(frame_.Field(i));
  return ComPtr<IFieldsAdapter>(new TFieldsAdapter(frame_.EditedView(), std::move(fields)));
}

ComPtr<ISettingsStore> TFrameExtensions::CustomisationStore() const {
  // A store set by the hosting dialog wins. Otherwise the result depends on a chain of document,
  // site and store, and is null when one of these is missing.
  if (Store) return Store;
  ComPtr<IDocument> doc = FindHostDocument(frame_.FrameControl());
  ComPtr<IFrame> site;
  if (doc) doc->GetSite(site);
  ComPtr<ISettingsStore> store;
  if (site) site->GetSettingsStore(store);
  return store;
}

// Opens one module and keeps its handler. A module that makes no object, or one without the
// expected interface, adds nothing. The user hears of it only with tell_failure, which is set for
// modules named by the customisation and not for those found by the method's path.
void TFrameExtensions::OpenExtension(const std::string& file, const std::string& transaction, bool tell_failure) {
  ComPtr<IInterface> made = CreateObjectFromFile(file.c_str(), IMethodFrameExtension::IID, IMethodFrameExtension::IID);
  ComPtr<IMethodFrameExtension> extension = made ? Supports<IMethodFrameExtension>(made) : nullptr;
  if (!extension) {
    if (tell_failure)
      MessageBoxA(0, ("Extens\xE3o ( " + file + " ) n\xE3o pode ser carregada !").c_str(), "Error", MB_OK);
    return;
  }
  ComPtr<IMethodFrameExtensionHandler> handler;
  extension->GetHandler(ToWide(transaction).c_str(), handler);
  // Having no handler for this method is a valid answer from a module, so it is not reported.
  if (handler) handlers_.push_back(handler);
}

void TFrameExtensions::LoadExtensions() {
  TorvCustomMethodView* view = frame_.GetMethodView();
  if (!view || frame_.FrameControl()->Destroying()) return;
  const std::string transaction = view->GetTransaction();
  if (transaction.empty()) return;
  // Cleared only after the early exits, so a call that finds no usable view or path leaves the old
  // handlers in place. A repeated load starts afresh and does not call the same handler twice.
  // Handlers that editors added through EditorModuleLoaded go too.
  handlers_.clear();
  std::vector<std::string> files;
  FindExtensionFiles(ExtensionBaseName(transaction), files);
  for (const std::string& file : files) OpenExtension(file, transaction, false);
  if (ComPtr<ISettingsStore> store = CustomisationStore()) {
    TMethodViewCustomizer customizer;
    ReadCustomisation(customizer, store.get());
    // May open further modules, so it has to come before FrameReady or their handlers would miss
    // that call.
    ApplyCustomisation(customizer);
  }
  if (handlers_.empty()) return;
  ComPtr<IFieldsAdapter> fields = FieldsAdapter();
  // The loop runs over a copy because a handler may cause handlers_ to grow or be cleared, which
  // would invalidate the iterators. The copy also holds a reference to each handler until the loop
  // ends.
  for (auto handler : std::vector(handlers_)) handler->FrameReady(fields.get());
}

// Sets up the customizer fully before Load, then takes the compact mode back from it. The name
// must come from CustomisationName, as ShowConfigDialog writes under the same one.
void TFrameExtensions::ReadCustomisation(TMethodViewCustomizer& customizer, ISettingsStore* store) {
  TorvCustomMethodView* view = frame_.GetMethodView();
  TorvRecordset* rs = view->GetRecordset();
  customizer.SetObjectName(CustomisationName());
  customizer.SetOption(true);
  if (rs && rs->Definitions()) customizer.SetSymbolDefs(rs->Definitions());
  customizer.PathSuffix = ConfigName;
  customizer.PathOverride = ConfigText;
  customizer.SetStore(store);
  customizer.SetScopeKind(0);
  customizer.SetScopeId(2);
  // Filled with the frame's present state, so if Load leaves the entry alone the loop below sets
  // the mode the frame already has.
  customizer.ExtraValues = {{"COMPACTMODE", BooleanToText(frame_.Compact())}};
  try {
    customizer.Load();
  } catch (const Exception& e) {
    // The error is raised again with a wider text and passes through LoadExtensions, which then
    // skips FrameReady. Handlers opened before it stay in the list.
    throw Exception("Erro no sistema de customiza\xE7\xE3o de telas, os arquivos de cache devem estar corrompidos:" +
                    e.Message());
  }
  for (auto& [name, value] : customizer.ExtraValues)
    if (name == "COMPACTMODE") frame_.SetCompact(ParseBooleanText(Variant(value)));
}

std::string TFrameExtensions::CustomisationName() const {
  TorvCustomMethodView* view = frame_.GetMethodView();
  if (!view) return {};
  // A view over rows of its own has no structure name: its method's path names it.
  const std::string name = view->GetRecordsetName();
  return name.empty() ? view->GetTransaction() : name;
}

void ApplyCustomisationItem(TORVSymbolDef& symbol, const TORVCItem& item) {
  // Changes one bit and leaves the rest. With Flags 0x0091 and ReadOnly false, 0x0091 & ~0x0080
  // gives 0x0011: still visible and required.
  auto flag = [&](uint16_t bit, bool on) { symbol.Flags = on ? (symbol.Flags | bit) : (symbol.Flags & ~bit); };
  flag(kFlagVisible, item.Visible);
  flag(kFlagRequired, item.NotNull);
  flag(kFlagReadOnly, item.ReadOnly);
  symbol.SetCaption(item.FieldLabel);
  symbol.DefaultText = item.Default;
  symbol.Order = item.Order;
}

void TFrameExtensions::ApplyCustomisation(TMethodViewCustomizer& customizer) {
  // Further extensions named by the customisation: a module that cannot be
  // opened is told, and the others still load.
  const std::string transaction = frame_.GetMethodView()->GetTransaction();
  std::string names = customizer.Extension;
  // Brings both separators to one form before splitting: "A B;C" becomes "A;B;C".
  std::replace(names.begin(), names.end(), ' ', ';');
  for (const std::string& name : SplitNameList(names)) {
    std::vector<std::string> files;
    FindExtensionFiles(name, files);
    for (const std::string& file : files) OpenExtension(file, transaction, true);
  }

  TorvCustomMethodView* view = frame_.GetMethodView();
  TorvRecordset* rs = view->GetRecordset();
  TORVSymbolDefs* defs = rs ? rs->Definitions() : nullptr;
  // Without a recordset or definitions the loop does not run, but the behaviours below are still
  // taken over.
  for (int i = 0; defs && i < defs->Count(); ++i) {
    TORVSymbolDef* d = defs->GetItem(i);
    TORVCItem* item = customizer.FindItem(d->Name);
    if (!item) continue;
    ApplyCustomisationItem(*d, *item);
    // The group "Dados Gerais" is kept as an empty group name on the symbol.
    d->SetGroupName(item->GroupName == "Dados Gerais" ? std::string() : item->GroupName);
    // Texts are merged only when the symbol already looks up in a value list and the item brings a
    // list. Any other kind of lookup stays as it was.
    if (IsValueListLookup(d->Lookup) && !item->LookupList.empty())
      d->Lookup = MergeLookupListTexts(d->Lookup, item->LookupList);
    // The view's field holds its own visibility, label and default, so the symbol's new values are
    // copied to it. The required flag goes over only if the view applies it.
    if (TField* f = view->FindField(d->Name)) {
      f->Visible = (d->Flags & kFlagVisible) != 0;
      f->SetDisplayLabel(d->DisplayCaption());
      if (view->ApplyRequired) f->Required = (d->Flags & kFlagRequired) != 0;
      f->DefaultExpression = d->DefaultText;
    }
  }
  // Behaviours are kept for what reads them; they change nothing in the frame.
  Behaviors = customizer.Behaviors;
}

void TFrameExtensions::ApplyFieldInfoHooks(TFieldInfo& info) {
  frame_.GetFieldInfo(info);
  // Falls back to the method view when no view is being edited, so fields can be described before
  // editing is possible.
  TorvCustomMethodView* view = frame_.EditedView() ? frame_.EditedView() : frame_.GetMethodView();
  TField* field = view ? view->FindField(info.Name) : nullptr;
  if (!field || handlers_.empty()) return;
  ComPtr<TFieldAdapter> adapter(new TFieldAdapter(field, info));
  // All handlers work on the same adapter, so a later one builds on what an earlier one set. The
  // result is taken back only after the last of them has returned.
  for (auto handler : std::vector(handlers_)) handler->DescribeField(adapter.get());
  info = adapter->GetFieldInfo();
}

void TFrameExtensions::FieldChanged(TField* field) {
  if (!field) {
    // Another record (or the rows again): the editors show its values.
    for (int i = 0; i < CustomEditors.Count(); ++i)
      if (CustomEditors.Items(i)->Control()) LoadEditorValue(CustomEditors.Items(i));
    return;
  }
  if (handlers_.empty()) return;
  TorvField* entry = frame_.FindField(field->FieldName());
  // A field of the view that the frame does not show has no description to pass on, so its change
  // is not reported.
  if (!entry) return;
  ComPtr<IFieldAdapter> adapter(new TFieldAdapter(field, entry->Info));
  for (auto handler : std::vector(handlers_)) handler->FieldChanged(adapter.get());
}

void TFrameExtensions::LookupButtonClicked(const TFieldInfo& info) {
  // Unlike ApplyFieldInfoHooks, this has no fallback to the method view: without an edited view
  // the click reaches no handler.
  TField* field = frame_.EditedView() ? frame_.EditedView()->FindField(info.Name) : nullptr;
  if (!field || handlers_.empty()) return;
  ComPtr<IFieldAdapter> adapter(new TFieldAdapter(field, info));
  for (auto handler : std::vector(handlers_)) handler->LookupButtonClick(adapter.get());
}

void TFrameExtensions::ApplyCustomEditors() {
  for (int i = 0; i < CustomEditors.Count(); ++i) CustomEditors.Items(i)->Apply();
}

void TFrameExtensions::Applied() {
  if (handlers_.empty()) return;
  ComPtr<IFieldsAdapter> fields = FieldsAdapter();
  for (auto handler : std::vector(handlers_)) handler->Apply(fields.get());
}

void TFrameExtensions::LoadCustomEditorItems() {
  // Done before adding, so running this again after the definitions changed does not pile up items
  // for the same field.
  CustomEditors.RemoveExtensionItems();
  TorvCustomMethodView* view = frame_.GetMethodView();
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  TORVSymbolDefs* defs = rs ? rs->Definitions() : nullptr;
  for (int i = 0; defs && i < defs->Count(); ++i) {
    TORVSymbolDef* d = defs->GetItem(i);
    if (d->EditorKind != 10) continue;
    const std::string library = OptionValue(d->OptionLines, "LIBNAME");
    if (library.empty()) continue;
    std::vector<std::string> files;
    FindExtensionFiles(library, files);
    // One item is made for each matching file, so a library name that matches two modules gives
    // the field two items.
    for (const std::string& file : files) {
      TCustomEditorItem* item = CustomEditors.Add();
      item->Extension = true;
      item->FieldName = d->Name;
      item->Link = file;
      item->CustomLookup = !d->Lookup.empty();
      item->DefinitionType = std::string(1, d->TypeLetter);
      // The callbacks capture this object. The items live in CustomEditors, which is a member of
      // it.
      item->OnCreateEditor = [this](TCustomEditorItem* sender, TWinControl* parent, TControl*& control) {
        CreateEditorDocument(sender, parent, control);
      };
      item->OnGetExtensionData = [this](TCustomEditorItem* sender, TStream& data) {
        TorvCustomMethodView* edited = frame_.EditedView();
        TField* f = edited ? edited->FindField(sender->FieldName) : nullptr;
        if (!f) return;
        // The cast is unchecked: whoever raises this callback must pass a TStringStream, as
        // LoadEditorValue does in the other direction.
        auto& text = static_cast<TStringStream&>(data);
        // An unchanged text returns before EditView. Otherwise merely collecting the editors'
        // values would put the view into edit mode, or append a row to an empty one.
        if (f->AsString() == text.DataString()) return;
        frame_.EditView();
        f->SetAsString(text.DataString());
      };
    }
  }
}

// The editor of an extension's item: a document container holding the
// document the module makes for the field, fed with the field's value.
void TFrameExtensions::CreateEditorDocument(TCustomEditorItem* item, TWinControl* parent, TControl*& control) {
  auto* container = new TdmDocument(parent);
  container->SetParent(parent);
  container->SetAlign(alClient);
  control = container;
  // Tries the background first. If no opening was started (handle 0), the request is dropped and
  // the module is opened here and now.
  if (AsyncEditorLoads && AsyncCreationAvailable()) {
    auto request = std::make_unique<TEditorRequest>(TEditorRequest{this, item->Link, container});
    request->Handle = CreateObjectFromFileAsync(item->Link.c_str(), ICustomEditor::IID, ICustomEditor::IID,
                                                request.get(), &TFrameExtensions::EditorModuleOpened);
    // The request is stored only after the call has returned. This works because the final
    // callback is queued to this same thread, so it cannot arrive before the request is in the
    // list.
    if (request->Handle) {
      requests_.push_back(std::move(request));
      return;
    }
  }
  ComPtr<IInterface> made = CreateObjectFromFile(item->Link.c_str(), ICustomEditor::IID, ICustomEditor::IID);
  // The library's last error is read directly after the failed creation, before another call could
  // replace it.
  EditorModuleLoaded(item->Link, container, made, made ? std::string() : LastCreationError());
}

// Called by the loader with the request as user data. Status 0 is progress, 1 is success and other
// values are failures. Progress must not touch the request or the frame, as it runs on another
// thread.
void TFrameExtensions::EditorModuleOpened(void* user_data, const char* text, uint8_t status, int32_t, void** obj) {
  // Progress comes from the loader's own thread: only the end (on this one) is ours.
  if (status == 0) return;
  auto* request = static_cast<TEditorRequest*>(user_data);
  TFrameExtensions* self = request->Owner;
  auto it = std::find_if(self->requests_.begin(), self->requests_.end(),
                         [&](const auto& r) { return r.get() == request; });
  if (it == self->requests_.end()) return;
  // Taken out of the list before module code runs, so the request no longer counts as pending and
  // the destructor will not cancel it. The local pointer keeps it alive until the end of this
  // function.
  std::unique_ptr<TEditorRequest> done = std::move(*it);
  self->requests_.erase(it);
  ComPtr<IInterface> made(status == 1 && obj && *obj ? static_cast<IInterface*>(*obj) : nullptr);
  const std::string why = made ? std::string() : text ? text : "";
  // Queued by the loading library: what the module and its editor raise stops here.
  GuardModuleLoad([&] {
    self->EditorModuleLoaded(done->File, done->Container.data(), made, why);
    // The field's value and the lookup rows handed out while the module was
    // opening found no editor: the editor gets them now.
    for (int i = 0; done->Container && i < self->CustomEditors.Count(); ++i) {
      TCustomEditorItem* item = self->CustomEditors.Items(i);
      if (item->Control() != done->Container.data()) continue;
      self->LoadEditorValue(item);
      if (item->CustomLookup && item->DataView()->Active()) {
        item->HandOnRows();
        item->RefreshEditor();
      }
    }
  });
}

void TFrameExtensions::EditorModuleLoaded(const std::string& file, TdmDocument* container, ComPtr<IInterface> made,
                                          const std::string& why) {
  if (!container) return;  // the frame was rebuilt meanwhile
  TCustomEditorItem* item = nullptr;
  // The file alone is not enough, since two fields may use the same module. The container tells
  // them apart once the item has one. In a direct load the item gets its control only after this
  // returns.
  for (int i = 0; i < CustomEditors.Count() && !item; ++i)
    if (TCustomEditorItem* candidate = CustomEditors.Items(i);
        candidate->Link == file && (candidate->Control() == container || !candidate->Control()))
      item = candidate;  // (no control yet: the item is making this one now)
  if (!item) return;
  // A field whose editor does not come is told with the reason, not left an
  // empty frame: in a box, and in the field's place, under its caption.
  auto failed = [&](const std::string& reason) {
    const TorvField* entry = frame_.FindField(item->FieldName);
    const std::string field = entry && !entry->Info.Caption.empty() ? entry->Info.Caption : item->FieldName;
    // The literal is split because a hex escape takes in all hex digits that follow: written
    // together, the "d" and "e" after \xF4 would become part of the number.
    const std::string told = "O editor do campo " + field + " (" + file + ") n\xE3o p\xF4" "de ser carregado";
    if (auto* place = dynamic_cast<TCustomEditorContainter*>(container->Parent()))
      place->ShowLoadFailure(StringReplaceAll(field, "|", " "), reason.empty() ? told : reason);
    container->LoadFailed(NewString(told + (reason.empty() ? std::string() : ":\r\n" + reason)).get(), nullptr);
  };
  ComPtr<ICustomEditor> editors = made ? Supports<ICustomEditor>(made) : nullptr;
  // No object at all gives the loader's reason, while an object without the editor interface gets
  // a text of its own.
  if (!editors) return failed(made ? "o m\xF3" "dulo n\xE3o oferece editores" : why);
  ComPtr<IInterface> editor;
  try {
    editors->CreateEditor(item->FieldName.c_str(), static_cast<IFrame*>(container), editor);
  } catch (const std::exception& e) {
    // Errors from the module's code become the field's failure text. On the direct path no
    // GuardModuleLoad surrounds this call.
    return failed(e.what());
  }
  ComPtr<IDocument> document = Supports<IDocument>(editor);
  if (!document) return failed("o m\xF3" "dulo n\xE3o fez um editor para o campo");
  // An editor that is also a handler joins the list and gets later events. It is not sent
  // FrameReady from here, even if the frame became ready long before.
  if (ComPtr<IMethodFrameExtensionHandler> handler = Supports<IMethodFrameExtensionHandler>(editor))
    handlers_.push_back(handler);
  container->DocumentLoaded(document.get());
}

void TFrameExtensions::LoadEditorValue(TCustomEditorItem* item) {
  if (!item->Extension) return;
  TorvCustomMethodView* view = frame_.EditedView();
  TField* f = view ? view->FindField(item->FieldName) : nullptr;
  // Without an edited view or field the editor still gets a value, an empty text, so it does not
  // go on showing the one before.
  TStringStream value(f ? f->AsString() : std::string());
  item->SetExtensionData(value, Host());
}

void TFrameExtensions::LoadCustomLookups() {
  for (int i = 0; i < CustomEditors.Count(); ++i) {
    TCustomEditorItem* item = CustomEditors.Items(i);
    TorvField* entry = frame_.FindField(item->FieldName);
    // While a module is still opening, the item's control is only the container.
    // EditorModuleOpened hands the rows on again when the editor has arrived.
    if (!item->CustomLookup || !item->Control() || !entry) continue;
    try {
      item->LoadCustomData(LookupMethodOf(entry->Info), frame_.EditedView(), Host());
    } catch (const std::exception& e) {
      // A lookup the catalogue does not know leaves the editor without rows.
      OutputDebugString("Custom editor " + item->FieldName + ": " + e.what());
      continue;
    }
    item->RefreshEditor();
  }
}

bool TFrameExtensions::CanConfigure() const { return !CustomisationName().empty() && CustomisationStore(); }

bool TFrameExtensions::ShowConfigDialog(const std::string& field_name) {
  ComPtr<ISettingsStore> store = CustomisationStore();
  if (!store) return false;
  // The factory is tested before the call, because calling an empty std::function throws.
  ComPtr<IPersonalizationDialog> dialog = DialogFactory() ? DialogFactory()() : nullptr;
  if (!dialog) return false;
  // The dialog writes under the name the frame reads its customisation by: a
  // method path with a server prefix ("SRV:...") would otherwise key settings
  // the frame never reads again.
  const std::string name = CustomisationName();
  TStringList list;
  // The list lives on the stack and is passed by address, so it is valid only while Execute runs.
  frame_.AddConfigItems(list);
  // The dialog's operation carries the field under the mouse as a text object.
  ComPtr<IString> field = NewString(field_name);
  return dialog->Execute(ConfigName.c_str(), name.c_str(), 1, store.get(), ConfigText.c_str(), field.get(), 0,
                         frame_.Compact(), 0, &list, 0, 0, 0, 0);
}
