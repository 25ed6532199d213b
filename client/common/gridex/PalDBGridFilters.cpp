/*
 * Filters and sorts the rows a grid shows, by chosen values per column and by a list of sort keys.
 * A change of the filters ends in BuildFilterExpression and a change of the sort in ApplySort;
 * both work through ChangeRows, which does nothing on a closed view, so the lists are kept and
 * applied by RowsRefreshed when rows arrive. Ungrouped rows are filtered and sorted through the
 * view. For grouped ones the column filters go on the view's own hidden rows, which are then
 * grouped again, while a collapse is a second filter on the grouped rows. The rows_order_ fields
 * record how the view's own rows lie now, so that a sort already in place is not repeated.
 */
#include "client/common/gridex/PalDBGridFilters.h"

#include <algorithm>
#include <utility>

#include "client/common/gridex/GridValueKeys.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/gridex/PalDBGridGroups.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"

namespace {

constexpr const char* kDesc = " desc";

// The field name of a sort key.
std::string_view KeyField(std::string_view key) {
  // The size test leaves a key that is nothing but the suffix as a field name. "Total desc" gives
  // "Total". The result points into the key and must not outlive it.
  if (key.size() > 5 && SameText(key.substr(key.size() - 5), kDesc)) return key.substr(0, key.size() - 5);
  return key;
}

}  // namespace

// Null, true and the text A give "NULL",TRUE,"A". Even an empty text adds its two quotes, so an
// empty result marks the first value and nothing else. Quotes inside a value are not escaped, so
// the text cannot be turned back into values.
std::string TFilterItem::ValuesText() const {
  std::string text;
  for (const Variant& v : Values) {
    if (!text.empty()) text += ',';
    if (v.IsClear())
      text += "\"NULL\"";
    else if (v.Type() == VarType::Boolean)
      text += v.AsBoolean() ? "TRUE" : "FALSE";
    else
      text += '"' + VarToStr(v) + '"';
  }
  return text;
}

// Sorts the index entries by their first number, the stored position; the second number travels
// with it. Entries starting 2, 0, 1 come out as 0, 1, 2. All are read before one is written, since
// writing in place would overwrite entries still to be read.
void RestoreStoredOrder(TorvRecordset& rows) {
  std::vector<std::pair<int32_t, int32_t>> entries(size_t(std::max(rows.RecordCount(), 0)));
  for (int32_t r = 0; r < rows.RecordCount(); ++r) rows.ReadIndexEntry(r, entries[size_t(r)].first, entries[size_t(r)].second);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (int32_t r = 0; r < rows.RecordCount(); ++r) rows.WriteIndexEntry(r, entries[size_t(r)].first, entries[size_t(r)].second);
  // Search indexes hold row numbers of the old order.
  rows.DropTemporaryIndexes();
}

TGridFilters::TGridFilters(TDBGridEx& grid) : grid_(grid) {}
TGridFilters::~TGridFilters() = default;

// --- filters

TFilterItem* TGridFilters::FilterOf(const std::string& field_name) {
  for (auto& f : filters_)
    if (SameText(f->FieldName, field_name)) return f.get();
  return nullptr;
}

bool TGridFilters::HasActiveFilter(const std::string& field_name) const {
  return std::any_of(filters_.begin(), filters_.end(),
                     [&](const auto& f) { return f->Active() && SameText(f->FieldName, field_name); });
}

void TGridFilters::SetColumnFilter(const std::string& field_name, const std::vector<Variant>& values) {
  auto at = std::find_if(filters_.begin(), filters_.end(),
                         [&](const auto& f) { return SameText(f->FieldName, field_name); });
  // An existing item is moved to the end rather than made anew: its address stays good for callers
  // holding the pointer, and its place in the list tells which column was filtered last. An empty
  // value list keeps the item but makes it inactive.
  std::unique_ptr<TFilterItem> item;
  if (at != filters_.end()) {
    item = std::move(*at);
    filters_.erase(at);
  } else {
    item = std::make_unique<TFilterItem>();
    item->FieldName = field_name;
  }
  item->Values = values;
  filters_.push_back(std::move(item));
  BuildFilterExpression(false, false);
}

void TGridFilters::ClearColumnFilter(const std::string& field_name) {
  auto at = std::find_if(filters_.begin(), filters_.end(),
                         [&](const auto& f) { return SameText(f->FieldName, field_name); });
  if (at == filters_.end()) return;
  filters_.erase(at);
  // All value lists go, because another column may now be the one filtered last. With A set before
  // B, a list made for A holds only values B let through; once B is cleared, A must offer every
  // value.
  BuildFilterExpression(true, false);
}

