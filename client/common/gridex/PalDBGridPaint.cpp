// The extended grid's painting: every cell, group row, title drop button and
// the border through the style's painter into one shared off-screen image;
// templates, auto-height texts and pictures on top; measured row heights.
#include "client/common/gridex/PalDBGrid.h"

#include <algorithm>
#include <list>

#include <QImage>
#include <QPainter>

#include "client/common/core/Yostrel.h"
#include "client/common/core/module_resources.h"
#include "client/common/gridex/PalDBGridFilters.h"
#include "client/common/gridex/PalDBGridGroups.h"
#include "client/common/gridex/PalDBGridTotals.h"
#include "client/common/grids/orvAsyncLookupResolver.h"
#include "client/common/pictures/image_interfaces.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "server/common/catalogue/orvSymbolDefs.h"

namespace {
// The interval is in milliseconds, so with four frames one round of the progress picture takes
// about 400 ms.
constexpr uint32_t kAnimationInterval = 100;
// Must match the number of "prog" glyph resources: ProgressFrame loads prog1 to prog4, and
// DrawPicture takes the counter modulo this value as the index.
constexpr int kProgressFrames = 4;
// Inset of templates and texts, of pictures.
constexpr int kTextInset = 3, kPictureInset = 5;
// Lookup entries filled from the caller's fields.
constexpr uint16_t kLinkedFlag = 0x0002;

// Shrinks the rectangle by d on every side, so width and height each lose 2 * d: a 100 by 20 cell
// inset by 3 leaves 94 by 14. Nothing stops a tiny cell from giving a negative size.
TRect Inset(const TRect& r, int d) { return {r.Left + d, r.Top + d, r.Right - d, r.Bottom - d}; }

// A missing resource gives a null image instead of an error; DrawPicture tests isNull before it
// draws the frame.
QImage LoadGlyph(const std::string& name) {
  QImage image;
  std::string_view bytes = FindModuleResource(ClientModuleInstance(), "PNG", name);
  if (!bytes.empty())
    image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "PNG");
  return image;
}

// A field's text inside the small-HTML language: shown as it is, never read
// as markup ("a<b" stays "a<b").
std::string EscapeHtmlText(std::string_view text) {
  // One pass over the source characters, so the ampersands written here are not escaped a second
  // time. Each special character grows the text: "a&b" goes from 3 to 7 characters.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
  return out;
}

// Copies the painted part of the shared image to the grid's canvas.
void CopyImage(TCanvas& target, const TRect& dest, const QImage& image, bool unclipped = false) {
  // The shared image is often larger than the cell and holds remains of earlier cells beyond it,
  // so the source is cut to the size of dest. With unclipped the cell's clipping is lifted for
  // this one copy, and save and restore bring it back for the cells that follow.
  QPainter& p = target.Painter();
  p.save();
  if (unclipped) p.setClipping(false);
  p.drawImage(QPoint(dest.Left, dest.Top), image, QRect(0, 0, dest.Width(), dest.Height()));
  p.restore();
}
}  // namespace

// Pictures already decoded for this grid, the manager that decodes them, and the glyphs shown
// while a lookup is pending. The list order is the age order that DrawPicture uses for eviction.
struct TDBGridEx::TPictureCache {
  struct TImageCacheItem {
    // The ResolverKey of lookup method and key values, so rows that look up the same picture share
    // one entry.
    std::string Key;
    ComPtr<tarvelux::IImage> Image;
  };
  // Most recently used first.
  std::list<TImageCacheItem> Items;
  ComPtr<tarvelux::IImageManager> Manager;
  bool ManagerTried = false;
  // The glyphs are decoded when a picture cell first needs one: decoding
  // wakes the image readers, which a grid without pictures never uses.
  bool GlyphsLoaded = false;
  QImage Memo;
  QImage Progress[kProgressFrames];

  // The frame must lie in 0 to kProgressFrames - 1, as the array access is not checked. The loaded
  // flag is set before decoding, so a glyph that is missing stays a null image and is not looked
  // for on every paint.
  const QImage& ProgressFrame(int frame) {
    if (!GlyphsLoaded) {
      GlyphsLoaded = true;
      Memo = LoadGlyph("memo");
      for (int i = 0; i < kProgressFrames; ++i) Progress[i] = LoadGlyph("prog" + std::to_string(i + 1));
    }
    return Progress[frame];
  }
};

// The deletion lives here because TPictureCache is complete only in this source file.
void TDBGridEx::TPictureCacheDelete::operator()(TPictureCache* cache) const { delete cache; }

