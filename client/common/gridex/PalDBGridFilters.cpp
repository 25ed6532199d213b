// Column filters and sorting.
#include "client/common/gridex/PalDBGridFilters.h"

#include "client/common/gridex/PalDBGrid.h"

TGridFilters::TGridFilters(TDBGridEx& grid) : grid_(grid) {}
TGridFilters::~TGridFilters() = default;

void TGridFilters::SetColumnFilter(const std::string&, const std::vector<Variant>&) {}
void TGridFilters::ClearColumnFilter(const std::string&) {}
TFilterItem* TGridFilters::FilterOf(const std::string&) { return nullptr; }
bool TGridFilters::HasActiveFilter(const std::string&) const { return false; }
void TGridFilters::BuildFilterExpression(bool, bool) {}
void TGridFilters::ClearFilters() { filters_.clear(); }
int TGridFilters::SortState(const std::string&) const { return 0; }
void TGridFilters::ToggleTitleSort(const std::string&) {}
void TGridFilters::SetColumnSort(const std::string&, bool) {}
void TGridFilters::ApplySort(const std::vector<std::string>& keys) { sort_ = keys; }
void TGridFilters::SyncSortWithColumns() {}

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