void TGridFilters::ClearFilters() {
  if (filters_.empty()) return;
  filters_.clear();
  BuildFilterExpression(true, false);
}

TorvRecordset::TRowPredicate TGridFilters::ColumnPredicate() const {
  struct TTest {
    std::string Name;
    TFieldValueSet Values;
  };
  // The predicate owns copies of the names and values, so later changes to the filter items do not
  // reach it; a new one has to be built and applied.
  auto tests = std::make_shared<std::vector<TTest>>();
  for (const auto& f : filters_)
    if (f->Active()) tests->push_back({f->FieldName, TFieldValueSet(f->Values)});
  if (tests->empty()) return nullptr;
  auto bound = std::make_shared<TorvRecordset*>(nullptr);
  return [tests, bound](TorvRecordset* rs) {
    // Field positions are looked up when the recordset changes, not on each row. Copies of the
    // predicate share this state through the shared pointers.
    if (*bound != rs) {
      *bound = rs;
      for (TTest& t : *tests) t.Values.Bind(rs, t.Name);
    }
    // Values of one column are alternatives, columns are combined: with City in Rome or Oslo and
    // Paid true, an unpaid row from Rome is rejected.
    for (const TTest& t : *tests)
      if (!t.Values.Contains(rs)) return false;
    return true;
  };
}

// With collapse_only the column filters stay as they are and just the hiding of collapsed groups'
// rows is renewed. Without an active filter last stays -1, so every value list is dropped whatever
// the flag says.
void TGridFilters::BuildFilterExpression(bool drop_all_value_lists, bool collapse_only) {
  // Only the column filtered last keeps its list: it offers every value,
  // the others only the values still shown.
  int last = -1;
  for (size_t i = 0; i < filters_.size(); ++i)
    if (filters_[i]->Active()) last = static_cast<int>(i);
  for (size_t i = 0; i < filters_.size(); ++i)
    if (drop_all_value_lists || static_cast<int>(i) != last) filters_[i]->ValueList.reset();

  ChangeRows([&](TorvCustomMethodView* view, TGridGrouping& grouping) {
    const std::vector<std::string> groups = grouping.GroupFields();
    if (!collapse_only) {
      // RemoveGroupField edits the list alone, so the rows can still be grouped when no group
      // field is left. The grouping is taken off first, and the filter then goes on the plain
      // rows.
      if (grouping.IsGrouped() && groups.empty()) grouping.ApplyGrouping({});
      TorvRecordset::TRowPredicate test = ColumnPredicate();
      if (grouping.IsGrouped()) {
        // The view's own rows are not shown while it is grouped: they are
        // filtered in place and grouped again.
        if (TorvRecordset* rows = view->GetViewRecordset()) {
          while (rows->Filtered()) rows->RemoveFilter();
          if (test) rows->ApplyFilter(true, test);
        }
      } else {
        view->ApplyFilter(test, test != nullptr);
      }
      // The rows filtered are in the order the rows had when the first filter was set.
      if (rows_sorted_) rows_order_known_ = false;
      // ApplyGrouping puts the hidden rows in sort order itself, through PrepareRowsForGrouping;
      // only plain rows are ordered here.
      if (!groups.empty())
        grouping.ApplyGrouping(groups);
      else
        OrderShownRows();
    } else if (!groups.empty()) {
      TorvRecordset::TRowPredicate test = grouping.CollapsePredicate();
      TorvRecordset* rows = view->GetRecordset();
      // Called with a null test as well when a filter is still on, which is how the last expanded
      // group gets its rows back.
      if (test || (rows && rows->Filtered())) view->ApplyFilter(test, test != nullptr);
    }
  });
}

// Work runs once in either case. The scope guard puts the collapse back even if work throws, and
// does so before the outer layout bracket ends; BuildFilterExpression opens a second bracket
// inside it.
void TGridFilters::WithCollapsedRows(const std::function<void()>& work) {
  TGridGrouping& grouping = grid_.Grouping();
  TorvCustomMethodView* view = grid_.View();
  if (!view || !view->Active() || !grouping.IsGrouped() || !grouping.AnyCollapsed()) {
    work();
    return;
  }
  ChangeRows([&](TorvCustomMethodView* rows_view, TGridGrouping&) {
    const TBookmark here = rows_view->GetBookmark();
    rows_view->ApplyFilter(TorvRecordset::TRowPredicate(), false);
    TScopeExit again([&] {
      BuildFilterExpression(false, true);
      if (!here.empty() && rows_view->BookmarkValid(here)) rows_view->GotoBookmark(here);
    });
    work();
  });
}

