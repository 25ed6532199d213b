/*
 * Shows a set of records as a cross table: the first dimension's values run down, the second's
 * across, further ones become combos in a header strip, and companion fields follow as extra
 * columns. ClassifyRoles assigns the roles, Construct builds the dimensions and headings, and Load
 * then matches each row to a cell by typed keys. An edit travels back through CellChanged, which
 * makes the cell's row current in RecordView, appending one if needed, and writes the field there.
 * RecordView's cursor and pending edit are shared state, so they are settled before the cursor
 * moves on. The flags building_, busy_ and propagating_ make handlers return early while the
 * matrix itself causes the changes.
 */
#include "client/common/record_editor/record_matrix.h"

#include <QFontMetrics>
#include <algorithm>
#include <unordered_set>

#include "client/common/frame/fill_method.h"
#include "client/common/frame/linked_params.h"
#include "client/common/frame/lookup_lists.h"
#include "client/common/frame/method_frame.h"
#include "client/common/gridex/GridValueKeys.h"
#include "client/common/paint/panels.h"
#include "client/common/views/orvFieldRules.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/vcl/canvas.h"
#include "platform/vcl/combo_box.h"
#include "server/common/catalogue/lookup_list.h"
#include "server/common/catalogue/orvMacroCaption.h"

namespace {

// Bit tested in a symbol's Flags; it counts only for fields the editor has no field info for.
constexpr uint16_t kSymbolReadOnly = 0x80;
// Height of the column totals strip; the row totals strip gets its width from FitTexts instead.
constexpr int kTotalsHeight = 20;

// A cell's number, in either decimal notation; nothing for empty cells and texts.
std::optional<double> CellNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // The user's separator is tried first, then TryStrToFloat's own notation. A text both refuse
  // gives nothing, and UpdateTotals passes over it.
  if (auto v = TryStrToFloatSep(text, UserDecimalSeparator())) return v;
  return TryStrToFloat(text);
}

// How a Boolean cell field shows its value.
std::string BooleanCellText(const Variant& value) {
  // A null value shows as an unchecked box, not as a blank.
  if (value.IsClear()) return "0";
  if (value.Type() == VarType::Boolean) return value.AsBoolean() ? "1" : "0";
  const std::string text = VarToStr(value);
  // The first character is enough here: "True", "t" and "10" all give "1", while "yes" ends up as
  // "0".
  if (!text.empty() && (text[0] == '1' || text[0] == 'T' || text[0] == 't')) return "1";
  return SameText(text, "True") ? "1" : "0";
}

// Names are compared with SameText, so letter case makes no difference.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (SameText(n, name)) return true;
  return false;
}

}  // namespace

// Turns a value-list lookup into key and text items. Pairs with equal keys are all kept, since
// nothing here filters them.
std::vector<TLookupListItem> RecordListItems(const std::string& lookup) {
  std::vector<TLookupListItem> items;
  ForEachQuotedPair(lookup, [&](const std::string& key, const std::string& text) { items.push_back({key, text}); });
  return items;
}

// What the matrix knows of one dimension.
struct TRecordMatrix::TDimension {
  // Field name this entry was built for; BuildDimension throws the whole entry away when the name
  // at its index changes.
  std::string Field;
  // Names of fields in View's rows: KeyField supplies the values and keys, CodeField and ListField
  // make up the heading.
  std::string KeyField, CodeField, ListField;
  // The lookup that View was made for; a different one discards View.
  std::string LookupSpec;
  // When false, the values are gathered from the records of the current group.
  bool HasLookup = false;
  std::unique_ptr<TorvMethodView> View;  // the lookup's rows
  // Values, Headings and Keys run in parallel: entry i belongs to grid row or column i + 1, or to
  // combo entry i in the header. They must be filled and cleared together.
  std::vector<Variant> Values;
  std::vector<std::string> Headings;
  std::vector<std::string> Keys;  // typed key part of each value
  // The parameter row the lookup last ran with, by its bytes (a checksum
  // could let two parameter rows pass for one).
  std::string ParamBytes;
  // Kept apart from ParamBytes because a lookup without parameters has empty bytes both before and
  // after its first run.
  bool Ran = false;
};

// --- header strip ----------------------------------------------------------------

TCtItem::TCtItem(TComponent* owner) : TWinControl(owner) {
  Label = new TLabel(this);
  Label->SetParent(this);
  Combo = new TComboBox(this);
  Combo->SetParent(this);
  // The user can only pick from the list, so ItemIndex serves as an index into the dimension's
  // Values and Keys.
  Combo->SetStyle(csDropDownList);
}

TCtItem::~TCtItem() = default;

TCtHeader::TCtHeader(TComponent* owner) : TWinControl(owner) {}

TCtHeader::~TCtHeader() = default;

// Deletes the items themselves, so no pointer to an item may be held across a rebuild.
void TCtHeader::Clear() {
  for (TCtItem* item : Items) delete item;
  Items.clear();
}

// Places the items side by side, each as wide as its label plus a fixed combo. A caption 40 pixels
// wide gives a label of 46 and an item of 196, and the next item starts 204 further right.
void TCtHeader::Arrange() {
  int left = kBorderWidth, height = 0;
  for (TCtItem* item : Items) {
    const int label = QFontMetrics(item->Label->font()).horizontalAdvance(ToQString(item->Label->Caption())) + 6;
    const int combo = 150, h = item->Combo->Height();
    item->Label->SetBounds(0, (h - item->Label->Height()) / 2, label, item->Label->Height());
    item->Combo->SetBounds(label, 0, combo, h);
    item->SetBounds(left, kBorderWidth, label + combo, h);
    left += label + combo + 8;
    height = std::max(height, h);
  }
  // Without further dimensions the strip shrinks to nothing and hides, leaving its space to the
  // grid.
  SetHeight(Items.empty() ? 0 : height + 2 * kBorderWidth);
  SetVisible(!Items.empty());
}

// --- grid and totals ---------------------------------------------------------------

void TMatrixGrid::DoExit() {
  // The base class finishes its own exit handling before OnLeave lets GridLeft settle the pending
  // record.
  TPalGrid::DoExit();
  if (OnLeave) OnLeave(this);
}

// With `columns` set, the strip shows one total per grid column; otherwise one per grid row. The
// grid is only asked for its position and cell rectangles.
TTotalsStrip::TTotalsStrip(TComponent* owner, TMatrixGrid* grid, bool columns)
    : TGraphicControl(owner), grid_(grid), columns_(columns) {}

// Widens the row strip to its longest text plus a margin of 7 and never narrows it. From a width
// of 7, a text of 40 pixels gives 47; a later longest text of 30 leaves it at 47.
void TTotalsStrip::FitTexts() {
  if (columns_) return;
  // Measured in the font the strip draws with (its canvas's), not the widget's.
  const QFontMetrics metrics(TFont().ToQFont());
  int widest = Width() - 7;
  for (const std::string& text : Texts) widest = std::max(widest, metrics.horizontalAdvance(ToQString(text)));
  if (widest + 7 > Width()) SetWidth(widest + 7);
}

