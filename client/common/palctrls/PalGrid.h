#pragma once
// The editing string grid: rows of text cells not bound to a data set (the
// record editor's nested rows). Beyond the string grid it asks the
// application for each cell's edit style (plain, button, pick list, check
// box) and draw style (numbers formatted by the user's locale), tells cell
// and row enter/exit/change, moves with Enter to the next editable cell
// (appending a row at the end and dropping it again when left empty), keeps
// proportional column widths, sizes its rows from the font and draws its
// cells through the style's "cell" painter, which reads IGridCellInfo.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/common/core/DOM.h"
#include "client/common/paint/grid_cell_info.h"
#include "platform/vcl/grids.h"

class TPalInplaceEdit;

enum TEditStyle : uint8_t { esSimple, esEllipsis, esPickList, esCheck };
enum TDrawStyle : uint8_t { dsNone, dsInteger, dsFloat, dsCurrency, dsClear, dsFloat2, dsCurrency2, dsTextCenter };
enum TGridStyle : uint8_t { gsNormal, gsMoney, gsWeb };

using TPalGridOptions = uint16_t;
constexpr TPalGridOptions dgeRowSizing = 1 << 0, dgeColSizing = 1 << 1, dgeEditing = 1 << 2, dgeRowSelect = 1 << 3,
                          dgeProportionalColResize = 1 << 4, dgeRangeSelect = 1 << 5, dgeHideSelection = 1 << 6,
                          dgeAlwaysShowEditor = 1 << 7, dgeAutoAppendRows = 1 << 8, dgeArrowKeyActive = 1 << 9,
                          dgeShowFooter = 1 << 10;

struct TSelectionEffect {
  TColor Color = clHighlight;
  TColor FontColor = clHighlightText;
  bool Beveled = false;
  friend bool operator==(const TSelectionEffect&, const TSelectionEffect&) = default;
};

struct TRowsEffect {
  bool Active = false;
  TColor OddColor = clWhite;
  TColor EvenColor = clWhite;
  friend bool operator==(const TRowsEffect&, const TRowsEffect&) = default;
};

struct TFooterValue {
  int Column = 0;
  std::string Text;
  TAlignment Alignment = taLeftJustify;
};

// Private messages the grid posts to itself when the current column / row
// changes (low word old, high word new): the titles / rows are repainted.
constexpr uint32_t WM_PALGRID_COLCHANGED = 45611;
constexpr uint32_t WM_PALGRID_ROWCHANGED = 45612;

// A cell's text as a draw style shows it: numbers in the user's notation,
// anything that is not a number as it is (a cell being typed into, a
// placeholder), since painting must never fail.
std::string FormatByDrawStyle(std::string_view text, TDrawStyle style);
// The check cell's next value: "1" -> "0", anything not a number -> "1".
std::string ToggledCheckText(std::string_view text);

class TPalGrid : public TStringGrid, public IGridCellInfo {
public:
  explicit TPalGrid(TComponent* owner);
  ~TPalGrid() override;
  std::string ClassName() const override { return "TPalGrid"; }
  bool GetInterface(const TGUID& iid, void** obj) override;
  // Not counted: the owner frees the grid.
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  HRESULT QueryInterface(const TGUID& iid, void** obj) override;

