/*
 * Binds a grid to the rows of a method view and hangs a collapsible strip beside it for each
 * nested-record field. Setting the source or field, the end of loading and the data link's
 * ActiveChanged lead to BindMasterGrid, which does nothing until the view is open. Each strip
 * makes a frame of this same class on its first parent, and AddSubGrid gives that frame the field
 * name and the outer data source, so it reads its rows through its own record view. The strips
 * share the room at the right: Clamped limits each by the widths of the others.
 */
#include "client/common/gridex/orvGridFrame.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

#include "client/common/gridex/GridPanels.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "server/common/recordset/orvRecordset.h"

// --- attributes -----------------------------------------------------------------------------------

TColor TGridAttributes::FixedColor() const { return grid_->FixedColor(); }
void TGridAttributes::SetFixedColor(TColor value) { grid_->SetFixedColor(value); }
const TSelectionEffect& TGridAttributes::SelectionEffect() const { return grid_->SelectionEffect(); }
void TGridAttributes::SetSelectionEffect(const TSelectionEffect& value) { grid_->SetSelectionEffect(value); }
const TRowsEffect& TGridAttributes::RowsEffect() const { return grid_->RowsEffect(); }
void TGridAttributes::SetRowsEffect(const TRowsEffect& value) { grid_->SetRowsEffect(value); }
TColor TGridAttributes::FooterColor() const { return grid_->FooterColor(); }
void TGridAttributes::SetFooterColor(TColor value) { grid_->SetFooterColor(value); }
TColor TGridAttributes::GridColor() const { return grid_->Color(); }
void TGridAttributes::SetGridColor(TColor value) { grid_->SetColor(value); }

void TGridAttributes::Assign(const TGridAttributes& other) {
  SetFixedColor(other.FixedColor());
  SetSelectionEffect(other.SelectionEffect());
  SetRowsEffect(other.RowsEffect());
  SetFooterColor(other.FooterColor());
  SetGridColor(other.GridColor());
}

// --- the master grid ------------------------------------------------------------------------------

TMasterGrid::TMasterGrid(TorvGridFrame* frame) : TDBGridEx(frame), frame_(frame) {
  DrawMemo = gedmYes;
  SetOptions(Options() | dgeMultiSelect);
  SetCanSaveColumnsOrder(true);
  OnDblClick = [this](TCustomGrid*) { frame_->Edit(); };
}

void TMasterGrid::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_RETURN) {
    key = 0;  // the row is edited, the cursor stays on it
    frame_->Edit();
    return;
  }
  TDBGridEx::KeyDown(key, shift);
}

// --- the frame's data link ------------------------------------------------------------------------

class TorvGridFrame::TGVDataLink : public TDataLink {
public:
  explicit TGVDataLink(TorvGridFrame* frame) : frame_(frame) {}

protected:
  // Opening or closing the rows binds the frame again (the strips follow).
  void ActiveChanged() override {
    // During SetDataSource the link already has the new source while data_source_ is still the old
    // one; without this test the check below would take that for a source going away.
    if (frame_->binding_) return;
    if (DataSource() != frame_->data_source_) {
      // The data source is going away: nothing is bound to it any more.
      frame_->data_source_ = nullptr;
      return;
    }
    frame_->ClearSubGrids();
    frame_->BindMasterGrid();
  }

private:
  TorvGridFrame* frame_;
};

// --- the strip ------------------------------------------------------------------------------------

TSubGrid::TSubGrid(TorvGridFrame* owner, const std::string& field_name)
    : TWinControl(owner), frame_(owner), field_name_(field_name) {
  // Qt does not clear the background with this attribute, so paintEvent must fill the whole strip
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);  // the sizing cursor over the edge
}

TSubGrid::~TSubGrid() { BeginDestroy(); }

void TSubGrid::SetParent(TWinControl* parent) {
  TWinControl::SetParent(parent);
  if (!parent || nested_) return;
  nested_ = new TorvGridFrame(this);
  nested_->SetVisible(false);
  nested_->SetAlign(alClient);
  nested_->SetParent(this);
  // expanded_ starts false, and SetExpanded(false) would return at once; setting it true first
  // makes the collapse really run, with its size and the hiding of the nested frame.
  expanded_ = true;
  SetExpanded(false);
}

void TSubGrid::AdjustClientRect(TRect& rect) {
  // The nested frame sits inside its outline, right of the connector.
  rect.Left += kIndent;
  rect.Top += kCollapsedHeight + 2;
}