void TTotalsStrip::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  canvas.FillRect(ClientRect(), clBtnFace);
  if (!grid_) return;
  canvas.Brush().Color = clBtnFace;
  // The strips sit beside the grid on one panel: grid cells move into their coordinates.
  const int dx = grid_->Left() - Left(), dy = grid_->Top() - Top();
  for (size_t i = 0; i < Texts.size(); ++i) {
    // Index 0 of the grid is the heading, so the first total belongs to cell 1.
    const int cell = static_cast<int>(i) + 1;
    TRect r = columns_ ? grid_->CellRect(cell, 0) : grid_->CellRect(0, cell);
    // A cell without any extent has no place in the strip, so its total is not drawn.
    if (r.Width() <= 0 || r.Height() <= 0) continue;
    // Only the position along the grid comes from the cell; the other direction spans the whole
    // strip. With the grid at left 4 and the strip at 0, a cell starting at 60 is drawn from 64.
    if (columns_)
      r = {r.Left + dx, 0, r.Right + dx, Height()};
    else
      r = {0, r.Top + dy, Width(), r.Bottom + dy};
    canvas.FrameRect(r);
    TRect text{r.Left + 3, r.Top + 2, r.Right - 3, r.Bottom - 2};
    canvas.DrawText(Texts[i], text, DT_RIGHT | DT_SINGLELINE | DT_VCENTER);
  }
}

// --- roles -------------------------------------------------------------------------

TRecordMatrix::TRecordMatrix(TRecordHost& editor) : editor_(editor) {}

// Defined here, where TDimension is a complete type, because dims_ holds unique_ptrs to it.
TRecordMatrix::~TRecordMatrix() = default;

// MatrixPanel is set by CreateObjects, so this turns true with the first Construct that passes its
// checks.
bool TRecordMatrix::Exists() const { return MatrixPanel != nullptr; }

// Takes the definitions from RecordView's rows when these have fields, otherwise from the nested
// definitions of the editor's field in the master's recordset. That way roles can be found before
// RecordView has a usable rowset. The result is null when neither source is there, and callers
// must check for it.
TORVSymbolDefs* TRecordMatrix::RowsetDefinitions() const {
  TorvRecordView* records = editor_.RecordView.get();
  if (!records) return nullptr;
  if (TorvRecordset* rows = records->Rows(); rows && rows->FieldCount() > 0) return rows->Definitions();
  auto* view = dynamic_cast<TorvCustomMethodView*>(editor_.Master());
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  if (!rs) return nullptr;
  const int32_t i = rs->FieldIndex(editor_.FieldName());
  return i >= 0 ? rs->FieldDef(i)->NestedDefinitions() : nullptr;
}

void TRecordMatrix::ClassifyRoles() {
  // Emptied before the first return, so that without definitions Dimensions is empty and Construct
  // and Load do nothing.
  GroupFields.clear();
  CompanionFields.clear();
  Dimensions.clear();
  CellField.clear();
  TORVSymbolDefs* defs = RowsetDefinitions();
  if (!defs) return;
  std::vector<TORVSymbolDef*> symbols;
  for (int32_t i = 0; i < defs->Count(); ++i) symbols.push_back(defs->GetItem(i));
  // Only the low 16 bits of Order count, so 0x10002 sorts as 2. The sort is stable: symbols of
  // equal order keep their place in the definitions.
  std::stable_sort(symbols.begin(), symbols.end(),
                   [](const TORVSymbolDef* a, const TORVSymbolDef* b) { return (a->Order & 0xFFFF) < (b->Order & 0xFFFF); });
  std::vector<std::string> r1, r2, r3, extra;
  for (TORVSymbolDef* d : symbols) {
    switch (d->MatrixRole) {
      // Only the first field of role 1 and the first of role 2 keep their role; later ones become
      // further dimensions in sort order.
      case 1: (r1.empty() ? r1 : extra).push_back(d->Name); break;
      case 2: (r2.empty() ? r2 : extra).push_back(d->Name); break;
      case 3: r3.push_back(d->Name); break;
      case 4: GroupFields.push_back(d->Name); break;
      case 5: CompanionFields.push_back(d->Name); break;
      default: break;
    }
  }
  // The order of joining decides the layout: the first name is the cell field, the next runs down,
  // the one after that across, and the rest go to the header. With Qty in role 3, Size in role 2
  // and Colour in role 1, cells show Qty, Size runs down and Colour across. Without a role 3
  // field, the role 2 field becomes the cell field.
  std::vector<std::string> all;
  for (auto* list : {&r3, &r2, &r1, &extra}) all.insert(all.end(), list->begin(), list->end());
  if (all.empty()) return;
  CellField = all.front();
  Dimensions.assign(all.begin() + 1, all.end());
}

TORVSymbolDef* TRecordMatrix::RowDef(const std::string& name) const {
  TORVSymbolDefs* defs = RowsetDefinitions();
  return defs ? defs->Find(name) : nullptr;
}

// Type letter that shapes a field's typed keys; 'B' also selects check box cells. An unknown field
// is treated as 'A'.
char TRecordMatrix::Letter(const std::string& name) const {
  const TORVSymbolDef* d = RowDef(name);
  return d ? d->TypeLetter : 'A';
}

// The editor's own caption wins and is used as it stands. The definition's caption, or the bare
// name for an unknown field, goes through GetMacroCaption.
std::string TRecordMatrix::Caption(const std::string& name) const {
  if (const TFieldInfo* info = editor_.FindFieldInfo(name); info && !info->Caption.empty()) return info->Caption;
  const TORVSymbolDef* d = RowDef(name);
  return GetMacroCaption(d ? d->DisplayCaption() : name, 0);
}

// The editor's field info decides alone when there is one; the symbol's flag is only a fallback. A
// field known to neither counts as writable.
bool TRecordMatrix::FieldReadOnly(const std::string& name) const {
  if (const TFieldInfo* info = editor_.FindFieldInfo(name)) return info->ReadOnly;
  const TORVSymbolDef* d = RowDef(name);
  return d && (d->Flags & kSymbolReadOnly);
}

bool TRecordMatrix::CellFieldReadOnly() const { return FieldReadOnly(CellField); }

// --- group mode -------------------------------------------------------------------

std::vector<Variant> TRecordMatrix::GroupValues() const {
  // Yields one entry per group field, Null where the shown view is closed, empty or lacks the
  // field. The result therefore matches GroupFields in length, and callers index it without a
  // check.
  std::vector<Variant> values;
  TDataSet* shown = editor_.ShownView;
  for (const std::string& name : GroupFields) {
    TField* f = shown && shown->Active() && !shown->IsEmpty() ? shown->FindField(name) : nullptr;
    values.push_back(f && !f->IsNull() ? f->Value() : Variant::Null());
  }
  return values;
}