// Must run before the first picture is drawn or counted: DrawPicture and PictureCacheCount use
// pictures_ without a null test.
void TDBGridEx::CreatePaintResources() { pictures_.reset(new TPictureCache); }

// One image serves all grids and only grows: a request for 200 by 20 after 100 by 50 gives 200 by
// 50. It is not cleared between cells, and a larger request replaces its pixels, so each caller
// paints its part and copies it out before another cell asks for the image.
QImage& TDBGridEx::OffscreenImage(int w, int h) {
  static QImage image;
  if (image.width() < w || image.height() < h)
    image = QImage(std::max(w, image.width()), std::max(h, image.height()), QImage::Format_ARGB32_Premultiplied);
  return image;
}

// ---- cell information

void TDBGridEx::GetFont(ComPtr<IFontData>& out) {
  TColumn* c = ColumnOf(paint_.DataCol);
  if (!c) out = FontDataOf(Font());
  else out = FontDataOf(paint_.Fixed ? c->Title()->Font() : c->Font());
}

// The order of the tests decides: a Boolean field that is also a lookup counts as Boolean, and a
// memo is reported as a memo before the general blob test can take it.
int32_t TDBGridEx::GetCellKind() {
  // The empty cells below the rows hold no value of any kind (no check box).
  if (paint_.Filler) return 0;
  TColumn* c = ColumnOf(paint_.DataCol);
  TField* f = c ? c->Field() : nullptr;
  if (!f) return 0;
  if (f->DataType() == TFieldType::ftBoolean) return gckBoolean;
  if (f->FieldKind() == TFieldKind::fkLookup) return gckLookup;
  if (f->DataType() == TFieldType::ftMemo) return gckMemo;
  if (f->IsBlob()) return gckBlob;
  return 0;
}

// A title takes the alignment of its title, a data cell that of its column; the other fixed cells,
// and columns without a field, are left-aligned.
int32_t TDBGridEx::GetAlignment() {
  TColumn* c = ColumnOf(paint_.DataCol);
  if (!c) return taLeftJustify;
  if (paint_.Fixed) return paint_.Row >= 0 && paint_.Row < TitleOffset() ? c->Title()->Alignment() : taLeftJustify;
  return c->Field() ? c->Alignment() : taLeftJustify;
}

void TDBGridEx::GetText(ComPtr<IString>& out) { out = NewString(CellText()); }

// The text for the cell described by paint_, so the data set must already stand on the row being
// drawn. The group test comes before the field tests because a group row shows its group's text
// whatever the column holds.
std::string TDBGridEx::CellText() {
  if (paint_.Filler) return {};
  TColumnEx* c = ColumnEx(paint_.DataCol);
  if (paint_.Fixed) {
    if (c && paint_.Row >= 0 && paint_.Row < TitleOffset()) return c->Title()->Caption();
    return c ? std::string() : paint_.Caption;
  }
  if (!c) return paint_.Caption;
  if (paint_.GroupLevel >= 0) return grouping_->GroupText(paint_.GroupLevel);
  TField* f = c->Field();
  // Template and auto-height columns return no text here because DrawContent draws theirs over the
  // finished cell; returning it as well would show it twice.
  if (!f || f->IsNull() || !c->ContentFormat().empty() || c->AutoHeight()) return {};
  if (f->DataType() == TFieldType::ftBoolean) return f->AsBoolean() ? "1" : "0";
  return f->Text();
}

// Returns true when the handler has drawn the cell itself, false when the normal painting should
// go on. The canvas is kept only for the length of the event, which is why PaintCellDefault does
// nothing outside it.
bool TDBGridEx::CustomDraw(TPaintDC dc, const TRect& rect, uint32_t) {
  if (paint_.Filler || !OnCustomDrawCell || painting_default_) return false;
  bool do_default = true;
  custom_canvas_ = dc;
  TScopeExit back([this] { custom_canvas_ = nullptr; });
  OnCustomDrawCell(this, rect, paint_.DataCol, ColumnOf(paint_.DataCol), paint_.Fixed ? gdFixed : 0, do_default);
  return !do_default;
}

void TDBGridEx::PaintCellDefault() {
  if (!custom_canvas_ || painting_default_) return;
  // While this is set CustomDraw answers false, so painting the default cell from inside the
  // handler cannot call the handler again without end.
  painting_default_ = true;
  TScopeExit back([this] { painting_default_ = false; });
  PaintPart(*custom_canvas_, "cell");
}

