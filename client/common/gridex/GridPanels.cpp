/*
 * Shows a grid's grouping fields or ticked rows as boxes wrapped into lines, and turns presses,
 * clicks and drags on them into changes to the grid or its current record. The common panel owns
 * the items, the layout, the update nesting and the link to the grid; the two panels built on it
 * supply the item contents and the drop rules. Changes to the item list run between BeginUpdate
 * and EndUpdate, so filling a panel ends in one arrangement and one repaint. The item rectangles
 * stored by the arrangement are what painting, hit testing and drop marking later read.
 */
#include "client/common/gridex/GridPanels.h"

#include <algorithm>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "client/common/controls/DragManager.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/gridex/PalDBGridGroups.h"
#include "client/common/paint/painter.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"

namespace {

// Right and bottom edges are outside: a rectangle from 2 to 62 holds x = 2 but not x = 62, so a
// point on a shared edge belongs to one item.
bool Contains(const TRect& r, int x, int y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

// The hourglass for the length of a scope.
struct TWaitCursor {
  // Qt keeps override cursors on a stack, so this call needs the matching restore in the
  // destructor, also when the scope is left by an exception.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// --- the common panel -----------------------------------------------------------------------------

TDBGridCustomPanel::TDBGridCustomPanel(TComponent* owner)
    : TWinControl(owner), drag_manager_(std::make_unique<TDragManager>()) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // the panel paints every pixel itself
  SetColor(clBtnFace);
  drag_manager_->OnGetDragImages = [this](TControl*) { return GetDragImages(); };
}

// BeginDestroy comes first so that an EndUpdate or a paint reached during the teardown finds
// Destroying() set and leaves the layout and the virtual operations alone. The grid's pointer to
// this panel is then cleared, or it would dangle.
TDBGridCustomPanel::~TDBGridCustomPanel() {
  BeginDestroy();
  drag_manager_.reset();
  if (grid_) {
    GridSide(grid_, false);
    RemoveFreeNotification(grid_);
    grid_ = nullptr;
  }
}

void TDBGridCustomPanel::GridSide(TDBGridEx* grid, bool link) {
  // Compared as panels: this may be a panel half destroyed already.
  auto* self = static_cast<TDBGridCustomPanel*>(this);
  // Linking picks the grid's slot by the panel's real type, so it needs a fully constructed
  // object; a panel of neither type gets no slot. Unlinking below works by address and clears a
  // slot only if it still holds this panel, so a panel that has since taken the place stays
  // linked.
  if (link) {
    if (auto* g = dynamic_cast<TDBGridGrouppingPanel*>(this)) grid->SetGrouppingPanel(g);
    else if (auto* s = dynamic_cast<TDBGridSelectionPanel*>(this)) grid->SetSelectionPanel(s);
    return;
  }
  if (static_cast<TDBGridCustomPanel*>(grid->GrouppingPanel()) == self) grid->SetGrouppingPanel(nullptr);
  if (static_cast<TDBGridCustomPanel*>(grid->SelectionPanel()) == self) grid->SetSelectionPanel(nullptr);
}

// The new grid is stored before either grid is told, so a call back into SetGrid with the same
// grid ends at the first test instead of recursing. GridChanged comes last, when both sides of the
// link are in place.
void TDBGridCustomPanel::SetGrid(TDBGridEx* grid) {
  if (grid_ == grid) return;
  TDBGridEx* old = grid_;
  if (old) RemoveFreeNotification(old);
  grid_ = grid;
  if (grid_) FreeNotification(grid_);
  GridUnlinked();
  if (old) GridSide(old, false);
  if (grid) GridSide(grid, true);
  if (!Destroying()) GridChanged();
}

void TDBGridCustomPanel::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  // The grid is already on its way out here, so its side of the link is not touched; the panel
  // just forgets the pointer.
  if (operation == opRemove && component == grid_) {
    grid_ = nullptr;
    GridUnlinked();
  }
}

std::string TDBGridCustomPanel::DraggedKey() const {
  return pressed_item_ >= 0 && pressed_item_ < Count() ? Item(pressed_item_).Key : std::string();
}

// --- items

int TDBGridCustomPanel::IndexOfKey(const std::string& key) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[size_t(i)]->Key == key) return i;
  return -1;
}

