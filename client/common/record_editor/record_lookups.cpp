/*
 * Shows a readable text in place of a stored key and writes a key back when the user picks a row.
 * BuildLookupFields makes one hidden-key and lookup-field pair per described lookup and sorts the
 * fields into filtered, list and method lookups, which the later steps treat differently. Display
 * runs from CalcLookupValues into the views. Input runs from SetLookupText or LookupButton through
 * a view and a dialog to TakeLookupRow, which writes the row. RefreshLookups and
 * UpdateLookupDependencies keep view parameters in step with the row and the master. The views'
 * parameter rows are shared by these paths, so each path sets the parameters it needs before it
 * runs a view.
 */
#include "client/common/record_editor/record_lookups.h"

#include <algorithm>
#include <set>

#include "client/common/frame/field_info.h"
#include "client/common/frame/lookup_lists.h"
#include "client/common/frame/method_frame.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/lookups/method_filter.h"
#include "client/common/record_editor/record_matrix.h"
#include "client/common/views/orvFieldRules.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/support/HBCrc.h"

namespace {

// Tested against TORVSymbolDef::Flags. On a parameter it means the value is taken from a
// same-named field; on a result column it means the value is copied into a same-named field.
constexpr uint16_t kLinked = 0x0002;
// This TFieldInfo::EditorKind value selects BuildFilteredLookup, whatever form the lookup text
// has.
constexpr uint8_t kFilteredLookupKind = 5;
// Widest lookup column, in characters.
constexpr int32_t kMaxDisplayWidth = 30;
// Narrowest method filter the lookup button opens, in pixels.
constexpr int kLookupFilterWidth = 300;

// A clear value equals only another clear value, so null and an empty string count as different.
// Other values are compared as text, so the number 5 and the string "5" are the same and do not
// trigger a new run.
bool SameValue(const Variant& a, const Variant& b) {
  if (a.IsClear() || b.IsClear()) return a.IsClear() == b.IsClear();
  return VarToStr(a) == VarToStr(b);
}

// Accepts null, so callers can pass a definition straight from ParamDef or DefOf without a check
// of their own.
bool IsLinked(const TORVSymbolDef* def) { return def && (def->Flags & kLinked); }

// Writes the length as four bytes, lowest first, then the bytes: "ab" becomes 2, 0, 0, 0, 'a',
// 'b'. The prefix keeps neighbouring parts apart, so "ab" followed by "c" cannot give the same key
// as "a" followed by "bc".
void AppendPart(std::string& key, std::string_view bytes) {
  const auto n = static_cast<uint32_t>(bytes.size());
  for (int shift = 0; shift < 32; shift += 8) key.push_back(static_cast<char>((n >> shift) & 0xFF));
  key.append(bytes);
}

// A negative result means the method has no such parameter, or no parameters at all. Callers use
// it to decide whether the method can search by that name or its rows must be searched instead.
int32_t ParamIndex(TorvMethodView* view, std::string_view name) {
  TorvRecordset* params = view->GetParamsRecordset();
  return params ? params->FieldIndex(name) : -1;
}

// The parameter row exists (a method without parameters runs on an empty row).
void EnsureParamRow(TorvMethodView* view) {
  TorvRecordset* params = view->GetParamsRecordset();
  if (!params || params->RecordCount() > 0) return;
  params->Append();
  params->PostAppended();
}

// Parameters back to a cleared row with their defaults.
void ResetParams(TorvMethodView* view) {
  // The order matters: defaults are applied to the emptied recordset, a row is added only if that
  // left none, and the view is told of the change once the row is complete.
  if (TorvRecordset* params = view->GetParamsRecordset()) params->Clear();
  ApplyParamDefaults(view);
  EnsureParamRow(view);
  view->ParamsChanged();
}

// Writes a parameter when its value differs; true when it did.
bool SetParamIfChanged(TorvMethodView* view, int32_t index, const Variant& value) {
  // An equal value is not written, so the result can be used to tell a real change from a repeated
  // one.
  Variant current;
  view->GetParamValue(index, current);
  if (SameValue(current, value)) return false;
  view->SetParamValue(index, value);
  return true;
}

// The linked parameters (flag 0x02) take the values of the same-named fields
// of `data`; true when one changed.
bool CopyLinked(TorvMethodView* view, TDataSet* data) {
  // A missing or closed data set leaves the parameters as they are, which lets callers pass a
  // master that may be null.
  if (!data || !data->Active()) return false;
  bool changed = false;
  for (int32_t i = 0; i < view->ParamCount(); ++i) {
    TORVSymbolDef* def = view->ParamDef(i);
    if (!IsLinked(def)) continue;
    // The |= evaluates its right side on each pass, so parameters after the first changed one are
    // still copied. A name that `data` does not have keeps its present parameter value.
    if (TField* f = data->FindField(def->Name)) changed |= SetParamIfChanged(view, i, f->Value());
  }
  return changed;
}

// A snapshot by parameter position, used to compare the state before and after several copies. The
// max keeps a negative count from turning into a huge vector size.
std::vector<Variant> ParamValues(TorvMethodView* view) {
  std::vector<Variant> values(size_t(std::max(0, view->ParamCount())));
  for (int32_t i = 0; i < view->ParamCount(); ++i) view->GetParamValue(i, values[size_t(i)]);
  return values;
}

// Runs the lookup's method now (not queued).
void RunView(TorvMethodView* view) {
  EnsureParamRow(view);
  view->SetExecutionMode(0);
  view->Execute();
}

// Gives null for a null view, a view without a recordset or an unknown name, so one test at the
// call covers all three.
const TORVSymbolDef* DefOf(TorvCustomMethodView* view, std::string_view name) {
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  if (!rs) return nullptr;
  const int32_t i = rs->FieldIndex(name);
  return i < 0 ? nullptr : rs->FieldDef(i);
}

// A field of the recordset named exactly so (case counts).
bool HasFieldExactly(TorvRecordset* rs, const std::string& name) {
  if (!rs) return false;
  for (int32_t i = 0; i < rs->FieldCount(); ++i)
    if (rs->FieldDef(i)->Name == name) return true;
  return false;
}

// A lookup field's text; an empty one leaves the field null.
void ShowText(TField* field, const std::string& text) {
  if (text.empty())
    field->Clear();
  else
    field->SetAsString(text);
}

// Makes the current row writable before values are set. A data set already editing or inserting is
// left alone, so a pending change goes on; an empty one gets a new row because there is none to
// edit.
void Browse(TDataSet* data) {
  if (data->State() != TDataSetState::dsBrowse) return;
  if (data->IsEmpty())
    data->Append();
  else
    data->Edit();
}

}  // namespace