// Joins the typed keys of the shown view's current group in GroupFields order. Rows are compared
// with this string, so their keys must be built in the same order. Without group fields it is
// empty and matches every row.
std::string TRecordMatrix::GroupKey() const {
  std::string key;
  const std::vector<Variant> values = GroupValues();
  for (size_t i = 0; i < GroupFields.size(); ++i) key += FieldValueKey(Letter(GroupFields[i]), values[i]);
  return key;
}

// Rebuilds the grouped view from a copy of RecordView's rows; the grouping is done on the copy, so
// RecordView keeps its single rows. Nothing is done when the editor shows RecordView itself.
void TRecordMatrix::RefreshGrouping() {
  TorvCustomMethodView* shown = editor_.ShownView;
  TorvRecordView* records = editor_.RecordView.get();
  if (!shown || !records || shown == records) return;
  shown->DisableControls();
  // Restores the controls on each of the returns below, and on an exception.
  TScopeExit enable([&] { shown->EnableControls(); });
  editor_.RefreshLookups();
  shown->Ungroup();
  std::string rows;
  if (TorvRecordset* own = records->Rows()) own->SaveToString(rows);
  // The rows are replaced: every row id the view handed out goes (a pending edit with them).
  shown->ClearRows();
  TorvRecordset* target = shown->GetViewRecordset();
  if (!target) return;
  target->LoadFromString(rows);
  // One row per group, in the view's own structure (the fields besides the
  // group fields empty), so its fields and the grid's columns stay as built.
  if (target->RecordCount() > 0) target->GroupBy(true, GroupFields);
  shown->ResyncAfterFetch();
  if (!shown->Active()) return;
  // Load reads the group from the shown view's current row, so the cursor has to be placed first.
  shown->First();
  Load();
}

// Adds a row posted since the last Load to the group's rows, so that PropagateGroup reaches it
// too. A row already noted is not added twice.
void TRecordMatrix::RowPosted() {
  if (GroupFields.empty() || propagating_ || !editor_.RecordView) return;
  TBookmark mark = editor_.RecordView->GetBookmark();
  if (mark.empty()) return;
  if (std::find(GroupRows.begin(), GroupRows.end(), mark) == GroupRows.end()) GroupRows.push_back(mark);
}

// Copies a field changed in the grouped view into the field of the same name in each of the
// group's single rows. Calculated fields, fields of other datasets and fields RecordView lacks are
// ignored.
void TRecordMatrix::PropagateGroup(TField* field) {
  TorvRecordView* records = editor_.RecordView.get();
  if (!field || propagating_ || GroupFields.empty() || !records || editor_.ShownView == records) return;
  if (field->DataSet() != editor_.ShownView || field->Calculated()) return;
  TField* target = records->FindField(field->FieldName());
  if (!target || !records->Active()) return;
  // While this is set RowPosted returns at once, so the posts below cannot grow GroupRows under
  // the running loop. busy_ likewise keeps Load from clearing it.
  propagating_ = true;
  busy_ = true;
  TScopeExit done([this] {
    propagating_ = false;
    busy_ = false;
  });
  const Variant value = field->IsNull() ? Variant::Null() : field->Value();
  // The loop moves RecordView's cursor, so an edit still open there is finished first.
  SettleRecordView();
  for (const TBookmark& mark : GroupRows) {
    // A noted row that RecordView no longer recognises is passed over.
    if (!records->BookmarkValid(mark)) continue;
    records->GotoBookmark(mark);
    records->Edit();
    if (value.IsClear())
      target->Clear();
    else
      target->SetValue(value);
    records->Post();
  }
}

// --- dimensions ---------------------------------------------------------------------

const std::vector<Variant>& TRecordMatrix::DimensionValues(size_t dimension) const {
  // Lets an index out of range return a reference to an empty list. A reference to a real list
  // changes content with the next Construct.
  static const std::vector<Variant> none;
  return dimension < dims_.size() ? dims_[dimension]->Values : none;
}

const std::vector<std::string>& TRecordMatrix::DimensionHeadings(size_t dimension) const {
  static const std::vector<std::string> none;
  return dimension < dims_.size() ? dims_[dimension]->Headings : none;
}

// Refills one dimension from a fixed list, a lookup method or the records themselves. View and the
// last parameter bytes survive from call to call while field and lookup stay the same, which saves
// running the lookup again.
void TRecordMatrix::BuildDimension(TDimension& dim, size_t index) {
  const std::string& name = Dimensions[index];
  if (dim.Field != name) {
    dim = TDimension();
    dim.Field = name;
  }
  std::string spec, key, list, code, method;
  if (const TFieldInfo* info = editor_.FindFieldInfo(name)) {
    spec = info->LookupSpec;
    key = info->LookupKeyField;
    list = info->LookupListField;
    code = info->LookupCodeField;
    if (!spec.empty() && !IsLookupListSpec(spec)) method = LookupMethodOf(*info);
  } else if (const TORVSymbolDef* d = RowDef(name)) {
    spec = d->Lookup;
    if (!spec.empty() && !IsLookupListSpec(spec)) {
      // LookupMethodOf takes a field info, so a temporary one carries the symbol's lookup and
      // method path to it.
      TFieldInfo info;
      info.LookupSpec = spec;
      auto part = [d](int i) { return frame_defs::LookupPart(d, i); };
      key = part(0);
      list = part(1);
      code = part(2);
      info.LookupMethodPath = part(3);
      method = LookupMethodOf(info);
    }
  }
  // Ran and ParamBytes go together with the view; left standing, they could keep the new view from
  // being run.
  if (spec != dim.LookupSpec) {
    dim.View.reset();
    dim.ParamBytes.clear();
    dim.Ran = false;
    dim.LookupSpec = spec;
  }
  dim.HasLookup = !spec.empty();
  // Cleared on every call: the lists are read again even when the lookup does not have to run.
  dim.Values.clear();
  dim.Headings.clear();
  dim.Keys.clear();
  if (!dim.HasLookup) {
    DimensionFromRows(dim);
    return;
  }
  if (IsLookupListSpec(spec)) {
    // The list is filled once and then kept until the lookup changes.
    if (!dim.View) {
      // A "list:" as the editor's lookup columns read it; the printers as every editor lists them.
      dim.View = std::make_unique<TorvMethodView>();
      FillLookupListView(*dim.View, IsValueListLookup(spec) ? RecordListItems(spec) : LookupListItems(spec));
    }
    // Names under which the filled list is read. It has no code, so its heading is the text alone.
    dim.KeyField = "KEY";
    dim.ListField = "VALUE";
    dim.CodeField.clear();
  } else {
    if (!dim.View) {
      dim.View = std::make_unique<TorvMethodView>();
      dim.View->SetTransaction(method);
    }
    dim.KeyField = key;
    dim.ListField = list;
    dim.CodeField = code;
    TorvMethodView* view = dim.View.get();
    // Defaults go in first and linked values second, so that a linked value has the last word.
    ApplyParamDefaults(view);
    // An active shown view comes before the master, so the lookup's parameters can follow the
    // current group.
    TDataSet* from = editor_.ShownView && editor_.ShownView->Active() ? static_cast<TDataSet*>(editor_.ShownView)
                                                                      : editor_.Master();
    CopyLinkedParams(view, from);
    std::string bytes;
    if (TorvRecordset* params = view->GetParamsRecordset()) params->SaveToString(bytes);
    // Moving between groups that give the same parameters reuses the rows already fetched.
    if (!dim.Ran || bytes != dim.ParamBytes) {
      dim.ParamBytes = bytes;
      dim.Ran = true;
      view->Execute();
      // DimensionFromLookup reads an active view only.
      if (!view->Active()) view->Open();
    }
  }
  DimensionFromLookup(dim);
}

