#pragma once
// Grouping of a grid's rows by columns: the view shows a group row (its
// "_level" field not null) for each group; groups collapse and expand.
//
// A collapsed group is keyed by the typed key of its values (GridValueKeys),
// so groups whose values differ anywhere never share a key, whatever their
// texts hold, and a null value is a value of its own.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/variant.h"
#include "server/common/recordset/orvRecordset.h"

class TDBGridEx;

// One collapsed group: the values of the grouping fields from level 0 to its level.
struct TCollapsedGroupInfo {
  std::vector<Variant> Values;
};

// One grouping level: its collapsed groups by key, and the names of the
// grouping fields from level 0 up to it (set on every collapse or expand).
struct TGroupItem {
  std::map<std::string, std::unique_ptr<TCollapsedGroupInfo>> Collapsed;
  std::vector<std::string> FieldNames;
};

class TGridGrouping {
public:
  explicit TGridGrouping(TDBGridEx& grid);
  ~TGridGrouping();
  TGridGrouping(const TGridGrouping&) = delete;
  TGridGrouping& operator=(const TGridGrouping&) = delete;

  // The grouping fields, level 0 first.
  const std::vector<std::string>& GroupFields() const { return fields_; }
  // The item of a level (null beyond the list).
  TGroupItem* Item(int level) const;
  void ApplyGrouping(const std::vector<std::string>& field_names);
  void RegroupFromList();
  // Appends the field as the deepest level (when not grouped by it yet).
  void GroupByColumn(const std::string& field_name);
  // Removes the field from the grouping (its collapsed groups go) without regrouping.
  void RemoveGroupField(const std::string& field_name);
  // Collapses or expands the group of the current group row.
  void ToggleGroupCollapse();
  // The current record is the group row of a collapsed group.
  bool IsCollapsedRow() const;
  // The data set has a "_level" field.
  bool IsGrouped() const;
  // The current record is a group row.
  bool IsGroupRow() const;
  // The level of the current record's group row; -1 on other rows.
  int GroupLevel() const;
  // The display text of a group row of that level (the current record).
  std::string GroupText(int level) const;
  // Run by the grid's RefreshDone: grouping from the field definitions, and
  // the column filter and sort taken again on the new rows.
  void AutoGroupFromDefinitions();
  // Set while the grid itself groups, filters or sorts the view: the view's
  // refreshes then are the grid's own and start no automatic grouping.
  bool InProgress() const { return in_progress_ > 0; }
  class TProgress {
  public:
    explicit TProgress(TGridGrouping& g) : g_(g) { ++g_.in_progress_; }
    ~TProgress() { --g_.in_progress_; }
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

  private:
    TGridGrouping& g_;
  };
  // Whether any group is collapsed.
  bool AnyCollapsed() const;
  // The test of the grouped rows that hides the data rows of collapsed
  // groups; null when none is collapsed.
  TorvRecordset::TRowPredicate CollapsePredicate() const;

private:
  // The collapse key of the current row's values of the grouping fields from
  // level 0 to `level` (and the values, when asked); false when unreadable.
  bool CurrentGroupKey(int level, std::string& key, std::vector<Variant>* values) const;

  TDBGridEx& grid_;
  std::vector<std::string> fields_;
  std::vector<std::unique_ptr<TGroupItem>> items_;  // one per field
  int in_progress_ = 0;
};
