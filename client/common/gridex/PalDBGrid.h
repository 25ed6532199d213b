#pragma once
// The extended data grid: the grid screens, method frames and dialogs place
// on a form to show the rows of a method view. Beyond the data-aware grid it
// has its own option set, paints every cell through the style's painter
// (parts "cell", "group", "dropbutton", "border") into one shared off-screen
// image, draws templates, auto-height texts and pictures on top, groups rows,
// filters and sorts by column, totals the footer, keeps the user's column
// layout, drops a menu under each title and exports to a spreadsheet.
//
// The grid's parts are their own classes owned by the grid (grouping, filters
// and sort, totals, column configuration); the grid calls them and they reach
// back through the grid's public surface. With a data set that is not a
// method view the grid behaves as the base grid and the parts stay idle.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/common/controls/DragManager.h"
#include "client/common/controls/HtmlRenderer.h"
#include "client/common/gridex/GridExport.h"
#include "client/common/grids/kxDBGrids.h"
#include "client/common/paint/grid_cell_info.h"
#include "client/common/palctrls/PalGrid.h"
#include "platform/vcl/timers.h"

class TDBGridEx;
class TGridGrouping;
class TGridFilters;
class TGridTotals;
class TGridColumnConfig;
class TDBGridCustomPanel;
class TDBGridSelectionPanel;
class TDBGridGrouppingPanel;
class TColorPalette;
class TMenuItem;
class TPopupMenu;
class TorvCustomMethodView;
class TorvRecordset;
class QImage;

// Options of the extended grid (bits 0 to 11). Members of TDBGridEx, since
// the editing string grid's options share some of the names.
using TDBGridExOptions = uint16_t;

// Stored settings the grid does not read itself.
using TdbeNativeClick = uint8_t;
constexpr TdbeNativeClick ncssShift = 1, ncssCtrl = 2, ncssAlt = 4;
enum TgedmMemo : uint8_t { gedmNo, gedmYes };
enum TgedmGraphic : uint8_t { gedgNo, gedgStretch, gedgAdjust };

// "Not set" of the colours OnChangeDrawing returns.
constexpr TColor kColorNotSet = clNone;
// Width of a title's drop button.
constexpr int kDropButtonWidth = 14;

class TColumnEx : public TColumn {
public:
  explicit TColumnEx(TKXGridColumns* collection) : TColumn(collection) {}
  // A small-HTML template drawn in the cell instead of the field's text.
  const std::string& ContentFormat() const { return content_format_; }
  void SetContentFormat(std::string_view value);
  // The row grows to fit the field's text.
  bool AutoHeight() const { return auto_height_; }
  void SetAutoHeight(bool value);
  // Long fields (size above 30) get AutoHeight.
  void RestoreDefaults() override;
  void Assign(TColumn& source) override;

private:
  std::string content_format_;
  bool auto_height_ = false;
};

class TDBGridEx : public TCustomKXGrid, public IGridCellInfo, public IHtmlValueProvider {
public:
  static constexpr TDBGridExOptions dgeTitles = 1 << 0, dgeRowSizing = 1 << 1, dgeColSizing = 1 << 2,
                                    dgeEditing = 1 << 3, dgeRowSelect = 1 << 4, dgeProportionalColResize = 1 << 5,
                                    dgeColClick = 1 << 6, dgeAlwaysShowEditor = 1 << 7, dgeMultiSelect = 1 << 8,
                                    dgeFooter = 1 << 9, dgeShowFocus = 1 << 10, dgeHideSelection = 1 << 11;
  // What a grid made in code starts with; a form stream's default is dgeTitles.
  static constexpr TDBGridExOptions kDefaultOptions = dgeTitles | dgeProportionalColResize | dgeFooter | dgeShowFocus;
  static constexpr TDBGridExOptions kStoredDefaultOptions = dgeTitles;

  using TChangeDrawingEvent = std::function<void(TDBGridEx* sender, int data_col, int data_row,
                                                 TGridDrawState state, bool& highlighted, TColor& fore_color,
                                                 TColor& back_color)>;
  using TColumnClickEvent =
      std::function<void(TDBGridEx* sender, int index, TMouseButton button, TShiftState shift, int x, int y)>;
  using TColumnClickSimpleEvent = std::function<void(TDBGridEx* sender, int index, TShiftState shift, int x, int y)>;
  using TCustomDrawCell = std::function<void(TDBGridEx* sender, const TRect& rect, int data_col, TColumn* column,
                                             TGridDrawState state, bool& do_default)>;
  using TSelectCellEvent = std::function<void(TDBGridEx* sender, int col, int row, bool& can_select)>;
  using TOnCalcTotals = std::function<void(TDBGridEx* sender, TorvRecordset& data, bool& include)>;
  using TGridNotifyEvent = std::function<void(TDBGridEx* sender)>;