// Equal keys are not refused here; callers that want one item per key ask IndexOfKey first. In a
// sorted panel the item goes after those with the same key: with keys a, b, c a second b lands at
// index 2. Otherwise it is appended.
void TDBGridCustomPanel::AddItem(const std::string& caption, const std::string& key) {
  BeginUpdate();
  TScopeExit done([this] { EndUpdate(); });
  auto item = std::make_unique<TDBGridPanelItem>();
  item->Caption = caption;
  item->Key = key;
  auto at = items_.end();
  if (sorted_)
    at = std::upper_bound(items_.begin(), items_.end(), key,
                          [](const std::string& k, const std::unique_ptr<TDBGridPanelItem>& i) { return k < i->Key; });
  items_.insert(at, std::move(item));
}

void TDBGridCustomPanel::RemoveItem(const std::string& key) {
  const int index = IndexOfKey(key);
  if (index >= 0) DeleteItem(index);
}

void TDBGridCustomPanel::DeleteItem(int index) {
  if (index < 0 || index >= Count()) return;
  BeginUpdate();
  TScopeExit done([this] { EndUpdate(); });
  items_.erase(items_.begin() + index);
  // The pressed index follows its item: with item 3 pressed, deleting item 1 makes it 2, and
  // deleting item 3 itself makes it -1.
  if (pressed_item_ == index) pressed_item_ = -1;
  else if (pressed_item_ > index) --pressed_item_;
  if (drop_item_ >= Count()) drop_item_ = -1;
}

void TDBGridCustomPanel::Clear() {
  BeginUpdate();
  TScopeExit done([this] { EndUpdate(); });
  items_.clear();
  pressed_item_ = drop_item_ = -1;
}

int TDBGridCustomPanel::ItemAtPos(int x, int y) const {
  for (int i = 0; i < Count(); ++i)
    if (Contains(items_[size_t(i)]->ItemRect, x, y)) return i;
  return -1;
}

// Switching sorting off leaves the items in their present order; switching it on sorts those
// already there, and items with equal keys keep their relative order.
void TDBGridCustomPanel::SetSortedItems(bool value) {
  if (sorted_ == value) return;
  sorted_ = value;
  if (!sorted_) return;
  BeginUpdate();
  TScopeExit done([this] { EndUpdate(); });
  std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a->Key < b->Key; });
}

// --- updates

void TDBGridCustomPanel::BeginUpdate() {
  // Just the outermost level saves the record and disables the controls; inner levels only count.
  // Otherwise a nested AddItem would overwrite the saved bookmark with a record the outer loop had
  // moved to.
  if (update_level_++ > 0) return;
  TDataSet* ds = grid_ && grid_->DataSource() ? grid_->DataSource()->DataSet() : nullptr;
  saved_bookmark_.clear();
  controls_disabled_ = false;
  if (ds && ds->Active()) {
    saved_bookmark_ = ds->GetBookmark();
    ds->DisableControls();
    controls_disabled_ = true;
  }
}

void TDBGridCustomPanel::EndUpdate() {
  if (update_level_ == 0 || --update_level_ > 0) return;
  // The arrangement and Changed run before the record is restored, so a change handler sees the
  // data set on the record where the update left it, with its controls still disabled.
  if (!Destroying()) {
    Arrange();
    Invalidate();
    Changed();
  }
  // The flag pairs EnableControls with the DisableControls of BeginUpdate: a data set that was
  // closed or absent then was not disabled and must not be enabled now.
  if (!controls_disabled_) return;
  controls_disabled_ = false;
  TDataSet* ds = grid_ && grid_->DataSource() ? grid_->DataSource()->DataSet() : nullptr;
  if (!ds) return;
  // Set up before the move so that it runs after it: the controls wake up when the data set is
  // back on its record and do not follow the jump. The bookmark is checked because the record may
  // have gone during the update.
  TScopeExit enable([ds] { ds->EnableControls(); });
  if (!saved_bookmark_.empty() && ds->Active() && ds->GetBookmark() != saved_bookmark_ &&
      ds->BookmarkValid(saved_bookmark_))
    ds->GotoBookmark(saved_bookmark_);
}