// While UpdateRowHeights measures, it walks the recordset and leaves the data set's active record
// alone, so values must come from the recordset's row. In normal painting they come from the data
// set's active record. An unknown name gives an empty Variant in both cases.
Variant TDBGridEx::GetValue(const std::string& name) {
  if (measuring_) {
    TorvCustomMethodView* view = View();
    TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
    return rs && rs->FieldIndex(name) >= 0 ? rs->FieldValue(name) : Variant();
  }
  TDataSet* ds = DataSet();
  TField* f = ds ? ds->FindField(name) : nullptr;
  return f ? f->Value() : Variant();
}

// ---- painting

void TDBGridEx::ChangeDrawing(int data_col, int data_row, TGridDrawState state) {
  // Colours and highlight are reset first, so a handler that sets nothing leaves the defaults and
  // not the values of the cell before.
  paint_.Highlighted = false;
  paint_.Fore = paint_.Back = kColorNotSet;
  if (OnChangeDrawing) OnChangeDrawing(this, data_col, data_row, state, paint_.Highlighted, paint_.Fore, paint_.Back);
}

void TDBGridEx::ResetPaintInfo() {
  // Filler outlives the reset because Paint sets it once around a whole run of empty cells, and
  // each of them resets paint_ when it ends; whoever sets the flag clears it.
  const bool filler = paint_.Filler;
  paint_ = TPaintInfo{};
  paint_.Filler = filler;
}

// Paints one named part into paint_.Rect. GetText, GetFont and the other queries answer from
// paint_, so it must be filled in before this call.
void TDBGridEx::PaintPart(TCanvas& canvas, const char* part) {
  if (ComPtr<IPainter> painter = GetControlPainter(this))
    painter->Paint(icontrol_.get(), &canvas, part, paint_.Rect, nullptr);
}

int TDBGridEx::ColumnStep(int col) const {
  const bool lines = (TCustomGrid::Options() & (col < FixedCols() ? goFixedVertLine : goVertLine)) != 0;
  return ColWidths(col) + (lines ? GridLineWidth() : 0);
}

// A column that starts inside the client area counts even if its right part is cut off. With a
// limit of 300 and columns starting at 12, 133 and 254, the third is the answer. Zero-width
// columns are passed over, and -1 means that no scrolling column shows.
int TDBGridEx::LastVisibleColumn() const {
  const int limit = ClientRect().Right;
  int x = 0;
  for (int c = 0; c < FixedCols(); ++c) x += ColumnStep(c);
  int last = -1;
  for (int c = LeftCol(); c < ColCount() && x < limit; ++c) {
    if (ColWidths(c) > 0) last = c;
    x += ColumnStep(c);
  }
  return last;
}

void TDBGridEx::DrawCell(int col, int row, const TRect& rect, TGridDrawState state) {
  if (Destroying() || !Canvas()) return;
  // A paint that fails draws what it has: an exception must not end the paint.
  try {
    if (state & gdFixed) {
      DrawFixedCell(col, row, rect, *Canvas());
      return;
    }
    int32_t flags = 0;
    if ((state & gdFocused) && (options_ex_ & dgeShowFocus)) flags |= gcsFocused;
    if (row == Row() && (Focused() || !(options_ex_ & dgeHideSelection))) flags |= gcsSelected;
    if (row == TopRow()) flags |= gcsTopRow;
    if (col == LeftCol()) flags |= gcsFirstCol;
    if (col == LastVisibleColumn()) flags |= gcsLastCol;
    TColumn* column = ColumnOf(col - IndicatorOffset());
    if (!column) return;
    TDataSet* ds = DataSet();
    const int data_row = row - TitleOffset();
    // Handed to DrawColumnCell through a member, since its state parameter has no room for these
    // painter flags.
    cell_state_ = flags;
    if (!ds || data_row >= DataLink()->RecordCount()) {
      // No record here: an empty cell.
      paint_.Filler = true;
      TScopeExit back([this] { paint_.Filler = false; });
      DrawColumnCell(rect, col - IndicatorOffset(), column, 0);
      return;
    }
    // The cell's values are read from the active record, so it moves to the drawn row for this one
    // cell. The guard puts it back even when drawing throws; otherwise painting would move the
    // user's current record.
    const int old = ds->SetActiveRecord(data_row);
    TScopeExit restore([&] { ds->SetActiveRecord(old); });
    DrawColumnCell(rect, col - IndicatorOffset(), column, state);
  } catch (...) {
    ResetPaintInfo();
  }
}

