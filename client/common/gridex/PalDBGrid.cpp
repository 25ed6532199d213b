// The extended data grid: options, clicks, timers, column moving, keys and
// the title menu; its painting is in PalDBGridPaint.cpp.
#include "client/common/gridex/PalDBGrid.h"

#include <algorithm>
#include <utility>

#include <QCursor>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QClipboard>

#include "client/common/gridex/ColumnMenu.h"
#include "client/common/gridex/GridExport.h"
#include "client/common/gridex/GridPanels.h"
#include "client/common/gridex/PalDBGridConfig.h"
#include "client/common/gridex/PalDBGridFilters.h"
#include "client/common/gridex/PalDBGridGroups.h"
#include "client/common/gridex/PalDBGridTotals.h"
#include "client/common/grids/orvAsyncLookupResolver.h"
#include "client/common/palctrls/ColorPalette.h"
#include "client/common/views/orvFieldRules.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/vcl/menus.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvConstraints.h"

namespace {
// Posted by SelectCell: the current column / row changed (old, new).
constexpr uint32_t WM_GRIDEX_COLCHANGED = 0xB22B;
constexpr uint32_t WM_GRIDEX_ROWCHANGED = 0xB22C;
constexpr uint32_t kHoverInterval = 50, kScrollInterval = 400;
// Pixels from the left or right edge where a column drag scrolls.
constexpr int kScrollEdge = 10;
// Pixels per group level where a press on a group row toggles its collapse.
constexpr int kGroupToggleStep = 10;

// False under a plain QCoreApplication or with no application at all, where the clipboard and the
// file dialog cannot be used.
bool HasGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

bool IsBooleanField(const TField* f) { return f && f->DataType() == TFieldType::ftBoolean; }
bool IsMemoField(const TField* f) { return f && f->DataType() == TFieldType::ftMemo; }

// The timer comes back stopped; whoever makes it enables it when there is something to watch.
std::unique_ptr<TTimer> MakeTimer(uint32_t interval, std::function<void()> tick) {
  auto t = std::make_unique<TTimer>();
  t->SetEnabled(false);
  t->SetInterval(interval);
  t->OnTimer = [tick = std::move(tick)](TTimer*) { tick(); };
  return t;
}
}  // namespace

// ---------------------------------------------------------------- column

void TColumnEx::SetContentFormat(std::string_view value) {
  content_format_ = value;
  Changed(true);
}

void TColumnEx::SetAutoHeight(bool value) {
  auto_height_ = value;
  Changed(true);
}

void TColumnEx::RestoreDefaults() {
  TColumn::RestoreDefaults();
  // Only switches the flag on: with a field of size 30 or less, or with no field, auto_height_
  // keeps the value it had.
  if (TField* f = Field(); f && f->Size() > 30) auto_height_ = true;
}

void TColumnEx::Assign(TColumn& source) {
  TColumn::Assign(source);
  // The two extra properties are copied only from another TColumnEx; from a plain column they stay
  // as they are.
  if (auto* ex = dynamic_cast<TColumnEx*>(&source)) {
    content_format_ = ex->content_format_;
    auto_height_ = ex->auto_height_;
  }
}

// ---------------------------------------------------------------- grid

TDBGridEx::TDBGridEx(TComponent* owner) : TCustomKXGrid(owner) {
  icontrol_ = ComPtr<IControl>(new TControlAdapter(this));
  // The overrides for data and layout events use these parts without a null test, so the parts
  // must exist before the columns are made and before any data source is linked.
  grouping_ = std::make_unique<TGridGrouping>(*this);
  filters_ = std::make_unique<TGridFilters>(*this);
  totals_ = std::make_unique<TGridTotals>(*this);
  config_ = std::make_unique<TGridColumnConfig>(*this);
  RecreateColumns();
  drag_manager_ = std::make_unique<TDragManager>();
  drag_manager_->OnGetDragImages = [this](TControl*) { return DragImages(); };
  CreatePaintResources();
  SetFooterColor(BlendColors(static_cast<TColor>(0x00D9F9FB), clBtnFace, 80));
  SetColor(clWhite);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Rows may differ in height (measured contents, a row the user sized); the
  // rows are only those of the data link's buffer, so keeping them is cheap.
  SetVirtualView(false);
  // The setters for saving and advanced configuration write to the menu's items, so the menu has
  // to be built before either of them can be called.
  BuildTitleMenu();
  // Paired with the Release in the destructor.
  GetLookupResolver().AddRef();
  ApplyOptions();
}

TDBGridEx::~TDBGridEx() {
  // Unlinked while the parts are whole: the link's last events reach them.
  if (DataSource()) SetDataSource(nullptr);
  BeginDestroy();
  drag_manager_->CancelDrag();
  GetLookupResolver().Release();
  config_->ClearLayout();
  filters_->ClearFilters();
}

bool TDBGridEx::GetInterface(const TGUID& iid, void** obj) {
  // The cell interfaces are tried first; the base class answers only for what they do not know.
  return QueryGridCellInterfaces(this, icontrol_.get(), iid, obj) || TCustomKXGrid::GetInterface(iid, obj);
}

HRESULT TDBGridEx::QueryInterface(const TGUID& iid, void** obj) {
  // COM compares objects by this one interface, so it is answered here with the same base pointer
  // each time and not left to GetInterface.
  if (iid == IID_IInterface) {
    *obj = static_cast<IGridCellInfo*>(this);
    return S_OK;
  }
  return GetInterface(iid, obj) ? S_OK : E_NOINTERFACE;
}

void TDBGridEx::SetDataSource(TDataSource* value) {
  // The layout belongs to the old source and is cleared while that source is still linked. Setting
  // the same source again keeps it.
  if (value != DataSource()) config_->ClearLayout();
  TCustomKXGrid::SetDataSource(value);
}

