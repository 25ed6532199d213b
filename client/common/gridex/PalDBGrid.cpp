// The extended data grid: options, clicks, timers, column moving, keys and
// the title menu; its painting is in PalDBGridPaint.cpp.
#include "client/common/gridex/PalDBGrid.h"

#include <algorithm>

#include "client/common/gridex/ColumnMenu.h"
#include "client/common/gridex/GridPanels.h"
#include "client/common/gridex/PalDBGridConfig.h"
#include "client/common/gridex/PalDBGridFilters.h"
#include "client/common/gridex/PalDBGridGroups.h"
#include "client/common/gridex/PalDBGridTotals.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/menus.h"

// ---------------------------------------------------------------- column

void TColumnEx::SetContentFormat(std::string_view value) {
  content_format_ = value;
  Changed(true);
}

void TColumnEx::SetAutoHeight(bool value) {
  auto_height_ = value;
  Changed(true);
}

void TColumnEx::RestoreDefaults() { TColumn::RestoreDefaults(); }

void TColumnEx::Assign(TColumn& source) {
  TColumn::Assign(source);
  if (auto* ex = dynamic_cast<TColumnEx*>(&source)) {
    content_format_ = ex->content_format_;
    auto_height_ = ex->auto_height_;
  }
}

// ---------------------------------------------------------------- grid

struct TDBGridEx::TPictureCache {};

TDBGridEx::TDBGridEx(TComponent* owner) : TCustomKXGrid(owner) {
  RecreateColumns();
  icontrol_ = ComPtr<IControl>(new TControlAdapter(this));
  grouping_ = std::make_unique<TGridGrouping>(*this);
  filters_ = std::make_unique<TGridFilters>(*this);
  totals_ = std::make_unique<TGridTotals>(*this);
  config_ = std::make_unique<TGridColumnConfig>(*this);
  drag_manager_ = std::make_unique<TDragManager>();
  pictures_ = std::make_unique<TPictureCache>();
  title_menu_ = new TPopupMenu(this);
  ApplyOptions();
}

TDBGridEx::~TDBGridEx() { BeginDestroy(); }

bool TDBGridEx::GetInterface(const TGUID& iid, void** obj) {
  return QueryGridCellInterfaces(this, icontrol_.get(), iid, obj) || TCustomKXGrid::GetInterface(iid, obj);
}

HRESULT TDBGridEx::QueryInterface(const TGUID& iid, void** obj) {
  if (iid == IID_IInterface) {
    *obj = static_cast<IGridCellInfo*>(this);
    return S_OK;
  }
  return GetInterface(iid, obj) ? S_OK : E_NOINTERFACE;
}

TKXGridColumns* TDBGridEx::CreateColumns() {
  return new TKXGridColumns(this, [](TKXGridColumns* c) -> TColumn* { return new TColumnEx(c); });
}

TDataSet* TDBGridEx::DataSet() const {
  return DataLink() && DataLink()->Active() ? DataLink()->DataSet() : nullptr;
}

TorvCustomMethodView* TDBGridEx::View() const {
  return DataSource() ? dynamic_cast<TorvCustomMethodView*>(DataSource()->DataSet()) : nullptr;
}

// ---- properties

void TDBGridEx::SetOptions(TDBGridExOptions value) {
  options_ex_ = value;
  ApplyOptions();
}

void TDBGridEx::ApplyOptions() {}
void TDBGridEx::SetBorderStyle(TBorderStyle value) {
  border_style_ = value;
  Invalidate();
}
int TDBGridEx::DefaultRowHeight() const {
  return default_row_height_ ? default_row_height_ : TCustomGrid::DefaultRowHeight();
}
void TDBGridEx::SetDefaultRowHeight(int value) { default_row_height_ = value; }
std::function<std::string(const std::string&, const std::string&)>& TDBGridEx::SaveDialog() {
  static std::function<std::string(const std::string&, const std::string&)> dialog;
  return dialog;
}
void TDBGridEx::Notification(TComponent* component, TOperation operation) {
  TCustomKXGrid::Notification(component, operation);
}
void TDBGridEx::SetPaletteControl(TColorPalette* value) { palette_ = value; }
void TDBGridEx::SetSelectionEffect(const TSelectionEffect& value) {
  selection_effect_ = value;
  Invalidate();
}
void TDBGridEx::SetRowsEffect(const TRowsEffect& value) {
  rows_effect_ = value;
  Invalidate();
}
void TDBGridEx::SetSelectionPanel(TDBGridSelectionPanel* value) { selection_panel_ = value; }
void TDBGridEx::SetGrouppingPanel(TDBGridGrouppingPanel* value) { groupping_panel_ = value; }
void TDBGridEx::SetCanSaveColumnsOrder(bool value) { can_save_columns_order_ = value; }
void TDBGridEx::SetAdvancedConfig(bool value) { advanced_config_ = value; }
void TDBGridEx::SetColor(TColor value) { TCustomKXGrid::SetColor(value); }