void TDBGridEx::DrawFixedCell(int col, int row, const TRect& rect, TCanvas& target) {
  // Limiting the width to the client area keeps a very wide fixed cell from enlarging the shared
  // image for good.
  const int w = std::min(rect.Width(), ClientRect().Width()), h = rect.Height();
  if (w <= 0 || h <= 0) return;
  QImage& image = OffscreenImage(w, h);
  TScopeExit reset([this] { ResetPaintInfo(); });
  paint_.DataCol = col - IndicatorOffset();
  paint_.Row = row;
  paint_.Rect = {0, 0, w, h};
  paint_.Fixed = true;
  const bool indicator = col < IndicatorOffset();
  // An indicator cell below the rows starts with no state, so it is painted as a plain empty cell;
  // the other fixed cells keep the fixed look even as filler.
  int32_t state = indicator && paint_.Filler ? 0 : gcsFixed;
  if (col == Col()) state |= gcsSelected;
  if (col == pressed_col_ && !drag_manager_->Dragging() && !drop_pressed_) state |= gcsPressed;
  TColumn* column = indicator ? nullptr : ColumnOf(paint_.DataCol);
  const bool title = column && row < TitleOffset();
  if (title && !paint_.Filler) {
    const int sort = filters_->SortState(column->FieldName());
    if (sort == 1) state |= gcsSortAsc;
    if (sort == 2) state |= gcsSortDesc;
    if (col == hot_col_) state |= gcsHot;
  }
  {
    TCanvas canvas(&image);
    // The column under a dragged title gets a mark on the side where the drop would land, drawn
    // with the red pen set here.
    if (!indicator && col == drop_col_) {
      canvas.Pen().Color = clRed;
      state |= drop_after_ ? gcsDropAfter : gcsDropBefore;
    }
    TDataSet* ds = DataSet();
    // Below the rows an indicator cell is an empty cell: no tick box.
    if (indicator && ds && !paint_.Filler) {
      // Indicator cells beside data rows swap the fixed state for the indicator state; the corner
      // cell in the title row gets both below.
      state = (state & ~gcsFixed) | gcsIndicator;
      if (row >= TitleOffset()) {
        const int data_row = row - TitleOffset();
        if (data_row < DataLink()->RecordCount() && !paint_.Filler) {
          const int old = ds->SetActiveRecord(data_row);
          TScopeExit back([&] { ds->SetActiveRecord(old); });
          if (SelectedRows().CurrentRowSelected()) state |= gcsRowSelected;
        }
      } else {
        state |= gcsIndicator | gcsFixed;
        const int count = ds->RecordCount();
        // The corner shows as ticked when every record is selected. Without the test for count > 0
        // an empty data set would show it ticked, since 0 equals 0.
        if (count > 0 && count == SelectedRows().Count()) state |= gcsRowSelected;
      }
    }
    paint_.State = state;
    ChangeDrawing(paint_.DataCol, row, gdFixed);
    PaintPart(canvas, "cell");
    // The drop button is a second part painted over the finished title cell, so it comes after the
    // "cell" part. It is left out while the grid is editing, a column is dragged or the title
    // itself is pressed.
    if (title && !(options_ex_ & dgeEditing) && !drag_manager_->Dragging() && !(state & gcsPressed) &&
        !paint_.Filler) {
      state &= ~gcsPressed;
      if (filters_->HasActiveFilter(column->FieldName())) state |= gcsFiltered;
      // From here on the pressed state belongs to the button, whose menu is open for this column,
      // and no longer to the title.
      if (col == menu_col_) state |= gcsPressed;
      paint_.State = state;
      paint_.Rect = DropButtonRect({0, 0, w, h});
      PaintPart(canvas, "dropbutton");
    }
  }
  CopyImage(target, {rect.Left, rect.Top, rect.Left + w, rect.Top + h}, image);
}