// --- fields and views --------------------------------------------------------------------

TFilteredLookupField::TFilteredLookupField(TDataSet* data_set, const std::string& name, int32_t size)
    : TField(data_set, TFieldType::ftString, name, size) {}

TLookupValueCache::TLookupValueCache() : Checksum([](std::string_view key) { return StrCrc32(key); }) {}

// The marker byte keeps null apart from empty: a null field adds a single 0 byte, an empty value
// adds 1 and a zero length. Without a parameter row the key is just the structure name, so callers
// make sure of the row first.
std::string TLookupValueCache::KeyOf(TorvRecordset* params) {
  std::string key;
  if (!params) return key;
  AppendPart(key, params->StructureName());
  if (params->RecordCount() == 0) return key;
  // This moves the recordset to row 0, and it stays there after the call.
  params->SetRecNo(0);
  for (int32_t i = 0; i < params->FieldCount(); ++i) {
    if (params->IsFieldNull(i)) {
      key.push_back('\0');
    } else {
      key.push_back('\1');
      AppendPart(key, params->GetFieldData(i));
    }
  }
  return key;
}

// The result points into the bucket's vector. A later Add to the same bucket or a Clear can
// invalidate it, so read the value before changing the cache.
const TLookupValue* TLookupValueCache::Find(const std::string& key) const {
  auto bucket = buckets_.find(Checksum(key));
  if (bucket == buckets_.end()) return nullptr;
  for (const auto& [k, v] : bucket->second)
    if (k == key) return &v;
  return nullptr;
}

// A known key has its value replaced in place, which keeps at most one entry per key in a bucket.
void TLookupValueCache::Add(const std::string& key, const Variant& value) {
  auto& bucket = buckets_[Checksum(key)];
  for (auto& [k, v] : bucket)
    if (k == key) {
      v.Value = value;
      return;
    }
  bucket.emplace_back(key, TLookupValue{value});
}

