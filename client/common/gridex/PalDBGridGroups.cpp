/*
 * Groups a grid's rows by a list of fields and hides the rows of collapsed groups. fields_ and
 * items_ run in parallel, one entry per level from the outermost in, and must be changed together.
 * ApplyGrouping has the view make grouped rows, in which the field "_level" holds the level of a
 * group row and is null on a data row. A collapse is stored as a key under its level; the grid's
 * filters then fetch CollapsePredicate and apply it. New rows enter through
 * AutoGroupFromDefinitions, which hands over to the filters, and these call ApplyGrouping back.
 */
#include "client/common/gridex/PalDBGridGroups.h"

#include <algorithm>

#include "client/common/gridex/GridPanels.h"
#include "client/common/gridex/GridValueKeys.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/gridex/PalDBGridFilters.h"
#include "client/common/views/orvFieldRules.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "server/common/catalogue/orvSymbolDefs.h"

namespace {

constexpr const char* kLevelField = "_level";
// The crosstab role of a field the grid groups by on every refresh.
constexpr uint8_t kGroupRole = 4;

int IndexOfName(const std::vector<std::string>& names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (SameText(names[i], name)) return static_cast<int>(i);
  return -1;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ";") + n;
  return text;
}

}  // namespace

TGridGrouping::TGridGrouping(TDBGridEx& grid) : grid_(grid) {}
TGridGrouping::~TGridGrouping() = default;

// Gives null outside the list, which covers the -1 that GroupLevel returns for a data row.
TGroupItem* TGridGrouping::Item(int level) const {
  return level >= 0 && static_cast<size_t>(level) < items_.size() ? items_[size_t(level)].get() : nullptr;
}

// Judged by the rows and not by fields_: the two differ after RemoveGroupField until the rows are
// grouped again, or when there were no rows to group.
bool TGridGrouping::IsGrouped() const {
  TDataSet* ds = grid_.DataSet();
  return ds && ds->FindField(kLevelField) != nullptr;
}

bool TGridGrouping::IsGroupRow() const { return GroupLevel() >= 0; }

int TGridGrouping::GroupLevel() const {
  TDataSet* ds = grid_.DataSet();
  TField* level = ds ? ds->FindField(kLevelField) : nullptr;
  if (!level || level->IsNull()) return -1;
  return level->AsInteger();
}

std::string TGridGrouping::GroupText(int level) const {
  TDataSet* ds = grid_.DataSet();
  if (!ds || level < 0 || static_cast<size_t>(level) >= fields_.size()) return {};
  TField* f = ds->FindField(fields_[size_t(level)]);
  return f ? f->Text() : std::string();
}

// An empty list takes the grouping off and leaves fields_ alone. With names but no rows, the names
// are kept and the plain rows show, so the next refresh can group by them.
void TGridGrouping::ApplyGrouping(const std::vector<std::string>& field_names) {
  TorvCustomMethodView* view = grid_.View();
  if (!view || !view->Active()) return;
  TProgress busy(*this);
  const std::vector<std::string> names = field_names;  // the caller may pass our own list
  if (!names.empty()) {
    // A level that stays keeps its collapsed groups.
    std::vector<std::unique_ptr<TGroupItem>> items;
    for (const std::string& name : names) {
      const int old = IndexOfName(fields_, name);
      // A name listed twice finds its item already moved out the second time and gets a new one.
      items.push_back(old >= 0 && items_[size_t(old)] ? std::move(items_[size_t(old)])
                                                     : std::make_unique<TGroupItem>());
    }
    fields_ = names;
    items_ = std::move(items);
  }
  {
    grid_.BeginLayout();
    TScopeExit end([&] { grid_.EndLayout(); });
    // Without rows there is nothing to group: the plain (empty) rows show.
    TorvRecordset* rows = view->GetViewRecordset();
    if (names.empty() || !rows || rows->RecordCount() == 0) {
      // Only grouped rows need the view closed and its level field cleared; plain ones are left as
      // they are.
      if (IsGrouped()) {
        view->Close();
        view->SetLevelField("", -1);
      }
      return;
    }
    // The grouped rows keep the order of the rows they are made of.
    grid_.Filters().PrepareRowsForGrouping();
    if (!IsGrouped()) view->Close();
    view->SetLevelField(JoinNames(names), 0);
    TKXGridColumns& columns = grid_.Columns();
    // Columns made from the fields are made again on every layout change:
    // hidden ones stay hidden only as the grid's own columns.
    if (columns.State() == TKXGridColumnsState::csDefault) columns.SetState(TKXGridColumnsState::csCustomized);
    for (const std::string& name : names)
      if (int c = columns.IndexOfFieldName(name); c >= 0) columns[c]->SetVisible(false);
    if (int c = columns.IndexOfFieldName(kLevelField); c >= 0) columns[c]->SetVisible(false);
  }
  if (TDBGridGrouppingPanel* panel = grid_.GrouppingPanel()) panel->GridChanged();
}