// Draws one data, group or filler cell through the shared image. For a real row the data set must
// already stand on that record, as DrawCell arranges.
void TDBGridEx::DrawColumnCell(const TRect& rect, int data_col, TColumn* column, TGridDrawState state) {
  if (Destroying() || !Canvas()) return;
  TScopeExit reset([this] { ResetPaintInfo(); });
  const int col = data_col + IndicatorOffset();
  int32_t flags = paint_.Filler ? 0 : cell_state_;
  paint_.DataCol = data_col;
  // Row -1 together with Fixed false marks a data cell, so the title tests in CellText and
  // GetAlignment do not apply.
  paint_.Row = -1;
  paint_.Fixed = false;
  ChangeDrawing(data_col, -1, state);
  TDataSet* ds = DataSet();
  if (!paint_.Filler && ds && grouping_->IsGrouped() && grouping_->IsGroupRow()) {
    // One group row across the visible columns, painted by the first of
    // them that this paint reaches.
    int first = -1;
    for (int c = LeftCol(); c < ColCount() && first < 0; ++c) {
      if (ColWidths(c) <= 0) continue;
      const TRect r = CellRect(c, Row());
      if (r.Right > paint_clip_.Left && r.Left < paint_clip_.Right) first = c;
    }
    // The other columns draw nothing on a group row, as their place is already covered by the one
    // wide image.
    if (col != first) return;
    const int last = LastVisibleColumn();
    // The row ends at the last visible column but not past the client edge: with that column
    // ending at 340 and a client width of 300, right is 301.
    const int right = std::min(last >= 0 ? CellRect(last, TopRow()).Right : rect.Right, ClientRect().Right + 1);
    const int w = right - rect.Left, h = rect.Height();
    if (w <= 0 || h <= 0) return;
    QImage& image = OffscreenImage(w, h);
    paint_.Rect = {0, 0, w, h};
    paint_.GroupLevel = grouping_->GroupLevel();
    paint_.State = flags | (grouping_->IsCollapsedRow() ? gcsCollapsed : 0);
    {
      TCanvas canvas(&image);
      PaintPart(canvas, "group");
    }
    // The image reaches over the neighbouring cells, so it is copied without the clipping of this
    // single cell.
    CopyImage(*Canvas(), {rect.Left, rect.Top, right, rect.Bottom}, image, true);
    return;
  }
  if (!paint_.Filler && ds) {
    // A row looks selected either as the grid's current selection, which may be hidden while the
    // grid has no focus, or because it is among the marked rows, which show regardless of focus.
    if (((state & gdSelected) && (Focused() || !(options_ex_ & dgeHideSelection))) ||
        SelectedRows().CurrentRowSelected())
      flags |= gcsRowSelected;
  }
  const int w = rect.Width(), h = rect.Height();
  if (w <= 0 || h <= 0) return;
  QImage& image = OffscreenImage(w, h);
  paint_.Rect = {0, 0, w, h};
  paint_.State = flags;
  {
    // The inner block ends the canvas, and with it the drawing on the image, before CopyImage
    // reads the pixels.
    TCanvas canvas(&image);
    PaintPart(canvas, "cell");
    if (!paint_.Filler && column) DrawContent(canvas, {0, 0, w, h}, static_cast<TColumnEx*>(column));
  }
  CopyImage(*Canvas(), rect, image);
}

// Draws over the painted cell what the painter was not given as text. A template wins over
// auto-height, and auto-height over a picture, so a blob column with a template shows the
// template.
void TDBGridEx::DrawContent(TCanvas& canvas, const TRect& rect, TColumnEx* column) {
  TField* f = column->Field();
  TRect r = Inset(rect, kTextInset);
  TFont font = column->Font();
  canvas.Brush().Style = bsClear;
  if (!column->ContentFormat().empty()) {
    DrawHtmlTextEx(canvas, this, column->ContentFormat(), false, r, font);
  } else if (column->AutoHeight()) {
    if (!f || f->IsNull()) return;
    if (paint_.Fore != kColorNotSet) font.SetColor(paint_.Fore);
    DrawHtmlTextEx(canvas, nullptr, EscapeHtmlText(f->Text()), false, r, font);
  } else if (f && f->IsBlob() && f->DataType() != TFieldType::ftMemo) {
    DrawPicture(canvas, rect, f);
  }
}

// Builds the method name and key values of a field's lookup. The keys keep one place per lookup
// entry: with three entries of which only the second is linked, the result is empty, value, empty.
// False means that the field has no lookup to ask.
bool TDBGridEx::GetLookupRequest(TField* field, std::string& method, std::vector<Variant>& keys) {
  TorvCustomMethodView* view = View();
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  const int index = rs ? rs->FieldIndex(field->FieldName()) : -1;
  TORVSymbolDef* def = index >= 0 ? rs->FieldDef(index) : nullptr;
  if (!def || def->Lookup.empty()) return false;
  TORVSymbolDefs* lookup = def->GetLookupDefs();
  if (!lookup) return false;
  method = lookup->GetTypeName();
  keys.assign(lookup->Count(), Variant());
  TDataSet* ds = field->DataSet();
  for (int i = 0; i < lookup->Count(); ++i) {
    TORVSymbolDef* entry = lookup->GetItem(i);
    if (!(entry->Flags & kLinkedFlag)) continue;
    if (TField* source = ds ? ds->FindField(entry->Name) : nullptr) keys[i] = source->Value();
  }
  return true;
}