// Counts entries and not buckets: two keys that share a checksum count as two.
size_t TLookupValueCache::Size() const {
  size_t n = 0;
  for (const auto& [sum, bucket] : buckets_) n += bucket.size();
  return n;
}

// --- the editor's lookups ----------------------------------------------------------------

TRecordLookups::TRecordLookups(TRecordHost& editor) : Dialogs(DefaultDialogs()), editor_(editor) {}

TRecordLookups::~TRecordLookups() = default;

// The constructor calls this before editor_ is bound, because Dialogs is declared ahead of it.
// That works because the functions only capture `this` and read editor_ when they are called; do
// not read editor_ directly in this body. The class cannot be copied, so the captured pointer
// stays with its own object.
TLookupDialogs TRecordLookups::DefaultDialogs() {
  TLookupDialogs d;
  d.Filter = [this](TorvMethodView* view, const std::string& clear_field, int left, int top, int width) {
    auto* filter = new TMethodFilter(editor_.AsComponent());
    // The filter is deleted on leaving the function, also when the modal call throws, so it does
    // not stay with its owner, the editor.
    TScopeExit done([filter] { delete filter; });
    return filter->FilterModal(left, top, width, false, view, clear_field, "", true);
  };
  d.Choose = [this](TorvMethodView* view) {
    auto* filter = new TMethodFilter(editor_.AsComponent());
    TScopeExit done([filter] { delete filter; });
    return filter->ChooseModal(0, 0, 0, view, "");
  };
  return d;
}

// Fields are removed only while ShownView is still the data set they were added to; after a switch
// to another view the old pointers are just forgotten. The owner is closed before its fields are
// taken out.
void TRecordLookups::Clear() {
  if (fields_owner_ && fields_owner_ == editor_.ShownView) {
    if (fields_owner_->Active()) fields_owner_->Close();
    for (TField* f : created_) {
      // The field is searched for by address and not dereferenced, so one that has already gone
      // from the data set is simply skipped.
      for (int32_t i = 0; i < fields_owner_->FieldCount(); ++i)
        if (fields_owner_->Fields(i) == f) {
          fields_owner_->RemoveField(f);
          break;
        }
    }
  }
  created_.clear();
  fields_owner_ = nullptr;
  LookupViews.clear();
  FilteredLookupFields.clear();
  MethodLookupFields.clear();
  // The views are freed last because the lookup fields removed above refer to them through
  // LookupDataSet.
  OwnedViews.clear();
}

bool TRecordLookups::IsMatrixField(const std::string& name) const {
  const TRecordMatrix& m = editor_.Matrix();
  auto in = [&](const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); });
  };
  return in(m.GroupFields) || in(m.CompanionFields) || SameText(m.CellField, name);
}

// If the catalogue does not know "Item" as a method and the shown recordset's structure is
// "Order", the result is "Item.Order". Without a catalogue or a shown view the text is returned
// unchanged.
std::string TRecordLookups::MethodPathOf(const std::string& spec) const {
  TORVInterfaces* catalogue = GetORVInterfaces();
  if (!catalogue || catalogue->MethodExists(spec) || !editor_.ShownView) return spec;
  TorvRecordset* rs = editor_.ShownView->GetRecordset();
  return spec + "." + (rs ? rs->StructureName() : std::string());
}

// OwnedViews keeps the view; the returned pointer is valid until Clear. The name built here ties
// view and field together: for a field CODE both are called "LookupCODE", and TakeLookupRow finds
// the field by it.
TCrack_orvMethodView* TRecordLookups::NewView(const TFieldInfo& info) {
  OwnedViews.push_back(std::make_unique<TCrack_orvMethodView>());
  TCrack_orvMethodView* view = OwnedViews.back().get();
  view->LookupFieldName = "Lookup" + info.Name;
  return view;
}

