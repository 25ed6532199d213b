/*
 * Draws and drives a grid of cells in which the fixed rows and columns stay put and the others
 * scroll from top_left_ on. Qt events are turned into key and mouse calls, and those end mainly in
 * MoveCurrent or MoveTopLeft, which change the state and then refresh scroll bars, editor and
 * picture. One in-place editor lies over the current cell, and its text must be written back
 * before current_ changes. The base grid knows sizes and positions but no contents: the draw grid
 * asks event handlers for them, and the string grid stores a text and an object per cell.
 */
#include "platform/vcl/grids.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "platform/rtl/scope_exit.h"

namespace {
// Thickness of both scroll bars in pixels. ClientRect takes it off and PlaceBars lays the bars out
// with it, so the two have to use the same value.
constexpr int kBar = 16;
// How near a border (pixels) a press in the fixed band starts sizing.
constexpr int kSizingMargin = 3;
// Relies on the function keys having consecutive codes.
constexpr uint16_t VK_F2 = VK_F1 + 1;

// The target index counts after the removal: moving 0 to 2 in {a, b, c, d} first leaves {b, c, d}
// and then gives {b, c, a, d}. A vector that is empty because every entry has its default fails
// the range test and stays empty.
template <class T>
void MoveItem(std::vector<T>& v, int from, int to) {
  if (from < 0 || to < 0 || from >= static_cast<int>(v.size()) || to >= static_cast<int>(v.size())) return;
  T item = std::move(v[from]);
  v.erase(v.begin() + from);
  v.insert(v.begin() + to, std::move(item));
}
}  // namespace

// ---------------------------------------------------------------- editor

TInplaceEdit::TInplaceEdit(TCustomGrid* grid) : TCustomEdit(grid), grid_(grid) {
  // The editor is a child of the grid but no tab stop of its own. It stays hidden until
  // UpdateEditor places it over a cell.
  SetBorderStyle(bsNone);
  SetTabStop(false);
  SetParent(grid);
  Hide();
}

void TInplaceEdit::Move(const TRect& cell) { SetBounds(cell.Left, cell.Top, cell.Width(), cell.Height()); }

// The modified flag is cleared after the text is set, so loading a cell never counts as an edit.
// UpdateText writes back only when that flag is set.
void TInplaceEdit::UpdateContents() {
  MaxLength = grid_->GetEditLimit();
  SetText(grid_->GetEditText(grid_->Col(), grid_->Row()));
  SetModified(false);
  SelectAll();
}

void TInplaceEdit::GridKeyDown(uint16_t& key, TShiftState shift) { grid_->KeyDown(key, shift); }
void TInplaceEdit::GridKeyPress(char& ch) { grid_->KeyPress(ch); }

// Keys that move between cells or open and close the editor go to the grid; the others edit the
// text. Left, Right and plain Home and End therefore move the caret, while Ctrl+Home and Ctrl+End
// move the current cell. A key set to 0 has been consumed.
void TInplaceEdit::KeyDown(uint16_t& key, TShiftState shift) {
  switch (key) {
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_F2:
      grid_->KeyDown(key, shift);
      return;
    // Without goTabs the key is left unconsumed and the edit's own handling is skipped as well.
    case VK_TAB:
      if (grid_->Options() & goTabs) grid_->KeyDown(key, shift);
      return;
    case VK_HOME:
    case VK_END:
      if (shift & ssCtrl) {
        grid_->KeyDown(key, shift);
        return;
      }
      break;
    default:
      break;
  }
  // The first change of the cell's text asks the grid whether it may change.
  const bool changes = key == VK_BACK || key == VK_DELETE || ((shift & ssCtrl) && (key == 'X' || key == 'V'));
  // Once the text is modified the grid is not asked again, until UpdateContents or UpdateText
  // clears the flag.
  if (changes && !Modified() && !grid_->CanEditModify()) {
    key = 0;
    return;
  }
  TCustomEdit::KeyDown(key, shift);
}

// Typed characters are put to the same test as the deleting keys. TCustomGrid::KeyPress sets the
// modified flag before it calls this, because it has asked already.
void TInplaceEdit::KeyPress(char& ch) {
  if (!Modified() && !grid_->CanEditModify()) {
    ch = 0;
    return;
  }
  TCustomEdit::KeyPress(ch);
}

void TInplaceEdit::Beep() { grid_->Beep(); }

// The editor holds the Qt focus itself, so the grid would not otherwise learn that the user has
// left. FocusLeft decides whether this is an exit or just a step back to the grid.
void TInplaceEdit::focusOutEvent(QFocusEvent* e) {
  TCustomEdit::focusOutEvent(e);
  grid_->FocusLeft(e);
}

// The background is filled even for an editor without a colour, since the cell's text may be
// painted underneath.
void TInplaceEdit::PaintWindow(TCanvas& canvas) {
  TRect c = ClientRect();
  canvas.FillRect(c, Color() == clNone ? clWindow : Color());
  PaintText(canvas, c);
}

// ---------------------------------------------------------------- grid

void TCustomGrid::Beep() { QApplication::beep(); }

TCustomGrid::TCustomGrid(TComponent* owner)
    : TWinControl(owner), hbar_(new QScrollBar(Qt::Horizontal, this)), vbar_(new QScrollBar(Qt::Vertical, this)) {
  SetColor(clWindow);
  setFocusPolicy(Qt::StrongFocus);
  // Moves must arrive with no button held too: MouseMove uses them to show the sizing cursor over
  // a border.
  setMouseTracking(true);
  for (QScrollBar* bar : {hbar_, vbar_}) {
    // A click on a bar must not take the focus, or FocusLeft would treat scrolling as an exit and
    // close the editor.
    bar->setFocusPolicy(Qt::NoFocus);
    bar->hide();
    // A request moves the grid; the bar then shows where the grid went.
    QObject::connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar](int action) {
      GuardEvent([&] {
        if (updating_bars_) return;
        const bool vertical = bar == vbar_;
        TScrollCode code;
        switch (action) {
          case QAbstractSlider::SliderSingleStepAdd: code = scLineDown; break;
          case QAbstractSlider::SliderSingleStepSub: code = scLineUp; break;
          case QAbstractSlider::SliderPageStepAdd: code = scPageDown; break;
          case QAbstractSlider::SliderPageStepSub: code = scPageUp; break;
          case QAbstractSlider::SliderToMinimum: code = scTop; break;
          case QAbstractSlider::SliderToMaximum: code = scBottom; break;
          // Without goThumbTracking a drag gives scTrack, which leaves the grid where it is. The
          // move is then made by the sliderReleased handler below.
          case QAbstractSlider::SliderMove: code = (options_ & goThumbTracking) ? scPosition : scTrack; break;
          default: return;
        }
        // The bar shows where the grid went, also when the move raised.
        TScopeExit show([&] {
          // During an untracked drag the thumb must stay under the mouse, so it is not put back. A
          // vertical bar run by SetVertScrollBar has a range of its own, in which top_left_.Y
          // means nothing.
          if (code != scTrack && !(vertical && own_vbar_)) {
            // setSliderPosition can itself trigger a SliderMove action. The flag keeps that from
            // coming back here as a new request.
            updating_bars_ = true;
            bar->setSliderPosition(vertical ? top_left_.Y : top_left_.X);
            updating_bars_ = false;
          }
        });
        // Qt sends actionTriggered before value() changes, so the requested place is read from
        // sliderPosition().
        ModifyScrollBar(vertical, code, bar->sliderPosition());
      });
    });
    QObject::connect(bar, &QAbstractSlider::sliderReleased, this, [this, bar] {
      GuardEvent([&] {
        if (updating_bars_ || (options_ & goThumbTracking)) return;
        // UpdateScrollBars leaves such a bar alone, so its position is only passed on.
        if (bar == vbar_ && own_vbar_) {
          ModifyScrollBar(true, scPosition, bar->sliderPosition());
          return;
        }
        ModifyScrollBar(bar == vbar_, scPosition, bar->sliderPosition());
        // Needed even when the view did not move: MoveTopLeft then returns early, and the thumb
        // would stay where it was dropped.
        UpdateScrollBars();
      });
    });
  }
}