// Decides which columns AnimationTick repaints: a blob other than a memo whose recordset
// definition names a lookup.
bool TDBGridEx::IsPictureField(TField* field) {
  if (!field || !field->IsBlob() || field->DataType() == TFieldType::ftMemo) return false;
  TorvCustomMethodView* view = View();
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  const int index = rs ? rs->FieldIndex(field->FieldName()) : -1;
  return index >= 0 && !rs->FieldDef(index)->Lookup.empty();
}

void TDBGridEx::DrawPicture(TCanvas& canvas, const TRect& rect, TField* field) {
  TPictureCache& cache = *pictures_;
  if (!cache.ManagerTried) {
    // Made once; without it the grid draws no pictures.
    cache.ManagerTried = true;
    try {
      ComPtr<IInterface> obj = CreateObjectFromFile("tarvelux", CLSID_ImageManager, tarvelux::IImageManager::IID);
      if (obj)
        cache.Manager =
            ComPtr<tarvelux::IImageManager>::Attach(static_cast<tarvelux::IImageManager*>(obj.Detach()));
    } catch (...) {
    }
  }
  if (!cache.Manager) return;
  std::string method;
  std::vector<Variant> keys;
  if (!GetLookupRequest(field, method, keys)) return;
  TAsyncLookupResolver& resolver = GetLookupResolver();
  Variant value;
  // No result yet: a failed lookup leaves the cell as it is, while any other state asks for the
  // value and shows a progress frame. The cell gets its picture on a later paint.
  if (!resolver.TryGetResult(method, keys, value)) {
    if (resolver.State(method, keys) == TLookupState::Failed) return;
    resolver.Request(method, keys);
    const QImage& frame = cache.ProgressFrame(animation_counter_ % kProgressFrames);
    if (!frame.isNull())
      canvas.Draw(rect.Left + (rect.Width() - frame.width()) / 2, rect.Top + (rect.Height() - frame.height()) / 2,
                  frame);
    // The timer is made for the first pending picture and then kept; AnimationTick switches it off
    // when the waiting is over and the next pending picture switches it on again.
    if (!animation_timer_) {
      animation_timer_ = std::make_unique<TTimer>();
      animation_timer_->SetEnabled(false);
      animation_timer_->SetInterval(kAnimationInterval);
      animation_timer_->OnTimer = [this](TTimer*) { AnimationTick(); };
    }
    if (!animation_timer_->Enabled()) animation_timer_->SetEnabled(true);
    return;
  }
  if (value.IsEmpty() || value.IsNull()) return;
  const std::string key = ResolverKey(method, keys);
  ComPtr<tarvelux::IImage> image;
  auto it = std::find_if(cache.Items.begin(), cache.Items.end(), [&](const auto& item) { return item.Key == key; });
  if (it != cache.Items.end()) {
    // Moving a hit to the front keeps the list in order of use; splice relinks the node without
    // copying the item.
    cache.Items.splice(cache.Items.begin(), cache.Items, it);
    image = cache.Items.front().Image;
  } else {
    if (value.Type() == VarType::Interface) {
      ComPtr<COM::IStream> stream = Supports<COM::IStream>(value.AsInterface());
      if (stream && stream->GetSize() > 0) {
        try {
          // The stream may have been read before, for instance when its picture was evicted from
          // the cache and is decoded again, so reading starts from the beginning.
          stream->Seek(0, 0);
          tarvelux::IImage* loaded = nullptr;
          if (cache.Manager->LoadFromStream(stream.get(), &loaded) && loaded)
            image = ComPtr<tarvelux::IImage>::Attach(loaded);
          else if (loaded)
            loaded->Release();
        } catch (...) {
          image = nullptr;
        }
      }
    }
    // A picture that failed is kept as none, so it is not decoded again.
    const size_t keep = static_cast<size_t>(std::max(0, 2 * VisibleRowCount() - 1));
    while (cache.Items.size() > keep) cache.Items.pop_back();
    cache.Items.push_front({key, image});
  }
  if (image) {
    const TRect r = Inset(rect, kPictureInset);
    image->StretchDraw(&canvas, r.Left, r.Top, r.Width(), r.Height());
  }
}

