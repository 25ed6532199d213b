#pragma once
// Side panels of a grid: the grouping panel (the grouping fields as items;
// titles dropped on it group, items dragged back ungroup) and the selection
// panel (the ticked rows as items).
#include <string>

#include "platform/vcl/controls.h"

class TDBGridEx;
class TDragManager;

class TDBGridCustomPanel : public TWinControl {
public:
  explicit TDBGridCustomPanel(TComponent* owner);
  ~TDBGridCustomPanel() override;
  std::string ClassName() const override { return "TDBGridCustomPanel"; }

  TDBGridEx* Grid() const { return grid_; }
  // Unlinks from the previous grid, links to the new one (both sides).
  void SetGrid(TDBGridEx* grid);
  // The linked grid changed what the panel shows.
  virtual void GridChanged() {}
  // The key of the item being dragged (empty when none).
  virtual std::string DraggedKey() const { return {}; }

protected:
  TDBGridEx* grid_ = nullptr;
};

class TDBGridGrouppingPanel : public TDBGridCustomPanel {
public:
  explicit TDBGridGrouppingPanel(TComponent* owner);
  std::string ClassName() const override { return "TDBGridGrouppingPanel"; }
};

class TDBGridSelectionPanel : public TDBGridCustomPanel {
public:
  explicit TDBGridSelectionPanel(TComponent* owner);
  std::string ClassName() const override { return "TDBGridSelectionPanel"; }
  // The grid's indicator ticked or unticked its current row.
  void CurrentRowChecked(bool checked);
};