TCustomGrid::~TCustomGrid() { BeginDestroy(); }

// isVisibleTo asks whether a bar would show if the grid did, so the geometry is right before the
// window is shown. A grid of 200 by 100 with only the vertical bar has a client area of 184 by
// 100.
TRect TCustomGrid::ClientRect() const {
  TRect r{0, 0, Width(), Height()};
  if (vbar_->isVisibleTo(this)) r.Right -= kBar;
  if (hbar_->isVisibleTo(this)) r.Bottom -= kBar;
  return r;
}

// ---- sizes

int TCustomGrid::ColWidths(int col) const {
  // The vector stays empty until a column gets a width of its own; an index outside it reads the
  // default.
  if (col >= 0 && col < static_cast<int>(col_widths_.size())) return col_widths_[col];
  return default_col_width_;
}

int TCustomGrid::RowHeights(int row) const {
  if (row >= 0 && row < static_cast<int>(row_heights_.size())) return row_heights_[row];
  return default_row_height_;
}

void TCustomGrid::SetColWidths(int col, int width) {
  if (col < 0 || col >= col_count_ || width < 0 || ColWidths(col) == width) return;
  // The first individual width fills the vector for all columns, so that the others keep the width
  // they had.
  if (col_widths_.empty()) col_widths_.assign(col_count_, default_col_width_);
  col_widths_[col] = width;
  ColWidthsChanged();
  UpdateScrollBars();
  UpdateEditor();
  Invalidate();
}

// A column outside the vector counts as a stop, so an empty vector means that Tab stops at every
// column.
bool TCustomGrid::TabStops(int col) const {
  return col < 0 || col >= static_cast<int>(tab_stops_.size()) || tab_stops_[col];
}

void TCustomGrid::SetTabStops(int col, bool value) {
  if (col < 0 || col >= col_count_ || TabStops(col) == value) return;
  if (tab_stops_.empty()) tab_stops_.assign(col_count_, 1);
  tab_stops_[col] = value;
}

void TCustomGrid::SetRowHeights(int row, int height) {
  // A virtual view has one height for all rows: individual heights are refused here and dropped by
  // SetVirtualView.
  if (virtual_view_ || row < 0 || row >= row_count_ || height < 0 || RowHeights(row) == height) return;
  if (row_heights_.empty()) row_heights_.assign(row_count_, default_row_height_);
  row_heights_[row] = height;
  RowHeightsChanged();
  UpdateScrollBars();
  UpdateEditor();
  Invalidate();
}

// A new default replaces the individual widths as well. Emptying the vector makes ColWidths fall
// back to it for every column.
void TCustomGrid::SetDefaultColWidth(int v) {
  default_col_width_ = std::max(0, v);
  col_widths_.clear();
  ColWidthsChanged();
  UpdateScrollBars();
  UpdateEditor();
  Invalidate();
}

void TCustomGrid::SetDefaultRowHeight(int v) {
  default_row_height_ = std::max(0, v);
  row_heights_.clear();
  RowHeightsChanged();
  UpdateScrollBars();
  UpdateEditor();
  Invalidate();
}

void TCustomGrid::SetGridLineWidth(int v) {
  grid_line_width_ = std::max(0, v);
  UpdateScrollBars();
  UpdateEditor();
  Invalidate();
}

void TCustomGrid::SetVirtualView(bool v) {
  virtual_view_ = v;
  if (v) row_heights_.clear();
  UpdateScrollBars();
  Invalidate();
}

// Run this after the counts have changed. Empty vectors stay empty, which keeps their meaning of
// "all default"; filled ones must match the count, because the setters index them with any column
// or row below it.
void TCustomGrid::ResizeStorage() {
  if (!col_widths_.empty()) col_widths_.resize(col_count_, default_col_width_);
  if (!tab_stops_.empty()) tab_stops_.resize(col_count_, 1);
  if (!row_heights_.empty()) row_heights_.resize(row_count_, default_row_height_);
}

// A grid keeps at least one column, and at least one that is not fixed. Going from 10 to 4 columns
// with 1 fixed and column 9 current makes column 3 current: clamp(9, 1, 3).
void TCustomGrid::SetColCount(int v) {
  v = std::max(v, 1);
  if (v == col_count_) return;
  const int old_cols = col_count_;
  col_count_ = v;
  if (fixed_cols_ >= v) fixed_cols_ = v - 1;
  ResizeStorage();
  // The new count is already in place here, and the old one is passed along. The current cell and
  // the view are clamped only afterwards.
  SizeChanged(old_cols, row_count_);
  // The current cell and the view stay inside the grid.
  const int last = std::max(col_count_ - 1, fixed_cols_);
  current_.X = std::clamp(current_.X, fixed_cols_, last);
  anchor_.X = std::clamp(anchor_.X, fixed_cols_, last);
  top_left_.X = std::clamp(top_left_.X, fixed_cols_, std::max(MaxLeftCol(), fixed_cols_));
  UpdateScrollBars();
  UpdateEditor();
  Invalidate();
}

void TCustomGrid::SetRowCount(int v) {
  v = std::max(v, 1);
  if (v == row_count_) return;
  const int old_rows = row_count_;
  row_count_ = v;
  if (fixed_rows_ >= v) fixed_rows_ = v - 1;
  // The heights must have their new length before the MaxTopRow call below adds them up.
  ResizeStorage();
  SizeChanged(col_count_, old_rows);
  const int last = std::max(row_count_ - 1, fixed_rows_);
  current_.Y = std::clamp(current_.Y, fixed_rows_, last);
  anchor_.Y = std::clamp(anchor_.Y, fixed_rows_, last);
  top_left_.Y = std::clamp(top_left_.Y, fixed_rows_, std::max(MaxTopRow(), fixed_rows_));
  UpdateScrollBars();
  UpdateEditor();
  Invalidate();
}

void TCustomGrid::SetFixedCols(int v) {
  // A value outside the range is ignored rather than clamped, so one scrolling column is left at
  // least.
  if (v < 0 || v >= col_count_ || v == fixed_cols_) return;
  fixed_cols_ = v;
  // The current cell, the anchor and the view may not lie in the fixed band, so a wider band
  // pushes them right. A narrower one moves none of them here.
  current_.X = std::max(current_.X, v);
  anchor_.X = std::max(anchor_.X, v);
  top_left_.X = std::max(top_left_.X, v);
  UpdateScrollBars();
  UpdateEditor();
  Invalidate();
}

void TCustomGrid::SetFixedRows(int v) {
  if (v < 0 || v >= row_count_ || v == fixed_rows_) return;
  fixed_rows_ = v;
  current_.Y = std::max(current_.Y, v);
  anchor_.Y = std::max(anchor_.Y, v);
  top_left_.Y = std::max(top_left_.Y, v);
  UpdateScrollBars();
  UpdateEditor();
  Invalidate();
}

void TCustomGrid::SetOptions(TGridOptions v) {
  if (v == options_) return;
  // Stored before the calls below, because CanEditShow and the cell positions read it.
  options_ = v;
  if (!(v & goEditing)) HideEditor();
  if (v & goRowSelect) {
    HideEditor();
    // Row select has no range. With the anchor on the current cell, an old range does not come
    // back when the option is turned off again.
    anchor_ = current_;
  }
  if ((v & goAlwaysShowEditor) && (v & goEditing) && !(v & goRowSelect)) ShowEditor();
  UpdateScrollBars();
  UpdateEditor();
  Invalidate();
}

void TCustomGrid::SetScrollBars(TScrollStyle v) {
  scroll_bars_ = v;
  UpdateScrollBars();
}

void TCustomGrid::SetFixedColor(TColor v) {
  fixed_color_ = v;
  Invalidate();
}

void TCustomGrid::SetDefaultDrawing(bool v) {
  default_drawing_ = v;
  Invalidate();
}

void TCustomGrid::SetFont(const TFont& f) {
  font_ = f;
  // An editor that does not exist yet gets the font from ShowEditor.
  if (editor_) editor_->Font() = f;
  Invalidate();
}

// ---- geometry

