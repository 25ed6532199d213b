/*
 * Carries a method view's stored field settings into its definitions, fields and grid columns, and
 * writes the user's arrangement back to the settings store of the enclosing document. Applying,
 * saving and reverting each prepare a customizer through SetUp, which refuses when the grid has no
 * definitions or no store. Applying combines three sources: the fields as they first came
 * (base_defs_, base_widths_), the stored items, and the user's remembered columns (layout_), which
 * win over the stored ones. It also refills available_, the list a save writes from, so a save
 * applies first. Whoever wants the stored settings to show unaltered must clear layout_ before
 * applying.
 */
#include "client/common/gridex/PalDBGridConfig.h"

#include <algorithm>

#include "client/common/core/Yostrel.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/views/orvCustomizer.h"
#include "client/common/views/orvFieldRules.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

constexpr uint16_t kVisibleFlag = 0x01, kRequiredFlag = 0x10, kReadOnlyFlag = 0x80;
// The display width a field gets when no width is stored for it.
constexpr int32_t kMaxDefaultWidth = 30;

// Changes one bit and keeps the others: 0x91 with kRequiredFlag off gives 0x81, and turning on a
// bit already set changes nothing.
void SetFlag(uint16_t& flags, uint16_t flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }

// A copy of the definitions without those the views do not show.
std::unique_ptr<TORVSymbolDefs> VisibleCopy(const TORVSymbolDefs& defs) {
  auto copy = std::make_unique<TORVSymbolDefs>();
  copy->Assign(defs);
  // Runs from the end because a deletion shifts only the items behind it, which have been checked
  // already.
  for (int i = copy->Count() - 1; i >= 0; --i)
    if (!(copy->GetItem(i)->Flags & kVisibleFlag)) copy->Delete(i);
  copy->Rebuild();
  return copy;
}

// Compares position by position, ignoring case. The same names in another order count as a
// different set, which makes ApplyColumnsConfig take its base copies again.
bool SameFields(const TORVSymbolDefs& a, const TORVSymbolDefs& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i)
    if (!SameText(a.GetItem(i)->Name, b.GetItem(i)->Name)) return false;
  return true;
}

}  // namespace

ComPtr<IPersonalizationDialog> CreatePersonalizationDialog() {
  // A missing library is told to the user; the dialog is then not shown.
  ComPtr<IInterface> made =
      CreateObjectFromFileOrTell("quenmirab.dll", IPersonalizationDialog::IID, IPersonalizationDialog::IID);
  return made ? Supports<IPersonalizationDialog>(made) : nullptr;
}

// Returns a reference to the one factory shared by all grids of the process, so assigning through
// it replaces the dialog everywhere. With an empty factory RunDialog returns false.
TGridColumnConfig::TDialogFactory& TGridColumnConfig::DialogFactory() {
  static TDialogFactory factory = CreatePersonalizationDialog;
  return factory;
}

TGridColumnConfig::TGridColumnConfig(TDBGridEx& grid) : grid_(grid) {}

TGridColumnConfig::~TGridColumnConfig() = default;

ComPtr<ISettingsStore> TGridColumnConfig::GetDocumentStore() const {
  for (TWinControl* c = grid_.Parent(); c; c = c->Parent()) {
    ComPtr<IDocument> doc = ComponentInterface<IDocument>(c);
    if (!doc) continue;
    ComPtr<IFrame> site;
    doc->GetSite(site);
    // The nearest enclosing document decides. If it has no site, the search ends here without a
    // store rather than going on to an outer document.
    if (!site) return nullptr;
    ComPtr<ISettingsStore> store;
    site->GetSettingsStore(store);
    return store;
  }
  return nullptr;
}

// Only the transaction's name is put in upper case, so the constant must be upper case itself.
// Without a method view the answer is false.
bool TGridColumnConfig::ViewIsPassthrough() const {
  TorvCustomMethodView* view = grid_.View();
  return view && UpperCase(view->GetTransaction()) == kPassthroughMethod;
}

