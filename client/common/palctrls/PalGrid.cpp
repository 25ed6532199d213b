/*
 * Implements an editable string grid that follows the user from cell to cell and raises change,
 * exit and enter events on the way. saved_cell_ and saved_text_ are a snapshot of the cell
 * entered; TestCellChanged finds edits by comparing the cell with it, and SelectCell, DoExit and
 * Enter navigation run the exits from it. For painting, DrawCell stores the cell in paint_ and
 * calls the control's painter, and query methods such as GetText answer from paint_. ApplyOptions
 * turns this grid's options into the base grid's and refreshes the column widths.
 */
#include "client/common/palctrls/PalGrid.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>

#include "client/common/palctrls/ColorPalette.h"
#include "client/common/palctrls/PalInplaceEdit.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"

namespace {

constexpr int kMinRowHeight = 22;

// The fixed form of a value with `digits` decimals, correctly rounded.
std::string Fixed(double v, int digits) {
  // The largest double has 309 digits before the point; with a sign, the point and the four
  // decimals used here that is 315 characters. to_chars writes no terminator, hence the end
  // pointer.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// "1234.50" as the user reads it: user decimal separator, thousands grouped
// when asked.
std::string UserNumber(const std::string& fixed, bool group) {
  // The sign comes off first so that grouping counts digits only. Separators go in from the right,
  // which keeps the remaining positions valid: "1234567" gets one at 4, then at 1, giving
  // "1,234,567".
  std::string digits = fixed, sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  size_t dot = digits.find('.');
  std::string whole = digits.substr(0, dot), frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
  if (group)
    for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(size_t(i), 1, UserThousandSeparator());
  return sign + whole + (frac.empty() ? "" : std::string(1, UserDecimalSeparator()) + frac);
}

// Currency in the user's notation: "R$ 1.234,50" where the decimal comma is
// used (the Brazilian desktop), "$1,234.50" elsewhere.
std::string UserCurrency(double v, int digits) {
  std::string n = UserNumber(Fixed(std::fabs(v), digits), true);
  std::string text = UserDecimalSeparator() == ',' ? "R$ " + n : "$" + n;
  // The minus goes before the currency symbol, and only if a nonzero digit is left after rounding:
  // -0.001 with two decimals shows as "$0.00", not "-$0.00".
  return v < 0 && n.find_first_not_of("0.,") != std::string::npos ? "-" + text : text;
}

// The four arrow codes are consecutive, in the order left, up, right, down.
bool IsArrow(uint16_t key) { return key >= VK_LEFT && key <= VK_DOWN; }

}  // namespace

std::string FormatByDrawStyle(std::string_view text, TDrawStyle style) {
  int digits = 0;
  bool currency = false;
  switch (style) {
    case dsFloat: digits = 4; break;
    case dsCurrency: digits = 2, currency = true; break;
    case dsFloat2: digits = 2; break;
    case dsCurrency2: digits = 4, currency = true; break;
    default: return std::string(text);
  }
  std::optional<double> v = TryStrToFloatSep(text, UserDecimalSeparator());
  // Text that is not a finite number is shown as it stands, so a wrong entry remains visible in
  // the cell.
  if (!v || !std::isfinite(*v)) return std::string(text);
  return currency ? UserCurrency(*v, digits) : UserNumber(Fixed(*v, digits), false);
}

std::string ToggledCheckText(std::string_view text) {
  std::optional<int64_t> v = TryStrToInt64(Trim(text));
  // Flips the lowest bit and keeps seven bits: "0" gives "1", "1" gives "0", "200" gives 201 & 127
  // = "73". Text that is not an integer counts as 0 and so becomes "1".
  return IntToStr(((v ? *v : 0) ^ 1) & 127);
}

// ---------------------------------------------------------------- grid

TPalGrid::TPalGrid(TComponent* owner) : TStringGrid(owner) {
  icontrol_ = ComPtr<IControl>(new TControlAdapter(this));
  SetColor(clWindow);
  TCustomGrid::SetDefaultDrawing(false);
  // Calls the base directly, since this class's SetDefaultRowHeight ignores the value while
  // automatic row height is on.
  TCustomGrid::SetDefaultRowHeight(kMinRowHeight);
  ApplyOptions();
  ApplyAutoRowHeight();
  saved_cell_ = {Col(), Row()};
}

TPalGrid::~TPalGrid() { BeginDestroy(); }

bool TPalGrid::GetInterface(const TGUID& iid, void** obj) {
  return QueryGridCellInterfaces(this, icontrol_.get(), iid, obj) || TStringGrid::GetInterface(iid, obj);
}

HRESULT TPalGrid::QueryInterface(const TGUID& iid, void** obj) {
  if (iid == IID_IInterface) {
    *obj = static_cast<IGridCellInfo*>(this);
    return S_OK;
  }
  return GetInterface(iid, obj) ? S_OK : E_NOINTERFACE;
}

// ---- properties

void TPalGrid::SetOptions(TPalGridOptions v) {
  options_ = v;
  ApplyOptions();
}

void TPalGrid::ApplyOptions() {
  // The set is built from nothing, so a base option not listed here, such as goRangeSelect, is
  // dropped at each call. Options without a base counterpart here, such as dgeAutoAppendRows, are
  // read from options_ where they matter.
  TGridOptions go = 0;
  if (options_ & dgeEditing) go |= goEditing;
  if (options_ & dgeRowSelect) go |= goRowSelect;
  if (options_ & dgeColSizing) go |= goColSizing;
  if (options_ & dgeAlwaysShowEditor) go |= goAlwaysShowEditor;
  if (options_ & dgeRowSizing) go |= goRowSizing;
  if (options_ & dgeProportionalColResize) {
    // Proportional columns are fitted to the client width, so the horizontal scroll bar is taken
    // away and a vertical one kept.
    if (ScrollBars() == ssBoth) SetScrollBars(ssVertical);
    else if (ScrollBars() == ssHorizontal) SetScrollBars(ssNone);
  }
  TCustomGrid::SetOptions(go);
  // Takes the shares from the present widths at once when proportional sizing is on.
  ColWidthsChanged();
}

void TPalGrid::SetStyle(TGridStyle v) {
  style_ = v;
  ApplyOptions();
  Invalidate();
}

void TPalGrid::SetDefaultRowHeight(int v) {
  if (!auto_row_height_) TCustomGrid::SetDefaultRowHeight(v);
}

void TPalGrid::SetAutoRowHeight(bool v) {
  auto_row_height_ = v;
  ApplyAutoRowHeight();
}

void TPalGrid::SetFont(const TFont& font) {
  TCustomGrid::SetFont(font);
  ApplyAutoRowHeight();
}

void TPalGrid::ApplyAutoRowHeight() {
  if (!auto_row_height_) return;
  const int text = QFontMetrics(Font().ToQFont()).height();
  // A text height of 20 gives rows of 28; a height of 15 gives 21, which is raised to the minimum
  // of 22.
  TCustomGrid::SetDefaultRowHeight(std::max(kMinRowHeight, static_cast<int>(std::nearbyint(text * 1.4))));
}

void TPalGrid::SetBorderStyle(TBorderStyle v) {
  border_style_ = v;
  Invalidate();
}

void TPalGrid::SetSelectionEffect(const TSelectionEffect& v) {
  selection_effect_ = v;
  Invalidate();
}

void TPalGrid::SetRowsEffect(const TRowsEffect& v) {
  rows_effect_ = v;
  Invalidate();
}

void TPalGrid::SetFooterValues(std::vector<TFooterValue> values) {
  footer_ = std::move(values);
  Invalidate();
}

// ---- widths

void TPalGrid::ColWidthsChanged() {
  TStringGrid::ColWidthsChanged();
  // Calls made while ApplyProportionalWidths sets the widths stop here. Otherwise its rounded,
  // half-applied widths would be taken as new shares.
  if (applying_widths_) return;
  if (options_ & dgeProportionalColResize) {
    int total = 0;
    for (int c = 0; c < ColCount(); ++c) total += ColWidths(c);
    // Shares are whole percentages: widths 50, 50 and 100 become 25, 25 and 50. If all widths are
    // zero, so are the shares, which avoids a division by zero.
    shares_.assign(size_t(ColCount()), 0);
    for (int c = 0; c < ColCount(); ++c)
      shares_[size_t(c)] = total > 0 ? static_cast<int>(std::nearbyint(ColWidths(c) * 100.0 / total)) : 0;
    ApplyProportionalWidths();
  }
  if (!loading_ && OnColWidthsChanged) OnColWidthsChanged(this);
}

void TPalGrid::ApplyProportionalWidths() {
  if (!(options_ & dgeProportionalColResize) || applying_widths_ || ColCount() == 0) return;
  // The column count has changed since the shares were taken. ColWidthsChanged takes new ones and
  // calls back here, this time with matching sizes.
  if (shares_.size() != size_t(ColCount())) {
    ColWidthsChanged();
    return;
  }
  applying_widths_ = true;
  // Clears the flag on every way out, including an exception; left set, it would block all later
  // width handling.
  TScopeExit done([this] { applying_widths_ = false; });
  const int client = ClientRect().Width();
  int used = 0;
  for (int c = 0; c + 1 < ColCount(); ++c) {
    // With a client width of 401 and three shares of 33, the first two columns get 132 each and
    // the last gets 137.
    const int w = static_cast<int>(std::nearbyint(client * shares_[size_t(c)] / 100.0));
    SetColWidths(c, w);
    used += w;
  }
  // The last column takes what is left, so the columns fill the width exactly.
  SetColWidths(ColCount() - 1, std::max(0, ClientRect().Width() - used));
}

void TPalGrid::resizeEvent(QResizeEvent* e) {
  TStringGrid::resizeEvent(e);
  // Works from the stored shares rather than the current widths, so rounding does not build up
  // over repeated resizes.
  ApplyProportionalWidths();
}

void TPalGrid::SizeChanged(int old_col_count, int old_row_count) {
  TStringGrid::SizeChanged(old_col_count, old_row_count);
  saved_cell_ = {Col(), Row()};
}

// ---- cells

TEditStyle TPalGrid::CellEditStyle(int col, int row, bool* read_only) {
  TEditStyle style = esSimple;
  bool ro = false;
  if (!loading_ && OnGetEditStyle) OnGetEditStyle(this, col, row, style, ro);
  if (read_only) *read_only = ro;
  return style;
}

TDrawStyle TPalGrid::CellDrawStyle(int col, int row) {
  TDrawStyle style = dsNone;
  if (!loading_ && OnGetDrawStyle) OnGetDrawStyle(this, col, row, style);
  return style;
}

bool TPalGrid::IsRowEmpty(int row) const {
  // With a valid key column, that cell alone decides, whatever the others hold. Without one, every
  // column that is not fixed must be empty.
  if (key_col_ >= 0 && key_col_ < ColCount()) return Cells(key_col_, row).empty();
  for (int c = FixedCols(); c < ColCount(); ++c)
    if (!Cells(c, row).empty()) return false;
  return true;
}

bool TPalGrid::CanEditCurrent() {
  // Row selection rules out editing even when dgeEditing is set. The handler is asked last and can
  // only refuse.
  if (!(options_ & dgeEditing) || (options_ & dgeRowSelect)) return false;
  bool can = true;
  if (OnCanEditCell) OnCanEditCell(this, Col(), Row(), can);
  return can;
}

bool TPalGrid::CanEditShow() {
  if (!TStringGrid::CanEditShow()) return false;
  bool can = true;
  if (OnCanEditCell) OnCanEditCell(this, Col(), Row(), can);
  return can;
}

TInplaceEdit* TPalGrid::CreateEditor() {
  editor_ = new TPalInplaceEdit(this);
  return editor_;
}

int TPalGrid::GetEditLimit() {
  int limit = 0;
  if (OnGetEditLimit) OnGetEditLimit(this, limit);
  return limit;
}

void TPalGrid::SetEditText(int col, int row, std::string_view value) {
  // Text equal to the cell's does not reach the base, so storing an untouched editor's text is not
  // treated as an edit.
  if (Cells(col, row) != value) TStringGrid::SetEditText(col, row, value);
}

void TPalGrid::SaveCellValue() {
  saved_cell_ = {Col(), Row()};
  saved_text_ = Cells(Col(), Row());
  exited_ = false;
}

void TPalGrid::SetCellText(std::string_view text) {
  // Writing the text can call back into this method through the editor or an event; the nested
  // call is dropped.
  if (setting_text_) return;
  setting_text_ = true;
  TScopeExit done([this] { setting_text_ = false; });
  SetEditText(Col(), Row(), text);
  if (editor_ && EditorMode()) {
    // An open editor gets the same text and is marked unmodified, since it now agrees with the
    // cell.
    editor_->SetText(text);
    editor_->SetModified(false);
  }
  InvalidateCell(Col(), Row());
}

void TPalGrid::ToggleCheck() { SetCellText(ToggledCheckText(Cells(Col(), Row()))); }

void TPalGrid::ListClicked(const std::string& value, void* data) {
  // The handler runs first because it may write the cell; the test after it then reports that
  // change.
  if (OnListClick) OnListClick(this, value, data);
  TestCellChanged();
}

TRect TPalGrid::CheckBoxRect(const TRect& cell) {
  const int w = cell.Width(), h = cell.Height();
  // A cell 60 wide and 22 high at the origin gives left 18, top 1, right 38 and bottom 20: a box
  // of 20 by 19.
  const int left = cell.Left + (w - h - 2) / 2, top = cell.Top + 1;
  return {left, top, left + h - 2, top + h - 3};
}

// ---- cell and row events

void TPalGrid::TestCellChanged() {
  const TGridCoord s = saved_cell_;
  // Rows or columns may have gone since the snapshot was taken, so its position is checked before
  // the cell is read.
  if (s.X < 0 || s.Y < 0 || s.X >= ColCount() || s.Y >= RowCount()) return;
  if (Cells(s.X, s.Y) == saved_text_) return;
  // Updated before the event: a handler that leads back here finds no difference, and one edit is
  // reported once.
  saved_text_ = Cells(s.X, s.Y);
  if (OnCellChanged) OnCellChanged(this, s.X, s.Y);
}

void TPalGrid::CellExit() {
  const TGridCoord s = saved_cell_;
  if (s.X < 0 || s.Y < 0 || s.X >= ColCount() || s.Y >= RowCount()) return;
  TestCellChanged();
  // Tells DoExit that the exit events for this cell have been raised, so that losing the focus
  // does not repeat them.
  exited_ = true;
  if (OnCellExit) OnCellExit(this, s.X, s.Y);
}

void TPalGrid::RowExit(int row) {
  // Drops an appended row the user left blank, provided another data row remains: with one fixed
  // row and two rows in all, 2 - 1 is not above 1 and the row stays.
  if ((options_ & dgeAutoAppendRows) && row == RowCount() - 1 && RowCount() - FixedRows() > 1 && IsRowEmpty(row))
    DeleteRow(row);
  if (OnRowExit) OnRowExit(this, row);
}

bool TPalGrid::SelectCell(int col, int row) {
  // A move the base refuses ends here, before any event has been raised.
  if (!TStringGrid::SelectCell(col, row)) return false;
  // A copy is needed because RowExit may delete a row, and DeleteRow rewrites saved_cell_.
  const TGridCoord old = saved_cell_;
  if (old == TGridCoord{col, row}) return true;
  // What the editor holds counts as the cell's text for the change test.
  UpdateText();
  CellExit();
  if (row != old.Y && old.Y >= 0) RowExit(old.Y);
  saved_cell_ = {col, row};
  // RowExit may have removed the target row, in which case the snapshot text is empty.
  saved_text_ = row < RowCount() && col < ColCount() ? Cells(col, row) : std::string();
  exited_ = false;
  if (OnCellEnter) OnCellEnter(this, col, row);
  // Packs the old index in the low half and the new one in the high half: 3 and 4 give 0x00040003.
  // WndProc unpacks them in the same order.
  auto pair = [](int a, int b) { return static_cast<intptr_t>((a & 0xFFFF) | ((b & 0xFFFF) << 16)); };
  if (col != old.X) Post(WM_PALGRID_COLCHANGED, pair(old.X, col));
  if (row != old.Y) Post(WM_PALGRID_ROWCHANGED, pair(old.Y, row));
  return true;
}

void TPalGrid::WndProc(TMessage& message) {
  // The signed 16-bit cast brings back negative indexes: -1 travels as 0xFFFF and is read as -1
  // again.
  auto low = [&] { return static_cast<int16_t>(message.WParam & 0xFFFF); };
  auto high = [&] { return static_cast<int16_t>((message.WParam >> 16) & 0xFFFF); };
  if (message.Msg == WM_PALGRID_COLCHANGED) {
    // A column change repaints only the two cells in row 0.
    InvalidateCell(low(), 0);
    InvalidateCell(high(), 0);
    return;
  }
  if (message.Msg == WM_PALGRID_ROWCHANGED) {
    // Both rows are repainted whole, because DrawCell marks every cell that is not fixed in the
    // current row as selected.
    InvalidateRow(low());
    InvalidateRow(high());
    return;
  }
  TStringGrid::WndProc(message);
}

void TPalGrid::DeleteRow(int row) {
  const bool was_open = EditorMode();
  HideEditor();
  // Raised while the row still exists, so the handler can read its cells.
  if (OnDeleteRow) OnDeleteRow(this, row);
  const int previous = Row();
  TStringGrid::DeleteRow(row);
  // The snapshot must be renewed before SetRow. If that leads to SelectCell, the deleted row's
  // text would otherwise be compared with the row that took its place and reported as an edit.
  saved_cell_ = {Col(), Row()};
  saved_text_ = Cells(Col(), Row());
  if (previous < RowCount() && previous != Row()) SetRow(previous);
  SaveCellValue();
  if (was_open) ShowEditor();
}

void TPalGrid::DoExit() {
  // Stores what the editor holds first, so that the change test in CellExit sees it.
  if (EditorMode()) UpdateText();
  // Enter navigation that leaves the grid has already exited the cell and row.
  if (!exited_) {
    // Kept in a local because handlers run by CellExit can change saved_cell_.
    const int row = saved_cell_.Y;
    CellExit();
    if (row >= 0) RowExit(row);
  }
  TStringGrid::DoExit();
}

void TPalGrid::focusInEvent(QFocusEvent* e) {
  // Being back in the grid means that the next loss of focus must raise the exit events again.
  exited_ = false;
  TStringGrid::focusInEvent(e);
}

// ---- Enter navigation

bool TPalGrid::Reachable(int col, int row) {
  if (col < FixedCols() || col >= ColCount() || row < FixedRows() || row >= RowCount()) return false;
  // Asks the base version on purpose: this class's SelectCell would raise exit and enter events
  // for a cell that is only being tried.
  if (!TStringGrid::SelectCell(col, row)) return false;
  bool can = true;
  if (OnCanEditCell) OnCanEditCell(this, col, row, can);
  return can;
}

int TPalGrid::NextReachableCol(int from, int row) {
  for (int c = std::max(from, FixedCols()); c < ColCount(); ++c)
    if (Reachable(c, row)) return c;
  return -1;
}

void TPalGrid::SendTab() {
  if (TCustomForm* form = ParentForm()) form->DialogKey(VK_TAB, 0);
}

void TPalGrid::EnterNavigation() {
  // The events raised below can lead back here; a nested call does nothing.
  if (navigating_) return;
  navigating_ = true;
  TScopeExit done([this] { navigating_ = false; });
  // The edit is stored and reported before a target is chosen, since the handlers may change which
  // cells can be reached.
  UpdateText();
  TestCellChanged();
  // Each round either moves, leaves the grid, or (when an event filled the
  // key cell meanwhile) starts again; events cannot keep it going for ever.
  for (int round = 0; round < 3; ++round) {
    HideEditor();
    const int row = Row();
    if (const int next = NextReachableCol(Col() + 1, row); next >= 0) {
      // The key column matters only once the move would pass it. If its cell is empty, Enter
      // leaves the grid instead of going on along the row.
      const bool key_before = key_col_ >= 0 && key_col_ < next && key_col_ < ColCount();
      if (key_before && Cells(key_col_, row).empty()) {
        CellExit();
        // Read again because the exit handlers may have filled the key cell; in that case the
        // search starts over.
        if (Cells(key_col_, row).empty()) {
          RowExit(row);
          SendTab();
          return;
        }
        continue;
      }
      SetCol(next);
    } else {
      bool appended = false;
      if ((options_ & dgeAutoAppendRows) && row == RowCount() - 1) {
        // The row is added before the search so that there is a cell below to test. It is taken
        // away again if the grid is left or the move is refused.
        SetRowCount(RowCount() + 1);
        appended = true;
      }
      // The column is looked for in the current row and then tested in the row below.
      const int first = NextReachableCol(FixedCols(), row);
      if (first < 0 || !Reachable(first, row + 1)) {
        CellExit();
        // Asked again because the exit handlers may have made the cell reachable. On a new round,
        // an appended row is already there, so no second one is added.
        if (first < 0 || !Reachable(first, row + 1)) {
          // Removed before RowExit, so that RowExit sees this row as the last one and can delete
          // it if it is empty.
          if (appended) SetRowCount(RowCount() - 1);
          RowExit(row);
          SendTab();
          return;
        }
        continue;
      }
      if (row < RowCount() - 1) FocusCell(first, row + 1, true);
      // The focus did not reach the new row. The base DeleteRow is used, so OnDeleteRow is not
      // raised for a row the user never entered.
      if (appended && Row() != RowCount() - 1) TStringGrid::DeleteRow(RowCount() - 1);
    }
    break;
  }
  OpenEditorSelected();
}

void TPalGrid::OpenEditorSelected() {
  bool read_only = false;
  const TEditStyle style = CellEditStyle(Col(), Row(), &read_only);
  if (!CanEditCurrent() || read_only) return;
  ShowEditor();
  // Selected text is replaced by the next key typed; a check cell has no text to select.
  if (editor_ && EditorMode() && style != esCheck) editor_->SelectAll();
}

// ---- keys

void TPalGrid::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_TAB) return;  // the form's: the focus goes on
  if (key == VK_ESCAPE && EditorMode()) {
    const TGridCoord s = saved_cell_;
    // Escape puts back the text from the snapshot, which dates from entering the cell or from the
    // last change reported.
    if (s.X >= 0 && s.Y >= 0 && s.X < ColCount() && s.Y < RowCount()) SetCells(s.X, s.Y, saved_text_);
  }
  if (IsArrow(key)) {
    if ((shift & ssCtrl) || (options_ & dgeArrowKeyActive)) {
      // The row must be added before the base handles the key, or Down would have nowhere to go.
      // An empty last row does not get another below it.
      if (key == VK_DOWN && (options_ & dgeAutoAppendRows) && Row() == RowCount() - 1 && !IsRowEmpty(Row()))
        SetRowCount(RowCount() + 1);
      TStringGrid::KeyDown(key, shift);
      if (CanEditCurrent() && (options_ & dgeAlwaysShowEditor)) ShowEditor();
      return;
    }
    if (options_ & dgeEditing) {
      // With arrow movement off, an editable grid swallows the key; setting it to 0 marks it as
      // handled.
      key = 0;
      return;
    }
  }
  if (CanEditCurrent()) {
    if (key == VK_SPACE && (options_ & dgeArrowKeyActive) && CellEditStyle(Col(), Row()) == esCheck) {
      // The editor is opened first, so that SetCellText updates it together with the cell.
      ShowEditor();
      ToggleCheck();
      key = 0;
      return;
    }
    TStringGrid::KeyDown(key, shift);
    if (options_ & dgeAlwaysShowEditor) ShowEditor();
  } else {
    TStringGrid::KeyDown(key, shift);
    HideEditor();
  }
}