int TCustomGrid::ColStep(int col) const {
  // The step is the distance to the next column: the width plus the line after it, if lines are on
  // for that band. A width of 64 with a line of 1 steps 65, or 64 without lines. Positions add up
  // steps, while cell rectangles use the bare width.
  const bool lines = (options_ & (col < fixed_cols_ ? goFixedVertLine : goVertLine)) != 0;
  return ColWidths(col) + (lines ? grid_line_width_ : 0);
}

int TCustomGrid::RowStep(int row) const {
  const bool lines = (options_ & (row < fixed_rows_ ? goFixedHorzLine : goHorzLine)) != 0;
  return RowHeights(row) + (lines ? grid_line_width_ : 0);
}

int TCustomGrid::FixedWidth() const {
  int w = 0;
  for (int c = 0; c < fixed_cols_; ++c) w += ColStep(c);
  return w;
}

int TCustomGrid::FixedHeight() const {
  int h = 0;
  for (int r = 0; r < fixed_rows_; ++r) h += RowStep(r);
  return h;
}

// Gives the left edge before mirroring, or -1 for a column that is not shown. With one fixed
// column of 40, others of 64, lines of 1 and top_left_.X at 3, column 3 starts at 41 and column 4
// at 106; column 2 is scrolled out and gives -1.
int TCustomGrid::ColLeft(int col) const {
  if (col < 0 || col >= col_count_) return -1;
  int x = 0;
  if (col < fixed_cols_) {
    for (int c = 0; c < col; ++c) x += ColStep(c);
    return x;
  }
  if (col < top_left_.X) return -1;
  x = FixedWidth();
  const int right = ClientRect().Right;
  // Starting at the first scrolled column and stopping at the right edge ties the cost to what is
  // shown, not to the size of the grid.
  for (int c = top_left_.X; c < col; ++c) {
    x += ColStep(c);
    if (x >= right) return -1;
  }
  return x < right ? x : -1;
}

// Works as ColLeft does, but a row's position is the same in a right-to-left grid.
int TCustomGrid::RowTop(int row) const {
  if (row < 0 || row >= row_count_) return -1;
  int y = 0;
  if (row < fixed_rows_) {
    for (int r = 0; r < row; ++r) y += RowStep(r);
    return y;
  }
  if (row < top_left_.Y) return -1;
  y = FixedHeight();
  const int bottom = ClientRect().Bottom;
  for (int r = top_left_.Y; r < row; ++r) {
    y += RowStep(r);
    if (y >= bottom) return -1;
  }
  return y < bottom ? y : -1;
}

// An empty rectangle means that the cell is not shown, and callers test for that. The rectangle
// leaves out the grid lines and may reach past the client area when the cell is partly cut off.
TRect TCustomGrid::CellRect(int col, int row) const {
  const int x = ColLeft(col), y = RowTop(row);
  if (x < 0 || y < 0) return {};
  return Mirrored({x, y, x + ColWidths(col), y + RowHeights(row)});
}

void TCustomGrid::SetRightToLeft(bool v) {
  if (v == right_to_left_) return;
  right_to_left_ = v;
  UpdateEditor();
  Invalidate();
}

// Pixels 0 to 99 of a client area 100 wide map to 99 to 0, hence the - 1. An edge at 0 maps to 100
// instead.
int TCustomGrid::LogicalX(int x) const { return right_to_left_ ? ClientRect().Right - 1 - x : x; }

// Borders lie between pixels: the mirrored one of an edge is taken from the right.
int TCustomGrid::LogicalEdge(int x) const { return right_to_left_ ? ClientRect().Right - x : x; }

// Left and right change places so that the width stays positive: 10 to 50 in a width of 100
// becomes 50 to 90. Layout is worked out from left to right everywhere and passes through here
// last.
TRect TCustomGrid::Mirrored(const TRect& r) const {
  if (!right_to_left_) return r;
  const int right = ClientRect().Right;
  return {right - r.Right, r.Top, right - r.Left, r.Bottom};
}

TGridCoord TCustomGrid::MouseCoord(int x, int y) const {
  const TRect client = ClientRect();
  if (x < 0 || y < 0 || x >= client.Right || y >= client.Bottom) return {-1, -1};
  x = LogicalX(x);
  // Walks the fixed cells and then jumps to the first scrolled one, as painting does. The line
  // after a cell belongs to it: with steps of 65, position 64 is still in cell 0 and position 65
  // is in cell 1.
  auto find = [](int pos, int fixed, int first, int count, int limit, auto step) {
    int edge = 0;
    for (int i = 0; i < fixed; ++i) {
      edge += step(i);
      if (pos < edge) return i;
    }
    for (int i = first; i < count && edge < limit; ++i) {
      edge += step(i);
      if (pos < edge) return i;
    }
    return -1;
  };
  const int col = find(x, fixed_cols_, top_left_.X, col_count_, client.Right, [this](int c) { return ColStep(c); });
  const int row = find(y, fixed_rows_, top_left_.Y, row_count_, client.Bottom, [this](int r) { return RowStep(r); });
  // A miss on one axis voids both, so a caller need test only one of them for "no cell".
  if (col < 0 || row < 0) return {-1, -1};
  return {col, row};
}

// Counts the rows that show whole. Rows of 20 with lines of 1 in a room of 62 make 3, since only
// the last line falls outside (63 - 1); a room of 60 makes 2. The result can be 0, so paging takes
// at least 1.
int TCustomGrid::VisibleRowCount() const {
  const int room = ClientRect().Bottom - FixedHeight();
  int n = 0, used = 0;
  for (int r = top_left_.Y; r < row_count_; ++r) {
    used += RowStep(r);
    // The line under the last row may fall outside.
    if (used - grid_line_width_ > room && used > room) break;
    ++n;
  }
  return n;
}

int TCustomGrid::VisibleColCount() const {
  const int room = ClientRect().Right - FixedWidth();
  int n = 0, used = 0;
  for (int c = top_left_.X; c < col_count_; ++c) {
    used += ColStep(c);
    if (used - grid_line_width_ > room && used > room) break;
    ++n;
  }
  return n;
}

// The greatest top row that still fills the client area with the last rows.
int TCustomGrid::MaxTopRow() const {
  const int room = ClientRect().Bottom - FixedHeight();
  int top = row_count_, used = 0;
  // Adds rows from the end while they fit. With 100 rows of 20, lines of 1, one fixed row and a
  // room of 105, five rows fit and the result is 95. If all rows fit, the loop ends at
  // fixed_rows_, which UpdateScrollBars reads as "nothing to scroll".
  while (top > fixed_rows_) {
    const int step = RowStep(top - 1);
    if (used + step - grid_line_width_ > room && used + step > room) break;
    used += step;
    --top;
  }
  // When not even the last row fits, top is still row_count_, and the clamp brings it back to that
  // last row.
  return std::clamp(top, fixed_rows_, std::max(fixed_rows_, row_count_ - 1));
}

int TCustomGrid::MaxLeftCol() const {
  const int room = ClientRect().Right - FixedWidth();
  int left = col_count_, used = 0;
  while (left > fixed_cols_) {
    const int step = ColStep(left - 1);
    if (used + step - grid_line_width_ > room && used + step > room) break;
    used += step;
    --left;
  }
  return std::clamp(left, fixed_cols_, std::max(fixed_cols_, col_count_ - 1));
}

// ---- invalidation

void TCustomGrid::InvalidateCell(int col, int row) {
  // A cell that is scrolled out has an empty rectangle and asks for no repaint.
  const TRect r = CellRect(col, row);
  if (r.Width() > 0 || r.Height() > 0)
    update(r.Left, r.Top, r.Width() + grid_line_width_, r.Height() + grid_line_width_);
}

void TCustomGrid::InvalidateRow(int row) {
  const int y = RowTop(row);
  if (y >= 0) update(0, y, Width(), RowStep(row));
}

void TCustomGrid::InvalidateCol(int col) {
  const int x = ColLeft(col);
  if (x < 0) return;
  // Mirrored with the line included, since in a right-to-left grid the line lies on the column's
  // left side.
  const TRect r = Mirrored({x, 0, x + ColStep(col), Height()});
  update(r.Left, 0, r.Width(), Height());
}

// ---- scrolling

