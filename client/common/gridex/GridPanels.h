#pragma once
// Side panels of a grid. Both lay their items out left to right and wrap
// them into lines:
//  - the grouping panel shows the grid's grouping fields; titles dropped on
//    it group by their column, its items are reordered by dragging, and an
//    item dragged back onto the grid stops grouping by it;
//  - the selection panel shows one item per ticked row of the grid, with an
//    "x" that unticks the row.
// The link is two-sided: the panel knows its grid (SetGrid), the grid its
// panel (TDBGridEx::SetGrouppingPanel, SetSelectionPanel); either side
// being freed drops it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/canvas.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/db/db.h"

class TDBGridEx;
class TDragManager;
struct TDragImageList;

class TDBGridPanelItem {
public:
  std::string Caption;
  std::string Key;
  TRect ItemRect;
  // The item rectangle inset by ItemIndent horizontally, ItemMargin vertically.
  TRect TextRect;
};

class TDBGridCustomPanel : public TWinControl {
public:
  explicit TDBGridCustomPanel(TComponent* owner);
  ~TDBGridCustomPanel() override;
  std::string ClassName() const override { return "TDBGridCustomPanel"; }

  TDBGridEx* Grid() const { return grid_; }
  // Unlinks from the previous grid, links to the new one (both sides).
  void SetGrid(TDBGridEx* grid);

  // --- virtual operations, in slot order
  virtual void AdjustItemRect(int index, TRect& rect) {}
  virtual void PaintItem(TCanvas& canvas, int index) {}
  virtual void ItemClick(int index) {}
  // Fills the client area outside the items with the panel's colour.
  virtual void PaintBackground(TCanvas& canvas);
  // Records the pressed item and starts a drag of it.
  virtual void ItemMouseDown(int index, TMouseButton button, TShiftState shift, int x, int y);
  // The linked grid changed what the panel shows.
  virtual void GridChanged() {}
  // The key of the item being dragged (empty when none).
  virtual std::string DraggedKey() const;

  // --- items
  void AddItem(const std::string& caption, const std::string& key);
  void RemoveItem(const std::string& key);
  void DeleteItem(int index);
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  const TDBGridPanelItem& Item(int index) const { return *items_.at(size_t(index)); }
  int IndexOfKey(const std::string& key) const;
  // The item whose rectangle holds the point; -1 when none.
  int ItemAtPos(int x, int y) const;
  // Kept sorted by key (the selection panel's Sorted).
  bool SortedItems() const { return sorted_; }
  void SetSortedItems(bool value);

  // Updates nest; the last EndUpdate arranges, repaints and tells Changed.
  // Inside them the grid's data set keeps its controls disabled and gets its
  // record back afterwards.
  void BeginUpdate();
  void EndUpdate();
  int UpdateLevel() const { return update_level_; }

  // The space right of the last item.
  TRect GetFreeRect() const;
  // The height the items need at the current width (last arrangement).
  int NeededHeight() const { return needed_height_; }
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);
  // The least height AutoSize gives the panel.
  int MinHeight() const { return min_height_; }
  void SetMinHeight(int value);
  bool ParentFont = true;
  TFont& Font() { return font_; }
  void SetFont(const TFont& value);

  int ItemSpacing() const { return item_spacing_; }
  void SetItemSpacing(int value);
  int ItemIndent() const { return item_indent_; }
  void SetItemIndent(int value);
  int ItemMargin() const { return item_margin_; }
  void SetItemMargin(int value);
  int LineSpacing() const { return line_spacing_; }
  void SetLineSpacing(int value);

  // The item showing the drop marker (-1 none) and whether the drop goes after it.
  int DropItem() const { return drop_item_; }
  bool DropAfter() const { return drop_after_; }
  int PressedItem() const { return pressed_item_; }
  TDragManager& DragManager() const { return *drag_manager_; }
  // The pressed item painted into a picture of its size.
  std::unique_ptr<TDragImageList> GetDragImages();
  // Lays the items out in the client area now.
  void Arrange();

protected:
  // Lays the items out within r; answers the height they need. Measuring
  // leaves the items' rectangles as they are.
  int Arrange(const TRect& r, bool measure_only);
  // Called when the last update level ends (the selection panel's OnChange).
  virtual void Changed() {}
  // The grid went away or another one was linked.
  virtual void GridUnlinked() {}
  void SetDropItem(int index, bool after);
  void Notification(TComponent* component, TOperation operation) override;
  bool ControlEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

  TDBGridEx* grid_ = nullptr;
  int pressed_item_ = -1;

private:
  // The grid's side of the link: this panel, or none.
  void GridSide(TDBGridEx* grid, bool link);
  void ApplyAutoSize();
  void InvalidateItem(int index);
  std::vector<std::unique_ptr<TDBGridPanelItem>> items_;
  TFont font_;
  std::unique_ptr<TDragManager> drag_manager_;
  bool sorted_ = false;
  bool auto_size_ = false;
  int min_height_ = 0;
  int item_spacing_ = 2, item_indent_ = 5, item_margin_ = 2, line_spacing_ = 2;
  int drop_item_ = -1;
  bool drop_after_ = false;
  int needed_height_ = 0;
  int update_level_ = 0;
  TBookmark saved_bookmark_;
  bool controls_disabled_ = false;
  bool sizing_ = false;
};

class TDBGridGrouppingPanel : public TDBGridCustomPanel {
public:
  explicit TDBGridGrouppingPanel(TComponent* owner);
  std::string ClassName() const override { return "TDBGridGrouppingPanel"; }

  void DragOver(TControl* source, int x, int y, TDragState state, bool& accept) override;
  void DragDrop(TControl* source, int x, int y) override;
  void GridChanged() override;
  void PaintItem(TCanvas& canvas, int index) override;
  // One item per grouping field of the grid, in level order.
  void FillItems();
};

class TDBGridSelectionPanel : public TDBGridCustomPanel {
public:
  using TPanelEvent = std::function<void(TDBGridSelectionPanel* sender)>;
  using TPanelMouseEvent =
      std::function<void(TDBGridSelectionPanel* sender, TMouseButton button, TShiftState shift, int x, int y)>;

  explicit TDBGridSelectionPanel(TComponent* owner);
  std::string ClassName() const override { return "TDBGridSelectionPanel"; }

  // The field whose text captions the items; setting it rebuilds them.
  const std::string& DisplayFieldName() const { return display_field_name_; }
  void SetDisplayFieldName(const std::string& value);
  bool Sorted() const { return SortedItems(); }
  void SetSorted(bool value) { SetSortedItems(value); }
  // The height the items need.
  int MaxHeight() const { return NeededHeight(); }
  TPanelEvent OnChange;
  TPanelMouseEvent OnMouseDown;
  std::function<void(TDBGridSelectionPanel* sender, TCanvas& canvas)> OnPaintBkg;

  void AdjustItemRect(int index, TRect& rect) override;
  void PaintItem(TCanvas& canvas, int index) override;
  void ItemClick(int index) override;
  void PaintBackground(TCanvas& canvas) override;
  void ItemMouseDown(int index, TMouseButton button, TShiftState shift, int x, int y) override;
  void GridChanged() override;
  std::string DraggedKey() const override { return {}; }
  // The grid's indicator ticked or unticked its current row.
  void CurrentRowChecked(bool checked);

protected:
  void Changed() override;
  void mousePressEvent(QMouseEvent* e) override;

private:
  // The caption of the data set's current record.
  std::string CurrentCaption() const;
  std::string display_field_name_;
};