void TPalGrid::KeyPress(char& ch) {
  if (ch == '\r') {
    EnterNavigation();
    ch = 0;
    return;
  }
  // Backspace on a closed cell opens the editor and is passed on to it, so the keystroke is not
  // lost.
  if (ch == '\b' && (TCustomGrid::Options() & goEditing) && !EditorMode() && CanEditShow()) {
    ShowEditor();
    if (editor_ && EditorMode()) editor_->TypeChar(ch);
    ch = 0;
    return;
  }
  TStringGrid::KeyPress(ch);
}

// ---- mouse

void TPalGrid::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  previous_cell_ = {Col(), Row()};
  mouse_cell_ = MouseCoord(p.x(), p.y());
  const TGridOptions saved = TCustomGrid::Options();
  const bool range = (options_ & dgeRangeSelect) && e->button() == Qt::LeftButton;
  // Editing is switched off for the press, so that dragging selects a range rather than opening
  // the editor. mouseReleaseEvent switches it back on when the button comes up over the pressed
  // cell.
  if (range) TCustomGrid::SetOptions((saved & ~goEditing) | goRangeSelect);
  TStringGrid::mousePressEvent(e);
  const TGridCoord cell = mouse_cell_;
  // A press on the title rows or left of the cells only reports the click; no editor is opened for
  // it.
  if (cell.X < 0 || cell.Y < FixedRows()) {
    if (OnTitleClick) OnTitleClick(this, cell.X, cell.Y);
    return;
  }
  if (cell.X < FixedCols() || e->button() != Qt::LeftButton) return;
  if (!(Col() == cell.X && Row() == cell.Y)) return;  // the move was refused
  if (CellEditStyle(cell.X, cell.Y) == esCheck) {
    if (CanEditCurrent()) {
      ShowEditor();
      // The press that opened the editor is handed on to it, so one click does both.
      if (editor_ && EditorMode()) ForwardMouse(e);
    }
    return;
  }
  if (!CanEditCurrent()) HideEditor();
  else if (options_ & dgeAlwaysShowEditor) ShowEditor();
}