// Zero is also the answer when there is no view, recordset or definitions, so callers that must
// tell these apart check the definitions themselves, as GetConfigName does.
uint8_t TGridColumnConfig::TypeByte() const {
  TorvCustomMethodView* view = grid_.View();
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  return rs && rs->Definitions() ? rs->Definitions()->GetTypeByte() : 0;
}

// Builds the path suffix from two independent parts. With type byte 0, a pass-through grid named
// Grid1 gives "ResultSet\Grid1" and another method gives "ResultSet". With any other type byte the
// results are "Grid1" and an empty string.
std::string TGridColumnConfig::GetConfigName() {
  TorvCustomMethodView* view = grid_.View();
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  std::string name = rs && rs->Definitions() && rs->Definitions()->GetTypeByte() == 0 ? "ResultSet" : "";
  if (!ViewIsPassthrough()) return name;
  if (!name.empty()) name += "\\";
  // The grid's own name, else that of its nearest named parent.
  for (const TControl* c = &grid_; c; c = c->Parent())
    if (!c->Name().empty()) return name + c->Name();
  return name;
}

// True means that the view, its recordset and the definitions exist, and callers use them
// afterwards without checking again. The store comes back through the parameter because the
// customizer gets only a bare pointer, so the caller has to hold the reference while the
// customizer works.
bool TGridColumnConfig::SetUp(TMethodViewCustomizer& customizer, TUse use, ComPtr<ISettingsStore>& store) {
  if (grid_.NoCustomCFG) return false;
  TorvCustomMethodView* view = grid_.View();
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  if (!rs || !rs->Definitions()) return false;
  store = GetDocumentStore();
  if (!store) return false;
  const uint8_t type = rs->Definitions()->GetTypeByte();
  customizer.SetObjectName(view->GetTransaction());
  customizer.SetStore(store.get());
  customizer.PathSuffix = GetConfigName();
  // Save and Revert address the same scope and differ only in the option, which Revert always
  // turns off. Apply uses another scope kind and sets a scope id only for a type byte other than
  // 0.
  switch (use) {
    case TUse::Apply:
      customizer.SetScopeKind(0);
      if (type != 0) customizer.SetScopeId(2);
      customizer.SetOption(type != 0);
      break;
    case TUse::Save:
      customizer.SetScopeKind(1);
      customizer.SetScopeId(2);
      customizer.SetOption(type != 0);
      break;
    case TUse::Revert:
      customizer.SetScopeKind(1);
      customizer.SetScopeId(2);
      customizer.SetOption(false);
      break;
  }
  if (ViewIsPassthrough()) {
    const TORVSymbolDefs* source = rs->Definitions();
    // The recordset's definitions carry what the last configuration set:
    // applying reads them as they first came, so every apply offers the same fields.
    if (use == TUse::Revert || use == TUse::Apply) source = base_defs_.get();
    // Stays null when no base copy was taken; the customizer then gets no definitions from here. A
    // save uses the recordset's current definitions, so fields the last apply hid are left out of
    // its copy.
    if (source) {
      std::unique_ptr<TORVSymbolDefs> copy = VisibleCopy(*source);
      customizer.SetSymbolDefs(copy.get());
    }
  }
  return true;
}