int TDBGridEx::PictureCacheCount() const { return static_cast<int>(pictures_->Items.size()); }

void TDBGridEx::AnimationTick() {
  if (++animation_counter_ > 100) animation_counter_ = 0;
  // The repaint comes before the test that stops the timer, so a result that arrived since the
  // last tick is still drawn by this one.
  for (int c = 0; c < Columns().Count(); ++c)
    if (Columns().Items(c)->Showing() && IsPictureField(Columns().Items(c)->Field()))
      InvalidateCol(c + IndicatorOffset());
  if (!GetLookupResolver().IsPending("")) animation_timer_->SetEnabled(false);
}

// Runs the grid's own cell painting first, then fills what it leaves: the area under the last row,
// the edited cell, the title strip on the right, and last the border so that it lies on top.
void TDBGridEx::Paint(TCanvas& canvas) {
  if (Destroying()) return;
  // Set before the inherited paint because DrawColumnCell needs it to choose the column that
  // paints a group row.
  paint_clip_ = canvas.ClipRect();
  const TRect client = ClientRect();
  TCustomKXGrid::Paint(canvas);
  const int last = LastVisibleColumn();
  const int title_h = TitleOffset() > 0 ? CellRect(std::max(last, 0), 0).Bottom : 0;
  // Below the last row, down to the footer: empty cells, in the columns'
  // own places (lines between cells only where the grid draws them).
  const int footer_top = client.Bottom - FooterRowCount() * TCustomGrid::DefaultRowHeight();
  const int row_line = (TCustomGrid::Options() & goHorzLine) ? GridLineWidth() : 0;
  int bottom = title_h;
  if (DataSet() && DataLink()->RecordCount() > 0) {
    // The last row that holds a record, within the grid: with 12 rows, top row 1 and 5 records it
    // is min(11, 5) = 5, so the filler starts under row 5.
    const int last_row = std::min(RowCount() - 1, TopRow() + DataLink()->RecordCount() - 1);
    bottom = CellRect(std::max(LeftCol(), 0), last_row).Bottom + row_line;
  }
  if (bottom < footer_top) {
    paint_.Filler = true;
    TScopeExit back([this] { paint_.Filler = false; });
    int x = 0;
    for (int c = 0; c < ColCount() && x < client.Right; ++c) {
      // Columns scrolled out on the left take no space, so x does not advance for them and the
      // first scrolling column follows the fixed ones directly.
      if (c >= FixedCols() && c < LeftCol()) continue;
      const int w = ColWidths(c);
      const TRect r{x, bottom, x + w, footer_top};
      x += ColumnStep(c);
      if (w <= 0) continue;
      // Passing the first data row instead of a title row keeps this from being taken for the
      // corner cell.
      if (c < IndicatorOffset()) DrawFixedCell(c, TitleOffset(), r, canvas);
      else DrawColumnCell(r, c - IndicatorOffset(), ColumnOf(c - IndicatorOffset()), 0);
    }
  }
  if (EditorMode() && (options_ex_ & dgeEditing)) {
    const TRect r = CellRect(Col(), Row());
    if (r.Width() > 0) DrawCell(Col(), Row(), r, gdSelected | gdFocused);
  }
  // The title strip right of the last column: an empty title.
  if (TitleOffset() > 0 && (options_ex_ & dgeTitles)) {
    // The strip starts after the grid line of the last column: a right edge at 300 with a 1-pixel
    // line gives 301. With no visible column it starts at 0.
    const int right = last >= 0 ? CellRect(last, 0).Right + ColumnStep(last) - ColWidths(last) : 0;
    if (right < client.Right) {
      paint_.Filler = true;
      TScopeExit back([this] { paint_.Filler = false; });
      DrawFixedCell(ColCount(), 0, {right, 0, client.Right, title_h}, canvas);
    }
  }
  if (border_style_ == bsSingle) {
    ResetPaintInfo();
    paint_.Rect = {0, 0, Width(), Height()};
    PaintPart(canvas, "border");
    ResetPaintInfo();
  }
}

// ---- row heights

bool TDBGridEx::HasVariableRowHeights() {
  for (int i = 0; i < Columns().Count(); ++i) {
    auto* c = static_cast<TColumnEx*>(Columns().Items(i));
    if (!c->Showing()) continue;
    if (!c->ContentFormat().empty() || c->AutoHeight()) return true;
    if (TField* f = c->Field(); f && f->IsBlob()) return true;
  }
  return false;
}