void TCustomGrid::MoveTopLeft(int left, int top) {
  // Callers may pass any target: it is held between the first scrolling cell and the last useful
  // start of the view.
  left = std::clamp(left, fixed_cols_, std::max(fixed_cols_, MaxLeftCol()));
  top = std::clamp(top, fixed_rows_, std::max(fixed_rows_, MaxTopRow()));
  // Also ends the mutual calls between this method and UpdateScrollBars, which comes back here
  // when the view lies past its end.
  if (left == top_left_.X && top == top_left_.Y) return;
  top_left_ = {left, top};
  TopLeftChanged();
  UpdateScrollBars();
  UpdateEditor();
  Invalidate();
}

void TCustomGrid::TopLeftChanged() {
  if (OnTopLeftChanged) OnTopLeftChanged(this);
}

// Turns a scroll request into a new first row or column without checking its range, because
// MoveTopLeft clamps it. A page up from row 3 with a page of 10 asks for -7 and lands on the first
// scrolling row. The position counts for scPosition alone.
void TCustomGrid::ModifyScrollBar(bool vertical, TScrollCode code, int pos) {
  const int at = vertical ? top_left_.Y : top_left_.X;
  // At least 1, so that paging still moves when no row fits whole.
  const int page = std::max(1, vertical ? VisibleRowCount() : VisibleColCount());
  const int first = vertical ? fixed_rows_ : fixed_cols_;
  const int last = vertical ? MaxTopRow() : MaxLeftCol();
  int to = at;
  switch (code) {
    case scLineUp: to = at - 1; break;
    case scLineDown: to = at + 1; break;
    case scPageUp: to = at - page; break;
    case scPageDown: to = at + page; break;
    case scTop: to = first; break;
    case scBottom: to = last; break;
    case scPosition: to = pos; break;
    case scTrack:
    case scEndScroll: return;
  }
  if (vertical)
    MoveTopLeft(top_left_.X, to);
  else
    MoveTopLeft(to, top_left_.Y);
}

void TCustomGrid::UpdateScrollBars() {
  if (updating_bars_) return;
  // While this is set, the bars' signals are ignored and a nested call returns at once, so nobody
  // acts on half-set ranges.
  updating_bars_ = true;
  // Which bars show depends on the room the other one leaves: settle twice.
  const bool want_h = scroll_bars_ == ssHorizontal || scroll_bars_ == ssBoth;
  const bool want_v = scroll_bars_ == ssVertical || scroll_bars_ == ssBoth;
  // The horizontal bar is judged first, with the vertical one as it stood. If the vertical bar
  // then appears and takes 16 pixels of width, columns that just fitted no longer do, and the
  // second pass shows the horizontal bar too.
  for (int pass = 0; pass < 2; ++pass) {
    hbar_->setVisible(want_h && MaxLeftCol() > fixed_cols_);
    if (!own_vbar_) vbar_->setVisible(want_v && MaxTopRow() > fixed_rows_);
  }
  hbar_->setRange(fixed_cols_, std::max(fixed_cols_, MaxLeftCol()));
  hbar_->setPageStep(std::max(1, VisibleColCount()));
  hbar_->setValue(top_left_.X);
  // A bar run by SetVertScrollBar keeps the range its caller gave it; the row count must not
  // overwrite it.
  if (!own_vbar_) {
    vbar_->setRange(fixed_rows_, std::max(fixed_rows_, MaxTopRow()));
    vbar_->setPageStep(std::max(1, VisibleRowCount()));
    vbar_->setValue(top_left_.Y);
  }
  PlaceBars();
  // Cleared before the correction below, because MoveTopLeft calls this method again and would
  // otherwise find it locked.
  updating_bars_ = false;
  // A grown client area may leave the view past its end.
  const int left = std::min(top_left_.X, std::max(fixed_cols_, MaxLeftCol()));
  const int top = std::min(top_left_.Y, std::max(fixed_rows_, MaxTopRow()));
  if (left != top_left_.X || top != top_left_.Y) MoveTopLeft(left, top);
}

// From this call on the caller runs the vertical bar, and the grid no longer derives its range or
// visibility from the rows.
void TCustomGrid::SetVertScrollBar(int min, int max, int page, int pos, bool enabled) {
  const bool shown = vbar_->isVisibleTo(this);
  own_vbar_ = true;
  updating_bars_ = true;
  // The range ends where the last page begins: 0 to 99 with a page of 10 lets the thumb go from 0
  // to 90.
  vbar_->setRange(min, std::max(min, max - std::max(page, 1) + 1));
  vbar_->setPageStep(std::max(page, 1));
  vbar_->setValue(pos);
  vbar_->setEnabled(enabled);
  vbar_->setVisible(true);
  updating_bars_ = false;
  // A bar that has just appeared narrows the client area, so the horizontal bar has to be worked
  // out again.
  if (!shown) UpdateScrollBars();
  else PlaceBars();
}

// Each bar stops short of the other, which leaves a corner for paintEvent to fill. Raising them
// keeps them above the editor, whose cell may reach past the client area.
void TCustomGrid::PlaceBars() {
  const bool h = hbar_->isVisibleTo(this), v = vbar_->isVisibleTo(this);
  hbar_->setGeometry(0, Height() - kBar, Width() - (v ? kBar : 0), kBar);
  vbar_->setGeometry(Width() - kBar, 0, kBar, Height() - (h ? kBar : 0));
  hbar_->raise();
  vbar_->raise();
}

// Scrolls the least that shows the current cell whole.
void TCustomGrid::ClampInView() {
  int left = top_left_.X, top = top_left_.Y;
  if (current_.X >= fixed_cols_) {
    if (current_.X < left) left = current_.X;
    else {
      // Drops columns on the left until the current one fits. With a room of 200, steps of 65 and
      // lines of 1, going from view start 1 to column 4 needs 260; dropping column 1 leaves 195,
      // so the view starts at 2. A column wider than the room becomes the first one, so its
      // beginning shows.
      const int room = ClientRect().Right - FixedWidth();
      int used = 0;
      for (int c = left; c <= current_.X; ++c) used += ColStep(c);
      while (left < current_.X && used - grid_line_width_ > room) used -= ColStep(left++);
    }
  }
  if (current_.Y < top) top = current_.Y;
  else {
    const int room = ClientRect().Bottom - FixedHeight();
    int used = 0;
    for (int r = top; r <= current_.Y; ++r) used += RowStep(r);
    while (top < current_.Y && used - grid_line_width_ > room) used -= RowStep(top++);
  }
  MoveTopLeft(left, top);
}

// ---- current cell and selection

TGridRect TCustomGrid::Selection() const {
  // Row select covers the data columns of the current row, whatever the anchor is. Otherwise the
  // range runs between anchor and current cell, which may lie in either order.
  if (options_ & goRowSelect) return {fixed_cols_, current_.Y, col_count_ - 1, current_.Y};
  return {std::min(anchor_.X, current_.X), std::min(anchor_.Y, current_.Y), std::max(anchor_.X, current_.X),
          std::max(anchor_.Y, current_.Y)};
}

// The top-left cell becomes the anchor and the bottom-right one the current cell. Without
// goRangeSelect only the top-left cell is taken. SelectCell can be asked once for each corner.
void TCustomGrid::SetSelection(const TGridRect& r) {
  MoveCurrent(r.Left, r.Top, true);
  if (!(options_ & goRangeSelect)) return;
  anchor_ = {r.Left, r.Top};
  MoveCurrent(r.Right, r.Bottom, false);
}

// Keyboard, mouse and SetSelection all change the current cell through here. A target that is
// fixed or outside the grid is ignored. With move_anchor false the anchor stays behind and the
// range grows from it.
void TCustomGrid::MoveCurrent(int col, int row, bool move_anchor) {
  if (col < fixed_cols_ || row < fixed_rows_ || col >= col_count_ || row >= row_count_) return;
  if (col == current_.X && row == current_.Y) {
    // Moving to the cell that is already current does not ask SelectCell; it only collapses a
    // range.
    if (move_anchor && !(anchor_ == current_)) {
      anchor_ = current_;
      Invalidate();
    }
    return;
  }
  // Asked before anything changes, so a refusal leaves cell, range and editor as they were.
  if (!SelectCell(col, row)) return;
  // UpdateText stores into current_, so it must run before current_ changes. Otherwise the typed
  // text would land in the new cell.
  UpdateText();
  if (!(options_ & goAlwaysShowEditor)) HideEditor();
  current_ = {col, row};
  if (move_anchor || !(options_ & goRangeSelect)) anchor_ = current_;
  // Scroll first: the editor is placed by CellRect, which is empty for a cell out of view.
  ClampInView();
  Invalidate();
  if (options_ & goAlwaysShowEditor) {
    // The open editor stays and loads the new cell's text, which is why the old text had to be
    // written back above.
    if (editor_mode_) InvalidateEditor();
    else ShowEditor();
  }
}