void TGridGrouping::RegroupFromList() { ApplyGrouping(fields_); }

void TGridGrouping::GroupByColumn(const std::string& field_name) {
  // A field already grouped by keeps its level; a new one becomes the deepest.
  if (IndexOfName(fields_, field_name) >= 0) return;
  fields_.push_back(field_name);
  items_.push_back(std::make_unique<TGroupItem>());
  RegroupFromList();
}

// Changes the list alone; the rows stay grouped as before until the caller regroups.
void TGridGrouping::RemoveGroupField(const std::string& field_name) {
  const int i = IndexOfName(fields_, field_name);
  if (i < 0) return;
  fields_.erase(fields_.begin() + i);
  items_.erase(items_.begin() + i);
}

// The key joins the parts of all levels from 0 to the given one, so Rome under Italy differs from
// a Rome under another country. On false, key and values may be partly filled and must not be
// used. Values are appended, not replaced.
bool TGridGrouping::CurrentGroupKey(int level, std::string& key, std::vector<Variant>* values) const {
  TorvCustomMethodView* view = grid_.View();
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  if (!rs || level < 0 || static_cast<size_t>(level) >= fields_.size()) return false;
  const int32_t row = view->RowOfBookmark(view->GetBookmark());
  if (row < 0) return false;
  // The values and the key are read from the row itself, as the filter
  // reads the rows it tests.
  const int32_t keep = rs->RecNo();
  rs->SetRecNo(row);
  // The row number is put back on every way out, including a field that cannot be bound.
  TScopeExit back([&] { rs->SetRecNo(keep); });
  key.clear();
  for (int i = 0; i <= level; ++i) {
    TFieldKeyReader reader;
    if (!reader.Bind(rs, fields_[size_t(i)])) return false;
    reader.Append(key, rs);
    if (values) values->push_back(rs->FieldValueByIndex(reader.Index()));
  }
  return true;
}

bool TGridGrouping::IsCollapsedRow() const {
  const int level = GroupLevel();
  TGroupItem* item = Item(level);
  std::string key;
  // The tests run from cheap to costly: the key is built only when this level has collapsed groups
  // at all.
  return item && !item->Collapsed.empty() && CurrentGroupKey(level, key, nullptr) && item->Collapsed.count(key) > 0;
}

void TGridGrouping::ToggleGroupCollapse() {
  const int level = GroupLevel();
  TGroupItem* item = Item(level);
  if (!grid_.View() || !item) return;
  auto info = std::make_unique<TCollapsedGroupInfo>();
  std::string key;
  if (!CurrentGroupKey(level, key, &info->Values)) return;
  // At level 1 these are the first two fields, the ones the key is made of.
  item->FieldNames.assign(fields_.begin(), fields_.begin() + level + 1);
  if (auto at = item->Collapsed.find(key); at != item->Collapsed.end())
    item->Collapsed.erase(at);
  else
    item->Collapsed.emplace(std::move(key), std::move(info));
  // Renews the collapse alone; column filters, sort and groups stay untouched.
  grid_.Filters().BuildFilterExpression(false, true);
}