void TDBGridEx::BeginRedraw() { ++redraw_lock_; }
void TDBGridEx::EndRedraw() {
  if (redraw_lock_ > 0 && --redraw_lock_ == 0) Invalidate();
}

void TDBGridEx::ExportToSpreadsheet() {}
void TDBGridEx::ColumnMenuClosed() {
  menu_col_ = -1;
  drop_pressed_ = false;
}

TRect TDBGridEx::DropButtonRect(const TRect& cell) {
  return {cell.Right - 1 - kDropButtonWidth, cell.Top, cell.Right - 1, cell.Bottom - 1};
}

void TDBGridEx::MoveColumnToDrop(int, int, bool) {}
int TDBGridEx::DropTargetIndex(int from, int drop, bool after) {
  if (after) return from > drop ? drop + 1 : drop;
  return from < drop ? std::max(0, drop - 1) : drop;
}


// ---- operations of the base

void TDBGridEx::Loaded() { ApplyOptions(); }
void TDBGridEx::SetParent(TWinControl* parent) {
  TCustomKXGrid::SetParent(parent);
  ApplyOptions();
}
bool TDBGridEx::CanEditShow() { return TCustomKXGrid::CanEditShow(); }
bool TDBGridEx::SelectCell(int col, int row) { return TCustomKXGrid::SelectCell(col, row); }
void TDBGridEx::RecordChanged(TField* field) {
  TCustomKXGrid::RecordChanged(field);
  totals_->RecordChanged();
}
void TDBGridEx::DrawCellText(const TRect& rect, TColumn* column) {
  if (!totals_->DrawFooterCell(*Canvas(), rect, column)) TCustomKXGrid::DrawCellText(rect, column);
}
void TDBGridEx::DataChanged() {
  TCustomKXGrid::DataChanged();
  totals_->DataChanged();
}
void TDBGridEx::LayoutChanged() { TCustomKXGrid::LayoutChanged(); }
void TDBGridEx::LinkActive(bool value) { TCustomKXGrid::LinkActive(value); }
void TDBGridEx::RefreshDone() {
  grouping_->AutoGroupFromDefinitions();
  config_->RefreshDone();
}
void TDBGridEx::Scroll(int distance) { TCustomKXGrid::Scroll(distance); }
void TDBGridEx::RowHeightsChanged() {}
void TDBGridEx::ModifyScrollBar(bool vertical, TScrollCode code, int pos) {
  TCustomKXGrid::ModifyScrollBar(vertical, code, pos);
}
void TDBGridEx::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomKXGrid::MouseDown(button, shift, x, y);
}
void TDBGridEx::MouseMove(TShiftState shift, int x, int y) { TCustomKXGrid::MouseMove(shift, x, y); }
void TDBGridEx::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomKXGrid::MouseUp(button, shift, x, y);
}
void TDBGridEx::KeyDown(uint16_t& key, TShiftState shift) { TCustomKXGrid::KeyDown(key, shift); }
void TDBGridEx::KeyPress(char& ch) { TCustomKXGrid::KeyPress(ch); }
void TDBGridEx::DragOver(TControl* source, int x, int y, TDragState state, bool& accept) {
  TCustomKXGrid::DragOver(source, x, y, state, accept);
}
void TDBGridEx::DragDrop(TControl* source, int x, int y) { TCustomKXGrid::DragDrop(source, x, y); }
void TDBGridEx::WndProc(TMessage& message) { TCustomKXGrid::WndProc(message); }
bool TDBGridEx::ControlEvent(QEvent* e) { return TCustomKXGrid::ControlEvent(e); }
void TDBGridEx::focusInEvent(QFocusEvent* e) { TCustomKXGrid::focusInEvent(e); }
void TDBGridEx::focusOutEvent(QFocusEvent* e) { TCustomKXGrid::focusOutEvent(e); }
void TDBGridEx::resizeEvent(QResizeEvent* e) { TCustomKXGrid::resizeEvent(e); }

void TDBGridEx::BuildTitleMenu() {}
void TDBGridEx::TitleMenuPopup() {}
void TDBGridEx::HoverTick() {}
void TDBGridEx::ScrollTick() {}
void TDBGridEx::AnimationTick() {}
void TDBGridEx::SetHotColumn(int col) { hot_col_ = col; }
void TDBGridEx::InvalidateTitle(int) {}
void TDBGridEx::ToggleIndicator(int) {}
void TDBGridEx::ToggleBooleanField() {}
std::unique_ptr<TDragImageList> TDBGridEx::DragImages() { return nullptr; }