TKXGridColumns* TDBGridEx::CreateColumns() {
  // Columns made by the collection are TColumnEx, so they carry the content format and the auto
  // height flag.
  return new TKXGridColumns(this, [](TKXGridColumns* c) -> TColumn* { return new TColumnEx(c); });
}

// Null without a data source, or when its data set is not a method view; callers have to test for
// it.
TorvCustomMethodView* TDBGridEx::View() const {
  return DataSource() ? dynamic_cast<TorvCustomMethodView*>(DataSource()->DataSet()) : nullptr;
}

// Null while the link is inactive, unlike DataSource()->DataSet(), which the menu and the export
// use and which may be a closed data set.
TDataSet* TDBGridEx::DataSet() const {
  return DataLink() && DataLink()->Active() ? DataLink()->DataSet() : nullptr;
}

// ---- properties

void TDBGridEx::SetOptions(TDBGridExOptions value) {
  options_ex_ = value;
  ApplyOptions();
}

void TDBGridEx::ApplyOptions() {
  // A form being read applies them once it is whole (Loaded).
  if (Loading()) return;
  // The base options are built from zero each time, so a bit set directly through SetGridOptions
  // is lost at the next call. Two mappings are less direct: multiple selection needs the indicator
  // column, where rows are ticked, and editing also turns on the tab option.
  const TDBGridExOptions o = options_ex_;
  TKXGridOptions base = 0;
  if (o & dgeMultiSelect) base |= kgIndicator;
  if (o & dgeEditing) base |= kgEditing | kgTabs;
  if (o & dgeTitles) base |= kgTitles;
  if (o & dgeRowSelect) base |= kgRowSelect;
  if (o & dgeColSizing) base |= kgColumnResize;
  if (o & dgeAlwaysShowEditor) base |= kgAlwaysShowEditor;
  if (o & dgeFooter) base |= kgFooter;
  SetGridOptions(base);
  SetScrollBars((o & dgeProportionalColResize) ? ssNone : ssHorizontal);
  const TGridOptions platform = TCustomGrid::Options();
  // Row sizing is an option of the underlying TCustomGrid. Only its bit is changed here, and the
  // other bits are kept as they are.
  TCustomGrid::SetOptions((o & dgeRowSizing) ? platform | goRowSizing : platform & ~goRowSizing);
}

void TDBGridEx::Loaded() { ApplyOptions(); }

void TDBGridEx::SetParent(TWinControl* parent) {
  TCustomKXGrid::SetParent(parent);
  ApplyOptions();
}

void TDBGridEx::SetBorderStyle(TBorderStyle value) {
  border_style_ = value;
  Invalidate();
}

int TDBGridEx::DefaultRowHeight() const {
  // Zero stands for no height of its own, and then the underlying grid's height counts.
  return default_row_height_ ? default_row_height_ : TCustomGrid::DefaultRowHeight();
}

void TDBGridEx::SetDefaultRowHeight(int value) {
  if (value == default_row_height_) return;
  default_row_height_ = value;
  // A zero is not passed down: the underlying grid keeps the height it has, and DefaultRowHeight
  // reports that from now on.
  if (value > 0) TCustomGrid::SetDefaultRowHeight(value);
  // As a new client size would: the rows that fit are counted again.
  UpdateRowCount();
  Invalidate();
}

void TDBGridEx::SetPaletteControl(TColorPalette* value) {
  if (palette_ == value) return;
  // The free notification makes Notification clear palette_ when the palette is destroyed, so it
  // has to move along with the pointer.
  if (palette_) palette_->RemoveFreeNotification(this);
  palette_ = value;
  if (palette_) palette_->FreeNotification(this);
  // Run again with the unmapped colour, so that it goes through the new palette, or through none.
  SetColor(color_);
}

void TDBGridEx::SetColor(TColor value) {
  // color_ holds the colour as asked for, not the mapped one; otherwise a change of palette would
  // map a colour that was already mapped.
  color_ = value;
  TCustomKXGrid::SetColor(palette_ ? ColorToPaletteRGB(value) : value);
}

void TDBGridEx::SetSelectionEffect(const TSelectionEffect& value) {
  selection_effect_ = value;
  Invalidate();
}

void TDBGridEx::SetRowsEffect(const TRowsEffect& value) {
  rows_effect_ = value;
  Invalidate();
}

// Unlinks the old panel and links the new one, on both sides.
template <class TPanel>
void LinkPanel(TDBGridEx* grid, TPanel*& slot, TPanel* value) {
  if (slot == value) return;
  TPanel* old = slot;
  // The slot is written before the panels are told. If a panel calls the grid's setter back from
  // SetGrid, that call finds slot == value and returns, so linking cannot recurse without end.
  slot = value;
  if (old) {
    old->RemoveFreeNotification(grid);
    // The old panel may already have been given to another grid; then its link is left alone.
    if (old->Grid() == grid) old->SetGrid(nullptr);
  }
  if (value) {
    value->FreeNotification(grid);
    if (value->Grid() != grid) value->SetGrid(grid);
  }
}

void TDBGridEx::SetSelectionPanel(TDBGridSelectionPanel* value) { LinkPanel(this, selection_panel_, value); }

void TDBGridEx::SetGrouppingPanel(TDBGridGrouppingPanel* value) { LinkPanel(this, groupping_panel_, value); }

void TDBGridEx::Notification(TComponent* component, TOperation operation) {
  TCustomKXGrid::Notification(component, operation);
  if (operation != opRemove) return;
  // A component can be freed before the grid, and these pointers are not owned, so each one that
  // points to it is dropped here.
  if (component == selection_panel_) selection_panel_ = nullptr;
  if (component == groupping_panel_) groupping_panel_ = nullptr;
  if (component == palette_) palette_ = nullptr;
}