// Adds one entry per lookup row, in row order and with duplicates kept. A closed view or a missing
// key field leaves the dimension empty.
void TRecordMatrix::DimensionFromLookup(TDimension& dim) {
  TorvRecordset* rs = dim.View && dim.View->Active() ? dim.View->GetRecordset() : nullptr;
  if (!rs) return;
  const int32_t key = rs->FieldIndex(dim.KeyField);
  const int32_t code = dim.CodeField.empty() ? -1 : rs->FieldIndex(dim.CodeField);
  const int32_t list = dim.ListField.empty() ? -1 : rs->FieldIndex(dim.ListField);
  if (key < 0) return;
  // The letter is that of the matrix field, not of the lookup's key field, so that these keys can
  // match the keys read from the records.
  const char letter = Letter(dim.Field);
  // Reading moves the recordset's own cursor, so its position is noted here and put back at the
  // end if it is still valid.
  const int32_t keep = rs->RecNo();
  for (int32_t row = 0; row < rs->RecordCount(); ++row) {
    rs->SetRecNo(row);
    const Variant value = rs->IsFieldNull(key) ? Variant::Null() : rs->FieldValueByIndex(key);
    const std::string c = code >= 0 ? VarToStr(rs->FieldValueByIndex(code)) : std::string();
    const std::string l = list >= 0 ? VarToStr(rs->FieldValueByIndex(list)) : std::string();
    // Code "A1" and text "Red" give "A1 - Red"; with just one of the two fields that one is used,
    // and with neither the key value itself.
    std::string heading = code >= 0 && list >= 0 ? c + " - " + l : code >= 0 ? c : list >= 0 ? l : VarToStr(value);
    dim.Values.push_back(value);
    dim.Headings.push_back(std::move(heading));
    dim.Keys.push_back(FieldValueKey(letter, value));
  }
  if (keep >= 0 && keep < rs->RecordCount()) rs->SetRecNo(keep);
}

void TRecordMatrix::DimensionFromRows(TDimension& dim) {
  // The rows of the current group give the values, in their order; a value
  // several rows share is one heading.
  TorvRecordset* rs = editor_.RecordView ? editor_.RecordView->Rows() : nullptr;
  if (!rs) return;
  const int32_t field = rs->FieldIndex(dim.Field);
  if (field < 0) return;
  TFieldKeyReader value_reader;
  value_reader.Bind(rs, dim.Field);
  // Readers are bound once per field before the loop; inside it only the current record changes.
  std::vector<TFieldKeyReader> group(GroupFields.size());
  for (size_t g = 0; g < GroupFields.size(); ++g) group[g].Bind(rs, GroupFields[g]);
  const std::string wanted = GroupKey();
  std::unordered_set<std::string> seen;
  std::string key, part;
  const int32_t keep = rs->RecNo();
  for (int32_t row = 0; row < rs->RecordCount(); ++row) {
    rs->SetRecNo(row);
    key.clear();
    // A group field the rows lack is keyed as Null, so it still takes its place in the joined key.
    for (const TFieldKeyReader& reader : group) {
      if (reader.Index() >= 0)
        reader.Append(key, rs);
      else
        AppendValueKey(key, Variant::Null());
    }
    if (key != wanted) continue;
    part.clear();
    value_reader.Append(part, rs);
    // The first row with a value fixes its place: rows with S, M, S give the headings S, M.
    if (!seen.insert(part).second) continue;
    const Variant value = rs->IsFieldNull(field) ? Variant::Null() : rs->FieldValueByIndex(field);
    dim.Values.push_back(value);
    dim.Headings.push_back(VarToStr(value));
    dim.Keys.push_back(part);
  }
  if (keep >= 0 && keep < rs->RecordCount()) rs->SetRecNo(keep);
}

// --- construction -------------------------------------------------------------------

void TRecordMatrix::CreateObjects() {
  // Creates the widgets once; later calls of Construct only refit them.
  TWinControl* host = editor_.MatrixParent();
  MatrixPanel = new TdmPanel(host);
  MatrixPanel->SetParent(host);
  MatrixPanel->SetAlign(alRight);
  // Half the host but at least 200: a host of 1000 gives 500, one of 300 gives 200.
  MatrixPanel->SetWidth(std::max(200, host->Width() / 2));
  PanelSplitter = new TdmSplitter(host);
  PanelSplitter->SetParent(host);
  PanelSplitter->SetAlign(alRight);
  PanelSplitter->SetWidth(4);
  PanelSplitter->SetColor(clBtnFace);

  Header = new TCtHeader(MatrixPanel);
  Header->SetParent(MatrixPanel);
  Header->SetAlign(alTop);
  Header->SetHeight(0);
  // Stays hidden until Arrange finds items in it.
  Header->SetVisible(false);

  MatrixFrame = new TorvMethodFrame(MatrixPanel);
  MatrixFrame->SetParent(MatrixPanel);
  MatrixFrame->SetAlign(alBottom);
  MatrixFrame->SetViewType(vtFields);
  // Keeps fields with a matrix role out of the frame, which leaves it the remaining ones. The role
  // lists are read whenever the frame asks, not copied here.
  MatrixFrame->OnGetVisible = [this](TCustomMethodFrame*, const std::string& field, bool& visible) {
    if (Contains(GroupFields, field) || Contains(Dimensions, field) || Contains(CompanionFields, field) ||
        SameText(field, CellField))
      visible = false;
  };
  // Bound to RecordView, so the frame follows the record of the current cell.
  MatrixFrame->SetMethodView(editor_.RecordView.get());
  MatrixFrame->SetAutoSize(true);
  FrameSplitter = new TdmSplitter(MatrixPanel);
  FrameSplitter->SetParent(MatrixPanel);
  FrameSplitter->SetAlign(alBottom);
  FrameSplitter->SetHeight(4);

  // Created ahead of the strips, which need its pointer, and aligned to fill what they leave.
  MatrixGrid = new TMatrixGrid(MatrixPanel);
  ColumnTotals = new TTotalsStrip(MatrixPanel, MatrixGrid, true);
  ColumnTotals->SetParent(MatrixPanel);
  ColumnTotals->SetAlign(alBottom);
  ColumnTotals->SetHeight(kTotalsHeight);
  RowTotals = new TTotalsStrip(MatrixPanel, MatrixGrid, false);
  RowTotals->SetParent(MatrixPanel);
  RowTotals->SetAlign(alRight);
  // Starts at the bare margin that FitTexts adds to the longest text.
  RowTotals->SetWidth(7);
  MatrixGrid->SetParent(MatrixPanel);
  MatrixGrid->SetAlign(alClient);
  MatrixGrid->SetBorderStyle(bsNone);
  MatrixGrid->SetFixedCols(1);
  MatrixGrid->SetFixedRows(1);
  MatrixGrid->SetOptions(dgeEditing | dgeColSizing);

  MatrixGrid->OnCellEnter = [this](TPalGrid*, int col, int row) { CellEnter(col, row); };
  MatrixGrid->OnCanEditCell = [this](TPalGrid*, int col, int row, bool& can) { CanEditCell(col, row, can); };
  MatrixGrid->OnGetEditStyle = [this](TPalGrid*, int col, int row, TEditStyle& style, bool&) {
    GetEditStyle(col, row, style);
  };
  MatrixGrid->OnCellChanged = [this](TPalGrid*, int col, int row) { CellChanged(col, row); };
  MatrixGrid->OnLeave = [this](TMatrixGrid*) { GridLeft(); };
  // The strips take their positions from the grid's cell rectangles, so scrolling the grid has to
  // repaint them.
  MatrixGrid->OnTopLeftChanged = [this](TCustomGrid*) {
    ColumnTotals->Invalidate();
    RowTotals->Invalidate();
  };
  try {
    MatrixFrame->Activate();
  } catch (const Exception&) {
    // The frame shows what it can; the matrix works without it.
  }
  editor_.ShowFillButtons();
}