  explicit TDBGridEx(TComponent* owner);
  ~TDBGridEx() override;
  std::string ClassName() const override { return "TDBGridEx"; }
  bool GetInterface(const TGUID& iid, void** obj) override;
  // Not counted: the owner frees the grid.
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  HRESULT QueryInterface(const TGUID& iid, void** obj) override;

  // Another data source: the layout remembered for the old one goes.
  void SetDataSource(TDataSource* value) override;

  // --- new virtual operations
  virtual void ApplyColumnsConfig();
  virtual void ShowColumnMenu(int col);
  virtual void SaveColumnsConfig();
  virtual void ShowConfigDialog();
  virtual std::string GetConfigName();

  // --- published properties
  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle value);
  int BorderWidth() const { return border_style_ == bsSingle ? 1 : 0; }
  bool AutoOrder = true;
  TdbeNativeClick NativeClick = 0;
  TgedmMemo DrawMemo = gedmYes;
  TgedmGraphic DrawGraphic = gedgAdjust;
  // 0 means the base grid's current default; a new value recounts the rows.
  int DefaultRowHeight() const;
  void SetDefaultRowHeight(int value);
  TColorPalette* PaletteControl() const { return palette_; }
  void SetPaletteControl(TColorPalette* value);
  const TSelectionEffect& SelectionEffect() const { return selection_effect_; }
  void SetSelectionEffect(const TSelectionEffect& value);
  const TRowsEffect& RowsEffect() const { return rows_effect_; }
  void SetRowsEffect(const TRowsEffect& value);
  TDBGridExOptions Options() const { return options_ex_; }
  void SetOptions(TDBGridExOptions value);
  bool NoCustomCFG = false;
  TDBGridSelectionPanel* SelectionPanel() const { return selection_panel_; }
  void SetSelectionPanel(TDBGridSelectionPanel* value);
  TDBGridGrouppingPanel* GrouppingPanel() const { return groupping_panel_; }
  void SetGrouppingPanel(TDBGridGrouppingPanel* value);
  bool CanSaveColumnsOrder() const { return can_save_columns_order_; }
  void SetCanSaveColumnsOrder(bool value);
  bool AdvancedConfig() const { return advanced_config_; }
  void SetAdvancedConfig(bool value);
  // Stored, and applied through the colour palette.
  void SetColor(TColor value) override;

  // --- published events
  TChangeDrawingEvent OnChangeDrawing;
  TColumnClickEvent OnColumnClick;
  TColumnClickSimpleEvent OnColumnLeftClick, OnColumnRightClick, OnColumnMiddleClick;
  TCustomDrawCell OnCustomDrawCell;
  TSelectCellEvent OnSelectCell;
  TOnCalcTotals OnCalcTotals;
  TGridNotifyEvent OnChangedRowCheck, OnBeforeExport, OnAfterExport;
  // Not published: the end of ApplyColumnsConfig.
  TGridNotifyEvent OnColumnsConfigApplied;

  // --- public operations
  // A counted redraw lock: the last EndRedraw repaints the whole window.
  void BeginRedraw();
  void EndRedraw();
  int RedrawLock() const { return redraw_lock_; }
  // Grouping (the grouping part's file).
  void ApplyGrouping(const std::vector<std::string>& field_names);
  void RegroupFromList();
  void GroupByColumn(const std::string& field_name);
  void ToggleGroupCollapse();
  bool IsGroupRow();
  bool IsGrouped();
  // The footer's record count: the data rows, group rows never counted.
  int FooterRecordCount() const override;
  // Filters and sort (the filter part's file).
  void SetColumnFilter(const std::string& field_name, const std::vector<Variant>& values);
  void ClearColumnFilter(const std::string& field_name);
  void ToggleTitleSort(const std::string& field_name);
  void SetColumnSort(const std::string& field_name, bool descending);
  void ApplySort(const std::vector<std::string>& keys);
  void SyncSortWithColumns();
  // Totals (the totals part's file).
  void CalcTotals(bool force = false);
  // Column configuration (the configuration part's file).
  void SnapshotColumnLayout();
  // The spreadsheet export of "Exportar Excel": asks for the file, then
  // writes the data set there (OnBeforeExport / OnAfterExport around it).
  void ExportToSpreadsheet();
  // Asks for the export's file name (filter, default extension); tests
  // answer in place of the dialog. Empty: cancelled.
  static std::function<std::string(const std::string& filter, const std::string& default_ext)>& SaveDialog();
  // What the export writes: the grouping fields of a grouped grid (its group
  // rows show them), then the columns on screen in their order, by title.
  std::vector<TExportColumn> ShownColumns();
  // A field the user may see and choose: not the grouping's level, nor one
  // its definition keeps hidden.
  bool IsUserField(TField* field);
  // Opens the memo editor for the current cell (the column menu's file).
  void ShowMemoEditor(const TRect& cell);

  // --- what the parts and painters need
  TGridGrouping& Grouping() const { return *grouping_; }
  TGridFilters& Filters() const { return *filters_; }
  TGridTotals& Totals() const { return *totals_; }
  TGridColumnConfig& Config() const { return *config_; }
  TDragManager& DragManager() const { return *drag_manager_; }
  TPopupMenu* TitleMenu() const { return title_menu_; }
  // The data set as a method view; null for any other data set.
  TorvCustomMethodView* View() const;
  // The data set while the link is active; null otherwise.
  TDataSet* DataSet() const;
  TColumnEx* ColumnEx(int data_col) const { return static_cast<TColumnEx*>(ColumnOf(data_col)); }
  // Grid columns (indicator included) of the pressed, hot and menu column; -1 none.
  int PressedColumn() const { return pressed_col_; }
  int HotColumn() const { return hot_col_; }
  int MenuColumn() const { return menu_col_; }
  bool DropButtonPressed() const { return drop_pressed_; }
  // The column menu closed: the title shows no open menu any more.
  void ColumnMenuClosed();
  // The drop marker of a column drag: grid column and side; -1 none.
  int DropColumn() const { return drop_col_; }
  bool DropAfter() const { return drop_after_; }
  // The title drop button's rectangle within a title cell's rectangle.
  static TRect DropButtonRect(const TRect& cell);
  // Whether every record is ticked (the indicator title's flag).
  bool AllSelected() const { return all_selected_; }
  // While rows are measured (the value provider reads the recordset row).
  bool Measuring() const { return measuring_; }
  // The first column of a field, made visible (with its default width when
  // it had none) and moved by the drop rule to the drop column; a grouping
  // panel's drop calls it.
  void MoveColumnToDrop(int collection_index, int drop_data_col, bool after);
  // Where the drop rule puts a column: its index `from`, dropped before or
  // after the column at `drop`.
  static int DropTargetIndex(int from, int drop, bool after);
  // Whether any visible column needs measured row heights.
  bool HasVariableRowHeights();
  // The shared off-screen image (one per process), at least w x h.
  static QImage& OffscreenImage(int w, int h);
  // Pictures held by the picture cache (failed ones included).
  int PictureCacheCount() const;
  // The timers, created on first need (tests drive them by the manual clock).
  TTimer* HoverTimer() const { return hover_timer_.get(); }
  TTimer* ScrollTimer() const { return scroll_timer_.get(); }
  TTimer* AnimationTimer() const { return animation_timer_.get(); }

  // Column moving: titles of this grid and items of a linked panel.
  void DragOver(TControl* source, int x, int y, TDragState state, bool& accept) override;
  void DragDrop(TControl* source, int x, int y) override;

  // --- IGridCellInfo, about the cell being painted
  void GetFont(ComPtr<IFontData>& out) override;
  bool GetHideSelection() override { return false; }
  int32_t GetCellKind() override;
  int32_t GetAlignment() override;
  int32_t GetState() override { return paint_.State; }
  int32_t GetColumn() override { return paint_.DataCol; }
  int32_t GetRow() override { return -1; }
  void GetCellRect(TRect& out) override { out = paint_.Rect; }
  void GetText(ComPtr<IString>& out) override;
  TColor GetBackColor() override { return paint_.Back; }
  TColor GetForeColor() override { return paint_.Fore; }
  int32_t GetGroupLevel() override { return paint_.GroupLevel; }
  bool CustomDraw(TPaintDC dc, const TRect& rect, uint32_t flags) override;

  // --- IHtmlValueProvider
  Variant GetValue(const std::string& name) override;

  // The cell information a panel sets before it paints one of its items.
  struct TPaintInfo {
    int DataCol = -1;
    int Row = -1;
    TRect Rect;
    int32_t State = 0;
    int GroupLevel = -1;
    bool Highlighted = false;
    TColor Fore = kColorNotSet, Back = kColorNotSet;
    std::string Caption;
    bool Fixed = false;  // a title or indicator cell
    bool Filler = false;
  };
  TPaintInfo& PaintInfo() { return paint_; }
  ComPtr<IControl> ControlInterface() const { return icontrol_; }
  // The canvas an OnCustomDrawCell handler draws on (null outside it).
  TCanvas* CustomDrawCanvas() const { return custom_canvas_; }
  // Inside OnCustomDrawCell: the painter draws the cell as it would without
  // the handler (background with the row's highlight, lines, focus frame),
  // for the handler to draw over it.
  void PaintCellDefault();

  // A form stream was read: the options apply now.
  void Loaded();
  void SetParent(TWinControl* parent) override;