TFilterItem* TGridFilters::GetColumnValueList(const std::string& field_name) {
  // The new item has no values, so it is inactive and does not change which column counts as
  // filtered last.
  if (!FilterOf(field_name)) SetColumnFilter(field_name, {});
  auto at = std::find_if(filters_.begin(), filters_.end(),
                         [&](const auto& f) { return SameText(f->FieldName, field_name); });
  TFilterItem* item = at->get();
  // If City was filtered first and Paid after it, Paid lists its values over all rows and City
  // lists those of the rows still shown. An inactive column also gets the values shown.
  const bool last = item->Active() && std::none_of(at + 1, filters_.end(), [](const auto& f) { return f->Active(); });
  if (item->ValueList) return item;
  TorvCustomMethodView* view = grid_.View();
  // The list is made from the view's own rows; grouped rows would add the group rows, whose deeper
  // fields are null.
  TorvRecordset* rows = view ? view->GetViewRecordset() : nullptr;
  if (rows && rows->FieldIndex(field_name) >= 0)
    item->ValueList = rows->Group({field_name}, {}, {}, {.IgnoreFilter = last});
  return item;
}

// --- sorting

int TGridFilters::IndexOfKey(const std::string& key) const {
  // Whole keys are compared, so "Name" does not find "Name desc".
  for (size_t i = 0; i < sort_.size(); ++i)
    if (SameText(sort_[i], key)) return static_cast<int>(i);
  return -1;
}

int TGridFilters::SortState(const std::string& field_name) const {
  if (IndexOfKey(field_name + kDesc) >= 0) return 2;
  return IndexOfKey(field_name) >= 0 ? 1 : 0;
}

// Each call moves the field one step round: not sorted, ascending, descending, not sorted. Other
// keys keep their places.
void TGridFilters::ToggleTitleSort(const std::string& field_name) {
  grid_.SnapshotColumnLayout();
  const int desc = IndexOfKey(field_name + kDesc);
  if (desc < 0) {
    SetColumnSort(field_name, IndexOfKey(field_name) >= 0);
  } else {
    sort_.erase(sort_.begin() + desc);
    ApplySort(sort_);
  }
  if (grid_.Options() & TDBGridEx::dgeTitles) {
    TKXGridColumns& columns = grid_.Columns();
    for (int i = 0; i < columns.Count(); ++i)
      if (SameText(columns[i]->FieldName(), field_name)) grid_.InvalidateTitle(i + grid_.IndicatorOffset());
  }
}

void TGridFilters::SetColumnSort(const std::string& field_name, bool descending) {
  const std::string wanted = descending ? field_name + kDesc : field_name;
  // A key in the other direction is replaced where it stands, so the column keeps its priority: A,
  // B becomes "A desc", B.
  const int opposite = IndexOfKey(descending ? field_name : field_name + kDesc);
  if (opposite >= 0)
    sort_[size_t(opposite)] = wanted;
  else
    sort_.push_back(wanted);
  ApplySort(sort_);
}

void TGridFilters::ApplySort(const std::vector<std::string>& keys) {
  if (&keys != &sort_) sort_ = keys;
  ChangeRows([&](TorvCustomMethodView*, TGridGrouping& grouping) {
    if (!grouping.IsGrouped()) {
      OrderShownRows();
    } else if (sort_.empty()) {
      // Back to the stored order: the groups are made again from the rows in it.
      grouping.RegroupFromList();
      // Regrouping made the rows anew, so the collapse has to be applied to them again.
      BuildFilterExpression(false, true);
    } else {
      SortGroupedRows();
    }
  });
}

void TGridFilters::ChangeRows(const std::function<void(TorvCustomMethodView*, TGridGrouping&)>& work) {
  TorvCustomMethodView* view = grid_.View();
  if (!view || !view->Active()) return;
  TGridGrouping& grouping = grid_.Grouping();
  // Declared before the layout guard, so it is destroyed after it: EndLayout still runs as part of
  // the grid's own change.
  TGridGrouping::TProgress busy(grouping);
  grid_.BeginLayout();
  TScopeExit end([&] { grid_.EndLayout(); });
  work(view, grouping);
}

