#pragma once
// Per-column value filters and multi-column sorting of a grid's view.
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/variant.h"

class TDBGridEx;

// One column's filter.
struct TFilterItem {
  std::string FieldName;
  // The selected values; empty means no filter.
  std::vector<Variant> Values;
  bool Active() const { return !Values.empty(); }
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
  // Whether the field carries an active filter (the drop button's mark).
  bool HasActiveFilter(const std::string& field_name) const;
  void BuildFilterExpression(bool drop_all_value_lists, bool collapse_only);
  void ClearFilters();

  // Sort keys in priority order: a field name, or the name and " desc".
  const std::vector<std::string>& SortList() const { return sort_; }
  // 0 not sorted, 1 ascending, 2 descending.
  int SortState(const std::string& field_name) const;
  void ToggleTitleSort(const std::string& field_name);
  void SetColumnSort(const std::string& field_name, bool descending);
  void ApplySort(const std::vector<std::string>& keys);
  void SyncSortWithColumns();

private:
  TDBGridEx& grid_;
  std::vector<std::unique_ptr<TFilterItem>> filters_;
  std::vector<std::string> sort_;
};