void TDBGridEx::SetCanSaveColumnsOrder(bool value) {
  can_save_columns_order_ = value;
  menu_save_->Visible = value;
  menu_revert_->Visible = value;
}

void TDBGridEx::SetAdvancedConfig(bool value) {
  advanced_config_ = value;
  menu_advanced_->Visible = value;
}

// ---- redraw lock

void TDBGridEx::BeginRedraw() {
  // Calls may nest: only the first one stops the updates, and only the matching last EndRedraw
  // allows them again.
  if (redraw_lock_++ == 0) setUpdatesEnabled(false);
}

void TDBGridEx::EndRedraw() {
  // A call without a matching BeginRedraw is ignored, so the counter cannot go below zero. After
  // two begins the first end takes it from 2 to 1 and returns; the second takes it to 0 and
  // paints.
  if (redraw_lock_ == 0 || --redraw_lock_ > 0) return;
  setUpdatesEnabled(true);
  Invalidate();
  // Painted at once and not at the next turn of the event loop, so the result of the locked step
  // shows without delay.
  if (isVisible()) repaint();
}

// ---- title menu

void TDBGridEx::BuildTitleMenu() {
  title_menu_ = new TPopupMenu(this);
  TMenuItem* root = title_menu_->Items();
  auto add = [&](std::string_view caption, std::function<void()> click) {
    auto item = std::make_unique<TMenuItem>();
    item->SetCaption(caption);
    if (click) item->OnClick = [click = std::move(click)](TMenuItem*) { click(); };
    TMenuItem* raw = item.get();
    root->Add(std::move(item));
    // The menu owns the item; the returned pointer lets the grid show, hide or refill the entry
    // later.
    return raw;
  };
  menu_columns_ = add("Colunas", nullptr);
  add("-", nullptr);
  add("Exportar Excel", [this] { ExportToSpreadsheet(); });
  add("-", nullptr);
  menu_save_ = add("Salvar Padr\xE3o de Usu\xE1rio", [this] { SaveColumnsConfig(); });
  // A hex escape takes in every hex digit that follows it, so a letter from a to f right after one
  // has to be escaped as well: \xF5 followed by a plain e would be read as a single, longer
  // escape.
  menu_advanced_ = add("Configura\xE7\xF5\x65s Avan\xE7\x61\x64\x61s", [this] { ShowConfigDialog(); });
  menu_revert_ = add("Reverter ao Original", [this] { config_->RevertToOriginal(); });
  add("-", nullptr);
  add("Calcular Totais", [this] { CalcTotals(true); });
  title_menu_->OnPopup = [this](TPopupMenu*) { TitleMenuPopup(); };
  // The items are new, so the current flags are applied to them once more through their setters.
  SetCanSaveColumnsOrder(can_save_columns_order_);
  SetAdvancedConfig(advanced_config_);
}

void TDBGridEx::TitleMenuPopup() {
  TMenuItem* entry = menu_columns_;
  // The same entry serves as a submenu or as a single command, depending on the recordset, so
  // whatever the last popup left in it is cleared first.
  entry->Clear();
  entry->OnClick = nullptr;
  entry->Enabled = true;
  // Nothing behind the screen to configure: the entries say so by being off.
  menu_advanced_->Enabled = config_->CanConfigure();
  TorvCustomMethodView* view = View();
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  if (rs && rs->Definitions() && rs->Definitions()->GetTypeByte() == 1) {
    entry->SetCaption("Configurar");
    entry->Enabled = config_->CanConfigure();
    entry->OnClick = [this](TMenuItem*) { config_->Configure(); };
    return;
  }
  entry->SetCaption("Colunas");
  TDataSet* ds = DataSource() ? DataSource()->DataSet() : nullptr;
  if (!ds) return;
  // A grid that no configuration laid out offers its data set's own fields,
  // those the user may see: never the grouping's level, nor a field its
  // definition keeps hidden.
  std::vector<std::string> names;
  for (const TAvFieldInfo& info : config_->AvailableFields()) names.push_back(info.FieldName);
  if (names.empty())
    for (int i = 0; i < ds->FieldCount(); ++i)
      if (IsUserField(ds->Fields(i))) names.push_back(ds->Fields(i)->FieldName());
  for (size_t i = 0; i < names.size(); ++i) {
    TField* f = ds->FindField(names[i]);
    // A configured name may have no field in the data set and is then passed over. The item names
    // keep the index in the list, so they can have gaps.
    if (!f) continue;
    auto item = std::make_unique<TMenuItem>();
    item->SetName("item_" + std::to_string(i));
    item->SetCaption(f->DisplayLabel());
    item->Checked = config_->FieldShown(names[i]);
    // The click comes after this method has returned, so the handler holds its own copy of the
    // name and not a reference into the local list.
    const std::string name = names[i];
    item->OnClick = [this, name](TMenuItem*) { config_->ToggleFieldVisible(name); };
    entry->Add(std::move(item));
  }
}

bool TDBGridEx::IsUserField(TField* field) {
  if (!field || SameText(field->FieldName(), "_level")) return false;
  TorvCustomMethodView* view = View();
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  const TORVSymbolDef* def = rs && rs->Definitions() ? rs->Definitions()->Find(field->FieldName()) : nullptr;
  // A field without a definition counts as visible to the user; one with a definition needs bit
  // 0x01 of its flags.
  return !def || (def->Flags & 0x01);
}