TRect TSubGrid::BoxRect() const {
  // Centred, so the box moves as the strip widens: at 20 pixels x is (20 - 9) / 2 = 5, at 300 it
  // is 145. Painting and clicks both use this rectangle.
  const int x = (Width() - 9) / 2;
  return {x, 4, x + 9, 13};
}

int TSubGrid::NeededWidth() const {
  int width = kIndent + 2 + 2;  // the outline around the nested frame and a margin
  if (!nested_) return Clamped(width);
  const TDBGridEx* grid = nested_->MasterGrid();
  for (int c = 0; c < grid->ColCount(); ++c) width += grid->ColWidths(c) + grid->GridLineWidth();
  width += grid->Width() - grid->ClientRect().Right;  // its vertical scroll bar
  for (const TSubGrid* strip : nested_->SubGrids()) width += strip->Width();
  return Clamped(width);
}

int TSubGrid::Clamped(int width) const {
  // The master grid beside the strips keeps some room of its own.
  int others = 0;
  for (const TSubGrid* strip : frame_->SubGrids())
    if (strip != this) others += strip->Width();
  const int most = frame_->ClientRect().Width() - others - 80;
  // The lower bound is applied last and wins. In a 600-pixel frame with one other strip of 20,
  // most is 500, so 700 becomes 500; in a 100-pixel frame most is 0 and the strip still gets 52.
  return std::max(kIndent + 40, std::min(width, most));
}

// A collapse leaves user_width_ alone, so a dragged width comes back on the next expansion,
// clamped again because the frame or its other strips may have changed since.
void TSubGrid::SetExpanded(bool value) {
  if (expanded_ == value) return;
  expanded_ = value;
  if (expanded_) {
    SetHeight(frame_->MasterGrid()->Height() / 2);
    if (nested_) nested_->Show();
    // A 20-pixel strip left the nested grid a few pixels: it gets the room
    // its columns need, or the width the user gave it.
    SetWidth(user_width_ > 0 ? Clamped(user_width_) : NeededWidth());
  } else {
    SetHeight(kCollapsedHeight);
    SetWidth(kCollapsedWidth);
    if (nested_) nested_->Hide();
  }
  Invalidate();
}

void TSubGrid::paintEvent(QPaintEvent*) {
  TCanvas canvas(this);
  canvas.Pen().Color = DarkenColor(clBtnFace, 10);
  canvas.Brush().Color = LightenColor(clBtnFace, 50);
  canvas.Rectangle(ClientRect());
  // The caption runs bottom to top, ending 18 pixels below the top.
  TFont font;
  font.SetStyle(fsBold);
  canvas.SetFont(font);
  const int text_width = canvas.TextWidth(Caption());
  QPainter& p = canvas.Painter();
  p.save();
  // The origin goes below the caption and the turned x axis points up: a text 60 wide starts at y
  // 78 and ends at 18. Without the restore the box and outline would be turned as well.
  p.translate(2, text_width + 18);
  p.rotate(-90);
  canvas.Brush().Style = bsClear;
  canvas.TextOut(0, 0, Caption());
  p.restore();
  canvas.Brush().Style = bsSolid;
  const TRect box = BoxRect();
  canvas.Brush().Color = clWindow;
  canvas.FillRect(box);
  canvas.Brush().Color = clBtnShadow;
  canvas.FrameRect(box);
  canvas.Pen().Color = clBlack;
  canvas.MoveTo(box.Left + 2, box.Top + 4);
  canvas.LineTo(box.Left + 7, box.Top + 4);
  if (!expanded_) {
    canvas.MoveTo(box.Left + 4, box.Top + 2);
    canvas.LineTo(box.Left + 4, box.Top + 7);
  }
  if (!expanded_ || !nested_) return;
  canvas.Brush().Color = clWindow;
  // This fill also covers the caption, which starts below kCollapsedHeight, so an expanded strip
  // does not show it.
  canvas.FillRect({0, kCollapsedHeight, Width(), Height()});
  const QRect g = nested_->geometry();
  canvas.Brush().Color = clBtnShadow;
  // QRect's right() is left + width - 1, so + 2 gives an exclusive edge one pixel outside: a frame
  // at 12, 100 wide, has right() 111 and its outline ends in column 112.
  canvas.FrameRect({g.left() - 1, g.top() - 1, g.right() + 2, g.bottom() + 2});
  const int middle = kCollapsedHeight + (Height() - kCollapsedHeight) / 2;
  for (int y = kCollapsedHeight; y <= middle; y += 2) canvas.SetPixel(5, y, clBlack);
  for (int x = 5; x < kIndent; x += 2) canvas.SetPixel(x, middle, clBlack);
}