void TPalGrid::mouseMoveEvent(QMouseEvent* e) {
  if (editor_ && editor_->Tracking()) {
    ForwardMouse(e);
    return;
  }
  TStringGrid::mouseMoveEvent(e);
}

// The editor took over a press the grid received: the rest of it is the editor's.
void TPalGrid::ForwardMouse(QMouseEvent* e) {
  // The position is converted to the editor's own coordinates; the global position stays the same.
  QMouseEvent forwarded(e->type(), editor_->mapFrom(this, e->position()), e->globalPosition(), e->button(),
                        e->buttons(), e->modifiers());
  QCoreApplication::sendEvent(editor_, &forwarded);
}

void TPalGrid::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (editor_ && editor_->Tracking()) {
    ForwardMouse(e);
    mouse_cell_ = {-1, -1};
    return;
  }
  const TGridCoord cell = MouseCoord(p.x(), p.y());
  // A release counts as a click only over the cell that was pressed.
  const bool on_pressed = cell == mouse_cell_ && cell.X >= 0;
  TStringGrid::mouseReleaseEvent(e);
  if (on_pressed && (options_ & dgeEditing))
    TCustomGrid::SetOptions((TCustomGrid::Options() & ~goRangeSelect) | goEditing);
  if (on_pressed && cell.Y >= FixedRows()) {
    if (!CanEditCurrent()) HideEditor();
    else if (options_ & dgeAlwaysShowEditor) ShowEditor();
    // This path serves a check cell whose editor is not open; with an open one, the editor gets
    // the mouse and toggling here too would undo it.
    if (cell.X == Col() && cell.Y == Row() && CellEditStyle(cell.X, cell.Y) == esCheck && !EditorMode() &&
        CanEditCurrent()) {
      const TRect box = CheckBoxRect(CellRect(cell.X, cell.Y));
      if (p.x() >= box.Left && p.x() < box.Right && p.y() >= box.Top && p.y() < box.Bottom) ToggleCheck();
    }
  }
  mouse_cell_ = {-1, -1};
}