std::vector<TExportColumn> TDBGridEx::ShownColumns() {
  std::vector<TExportColumn> out;
  auto add = [&](TField* f, const std::string& title) {
    if (!f || !IsExportable(f) || !IsUserField(f)) return;
    // A field is listed once, at its first place. A grouping field that also has a shown column
    // therefore keeps its place in front and its display label as the title.
    for (const TExportColumn& c : out)
      if (c.Field == f) return;
    out.push_back({f, title});
  };
  TDataSet* ds = DataSource() ? DataSource()->DataSet() : nullptr;
  if (!ds) return out;
  // A grouped grid shows its grouping fields in the group rows: they come first.
  if (grouping_->IsGrouped())
    for (const std::string& name : grouping_->GroupFields())
      if (TField* f = ds->FindField(name)) add(f, f->DisplayLabel());
  TKXGridColumns& columns = Columns();
  for (int i = 0; i < columns.Count(); ++i) {
    TColumn* c = columns[i];
    // A column not bound to a field is looked up by its field name; if that finds nothing, add
    // skips the null.
    if (c->Showing()) add(c->Field() ? c->Field() : ds->FindField(c->FieldName()), c->Title()->Caption());
  }
  return out;
}

std::function<std::string(const std::string&, const std::string&)>& TDBGridEx::SaveDialog() {
  // One function shared by all grids and returned by reference, so that it can be assigned. While
  // it is empty, the export asks with Qt's own dialog.
  static std::function<std::string(const std::string&, const std::string&)> dialog;
  return dialog;
}

void TDBGridEx::ExportToSpreadsheet() {
  if (OnBeforeExport) OnBeforeExport(this);
  // Runs on every way out, also after a cancelled dialog or an exception, so each OnBeforeExport
  // is followed by an OnAfterExport.
  TScopeExit after([this] {
    if (OnAfterExport) OnAfterExport(this);
  });
  TDataSet* ds = DataSource() ? DataSource()->DataSet() : nullptr;
  if (!ds) return;
  const std::string filter = "Excel (*.xlsx)|*.xlsx", ext = "xlsx";
  std::string file;
  if (SaveDialog()) {
    file = SaveDialog()(filter, ext);
  } else if (HasGui()) {
    file = Utf8ToCp1252(
        QFileDialog::getSaveFileName(this, {}, {}, QStringLiteral("Excel (*.xlsx)")).toStdString());
  }
  if (file.empty()) return;
  const size_t slash = file.find_last_of("/\\"), dot = file.rfind('.');
  // A dot counts as an extension only after the last slash: "/a.b/list" becomes "/a.b/list.xlsx",
  // while "/a.b/list.csv" stays as typed.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) file += "." + ext;
  std::string error;
  bool written = false;
  // Every row the filters let through is written, also the rows of
  // collapsed groups: collapsing is a way of looking, not a filter.
  filters_->WithCollapsedRows([&] { written = ExportDataSetToXlsx(*ds, ShownColumns(), file, error); });
  // A reported failure is raised only after WithCollapsedRows has returned, not from inside its
  // callback.
  if (!written) throw Exception(error);
}

// ---- drop-downs

void TDBGridEx::ColumnMenuClosed() {
  const int col = menu_col_;
  menu_col_ = -1;
  drop_pressed_ = false;
  if (col >= 0) InvalidateTitle(col);
}

TRect TDBGridEx::DropButtonRect(const TRect& cell) {
  // The button ends one pixel short of the cell's right and bottom edges. MouseDown tests presses
  // against this same rectangle.
  return {cell.Right - 1 - kDropButtonWidth, cell.Top, cell.Right - 1, cell.Bottom - 1};
}

// ---- clicks

bool TDBGridEx::IsTitleCell(const TGridCoord& cell) const {
  // Also true for the corner above the indicator, so code that means a column's title must test
  // cell.X >= IndicatorOffset() as well.
  return (options_ex_ & dgeTitles) && cell.Y >= 0 && cell.Y < TitleOffset() && cell.X >= 0;
}

bool TDBGridEx::IsIndicatorCell(const TGridCoord& cell) const {
  return cell.X >= 0 && cell.X < IndicatorOffset() && cell.Y >= 0;
}

void TDBGridEx::InvalidateTitle(int col) {
  if (col < 0) return;
  for (int r = 0; r < TitleOffset(); ++r) InvalidateCell(col, r);
}

void TDBGridEx::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  drag_manager_->CancelDrag();
  const TGridCoord cell = MouseCoord(x, y);
  TGridState sizing = TGridState::Normal;
  int sizing_index = 0;
  CalcSizingState(x, y, sizing, sizing_index);
  // Near a border that can be dragged the sizing state is not Normal, and the press goes on to the
  // base grid, which does the resizing.
  if ((IsTitleCell(cell) || IsIndicatorCell(cell)) && sizing == TGridState::Normal) {
    const TRect r = CellRect(cell.X, cell.Y);
    if (IsTitleCell(cell) && cell.X >= IndicatorOffset()) {
      // Only the left button presses a title; the right one opens the title menu.
      if (button != mbLeft) return;
      const TRect b = DropButtonRect(r);
      // MouseUp takes a release as a click on the title only if it comes in this same column.
      pressed_col_ = cell.X;
      // While editing the titles show no drop button (and open no menu).
      if (!(options_ex_ & dgeEditing) && x >= b.Left && x < b.Right && y >= b.Top && y < b.Bottom) {
        // Keeps the release of this press from being taken as a click that sorts the column.
        drop_pressed_ = true;
        menu_col_ = cell.X;
        InvalidateCell(cell.X, cell.Y);
        ShowColumnMenu(cell.X);
      } else {
        // This only arms a drag. If it never turns into one, MouseUp cancels it and treats the
        // press as a click on the title.
        drag_manager_->BeginDrag(this, r, x, y);
      }
    } else {
      pressed_col_ = cell.X;
      TCustomKXGrid::MouseDown(button, shift, x, y);
    }
    InvalidateCell(cell.X, cell.Y);
    return;
  }
  if (options_ex_ & dgeColClick) {
    click_col_ = cell.X;
    click_button_ = button;
    click_shift_ = shift;
  }
  TDataSet* ds = DataSet();
  // The base grid moves to the pressed cell first, so the group and field tests below look at the
  // row that was clicked.
  TCustomKXGrid::MouseDown(button, shift, x, y);
  if (!ds || cell.Y < TitleOffset() || cell.X < IndicatorOffset() || button != mbLeft) return;
  if (grouping_->IsGrouped() && grouping_->IsGroupRow()) {
    int fixed = 0;
    for (int c = 0; c < FixedCols(); ++c) fixed += ColumnStep(c);
    // The zone widens with the level. With 20 pixels of fixed columns and a group at level 1, it
    // is (1 + 1) * 10 = 20 pixels wide, so x below 40 toggles and x = 40 does not.
    if (x - fixed < (grouping_->GroupLevel() + 1) * kGroupToggleStep) grouping_->ToggleGroupCollapse();
  } else if (cell.X == Col() && cell.Y == Row()) {
    TField* f = SelectedField();
    if (IsBooleanField(f)) {
      if ((options_ex_ & dgeEditing) && !f->ReadOnly) ToggleBooleanField();
    } else if (IsMemoField(f)) {
      ShowMemoEditor(CellRect(cell.X, cell.Y));
    }
  }
  if (grouping_->IsGrouped()) InvalidateRow(Row());
}