// Works in a fixed order: take the base copies, load the stored items, write them into definitions
// and fields, order the fields, lay the remembered layout over them, and set column widths once
// the columns exist again. It can be repeated, since visibility and default widths start from the
// base copies and not from the previous result.
void TGridColumnConfig::ApplyColumnsConfig() {
  TMethodViewCustomizer customizer;
  ComPtr<ISettingsStore> store;
  TorvCustomMethodView* view = grid_.View();
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  // Taken once per set of fields (the pass-through method's change with its query).
  if (base_defs_ && rs && rs->Definitions() && !SameFields(*base_defs_, *rs->Definitions())) base_defs_.reset();
  // Has to happen before SetUp, which hands the base copy to the customizer, and before the loop
  // below overwrites the flags in the recordset's definitions.
  if (rs && rs->Definitions() && !base_defs_ && !grid_.NoCustomCFG && GetDocumentStore()) {
    base_defs_ = std::make_unique<TORVSymbolDefs>();
    base_defs_->Assign(*rs->Definitions());
    // The fields' own widths, before any configuration set one: where no
    // width is stored (any more), the field goes back to its own.
    base_widths_.clear();
    for (int i = 0; i < view->FieldCount(); ++i)
      base_widths_[UpperCase(view->Fields(i)->FieldName())] = view->Fields(i)->DisplayWidth();
  }
  if (!SetUp(customizer, TUse::Apply, store)) {
    // Nothing stored to apply: the layout the user made (a moved column)
    // still holds while the grid lives, through the view's reopenings.
    KeepRememberedLayout();
    return;
  }
  customizer.Load();
  TORVSymbolDefs& defs = *rs->Definitions();

  // Fields the definitions do not know (calculated ones) keep their places.
  std::vector<std::pair<TField*, int>> undefined;
  // The places are noted now because every SetIndex below shifts other fields.
  if (view->FieldCount() > defs.Count())
    for (int i = 0; i < view->FieldCount(); ++i)
      if (!defs.Find(view->Fields(i)->FieldName())) undefined.emplace_back(view->Fields(i), i);

  grid_.BeginLayout();
  view->DisableControls();
  // The bracket is normally closed by hand before the column widths are set, and the scope exit
  // covers an exception on the way. This flag makes the second call do nothing, so EnableControls
  // and EndLayout each run once.
  bool layout_open = true;
  auto close_layout = [&] {
    if (!layout_open) return;
    layout_open = false;
    view->EnableControls();
    grid_.EndLayout();
  };
  TScopeExit close([&] { close_layout(); });

  available_.clear();
  std::vector<TORVCItem*> offered, shown;
  for (int i = 0; i < defs.Count(); ++i) {
    TORVSymbolDef* d = defs.GetItem(i);
    TORVCItem* item = customizer.FindItem(d->Name);
    // A definition without a stored item keeps its flags and its field untouched, and is neither
    // offered nor put in order.
    if (!item) continue;
    // Whether the field can be shown at all is the definitions' own word (as
    // they came, before any configuration hid the field): a field hidden by a
    // configuration can be shown again by the next one.
    const TORVSymbolDef* base = base_defs_ ? base_defs_->Find(d->Name) : nullptr;
    if ((base ? base->Flags : d->Flags) & kVisibleFlag) SetFlag(d->Flags, kVisibleFlag, item->Visible);
    SetFlag(d->Flags, kRequiredFlag, item->NotNull);
    SetFlag(d->Flags, kReadOnlyFlag, item->ReadOnly);
    d->Caption = item->FieldLabel;
    d->DefaultText = item->Default;
    d->Order = item->Order;
    d->SetGroupName(item->GroupName);
    if (TField* f = view->FindField(d->Name)) {
      f->Visible = (d->Flags & kVisibleFlag) != 0;
      f->ReadOnly = (d->Flags & kReadOnlyFlag) != 0;
      f->SetDisplayLabel(d->DisplayCaption());
      const auto own = base_widths_.find(UpperCase(d->Name));
      // The limit holds only for widths that were not stored: an own width of 45 becomes 30 and
      // one of 12 stays 12, while a stored 45 is used as it is. Reading the field's current width
      // instead of the base one would bring back what an earlier configuration set.
      int32_t width = std::min(own != base_widths_.end() ? own->second : f->DisplayWidth(), kMaxDefaultWidth);
      if (item->SetFlags & cfDisplayWidth) width = item->DisplayWidth;
      f->SetDisplayWidth(width);
      if (view->ApplyRequired) f->Required = (d->Flags & kRequiredFlag) != 0;
      f->DefaultExpression = d->DefaultText;
      // Once a layout is remembered, a field missing from it is hidden even if the stored item
      // shows it. Fields that are in it are made visible again further down, whatever the stored
      // item says.
      if (!layout_.empty() &&
          std::none_of(layout_.begin(), layout_.end(),
                       [&](const TConfigFieldsGrid& e) { return SameText(e.FieldName, d->Name); }))
        f->Visible = false;
    }
    // The two lists differ on purpose: a field hidden by the configuration leaves the shown list
    // but stays offered, so a save still records it as hidden.
    if (item->VisibleByDefault) offered.push_back(item);
    if (item->Visible) shown.push_back(item);
  }
  auto by_order = [](const TORVCItem* a, const TORVCItem* b) { return a->Order < b->Order; };
  std::stable_sort(shown.begin(), shown.end(), by_order);
  int next = 0;
  // Stored orders may have gaps, the indexes given here do not: orders 5, 2 and 9 become indexes
  // 1, 0 and 2. Items with equal order keep the sequence of the definitions.
  for (TORVCItem* item : shown)
    if (TField* f = view->FindField(item->Name)) f->SetIndex(next++);

  std::vector<TConfigFieldsGrid> entries = layout_;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TConfigFieldsGrid& a, const TConfigFieldsGrid& b) { return a.Index < b.Index; });
  // A revert has emptied the layout, yet for the pass-through method the columns must still be
  // generated anew; the flag RevertToOriginal sets forces that.
  const bool relayout = !layout_.empty() || is_passthrough_;
  if (relayout) {
    grid_.LayoutChanged();  // posted: the layout bracket is open
    // Customized columns are the grid's own and would not follow the fields' new order and
    // visibility. Going back to the default state has them made from the fields again.
    if (grid_.Columns().State() == TKXGridColumnsState::csCustomized)
      grid_.Columns().SetState(TKXGridColumnsState::csDefault);
    for (const TConfigFieldsGrid& e : entries)
      if (TField* f = view->FindField(e.FieldName)) {
        f->SetIndex(e.Index);
        f->Visible = true;
      }
  }
  std::sort(undefined.begin(), undefined.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // Done after all other moves and from the lowest place up, so that putting one field back does
  // not push an earlier one away from its place.
  for (auto& [field, index] : undefined) field->SetIndex(index);
  std::stable_sort(offered.begin(), offered.end(), by_order);
  for (TORVCItem* item : offered) available_.push_back({item->Name, item->FieldLabel});

  close_layout();
  // The generated columns exist again: the remembered widths go back where
  // the user changed them (a field's own width stays as the configuration set it).
  if (relayout)
    for (const TConfigFieldsGrid& e : entries) {
      const int at = grid_.Columns().IndexOfFieldName(e.FieldName);
      if (at < 0) continue;
      TColumn* column = grid_.Columns()[at];
      if (column->Width() != e.Width) column->SetWidth(e.Width);
    }
  // The first apply remembers its own result, and later applies then keep to that layout. A layout
  // already there is left alone, as it may hold the user's changes.
  if (layout_.empty()) SnapshotColumnLayout();
  if (grid_.OnColumnsConfigApplied) grid_.OnColumnsConfigApplied(&grid_);
}