void TSubGrid::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (expanded_ && e->button() == Qt::LeftButton && p.x() < kSizingEdge) {
    // Global x, because the strip's own coordinates shift as its left edge moves during the drag.
    sizing_from_x_ = e->globalPosition().toPoint().x();
    sizing_from_width_ = Width();
    return;
  }
  const TRect box = BoxRect();
  if (p.x() >= box.Left && p.x() < box.Right && p.y() >= box.Top && p.y() < box.Bottom) SetExpanded(!expanded_);
}

void TSubGrid::mouseMoveEvent(QMouseEvent* e) {
  // Pressed at 500 with a width of 200 and moved to 450, the strip becomes 200 + 500 - 450 = 250
  // wide, if the frame has that room.
  if (sizing_from_x_ >= 0) {
    // The strip sits at the right: dragging its left edge leftwards widens it.
    user_width_ = Clamped(sizing_from_width_ + sizing_from_x_ - e->globalPosition().toPoint().x());
    SetWidth(user_width_);
    return;
  }
  const bool edge = expanded_ && e->position().toPoint().x() < kSizingEdge;
  if (edge) setCursor(Qt::SizeHorCursor);
  else unsetCursor();
}

void TSubGrid::mouseReleaseEvent(QMouseEvent*) { sizing_from_x_ = -1; }

void TSubGrid::mouseDoubleClickEvent(QMouseEvent* e) {
  if (expanded_ && e->position().toPoint().x() < kSizingEdge) return;  // on the sizing edge
  SetExpanded(!expanded_);
}

// --- the frame ------------------------------------------------------------------------------------

TorvGridFrame::TorvGridFrame(TComponent* owner)
    : TWinControl(owner), link_(std::make_unique<TGVDataLink>(this)) {
  grid_ = new TMasterGrid(this);
  attributes_ = std::make_unique<TGridAttributes>(grid_);
  setAttribute(Qt::WA_OpaquePaintEvent);
  SetBounds(0, 0, 250, 150);
}

// The link goes first, so no ActiveChanged can bind or build strips while the frame comes apart.
// record_view_ is a member and outlives this body, hence the grid is unbound here.
TorvGridFrame::~TorvGridFrame() {
  // The strips and the grid go before the record view they may show.
  link_.reset();
  ClearSubGrids();
  grid_->SetDataSource(nullptr);
  BeginDestroy();
  grid_ = nullptr;
}

void TorvGridFrame::Edit() {
  if (OnEdit) OnEdit(this);
}

void TorvGridFrame::SetParent(TWinControl* parent) {
  TWinControl::SetParent(parent);
  if (!parent || placed_) return;
  placed_ = true;
  grid_->SetAlign(alClient);
  grid_->SetBorderStyle(bsNone);
  grid_->SetOptions((grid_->Options() & ~TDBGridEx::dgeProportionalColResize) | TDBGridEx::dgeColSizing);
  grid_->SetColor(clWhite);
  TFont title = grid_->TitleFont();
  title.SetColor(clWhite);
  grid_->SetTitleFont(title);
  grid_->SetParent(this);
  // The source may have been bound before the frame had a parent, so the choice between the record
  // view and the source itself is made again here. With neither, both sides are null and the grid
  // gets null.
  grid_->SetDataSource(ShownDataSet() == record_view_.get() ? record_source_.get() : data_source_);
  panel_ = new TDBGridGrouppingPanel(this);
  panel_->SetMinHeight(show_groupping_panel_ ? 30 : 0);
  panel_->SetAlign(alTop);
  panel_->SetAutoSize(true);
  panel_->SetParent(this);
  panel_->SetGrid(grid_);
  panel_->Show();
}

void TorvGridFrame::SetBorderStyle(TGridBorderStyle value) {
  if (border_style_ == value) return;
  border_style_ = value;
  AlignControls();
  Invalidate();
}

void TorvGridFrame::AdjustClientRect(TRect& rect) {
  if (border_style_ != gbsSingle) return;
  rect = {rect.Left + 2, rect.Top + 2, rect.Right - 2, rect.Bottom - 2};
}