// --- layout

void TDBGridCustomPanel::SetFont(const TFont& value) {
  font_ = value;
  Arrange();
  Invalidate();
}

// With a text height of 16 and the default sizes a line is 16 + 2 * 2 = 20 high, and a caption 50
// wide makes an item of 50 + 2 * 5 = 60. The first item spans x 2 to 62 and the next starts at 64;
// a second line starts at y = 2 + 20 + 2 = 24. One line needs 22 + 2 = 24 in height, two need 46,
// and no items need 0.
int TDBGridCustomPanel::Arrange(const TRect& r, bool measure_only) {
  // A one-pixel picture gives the canvas something to measure text on, so the layout also works
  // outside a paint event.
  QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
  TCanvas canvas(&scratch);
  canvas.SetFont(font_);
  const int line_height = canvas.TextHeight("Ag") + 2 * item_margin_;
  int x = item_spacing_, y = item_spacing_;
  int bottom = -1;
  for (int i = 0; i < Count(); ++i) {
    TDBGridPanelItem& item = *items_[size_t(i)];
    const int width = canvas.TextWidth(item.Caption) + 2 * item_indent_;
    // Built by a function because the rectangle is made again after a wrap, and AdjustItemRect has
    // to apply to the new position too.
    auto build = [&] {
      TRect rect{x, y, x + width, y + line_height};
      AdjustItemRect(i, rect);
      return rect;
    };
    TRect rect = build();
    // An item that does not fit starts the next line (unless it is the
    // first of its line already: then it is cut).
    if (rect.Right > r.Right && x > item_spacing_) {
      x = item_spacing_;
      y += line_height + line_spacing_;
      rect = build();
    }
    if (rect.Right > r.Right) rect.Right = r.Right;
    if (!measure_only) {
      item.ItemRect = rect;
      item.TextRect = {rect.Left + item_indent_, rect.Top + item_margin_, rect.Right - item_indent_,
                       rect.Bottom - item_margin_};
    }
    x = rect.Right + item_spacing_;
    bottom = rect.Bottom;
  }
  return bottom < 0 ? 0 : bottom + item_spacing_;
}

void TDBGridCustomPanel::Arrange() {
  needed_height_ = Arrange(ClientRect(), false);
  ApplyAutoSize();
}

// Setting the height can bring a resize event, which arranges and would come back here; sizing_
// stops that round. The height is measured afresh, since the setters call this without arranging
// first. With a minimum of 24, a need of 46 gives 46 and an empty panel gets 24.
void TDBGridCustomPanel::ApplyAutoSize() {
  if (!auto_size_ || sizing_) return;
  sizing_ = true;
  TScopeExit back([this] { sizing_ = false; });
  const int height = std::max(min_height_, Arrange(ClientRect(), true));
  if (height != Height()) SetHeight(height);
}

TRect TDBGridCustomPanel::GetFreeRect() const {
  TRect client = ClientRect();
  if (items_.empty()) return client;
  const TRect& last = items_.back()->ItemRect;
  return {last.Right, last.Top, client.Right, last.Bottom};
}

void TDBGridCustomPanel::SetAutoSize(bool value) {
  if (auto_size_ == value) return;
  auto_size_ = value;
  ApplyAutoSize();
}

void TDBGridCustomPanel::SetMinHeight(int value) {
  if (min_height_ == value) return;
  min_height_ = value;
  // Without AutoSize a new minimum only enlarges a panel that is too low; it does not shrink a
  // higher one.
  if (auto_size_) ApplyAutoSize();
  else if (Height() < value) SetHeight(value);
}

// These setters arrange and repaint directly, without an update level, so Changed is not called
// for a mere change of spacing.
#define ORV_PANEL_SETTER(Name, member)        \
  void TDBGridCustomPanel::Set##Name(int value) { \
    if (member == value) return;               \
    member = value;                            \
    Arrange();                                 \
    Invalidate();                              \
  }
ORV_PANEL_SETTER(ItemSpacing, item_spacing_)
ORV_PANEL_SETTER(ItemIndent, item_indent_)
ORV_PANEL_SETTER(ItemMargin, item_margin_)
ORV_PANEL_SETTER(LineSpacing, line_spacing_)
#undef ORV_PANEL_SETTER