void TDBGridEx::MouseMove(TShiftState shift, int x, int y) {
  // While a title is held down the moves belong to the drag alone: the base grid does not see
  // them, and the hot column does not change.
  if (drag_manager_->Armed()) {
    drag_manager_->DragMove(this, x, y);
    return;
  }
  TCustomKXGrid::MouseMove(shift, x, y);
  const TGridCoord cell = MouseCoord(x, y);
  if (IsTitleCell(cell) && cell.X >= IndicatorOffset()) {
    SetHotColumn(cell.X);
    if (!hover_timer_) hover_timer_ = MakeTimer(kHoverInterval, [this] { HoverTick(); });
    hover_timer_->SetEnabled(true);
  }
}

void TDBGridEx::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (drag_manager_->Dragging()) {
    // DragDrop reads pressed_col_ to know which column is moved, so the press is forgotten only
    // after the drag has ended.
    drag_manager_->EndDrag(this, x, y);
    StopAutoScroll();
    const int pressed = pressed_col_;
    pressed_col_ = -1;
    drop_pressed_ = false;
    // A finished drag is not a click, so no column click events follow it.
    click_col_ = -1;
    InvalidateTitle(pressed);
    return;
  }
  if (drag_manager_->Armed()) drag_manager_->CancelDrag();
  const TRect client = ClientRect();
  const bool inside = x >= client.Left && x < client.Right && y >= client.Top && y < client.Bottom;
  // A release outside the client area gives a cell of -1, which fails every click test below.
  const TGridCoord cell = inside ? MouseCoord(x, y) : TGridCoord{-1, -1};
  TCustomKXGrid::MouseUp(button, shift, x, y);
  const int pressed = pressed_col_;
  if (IsTitleCell(cell) && cell.X >= IndicatorOffset() && cell.X == pressed && !drop_pressed_ && DataSource() &&
      DataSource()->DataSet()) {
    TColumn* c = ColumnOf(cell.X - IndicatorOffset());
    TField* f = c ? c->Field() : nullptr;
    TorvCustomMethodView* view = View();
    TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
    // Sorting needs a field the recordset itself has, and one that can be ordered: blobs and
    // nested data sets are left out.
    if (f && !f->IsBlob() && f->DataType() != TFieldType::ftDataSet && rs && rs->FieldIndex(f->FieldName()) >= 0)
      ToggleTitleSort(f->FieldName());
  } else if (IsIndicatorCell(cell) && cell.X == pressed) {
    ToggleIndicator(cell.Y);
  }
  drop_pressed_ = false;
  pressed_col_ = -1;
  InvalidateTitle(pressed);
  if (pressed >= 0 && cell.Y >= 0) InvalidateCell(cell.X, cell.Y);
  const int armed = click_col_;
  click_col_ = -1;
  // Only the column has to match: a press in one row and a release in another row of the same
  // column still count as a click. Title presses never get this far, as MouseDown returns before
  // setting click_col_.
  if (armed < 0 || cell.X != armed) return;
  const int index = armed - IndicatorOffset();
  if (OnColumnClick) OnColumnClick(this, index, button, click_shift_, x, y);
  switch (click_button_) {
    case mbLeft:
      if (OnColumnLeftClick) OnColumnLeftClick(this, index, click_shift_, x, y);
      break;
    case mbRight:
      if (OnColumnRightClick) OnColumnRightClick(this, index, click_shift_, x, y);
      break;
    case mbMiddle:
      if (OnColumnMiddleClick) OnColumnMiddleClick(this, index, click_shift_, x, y);
      break;
  }
}