protected:
  // --- the platform's and the base grid's operations
  void Paint(TCanvas& canvas) override;
  bool CanEditShow() override;
  void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;
  void DrawColumnCell(const TRect& rect, int data_col, TColumn* column, TGridDrawState state) override;
  bool SelectCell(int col, int row) override;
  void UpdateRowHeights() override;
  void RecordChanged(TField* field) override;
  void DrawCellText(const TRect& rect, TColumn* column) override;
  void DataChanged() override;
  bool HighlightCell(int data_col, int data_row, const std::string& value, TGridDrawState state) override;
  void LayoutChanged() override;
  void LinkActive(bool value) override;
  void RefreshDone() override;
  void Scroll(int distance) override;
  TKXGridColumns* CreateColumns() override;
  void RowHeightsChanged() override;
  void ModifyScrollBar(bool vertical, TScrollCode code, int pos) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  void WndProc(TMessage& message) override;
  bool ControlEvent(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TGridGrouping;
  friend class TGridFilters;
  friend class TGridTotals;
  friend class TGridColumnConfig;
  void ApplyOptions();
  void BuildTitleMenu();
  void TitleMenuPopup();
  void HoverTick();
  void ScrollTick();
  void StopAutoScroll();
  void AnimationTick();
  void SetHotColumn(int col);
  void InvalidateTitle(int col);
  bool IsTitleCell(const TGridCoord& cell) const;
  bool IsIndicatorCell(const TGridCoord& cell) const;
  void ToggleIndicator(int row);
  void ToggleBooleanField();
  std::unique_ptr<TDragImageList> DragImages();
  // Painting (PalDBGridPaint.cpp).
  void CreatePaintResources();
  void DrawFixedCell(int col, int row, const TRect& rect, TCanvas& target);
  void ChangeDrawing(int data_col, int data_row, TGridDrawState state);
  void ResetPaintInfo();
  void PaintPart(TCanvas& canvas, const char* part);
  std::string CellText();
  int LastVisibleColumn() const;
  // A column's width with the line the grid draws after it (none unless lines are on).
  int ColumnStep(int col) const;
  void DrawContent(TCanvas& canvas, const TRect& rect, TColumnEx* column);
  bool IsPictureField(TField* field);
  bool GetLookupRequest(TField* field, std::string& method, std::vector<Variant>& keys);
  // False when the field's definition has an edit condition the current row fails.
  bool EditConditionHolds(TField* field);
  void DrawPicture(TCanvas& canvas, const TRect& rect, TField* field);

  std::unique_ptr<TGridGrouping> grouping_;
  std::unique_ptr<TGridFilters> filters_;
  std::unique_ptr<TGridTotals> totals_;
  std::unique_ptr<TGridColumnConfig> config_;
  std::unique_ptr<TDragManager> drag_manager_;
  std::unique_ptr<TTimer> hover_timer_, scroll_timer_, animation_timer_;
  TPopupMenu* title_menu_ = nullptr;  // owned as a component
  TMenuItem *menu_columns_ = nullptr, *menu_save_ = nullptr, *menu_advanced_ = nullptr, *menu_revert_ = nullptr;
  ComPtr<IControl> icontrol_;
  struct TPictureCache;
  struct TPictureCacheDelete {
    void operator()(TPictureCache* cache) const;
  };
  std::unique_ptr<TPictureCache, TPictureCacheDelete> pictures_;

  TDBGridExOptions options_ex_ = kDefaultOptions;
  TBorderStyle border_style_ = bsSingle;
  int default_row_height_ = 0;
  TColor color_ = clWhite;
  TColorPalette* palette_ = nullptr;
  TSelectionEffect selection_effect_;
  TRowsEffect rows_effect_;
  TDBGridSelectionPanel* selection_panel_ = nullptr;
  TDBGridGrouppingPanel* groupping_panel_ = nullptr;
  bool can_save_columns_order_ = false;
  bool advanced_config_ = true;

  TPaintInfo paint_;
  int32_t cell_state_ = 0;  // the data cell's state bits DrawCell worked out
  TRect paint_clip_;
  int pressed_col_ = -1, hot_col_ = -1, menu_col_ = -1;
  bool drop_pressed_ = false;
  int drop_col_ = -1;
  bool drop_after_ = false;
  int scroll_direction_ = 0;
  // The column click armed by a press: grid column, button and shift state.
  int click_col_ = -1;
  TMouseButton click_button_ = mbLeft;
  TShiftState click_shift_ = 0;
  bool all_selected_ = false;
  bool measuring_ = false;
  bool measured_rows_ = false;
  int redraw_lock_ = 0;
  int animation_counter_ = 0;
  TCanvas* custom_canvas_ = nullptr;
  bool painting_default_ = false;  // PaintCellDefault runs: no custom drawing
};