void TDBGridCustomPanel::resizeEvent(QResizeEvent* e) {
  TWinControl::resizeEvent(e);
  // Inside an update the item list may be half built, and the last EndUpdate arranges at the new
  // size anyway.
  if (update_level_ > 0) return;
  Arrange();
  Invalidate();
}

// --- painting

void TDBGridCustomPanel::PaintBackground(TCanvas& canvas) {
  // The clip that cuts out the items must be gone before they are painted, hence the save and
  // restore around it.
  canvas.SaveDC();
  QRegion outside(rect());
  for (const auto& item : items_) {
    const TRect& r = item->ItemRect;
    outside -= QRect(r.Left, r.Top, r.Width(), r.Height());
  }
  canvas.Painter().setClipRegion(outside, Qt::IntersectClip);
  canvas.Brush().Color = Color();
  canvas.FillRect(ClientRect());
  canvas.RestoreDC(0);
}

void TDBGridCustomPanel::paintEvent(QPaintEvent*) {
  if (Destroying()) return;
  TCanvas canvas(this);
  canvas.SetFont(font_);
  PaintBackground(canvas);
  for (int i = 0; i < Count(); ++i) {
    // PaintItem may change the pen, brush and font freely; the state is put back before the next
    // item.
    const int saved = canvas.SaveDC();
    canvas.SetFont(font_);
    PaintItem(canvas, i);
    canvas.RestoreDC(saved);
  }
}

bool TDBGridCustomPanel::ControlEvent(QEvent* e) {
  // The panel paints its whole area: no background erasing.
  if (e->type() == QEvent::UpdateRequest || e->type() == QEvent::Paint) setAttribute(Qt::WA_NoSystemBackground);
  return TWinControl::ControlEvent(e);
}

void TDBGridCustomPanel::InvalidateItem(int index) {
  if (index < 0 || index >= Count()) return;
  const TRect& r = Item(index).ItemRect;
  update(QRect(r.Left, r.Top, r.Width(), r.Height()));
}

void TDBGridCustomPanel::SetDropItem(int index, bool after) {
  if (index == drop_item_ && after == drop_after_) return;
  // Both the old and the new item are repainted, to wipe one marker and draw the other.
  // InvalidateItem ignores -1, so no marker needs no special case.
  InvalidateItem(drop_item_);
  drop_item_ = index;
  drop_after_ = after;
  InvalidateItem(drop_item_);
}

std::unique_ptr<TDragImageList> TDBGridCustomPanel::GetDragImages() {
  auto list = std::make_unique<TDragImageList>();
  if (pressed_item_ < 0 || pressed_item_ >= Count()) return list;
  const TRect r = Item(pressed_item_).ItemRect;
  // At least one pixel each way, because an item cut off by a very narrow panel can have no width
  // left.
  QImage image(std::max(1, r.Width()), std::max(1, r.Height()), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    TCanvas canvas(&image);
    canvas.SetFont(font_);
    // PaintItem draws at the item's place in the panel; the shifted origin brings that to the
    // picture's corner, so an item at 64, 2 is drawn at 0, 0. The canvas closes with its block,
    // before the picture is moved into the list.
    canvas.SetViewportOrg(-r.Left, -r.Top);
    PaintItem(canvas, pressed_item_);
  }
  list->Images.push_back(std::move(image));
  return list;
}

// --- mouse

void TDBGridCustomPanel::ItemMouseDown(int index, TMouseButton, TShiftState, int x, int y) {
  pressed_item_ = index;
  drag_manager_->BeginDrag(this, Item(index).ItemRect, x, y);
}

void TDBGridCustomPanel::mousePressEvent(QMouseEvent* e) {
  const int x = e->position().toPoint().x(), y = e->position().toPoint().y();
  const int index = ItemAtPos(x, y);
  pressed_item_ = -1;
  if (index >= 0) ItemMouseDown(index, MouseButtonOf(e->button()), MouseShiftStateOf(e), x, y);
}