void TCustomGrid::FocusCell(int col, int row, bool move_anchor) { MoveCurrent(col, row, move_anchor); }

// ---- editor

TInplaceEdit* TCustomGrid::CreateEditor() { return new TInplaceEdit(this); }

// Row select rules the editor out even when goEditing is set.
bool TCustomGrid::CanEditShow() {
  return (options_ & goEditing) && !(options_ & goRowSelect) && current_.X >= fixed_cols_ &&
         current_.Y >= fixed_rows_;
}

void TCustomGrid::SetEditorMode(bool v) {
  if (v)
    ShowEditor();
  else
    HideEditor();
}

void TCustomGrid::ShowEditor() {
  if (!CanEditShow()) return;
  // Made on first use and kept from then on; hiding it does not destroy it.
  if (!editor_) {
    editor_ = CreateEditor();
    editor_->Font() = font_;
  }
  // Contents are loaded only on opening, so a call while the editor is open keeps what the user
  // has typed. The text loaded here is what Escape brings back.
  if (!editor_mode_) {
    editor_mode_ = true;
    editor_->UpdateContents();
    edit_original_ = editor_->Text();
  }
  UpdateEditor();
}

void TCustomGrid::HideEditor() {
  if (!editor_mode_) return;
  // Must come while editor_mode_ is still true, since UpdateText does nothing without it.
  UpdateText();
  // Cleared before the focus moves, so that focusInEvent does not send it back to the editor.
  editor_mode_ = false;
  TakeFocusFromEditor();
  if (editor_) editor_->Hide();
  InvalidateCell(current_.X, current_.Y);
}

// Reloads the editor from the cell and discards unsaved typing. MoveCurrent writes the text back
// first, and SetCells calls this only for an unmodified editor.
void TCustomGrid::InvalidateEditor() {
  if (!editor_mode_ || !editor_) return;
  editor_->UpdateContents();
  edit_original_ = editor_->Text();
  UpdateEditor();
}

// Places the editor over the current cell, hidden while the cell is scrolled out.
void TCustomGrid::UpdateEditor() {
  if (!editor_) return;
  const TRect r = CellRect(current_.X, current_.Y);
  // For a cell scrolled out of view the editor is hidden but editor_mode_ stays set, so its text
  // survives until the cell comes back.
  if (!editor_mode_ || r.Width() <= 0 || r.Height() <= 0) {
    TakeFocusFromEditor();
    editor_->Hide();
    return;
  }
  editor_->Move(r);
  editor_->Show();
  editor_->BringToFront();
  // Back in view, the editor takes the keys again.
  if (Focused() && !taking_focus_ && editor_->CanFocus()) editor_->SetFocus();
}

// The grid takes the focus before the editor goes (hiding it would hand the
// focus on to the next control), without handing it back to the editor.
void TCustomGrid::TakeFocusFromEditor() {
  if (!editor_ || !editor_->Focused() || !CanFocus()) return;
  taking_focus_ = true;
  SetFocus();
  taking_focus_ = false;
}

void TCustomGrid::UpdateText() {
  if (!editor_mode_ || !editor_ || !editor_->Modified()) return;
  // Cleared before the text is handed over, so a handler that leads back here does not store it
  // twice. It also lets TStringGrid::SetCells reload the editor with what was stored.
  editor_->SetModified(false);
  SetEditText(current_.X, current_.Y, editor_->Text());
}

// ---- rows and columns moved or deleted

void TCustomGrid::MoveColumn(int from, int to) {
  if (from == to || from < fixed_cols_ || to < fixed_cols_ || from >= col_count_ || to >= col_count_) return;
  // Closes the editor while the indices still name the old places, so its text goes to the cell it
  // was typed in.
  HideEditor();
  MoveItem(col_widths_, from, to);
  MoveItem(tab_stops_, from, to);
  // The base grid moves only its own widths and tab stops; the string grid moves its cells in
  // response to this call.
  ColumnMoved(from, to);
  Invalidate();
}

void TCustomGrid::MoveRow(int from, int to) {
  if (from == to || from < fixed_rows_ || to < fixed_rows_ || from >= row_count_ || to >= row_count_) return;
  HideEditor();
  MoveItem(row_heights_, from, to);
  RowMoved(from, to);
  Invalidate();
}

void TCustomGrid::DeleteColumn(int col) {
  if (col < 0 || col >= col_count_ || col_count_ <= 1) return;
  HideEditor();
  if (!col_widths_.empty()) col_widths_.erase(col_widths_.begin() + col);
  SetColCount(col_count_ - 1);
}

void TCustomGrid::DeleteRow(int row) {
  if (row < 0 || row >= row_count_ || row_count_ <= 1) return;
  HideEditor();
  // The height is removed at its own index first. SetRowCount alone would only cut the last one
  // off, and the rows below would keep the wrong heights.
  if (!row_heights_.empty()) row_heights_.erase(row_heights_.begin() + row);
  SetRowCount(row_count_ - 1);
}

// ---- painting