void TGridFilters::SortGroupedRows() {
  TorvCustomMethodView* view = grid_.View();
  TGridGrouping& grouping = grid_.Grouping();
  // The whole grouped rows are sorted, so that expanding a group later shows them in order.
  TorvRecordset* rows = view->GetRecordset();
  if (rows && rows->Filtered()) view->ApplyFilter(TorvRecordset::TRowPredicate(), false);
  // Rows stay inside their groups, each group row before its subgroups and
  // rows: stable sorts, the later keys first. A group row leaves the fields of
  // deeper levels null (nulls first there; the first field is always set and
  // keeps nulls last); a data row has no level (nulls last).
  const std::vector<std::string>& fields = grouping.GroupFields();
  // Grouped by Country and City and sorted by Name, the sorts run Name, _level, City, Country.
  // Each stable sort keeps the earlier order among equals, so Italy's group row comes first, then
  // the row for Rome, then Rome's data rows by Name. Changing the order of these calls breaks the
  // nesting.
  view->Sort(sort_, false);
  view->Sort({"_level"}, false);
  if (!fields.empty()) {
    view->Sort({fields.begin() + 1, fields.end()}, true);
    view->Sort({fields.front()}, false);
  }
  if (grouping.AnyCollapsed()) BuildFilterExpression(false, true);
}

void TGridFilters::OrderShownRows() {
  TorvCustomMethodView* view = grid_.View();
  if (rows_order_known_ && rows_order_ == sort_) return;
  if (sort_.empty()) {
    if (TorvRecordset* rows = view->GetRecordset()) RestoreStoredOrder(*rows);
    view->Sort({}, false);  // shows the rows in their new places
  } else {
    view->Sort(sort_, false);
    // Stays set until new rows arrive, even after the stored order is restored, because lifting a
    // filter can bring back an older sorted order.
    rows_sorted_ = true;
  }
  rows_order_ = sort_;
  rows_order_known_ = true;
}

// Keeps the same record as OrderShownRows but orders the recordset directly, as the view is not
// showing these rows.
void TGridFilters::OrderHiddenRows(TorvRecordset& rows) {
  if (rows_order_known_ && rows_order_ == sort_) return;
  if (sort_.empty()) {
    RestoreStoredOrder(rows);
  } else {
    rows.Order(sort_, false);
    rows_sorted_ = true;
  }
  rows_order_ = sort_;
  rows_order_known_ = true;
}

void TGridFilters::PrepareRowsForGrouping() {
  // The view's own rows are not shown while it groups them.
  if (TorvCustomMethodView* view = grid_.View())
    if (TorvRecordset* rows = view->GetViewRecordset()) OrderHiddenRows(*rows);
}

// Makes the sort priority follow the visible columns from left to right. With columns A, B and
// keys B, "A desc" the result is "A desc", B; the key of a hidden column is dropped. A field shown
// in two columns counts once.
void TGridFilters::SyncSortWithColumns() {
  std::vector<std::string> keys;
  TKXGridColumns& columns = grid_.Columns();
  for (int i = 0; i < columns.Count(); ++i) {
    TColumn* c = columns[i];
    if (!c->Visible()) continue;
    for (const std::string& key : sort_)
      if (SameText(KeyField(key), c->FieldName()) &&
          std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return SameText(k, key); })) {
        keys.push_back(key);
        break;
      }
  }
  if (keys != sort_) ApplySort(keys);
}

void TGridFilters::RowsRefreshed() {
  // New rows arrive in their stored order, without the filter.
  rows_order_.clear();
  // An empty, known order means the stored one, so without sort keys nothing needs to be
  // reordered.
  rows_order_known_ = true;
  rows_sorted_ = false;
  const bool filtered = std::any_of(filters_.begin(), filters_.end(), [](const auto& f) { return f->Active(); });
  for (auto& f : filters_) f->ValueList.reset();
  if (filtered || !sort_.empty() || !grid_.Grouping().GroupFields().empty()) BuildFilterExpression(true, false);
}

// ---- the grid's filter and sort operations

void TDBGridEx::SetColumnFilter(const std::string& field_name, const std::vector<Variant>& values) {
  filters_->SetColumnFilter(field_name, values);
}
void TDBGridEx::ClearColumnFilter(const std::string& field_name) { filters_->ClearColumnFilter(field_name); }
void TDBGridEx::ToggleTitleSort(const std::string& field_name) { filters_->ToggleTitleSort(field_name); }
void TDBGridEx::SetColumnSort(const std::string& field_name, bool descending) {
  filters_->SetColumnSort(field_name, descending);
}
void TDBGridEx::ApplySort(const std::vector<std::string>& keys) { filters_->ApplySort(keys); }
void TDBGridEx::SyncSortWithColumns() { filters_->SyncSortWithColumns(); }