// Rebuilds dimensions, headings, widths and header combos, but leaves the cell texts to Load. It
// refuses to run while the matrix is already building or busy.
void TRecordMatrix::Construct() {
  if (Dimensions.empty() || building_ || busy_) return;
  TorvRecordView* records = editor_.RecordView.get();
  if (!records || !records->Active()) return;
  // Lookups and cursor moves below can raise events; with both flags set, Load, CellChanged and
  // HeaderChanged ignore them.
  busy_ = true;
  building_ = true;
  TScopeExit done([this] {
    building_ = false;
    busy_ = false;
  });
  if (!MatrixPanel) CreateObjects();
  // Existing entries stay in place, so their lookup views can be used again.
  if (dims_.size() != Dimensions.size()) dims_.resize(Dimensions.size());
  for (size_t i = 0; i < Dimensions.size(); ++i) {
    if (!dims_[i]) dims_[i] = std::make_unique<TDimension>();
    BuildDimension(*dims_[i], i);
  }
  const TDimension& rows = *dims_[0];
  const TDimension* cols = dims_.size() > 1 ? dims_[1].get() : nullptr;
  // At least one value column and one row remain even when a dimension has no values. CellKey is
  // empty for such a placeholder, so it cannot be edited.
  value_cols_ = cols ? std::max<int>(1, static_cast<int>(cols->Values.size())) : 1;
  const int row_count = std::max<int>(1, static_cast<int>(rows.Values.size()));
  TMatrixGrid* grid = MatrixGrid;
  grid->SetLoading(true);
  auto put = [grid](int col, int row, const std::string& text) {
    if (grid->Cells(col, row) != text) grid->SetCells(col, row, text);
  };
  // Column 0 holds the row headings, then come the value columns, then the companions. Three
  // values and two companions make six columns, with the companions in 4 and 5.
  grid->SetColCount(1 + value_cols_ + static_cast<int>(CompanionFields.size()));
  grid->SetRowCount(1 + row_count);
  const QFontMetrics metrics(grid->font());
  auto width = [&](const std::string& text) { return metrics.horizontalAdvance(ToQString(text)) + 8; };
  const int char_width = metrics.averageCharWidth();
  auto display_width = [&](const std::string& field) {
    const TORVSymbolDef* d = RowDef(field);
    // A field without a size counts as 10 characters, and no field as more than 30. A size of 50
    // at 6 pixels a character gives 30 * 6 + 8 = 188.
    const int chars = d ? std::min<int>(d->Size ? d->Size : 10, 30) : 10;
    return chars * char_width + 8;
  };
  put(0, 0, Caption(rows.Field));
  int heading_width = width(Caption(rows.Field));
  for (int r = 0; r < row_count; ++r) {
    const std::string text = r < static_cast<int>(rows.Headings.size()) ? rows.Headings[r] : std::string();
    put(0, r + 1, text);
    heading_width = std::max(heading_width, width(text));
  }
  grid->SetColWidths(0, heading_width);
  const int cell_width = display_width(CellField);
  for (int c = 0; c < value_cols_; ++c) {
    // Without a second dimension the single value column is headed by the cell field's caption.
    std::string text = cols ? (c < static_cast<int>(cols->Headings.size()) ? cols->Headings[c] : std::string())
                            : Caption(CellField);
    put(c + 1, 0, text);
    grid->SetColWidths(c + 1, std::max(cell_width, width(text)));
  }
  for (size_t k = 0; k < CompanionFields.size(); ++k) {
    const int col = 1 + value_cols_ + static_cast<int>(k);
    const std::string caption = Caption(CompanionFields[k]);
    put(col, 0, caption);
    grid->SetColWidths(col, std::max(display_width(CompanionFields[k]), width(caption)));
  }
  // Further dimensions: one header item each, keeping the value chosen while it is still offered.
  std::vector<std::string> chosen;
  for (TCtItem* item : Header->Items) {
    const TDimension* dim = item->Dimension >= 0 && size_t(item->Dimension) < dims_.size() ? dims_[item->Dimension].get() : nullptr;
    const int i = item->Combo->ItemIndex();
    chosen.push_back(dim && i >= 0 && size_t(i) < dim->Keys.size() ? dim->Keys[i] : std::string());
  }
  Header->Clear();
  for (size_t d = 2; d < dims_.size(); ++d) {
    auto* item = new TCtItem(Header);
    item->SetParent(Header);
    item->Dimension = static_cast<int>(d);
    item->LookupView = dims_[d]->View.get();
    item->Label->SetCaption(Caption(dims_[d]->Field));
    item->Combo->SetItems(dims_[d]->Headings);
    // The first value is the default. With none offered the index is -1, and CellKey then reports
    // no cell at all.
    int choice = dims_[d]->Values.empty() ? -1 : 0;
    const size_t slot = d - 2;
    if (slot < chosen.size() && !chosen[slot].empty())
      for (size_t k = 0; k < dims_[d]->Keys.size(); ++k)
        if (dims_[d]->Keys[k] == chosen[slot]) choice = static_cast<int>(k);
    item->Combo->SetItemIndex(choice);
    item->Combo->OnChange = [this](TControl*) { HeaderChanged(); };
    Header->Items.push_back(item);
  }
  Header->Arrange();
  grid->SetLoading(false);
  // Cleared ahead of the scope exit because CellEnter returns at once while it is set; busy_ stays
  // on.
  building_ = false;
  // The current cell's row becomes RecordView's current row again. Without
  // group fields the grid shows RecordView itself, and a rebuild follows each
  // of the user's moves and edits there: the row the user is on stays current
  // (taking the cursor to the cell's row, or appending one for an empty cell,
  // would undo every move of the grid's cursor).
  if (editor_.ShownView != records) CellEnter(grid->Col(), grid->Row());
  editor_.Panel2Resize();
}