void TDBGridCustomPanel::mouseMoveEvent(QMouseEvent* e) {
  drag_manager_->DragMove(this, e->position().toPoint().x(), e->position().toPoint().y());
}

void TDBGridCustomPanel::mouseReleaseEvent(QMouseEvent* e) {
  const int x = e->position().toPoint().x(), y = e->position().toPoint().y();
  if (drag_manager_->Dragging()) {
    drag_manager_->EndDrag(this, x, y);
  } else {
    // The press had already begun a drag, so a plain click has to cancel it. It counts as a click
    // only if the button comes up over the item it went down on.
    drag_manager_->CancelDrag();
    const int index = ItemAtPos(x, y);
    if (index >= 0 && index == pressed_item_) ItemClick(index);
  }
  TWinControl::mouseReleaseEvent(e);
}

// --- the grouping panel ---------------------------------------------------------------------------

TDBGridGrouppingPanel::TDBGridGrouppingPanel(TComponent* owner) : TDBGridCustomPanel(owner) {}

void TDBGridGrouppingPanel::GridChanged() { FillItems(); }

// Item indexes double as positions in GroupFields when DragDrop reorders, so the items must stay
// in that order, unsorted. A field the data set does not have is still shown, under its own name.
void TDBGridGrouppingPanel::FillItems() {
  BeginUpdate();
  TScopeExit done([this] { EndUpdate(); });
  Clear();
  if (!grid_) return;
  TDataSet* ds = grid_->DataSource() ? grid_->DataSource()->DataSet() : nullptr;
  for (const std::string& name : grid_->Grouping().GroupFields()) {
    TField* f = ds ? ds->FindField(name) : nullptr;
    AddItem(f ? f->DisplayName() : name, name);
  }
}