void TDBGridEx::ToggleIndicator(int row) {
  TDataSet* ds = DataSet();
  if (!ds) return;
  TBookmarkList& rows = SelectedRows();
  if (row < TitleOffset()) {
    if (!(options_ex_ & dgeTitles)) return;
    all_selected_ = !all_selected_;
    const TBookmark here = ds->GetBookmark();
    ds->DisableControls();
    {
      // Ticking walks the data set through all its rows, so the place is restored on the way out,
      // exceptions included. The bookmark is tested first because it may be empty or no longer
      // valid.
      TScopeExit back([&] {
        if (!here.empty() && ds->BookmarkValid(here)) ds->GotoBookmark(here);
        ds->EnableControls();
      });
      for (ds->First(); !ds->Eof(); ds->Next()) rows.SetCurrentRowSelected(all_selected_);
    }
    // The panel lists every ticked row: it follows all of them at once.
    if (selection_panel_) selection_panel_->GridChanged();
  } else {
    const int data_row = row - TitleOffset();
    if (data_row >= DataLink()->RecordCount()) return;
    // Makes the clicked row the active one within the link's buffer, without scrolling the data
    // set. All that concerns this row is read and set before the old active record is put back
    // below.
    const int old = ds->SetActiveRecord(data_row);
    const bool group = grouping_->IsGrouped() && grouping_->IsGroupRow();
    const bool state = !rows.CurrentRowSelected();
    // Taken while the clicked row is active; once the old record is back, the group row could no
    // longer be found.
    const TBookmark group_row = group ? ds->GetBookmark() : TBookmark{};
    rows.SetCurrentRowSelected(state);
    if (!group && selection_panel_) selection_panel_->CurrentRowChecked(state);
    ds->SetActiveRecord(old);
    if (group) {
      // The rows of the group follow it up to the next group row.
      const TBookmark here = ds->GetBookmark();
      ds->DisableControls();
      TScopeExit back([&] {
        if (!here.empty() && ds->BookmarkValid(here)) ds->GotoBookmark(here);
        ds->EnableControls();
      });
      ds->GotoBookmark(group_row);
      // Starts behind the group row, which was ticked above, and gives its rows the same state
      // instead of inverting each one.
      for (ds->Next(); !ds->Eof() && !grouping_->IsGroupRow(); ds->Next()) rows.SetCurrentRowSelected(state);
    }
  }
  if (OnChangedRowCheck) OnChangedRowCheck(this);
  // Worked out from the counts, so ticking the last open row by hand has the same effect as the
  // title cell: the next click there clears all rows.
  all_selected_ = ds->RecordCount() == rows.Count();
  Invalidate();
}

void TDBGridEx::ToggleBooleanField() {
  TDataSet* ds = DataSet();
  TField* f = SelectedField();
  // All conditions are tested again here, because KeyPress calls this after checking only the
  // grid's editing option.
  if (!ds || !IsBooleanField(f) || f->ReadOnly || !ds->CanModify()) return;
  // The record is put into edit mode if needed but not posted: the new value stays pending like
  // any other edit.
  if (ds->State() != TDataSetState::dsEdit && ds->State() != TDataSetState::dsInsert) ds->Edit();
  f->SetValue(Variant(!f->AsBoolean()));
}

// ---- hovering and auto-scrolling

void TDBGridEx::SetHotColumn(int col) {
  if (col == hot_col_) return;
  const int old = hot_col_;
  hot_col_ = col;
  InvalidateTitle(old);
  InvalidateTitle(col);
}

void TDBGridEx::HoverTick() {
  // Asks for the real pointer position, since a fast pointer can leave the grid without a last
  // move inside it. Once it is outside, the timer stops itself until MouseMove meets a title
  // again.
  const QPoint p = mapFromGlobal(QCursor::pos());
  const TRect client = ClientRect();
  if (p.x() >= client.Left && p.x() < client.Right && p.y() >= client.Top && p.y() < client.Bottom) return;
  SetHotColumn(-1);
  hover_timer_->SetEnabled(false);
}

void TDBGridEx::ScrollTick() {
  // Moves one column per tick and stops at either end: the first column that is not fixed on the
  // left, the last column on the right.
  if (scroll_direction_ < 0 && LeftCol() > FixedCols()) SetLeftCol(LeftCol() - 1);
  else if (scroll_direction_ > 0 && LeftCol() < ColCount() - 1) SetLeftCol(LeftCol() + 1);
  else StopAutoScroll();
}

void TDBGridEx::StopAutoScroll() {
  scroll_direction_ = 0;
  if (scroll_timer_) scroll_timer_->SetEnabled(false);
}

// ---- column moving

int TDBGridEx::DropTargetIndex(int from, int drop, bool after) {
  // Taking a column out shifts those behind it one place to the left, so the index depends on the
  // side it comes from. Dropping column 0 before column 3 gives index 2, after it gives 3;
  // dropping column 5 before column 2 gives 2, after it gives 3.
  if (after) return from > drop ? drop + 1 : drop;
  return from < drop ? std::max(0, drop - 1) : drop;
}

void TDBGridEx::DragOver(TControl* source, int x, int y, TDragState state, bool& accept) {
  const bool from_panel =
      source && ((groupping_panel_ && source == groupping_panel_) || (selection_panel_ && source == selection_panel_));
  accept = source == this || from_panel;
  if (!accept) return;
  const int old = drop_col_;
  const bool old_after = drop_after_;
  // Cleared first, so that leaving the grid or moving off the titles removes the drop mark.
  drop_col_ = -1;
  if (state == dsDragLeave) {
    StopAutoScroll();
  } else {
    const TGridCoord cell = MouseCoord(x, y);
    // A column dragged within the grid cannot be dropped on itself. A drag from a panel has no
    // column of its own here, so each title is a target.
    if (IsTitleCell(cell) && cell.X >= IndicatorOffset() && (from_panel || cell.X != pressed_col_)) {
      const TRect r = CellRect(cell.X, cell.Y);
      // For a column cut off by the edge of the grid, the middle of its visible part decides: from
      // 300 to 500 in a client area ending at 400, the border between before and after is 350.
      const int right = std::min(r.Right, ClientRect().Right);
      drop_col_ = cell.X;
      drop_after_ = x > (r.Left + right) / 2;
    }
    const int direction = x < kScrollEdge ? -1 : x >= ClientRect().Right - kScrollEdge ? 1 : 0;
    if (direction == 0) {
      StopAutoScroll();
    } else if (direction != scroll_direction_) {
      scroll_direction_ = direction;
      if (!scroll_timer_) scroll_timer_ = MakeTimer(kScrollInterval, [this] { ScrollTick(); });
      scroll_timer_->SetEnabled(true);
    }
  }
  if (old != drop_col_ || old_after != drop_after_) {
    InvalidateTitle(old);
    InvalidateTitle(drop_col_);
  }
}