// Takes over the field, hands it to ShownView and returns the pointer ShownView gives back. Size,
// kind and key names must be set by the caller beforehand. The stored key is hidden here because
// the lookup column stands in for it.
TField* TRecordLookups::AddLookupField(const TFieldInfo& info, TField* key, std::unique_ptr<TField> field,
                                       TCrack_orvMethodView* view) {
  field->KeyFields = info.Name;
  field->LookupDataSet = view;
  field->ReadOnly = info.ReadOnly;
  field->SetDisplayLabel(key->DisplayLabel());
  key->Visible = false;
  TField* f = editor_.ShownView->AddField(std::move(field));
  created_.push_back(f);
  return f;
}

TField* TRecordLookups::BuildFilteredLookup(const TFieldInfo& info, TField* key) {
  TCrack_orvMethodView* view = NewView(info);
  view->SetTransaction(MethodPathOf(info.LookupSpec));
  view->Reopen();
  ApplyParamDefaults(view);
  // The width follows the result field up to the limit: a display width of 80 gives 30, one of 12
  // stays 12. It serves as both the size and the display width of the new field.
  int32_t width = 0;
  if (TField* result = view->FindField(info.LookupListField)) width = std::min(result->DisplayWidth(), kMaxDisplayWidth);
  auto field = std::make_unique<TFilteredLookupField>(editor_.ShownView, view->LookupFieldName, width);
  field->CodeField = info.LookupCodeField;
  field->LookupKeyFields = info.LookupKeyField;
  field->LookupResultField = info.LookupListField;
  // The key is a parameter: the method finds the text itself, so the editor
  // computes the field; otherwise the view's rows are searched for the key.
  field->SetFieldKind(ParamIndex(view, info.LookupKeyField) >= 0 ? TFieldKind::fkCalculated : TFieldKind::fkLookup);
  field->SetDisplayWidth(width);
  TField* f = AddLookupField(info, key, std::move(field), view);
  FilteredLookupFields.push_back(f);
  return f;
}

// List lookups go into neither FilteredLookupFields nor MethodLookupFields nor LookupViews. So
// CalcLookupValues does not compute them and RefreshLookups does not reopen them; the fkLookup
// field searches the rows filled in here.
TField* TRecordLookups::BuildListLookup(const TFieldInfo& info, TField* key) {
  TCrack_orvMethodView* view = NewView(info);
  view->ListView = true;
  const std::vector<TLookupListItem> items = RecordListItems(info.LookupSpec);
  FillLookupListView(*view, items);
  int32_t width = 0;
  // The longest text sets the field size, and only the display width is capped: texts of 4 and 42
  // bytes give a size of 42 shown 30 wide.
  for (const TLookupListItem& it : items) width = std::max(width, int32_t(it.Text.size()));
  auto field = std::make_unique<TField>(editor_.ShownView, TFieldType::ftString, view->LookupFieldName, width);
  field->SetFieldKind(TFieldKind::fkLookup);
  field->LookupKeyFields = "KEY";
  field->LookupResultField = "VALUE";
  field->SetDisplayWidth(std::min(width, kMaxDisplayWidth));
  return AddLookupField(info, key, std::move(field), view);
}

TField* TRecordLookups::BuildMethodLookup(const TFieldInfo& info, TField* key) {
  TCrack_orvMethodView* view = NewView(info);
  view->SetTransaction(MethodPathOf(info.LookupSpec));
  view->Reopen();
  ApplyParamDefaults(view);
  // The view follows the row, or else the master, through its linked parameters.
  TDataSet* shown = editor_.ShownView;
  TDataSet* master = editor_.Master();
  for (int32_t i = 0; i < view->ParamCount(); ++i) {
    TORVSymbolDef* def = view->ParamDef(i);
    if (!IsLinked(def)) continue;
    // The master is asked only when the shown row has no field of that name. A field that exists
    // but is null still counts as the source.
    TField* source = shown->Active() ? shown->FindField(def->Name) : nullptr;
    if (!source && master && master->Active()) source = master->FindField(def->Name);
    if (source) SetParamIfChanged(view, i, source->Value());
  }
  // The field has room for the code as well as the text, since CalcMethodLookup may show both: a
  // text of 40 and a code of 10 give a size of 50, displayed 30 wide.
  int32_t size = 0;
  if (const TORVSymbolDef* result = DefOf(view, info.LookupListField)) size = result->Size;
  if (!info.LookupCodeField.empty())
    if (const TORVSymbolDef* code = DefOf(view, info.LookupCodeField)) size += code->Size;
  auto field = std::make_unique<TField>(editor_.ShownView, TFieldType::ftString, view->LookupFieldName, size);
  field->SetFieldKind(TFieldKind::fkLookup);
  field->LookupKeyFields = info.LookupKeyField;
  field->LookupResultField = info.LookupListField;
  field->SetDisplayWidth(std::min(size, kMaxDisplayWidth));
  TField* f = AddLookupField(info, key, std::move(field), view);
  LookupViews.push_back(view);
  MethodLookupFields.push_back(f);
  return f;
}