// ---- painting

int32_t TPalGrid::GetCellKind() {
  // The check edit style comes before the draw style.
  if (CellEditStyle(paint_.Col, paint_.Row) == esCheck) return gckCheck;
  return CellDrawStyle(paint_.Col, paint_.Row) == dsClear ? gckClear : gckText;
}

int32_t TPalGrid::GetAlignment() {
  switch (CellDrawStyle(paint_.Col, paint_.Row)) {
    case dsInteger:
    case dsFloat:
    case dsCurrency:
    case dsFloat2:
    case dsCurrency2: return taRightJustify;
    case dsTextCenter: return taCenter;
    default: return taLeftJustify;
  }
}

void TPalGrid::GetFont(ComPtr<IFontData>& out) { out = FontDataOf(Font()); }

void TPalGrid::GetText(ComPtr<IString>& out) {
  std::string text = Cells(paint_.Col, paint_.Row);
  // Title rows and empty cells are left unformatted.
  if (paint_.Row >= FixedRows() && !text.empty()) text = FormatByDrawStyle(text, CellDrawStyle(paint_.Col, paint_.Row));
  out = NewString(text);
}

bool TPalGrid::CustomDraw(TPaintDC dc, const TRect& rect, uint32_t) {
  const bool fixed = paint_.State & gcsFixed;
  if (!fixed && OnDrawCell && dc) {
    // What the handler does to the brush, font or other drawing state is undone afterwards, so it
    // cannot spill into the next cell.
    const int saved = dc->SaveDC();
    dc->Brush().Style = bsClear;
    dc->SetFont(Font());
    OnDrawCell(this, paint_.Col, paint_.Row, rect, 0);
    dc->RestoreDC(saved);
    return false;
  }
  if (fixed && OnDrawFixedCell) {
    // Reset before each call, so an answer given for one cell does not carry over to the next. The
    // result is true only if the handler turned it off.
    default_drawing_answer_ = true;
    OnDrawFixedCell(this, paint_.Col, paint_.Row, rect, gdFixed);
    return !default_drawing_answer_;
  }
  return false;
}