// Restores order and widths without touching visibility or stored settings. It needs an active
// view, and an entry whose index lies beyond the present fields or columns is skipped: index 7 in
// a view of six fields moves nothing.
void TGridColumnConfig::KeepRememberedLayout() {
  TorvCustomMethodView* view = grid_.View();
  if (layout_.empty() || !view || !view->Active()) return;
  std::vector<TConfigFieldsGrid> entries = layout_;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TConfigFieldsGrid& a, const TConfigFieldsGrid& b) { return a.Index < b.Index; });
  grid_.BeginLayout();
  TScopeExit end([this] { grid_.EndLayout(); });
  TKXGridColumns& columns = grid_.Columns();
  // In place order: each one put at its index pushes the later ones on.
  for (const TConfigFieldsGrid& e : entries) {
    if (TField* f = view->FindField(e.FieldName); f && e.Index < view->FieldCount()) f->SetIndex(e.Index);
    const int at = columns.IndexOfFieldName(e.FieldName);
    if (at >= 0 && e.Index < columns.Count()) columns[at]->SetIndex(e.Index);
  }
  for (const TConfigFieldsGrid& e : entries)
    if (const int at = columns.IndexOfFieldName(e.FieldName); at >= 0 && columns[at]->Width() != e.Width)
      columns[at]->SetWidth(e.Width);
}

