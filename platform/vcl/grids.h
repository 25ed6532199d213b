#pragma once
// The grid base of the client's grids: a windowed control that shows a table
// of cells with the platform grid's rules, drawn through the canvas.
//  - Fixed rows and columns (titles, indicators) sit at the top and left and
//    never scroll; the other cells scroll by whole rows and columns: TopRow and
//    LeftCol are the first non-fixed row and column shown, and the scroll bars
//    run over row and column indices, not pixels.
//  - The view is virtual: only the cells inside the client area are drawn
//    (DrawCell is asked for each of them), so a grid of a million rows costs
//    what a grid of one page costs. With VirtualView the grid keeps no
//    per-row storage at all: every row is DefaultRowHeight high.
//  - Each row and column takes its size plus the grid-line width when lines of
//    its kind (fixed or not) are drawn; the line is at its right or bottom.
//  - The current cell (Col, Row) moves by keys, mouse and program; every move
//    asks SelectCell first and a refusal keeps the cell. Selection is the
//    rectangle between an anchor and the current cell (goRangeSelect), or the
//    current row (goRowSelect).
//  - The in-place editor (CreateEditor) is shown over the current cell by F2,
//    Enter, a typed character or a click on the current cell (goEditing); its
//    text comes from GetEditText and goes back through SetEditText when the
//    user presses Enter, leaves the cell or leaves the grid; Esc restores the
//    cell's text. The first change of a cell asks CanEditModify.
//  - With goColSizing / goRowSizing a border in the fixed band is dragged to
//    size a column / row; with goColMoving / goRowMoving a fixed cell is
//    dragged to move its column / row.
//  - Mouse presses, moves and releases reach the MouseDown / MouseMove /
//    MouseUp virtuals with the button and shift state in client coordinates;
//    a double click is a press with ssDouble followed by DblClick.
//  - Right to left (SetRightToLeft) mirrors the columns: the first column is
//    at the right edge of the client area and columns follow leftwards.
//    Cell rectangles, MouseCoord and the painted cells are in the mirrored
//    (screen) form; texts are not mirrored.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/string_list.h"
#include "platform/vcl/canvas.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/edits.h"

class QScrollBar;
class TCustomGrid;

using TGridOptions = uint16_t;
constexpr TGridOptions goFixedVertLine = 1 << 0, goFixedHorzLine = 1 << 1, goVertLine = 1 << 2,
                       goHorzLine = 1 << 3, goRangeSelect = 1 << 4, goDrawFocusSelected = 1 << 5,
                       goRowSizing = 1 << 6, goColSizing = 1 << 7, goRowMoving = 1 << 8, goColMoving = 1 << 9,
                       goEditing = 1 << 10, goTabs = 1 << 11, goRowSelect = 1 << 12,
                       goAlwaysShowEditor = 1 << 13, goThumbTracking = 1 << 14;

using TGridDrawState = uint8_t;
constexpr TGridDrawState gdSelected = 1, gdFocused = 2, gdFixed = 4;

// What a mouse press started.
enum class TGridState : uint8_t { Normal, Selecting, RowSizing, ColSizing, RowMoving, ColMoving };
// Scroll-bar requests (the platform's SB_ codes).
enum TScrollCode : uint8_t { scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom,
                             scEndScroll };

struct TGridCoord {
  int X = 0, Y = 0;
  friend bool operator==(const TGridCoord&, const TGridCoord&) = default;
};
struct TGridRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TGridRect&, const TGridRect&) = default;
};

