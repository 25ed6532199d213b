// Grouping of the grid's rows.
#include "client/common/gridex/PalDBGridGroups.h"

#include "client/common/gridex/PalDBGrid.h"

TGridGrouping::TGridGrouping(TDBGridEx& grid) : grid_(grid) {}
TGridGrouping::~TGridGrouping() = default;

void TGridGrouping::ApplyGrouping(const std::vector<std::string>& field_names) { fields_ = field_names; }
void TGridGrouping::RegroupFromList() { ApplyGrouping(fields_); }
void TGridGrouping::GroupByColumn(const std::string& field_name) {
  for (const std::string& f : fields_)
    if (f == field_name) return;
  fields_.push_back(field_name);
  RegroupFromList();
}
void TGridGrouping::RemoveGroupField(const std::string& field_name) { std::erase(fields_, field_name); }
void TGridGrouping::ToggleGroupCollapse() {}
bool TGridGrouping::IsGrouped() const { return false; }
bool TGridGrouping::IsGroupRow() const { return false; }
int TGridGrouping::GroupLevel() const { return -1; }
std::string TGridGrouping::GroupText(int) const { return {}; }
void TGridGrouping::AutoGroupFromDefinitions() {}

// ---- the grid's grouping operations

void TDBGridEx::ApplyGrouping(const std::vector<std::string>& field_names) { grouping_->ApplyGrouping(field_names); }
void TDBGridEx::RegroupFromList() { grouping_->RegroupFromList(); }
void TDBGridEx::GroupByColumn(const std::string& field_name) { grouping_->GroupByColumn(field_name); }
void TDBGridEx::ToggleGroupCollapse() { grouping_->ToggleGroupCollapse(); }
bool TDBGridEx::IsGroupRow() { return grouping_->IsGroupRow(); }
bool TDBGridEx::IsGrouped() { return grouping_->IsGrouped(); }