// The index is the column's place among all columns, including those without a field, which are
// not recorded themselves. For a column A, one without a field and a column B, the entries are A
// at 0 and B at 2.
void TGridColumnConfig::SnapshotColumnLayout() {
  layout_.clear();
  TKXGridColumns& columns = grid_.Columns();
  for (int i = 0; i < columns.Count(); ++i) {
    TColumn* c = columns[i];
    if (c->FieldName().empty()) continue;
    layout_.push_back({c->FieldName(), i, c->Width()});
  }
}

void TGridColumnConfig::SaveColumnsConfig() {
  if (grid_.NoCustomCFG) return;
  // Refills available_, which the loop below goes through, and puts the remembered order on the
  // fields whose indexes are then saved.
  ApplyColumnsConfig();
  TMethodViewCustomizer customizer;
  ComPtr<ISettingsStore> store;
  if (!SetUp(customizer, TUse::Save, store)) return;
  customizer.Load();
  TorvCustomMethodView* view = grid_.View();
  for (const TAvFieldInfo& info : available_) {
    TField* f = view->FindField(info.FieldName);
    if (!f) continue;
    TORVCItem* item = customizer.GetItem(f->FieldName());
    // Replaces the flags the loaded item had. The display width flag is what makes the next apply
    // prefer the saved width over the field's own.
    item->SetFlags = cfVisible | cfOrder | cfDisplayWidth;
    item->Visible = f->Visible;
    item->Order = f->Index();
    item->DisplayWidth = f->DisplayWidth();
  }
  customizer.Save(false);
}

void TGridColumnConfig::RevertToOriginal() {
  if (grid_.NoCustomCFG) return;
  const bool passthrough = ViewIsPassthrough();
  // Set for the length of this call only; the scope exit resets it on the early return too, so
  // ordinary applies do not regenerate columns because of it.
  is_passthrough_ = passthrough;
  TScopeExit done([this] { is_passthrough_ = false; });
  // Must be empty before the apply at the end, or the remembered columns would be laid over the
  // restored ones.
  layout_.clear();
  TMethodViewCustomizer customizer;
  ComPtr<ISettingsStore> store;
  if (!SetUp(customizer, TUse::Revert, store)) return;
  customizer.Load();
  customizer.Clear();
  customizer.Save(false);
  ApplyColumnsConfig();
}

// False stands both for a dialog that could not be made and for one whose Execute said no, so
// callers apply nothing in either case.
bool TGridColumnConfig::RunDialog(const std::string& config_name, ISettingsStore* store, bool with_list) {
  ComPtr<IPersonalizationDialog> dialog = DialogFactory() ? DialogFactory()() : nullptr;
  if (!dialog) return false;
  TorvCustomMethodView* view = grid_.View();
  const std::string path = view ? view->GetTransaction() : std::string();
  std::unique_ptr<TStringList> list = with_list ? std::make_unique<TStringList>() : nullptr;
  return dialog->Execute(config_name.c_str(), path.c_str(), TypeByte(), store, "", nullptr, 0, false, 0, list.get(), 0,
                         0, 0, 0);
}

