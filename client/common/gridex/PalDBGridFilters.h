#pragma once
// Per-column value filters and multi-column sorting of a grid's view.
//
// A filter keeps the rows whose value is one of the chosen values, tested as
// typed values on each row (GridValueKeys): a text holding a double quote or
// the word NULL is a text like any other, and null is a value of its own.
// The values' text in the column menu's literal form is kept for display only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/variant.h"
#include "server/common/recordset/orvRecordset.h"

class TDBGridEx;
class TGridGrouping;
class TorvCustomMethodView;

// One column's filter.
struct TFilterItem {
  std::string FieldName;
  // The selected values; empty means no filter.
  std::vector<Variant> Values;
  bool Active() const { return !Values.empty(); }
  // The values as the user reads them: "NULL" in quotes for null, TRUE or
  // FALSE, any other value as its text in quotes, separated by ",".
  std::string ValuesText() const;
  // The column's distinct values offered by the column menu (one row per
  // value); dropped when the filters change.
  std::unique_ptr<TorvRecordset> ValueList;
};

class TGridFilters {
public:
  explicit TGridFilters(TDBGridEx& grid);
  ~TGridFilters();
  TGridFilters(const TGridFilters&) = delete;
  TGridFilters& operator=(const TGridFilters&) = delete;

  void SetColumnFilter(const std::string& field_name, const std::vector<Variant>& values);
  void ClearColumnFilter(const std::string& field_name);
  // The field's item (null when it has none).
  TFilterItem* FilterOf(const std::string& field_name);
  // The filter items in the order in which they were last set.
  const std::vector<std::unique_ptr<TFilterItem>>& Items() const { return filters_; }
  // Whether the field carries an active filter (the drop button's mark).
  bool HasActiveFilter(const std::string& field_name) const;
  // The field's item with its list of distinct values (made when missing):
  // over all rows for the column filtered last, else over the rows shown.
  TFilterItem* GetColumnValueList(const std::string& field_name);
  void BuildFilterExpression(bool drop_all_value_lists, bool collapse_only);
  // Runs work with the data rows of collapsed groups shown again (the
  // collapse taken off and put back after, the current row kept).
  void WithCollapsedRows(const std::function<void()>& work);
  void ClearFilters();

  // Sort keys in priority order: a field name, or the name and " desc".
  const std::vector<std::string>& SortList() const { return sort_; }
  // 0 not sorted, 1 ascending, 2 descending.
  int SortState(const std::string& field_name) const;
  void ToggleTitleSort(const std::string& field_name);
  void SetColumnSort(const std::string& field_name, bool descending);
  void ApplySort(const std::vector<std::string>& keys);
  void SyncSortWithColumns();

  // The grouping calls these: before the view groups its rows (they are put
  // in the sort order first), and after new rows arrived.
  void PrepareRowsForGrouping();
  void RowsRefreshed();

private:
  // The test of the column filters; null when none is active.
  TorvRecordset::TRowPredicate ColumnPredicate() const;
  // Runs work on the open view inside the grid's layout bracket, as the
  // grid's own change of the rows.
  void ChangeRows(const std::function<void(TorvCustomMethodView*, TGridGrouping&)>& work);
  // Puts the view's own rows (shown when not grouped) in the sort order.
  void OrderShownRows();
  void OrderHiddenRows(TorvRecordset& rows);
  void SortGroupedRows();
  int IndexOfKey(const std::string& key) const;

  TDBGridEx& grid_;
  std::vector<std::unique_ptr<TFilterItem>> filters_;
  std::vector<std::string> sort_;
  // The order of the view's own rows: the keys they were last sorted by
  // (empty: their stored order), when known.
  std::vector<std::string> rows_order_;
  bool rows_order_known_ = true;
  // The rows were sorted since they arrived: after a filter their order is
  // that of the rows when the first filter was set.
  bool rows_sorted_ = false;
};

// Puts the rows of the recordset's index back in the order in which they are stored.
void RestoreStoredOrder(TorvRecordset& rows);