// Measures the rows that fit the window, from the first buffered record on, and sets their
// heights. It walks the recordset itself and puts both its position and the view's active record
// back. The measuring_ flag keeps a nested call out and makes GetValue read the recordset's row.
void TDBGridEx::UpdateRowHeights() {
  TorvCustomMethodView* view = View();
  if (!DataLink()->Active() || !view || measuring_) return;
  const int def = DefaultRowHeight();
  if (!HasVariableRowHeights()) {
    // Heights from an earlier measured pass need the default set again even when its value has not
    // changed, so that the test also looks at measured_rows_.
    if (TCustomGrid::DefaultRowHeight() != def || measured_rows_) TCustomGrid::SetDefaultRowHeight(def);
    measured_rows_ = false;
    return;
  }
  TorvRecordset* rs = view->GetRecordset();
  if (!rs || view->BufferRecordCount() == 0) return;
  measuring_ = true;
  measured_rows_ = true;
  TScopeExit done([this] { measuring_ = false; });
  // The view's active record goes to the top of its buffer just long enough to read its number.
  // That number counts from 1 and the recordset's from 0, so record 41 becomes position 40.
  const int old = view->SetActiveRecord(0);
  const int first = view->RecNo() - 1;
  view->SetActiveRecord(old);
  const int saved = rs->RecNo();
  // Guards run in reverse order, so the recordset is back in its place before measuring_ is
  // cleared.
  TScopeExit restore([&] { rs->SetRecNo(saved); });
  rs->SetRecNo(std::max(0, first));
  const int level = view->FindField("_level") ? rs->FieldIndex("_level") : -1;
  QImage& scratch = OffscreenImage(1, 1);
  TCanvas canvas(&scratch);
  const int client_h = ClientRect().Height();
  int used = 0;
  for (int r = 0; r < TitleOffset(); ++r) used += RowHeights(r) + GridLineWidth();
  int row = TitleOffset();
  int height = def;
  // Up to the last row held (a limited call's Eof stays false there).
  for (; row < RowCount() && rs->RecNo() < rs->RecordCount(); ++row) {
    height = def;
    // Group rows skip the column loop and keep the default height, as no cell contents are drawn
    // on them.
    const bool group = level >= 0 && !rs->IsFieldNull(level) && !rs->FieldText(level).empty();
    for (int i = 0; !group && i < Columns().Count(); ++i) {
      auto* c = static_cast<TColumnEx*>(Columns().Items(i));
      if (!c->Showing()) continue;
      std::string text;
      if (!c->ContentFormat().empty()) {
        text = c->ContentFormat();
      } else if (c->AutoHeight() && c->Field()) {
        const int index = rs->FieldIndex(c->Field()->FieldName());
        if (index < 0) continue;
        text = EscapeHtmlText(rs->FieldText(index));
      } else {
        continue;
      }
      // The text wraps in the width DrawContent gives it: a column of 100 leaves 94. At least 1 is
      // kept, so a very narrow column still has a valid box.
      TRect box{0, 0, std::max(1, ColWidths(i + IndicatorOffset()) - 2 * kTextInset), 0};
      DrawHtmlTextEx(canvas, this, text, true, box, c->Font());
      // The tallest cell decides, and the row never falls below the default: with a default of 20,
      // a text 30 high gives 38 and one 10 high leaves 20.
      height = std::max(height, box.Height() + 8);
    }
    SetRowHeights(row, height);
    used += height + GridLineWidth();
    rs->Next();
    // Rows past the bottom of the client area are not measured, so the cost depends on the window
    // and not on the number of records.
    if (used > client_h) {
      ++row;
      break;
    }
  }
  if (used > client_h && row < RowCount()) SetRowHeights(row, std::max(1, std::min(height, client_h - (used - height))));
}

// The arguments play no part: the answer is what the OnChangeDrawing handler chose for the cell
// being painted.
bool TDBGridEx::HighlightCell(int, int, const std::string&, TGridDrawState) { return paint_.Highlighted; }

// The totals get the first chance to draw the cell as a footer; the inherited text drawing runs
// only when they decline.
void TDBGridEx::DrawCellText(const TRect& rect, TColumn* column) {
  if (!Canvas() || !totals_->DrawFooterCell(*Canvas(), rect, column)) TCustomKXGrid::DrawCellText(rect, column);
}