// Another choice changes which records the cells stand for, not the headings, so loading again is
// enough.
void TRecordMatrix::HeaderChanged() {
  if (building_) return;
  Load();
  // The current cell now stands for a different record, which has to become RecordView's current
  // row.
  if (MatrixGrid) CellEnter(MatrixGrid->Col(), MatrixGrid->Row());
}

// --- loading ------------------------------------------------------------------------

std::string TRecordMatrix::CellKey(int col, int row) const {
  // An empty result means there is no cell here. Callers rely on that as their range check: once
  // the key is not empty, row, column and combo indexes are valid for the dimension's Values.
  if (dims_.empty() || row < 1 || size_t(row) > dims_[0]->Keys.size()) return {};
  std::string key = GroupKey() + dims_[0]->Keys[row - 1];
  if (dims_.size() > 1) {
    if (col < 1 || size_t(col) > dims_[1]->Keys.size()) return {};
    key += dims_[1]->Keys[col - 1];
  } else if (col != 1) {
    // With a single dimension only column 1 holds values, so callers pass 1 for a companion
    // column.
    return {};
  }
  for (TCtItem* item : Header->Items) {
    const TDimension& dim = *dims_[item->Dimension];
    const int i = item->Combo->ItemIndex();
    if (i < 0 || size_t(i) >= dim.Keys.size()) return {};  // no value chosen: no cell
    key += dim.Keys[i];
  }
  return key;
}

// Finishes RecordView's open edit: posted if something changed, otherwise cancelled, or left open
// when `keep_unmodified` is set.
void TRecordMatrix::SettleRecordView(bool keep_unmodified) {
  TorvRecordView* records = editor_.RecordView.get();
  if (!records || !records->Active() || !IsWriteState(records->State())) return;
  // Lets bound controls hand over their pending input first, so that it counts in the Modified
  // test.
  records->UpdateRecord();
  if (records->Modified())
    records->Post();
  else if (!keep_unmodified)
    records->Cancel();
}

// Fills the grid's cells from RecordView's rows for the current group and header choices.
// Construct must have run before, since row count, value_cols_ and the dimension keys are taken
// from it.
void TRecordMatrix::Load() {
  if (Dimensions.empty() || !MatrixGrid || dims_.empty() || building_ || busy_) return;
  TorvRecordView* records = editor_.RecordView.get();
  if (!records || !records->Active()) return;
  busy_ = true;
  TScopeExit done([this] { busy_ = false; });
  // The rows are read from their stored bytes: a changed row is posted first.
  // An edit without changes is left open: without group fields it is the
  // grid's own, just begun (its start reloads the matrix too), and its row
  // reads the same either way.
  SettleRecordView(true);
  TMatrixGrid* grid = MatrixGrid;
  grid->SetLoading(true);
  TScopeExit loaded([grid] { grid->SetLoading(false); });
  // The texts every cell will show (value columns, then the companions), set
  // into the grid at the end where they changed.
  const int rows = grid->RowCount() - 1, width = value_cols_ + static_cast<int>(CompanionFields.size());
  std::vector<std::string> texts(size_t(std::max(rows, 0)) * size_t(width));
  // ReadCellTexts notes the rows of the present group anew.
  GroupRows.clear();
  ReadCellTexts(*records, rows, width, texts);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= width; ++c) {
      // The texts lie line by line, counted from 0: with 4 columns, the cell in column 2 of row 3
      // is (3 - 1) * 4 + 1 = 9.
      const std::string& text = texts[size_t(r - 1) * size_t(width) + size_t(c - 1)];
      if (grid->Cells(c, r) != text) grid->SetCells(c, r, text);
    }
  grid->SaveCellValue();
  UpdateTotals();
}

// The key of the values chosen in the header's combos; false in `Chosen`
// when one has none (then no row meets a cell).
std::string TRecordMatrix::ChosenHeaderKey(bool& Chosen) const {
  // The items stand in dimension order from the third on, the order in which TPlaceReaders fills
  // Further, so the two keys can be compared directly.
  std::string suffix;
  Chosen = true;
  for (TCtItem* item : Header->Items) {
    const TDimension& dim = *dims_[item->Dimension];
    const int i = item->Combo->ItemIndex();
    if (i < 0 || size_t(i) >= dim.Keys.size()) Chosen = false;
    else suffix += dim.Keys[i];
  }
  return suffix;
}

namespace {

// The typed key readers of the fields that place a row in the matrix: the
// group's, the header choices', the row heading's and the column heading's.
struct TPlaceReaders {
  TorvRecordset* Rows;
  std::vector<TFieldKeyReader> Group, Further;
  TFieldKeyReader Down, Across;

  // `dimensions` must have at least one entry, and at least two when `across` is set.
  TPlaceReaders(TorvRecordset* rows, const std::vector<std::string>& groupFields,
                const std::vector<std::string>& dimensions, bool across)
      : Rows(rows) {
    for (const std::string& name : groupFields) Group.push_back(Bind(name));
    for (size_t d = 2; d < dimensions.size(); ++d) Further.push_back(Bind(dimensions[d]));
    Down = Bind(dimensions[0]);
    if (across) Across = Bind(dimensions[1]);
  }
  TFieldKeyReader Bind(const std::string& name) const {
    TFieldKeyReader reader;
    reader.Bind(Rows, name);
    return reader;
  }
  // The current row's key of the readers' fields (null for a field missing).
  const std::string& KeyOf(std::initializer_list<const std::vector<TFieldKeyReader>*> lists,
                           const TFieldKeyReader* one = nullptr) {
    // One buffer serves every call, so the returned reference must be used before the next KeyOf
    // overwrites it.
    key_.clear();
    for (const auto* list : lists)
      for (const TFieldKeyReader& reader : *list) Append(reader);
    if (one) Append(*one);
    return key_;
  }

private:
  void Append(const TFieldKeyReader& reader) {
    if (reader.Index() >= 0)
      reader.Append(key_, Rows);
    else
      AppendValueKey(key_, Variant::Null());
  }
  std::string key_;
};

// The fields a row's texts come from, found once for every row.
struct TCellFields {
  // Index of the cell field, negative when the rows lack it.
  int32_t Cell;
  // Boolean selects the "0" or "1" text; PlainText allows the stored text to be taken directly,
  // without a Variant.
  bool Boolean, PlainText;
  // In the order of CompanionFields, with a negative index for a missing field.
  std::vector<int32_t> Companions;
  // Also the position in a line where the companion texts begin.
  int ValueColumns;
};

// The current row's cell value into column `Column` of `Line`, and its
// companions' values into the companion columns still empty.
void ReadRowTexts(TorvRecordset& Rs, const TCellFields& f, std::string* Line, int Column) {
  // `Column` counts from 1 and `Line` from 0: with three value columns, column 2 goes to Line[1]
  // and the first companion to Line[3]. When several rows meet in one cell, the last one with a
  // value shows.
  if (f.Cell >= 0 && !Rs.IsFieldNull(f.Cell)) {
    if (f.Boolean)
      Line[Column - 1] = BooleanCellText(Rs.FieldValueByIndex(f.Cell));
    else if (f.PlainText)
      Line[Column - 1] = Rs.FieldText(f.Cell);
    else
      Line[Column - 1] = VarToStr(Rs.FieldValueByIndex(f.Cell));
  } else if (f.Cell >= 0 && f.Boolean) {
    // A null Boolean shows as unchecked, so only a Boolean cell without any row stays blank.
    Line[Column - 1] = "0";
  }
  for (size_t k = 0; k < f.Companions.size(); ++k) {
    std::string& text = Line[f.ValueColumns + int(k)];
    // Each companion has one cell per line, which keeps the first text found among the line's
    // rows.
    if (f.Companions[k] >= 0 && text.empty() && !Rs.IsFieldNull(f.Companions[k]))
      text = VarToStr(Rs.FieldValueByIndex(f.Companions[k]));
  }
}

}  // namespace