void TGridColumnConfig::ShowConfigDialog() {
  ComPtr<ISettingsStore> store = GetDocumentStore();
  if (!store) return;
  if (!RunDialog(GetConfigName(), store.get(), true)) return;
  // Cleared only after the dialog was accepted: a cancelled one leaves the user's layout in place,
  // while an accepted one must not have its choices overridden by it.
  layout_.clear();
  ApplyColumnsConfig();
}

// Differs from ShowConfigDialog in passing an empty configuration name and no list, and in keeping
// the remembered layout during the apply. The layout is recorded afresh whatever the dialog
// answered.
void TGridColumnConfig::Configure() {
  ComPtr<ISettingsStore> store = GetDocumentStore();
  if (RunDialog("", store.get(), false)) ApplyColumnsConfig();
  SnapshotColumnLayout();
}

// Works on any data set, not just a method view. While the columns are customized, a field without
// a column counts as hidden even if its own Visible is set.
bool TGridColumnConfig::FieldShown(const std::string& field_name) const {
  TDataSet* ds = grid_.DataSource() ? grid_.DataSource()->DataSet() : nullptr;
  TField* f = ds ? ds->FindField(field_name) : nullptr;
  if (!f) return false;
  // Columns the grid keeps itself show by their own switch; columns made
  // from the fields exist for the visible fields only.
  TKXGridColumns& columns = grid_.Columns();
  const int at = columns.IndexOfFieldName(field_name);
  if (columns.State() == TKXGridColumnsState::csCustomized) return at >= 0 && columns[at]->Showing();
  return f->Visible;
}

void TGridColumnConfig::ToggleFieldVisible(const std::string& field_name) {
  TDataSet* ds = grid_.DataSource() ? grid_.DataSource()->DataSet() : nullptr;
  TField* f = ds ? ds->FindField(field_name) : nullptr;
  if (!f) return;
  // Decided before anything changes, since both the field's and the column's switch are set below
  // and FieldShown reads them.
  const bool show = !FieldShown(field_name);
  TKXGridColumns& columns = grid_.Columns();
  grid_.BeginLayout();
  {
    TScopeExit end([this] { grid_.EndLayout(); });
    f->Visible = show;
    if (columns.State() == TKXGridColumnsState::csCustomized) {
      int at = columns.IndexOfFieldName(field_name);
      // Only showing needs a column to be added. Hiding keeps an existing column and switches it
      // off, so its place and width are still there when it is shown again.
      if (at < 0 && show) {
        TColumn* added = columns.Add();
        added->SetFieldName(field_name);
        at = added->Index();
      }
      if (at >= 0) {
        TColumn* c = columns[at];
        c->SetVisible(show);
        // A visible column of width 0 would still show nothing.
        if (show && c->Width() == 0) c->SetWidth(c->DefaultWidth());
      }
    }
  }
  ds->DataEvent(deLayoutChange, 0);
  // Comes last so that the layout contains a field just shown; the next ApplyColumnsConfig would
  // hide it again if it were missing.
  SnapshotColumnLayout();
}

bool TGridColumnConfig::CanConfigure() const {
  TorvCustomMethodView* view = grid_.View();
  return view && !view->GetTransaction().empty() && GetDocumentStore();
}

void TGridColumnConfig::RefreshDone() {
  // The pass-through method's fields can change with each query, so its configuration is applied
  // again after every refresh; other methods are left as they are.
  if (ViewIsPassthrough()) ApplyColumnsConfig();
}

// ---- the grid's configuration operations

void TDBGridEx::ApplyColumnsConfig() { config_->ApplyColumnsConfig(); }
// An override in a derived grid is reached only by calls through the grid. The configuration part
// calls its own methods directly, for instance when a save applies first.
void TDBGridEx::SaveColumnsConfig() { config_->SaveColumnsConfig(); }
void TDBGridEx::ShowConfigDialog() { config_->ShowConfigDialog(); }
std::string TDBGridEx::GetConfigName() { return config_->GetConfigName(); }
void TDBGridEx::SnapshotColumnLayout() { config_->SnapshotColumnLayout(); }
