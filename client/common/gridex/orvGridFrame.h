#pragma once
// The grid frame: the rows of a method view in an extended grid with a
// grouping panel above it, and, for every nested-record field of the rows
// (type 'R'), a strip at the right edge that expands into a nested frame of
// the current record's nested rows. A frame bound to a nested field of
// another frame's data source (DataField) shows those rows through a record
// view of its own.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/common/gridex/PalDBGrid.h"
#include "platform/vcl/db/db.h"

class TorvGridFrame;
class TorvRecordView;
class TDBGridGrouppingPanel;

enum TGridBorderStyle : uint8_t { gbsNone, gbsSingle };

// The master grid's colours and effects, as the frame publishes them.
class TGridAttributes {
public:
  explicit TGridAttributes(TDBGridEx* grid) : grid_(grid) {}
  TColor FixedColor() const;
  void SetFixedColor(TColor value);
  const TSelectionEffect& SelectionEffect() const;
  void SetSelectionEffect(const TSelectionEffect& value);
  const TRowsEffect& RowsEffect() const;
  void SetRowsEffect(const TRowsEffect& value);
  TColor FooterColor() const;
  void SetFooterColor(TColor value);
  TColor GridColor() const;
  void SetGridColor(TColor value);
  // Copies every attribute of another frame's.
  void Assign(const TGridAttributes& other);

private:
  TDBGridEx* grid_;
};

// The frame's grid: Enter and a double click ask the frame to edit the row.
class TMasterGrid : public TDBGridEx {
public:
  explicit TMasterGrid(TorvGridFrame* frame);
  std::string ClassName() const override { return "TMasterGrid"; }

protected:
  void KeyDown(uint16_t& key, TShiftState shift) override;

private:
  TorvGridFrame* frame_;
};

// The strip of one nested-record field.
class TSubGrid : public TWinControl {
public:
  TSubGrid(TorvGridFrame* owner, const std::string& field_name);
  ~TSubGrid() override;
  std::string ClassName() const override { return "TSubGrid"; }
  bool Expanded() const { return expanded_; }
  void SetExpanded(bool value);
  TorvGridFrame* NestedFrame() const { return nested_; }
  const std::string& FieldName() const { return field_name_; }
  static constexpr int kCollapsedHeight = 17, kIndent = 12;
  // A collapsed strip's width; an expanded one's left edge (kSizingEdge
  // pixels) is dragged to size it.
  static constexpr int kCollapsedWidth = 20, kSizingEdge = 4;
  // The plus/minus box.
  TRect BoxRect() const;
  // The width an expanded strip takes first: its nested grid's columns (and
  // the nested strips) beside the indent, within what the frame can give.
  int NeededWidth() const;

  // The first parent makes the nested frame, collapsed.
  void SetParent(TWinControl* parent) override;

protected:
  void AdjustClientRect(TRect& rect) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
  // The expanded width kept within what the frame can give.
  int Clamped(int width) const;

  TorvGridFrame* frame_;
  std::string field_name_;
  TorvGridFrame* nested_ = nullptr;
  bool expanded_ = false;
  int user_width_ = 0;       // the width the user dragged to (0: none yet)
  int sizing_from_x_ = -1;   // while the edge is dragged: where the press was (global x)
  int sizing_from_width_ = 0;
};

class TorvGridFrame : public TWinControl {
public:
  explicit TorvGridFrame(TComponent* owner);
  ~TorvGridFrame() override;
  std::string ClassName() const override { return "TorvGridFrame"; }

  TGridBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TGridBorderStyle value);
  TGridAttributes& Attributes() { return *attributes_; }
  void SetAttributes(const TGridAttributes& value) { attributes_->Assign(value); }
  TDataSource* DataSource() const { return data_source_; }
  void SetDataSource(TDataSource* value);
  const std::string& DataField() const { return data_field_; }
  void SetDataField(const std::string& value);
  bool ShowGrouppingPanel() const { return show_groupping_panel_; }
  void SetShowGrouppingPanel(bool value);
  // The user asked to edit the current row.
  std::function<void(TorvGridFrame* sender)> OnEdit;

  TMasterGrid* MasterGrid() const { return grid_; }
  TDBGridGrouppingPanel* GrouppingPanel() const { return panel_; }
  TorvRecordView* RecordView() const { return record_view_.get(); }
  const std::vector<TSubGrid*>& SubGrids() const { return strips_; }

  // Binds the master grid to the rows (not while loading).
  void BindMasterGrid();
  // One strip per nested-record field of the rows shown.
  void BuildSubGrids();
  void AddSubGrid(const std::string& field_name, const std::string& caption);
  void ClearSubGrids();
  // The end of loading from a form: binds, and builds the strips once.
  void Loaded();
  bool Loading() const { return loading_; }
  void SetLoading(bool value) { loading_ = value; }
  void Edit();

  // The first parent places the master grid and makes the grouping panel.
  void SetParent(TWinControl* parent) override;

protected:
  void AdjustClientRect(TRect& rect) override;
  void paintEvent(QPaintEvent* e) override;

private:
  class TGVDataLink;
  // The data set the master grid shows (the record view's with DataField).
  TDataSet* ShownDataSet() const;
  TMasterGrid* grid_;
  std::unique_ptr<TGridAttributes> attributes_;
  std::unique_ptr<TGVDataLink> link_;
  std::vector<TSubGrid*> strips_;
  std::unique_ptr<TorvRecordView> record_view_;
  std::unique_ptr<TDataSource> record_source_;
  TDBGridGrouppingPanel* panel_ = nullptr;
  TDataSource* data_source_ = nullptr;
  std::string data_field_;
  TGridBorderStyle border_style_ = gbsNone;
  bool show_groupping_panel_ = false;
  bool loading_ = false;
  bool placed_ = false;
  bool binding_ = false;
};