void TCustomGrid::Paint(TCanvas& canvas) {
  const TRect client = ClientRect();
  const TRect clip = canvas.ClipRect();
  const TGridRect sel = Selection();
  // The editor's focus counts as the grid's own, so the selection looks the same while the user
  // types.
  const bool focused = Focused() || (editor_ && editor_->Focused());
  canvas.FillRect(client, Color());
  // Rows and columns shown: the fixed ones, then from the top-left cell on
  // while they start inside the client area.
  auto shown = [](int fixed, int first, int count, int limit, auto step) {
    std::vector<std::pair<int, int>> out;  // index, start
    int pos = 0;
    for (int i = 0; i < fixed && pos < limit; ++i) {
      out.emplace_back(i, pos);
      pos += step(i);
    }
    for (int i = first; i < count && pos < limit; ++i) {
      out.emplace_back(i, pos);
      pos += step(i);
    }
    return out;
  };
  // The list holds each shown column with its left edge before mirroring, so that cells and lines
  // below use the same positions.
  const auto cols = shown(fixed_cols_, top_left_.X, col_count_, client.Right, [this](int c) { return ColStep(c); });
  const auto rows = shown(fixed_rows_, top_left_.Y, row_count_, client.Bottom, [this](int r) { return RowStep(r); });
  for (auto [row, y] : rows) {
    const int h = RowHeights(row);
    // Cells outside the clip are skipped, so repainting one changed cell does not draw the others.
    if (y >= clip.Bottom || y + RowStep(row) <= clip.Top) continue;
    for (auto [col, x] : cols) {
      const int w = ColWidths(col);
      const TRect r = Mirrored({x, y, x + w, y + h});
      const TRect step = Mirrored({x, y, x + ColStep(col), y + h});
      if (step.Left >= clip.Right || step.Right <= clip.Left) continue;
      TGridDrawState state = 0;
      const bool fixed = col < fixed_cols_ || row < fixed_rows_;
      if (fixed) state |= gdFixed;
      else {
        const bool current = col == current_.X && row == current_.Y;
        const bool in_sel = col >= sel.Left && col <= sel.Right && row >= sel.Top && row <= sel.Bottom;
        if (current && focused) state |= gdFocused;
        // In a plain grid the current cell is not drawn as selected and stands out from a range by
        // its normal colours. goDrawFocusSelected or goRowSelect highlights it along with the
        // rest.
        if (in_sel && (!current || (options_ & (goDrawFocusSelected | goRowSelect)))) state |= gdSelected;
      }
      // Clip, font and brush are put back after each cell, so what a DrawCell override sets there
      // does not leak into the next.
      const int saved = canvas.SaveDC();
      canvas.IntersectClipRect(r);
      // Background, font and brush are set before DrawCell, which can use them or paint over them.
      // Without default drawing a cell shows just the grid's colour and what DrawCell adds.
      if (default_drawing_) {
        TColor back = fixed ? fixed_color_ : (state & gdSelected) ? clHighlight : Color();
        canvas.FillRect(r, back);
        canvas.SetFont(font_);
        if (state & gdSelected) canvas.Font().SetColor(clHighlightText);
        canvas.Brush() = {back, bsSolid};
      }
      DrawCell(col, row, r, state);
      canvas.RestoreDC(saved);
      // Drawn after DrawCell so that the cell's contents cannot cover it. It is left out while the
      // editor is open and in row select, where the highlight marks the row.
      if (default_drawing_ && (state & gdFocused) && !(options_ & goRowSelect) && !editor_mode_) {
        canvas.Brush() = {clWindowFrame, bsSolid};
        canvas.FrameRect(r);
      }
    }
  }
  // Lines at the right and bottom of every shown cell: dark in the fixed band.
  if (grid_line_width_ <= 0) return;
  // Lines end with the last shown cell, not at the border of the client area, so the empty space
  // beyond stays clear.
  const int right = cols.empty() ? 0 : std::min(client.Right, cols.back().second + ColStep(cols.back().first));
  const int bottom = rows.empty() ? 0 : std::min(client.Bottom, rows.back().second + RowStep(rows.back().first));
  const int fixed_w = FixedWidth(), fixed_h = FixedHeight();
  for (auto [col, x] : cols) {
    const bool fixed = col < fixed_cols_;
    // These must be the options that ColStep tests: it leaves the gap in which the line is drawn,
    // and without that gap the line would cover the next cell.
    if (!(options_ & (fixed ? goFixedVertLine : goVertLine))) continue;
    const int lx = x + ColWidths(col);
    // A line beside a data column has two parts: black through the fixed rows, silver below them.
    // Beside a fixed column it is black all the way down.
    canvas.FillRect(Mirrored({lx, 0, lx + grid_line_width_, fixed ? bottom : fixed_h}), clBlack);
    if (!fixed) canvas.FillRect(Mirrored({lx, fixed_h, lx + grid_line_width_, bottom}), clSilver);
  }
  for (auto [row, y] : rows) {
    const bool fixed = row < fixed_rows_;
    if (!(options_ & (fixed ? goFixedHorzLine : goHorzLine))) continue;
    const int ly = y + RowHeights(row);
    // The same split for rows: black across the fixed columns, silver from there on.
    canvas.FillRect(Mirrored({0, ly, fixed ? right : fixed_w, ly + grid_line_width_}), clBlack);
    if (!fixed) canvas.FillRect(Mirrored({fixed_w, ly, right, ly + grid_line_width_}), clSilver);
  }
}

void TCustomGrid::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  // Points to a local, so it is valid during painting alone and is cleared on both ways out, also
  // when Paint throws.
  canvas_ = &canvas;
  // No child covers the corner between the two bars: without this it shows
  // what the window held before (black on a bare display).
  if (hbar_->isVisibleTo(this) && vbar_->isVisibleTo(this))
    canvas.FillRect({Width() - kBar, Height() - kBar, Width(), Height()}, clBtnFace);
  try {
    Paint(canvas);
  } catch (...) {
    canvas_ = nullptr;
    throw;
  }
  canvas_ = nullptr;
}

void TCustomGrid::resizeEvent(QResizeEvent* e) {
  TWinControl::resizeEvent(e);
  // The bars come first: they can change the client area and the view, which decide where the
  // editor goes.
  UpdateScrollBars();
  UpdateEditor();
}

// ---- keyboard

bool TCustomGrid::WantsKey(uint16_t key, TShiftState shift) const {
  // The four arrow keys have consecutive codes.
  if (key >= VK_LEFT && key <= VK_DOWN) return true;
  if (key == VK_TAB) return (options_ & goTabs) && !(shift & (ssCtrl | ssAlt));
  // Enter and Escape are claimed only by a grid that can be edited or is being edited.
  if (key == VK_RETURN || key == VK_ESCAPE) return editor_mode_ || (options_ & goEditing);
  return false;
}

void TCustomGrid::KeyDown(uint16_t& key, TShiftState shift) {
  TWinControl::KeyDown(key, shift);
  // The inherited handler sets the key to 0 when it has dealt with it.
  if (key == 0) return;
  const bool ctrl = shift & ssCtrl;
  const bool extend = (shift & ssShift) && (options_ & goRangeSelect) && !(options_ & goRowSelect);
  const int first_col = fixed_cols_, first_row = fixed_rows_;
  const int last_col = col_count_ - 1, last_row = row_count_ - 1;
  int col = current_.X, row = current_.Y;
  const int page = std::max(1, VisibleRowCount());
  // The cases work out a target that may lie outside the grid, and the clamp at the end brings it
  // back. Page Down from row 95 of 100 with a page of 10 aims at 105 and reaches 99.
  switch (key) {
    case VK_UP: --row; break;
    case VK_DOWN: ++row; break;
    case VK_LEFT:
    case VK_RIGHT: {
      const int d = key == VK_LEFT ? -1 : 1;
      // A row-select grid has no current column to move: it scrolls.
      if (options_ & goRowSelect) {
        MoveTopLeft(top_left_.X + d, top_left_.Y);
        key = 0;
        return;
      }
      col += d;
      break;
    }
    case VK_PRIOR:
      row -= page;
      // The view moves by the same page as the cell, so the cell keeps its place on the screen.
      // With Ctrl only the cell moves here, and MoveCurrent then scrolls as little as it must.
      if (!ctrl) MoveTopLeft(top_left_.X, top_left_.Y - page);
      break;
    case VK_NEXT:
      row += page;
      if (!ctrl) MoveTopLeft(top_left_.X, top_left_.Y + page);
      break;
    case VK_HOME:
      if (ctrl) row = first_row;
      col = first_col;
      break;
    case VK_END:
      if (ctrl) row = last_row;
      col = last_col;
      break;
    case VK_TAB:
      if (!(options_ & goTabs) || (shift & (ssCtrl | ssAlt))) return;
      // Tab runs along the row to the next column that is a tab stop, and on
      // to the next row; Shift+Tab backwards. Without any stop nothing moves.
      if (!tab_stops_.empty() && std::find(tab_stops_.begin() + std::min<size_t>(first_col, tab_stops_.size()),
                                           tab_stops_.end(), 1) == tab_stops_.end()) {
        key = 0;
        return;
      }
      // Each turn goes one cell towards the corner, so the loop ends. With stops at columns 1 and
      // 3, Tab from column 3 of row 2 wraps to column 1 of row 3. At the corner col and row keep
      // their values, so the current cell stays and the key is still consumed.
      for (int c = col, r = row;;) {
        if (shift & ssShift) {
          if (c > first_col) --c;
          else if (r > first_row) c = last_col, --r;
          else break;
        } else {
          if (c < last_col) ++c;
          else if (r < last_row) c = first_col, ++r;
          else break;
        }
        if (TabStops(c)) {
          col = c, row = r;
          break;
        }
      }
      FocusCell(col, row, true);
      key = 0;
      return;
    case VK_F2:
      if (options_ & goEditing) {
        ShowEditor();
        key = 0;
      }
      return;
    case VK_RETURN: {
      // Enter is handled as a character, so KeyPress is the one place that opens and closes the
      // editor with it.
      char ch = '\r';
      KeyPress(ch);
      if (ch == 0) key = 0;
      return;
    }
    case VK_ESCAPE:
      if (editor_mode_ && editor_) {
        // The cell keeps the text it had when the editor opened.
        editor_->SetText(edit_original_);
        // The old text is back, so HideEditor has nothing to store.
        editor_->SetModified(false);
        if (!(options_ & goAlwaysShowEditor)) HideEditor();
        else editor_->SelectAll();
        key = 0;
      }
      return;
    default:
      return;
  }
  // With Shift in a range-select grid the anchor stays, and the range grows or shrinks from it.
  FocusCell(std::clamp(col, first_col, std::max(first_col, last_col)),
            std::clamp(row, first_row, std::max(first_row, last_row)), !extend);
  key = 0;
}