// Reads the cells' texts of the rows of this group and of the header's
// choices into `Texts` (`Width` a line), noting each row read in GroupRows.
void TRecordMatrix::ReadCellTexts(TorvRecordView& Records, int Rows, int Width, std::vector<std::string>& Texts) {
  bool chosen = true;
  const std::string group = GroupKey(), suffix = ChosenHeaderKey(chosen);
  const TDimension& down = *dims_[0];
  const TDimension* across = dims_.size() > 1 ? dims_[1].get() : nullptr;
  std::unordered_map<std::string, int> row_of, col_of;
  // emplace keeps the first of equal keys, so when a lookup repeats a key the records go to its
  // first heading.
  for (int r = 1; r <= Rows && size_t(r) <= down.Keys.size(); ++r) row_of.emplace(down.Keys[r - 1], r);
  if (across)
    for (int c = 1; c <= value_cols_ && size_t(c) <= across->Keys.size(); ++c) col_of.emplace(across->Keys[c - 1], c);
  TorvRecordset* rs = Records.Rows();
  // Without a header choice or without headings no record can meet a cell; the texts and GroupRows
  // then stay empty.
  if (!rs || !chosen || row_of.empty() || (across && col_of.empty())) return;
  TPlaceReaders readers(rs, GroupFields, Dimensions, across != nullptr);
  TCellFields fields{rs->FieldIndex(CellField), Letter(CellField) == 'B', false, {}, value_cols_};
  // Only short fields of letter 'A' take the direct way; others are converted through a Variant.
  fields.PlainText = fields.Cell >= 0 && rs->FieldInfo(fields.Cell).Letter == 'A' && !rs->FieldInfo(fields.Cell).Long;
  for (const std::string& name : CompanionFields) fields.Companions.push_back(rs->FieldIndex(name));
  const int32_t keep = rs->RecNo();
  for (int32_t row = 0; row < rs->RecordCount(); ++row) {
    rs->SetRecNo(row);
    // Both keys must match in full: the group's and that of the header choices.
    if (readers.KeyOf({&readers.Group}) != group || readers.KeyOf({&readers.Further}) != suffix) continue;
    const auto r = row_of.find(readers.KeyOf({}, &readers.Down));
    // A record whose value is not among the headings appears in no cell and is not noted in
    // GroupRows.
    if (r == row_of.end()) continue;
    int c = 1;
    if (across) {
      const auto found = col_of.find(readers.KeyOf({}, &readers.Across));
      if (found == col_of.end()) continue;
      c = found->second;
    }
    ReadRowTexts(*rs, fields, &Texts[size_t(r->second - 1) * size_t(Width)], c);
    GroupRows.push_back(Records.BookmarkOfRow(row));
  }
  if (keep >= 0 && keep < rs->RecordCount()) rs->SetRecNo(keep);
}


// Adds up the grid's texts rather than the records, so a value just typed counts before it is
// posted. Cells 2 and 3 above 4 and a blank give column totals 6 and 3 and row totals 5 and 4.
// Companion columns are left out, and checked Boolean cells count as 1.
void TRecordMatrix::UpdateTotals() {
  if (!MatrixGrid) return;
  const int rows = MatrixGrid->RowCount() - 1;
  std::vector<double> columns(value_cols_, 0.0), lines(std::max(rows, 0), 0.0);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= value_cols_; ++c)
      if (auto v = CellNumber(MatrixGrid->Cells(c, r))) {
        columns[c - 1] += *v;
        lines[r - 1] += *v;
      }
  ColumnTotals->Texts.clear();
  for (double v : columns) ColumnTotals->Texts.push_back(FloatToStrSep(v, UserDecimalSeparator()));
  RowTotals->Texts.clear();
  for (double v : lines) RowTotals->Texts.push_back(FloatToStrSep(v, UserDecimalSeparator()));
  // Measures the texts just set, so it has to come after them.
  RowTotals->FitTexts();
  ColumnTotals->Invalidate();
  RowTotals->Invalidate();
}

// --- grid events --------------------------------------------------------------------

void TRecordMatrix::CellEnter(int col, int row) {
  // Makes the record behind the entered cell current. Heading cells have none and are ignored.
  if (building_ || col < 1 || row < 1 || !MatrixGrid) return;
  // Construct calls this with busy_ already set; putting back the old value instead of false keeps
  // its guard in force.
  const bool was_busy = busy_;
  busy_ = true;
  TScopeExit done([this, was_busy] { busy_ = was_busy; });
  SettleRecordView();
  // A companion cell has no record of its own, so the line's first value column stands in for it.
  MakeCellRowCurrent(IsValueColumn(col) ? col : 1, row);
}