void TDBGridEx::DragDrop(TControl* source, int x, int y) {
  StopAutoScroll();
  // The drop place is copied before the members are cleared, and the scope exit below forgets the
  // pressed column on every way out.
  const int drop = drop_col_;
  const bool after = drop_after_;
  const int pressed = pressed_col_;
  drop_col_ = -1;
  TScopeExit clear([this] {
    pressed_col_ = -1;
    Invalidate();
  });
  // Also catches -1, a drop on no title.
  if (drop < IndicatorOffset()) return;
  const int target = drop - IndicatorOffset();
  if (source == this) {
    if (pressed < IndicatorOffset() || !ColumnOf(pressed - IndicatorOffset())) return;
    const int from = pressed - IndicatorOffset();
    ColumnOf(from)->SetIndex(DropTargetIndex(from, target, after));
  } else if (groupping_panel_ && source == groupping_panel_) {
    const std::string field = groupping_panel_->DraggedKey();
    if (field.empty()) return;
    grouping_->RemoveGroupField(field);
    groupping_panel_->GridChanged();
    grouping_->RegroupFromList();
    // Looked up after the regrouping, so that it is the column's place at the moment of the move.
    const int index = Columns().IndexOfFieldName(field);
    if (index >= 0) MoveColumnToDrop(index, target, after);
  } else {
    return;
  }
  SyncSortWithColumns();
  SnapshotColumnLayout();
}

void TDBGridEx::MoveColumnToDrop(int collection_index, int drop_data_col, bool after) {
  TColumn* c = ColumnOf(collection_index);
  if (!c) return;
  // A hidden column or one of width zero would be dropped without becoming visible, so it is shown
  // and given its default width first.
  if (!c->Visible()) c->SetVisible(true);
  if (c->Width() == 0) c->SetWidth(c->DefaultWidth());
  c->SetIndex(DropTargetIndex(collection_index, drop_data_col, after));
}

std::unique_ptr<TDragImageList> TDBGridEx::DragImages() {
  auto list = std::make_unique<TDragImageList>();
  // With no title pressed or no title row there is nothing to picture, and the empty list is
  // returned.
  if (pressed_col_ < 0 || TitleOffset() == 0) return list;
  const TRect r = CellRect(pressed_col_, 0);
  if (r.Width() <= 0 || r.Height() <= 0) return list;
  QImage image(r.Width(), r.Height(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    // The canvas has to be gone before the image is moved into the list, as it paints on that
    // image; the inner block sees to that.
    TCanvas canvas(&image);
    DrawFixedCell(pressed_col_, 0, {0, 0, r.Width(), r.Height()}, canvas);
  }
  list->Images.push_back(std::move(image));
  return list;
}

// ---- keys

void TDBGridEx::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == 'C' && (shift & ssCtrl) && !(shift & (ssAlt | ssShift))) {
    if (TField* f = SelectedField(); f && HasGui()) QGuiApplication::clipboard()->setText(ToQString(f->Text()));
    // The key is used up even when there was no field or no clipboard, so the base grid never sees
    // Ctrl+C.
    key = 0;
    return;
  }
  if (!grouping_->IsGrouped()) {
    TCustomKXGrid::KeyDown(key, shift);
    return;
  }
  // In a grouped grid, everything the key causes is painted once, at the end; the scope exit lifts
  // the lock even if the base call throws.
  BeginRedraw();
  TScopeExit end([this] { EndRedraw(); });
  TCustomKXGrid::KeyDown(key, shift);
}

void TDBGridEx::KeyPress(char& ch) {
  TField* f = DataSet() ? SelectedField() : nullptr;
  if (IsBooleanField(f)) {
    if (ch == ' ' && (options_ex_ & dgeEditing)) ToggleBooleanField();
    // No character reaches the base grid on a boolean field, so typing cannot start an edit there;
    // a space toggles the value when editing is on.
    ch = 0;
    return;
  }
  // Control characters such as Enter and Escape still pass. The cast matters for accented letters:
  // where char is signed, the byte 0xE3 would be -29 and would slip through as a control
  // character.
  if (IsMemoField(f) && static_cast<unsigned char>(ch) >= 32) {
    ch = 0;
    return;
  }
  TCustomKXGrid::KeyPress(ch);
}

void TDBGridEx::ModifyScrollBar(bool vertical, TScrollCode code, int pos) {
  // Only a horizontal scroll of a grouped grid, other than tracking the thumb, runs under the
  // redraw lock.
  if (vertical || code == scTrack || !grouping_->IsGrouped()) {
    TCustomKXGrid::ModifyScrollBar(vertical, code, pos);
    return;
  }
  BeginRedraw();
  TScopeExit end([this] { EndRedraw(); });
  TCustomKXGrid::ModifyScrollBar(vertical, code, pos);
}

// ---- selection and focus

bool TDBGridEx::SelectCell(int col, int row) {
  // Read before the base call, so that the messages can name both the cell that was left and the
  // new one.
  const int old_col = Col(), old_row = Row();
  bool allowed = TCustomKXGrid::SelectCell(col, row);
  if (allowed && HandleAllocated()) {
    // Posted and not handled here: the repaint has to wait until the move, which is only being
    // decided at this point, is complete.
    if (col != old_col) Post(WM_GRIDEX_COLCHANGED, old_col, col);
    if (row != old_row) Post(WM_GRIDEX_ROWCHANGED, old_row, row);
  }
  if (allowed && OnSelectCell) OnSelectCell(this, col, row, allowed);
  return allowed;
}