void TRecordLookups::BuildLookupFields() {
  TorvCustomMethodView* shown = editor_.ShownView;
  // Emptied before the check, so no column pointers of an earlier build remain when there is no
  // view to show.
  editor_.ColumnFields.clear();
  if (!shown) return;
  // Recorded before the first field is added, so Clear can take the added fields out again even if
  // the build stops halfway.
  fields_owner_ = shown;
  const bool matrix = editor_.Matrix().InMatrixMode();
  for (const TFieldInfo& info : editor_.FieldInfos) {
    TField* key = shown->FindField(info.Name);
    if (!key) continue;
    // In matrix mode only group, companion and cell fields get a lookup; the others keep their
    // plain key column.
    if (info.LookupSpec.empty() || (matrix && !IsMatrixField(info.Name))) {
      editor_.ColumnFields.push_back(key);
      continue;
    }
    TField* shownField = nullptr;
    try {
      if (info.EditorKind == kFilteredLookupKind)
        shownField = BuildFilteredLookup(info, key);
      else if (IsListFieldName(info.LookupSpec))
        shownField = BuildListLookup(info, key);
      else
        shownField = BuildMethodLookup(info, key);
    } catch (const std::exception&) {
      // A lookup the catalogue cannot describe leaves the key editable as it is.
      key->Visible = true;
      // The key becomes visible again because AddLookupField may have hidden it before the
      // failure. A view already made stays in OwnedViews until Clear.
      shownField = key;
    }
    editor_.ColumnFields.push_back(shownField);
  }
  // What the user types into these columns goes through the lookup, never straight into the field.
  auto typed = [this](TField* f, const std::string& text) { SetLookupText(f, text); };
  for (TField* f : FilteredLookupFields) f->OnSetText = typed;
  for (TField* f : MethodLookupFields) f->OnSetText = typed;
  // A ButtonFields column need not have a lookup. Text typed there is taken by SetLookupText and
  // not written, so its value has to come by another way than typing.
  for (const std::string& name : editor_.ButtonFields)
    if (TField* f = shown->FindField(name)) f->OnSetText = typed;
}

// Both the lookup field and its key lead to the same view. The data set is compared too, because a
// field of another data set can have the same name as a key here.
TCrack_orvMethodView* TRecordLookups::ViewOf(TField* field) const {
  if (!field) return nullptr;
  for (TField* f : created_) {
    if (f != field && !SameText(f->KeyFields, field->FieldName())) continue;
    if (f->DataSet() == field->DataSet()) return dynamic_cast<TCrack_orvMethodView*>(f->LookupDataSet);
  }
  return nullptr;
}

// --- display values ----------------------------------------------------------------------

