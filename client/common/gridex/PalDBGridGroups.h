#pragma once
// Grouping of a grid's rows by columns: the view shows a group row (its
// "_level" field not null) above each group; groups collapse and expand.
#include <string>
#include <vector>

class TDBGridEx;

class TGridGrouping {
public:
  explicit TGridGrouping(TDBGridEx& grid);
  ~TGridGrouping();
  TGridGrouping(const TGridGrouping&) = delete;
  TGridGrouping& operator=(const TGridGrouping&) = delete;

  // The grouping fields, level 0 first.
  const std::vector<std::string>& GroupFields() const { return fields_; }
  void ApplyGrouping(const std::vector<std::string>& field_names);
  void RegroupFromList();
  // Appends the field as the deepest level (when not grouped by it yet).
  void GroupByColumn(const std::string& field_name);
  // Removes the field from the grouping without regrouping.
  void RemoveGroupField(const std::string& field_name);
  // Collapses or expands the group of the current group row.
  void ToggleGroupCollapse();
  // The data set has a "_level" field.
  bool IsGrouped() const;
  // The current record is a group row.
  bool IsGroupRow() const;
  // The level of the current record's group row; -1 on other rows.
  int GroupLevel() const;
  // The display text of a group row of that level (the current record).
  std::string GroupText(int level) const;
  // Run by the grid's RefreshDone: grouping from the field definitions.
  void AutoGroupFromDefinitions();
  bool InProgress() const { return in_progress_; }

private:
  TDBGridEx& grid_;
  std::vector<std::string> fields_;
  bool in_progress_ = false;
};