void TDBGridEx::WndProc(TMessage& message) {
  if (message.Msg == WM_GRIDEX_COLCHANGED || message.Msg == WM_GRIDEX_ROWCHANGED) {
    const bool columns = message.Msg == WM_GRIDEX_COLCHANGED;
    // The two parameters carry the old and the new index, and both need painting: one loses the
    // highlight, the other gains it.
    for (intptr_t i : {message.WParam, message.LParam}) {
      if (columns) InvalidateCol(static_cast<int>(i));
      else InvalidateRow(static_cast<int>(i));
    }
    // While a redraw lock holds, nothing is painted here; EndRedraw repaints the whole grid.
    if (isVisible() && updatesEnabled()) repaint();
    return;
  }
  TCustomKXGrid::WndProc(message);
}

void TDBGridEx::focusInEvent(QFocusEvent* e) {
  TCustomKXGrid::focusInEvent(e);
  // With this option the current row looks different with and without the focus, so it is redrawn
  // on both changes.
  if (options_ex_ & dgeHideSelection) InvalidateRow(Row());
}

void TDBGridEx::focusOutEvent(QFocusEvent* e) {
  TCustomKXGrid::focusOutEvent(e);
  if (options_ex_ & dgeHideSelection) InvalidateRow(Row());
}

bool TDBGridEx::ControlEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::Leave:
      SetHotColumn(-1);
      break;
    case QEvent::ContextMenu: {
      // The menu takes the mouse: a press it interrupts never gets its release.
      drag_manager_->CancelDrag();
      // The press is cleared before the title is redrawn, so that a later release is not taken as
      // a click on that title.
      if (pressed_col_ >= 0) InvalidateTitle(std::exchange(pressed_col_, -1));
      const QPoint p = QCursor::pos();
      title_menu_->Popup(p.x(), p.y());
      return true;
    }
    default:
      break;
  }
  return TCustomKXGrid::ControlEvent(e);
}

// ---- data events

void TDBGridEx::RecordChanged(TField* field) {
  TCustomKXGrid::RecordChanged(field);
  totals_->RecordChanged();
}

void TDBGridEx::DataChanged() {
  TCustomKXGrid::DataChanged();
  // Measuring row heights can itself raise this event; the totals are not told of those.
  if (!measuring_) totals_->DataChanged();
}

void TDBGridEx::LayoutChanged() {
  TCustomKXGrid::LayoutChanged();
  // The base layout may put its own row height back, so the grid's own one is set again
  // afterwards.
  if (default_row_height_ > 0 && TCustomGrid::DefaultRowHeight() != default_row_height_)
    TCustomGrid::SetDefaultRowHeight(default_row_height_);
  totals_->UpdateFooterTotals();
}

void TDBGridEx::LinkActive(bool value) {
  TCustomKXGrid::LinkActive(value);
  // Runs on closing as well as on opening, so the totals also learn that the data has gone. The
  // column configuration is applied only when there is data.
  DataChanged();
  if (value) ApplyColumnsConfig();
}

void TDBGridEx::RefreshDone() {
  // Pictures whose call failed are asked again when their cells are painted
  // after the user's refresh, instead of staying blank for the session.
  GetLookupResolver().RetryFailed();
  // The groups come first, so that the configuration's own refresh step meets the grid already
  // grouped.
  grouping_->AutoGroupFromDefinitions();
  config_->RefreshDone();
  Invalidate();
}

void TDBGridEx::Scroll(int distance) { TCustomKXGrid::Scroll(distance); }

void TDBGridEx::RowHeightsChanged() {
  // The user sized a row: with no measured rows that height becomes the default.
  if (!(options_ex_ & dgeRowSizing) || measuring_ || HasVariableRowHeights()) return;
  for (int r = TitleOffset(); r < RowCount(); ++r)
    if (RowHeights(r) != DefaultRowHeight()) {
      // Before the drag all rows had the default height, so the first one that differs is the row
      // the user sized. Returns at once, as the call changes the heights this loop compares.
      SetDefaultRowHeight(RowHeights(r));
      return;
    }
}

void TDBGridEx::resizeEvent(QResizeEvent* e) { TCustomKXGrid::resizeEvent(e); }

bool TDBGridEx::CanEditShow() {
  TField* f = SelectedField();
  // These two never open the cell editor: a boolean is toggled in place, and a memo has an editor
  // of its own.
  if (IsBooleanField(f) || IsMemoField(f)) return false;
  if (!EditConditionHolds(f)) return false;
  return TCustomKXGrid::CanEditShow();
}

bool TDBGridEx::EditConditionHolds(TField* field) {
  TorvCustomMethodView* view = View();
  TorvRecordset* rs = view && field ? view->GetRecordset() : nullptr;
  const int index = rs ? rs->FieldIndex(field->FieldName()) : -1;
  const TORVSymbolDef* def = index >= 0 ? rs->FieldDef(index) : nullptr;
  // Without a view, a recordset, a definition or a condition there is nothing to forbid the edit,
  // so the answer is yes.
  if (!def || def->EditCondition.empty()) return true;
  // The names are the fields of the current row; a condition that cannot be
  // evaluated keeps the editor closed.
  try {
    TConstraintParser parser;
    parser.OnGetVariable = [view](TExprParser*, const std::string& name, Variant& value) {
      TField* f = view->FindField(name);
      // A name that is not a field of the view counts as null instead of stopping the evaluation.
      value = f ? f->Value() : Variant::Null();
    };
    parser.Parse(def->EditCondition);
    const Variant result = parser.Evaluate();
    // A null result, for instance from comparing with an empty field, counts as not fulfilled and
    // keeps the editor closed.
    return !result.IsClear() && result.AsBoolean();
  } catch (...) {
    return false;
  }
}