void TorvGridFrame::paintEvent(QPaintEvent*) {
  TCanvas canvas(this);
  canvas.Brush().Color = clBtnFace;
  canvas.FillRect(ClientRect());
  if (border_style_ != gbsSingle) return;
  // The sunken client edge.
  const TRect r = ClientRect();
  canvas.Pen().Color = clBtnShadow;
  canvas.MoveTo(r.Left, r.Bottom - 1);
  canvas.LineTo(r.Left, r.Top);
  canvas.LineTo(r.Right - 1, r.Top);
  canvas.Pen().Color = clBtnHighlight;
  canvas.LineTo(r.Right - 1, r.Bottom - 1);
  canvas.LineTo(r.Left, r.Bottom - 1);
}

void TorvGridFrame::SetShowGrouppingPanel(bool value) {
  show_groupping_panel_ = value;
  if (panel_) panel_->SetMinHeight(value ? 30 : 0);
}

void TorvGridFrame::SetDataSource(TDataSource* value) {
  if (value == data_source_) return;
  binding_ = true;
  link_->SetDataSource(value);
  binding_ = false;
  ClearSubGrids();
  data_source_ = value;
  if (value) BindMasterGrid();
  else if (grid_) grid_->SetDataSource(nullptr);
}

void TorvGridFrame::SetDataField(const std::string& value) {
  if (value == data_field_) return;
  data_field_ = value;
  BindMasterGrid();
}

// Until BindMasterGrid has made the record view, a frame with a data field still answers the
// source's data set.
TDataSet* TorvGridFrame::ShownDataSet() const {
  if (!data_field_.empty() && record_view_) return record_view_.get();
  return data_source_ ? data_source_->DataSet() : nullptr;
}

void TorvGridFrame::BindMasterGrid() {
  if (loading_ || !data_source_) return;
  auto* view = dynamic_cast<TorvCustomMethodView*>(data_source_->DataSet());
  if (!view || !view->Active()) return;
  if (data_field_.empty()) {
    grid_->SetDataSource(data_source_);
    BuildSubGrids();
    return;
  }
  if (!record_view_) record_view_ = std::make_unique<TorvRecordView>();
  // A kept record view is closed before its field and source change, and opened once both are set.
  record_view_->Close();
  record_view_->SetFieldName(data_field_);
  record_view_->SetDataSource(data_source_);
  record_view_->Open();
  if (!record_source_) record_source_ = std::make_unique<TDataSource>(record_view_.get());
  grid_->SetDataSource(record_source_.get());
}

void TorvGridFrame::Loaded() {
  loading_ = false;
  BindMasterGrid();
  TDataSet* ds = ShownDataSet();
  // With an empty data field the binding has built the strips already, if there are any; with one
  // set it builds none, so they are built here.
  if (ds && ds->Active() && strips_.empty()) BuildSubGrids();
}

void TorvGridFrame::ClearSubGrids() {
  std::vector<TSubGrid*> strips;
  // strips_ is empty before the first delete, so Clamped, which walks SubGrids(), cannot meet a
  // deleted strip.
  strips.swap(strips_);
  for (TSubGrid* s : strips) delete s;
}

void TorvGridFrame::BuildSubGrids() {
  ClearSubGrids();
  auto* view = dynamic_cast<TorvCustomMethodView*>(ShownDataSet());
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  TORVSymbolDefs* defs = rs ? rs->Definitions() : nullptr;
  for (int i = 0; defs && i < defs->Count(); ++i) {
    TORVSymbolDef* d = defs->GetItem(i);
    if (d->TypeLetter == 'R') AddSubGrid(d->Name, d->DisplayCaption());
  }
}

void TorvGridFrame::AddSubGrid(const std::string& field_name, const std::string& caption) {
  auto* strip = new TSubGrid(this, field_name);
  strip->SetAlign(alRight);
  strip->SetWidth(TSubGrid::kCollapsedWidth);
  strip->SetCaption(caption);
  strip->SetColor(grid_->Color());
  // Must come before NestedFrame() is asked: the first parent makes the nested frame.
  strip->SetParent(this);
  strips_.push_back(strip);
  if (TorvGridFrame* nested = strip->NestedFrame()) {
    // Field first: with the source set first, the nested frame would bind to the outer rows and
    // build strips for them, each with a nested frame of its own.
    nested->SetDataField(field_name);
    nested->SetDataSource(data_source_);
    nested->Attributes().SetFixedColor(grid_->FixedColor());
  }
}