bool TGridGrouping::AnyCollapsed() const {
  return std::any_of(items_.begin(), items_.end(), [](const auto& i) { return i && !i->Collapsed.empty(); });
}

TorvRecordset::TRowPredicate TGridGrouping::CollapsePredicate() const {
  if (!AnyCollapsed()) return nullptr;
  // Per level up to the deepest one with collapsed groups: the reader of its
  // field and the keys of its collapsed groups.
  struct TLevel {
    std::string Name;
    TFieldKeyReader Reader;
    // Points into the group items rather than copying, so the predicate may be used only while
    // those items live and has to be fetched again after a regrouping.
    const std::map<std::string, std::unique_ptr<TCollapsedGroupInfo>>* Collapsed;
  };
  auto levels = std::make_shared<std::vector<TLevel>>();
  // With three levels and collapsed groups at level 1 only, deepest is 2: level 0 is read too
  // because its part begins the key, and level 2 is not needed.
  size_t deepest = 0;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!items_[i]->Collapsed.empty()) deepest = i + 1;
  for (size_t i = 0; i < deepest; ++i) levels->push_back({fields_[i], {}, &items_[i]->Collapsed});
  struct TState {
    TorvRecordset* Bound = nullptr;
    int32_t Level = -1;
    std::string Key;
  };
  auto state = std::make_shared<TState>();
  return [levels, state](TorvRecordset* rs) {
    if (state->Bound != rs) {
      state->Bound = rs;
      state->Level = rs->FieldIndex(kLevelField);
      for (TLevel& l : *levels) l.Reader.Bind(rs, l.Name);
    }
    // Group rows always show.
    if (state->Level >= 0 && !rs->IsFieldNull(state->Level)) return true;
    // The key grows level by level exactly as CurrentGroupKey builds it; the two must stay alike
    // or collapsed groups would not be found. The first collapsed level met hides the row, so a
    // collapsed Italy hides Rome's data rows whether or not Rome is collapsed.
    state->Key.clear();
    for (const TLevel& l : *levels) {
      // If a field is missing no key can be formed, and the row shows.
      if (l.Reader.Index() < 0) return true;
      l.Reader.Append(state->Key, rs);
      if (!l.Collapsed->empty() && l.Collapsed->count(state->Key)) return false;
    }
    return true;
  };
}

void TGridGrouping::AutoGroupFromDefinitions() {
  // Rows that change through the grid's own grouping, filtering or sorting are not new rows; going
  // on would start the work again from within itself.
  if (InProgress()) return;
  auto* view = dynamic_cast<TorvMethodView*>(grid_.View());
  TorvRecordset* rs = view ? view->GetViewRecordset() : nullptr;
  if (!rs || !view->Active()) return;
  for (int32_t i = 0; i < rs->FieldCount(); ++i) {
    const TORVSymbolDef* def = rs->FieldDef(i);
    // Marked fields go after the levels already there, and those already listed are not added
    // twice. One that was removed comes back with the next refresh.
    if (def && def->CrosstabRole == kGroupRole && IndexOfName(fields_, def->Name) < 0) {
      fields_.push_back(def->Name);
      items_.push_back(std::make_unique<TGroupItem>());
    }
  }
  // New rows: the column filters and the sort go on them again before they are grouped.
  grid_.Filters().RowsRefreshed();
}

// ---- the grid's grouping operations

void TDBGridEx::ApplyGrouping(const std::vector<std::string>& field_names) { grouping_->ApplyGrouping(field_names); }
void TDBGridEx::RegroupFromList() { grouping_->RegroupFromList(); }
void TDBGridEx::GroupByColumn(const std::string& field_name) { grouping_->GroupByColumn(field_name); }
void TDBGridEx::ToggleGroupCollapse() { grouping_->ToggleGroupCollapse(); }
bool TDBGridEx::IsGroupRow() { return grouping_->IsGroupRow(); }
bool TDBGridEx::IsGrouped() { return grouping_->IsGrouped(); }