void TCustomGrid::KeyPress(char& ch) {
  TWinControl::KeyPress(ch);
  if (ch == '\r') {
    // Enter writes the editor's text back and closes it; on the grid it opens it.
    if (editor_mode_) {
      // Written back here because the editor may stay open; where HideEditor follows, it finds
      // nothing left to store.
      UpdateText();
      if (options_ & goAlwaysShowEditor) editor_->SelectAll();
      else HideEditor();
    } else if (options_ & goEditing) {
      ShowEditor();
    }
    ch = 0;
    return;
  }
  // Control characters such as Backspace do not open the editor. The cast matters for Windows-1252
  // letters: $E9 is -23 as a signed char and would fail the test, but 233 as an unsigned one.
  if (static_cast<unsigned char>(ch) >= 32 && (options_ & goEditing) && !editor_mode_ && CanEditShow()) {
    if (!CanEditModify()) return;
    ShowEditor();
    if (!editor_mode_) return;
    // The typed character replaces the cell's text, typed into the editor as
    // any later one (editors that complete what is typed see it too).
    // The grid asked already: the editor does not ask again.
    editor_->SelectAll();
    const std::string before = editor_->Text();
    // Set ahead of the key, because TInplaceEdit::KeyPress asks CanEditModify only while the text
    // is unmodified.
    editor_->SetModified(true);
    char typed = ch;
    editor_->KeyPress(typed);
    // If the text did not change, nothing may be written back and the next key must ask again.
    // This covers a refused character, and also typing 5 over a cell that held just 5.
    if (editor_->Text() == before) editor_->SetModified(false);
    ch = 0;
  }
}

// ---- mouse

void TCustomGrid::CalcSizingState(int x, int y, TGridState& state, int& index) {
  state = TGridState::Normal;
  index = -1;
  // A border is an edge between pixels, so it is mirrored without the - 1 that a pixel needs.
  x = LogicalEdge(x);
  const int fixed_w = FixedWidth(), fixed_h = FixedHeight();
  // Column borders are taken in the fixed rows, row borders in the fixed columns.
  if ((options_ & goColSizing) && y < fixed_h) {
    for (int c = 0; c < col_count_; ++c) {
      const int left = ColLeft(c);
      if (left < 0) continue;
      const int edge = left + ColWidths(c);
      // A column that starts at 41 and is 64 wide has its border at 105 and is taken from 102 to
      // 108. The first match wins when borders lie close together.
      if (std::abs(x - edge) <= kSizingMargin) {
        state = TGridState::ColSizing;
        index = c;
        // MouseMove measures the new width from this edge. It is set on a mere look as well, so a
        // caller that is not starting a drag must restore it.
        drag_start_ = left;
        return;
      }
    }
  }
  if ((options_ & goRowSizing) && x < fixed_w) {
    for (int r = 0; r < row_count_; ++r) {
      const int top = RowTop(r);
      if (top < 0) continue;
      const int edge = top + RowHeights(r);
      if (std::abs(y - edge) <= kSizingMargin) {
        state = TGridState::RowSizing;
        index = r;
        drag_start_ = top;
        return;
      }
    }
  }
}

void TCustomGrid::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  MouseDown(MouseButtonOf(e->button()), MouseShiftStateOf(e), p.x(), p.y());
}

// The second press of a double click: a press marked double, then DblClick.
void TCustomGrid::mouseDoubleClickEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  MouseDown(MouseButtonOf(e->button()), MouseShiftStateOf(e) | ssDouble, p.x(), p.y());
  if (e->button() == Qt::LeftButton) DblClick();
}

void TCustomGrid::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  MouseMove(MouseShiftStateOf(e), p.x(), p.y());
}

void TCustomGrid::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  MouseUp(MouseButtonOf(e->button()), MouseShiftStateOf(e), p.x(), p.y());
  TWinControl::mouseReleaseEvent(e);
}

void TCustomGrid::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TCustomGrid::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // The handler hears of every button; the grid itself acts on the left one alone.
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
  if (button != mbLeft) return;
  if (CanFocus() && !Focused() && !(editor_ && editor_->Focused())) SetFocus();
  // A double click on a data cell makes it current and opens the editor there.
  if (shift & ssDouble) {
    const TGridCoord cell = MouseCoord(x, y);
    if (cell.X < fixed_cols_ || cell.Y < fixed_rows_) return;
    FocusCell(cell.X, cell.Y, true);
    // SelectCell may have refused the move. Without this test the editor would open on the cell
    // that was current before.
    if (cell == current_ && (options_ & goEditing)) ShowEditor();
    return;
  }
  // Borders come before cells, so a press near one sizes the column even where columns can also be
  // moved.
  CalcSizingState(x, y, state_, drag_index_);
  if (state_ != TGridState::Normal) return;
  const TGridCoord cell = MouseCoord(x, y);
  if (cell.X < 0) return;
  // Only the pressed column is noted here; the move is made by MouseUp, at the column where the
  // button is released.
  if (cell.Y < fixed_rows_ && cell.X >= fixed_cols_ && (options_ & goColMoving)) {
    state_ = TGridState::ColMoving;
    drag_index_ = cell.X;
    return;
  }
  if (cell.X < fixed_cols_ && cell.Y >= fixed_rows_ && (options_ & goRowMoving)) {
    state_ = TGridState::RowMoving;
    drag_index_ = cell.Y;
    return;
  }
  if (cell.X < fixed_cols_ || cell.Y < fixed_rows_) return;
  // Noted before FocusCell makes the pressed cell current. Afterwards the first click on a cell
  // would look like a second one and open the editor.
  pressed_on_current_ = cell == current_;
  const bool extend = (shift & ssShift) && (options_ & goRangeSelect);
  FocusCell(cell.X, cell.Y, !extend);
  if (options_ & goRangeSelect) state_ = TGridState::Selecting;
}

void TCustomGrid::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
  switch (state_) {
    case TGridState::ColSizing:
      // With the column's left edge at 41, a pointer at 141 gives a width of 100. Left of that
      // edge the width stops at 0.
      SetColWidths(drag_index_, std::max(0, LogicalEdge(x) - drag_start_));
      break;
    case TGridState::RowSizing:
      SetRowHeights(drag_index_, std::max(0, y - drag_start_));
      break;
    case TGridState::Selecting: {
      const TGridCoord cell = MouseCoord(x, y);
      // The anchor stays at the pressed cell. Over the fixed band or outside the grid the range
      // keeps its last extent.
      if (cell.X >= fixed_cols_ && cell.Y >= fixed_rows_) FocusCell(cell.X, cell.Y, false);
      break;
    }
    case TGridState::Normal: {
      // The sizing cursor tells where a border can be taken.
      TGridState s;
      int i;
      const int start = drag_start_;
      CalcSizingState(x, y, s, i);
      // CalcSizingState has written drag_start_, and just hovering must leave it as it was.
      drag_start_ = start;
      setCursor(s == TGridState::ColSizing   ? Qt::SplitHCursor
                : s == TGridState::RowSizing ? Qt::SplitVCursor
                                             : Qt::ArrowCursor);
      break;
    }
    default:
      break;
  }
}

void TCustomGrid::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // The state is reset before anything else runs, so the grid is not left in a drag if a move
  // raises.
  const TGridState state = std::exchange(state_, TGridState::Normal);
  if (state == TGridState::ColMoving || state == TGridState::RowMoving) {
    const TGridCoord cell = MouseCoord(x, y);
    // A release outside the grid gives -1 and moves nothing; a release on the same column is
    // ignored by MoveColumn.
    if (state == TGridState::ColMoving && cell.X >= fixed_cols_) MoveColumn(drag_index_, cell.X);
    if (state == TGridState::RowMoving && cell.Y >= fixed_rows_) MoveRow(drag_index_, cell.Y);
  } else if (state == TGridState::Normal || state == TGridState::Selecting) {
    // A second click on the current cell opens the editor.
    const TGridCoord cell = MouseCoord(x, y);
    // The first click makes a cell current and the second one edits it. Press and release must
    // both be on that cell, so a drag away from it opens nothing.
    if (pressed_on_current_ && cell == current_ && button == mbLeft && (options_ & goEditing)) ShowEditor();
  }
  pressed_on_current_ = false;
  drag_index_ = -1;
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TCustomGrid::wheelEvent(QWheelEvent* e) {
  // Qt reports 120 for one notch of a common wheel, so 240 makes two single-line steps up.
  const int notches = e->angleDelta().y() / 120;
  for (int i = 0; i < std::abs(notches); ++i) ModifyScrollBar(true, notches > 0 ? scLineUp : scLineDown, 0);
  // Accepted even when the view is at its end, so that Qt does not pass the event on to a parent.
  e->accept();
}