  TPalGridOptions Options() const { return options_; }
  void SetOptions(TPalGridOptions v);
  TGridStyle Style() const { return style_; }
  void SetStyle(TGridStyle v);
  // Ignored while AutoRowHeight is on.
  void SetDefaultRowHeight(int v);
  bool AutoRowHeight() const { return auto_row_height_; }
  void SetAutoRowHeight(bool v);
  // The font; a change sizes the rows again.
  void SetFont(const TFont& font);
  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle v);
  int BorderWidth() const { return border_style_ == bsSingle ? 1 : 0; }
  TAlignment FixedRowAlignment() const { return fixed_row_alignment_; }
  void SetFixedRowAlignment(TAlignment v) { fixed_row_alignment_ = v; }
  int KeyCol() const { return key_col_; }
  void SetKeyCol(int v) { key_col_ = v; }
  // The answer of OnDrawFixedCell: the handler sets it to false when it drew.
  bool DefaultDrawing() const { return default_drawing_answer_; }
  void SetDefaultDrawing(bool v) { default_drawing_answer_ = v; }
  const TSelectionEffect& SelectionEffect() const { return selection_effect_; }
  void SetSelectionEffect(const TSelectionEffect& v);
  const TRowsEffect& RowsEffect() const { return rows_effect_; }
  void SetRowsEffect(const TRowsEffect& v);
  // The footer band's entries (shown with dgeShowFooter).
  const std::vector<TFooterValue>& FooterValues() const { return footer_; }
  void SetFooterValues(std::vector<TFooterValue> values);
  // Share of each column in percent (proportional widths).
  const std::vector<int>& ColumnShares() const { return shares_; }

  // Remembers the current cell and its text (after the owner loaded rows).
  void SaveCellValue();
  // Sets the current cell's text as the editor would, and the editor's.
  void SetCellText(std::string_view text);
  // Removes a row (OnDeleteRow first); the editor stays open when it was.
  void DeleteRow(int row) override;
  // Whether the row counts as empty (its key cell, or all its cells).
  bool IsRowEmpty(int row) const;
  // The edit style and read-only answer of a cell.
  TEditStyle CellEditStyle(int col, int row, bool* read_only = nullptr);
  TDrawStyle CellDrawStyle(int col, int row);
  // Whether the current cell may be edited.
  bool CanEditCurrent();
  // The check box of a cell rectangle.
  static TRect CheckBoxRect(const TRect& cell);
  TPalInplaceEdit* PalEditor() const { return editor_; }
  bool Loading() const { return loading_; }
  void SetLoading(bool v) { loading_ = v; }

  std::function<void(TPalGrid* sender, int col, int row, TEditStyle& style, bool& read_only)> OnGetEditStyle;
  std::function<void(TPalGrid* sender, int col, int row, TDrawStyle& style)> OnGetDrawStyle;
  std::function<void(TPalGrid* sender, TStringList& items)> OnGetListItems;
  std::function<void(TPalGrid* sender, const std::string& value, void* data)> OnListClick;
  std::function<void(TPalGrid* sender)> OnEditButtonClick, OnEditDropDown, OnColWidthsChanged;
  std::function<void(TPalGrid* sender, int col, int row, bool& can_edit)> OnCanEditCell;
  std::function<void(TPalGrid* sender, int& limit)> OnGetEditLimit;
  std::function<void(TPalGrid* sender, int row)> OnDeleteRow, OnRowExit;
  std::function<void(TPalGrid* sender, int col, int row)> OnCellEnter, OnCellExit, OnCellChanged, OnTitleClick;
  std::function<void(TCustomDrawGrid* sender, int col, int row, const TRect& rect, TGridDrawState state)>
      OnDrawFixedCell;
  std::function<void(TPalGrid* sender, int col, int row, TColor& fore, TColor& back)> OnChangeDrawing;

  // IGridCellInfo, about the cell being painted.
  void GetFont(ComPtr<IFontData>& out) override;
  bool GetHideSelection() override { return options_ & dgeHideSelection; }
  int32_t GetCellKind() override;
  int32_t GetAlignment() override;
  int32_t GetState() override { return paint_.State; }
  int32_t GetColumn() override { return paint_.Col; }
  int32_t GetRow() override { return paint_.Row; }
  void GetCellRect(TRect& out) override { out = paint_.Rect; }
  void GetText(ComPtr<IString>& out) override;
  TColor GetBackColor() override { return back_color_; }
  TColor GetForeColor() override { return fore_color_; }
  int32_t GetGroupLevel() override { return 0; }
  bool CustomDraw(TPaintDC dc, const TRect& rect, uint32_t flags) override;

  void WndProc(TMessage& message) override;
  // Enter in the grid or from its editor: on to the next editable cell.
  void EnterNavigation();
  // Toggles the current check cell.
  void ToggleCheck();
  // The list-click handling of the editor's pick list.
  void ListClicked(const std::string& value, void* data);
  void GridKeyDown(uint16_t& key, TShiftState shift) { KeyDown(key, shift); }
  void GridKeyPress(char& ch) { KeyPress(ch); }

protected:
  TInplaceEdit* CreateEditor() override;
  bool CanEditShow() override;
  void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;
  bool SelectCell(int col, int row) override;
  void SetEditText(int col, int row, std::string_view value) override;
  int GetEditLimit() override;
  void ColWidthsChanged() override;
  void SizeChanged(int old_col_count, int old_row_count) override;
  void Paint(TCanvas& canvas) override;
  void DoExit() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;

private:
  struct PaintCell {
    int Col = -1, Row = -1;
    TRect Rect;
    int32_t State = 0;
  };
  void ApplyOptions();
  void ApplyAutoRowHeight();
  void ApplyProportionalWidths();
  void CellExit();
  void RowExit(int row);
  void TestCellChanged();
  bool Reachable(int col, int row);
  int NextReachableCol(int from, int row);
  void SendTab();
  void PaintFooter(TCanvas& canvas);
  void OpenEditorSelected();
  void ForwardMouse(QMouseEvent* e);

  TPalGridOptions options_ = 0;
  TGridStyle style_ = gsWeb;
  bool auto_row_height_ = true;
  TBorderStyle border_style_ = bsSingle;
  TAlignment fixed_row_alignment_ = taCenter;
  int key_col_ = -1;
  bool default_drawing_answer_ = false;
  TSelectionEffect selection_effect_;
  TRowsEffect rows_effect_;
  std::vector<TFooterValue> footer_;
  std::vector<int> shares_;
  bool applying_widths_ = false;
  bool loading_ = false;
  TGridCoord saved_cell_{-1, -1};
  std::string saved_text_;
  TGridCoord mouse_cell_{-1, -1}, previous_cell_{-1, -1};
  PaintCell paint_;
  TColor fore_color_ = clNone, back_color_ = clNone;
  TPalInplaceEdit* editor_ = nullptr;
  ComPtr<IControl> icontrol_;
  bool setting_text_ = false;
  bool navigating_ = false;
  bool exited_ = false;  // the remembered cell was exited (events told)
};