// The editor the grid shows over its current cell. Navigation keys (Up, Down,
// Page Up/Down, Tab with goTabs, Enter, Esc) go to the grid's KeyDown.
class TInplaceEdit : public TCustomEdit {
public:
  explicit TInplaceEdit(TCustomGrid* grid);
  std::string ClassName() const override { return "TInplaceEdit"; }
  TCustomGrid* Grid() const { return grid_; }
  // Places the editor over the cell rectangle (grid client coordinates);
  // descendants inset it.
  virtual void Move(const TRect& cell);
  // Reloads the text of the grid's current cell.
  virtual void UpdateContents();

protected:
  // The grid's own key handling, for keys the editor hands on.
  void GridKeyDown(uint16_t& key, TShiftState shift);
  void GridKeyPress(char& ch);
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  // The grid sounds what its cell refused.
  void Beep() override;
  void PaintWindow(TCanvas& canvas) override;
  void focusOutEvent(QFocusEvent* e) override;

private:
  friend class TCustomGrid;
  TCustomGrid* grid_;
};

class TCustomGrid : public TWinControl {
public:
  explicit TCustomGrid(TComponent* owner);
  ~TCustomGrid() override;
  std::string ClassName() const override { return "TCustomGrid"; }

  int ColCount() const { return col_count_; }
  int RowCount() const { return row_count_; }
  void SetColCount(int v);
  void SetRowCount(int v);
  int FixedCols() const { return fixed_cols_; }
  int FixedRows() const { return fixed_rows_; }
  void SetFixedCols(int v);
  void SetFixedRows(int v);

  int DefaultColWidth() const { return default_col_width_; }
  int DefaultRowHeight() const { return default_row_height_; }
  // Setting a default drops the sizes of single columns / rows.
  void SetDefaultColWidth(int v);
  void SetDefaultRowHeight(int v);
  int ColWidths(int col) const;
  int RowHeights(int row) const;
  void SetColWidths(int col, int width);
  void SetRowHeights(int row, int height);
  // Whether Tab stops at a column (every column does until told otherwise).
  bool TabStops(int col) const;
  void SetTabStops(int col, bool value);
  int GridLineWidth() const { return grid_line_width_; }
  void SetGridLineWidth(int v);
  bool VirtualView() const { return virtual_view_; }
  void SetVirtualView(bool v);

  TGridOptions Options() const { return options_; }
  void SetOptions(TGridOptions v);
  TScrollStyle ScrollBars() const { return scroll_bars_; }
  void SetScrollBars(TScrollStyle v);
  TColor FixedColor() const { return fixed_color_; }
  void SetFixedColor(TColor v);
  // The grid fills each cell (fixed colour, selection colours) before DrawCell.
  bool DefaultDrawing() const { return default_drawing_; }
  void SetDefaultDrawing(bool v);
  TFont& Font() { return font_; }
  void SetFont(const TFont& f);

  int Col() const { return current_.X; }
  int Row() const { return current_.Y; }
  void SetCol(int v) { FocusCell(v, current_.Y, true); }
  void SetRow(int v) { FocusCell(current_.X, v, true); }
  TGridRect Selection() const;
  void SetSelection(const TGridRect& r);
  int TopRow() const { return top_left_.Y; }
  int LeftCol() const { return top_left_.X; }
  void SetTopRow(int v) { MoveTopLeft(top_left_.X, v); }
  void SetLeftCol(int v) { MoveTopLeft(v, top_left_.Y); }
  // Non-fixed rows / columns wholly inside the client area from TopRow / LeftCol.
  int VisibleRowCount() const;
  int VisibleColCount() const;

  // The cell under a client point; (-1, -1) outside every cell.
  TGridCoord MouseCoord(int x, int y) const;
  // The rectangle of a shown cell (client coordinates, without its lines);
  // empty when the cell is scrolled out or lies outside the grid.
  TRect CellRect(int col, int row) const;
  void InvalidateCell(int col, int row);
  void InvalidateRow(int row);
  void InvalidateCol(int col);
  void InvalidateGrid() { Invalidate(); }
  TRect ClientRect() const override;

  TInplaceEdit* InplaceEditor() const { return editor_; }
  bool EditorMode() const { return editor_mode_; }
  void SetEditorMode(bool v);
  void ShowEditor();
  void HideEditor();
  // Reloads the editor's text from the current cell.
  void InvalidateEditor();

  bool RightToLeft() const { return right_to_left_; }
  void SetRightToLeft(bool v);