void TCustomGrid::focusInEvent(QFocusEvent* e) {
  TWinControl::focusInEvent(e);
  // While the editor is open it takes the keys, so the grid passes the focus on to it.
  // TakeFocusFromEditor sets its flag to prevent just that.
  if (!taking_focus_ && editor_mode_ && editor_ && editor_->Visible() && editor_->CanFocus()) editor_->SetFocus();
  InvalidateCell(current_.X, current_.Y);
}

void TCustomGrid::focusOutEvent(QFocusEvent* e) {
  TWinControl::focusOutEvent(e);
  FocusLeft(e);
}

// The focus moves between the grid and its editor freely; to another control
// it is an exit. A window losing activation is none.
void TCustomGrid::FocusLeft(QFocusEvent* e) {
  InvalidateCell(current_.X, current_.Y);
  // An opened menu or another window in front is not leaving the grid, so the editor stays open
  // with its text.
  if (e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason) return;
  // Qt has already set the new focus widget when the focus-out event arrives.
  QWidget* to = QApplication::focusWidget();
  if (to == this || (editor_ && to == editor_)) return;
  DoExit();
}

// Typed text is stored in both cases; with goAlwaysShowEditor the editor also stays in place.
void TCustomGrid::DoExit() {
  if (options_ & goAlwaysShowEditor)
    UpdateText();
  else
    HideEditor();
}

// ---------------------------------------------------------------- draw grid

void TCustomDrawGrid::DrawCell(int col, int row, const TRect& rect, TGridDrawState state) {
  if (OnDrawCell) OnDrawCell(this, col, row, rect, state);
}

// A handler refuses the cell by setting its flag to false; without a handler any cell may be
// chosen.
bool TCustomDrawGrid::SelectCell(int col, int row) {
  bool can = true;
  if (OnSelectCell) OnSelectCell(this, col, row, can);
  return can;
}

std::string TCustomDrawGrid::GetEditText(int col, int row) {
  std::string value;
  if (OnGetEditText) OnGetEditText(this, col, row, value);
  return value;
}

void TCustomDrawGrid::SetEditText(int col, int row, std::string_view value) {
  if (OnSetEditText) OnSetEditText(this, col, row, value);
}

void TCustomDrawGrid::ColumnMoved(int from, int to) {
  if (OnColumnMoved) OnColumnMoved(this, from, to);
}

void TCustomDrawGrid::RowMoved(int from, int to) {
  if (OnRowMoved) OnRowMoved(this, from, to);
}

// ---------------------------------------------------------------- string grid

const TStringGrid::Cell* TStringGrid::At(int col, int row) const {
  // Storage grows only as cells are written, so a cell inside the grid may have no entry. Null
  // then stands for an empty text and no object.
  if (row < 0 || row >= static_cast<int>(cells_.size())) return nullptr;
  const auto& r = cells_[row];
  if (col < 0 || col >= static_cast<int>(r.size())) return nullptr;
  return &r[col];
}

// Grows just as far as needed: column 3 of row 5 makes six rows, of which row 5 has at least four
// cells. Negative indices must be kept out by the caller. The reference holds only until the
// storage grows again.
TStringGrid::Cell& TStringGrid::Ensure(int col, int row) {
  if (row >= static_cast<int>(cells_.size())) cells_.resize(row + 1);
  auto& r = cells_[row];
  if (col >= static_cast<int>(r.size())) r.resize(col + 1);
  return r[col];
}

std::string TStringGrid::Cells(int col, int row) const {
  const Cell* c = At(col, row);
  return c ? c->text : std::string();
}

void TStringGrid::SetCells(int col, int row, std::string_view text) {
  // Writing outside the grid is ignored, so the storage cannot grow past the counts here.
  if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) return;
  Ensure(col, row).text = text;
  InvalidateCell(col, row);
  // An open editor on this cell follows the new text unless the user has begun to type. In that
  // case the typing is kept, and it replaces this text when it is written back.
  if (col == Col() && row == Row() && EditorMode() && !InplaceEditor()->Modified()) InvalidateEditor();
}

void* TStringGrid::Objects(int col, int row) const {
  const Cell* c = At(col, row);
  return c ? c->object : nullptr;
}

void TStringGrid::SetObjects(int col, int row, void* object) {
  if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) return;
  Ensure(col, row).object = object;
}

// Gives a copy with one entry for each row, empty cells included, so list index and row agree.
// Changing the list does not change the grid; SetCols puts it back.
TStringList TStringGrid::Cols(int col) const {
  TStringList list;
  for (int row = 0; row < RowCount(); ++row) list.Add(Cells(col, row), Objects(col, row));
  return list;
}

TStringList TStringGrid::Rows(int row) const {
  TStringList list;
  for (int col = 0; col < ColCount(); ++col) list.Add(Cells(col, row), Objects(col, row));
  return list;
}

void TStringGrid::SetCols(int col, const TStringList& list) {
  // A shorter list leaves the remaining rows as they are, and surplus entries are dropped.
  for (int i = 0; i < list.Count() && i < RowCount(); ++i) {
    SetCells(col, i, list[i]);
    SetObjects(col, i, list.Objects(i));
  }
}

void TStringGrid::SetRows(int row, const TStringList& list) {
  for (int i = 0; i < list.Count() && i < ColCount(); ++i) {
    SetCells(i, row, list[i]);
    SetObjects(i, row, list.Objects(i));
  }
}

void TStringGrid::DrawCell(int col, int row, const TRect& rect, TGridDrawState state) {
  // The stored text is drawn first and the handler runs after it, so OnDrawCell can paint over it.
  if (DefaultDrawing() && Canvas()) {
    const Cell* c = At(col, row);
    if (c && !c->text.empty()) Canvas()->TextRect(rect, rect.Left + 2, rect.Top + 2, c->text);
  }
  TDrawGrid::DrawCell(col, row, rect, state);
}

std::string TStringGrid::GetEditText(int col, int row) {
  // The handler starts from the stored text and may replace it, for instance to edit an
  // unformatted value.
  std::string text = Cells(col, row);
  if (OnGetEditText) OnGetEditText(this, col, row, text);
  return text;
}

void TStringGrid::SetEditText(int col, int row, std::string_view value) {
  // Stored before the handler is told, so that Cells gives it the new text.
  SetCells(col, row, value);
  TDrawGrid::SetEditText(col, row, value);
}

void TStringGrid::ColumnMoved(int from, int to) {
  for (auto& r : cells_) {
    // MoveItem skips an index past the end, so short rows are padded first. In a grid of 4 columns
    // a row holding just {a, b} would not move 0 to 3; padded, it becomes b, empty, empty, a.
    if (static_cast<int>(r.size()) < ColCount()) r.resize(ColCount());
    MoveItem(r, from, to);
  }
  TDrawGrid::ColumnMoved(from, to);
}

void TStringGrid::RowMoved(int from, int to) {
  // Rows that were never written must exist for the move as well, or a stored row could not go
  // below the last stored one.
  if (static_cast<int>(cells_.size()) < RowCount()) cells_.resize(RowCount());
  MoveItem(cells_, from, to);
  TDrawGrid::RowMoved(from, to);
}

void TStringGrid::DeleteColumn(int col) {
  for (auto& r : cells_)
    if (col < static_cast<int>(r.size())) r.erase(r.begin() + col);
  TDrawGrid::DeleteColumn(col);
}

void TStringGrid::DeleteRow(int row) {
  if (row < static_cast<int>(cells_.size())) cells_.erase(cells_.begin() + row);
  TDrawGrid::DeleteRow(row);
}