void TRecordLookups::CalcFilteredLookup(TDataSet* data, TField* field) {
  TField* key = data->FindField(field->KeyFields);
  auto* view = dynamic_cast<TCrack_orvMethodView*>(field->LookupDataSet);
  if (!key || !view || !view->GetParamsRecordset()) return;
  // A null key needs no search: the text is cleared without running the method or touching its
  // parameters.
  if (key->IsNull()) {
    field->Clear();
    return;
  }
  const int32_t keyParam = ParamIndex(view, field->LookupKeyFields);
  if (keyParam >= 0) {
    Variant current;
    view->GetParamValue(keyParam, current);
    if (current.IsClear() || VarToStr(current) != VarToStr(key->Value())) view->SetParamValue(keyParam, key->Value());
  }
  // The parameters must be complete before the cache key is built from them, or a text found for
  // one set of linked values would be shown for another.
  CopyLinked(view, data);
  EnsureParamRow(view);
  std::string cacheKey = TLookupValueCache::KeyOf(view->GetParamsRecordset());
  // A key that is no parameter picks its row out of the answer: every key of
  // one parameter row has a text of its own.
  if (keyParam < 0) {
    // The byte 2 sets the searched key apart from the 0 and 1 field markers that KeyOf writes.
    cacheKey.push_back('\2');
    AppendPart(cacheKey, key->AsString());
  }
  // With the key as a parameter and a value of 17, the first row runs the method and stores its
  // text under the parameter row holding 17. The next row with 17 and the same other parameters
  // finds that entry and runs nothing.
  std::string text;
  const TLookupValue* cached = LookupValueCache.Find(cacheKey);
  if (cached) {
    text = VarToStr(cached->Value);
  } else if (keyParam >= 0) {
    RunView(view);
    if (view->Active() && !view->IsEmpty())
      if (TField* result = view->FindField(field->LookupResultField)) text = result->Text();
  } else {
    // The rows answered last may hold the key already (a key names one row).
    Variant found = view->Active() ? view->Lookup(field->LookupKeyFields, key->Value(), field->LookupResultField)
                                   : Variant::Null();
    // The method runs only if the rows at hand did not contain the key, so several keys answered
    // by one run cost one execution.
    if (found.IsClear()) {
      RunView(view);
      if (view->Active()) found = view->Lookup(field->LookupKeyFields, key->Value(), field->LookupResultField);
    }
    text = found.IsClear() ? std::string() : VarToStr(found);
  }
  // An empty answer is asked again next time.
  if (!cached && !text.empty()) LookupValueCache.Add(cacheKey, Variant(text));
  ShowText(field, text);
}

// Searches the rows the view already holds and does not run the method; RefreshLookups is what
// brings those rows up to date. With a closed view the field is left untouched.
void TRecordLookups::CalcMethodLookup(TDataSet* data, TField* field) {
  TDataSet* view = field->LookupDataSet;
  if (!view || !view->Active()) return;
  // The editor's lookup fields have one key field: the field they show.
  TField* key = data->FindField(field->KeyFields);
  if (!key) return;
  // The key field's definition may name a code shown before the text.
  std::string results = field->LookupResultField;
  const std::string code = frame_defs::LookupPart(DefOf(editor_.ShownView, key->FieldName()), 2);
  if (!code.empty() && view->FindField(code)) results = code + ";" + results;
  // One result name gives a single value, two give an array. With the code "A12" and the text
  // "Steel" the column shows "A12 - Steel".
  const Variant found = view->Lookup(field->LookupKeyFields, key->Value(), results);
  std::string text;
  if (found.Type() == VarType::Array && found.AsArray().size() == 2)
    text = VarToStr(found.AsArray()[0]) + " - " + VarToStr(found.AsArray()[1]);
  else
    text = VarToStr(found);
  ShowText(field, text);
}

void TRecordLookups::CalcLookupValues(TDataSet* data_set) {
  if (!data_set) return;
  for (TField* f : FilteredLookupFields) CalcFilteredLookup(data_set, f);
  for (TField* f : MethodLookupFields) CalcMethodLookup(data_set, f);
}

// --- typing, taking a row, the button ------------------------------------------------------

bool TRecordLookups::SetLookupText(TField* field, const std::string& text) {
  if (!field) return false;
  // False means the field is not one of ours and the caller has to store the text itself. The
  // lists are searched by address, ButtonFields by name without regard to case.
  const bool handled =
      std::find(FilteredLookupFields.begin(), FilteredLookupFields.end(), field) != FilteredLookupFields.end() ||
      std::find(MethodLookupFields.begin(), MethodLookupFields.end(), field) != MethodLookupFields.end() ||
      std::any_of(editor_.ButtonFields.begin(), editor_.ButtonFields.end(),
                  [&](const std::string& n) { return SameText(n, field->FieldName()); });
  if (!handled) return false;
  auto* filtered = dynamic_cast<TFilteredLookupField*>(field);
  auto* view = filtered ? dynamic_cast<TCrack_orvMethodView*>(filtered->LookupDataSet) : nullptr;
  // Only a filtered lookup whose code is a parameter of its method finds a typed code.
  if (!view || view->ListView || filtered->CodeField.empty() || ParamIndex(view, filtered->CodeField) < 0)
    return true;
  // Leftover parameters from an earlier run would narrow the search, so the typed code starts from
  // a row with defaults only.
  ResetParams(view);
  view->SetParamValueByName(filtered->CodeField, Variant(text));
  RunView(view);
  // One row is taken without asking, no row opens the filter, and several rows open the chooser on
  // the rows just found.
  const int32_t rows = view->Active() ? view->RecordCount() : 0;
  if (rows == 1) {
    TakeLookupRow(view);
  } else if (rows == 0) {
    // The code that found nothing is removed again, so the filter opens on defaults and the row's
    // linked values.
    ResetParams(view);
    CopyLinked(view, editor_.ShownView);
    // The filter drops under the cell the code was typed in, as the button's does.
    const TDropPlace at = CellDropPlace();
    if (Dialogs.Filter && Dialogs.Filter(view, filtered->LookupKeyFields, at.Left, at.Top, at.Width))
      TakeLookupRow(view);
  } else if (Dialogs.Choose && Dialogs.Choose(view)) {
    TakeLookupRow(view);
  }
  // Also true when the user cancels the dialog: the typed text is then dropped and the row keeps
  // its old key.
  return true;
}