void TDBGridGrouppingPanel::PaintItem(TCanvas& canvas, int index) {
  if (!grid_) return;
  const TDBGridPanelItem& item = Item(index);
  const TRect& r = item.ItemRect;
  // A cut item may have no area, and a picture of that size could not be painted on.
  if (r.Width() <= 0 || r.Height() <= 0) return;
  int32_t state = 4;
  if (index == DropItem()) state |= DropAfter() ? 0x100 : 0x80;
  // The grid's painter draws the item as a "group" part from the grid's cell
  // information, into a picture of the item's size.
  TDBGridEx::TPaintInfo& info = grid_->PaintInfo();
  // The paint information belongs to the grid and is only borrowed: it is copied, reset for this
  // item and put back after painting, so the grid's own cell values survive.
  const TDBGridEx::TPaintInfo keep = info;
  info = TDBGridEx::TPaintInfo{};
  info.Rect = {0, 0, r.Width(), r.Height()};
  info.State = state;
  info.Caption = item.Caption;
  QImage image(r.Width(), r.Height(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    TCanvas part(&image);
    part.SetFont(Font());
    if (ComPtr<IPainter> painter = GetControlPainter(grid_))
      painter->Paint(grid_->ControlInterface().get(), &part, "group", info.Rect, nullptr);
  }
  info = keep;
  canvas.Draw(r.Left, r.Top, image);
}

void TDBGridGrouppingPanel::DragOver(TControl* source, int x, int y, TDragState state, bool& accept) {
  accept = false;
  if (!grid_) return;
  if (source == grid_) {
    TColumn* column = grid_->ColumnOf(grid_->PressedColumn() - grid_->IndicatorOffset());
    TField* field = column ? column->Field() : nullptr;
    // A title is welcome only if its column has a field with a data size above zero.
    accept = field && field->DataSize() > 0;
  } else {
    accept = source == this;
  }
  if (!accept) return;
  if (state == dsDragLeave) {
    SetDropItem(-1, false);
    return;
  }
  const int over = ItemAtPos(x, y);
  // The side is chosen by the item's middle: over an item from 64 to 124, x = 100 is past 94 and
  // marks the place after it. Over the dragged item itself the marker stays as it was. Empty space
  // means after the last item; in an empty panel that gives index -1, which DragDrop takes as
  // append.
  if (over >= 0 && over != pressed_item_) {
    const TRect& r = Item(over).ItemRect;
    SetDropItem(over, x > (r.Left + r.Right) / 2);
  } else if (over < 0) {
    SetDropItem(Count() - 1, true);
  }
}

void TDBGridGrouppingPanel::DragDrop(TControl* source, int, int) {
  if (!grid_) return;
  std::vector<std::string> fields = grid_->Grouping().GroupFields();
  bool changed = false;
  const int drop = DropItem();
  const bool after = DropAfter();
  if (source == this && drop >= 0 && pressed_item_ >= 0 && pressed_item_ < int(fields.size())) {
    // The target counts positions after the moved field has been taken out. In A, B, C, D,
    // dragging D after A gives target 1 and A, D, B, C; dragging A before C gives 2 - 1 = 1 and B,
    // A, C, D. Dragging B after A gives its own position 1, so nothing changes.
    int target = drop;
    if (after && drop < pressed_item_) target = drop + 1;
    else if (!after && drop > pressed_item_) target = drop - 1;
    if (target != pressed_item_) {
      std::string moved = fields[size_t(pressed_item_)];
      fields.erase(fields.begin() + pressed_item_);
      fields.insert(fields.begin() + target, moved);
      changed = true;
    }
  } else if (source == grid_) {
    TColumn* column = grid_->ColumnOf(grid_->PressedColumn() - grid_->IndicatorOffset());
    const bool grouped = column && column->Field() &&
                         std::any_of(fields.begin(), fields.end(),
                                     [&](const std::string& f) { return SameText(f, column->Field()->FieldName()); });
    if (column && column->Field() && !grouped) {
      const std::string name = column->Field()->FieldName();
      // With fields A, B and the marker after A the new name goes in at 0 + 1, giving A, X, B. The
      // bound keeps the position within the list if it is shorter than the items shown.
      if (drop < 0) fields.push_back(name);
      else fields.insert(fields.begin() + std::min<int>(drop + (after ? 1 : 0), int(fields.size())), name);
      changed = true;
    }
  }
  if (!changed) return;
  SetDropItem(-1, false);
  {
    TWaitCursor wait;
    grid_->ApplyGrouping(fields);
  }
  // The items are read back from the grid rather than from the local list, so the panel shows the
  // grouping the grid really has.
  FillItems();
  Invalidate();
}

// --- the selection panel --------------------------------------------------------------------------

namespace {
// A bookmark's bytes are carried unchanged in the key, zero bytes included, and BookmarkOf turns
// them back. A sorted selection panel is therefore ordered by bookmark bytes, not by caption.
std::string KeyOf(const TBookmark& b) { return std::string(b.begin(), b.end()); }
TBookmark BookmarkOf(const std::string& key) { return TBookmark(key.begin(), key.end()); }
// The strip at an item's right edge that takes a press as one on the "x": for an item ending at
// 74, from x = 56 on.
constexpr int kCloseWidth = 18;
}  // namespace

TDBGridSelectionPanel::TDBGridSelectionPanel(TComponent* owner) : TDBGridCustomPanel(owner) {}

void TDBGridSelectionPanel::SetDisplayFieldName(const std::string& value) {
  if (display_field_name_ == value) return;
  display_field_name_ = value;
  GridChanged();
}

// Reads the current record, so callers must move the data set first. An unknown field gives an
// empty caption, and the row still gets its item.
std::string TDBGridSelectionPanel::CurrentCaption() const {
  TDataSet* ds = grid_ && grid_->DataSource() ? grid_->DataSource()->DataSet() : nullptr;
  TField* f = ds ? ds->FindField(display_field_name_) : nullptr;
  return f ? f->Text() : std::string();
}

// Walks the data set over the ticked records to read their captions; the surrounding update brings
// the cursor back. The old items are cleared even when the data set is closed.
void TDBGridSelectionPanel::GridChanged() {
  BeginUpdate();
  TScopeExit done([this] { EndUpdate(); });
  Clear();
  TDataSet* ds = grid_ && grid_->DataSource() ? grid_->DataSource()->DataSet() : nullptr;
  if (!ds || !ds->Active()) return;
  TBookmarkList& rows = grid_->SelectedRows();
  for (int i = 0; i < rows.Count(); ++i) {
    const TBookmark b = rows.Items(i);
    if (!ds->BookmarkValid(b)) continue;  // a tick of a record no longer shown
    ds->GotoBookmark(b);
    AddItem(CurrentCaption(), KeyOf(b));
  }
}

void TDBGridSelectionPanel::CurrentRowChecked(bool checked) {
  TDataSet* ds = grid_ && grid_->DataSource() ? grid_->DataSource()->DataSet() : nullptr;
  if (!ds || !ds->Active()) return;
  const std::string key = KeyOf(ds->GetBookmark());
  if (!checked) RemoveItem(key);
  else if (IndexOfKey(key) < 0) AddItem(CurrentCaption(), key);
}

// Room for the "x". A caption 50 wide gets an item of 70 and a text rectangle of 60; with an "x" 7
// wide, 53 remain for the caption.
void TDBGridSelectionPanel::AdjustItemRect(int, TRect& rect) { rect.Right += 10; }

void TDBGridSelectionPanel::PaintItem(TCanvas& canvas, int index) {
  const TDBGridPanelItem& item = Item(index);
  canvas.Pen().Color = clBtnShadow;
  canvas.Brush().Color = clBtnFace;
  canvas.Brush().Style = bsSolid;
  canvas.Rectangle(item.ItemRect);
  canvas.Brush().Style = bsClear;
  TFont bold = Font();
  bold.SetStyle(fsBold);
  bold.SetColor(clBtnShadow);
  canvas.SetFont(bold);
  TRect cross{item.ItemRect.Left, item.ItemRect.Top, item.ItemRect.Right - ItemIndent(), item.ItemRect.Bottom};
  canvas.DrawText("x", cross, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  const int cross_width = canvas.TextWidth("x");
  TFont normal = Font();
  normal.SetStyle(0);
  normal.SetColor(clBtnText);
  canvas.SetFont(normal);
  TRect text = item.TextRect;
  text.Right -= cross_width;
  canvas.DrawText(item.Caption, text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void TDBGridSelectionPanel::PaintBackground(TCanvas& canvas) {
  // The handler replaces the default fill altogether. As the panel is declared opaque, Qt clears
  // nothing beneath, so the handler has to cover the area around the items itself.
  if (OnPaintBkg) OnPaintBkg(this, canvas);
  else TDBGridCustomPanel::PaintBackground(canvas);
}

// Unlike the common panel this begins no drag. A press left of the "x" is only recorded, for
// ItemClick on release.
void TDBGridSelectionPanel::ItemMouseDown(int index, TMouseButton, TShiftState, int x, int) {
  pressed_item_ = index;
  if (!grid_ || x < Item(index).ItemRect.Right - kCloseWidth) return;
  TDataSet* ds = grid_->DataSource() ? grid_->DataSource()->DataSet() : nullptr;
  // Copied, since unticking the row may already remove the item. Removal goes by key for the same
  // reason: a key that is no longer there is simply not found.
  const std::string key = Item(index).Key;
  if (ds && ds->Active() && ds->BookmarkValid(BookmarkOf(key))) {
    // Unticking works on the current row, so the data set moves there first, and it stays on that
    // record afterwards.
    ds->GotoBookmark(BookmarkOf(key));
    grid_->SelectedRows().SetCurrentRowSelected(false);
  }
  // The next item may slide under the mouse once this one is gone; with nothing pressed, the
  // release does not count as a click on it.
  pressed_item_ = -1;
  RemoveItem(key);
}

void TDBGridSelectionPanel::ItemClick(int index) {
  TDataSet* ds = grid_ && grid_->DataSource() ? grid_->DataSource()->DataSet() : nullptr;
  const TBookmark b = BookmarkOf(Item(index).Key);
  if (ds && ds->Active() && ds->BookmarkValid(b)) ds->GotoBookmark(b);
}

void TDBGridSelectionPanel::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  // The handler hears of presses outside the items too, and runs before the pressed item is
  // updated or a press on the "x" removes anything.
  if (OnMouseDown) OnMouseDown(this, MouseButtonOf(e->button()), MouseShiftStateOf(e), p.x(), p.y());
  TDBGridCustomPanel::mousePressEvent(e);
}

void TDBGridSelectionPanel::Changed() {
  if (OnChange) OnChange(this);
}