void TPalGrid::DrawCell(int col, int row, const TRect& rect, TGridDrawState state) {
  int32_t flags = 0;
  const bool fixed = state & gdFixed;
  // Every cell in the current row counts as selected, except the fixed ones.
  if ((state & gdSelected) || (!fixed && row == Row())) flags |= gcsSelected;
  if (state & gdFocused) flags |= gcsFocused;
  if (fixed) flags |= gcsFixed;
  if (row == TopRow()) flags |= gcsTopRow;
  if (col == 0) flags |= gcsFirstCol;
  if (col == ColCount() - 1) flags |= gcsLastCol;
  // Must be filled before the painter is called, since GetText, GetAlignment and the other queries
  // read the cell from it.
  paint_ = {col, row, rect, flags};
  fore_color_ = back_color_ = clNone;
  // The colours a handler sets hold for this cell only, even when painting fails.
  TScopeExit reset([this] { fore_color_ = back_color_ = clNone; });
  // A paint that fails draws what it has: an exception must not end the paint.
  try {
    if (OnChangeDrawing) OnChangeDrawing(this, col, row, fore_color_, back_color_);
    if (ComPtr<IPainter> painter = GetControlPainter(this); painter && Canvas())
      painter->Paint(icontrol_.get(), Canvas(), "cell", rect, nullptr);
  } catch (...) {
  }
}