  std::function<void(TCustomGrid* sender)> OnTopLeftChanged;
  std::function<void(TCustomGrid* sender)> OnDblClick;
  std::function<void(TCustomGrid* sender, TMouseButton button, TShiftState shift, int x, int y)> OnMouseDown,
      OnMouseUp;
  std::function<void(TCustomGrid* sender, TShiftState shift, int x, int y)> OnMouseMove;

  // The canvas of the paint under way (DrawCell draws on it); null outside.
  TCanvas* Canvas() const { return canvas_; }

protected:
  // Draws one cell; the base draws nothing (DefaultDrawing filled it).
  virtual void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) {}
  // Whether the current cell may move to (col, row); the base allows every move.
  virtual bool SelectCell(int col, int row) { return true; }
  virtual TInplaceEdit* CreateEditor();
  // Whether the editor may show on the current cell.
  virtual bool CanEditShow();
  // Asked before the editor's first change of a cell.
  virtual bool CanEditModify() { return true; }
  virtual std::string GetEditText(int col, int row) { return {}; }
  virtual void SetEditText(int col, int row, std::string_view value) {}
  // Characters the editor takes (0: no limit).
  virtual int GetEditLimit() { return 0; }
  // A key the cell refused (past its limit): the user hears it.
  virtual void Beep();
  virtual void Paint(TCanvas& canvas);
  // Which sizing or moving a press at (x, y) starts; `index` is the column or
  // row concerned.
  virtual void CalcSizingState(int x, int y, TGridState& state, int& index);
  virtual void ColWidthsChanged() {}
  virtual void RowHeightsChanged() {}
  virtual void ColumnMoved(int from, int to) {}
  virtual void RowMoved(int from, int to) {}
  virtual void TopLeftChanged();
  virtual void SizeChanged(int old_col_count, int old_row_count) {}
  // A scroll-bar request (also the wheel, one line per notch).
  virtual void ModifyScrollBar(bool vertical, TScrollCode code, int pos);
  void MoveColumn(int from, int to);
  void MoveRow(int from, int to);
  virtual void DeleteColumn(int col);
  virtual void DeleteRow(int row);
  // Moves the current cell (asking SelectCell); the anchor follows unless
  // the selection is being extended. Shows the cell.
  void FocusCell(int col, int row, bool move_anchor);
  // Writes the editor's text into the cell when the user changed it.
  void UpdateText();
  void UpdateEditor();

  // The mouse, in client coordinates. The base selects, sizes and moves as
  // described above; descendants call it for the grid's own handling.
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void DblClick();
  // A client rectangle of the unmirrored layout in its shown place.
  TRect Mirrored(const TRect& r) const;
  // A grid that scrolls something other than its rows (a data set) keeps the
  // vertical bar itself: it shows it (disabled when there is nothing to
  // scroll) with the range, page and position given; requests on it still
  // reach ModifyScrollBar.
  void SetVertScrollBar(int min, int max, int page, int pos, bool enabled);

  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  bool WantsChars() const override { return (options_ & goEditing) != 0; }
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  // The focus went from the grid or its editor to another control: the
  // editor's text is written back and, unless always shown, it closes.
  virtual void DoExit();

  friend class TInplaceEdit;