void TRecordLookups::TakeLookupRow(TCrack_orvMethodView* view) {
  TorvCustomMethodView* shown = editor_.ShownView;
  if (!view || !shown || !shown->Active()) return;
  TField* lookup = shown->FindField(view->LookupFieldName);
  // The field must still be served by this very view; a view whose field has been replaced writes
  // nothing.
  if (!lookup || lookup->LookupDataSet != view) return;
  // The row is taken for the column the user is in.
  if (editor_.Grid)
    if (TField* selected = editor_.Grid->SelectedField(); selected && !selected->LookupDataSet) return;
  TField* key = shown->FindField(lookup->KeyFields);
  TField* value = view->FindField(lookup->LookupKeyFields);
  if (!key || !value) return;
  // The chosen row's values are read before any is written: writing the key
  // recalculates the row's lookups, which may run this view again.
  std::vector<std::pair<TField*, Variant>> writes{{key, value->Value()}};
  for (int32_t i = 0; i < view->ViewFieldCount(); ++i) {
    const TORVSymbolDef* def = view->ViewFieldDef(i);
    if (!IsLinked(def)) continue;
    TField* from = view->FindField(def->Name);
    TField* to = shown->FindField(def->Name);
    // The key is left out here because it already heads the list; a linked result column of the
    // same name would otherwise write it a second time.
    if (from && to && to != key) writes.emplace_back(to, from->Value());
  }
  // The row has to be in edit or insert state before SetValue, and this comes after the last check
  // that can give up, so a refused row does not start an edit.
  Browse(shown);
  for (auto& [field, v] : writes) field->SetValue(v);
  // Removes the search values of this choice so they do not carry over into the next use of the
  // view.
  ResetParams(view);
}

void TRecordLookups::LookupButton(TField* field) {
  auto* filtered = dynamic_cast<TFilteredLookupField*>(field);
  auto* view = filtered ? dynamic_cast<TCrack_orvMethodView*>(filtered->LookupDataSet) : nullptr;
  if (!view || !editor_.ShownView) return;
  // The filter opens on the current key.
  if (TField* key = editor_.ShownView->FindField(filtered->KeyFields)) {
    const int32_t keyParam = ParamIndex(view, filtered->LookupKeyFields);
    if (keyParam >= 0) view->SetParamValue(keyParam, key->Value());
  }
  const TDropPlace at = CellDropPlace();
  // No parameter is named for clearing, unlike in SetLookupText, so the key set above stays in the
  // filter.
  if (Dialogs.Filter && Dialogs.Filter(view, "", at.Left, at.Top, at.Width)) TakeLookupRow(view);
}

// A cell 120 pixels wide gives a filter 300 wide, a cell of 450 gives 450. Without a grid the
// place is 0, 0 with the minimum width.
TRecordLookups::TDropPlace TRecordLookups::CellDropPlace() const {
  TDropPlace place{0, 0, kLookupFilterWidth};
  if (TDBGridEx* grid = editor_.Grid) {
    const TRect cell = grid->CellRect(grid->Col(), grid->Row());
    const TPoint at = grid->ClientToScreen({cell.Left, cell.Bottom});
    place.Left = at.X;
    place.Top = at.Y;
    place.Width = std::max(place.Width, cell.Width());
  }
  return place;
}