void TPalGrid::Paint(TCanvas& canvas) {
  TStringGrid::Paint(canvas);
  if (EditorMode() && (options_ & dgeEditing)) {
    const TRect r = CellRect(Col(), Row());
    // Draws the cell being edited once more, with state 0: it has no focus mark but is still
    // selected, as it lies in the current row.
    if (r.Width() > 0) DrawCell(Col(), Row(), r, 0);
  }
  if ((options_ & dgeShowFooter) && ColCount() > 0) PaintFooter(canvas);
  if (border_style_ == bsSingle) {
    // HalftonePalette returns null, so the fixed colour is the one used. The frame is drawn last,
    // over the cells and the footer.
    canvas.Brush() = {HalftonePalette() ? clBtnShadow : static_cast<TColor>(0xB99D7F), bsSolid};
    canvas.FrameRect({0, 0, Width(), Height()});
  }
}

void TPalGrid::PaintFooter(TCanvas& canvas) {
  const TRect client = ClientRect();
  // The band covers the bottom of the client area, one default row high: with a bottom of 300 and
  // rows of 22 it runs from 278 to 300.
  const TRect band{client.Left, client.Bottom - TCustomGrid::DefaultRowHeight(), client.Right, client.Bottom};
  canvas.Brush() = {clBtnFace, bsSolid};
  canvas.SetFont(TFont("Segoe UI", 8));
  canvas.FillRect(band, clBtnFace);
  for (const TFooterValue& f : footer_) {
    // The title cell supplies the left and right edges, so footer values line up with their
    // columns. A column with no visible width is skipped.
    const TRect title = CellRect(f.Column, 0);
    if (title.Width() <= 0) continue;
    TRect r{title.Left, band.Top, title.Right, band.Bottom};
    canvas.FillRect(r, clBtnFace);
    // Text is drawn with a clear brush so that it does not paint its own background; the solid
    // style is put back for the next fill.
    canvas.Brush().Style = bsClear;
    const uint32_t align = f.Alignment == taLeftJustify ? DT_LEFT : f.Alignment == taRightJustify ? DT_RIGHT : DT_CENTER;
    canvas.DrawText(f.Text, r, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    canvas.Brush().Style = bsSolid;
  }
}