private:
  // Client offset of a column's / row's left / top edge when shown; -1 when not.
  int ColLeft(int col) const;
  // A client x of the shown layout in the unmirrored one (and back).
  int LogicalX(int x) const;
  int LogicalEdge(int x) const;
  int RowTop(int row) const;
  int ColStep(int col) const;
  int RowStep(int row) const;
  int FixedWidth() const;
  int FixedHeight() const;
  int MaxTopRow() const;
  int MaxLeftCol() const;
  void MoveTopLeft(int left, int top);
  void ClampInView();
  void FocusLeft(QFocusEvent* e);
  void TakeFocusFromEditor();
  void UpdateScrollBars();
  void PlaceBars();
  void MoveCurrent(int col, int row, bool move_anchor);
  void ResizeStorage();

  int col_count_ = 5, row_count_ = 5;
  int fixed_cols_ = 1, fixed_rows_ = 1;
  int default_col_width_ = 64, default_row_height_ = 24;
  int grid_line_width_ = 1;
  std::vector<int> col_widths_;   // empty: every column has the default width
  std::vector<int> row_heights_;  // likewise, and always empty with VirtualView
  std::vector<char> tab_stops_;   // empty: Tab stops at every column
  bool virtual_view_ = false;
  TGridOptions options_ = goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;
  TScrollStyle scroll_bars_ = ssBoth;
  TColor fixed_color_ = clBtnFace;
  bool default_drawing_ = true;
  TFont font_;
  TGridCoord current_{1, 1}, anchor_{1, 1}, top_left_{1, 1};
  TInplaceEdit* editor_ = nullptr;
  bool editor_mode_ = false;
  std::string edit_original_;  // the cell's text when the editor opened
  QScrollBar* hbar_;
  QScrollBar* vbar_;
  bool updating_bars_ = false;
  TGridState state_ = TGridState::Normal;
  int drag_index_ = -1;  // column or row sized or moved
  int drag_start_ = 0;   // its left / top edge while sizing
  bool pressed_on_current_ = false;
  bool taking_focus_ = false;
  bool right_to_left_ = false;
  bool own_vbar_ = false;
  TCanvas* canvas_ = nullptr;
};

// A grid whose cells the application draws (OnDrawCell) and whose moves it
// may refuse (OnSelectCell).
class TCustomDrawGrid : public TCustomGrid {
public:
  using TCustomGrid::TCustomGrid;
  std::string ClassName() const override { return "TCustomDrawGrid"; }

  std::function<void(TCustomDrawGrid* sender, int col, int row, const TRect& rect, TGridDrawState state)> OnDrawCell;
  std::function<void(TCustomDrawGrid* sender, int col, int row, bool& can_select)> OnSelectCell;
  std::function<void(TCustomDrawGrid* sender, int col, int row, std::string& value)> OnGetEditText;
  std::function<void(TCustomDrawGrid* sender, int col, int row, std::string_view value)> OnSetEditText;
  std::function<void(TCustomDrawGrid* sender, int from, int to)> OnColumnMoved, OnRowMoved;

protected:
  void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;
  bool SelectCell(int col, int row) override;
  std::string GetEditText(int col, int row) override;
  void SetEditText(int col, int row, std::string_view value) override;
  void ColumnMoved(int from, int to) override;
  void RowMoved(int from, int to) override;
};

class TDrawGrid : public TCustomDrawGrid {
public:
  using TCustomDrawGrid::TCustomDrawGrid;
  std::string ClassName() const override { return "TDrawGrid"; }
};

// A grid that keeps a text and an object per cell, drawn and edited as text.
class TStringGrid : public TDrawGrid {
public:
  using TDrawGrid::TDrawGrid;
  std::string ClassName() const override { return "TStringGrid"; }

  std::string Cells(int col, int row) const;
  void SetCells(int col, int row, std::string_view text);
  void* Objects(int col, int row) const;
  void SetObjects(int col, int row, void* object);
  // A column / row as a list of texts with their objects; setting one writes
  // as many cells as the list holds.
  TStringList Cols(int col) const;
  TStringList Rows(int row) const;
  void SetCols(int col, const TStringList& list);
  void SetRows(int row, const TStringList& list);

protected:
  void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;
  std::string GetEditText(int col, int row) override;
  void SetEditText(int col, int row, std::string_view value) override;
  void ColumnMoved(int from, int to) override;
  void RowMoved(int from, int to) override;
  void DeleteColumn(int col) override;
  void DeleteRow(int row) override;

private:
  struct Cell {
    std::string text;
    void* object = nullptr;
  };
  // Rows grow on the first write; unwritten cells are empty.
  std::vector<std::vector<Cell>> cells_;
  const Cell* At(int col, int row) const;
  Cell& Ensure(int col, int row);
};