// Finds the record of a value cell and opens it for editing, or appends one. Afterwards RecordView
// may still not be in a write state, so callers that write must check.
void TRecordMatrix::MakeCellRowCurrent(int col, int row) {
  TorvRecordView* records = editor_.RecordView.get();
  if (!records || !records->Active() || dims_.empty()) return;
  // Guards the unchecked indexes below into the dimensions' Values.
  if (CellKey(col, row).empty()) return;
  // The two lists run in parallel; they serve as search key and also as the content of a new row.
  std::vector<std::string> names;
  std::vector<Variant> values;
  const std::vector<Variant> group = GroupValues();
  for (size_t i = 0; i < GroupFields.size(); ++i) {
    names.push_back(GroupFields[i]);
    values.push_back(group[i]);
  }
  names.push_back(dims_[0]->Field);
  values.push_back(dims_[0]->Values[row - 1]);
  if (dims_.size() > 1) {
    names.push_back(dims_[1]->Field);
    values.push_back(dims_[1]->Values[col - 1]);
  }
  for (TCtItem* item : Header->Items) {
    names.push_back(dims_[item->Dimension]->Field);
    values.push_back(dims_[item->Dimension]->Values[item->Combo->ItemIndex()]);
  }
  std::string fields;
  // Joins the names as Locate expects them, for example "A;B;C", in the same order as the values.
  for (const std::string& n : names) fields += (fields.empty() ? "" : ";") + n;
  const bool was_busy = busy_;
  busy_ = true;
  TScopeExit done([this, was_busy] { busy_ = was_busy; });
  if (records->Locate(fields, Variant(Variant::Array(values)), 0)) {
    records->Edit();
    return;
  }
  // A new row carries the cell's group and dimension values from the start;
  // left without a value it is dropped when the cursor moves on.
  TDataSet::TDataSetNotifyEvent previous = records->OnNewRecord;
  // The earlier handler runs first, so the cell's own group and dimension values win over its
  // defaults.
  records->OnNewRecord = [&](TDataSet* data) {
    if (previous) previous(data);
    for (size_t i = 0; i < names.size(); ++i) {
      TField* f = data->FindField(names[i]);
      if (!f) continue;
      if (values[i].IsClear())
        f->Clear();
      else
        f->SetValue(values[i]);
    }
  };
  // The handler refers to local variables, so it must be gone before this method ends, also when
  // Append throws.
  TScopeExit restore([&] { records->OnNewRecord = previous; });
  try {
    records->Append();
  } catch (const EAbort&) {
    // The editor refuses new rows (edit only): the cell has no row to take its value.
  }
}

void TRecordMatrix::CanEditCell(int col, int row, bool& can_edit) {
  if (IsValueColumn(col)) {
    if (CellKey(col, row).empty()) {
      can_edit = false;
      return;
    }
    const TFieldInfo* info = editor_.FindFieldInfo(CellField);
    // An enabling condition replaces the read-only setting altogether; the setting counts only
    // without one.
    if (info && !info->EnabledCondition.empty())
      can_edit = editor_.Condition(info->EnabledCondition, true);
    else
      can_edit = !CellFieldReadOnly();
    return;
  }
  // With three value columns, column 5 is companion 1. The heading column gives a negative number
  // and leaves `can_edit` as it came in.
  const int k = col - 1 - value_cols_;
  if (k >= 0 && size_t(k) < CompanionFields.size()) can_edit = !FieldReadOnly(CompanionFields[k]);
}

// Only Boolean value cells become check boxes; other columns, companions included, keep the style
// passed in.
void TRecordMatrix::GetEditStyle(int col, int, TEditStyle& style) {
  if (IsValueColumn(col) && Letter(CellField) == 'B') style = esCheck;
}

// Puts a value cell's text into its record but does not post it; SettleRecordView does that when
// the user enters another cell or leaves the grid.
void TRecordMatrix::WriteCell(int col, int row) {
  TorvRecordView* records = editor_.RecordView.get();
  MakeCellRowCurrent(col, row);
  // After a refused new row there is no open record to write to.
  if (!IsWriteState(records->State())) return;
  TField* f = records->FindField(CellField);
  if (!f) return;
  const std::string text = MatrixGrid->Cells(col, row);
  if (Letter(CellField) == 'B')
    f->SetValue(text == "1");
  else if (text.empty())
    f->Clear();
  else
    f->SetAsString(text);
}

// Carries a changed grid cell into RecordView. Changes made while busy_ is set come from the
// matrix itself and are not written back.
void TRecordMatrix::CellChanged(int col, int row) {
  if (building_ || busy_ || !MatrixGrid || row < 1) return;
  busy_ = true;
  TScopeExit done([this] { busy_ = false; });
  TorvRecordView* records = editor_.RecordView.get();
  if (IsValueColumn(col)) {
    WriteCell(col, row);
  } else {
    const int k = col - 1 - value_cols_;
    if (k >= 0 && size_t(k) < CompanionFields.size()) {
      const std::string text = MatrixGrid->Cells(col, row);
      // A companion's text belongs to the whole line, so it is stored in the record of every value
      // column. Where a cell has no record yet, MakeCellRowCurrent tries to append one.
      for (int c = 1; c <= value_cols_; ++c) {
        MakeCellRowCurrent(c, row);
        if (!IsWriteState(records->State())) continue;
        TField* f = records->FindField(CompanionFields[k]);
        if (!f) continue;
        if (text.empty())
          f->Clear();
        else
          f->SetAsString(text);
        // Each record is posted before the loop moves on to the next column's.
        records->Post();
      }
    }
  }
  UpdateTotals();
}

// Completes the last cell's edit when the focus leaves the grid, as no further CellEnter would do
// it.
void TRecordMatrix::GridLeft() {
  if (busy_) return;
  busy_ = true;
  TScopeExit done([this] { busy_ = false; });
  SettleRecordView();
}

// --- filling from the current cell --------------------------------------------------

void TRecordMatrix::FillCells(bool column, bool row) {
  // Copies the current cell's text to its column, its row or, with both flags, the whole matrix,
  // storing each cell as if it had been typed.
  if (!MatrixGrid || busy_) return;
  // busy_ is held only while settling, because CellChanged below does nothing when it is set.
  auto settle = [this] {
    busy_ = true;
    TScopeExit done([this] { busy_ = false; });
    SettleRecordView();
  };
  settle();
  const int col0 = MatrixGrid->Col(), row0 = MatrixGrid->Row();
  // A heading cell cannot serve as the source.
  if (col0 < 1 || row0 < 1) return;
  const std::string text = MatrixGrid->Cells(col0, row0);
  const int last_col = value_cols_ + static_cast<int>(CompanionFields.size());
  for (int r = 1; r < MatrixGrid->RowCount(); ++r)
    for (int c = 1; c <= last_col; ++c) {
      if (c == col0 && r == row0) continue;
      // From column 2, row 1 of a grid with three rows, a column fill reaches rows 2 and 3 of
      // column 2. A row fill from a companion changes nothing, as the only column allowed is its
      // own.
      const bool wanted = (column && row) || (column && c == col0) || (row && r == row0);
      // A value goes into value cells, a companion's text into that companion's column.
      const bool same_kind = IsValueColumn(c) ? IsValueColumn(col0) : c == col0;
      if (!wanted || !same_kind || CellKey(IsValueColumn(c) ? c : 1, r).empty()) continue;
      MatrixGrid->SetCells(c, r, text);
      // Stores the text in the record and brings the totals up to date.
      CellChanged(c, r);
    }
  // WriteCell leaves its edit open, so the last filled cell still has to be posted.
  settle();
}

void TRecordMatrix::FillColumn() { FillCells(true, false); }

void TRecordMatrix::FillRow() { FillCells(false, true); }

// Started from a companion cell, this fills only that companion's column.
void TRecordMatrix::FillAll() { FillCells(true, true); }