// --- refresh and dependencies --------------------------------------------------------------

void TRecordLookups::RefreshLookups() {
  TorvCustomMethodView* shown = editor_.ShownView;
  // The list is walked as it was when the walk began.
  const std::vector<TCrack_orvMethodView*> views = LookupViews;
  for (TCrack_orvMethodView* view : views) {
    // When the callback answers true, neither the parameters nor the rows of this view are touched
    // here.
    if (editor_.OnGetLookupData && editor_.OnGetLookupData(editor_.AsComponent(), view->LookupFieldName, view)) continue;
    // A closed view gets its defaults before the snapshot, so the comparison below starts from a
    // defined row.
    if (!view->Active()) ResetParams(view);
    const std::vector<Variant> before = ParamValues(view);
    CopyLinked(view, shown);
    // The master's value wins over the row's.
    CopyLinked(view, editor_.Master());
    const std::vector<Variant> after = ParamValues(view);
    // The snapshots are compared and not the results of CopyLinked. With a parameter at 5, a row
    // value of 7 and a master value of 5, both copies report a change, yet the view ends where it
    // began and need not be reopened.
    const bool changed = !std::equal(before.begin(), before.end(), after.begin(), after.end(), SameValue);
    // An open view that has rows is kept when nothing changed; an empty one is asked again on each
    // refresh.
    if (!changed && view->Active() && !view->IsEmpty()) continue;
    view->Close();
    view->SetExecutionMode(0);
    EnsureParamRow(view);
    view->Open();
  }
}

void TRecordLookups::UpdateLookupDependencies(TField* changed) {
  TorvCustomMethodView* shown = editor_.ShownView;
  // Values written below can raise another data change that leads back here. The flag makes that
  // inner call return at once, and the scope exit resets it even if a method throws.
  if (!changed || !shown || updating_) return;
  updating_ = true;
  TScopeExit done([this] { updating_ = false; });
  std::set<std::string> ran;  // upper-cased methods run for this change
  std::set<TDataSet*> seen;
  TorvRecordset* rowset = shown->GetRecordset();
  for (int32_t i = 0; i < shown->FieldCount(); ++i) {
    auto* view = dynamic_cast<TCrack_orvMethodView*>(shown->Fields(i)->LookupDataSet);
    // List views have no method to run, and a view that serves several fields is handled once.
    if (!view || view->ListView || !seen.insert(view).second) continue;
    bool run = false;
    for (int32_t p = 0; p < view->ParamCount(); ++p) {
      const TORVSymbolDef* def = view->ParamDef(p);
      if (!IsLinked(def) || !SameText(def->Name, changed->FieldName())) continue;
      Variant current;
      view->GetParamValue(p, current);
      const Variant value = changed->Value();
      // Only two equal values that are both set are skipped. If either side is null the view runs,
      // even when both are.
      if (!current.IsClear() && !value.IsClear() && SameValue(current, value)) continue;
      view->SetParamValue(p, value);
      run = true;
    }
    // A view also runs when one of its linked result columns exists in the rowset, even if none of
    // its parameters carries the changed field's name.
    for (int32_t r = 0; !run && r < view->ViewFieldCount(); ++r) {
      const TORVSymbolDef* def = view->ViewFieldDef(r);
      run = IsLinked(def) && HasFieldExactly(rowset, def->Name);
    }
    if (!run) continue;
    if (ran.insert(AnsiUpperCase(view->GetTransaction())).second) RunView(view);
    // With no row or several there is no single answer, so the dependent fields keep their values.
    if (!view->Active() || view->RecordCount() != 1) continue;
    // A single answer fills the row's dependent fields.
    for (int32_t f = 0; rowset && f < rowset->FieldCount(); ++f) {
      const TORVSymbolDef* def = rowset->FieldDef(f);
      if (!IsLinked(def)) continue;
      TField* to = shown->FindField(def->Name);
      TField* from = view->FindField(def->Name);
      // Equal texts are skipped, so a row that already agrees with the answer is not put into edit
      // state.
      if (!to || !from || to->Text() == from->Text()) continue;
      Browse(shown);
      to->SetValue(from->Value());
    }
  }
}
