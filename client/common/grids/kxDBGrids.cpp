// The data-aware grid base: layout from the data set's fields, the row count
// that leaves room for the footer, drawing, keys and the ticked rows.
#include "client/common/grids/kxDBGrids.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <QApplication>

#include "client/common/grids/kxGridInplaceEdit.h"
#include "client/common/grids/lookup_prefix_index.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/scope_exit.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/key_state.h"
#include "platform/vcl/menus.h"

namespace {
// The deferred layout, posted while the layout lock is held elsewhere.
constexpr uint32_t CM_DEFERLAYOUT = 1124;
constexpr uint16_t VK_F2 = VK_F1 + 1, VK_F3 = VK_F1 + 2;
constexpr int kIndicatorWidth = 20;
constexpr int kMaxMapSize = 268435455;

// A negative d shrinks the rectangle: DrawCell and DrawCellText pass -1 to step inside an edge or
// a frame.
TRect Inflate(const TRect& r, int d) { return {r.Left - d, r.Top - d, r.Right + d, r.Bottom + d}; }
}  // namespace

// A memo is not binary here, so its text is shown and written back by the editor, although
// IsTextLikeField leaves it out.
bool IsBinaryField(const TField* field) { return field->DataType() == TFieldType::ftBlob; }

// CanEditModify asks this before it lets the user type. A field that fails here can still be
// edited through a set-text handler or as a lookup field.
bool IsTextLikeField(const TField* field) {
  switch (field->DataType()) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftDataSet:
    case TFieldType::ftUnknown: return false;
    default: return true;
  }
}

// ---------------------------------------------------------------- data link

TGridDataLink::TGridDataLink(TCustomKXGrid* grid) : grid_(grid) {
  VisualControl = true;
  UserAction();  // the user's actions are counted from now on
}

// Gives the field behind position i of the map, or null when the position is out of range, holds
// -1 (a column whose name found no field) or points past the data set's present fields. Callers
// must expect null.
TField* TGridDataLink::Fields(int i) const {
  if (i < 0 || i >= FieldCount() || map_[i] < 0 || !DataSet()) return nullptr;
  TDataSet* ds = DataSet();
  return map_[i] < ds->FieldCount() ? ds->Fields(map_[i]) : nullptr;
}

// Appends the index of the named field and tells whether it was found. In a sparse map a missing
// field still takes a place, so position i stays column i: for the names A, X, B with no field X,
// the map is A's index, -1, B's index. A dense map leaves X out.
bool TGridDataLink::AddMapping(std::string_view field_name) {
  TDataSet* ds = DataSet();
  if (static_cast<int>(map_.size()) >= kMaxMapSize - 1)
    throw EInvalidGridOperation("Grid requested to display more than 256 columns");
  int index = -1;
  if (ds) {
    if (TField* f = ds->FindField(field_name)) index = f->Index();
  }
  if (sparse_map_ || index >= 0) map_.push_back(index);
  return index >= 0;
}

void TGridDataLink::ClearMapping() { map_.clear(); }

// Gives back one stage at a time. While typed text is pending, the grid shows the field's value
// again and the record stays in its edit; with nothing pending, the record's own changes are
// cancelled.
void TGridDataLink::Reset() {
  if (modified_) RecordChanged(nullptr);
  else if (TDataSet* ds = DataSet()) ds->Cancel();
}

// The number of data rows the grid can show: the records in the data set's buffer, but no more
// than the rows UpdateRowCount asked for through SetBufferCount. Drawing and scrolling take it as
// their upper bound.
int TGridDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!ds || !Active()) return 0;
  return std::min(ds->BufferRecordCount(), BufferCount());
}

void TGridDataLink::ActiveChanged() {
  grid_->LinkActive(Active());
  modified_ = false;
}

void TGridDataLink::DataEvent(int event, intptr_t info) {
  TDataLink::DataEvent(event, info);
  if (event == 101) grid_->RefreshDone();
}

void TGridDataLink::DataSetChanged() {
  grid_->DataChanged();
  modified_ = false;
}

void TGridDataLink::DataSetScrolled(int32_t distance) { grid_->Scroll(distance); }

// The mark in the indicator column differs between browsing, editing and inserting, so that one
// cell is repainted. DrawCell notes the row in indicator_row_ when it paints the current record.
void TGridDataLink::EditingChanged() {
  if ((grid_->GridOptions() & kgIndicator) && grid_->indicator_row_ >= 0)
    grid_->InvalidateCell(0, grid_->indicator_row_);
}

// The flag is up just while the grid lays itself out for the data set. The earlier value is put
// back, not plain false, so a nested call does not lower it for the outer one, and an exception
// does not leave it up.
void TGridDataLink::LayoutChanged() {
  const bool was = grid_->layout_from_data_set_;
  grid_->layout_from_data_set_ = true;
  TScopeExit back([&] { grid_->layout_from_data_set_ = was; });
  grid_->LayoutChanged();
  TDataLink::LayoutChanged();
}

void TGridDataLink::RecordChanged(TField* field) {
  grid_->RecordChanged(field);
  modified_ = false;
}

// Writes the cell's text into the selected field. It takes the text over from the editor, stops if
// nothing was modified, and clears modified_ only when the write went through: a refusal leaves by
// an exception with modified_ still set, so the next write tries again.
void TGridDataLink::UpdateData() {
  // While this is set, SetEditText stores the text without calling UpdateRecord, so taking the
  // text over from the editor does not start a second write inside this one.
  in_update_data_ = true;
  TScopeExit done([this] { in_update_data_ = false; });
  // What is typed in the editor now counts, even before it left the cell.
  grid_->UpdateText();
  if (!modified_) return;
  // A lookup field changes through its key fields, never as text, unless its
  // owner takes the typed text itself (OnSetText stores nothing in the field).
  TField* f = grid_->SelectedField();
  const bool takes_text = f && !IsBinaryField(f) && (f->FieldKind() != TFieldKind::fkLookup || f->OnSetText);
  // A read-only field passes only with a set-text handler, and the data set must allow changes.
  // When the test fails nothing is stored, and the pending mark is still cleared below.
  if (takes_text && (!f->ReadOnly || f->OnSetText) && f->DataSet()->CanModify()) {
    try {
      f->SetText(grid_->edit_text_);
    } catch (...) {
      // A refused text stays in the cell and is refused again by each later
      // write (a post, a move), never stored as the field's old value. The
      // user is told once per action: the same text refused again within it
      // (a click that leaves the cell and saves) stops the work in silence,
      // wherever the focus went meanwhile.
      const bool told = refused_ == grid_->edit_text_ && refused_in_ == UserAction();
      // Must follow the comparison above, which needs the text and the action of the refusal
      // before. The same text in a later action has another action number, so the user is told
      // again.
      refused_ = grid_->edit_text_;
      refused_in_ = UserAction();
      if (told) throw EAbort();
      throw;
    }
  }
  refused_.reset();
  modified_ = false;
}

// Compares the refused text with what the user sees now: the editor's text while it is being typed
// in, otherwise the cell's stored text. As soon as the text differs, it is no longer the refused
// one and DoExit lets the base class run.
bool TGridDataLink::HoldsRefusedText() const {
  if (!modified_ || !refused_) return false;
  const TInplaceEdit* editor = grid_->InplaceEditor();
  const bool typing = grid_->EditorMode() && editor && editor->Modified();
  return (typing ? editor->Text() : grid_->edit_text_) == *refused_;
}

// ---------------------------------------------------------------- ticked rows

TBookmark TBookmarkList::CurrentRow() {
  // A closed link raises instead of answering with an empty bookmark; an empty one means there is
  // no record to tick, and callers check for it.
  if (!link_active_) throw EInvalidGridOperation("Cannot perform this operation on a closed dataset");
  TDataSet* ds = grid_->DataLink()->DataSet();
  return ds ? ds->GetBookmark() : TBookmark{};
}

// Binary search, so list_ must stay sorted and free of duplicates. On a miss, index is the place
// where the bookmark belongs: in {b1, b3} the search for b2 gives false and 1, and inserting there
// keeps the order.
bool TBookmarkList::Find(const TBookmark& bookmark, int& index) {
  // The last hit is answered without a search, but only if its place still holds that bookmark.
  // Code that changes list_ also resets cache_find_.
  if (cache_find_ && bookmark == cache_ && cache_index_ >= 0 && cache_index_ < Count() &&
      list_[cache_index_] == bookmark) {
    index = cache_index_;
    return true;
  }
  auto it = std::lower_bound(list_.begin(), list_.end(), bookmark);
  index = static_cast<int>(it - list_.begin());
  const bool found = it != list_.end() && *it == bookmark;
  cache_ = bookmark;
  cache_index_ = index;
  // Misses are not served from the cache, since a later insertion could make them hits.
  cache_find_ = found;
  return found;
}

bool TBookmarkList::CurrentRowSelected() {
  const TBookmark b = CurrentRow();
  int index;
  return !b.empty() && Find(b, index);
}

// Ticks or unticks the current record. A row already in the wanted state returns early, without
// repaint or notice; otherwise the index from Find is both the place to insert at and the place to
// erase.
void TBookmarkList::SetCurrentRowSelected(bool value) {
  const TBookmark b = CurrentRow();
  if (b.empty()) return;
  int index;
  if (Find(b, index) == value) return;
  if (value)
    list_.insert(list_.begin() + index, b);
  else
    list_.erase(list_.begin() + index);
  cache_find_ = false;
  // Repaints the grid's current row, which matches the record only while the grid follows the data
  // set. MarkRecords walks with the controls disabled and therefore repaints the whole grid
  // afterwards.
  grid_->InvalidateRow(grid_->Row());
  grid_->SelectionChanged();
}

void TBookmarkList::Clear() {
  if (list_.empty()) return;
  list_.clear();
  cache_find_ = false;
  grid_->Invalidate();
}

// GCC 12 at -O3 inlines the byte comparison of two bookmarks into the sort
// and, not seeing that a vector's length is never negative, warns that memcmp
// may read more than any object holds.
#if defined(__GNUC__) && !defined(__clang__)  // a warning of GCC alone
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
void TBookmarkList::Assign(std::vector<TBookmark> bookmarks) {
  // Sorting comes first because std::unique drops only neighbouring duplicates, and Find needs the
  // order. {b3, b1, empty, b3} ends as {b1, b3}.
  std::sort(bookmarks.begin(), bookmarks.end());
  bookmarks.erase(std::unique(bookmarks.begin(), bookmarks.end()), bookmarks.end());
  std::erase_if(bookmarks, [](const TBookmark& b) { return b.empty(); });
  // The same set of rows again causes no repaint and no SelectionChanged.
  if (bookmarks == list_) return;
  list_ = std::move(bookmarks);
  cache_find_ = false;
  grid_->Invalidate();
  grid_->SelectionChanged();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Deletes the ticked records in two passes: the first finds each one's record number, the second
// deletes. Without a data set the ticks stay as they are.
void TBookmarkList::Delete() {
  TDataSet* ds = grid_->DataLink()->DataSet();
  if (!ds) return;
  // Only records the data set still shows are deleted, last row first.
  std::vector<std::pair<int, TBookmark>> rows;
  for (const TBookmark& b : list_) {
    if (!ds->BookmarkValid(b)) continue;
    ds->GotoBookmark(b);
    rows.push_back({ds->RecNo(), b});
  }
  // Descending record numbers: with 2, 5 and 7 ticked the order is 7, 5, 2, so no deletion
  // renumbers a record that is still to go.
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first > b.first; });
  ds->DisableControls();
  // Enables the controls again even when a deletion throws. In that case the clearing of the list
  // below is skipped and the ticks remain.
  TScopeExit enable([&] { ds->EnableControls(); });
  for (auto& [row, b] : rows) {
    ds->GotoBookmark(b);
    ds->Delete();
  }
  list_.clear();
  cache_find_ = false;
}

// Bookmarks belong to the records of one opening of the data set, so they are dropped on closing
// and on opening alike. No repaint is asked for here: the grid's LinkActive goes on to a new
// layout.
void TBookmarkList::LinkActive(bool value) {
  list_.clear();
  cache_find_ = false;
  link_active_ = value;
}

// ---------------------------------------------------------------- grid

TCustomKXGrid::TCustomKXGrid(TComponent* owner) : TCustomGrid(owner) {
  // Columns, link and ticked rows exist before the first property is set, because the overridden
  // methods those setters may reach use them.
  columns_.reset(CreateColumns());
  data_link_ = std::make_unique<TGridDataLink>(this);
  selected_rows_ = std::make_unique<TBookmarkList>(this);
  SetColor(clWindow);
  TCustomGrid::SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goColSizing | goColMoving |
                          goEditing | goTabs);
  SetScrollBars(ssHorizontal);
  SetColCount(2);
  SetRowCount(2);
  // The base class's own cell drawing is off for good. The switch users of this class set is
  // default_drawing_, which DrawCell reads.
  TCustomGrid::SetDefaultDrawing(false);
  SetVirtualView(true);
  title_font_ = Font();
  HideEditor();
}

TCustomKXGrid::~TCustomKXGrid() {
  // The link goes first, while the editor and the columns are whole.
  if (data_link_->DataSource()) data_link_->SetDataSource(nullptr);
  BeginDestroy();
  // From here columns_ is null, which LayoutChanged and Notification test before they touch a
  // column.
  columns_.reset();
  visible_columns_.clear();
  data_link_.reset();
  selected_rows_.reset();
}

// The list of visible columns points into the old collection, so it is emptied before that
// collection is freed; the layout fills it again.
void TCustomKXGrid::RecreateColumns() {
  visible_columns_.clear();
  columns_.reset(CreateColumns());
  LayoutChanged();
}

// Null unless the link is active, so one test covers a missing link, a missing data set and a
// closed one. It also answers null before the constructor has made the link.
TDataSet* TCustomKXGrid::ActiveDataSet() const {
  return data_link_ && data_link_->Active() ? data_link_->DataSet() : nullptr;
}

// ---- properties

void TCustomKXGrid::SetDataSource(TDataSource* value) {
  // Setting the same source again keeps the ticked rows and the layout.
  if (value == data_link_->DataSource()) return;
  selected_rows_->Clear();
  data_link_->SetDataSource(value);
  // Called here in any case, so that the columns let go of the old set's fields also when the old
  // and the new source are both open.
  LinkActive(data_link_->Active());
}

// Translates the kg options into the base grid's go options and applies what changed. The footer
// comes first because it takes a row's height from the data rows.
void TCustomKXGrid::SetGridOptions(TKXGridOptions value) {
  if (value == options_) return;
  const int footer = (value & kgFooter) ? 1 : 0;
  if (footer != footer_row_count_) {
    footer_row_count_ = footer;
    UpdateRowCount();
    Invalidate();
  }
  TGridOptions base = 0;
  if (value & kgColLines) base |= goFixedVertLine | goVertLine;
  if (value & kgRowLines) base |= goFixedHorzLine | goHorzLine;
  if (value & kgColumnResize) base |= goColSizing | goColMoving;
  if (value & kgTabs) base |= goTabs;
  if (value & kgRowSelect) {
    base |= goRowSelect;
    // Selecting whole rows excludes the editor. The editing flags are removed from the value that
    // is stored, so taking kgRowSelect away later does not bring them back by itself.
    value &= ~(kgEditing | kgAlwaysShowEditor);
  }
  if (value & kgEditing) base |= goEditing;
  if (value & kgAlwaysShowEditor) base |= goAlwaysShowEditor;
  TCustomGrid::SetOptions(base);
  // Needs the old options_, as does the comparison below, so both stand before the assignment.
  // Without multi-selection no ticks may remain.
  if ((options_ & kgMultiSelect) && !(value & kgMultiSelect)) selected_rows_->Clear();
  const TKXGridOptions changed = options_ ^ value;
  options_ = value;
  // Only options that affect columns, titles or the editor need a layout; the footer was dealt
  // with above.
  if (changed & (kgEditing | kgAlwaysShowEditor | kgTitles | kgIndicator | kgColLines | kgRowLines | kgRowSelect |
                 kgAlwaysShowSelection))
    LayoutChanged();
}

void TCustomKXGrid::SetFooterColor(TColor value) {
  footer_color_ = value;
  Invalidate();
}

void TCustomKXGrid::SetTitleFont(const TFont& value) {
  title_font_ = value;
  if (options_ & kgTitles) LayoutChanged();
}

void TCustomKXGrid::SetDefaultDrawing(bool value) {
  default_drawing_ = value;
  Invalidate();
}

void TCustomKXGrid::SetReadOnly(bool value) {
  read_only_ = value;
  LayoutChanged();
}

// Takes a column number counted without the indicator. Callers pass col - indicator_offset_, which
// is -1 for the indicator column, and get null for it and for anything past the last column.
TColumn* TCustomKXGrid::ColumnOf(int data_col) const {
  return data_col >= 0 && data_col < columns_->Count() ? columns_->Items(data_col) : nullptr;
}

TField* TCustomKXGrid::SelectedField() {
  TColumn* c = ColumnOf(SelectedIndex());
  return c ? c->Field() : nullptr;
}

// Selects the first column bound to the field. If no column shows it, the selection stays where it
// was.
void TCustomKXGrid::SetSelectedField(TField* field) {
  for (int i = 0; i < columns_->Count(); ++i)
    if (columns_->Items(i)->Field() == field) {
      SetSelectedIndex(i);
      return;
    }
}

void TCustomKXGrid::SetSelectedIndex(int value) { SetCol(value + indicator_offset_); }

// ---- layout

void TCustomKXGrid::BeginLayout() {
  // The outermost call alone opens the columns' update; inner calls just count. Each BeginLayout
  // needs its EndLayout, or the layout stays locked.
  if (layout_lock_++ == 0) columns_->BeginUpdate();
}

// The outermost end runs the layout while the lock still stands at 1, so ColWidthsChanged and
// UpdateRowCount called from within return at once. With two nested brackets the first end lowers
// 2 to 1 and leaves; the second does the work.
void TCustomKXGrid::EndLayout() {
  if (layout_lock_ == 1) {
    TScopeExit unlock([this] {
      layout_lock_ = 0;
      // The layout just ran: the columns' own update ends without asking again.
      columns_->update_count_ = std::max(0, columns_->update_count_ - 1);
    });
    RunLayout();
  } else {
    --layout_lock_;
    return;
  }
  if (loading_) return;
  // The lock was released at the end of the block above; while it stood, UpdateRowCount would have
  // returned without doing anything.
  UpdateRowCount();
  UpdateActive();
  Invalidate();
}

// Lays out at once when nothing holds it off. Otherwise one message is posted, however many
// requests come, and WndProc asks again when it arrives.
void TCustomKXGrid::LayoutChanged() {
  if (Destroying() || !columns_) return;
  if (layout_lock_ == 0 && update_lock_ == 0) {
    BeginLayout();
    EndLayout();
  } else if (!layout_posted_) {
    layout_posted_ = true;
    Post(CM_DEFERLAYOUT);
  }
}

void TCustomKXGrid::WndProc(TMessage& message) {
  if (message.Msg == CM_DEFERLAYOUT) {
    // Cleared before the call, so that if a lock is still held LayoutChanged can post a new
    // message instead of believing one is under way.
    layout_posted_ = false;
    LayoutChanged();
    return;
  }
  TCustomGrid::WndProc(message);
}

// Rebuilds the columns from the data set: it settles which columns exist, binds them to fields,
// then sets the grid's counts and finally the widths. It expects to run inside EndLayout, under
// the layout lock.
void TCustomKXGrid::RunLayout() {
  if (loading_) return;
  // This layout answers a request still waiting in the message queue, so the message is removed.
  // Without a window handle there is no queue to clear.
  if (layout_posted_ && HandleAllocated()) RemovePostedMessages(Handle(), CM_DEFERLAYOUT);
  layout_posted_ = false;
  // Stored and generated columns never mix: the generated ones go.
  bool stored = false, generated = false;
  // The conditional picks one of the two flags, and that flag is set.
  for (int i = 0; i < columns_->Count(); ++i) (columns_->Items(i)->IsStored() ? stored : generated) = true;
  if (stored && generated)
    for (int i = columns_->Count() - 1; i >= 0; --i)
      if (!columns_->Items(i)->IsStored()) columns_->Delete(i);
  indicator_offset_ = (options_ & kgIndicator) ? 1 : 0;
  data_link_->ClearMapping();
  if (data_link_->Active()) DefineFieldMap();
  if (columns_->State() == TKXGridColumnsState::csCustomized) {
    // Customised columns bind again by name.
    for (int i = 0; i < columns_->Count(); ++i) columns_->Items(i)->field_ = nullptr;
  } else {
    // Brings the columns into the order of the mapped fields and keeps those that already have
    // their field. With fields A, B, C and columns for A and C: A stays at 0, B is added at the
    // end and moved to 1, which pushes C to 2, where it is found.
    const int n = data_link_->FieldCount();
    for (int i = 0; i < n; ++i) {
      TField* f = data_link_->Fields(i);
      int at = -1;
      // The search starts at i because the positions before it are already settled.
      for (int j = i; j < columns_->Count() && at < 0; ++j)
        if (columns_->Items(j)->field_ == f) at = j;
      if (at < 0) {
        TColumn* c = columns_->Add();
        c->SetStored(false);
        c->field_ = f;
        c->field_name_ = f ? f->FullName() : std::string();
        at = columns_->Count() - 1;
      }
      if (at != i) columns_->MoveItem(at, i);
    }
    while (columns_->Count() > std::max(n, 1)) columns_->Delete(columns_->Count() - 1);
    // With no fields one column is kept as a placeholder, and it must not go on pointing at a
    // field of the former data set.
    if (n == 0 && columns_->Count() == 1 && columns_->Items(0)->field_) columns_->Items(0)->field_ = nullptr;
    if (columns_->Count() == 0) columns_->Add()->SetStored(false);
  }
  visible_columns_.clear();
  for (int i = 0; i < columns_->Count(); ++i)
    if (columns_->Items(i)->Showing()) visible_columns_.push_back(columns_->Items(i));
  // Hidden columns are counted too, so a grid column minus indicator_offset_ is the index into
  // columns_ at every place that converts between them.
  SetColCount(columns_->Count() + indicator_offset_);
  SetFixedCols(indicator_offset_);
  title_offset_ = (options_ & kgTitles) ? 1 : 0;
  // Comes last because it addresses grid columns by number, which needs the new column count and
  // offset.
  SetColumnAttributes();
}

// Fills the link's map, which must have been cleared first. Customised columns get one entry each,
// found or not; otherwise the visible fields are taken in the data set's order, and RunLayout
// makes the columns from them.
void TCustomKXGrid::DefineFieldMap() {
  TDataSet* ds = data_link_->DataSet();
  if (columns_->State() == TKXGridColumnsState::csCustomized) {
    data_link_->sparse_map_ = true;
    for (int i = 0; i < columns_->Count(); ++i) data_link_->AddMapping(columns_->Items(i)->FieldName());
  } else {
    data_link_->sparse_map_ = false;
    for (int i = 0; ds && i < ds->FieldCount(); ++i)
      if (ds->Fields(i)->Visible) data_link_->AddMapping(ds->Fields(i)->FullName());
  }
}

namespace {

// Whether what is typed into a field's cell can be stored: a read-only field
// with a set-text handler takes it; a lookup field follows its key field, and
// is read-only while its lookup data set or key field is missing.
bool FieldTakesInput(TField* field) {
  if (field->FieldKind() == TFieldKind::fkLookup) {
    TDataSet* ds = field->DataSet();
    TField* key = ds && field->LookupDataSet ? ds->FindField(field->KeyFields) : nullptr;
    return key && !key->ReadOnly;
  }
  return !field->ReadOnly || field->OnSetText;
}

}  // namespace

void TCustomKXGrid::SetColumnAttributes() {
  if (options_ & kgIndicator) SetColWidths(0, kIndicatorWidth);
  const bool active = data_link_->Active();
  for (int i = 0; i < columns_->Count(); ++i) {
    TColumn* c = columns_->Items(i);
    // Null for a closed data set, a hidden column or a read-only one, and the Tab key then passes
    // the column by.
    TField* f = active && c->Showing() && !c->ReadOnly() ? c->Field() : nullptr;
    SetTabStops(i + indicator_offset_, f && FieldTakesInput(f));
    // Sets the width as shown, which the footer may have made larger than the column's own. The
    // layout lock keeps ColWidthsChanged from storing it as the user's choice.
    SetColWidths(i + indicator_offset_, ShownColWidth(i));
  }
}

// Footer cells are framed and inset by two pixels on each side.
constexpr int kFooterTextMargin = 6;

// The x where the record count's box ends, or 0 when no count is drawn. DrawFooter starts the text
// at 3, so a count 40 pixels wide covers 3 to 43 and the box ends at 45. ShownColWidth and
// DrawFooter must both use this value, or the room kept and the room taken would differ.
int TCustomKXGrid::FooterCountRight() {
  if (footer_row_count_ <= 0 || !DataSource() || !DataSource()->DataSet()) return 0;
  return TextWidthIn(Font(), std::to_string(FooterRecordCount())) + 5;
}

// The width the grid gives a column: its own, or more if its footer text needs it. The column's
// stored width is not touched, so it comes back when the total gets shorter.
int TCustomKXGrid::ShownColWidth(int data_col) {
  TColumn* c = ColumnOf(data_col);
  if (!c) return DefaultColWidth();
  const int width = c->Width();
  // A width of zero or less is returned unchanged, so a footer text cannot make such a column
  // appear.
  if (footer_row_count_ <= 0 || width <= 0) return width;
  int need = c->FooterText().empty() ? 0 : TextWidthIn(Font(), c->FooterText()) + kFooterTextMargin;
  // The record count sits over the leftmost column shown when the fixed
  // columns are too narrow for it: that column's footer cell starts after it
  // (the first column that shows, or the one scrolled in at the left).
  int first = std::max(0, LeftCol() - indicator_offset_);
  while (first < columns_->Count() && !columns_->Items(first)->Showing()) ++first;
  if (first == data_col) {
    int fixed = 0;
    for (int col = 0; col < indicator_offset_; ++col) fixed += ColWidths(col) + GridLineWidth();
    const int count = FooterCountRight();
    // Only the part of the count that sticks out of the fixed columns matters. With the count
    // ending at 45, fixed columns of 21 and a total needing 56, the column needs 45 - 21 + 56 =
    // 80; without a total it needs 24 + 6 = 30.
    if (count > fixed) need = std::max(need, count - fixed + (need ? need : kFooterTextMargin));
  }
  return std::max(width, need);
}

// Brings the grid's widths up to date when a total, the record count or the leftmost column
// changed, without a full layout. During a layout it does nothing, as SetColumnAttributes sets the
// same widths there.
void TCustomKXGrid::FitFooterWidths() {
  if (layout_lock_ > 0 || fitting_footer_ || !columns_ || footer_row_count_ <= 0) return;
  // Makes ColWidthsChanged ignore the changes made below. Otherwise a column widened for its total
  // would take that width as its own and not shrink again.
  fitting_footer_ = true;
  TScopeExit done([this] { fitting_footer_ = false; });
  // The second bound covers a moment when columns were added but the grid's column count has not
  // followed yet.
  for (int i = 0; i < columns_->Count() && i + indicator_offset_ < ColCount(); ++i)
    if (const int w = ShownColWidth(i); ColWidths(i + indicator_offset_) != w) SetColWidths(i + indicator_offset_, w);
}

void TCustomKXGrid::ColWidthsChanged() {
  // A border dragged by the user: the column keeps its new width.
  if (layout_lock_ > 0 || fitting_footer_ || !columns_) return;
  // One bracket around the loop, so that several changed widths end in a single layout.
  BeginLayout();
  TScopeExit end([this] { EndLayout(); });
  // Compares with the shown width, not the column's own. A column of 64 shown at 80 for its total
  // is left alone at 80; dragged to 120 it differs, and 120 is stored.
  for (int col = indicator_offset_; col < ColCount(); ++col)
    if (TColumn* c = ColumnOf(col - indicator_offset_);
        c && c->Showing() && ShownColWidth(col - indicator_offset_) != ColWidths(col))
      c->SetWidth(ColWidths(col));
}

// The base grid counts the indicator column, the columns collection and the handler do not. A move
// from or to the indicator finds no column and is ignored.
void TCustomKXGrid::ColumnMoved(int from, int to) {
  const int f = from - indicator_offset_, t = to - indicator_offset_;
  if (!ColumnOf(f) || !ColumnOf(t)) return;
  ColumnOf(f)->SetIndex(t);
  if (OnColumnMoved) OnColumnMoved(this, f, t);
}

// ---- rows

void TCustomKXGrid::EndUpdate() {
  // The row count is brought up to date when the last bracket closes; a call without an open
  // bracket does nothing.
  if (update_lock_ > 0 && --update_lock_ == 0) UpdateRowCount();
}

// Finds how many data rows fit above the footer, has the link buffer that many records, then sets
// the row count to the titles plus the records really buffered. It returns at once under either
// lock; EndLayout and EndUpdate call it again when theirs is released.
void TCustomKXGrid::UpdateRowCount() {
  if (layout_lock_ || update_lock_ || !data_link_) return;
  const int old = RowCount();
  if (RowCount() <= title_offset_) SetRowCount(title_offset_ + 1);
  SetFixedRows(title_offset_);
  TDataSet* ds = ActiveDataSet();
  // A closed, empty or hidden grid keeps one data row, which DrawCell paints blank. As a hidden
  // grid counts as empty here, showEvent has to count again.
  if (!ds || ds->BufferRecordCount() == 0 || !isVisible()) {
    SetRowCount(title_offset_ + 1);
  } else {
    // A row count larger than any view holds, set for a moment so that VisibleRowCount is limited
    // by the height and not by the rows there are.
    SetRowCount(1000);
    SetTopRow(title_offset_);
    UpdateRowHeights();
    int n = VisibleRowCount();
    if (n - footer_row_count_ > 0) {
      const int room = ClientRect().Bottom - footer_row_count_ * DefaultRowHeight();
      const TRect last = CellRect(LeftCol(), title_offset_ + n - 1);
      // Gives one row up when the last one would reach into the footer. With a height of 200, rows
      // of 20, one title, a footer and no grid lines, 9 data rows are visible; room is 180 and the
      // ninth ends at 200, so 8 remain.
      if (last.Bottom > room || room < n * DefaultRowHeight()) --n;
      data_link_->SetBufferCount(n);
    } else {
      // Even a grid too low for any data row keeps one record buffered, the current one.
      data_link_->SetBufferCount(1);
    }
    UpdateRowHeights();
    // With room for 8 and 3 records in the data set this gives 3 rows plus the title.
    SetRowCount(data_link_->RecordCount() + title_offset_);
    SetTopRow(title_offset_);
    UpdateActive();
  }
  if (old != RowCount()) Invalidate();
}

// Moves the grid's row to the data set's active record. It goes from the data to the grid;
// SelectCell goes the other way.
void TCustomKXGrid::UpdateActive() {
  TDataSet* ds = ActiveDataSet();
  if (!ds || loading_) return;
  // Limited to the last row, since the row count may not have caught up with the buffer yet. With
  // one title row, active record 4 is row 5.
  const int target = std::min(title_offset_ + ds->ActiveRecord(), RowCount() - 1);
  if (target != Row()) {
    if (!(options_ & kgAlwaysShowEditor)) HideEditor();
    // While this is set SelectCell agrees at once. Without it the row change would be taken for
    // the user's and move the data set a second time.
    in_update_active_ = true;
    TScopeExit back([this] { in_update_active_ = false; });
    SetRow(target);
    InvalidateEditor();
  } else if (TField* f = SelectedField(); f && EditorMode() && f->Text() != edit_text_) {
    // The row stayed the same but the field's text is no longer the one the editor was given, so
    // the editor loads it again.
    InvalidateEditor();
  }
}

void TCustomKXGrid::UpdateScrollBar() {
  TDataSet* ds = ActiveDataSet();
  if (!ds) {
    SetVertScrollBar(0, 4, 1, 0, false);
    return;
  }
  const int count = ds->RecordCount();
  if (ds->RecNo() >= 0 || count > 0) {
    // A sequenced data set: the bar runs over the record numbers.
    const int page = std::max(1, data_link_->RecordCount());
    const bool keep = ds->State() == TDataSetState::dsInsert;
    const int pos = keep ? 1 : std::max(1, ds->RecNo());
    // A scroll bar's thumb stops at its maximum minus the page plus one, so the range is made
    // longer by page - 1. For 100 records and a page of 10 the maximum is 109, and the last
    // position is 109 - 10 + 1 = 100, the last record.
    SetVertScrollBar(1, count + page - 1, page, pos, count > page);
  } else {
    // Without record numbers the bar has three places: 0 at the start, 4 at the end, 2 anywhere
    // between. ModifyScrollBar reads 0 and 4 back with the same meaning.
    const int pos = ds->Bof() ? 0 : ds->Eof() ? 4 : 2;
    SetVertScrollBar(0, 4, 1, pos, true);
  }
}

void TCustomKXGrid::ModifyScrollBar(bool vertical, TScrollCode code, int pos) {
  TDataSet* ds = ActiveDataSet();
  if (!vertical || !ds) {
    if (!vertical) TCustomGrid::ModifyScrollBar(vertical, code, pos);
    return;
  }
  const int page = std::max(1, VisibleRowCount());
  switch (code) {
    // Distances count from the active record, so its place in the view is taken off first. With
    // the active record at 3 of 8 rows, a line up moves by -4, to the record just above the view,
    // and a line down by 5, to the one just below.
    case scLineUp: ds->MoveBy(-ds->ActiveRecord() - 1); break;
    case scLineDown: ds->MoveBy(data_link_->RecordCount() - ds->ActiveRecord()); break;
    // A page keeps one row in common with the view before. With 8 rows and the active record at 3,
    // a page up moves by -10, seven records above the top row, and a page down by 11, seven below
    // the bottom row.
    case scPageUp: ds->MoveBy(-ds->ActiveRecord() - page + 1); break;
    case scPageDown: ds->MoveBy(data_link_->RecordCount() - ds->ActiveRecord() + page - 2); break;
    case scTop: ds->First(); break;
    case scBottom: ds->Last(); break;
    case scPosition:
      // With record numbers the position is the number itself. Without them only the two ends lead
      // anywhere; the middle position leaves the record as it is.
      if (ds->RecNo() >= 0) ds->SetRecNo(pos);
      else if (pos == 0) ds->First();
      else if (pos == 4) ds->Last();
      break;
    default: break;
  }
  // Puts the thumb where the data set really ended up, which may differ from where it was dropped.
  UpdateScrollBar();
}

// ---- data events

void TCustomKXGrid::LinkActive(bool value) {
  // The data set made or freed its fields: a column finds its field again by
  // name (a layout held off by a bracket must not meet a freed one).
  for (int i = 0; i < columns_->Count(); ++i) columns_->Items(i)->field_ = nullptr;
  if (!value) HideEditor();
  selected_rows_->LinkActive(value);
  // Binds the columns to the new fields by way of RunLayout, at once or later if a lock is held.
  // Until then the columns have no field pointer rather than an old one.
  LayoutChanged();
  UpdateScrollBar();
  if (value && (options_ & kgAlwaysShowEditor)) ShowEditor();
}

void TCustomKXGrid::DataChanged() {
  if (!isVisible() && !data_link_->Active()) return;
  FitFooterWidths();  // the record count may have grown a digit
  // The row count goes before the active row, because UpdateActive limits its target to the rows
  // there are.
  UpdateRowCount();
  UpdateScrollBar();
  UpdateActive();
  InvalidateEditor();
  Invalidate();
}

// A null field stands for the whole record. Several columns may show the same field, so the loop
// does not stop at the first.
void TCustomKXGrid::RecordChanged(TField* field) {
  if (field) {
    for (int i = 0; i < columns_->Count(); ++i)
      if (columns_->Items(i)->field_ == field) InvalidateCol(i + indicator_offset_);
  } else {
    Invalidate();
  }
  TField* selected = SelectedField();
  // An editor whose text already matches the field is left alone, so it is not reloaded and
  // selected afresh for a value it holds.
  if ((!field || field == selected) && selected && EditorMode() && selected->Text() != edit_text_) {
    InvalidateEditor();
    if (InplaceEditor()) InplaceEditor()->SelectAll();
  }
}

// Distance 0 means the active record changed without the buffer shifting: a repaint of the current
// row is then enough, after UpdateActive has moved it.
void TCustomKXGrid::Scroll(int distance) {
  if (distance != 0) UpdateRowCount();
  UpdateScrollBar();
  UpdateActive();
  if (distance != 0) {
    if (!(options_ & kgAlwaysShowEditor)) HideEditor();
    // The platform scrolls pixels and repaints what it uncovered; a whole
    // repaint costs the same on our canvas and keeps both paths one.
    Invalidate();
    if (options_ & kgAlwaysShowEditor) ShowEditor();
  } else {
    InvalidateRow(Row());
  }
}

// ---- editing

TInplaceEdit* TCustomKXGrid::CreateEditor() { return new TKXGridInplaceEdit(this); }

// During a layout the columns may be without their fields, so no editor opens then.
bool TCustomKXGrid::CanEditShow() { return layout_lock_ == 0 && TCustomGrid::CanEditShow(); }

// Asking has an effect: when all tests pass, the data set is put into edit state and the link is
// marked modified. The tests therefore come first, so that a refused key does not open the record
// for editing.
bool TCustomKXGrid::CanEditModify() {
  TDataSet* ds = ActiveDataSet();
  if (read_only_ || !ds || !ds->CanModify()) return false;
  TColumn* c = ColumnOf(SelectedIndex());
  if (!c || c->ReadOnly()) return false;
  TField* f = c->Field();
  if (!f) return false;
  // A set-text handler takes the typed text itself, also for a read-only field.
  const bool can = (IsTextLikeField(f) && !f->ReadOnly) || f->OnSetText || f->FieldKind() == TFieldKind::fkLookup;
  if (!can) return false;
  data_link_->Edit();
  const bool editing = data_link_->Editing();
  if (editing) data_link_->Modified();
  return editing;
}

std::string TCustomKXGrid::GetEditText(int col, int row) {
  TColumn* c = ColumnOf(col - indicator_offset_);
  // Reads the current record, whatever row is passed.
  TField* f = c ? c->Field() : nullptr;
  // A binary field's bytes are no text: its editor holds none of them.
  edit_text_ = f && ActiveDataSet() && !IsBinaryField(f) ? f->Text() : std::string();
  // The copy in edit_text_ is what UpdateActive and RecordChanged compare with the field to see
  // whether the editor is out of date, and what UpdateData writes.
  return edit_text_;
}

void TCustomKXGrid::SetEditText(int col, int row, std::string_view value) {
  edit_text_ = value;
  if (!data_link_->Active()) return;
  data_link_->Modified();
  // Inside UpdateData the write is already running, so storing the text is enough; from anywhere
  // else the link is asked to write it now.
  if (!data_link_->in_update_data_) data_link_->UpdateRecord();
}

int TCustomKXGrid::GetEditLimit() {
  TField* f = SelectedField();
  return f && f->DataType() == TFieldType::ftString ? f->Size() : 0;
}

bool TCustomKXGrid::CanEditAcceptKey(char ch) {
  TField* f = SelectedField();
  if (!f) return false;
  // Control characters such as Backspace pass even when they are not in ValidChars. The cast
  // matters where char is signed: byte 0xE9 would be -23, less than 32, and slip through as a
  // control character.
  if (f->IsNumeric() && !f->ValidChars.empty())
    return f->ValidChars.find(ch) != std::string::npos || static_cast<unsigned char>(ch) < 32;
  return true;
}

void TCustomKXGrid::Beep() {
  if (OnBeep) OnBeep(this);
  else QApplication::beep();
}

void TCustomKXGrid::EditButtonClick() {
  if (OnEditButtonClick) OnEditButtonClick(this);
  else ShowNestedGrid(ColumnOf(SelectedIndex()), 0, 0);
}

void TCustomKXGrid::EditorKey(uint16_t key, TShiftState shift) {
  ShowEditor();
  // ShowEditor may have declined, so the key is handed on only if an editor of the expected type
  // is really open.
  if (auto* e = dynamic_cast<TKXGridInplaceEdit*>(InplaceEditor()); e && EditorMode()) e->EditorKeyDown(key, shift);
}

// The base lookup: the first record of the lookup data set whose search
// field starts with the text (as a partial-key locate finds it) stays
// current, and its value is the answer.
void TCustomKXGrid::EditLookupValue(const std::string& search_text, TStringList& values) {
  TField* f = SelectedField();
  // For a field that is not a lookup the answer is left to the handler, and without one values
  // stays as it was.
  if (!f || f->FieldKind() != TFieldKind::fkLookup) {
    if (OnEditLookupValue) OnEditLookupValue(this, search_text, values);
    return;
  }
  TColumn* c = ColumnOf(SelectedIndex());
  TDataSet* lookup = f->LookupDataSet;
  if (!c || !lookup || !lookup->Active()) return;
  const bool search_blank = c->SearchColumn.find_first_not_of(' ') == std::string::npos;
  // ColumnCode counts only while SearchColumn is empty or all blanks. With SearchColumn "  " and
  // ColumnCode "CODE" the search runs over CODE; with SearchColumn "NAME" it runs over NAME,
  // whatever ColumnCode holds.
  const std::string search_field = !c->ColumnCode.empty() && search_blank ? c->ColumnCode : c->SearchColumn;
  if (search_field.empty()) return;
  // Made at the first lookup and kept for the following ones.
  if (!lookup_index_) lookup_index_ = std::make_unique<TLookupPrefixIndex>();
  // If no record matches, nothing is added, and the caller can tell by the unchanged list.
  if (lookup_index_->LocateFirst(*lookup, search_field, search_text))
    values.Add(lookup->FieldByName(search_field)->AsString());
}

// ---- selection of rows

bool TCustomKXGrid::SelectCell(int col, int row) {
  // Moving within the row concerns no record, and UpdateActive's own row changes follow a move the
  // data set has already made.
  if (in_update_active_ || row == Row()) return true;
  TDataSet* ds = ActiveDataSet();
  if (!ds) return true;
  // Rows are records: moving to another row moves the data set.
  UpdateText();
  // Checked after the editor's text was taken over, since that text would make the inserted record
  // a touched one.
  if (UntouchedInsert()) return SelectCellPastInsert(col, row);
  // The row follows the data set through Scroll and UpdateActive. If the move ended elsewhere, the
  // answer is false and the clicked row is not forced on the grid.
  ds->MoveBy(row - Row());
  return Row() == row;
}

// The inserted record nobody touched goes first, and the rows may shift as
// it goes: the record that was shown in the clicked row becomes current, in
// the clicked column, wherever its row is now.
bool TCustomKXGrid::SelectCellPastInsert(int col, int row) {
  TDataSet* ds = ActiveDataSet();
  const int data_row = row - title_offset_;
  // Taken before the insert is cancelled, because afterwards the clicked row number may mean
  // another record.
  TBookmark target;
  if (data_row >= 0 && data_row < data_link_->RecordCount()) {
    // Points the buffer at another row just long enough to read its bookmark; the old place is put
    // back at once, so the current record does not change.
    const int old = ds->SetActiveRecord(data_row);
    target = ds->GetBookmark();
    ds->SetActiveRecord(old);
  }
  // With A, B, the new record and C shown, a click on C is a click on data row 3. After this line
  // C is data row 2, which the loop below finds by its bookmark.
  ds->Cancel();
  // The click fell on a row without a record: the insert is gone, and the grid stays on the record
  // the cancel led to.
  if (target.empty()) return false;
  int found = -1;
  for (int i = 0; i < data_link_->RecordCount() && found < 0; ++i) {
    const int old = ds->SetActiveRecord(i);
    if (ds->GetBookmark() == target) found = i;
    ds->SetActiveRecord(old);
  }
  if (found >= 0)
    ds->MoveBy(found - ds->ActiveRecord());
  else
    ds->GotoBookmark(target);
  if (Row() == row) return true;
  // The record now sits in another row, so the focus is set to that one here, and false keeps the
  // caller from using the row that was clicked.
  FocusCell(col, Row(), true);
  return false;
}

bool TCustomKXGrid::HighlightCell(int data_col, int data_row, const std::string& value, TGridDrawState state) {
  if ((options_ & kgMultiSelect) && ActiveDataSet()) {
    int index;
    // DrawCell has made the painted row the active record, so this is that row's bookmark and not
    // the current record's. Ticked rows are highlighted with or without the focus.
    const TBookmark b = ActiveDataSet()->GetBookmark();
    if (!b.empty() && selected_rows_->Find(b, index)) return true;
  }
  // The editor takes the focus from the grid while it is open, so its focus counts as the grid's.
  return (state & gdSelected) && ((options_ & kgAlwaysShowSelection) || Focused() ||
                                  (InplaceEditor() && InplaceEditor()->Focused())) &&
         (update_lock_ == 0 || (options_ & kgRowSelect));
}

// Edits can sit in three places: the record, the link's pending text and the open editor. All
// three must be clean, or cancelling the insert would lose what the user typed.
bool TCustomKXGrid::UntouchedInsert() const {
  TDataSet* ds = ActiveDataSet();
  return ds && ds->State() == TDataSetState::dsInsert && !ds->Modified() && !data_link_->IsModified() &&
         !(InplaceEditor() && EditorMode() && InplaceEditor()->Modified());
}

// What follows a move that cannot tick a range: with Shift the record reached joins the ticks,
// without it the ticks and the anchor go.
void TCustomKXGrid::ClearSelectionFrom(TShiftState shift) {
  if (!(options_ & kgMultiSelect)) return;
  if (shift & ssShift) {
    selected_rows_->SetCurrentRowSelected(true);
  } else {
    selected_rows_->Clear();
    select_anchor_ = -1;
  }
}

void TCustomKXGrid::MoveRecord(int distance, TShiftState shift) {
  TDataSet* ds = ActiveDataSet();
  if (!ds) return;
  const bool extend = (options_ & kgMultiSelect) && (shift & ssShift);
  const int from = ds->RecNo();
  // A range goes on from where the last one ended; moved elsewhere since,
  // a new one starts here.
  if (extend && (select_anchor_ < 0 || from != select_end_)) select_anchor_ = from;
  // The typed text is written to the record it belongs to before the data set leaves it; a refusal
  // throws here and the move does not happen.
  UpdateText();
  ds->MoveBy(distance);
  const int to = ds->RecNo();
  select_end_ = to;
  // Negative record numbers mean the data set has no order to span a range over, so Shift then
  // ticks just the record reached.
  if (!extend || select_anchor_ < 0 || from < 0 || to < 0) {
    ClearSelectionFrom(shift);
    return;
  }
  // The range runs from the anchor to here: rows passed on the way out join
  // it, rows passed on the way back towards the anchor leave it.
  MarkRecords(std::min(from, to), std::max(from, to), std::min(select_anchor_, to), std::max(select_anchor_, to));
}

// Ticks the records from..to that lie in the range and unticks the others. With the anchor at 5,
// going from 5 to 7 ticks 5 to 7; going back to 6 visits 6 and 7 with the range 5 to 6, so 7 loses
// its tick.
void TCustomKXGrid::MarkRecords(int from, int to, int range_from, int range_to) {
  TDataSet* ds = ActiveDataSet();
  const TBookmark here = ds->GetBookmark();
  ds->DisableControls();
  {
    // Returns to the starting record before the controls are enabled, so the grid does not follow
    // the walk, and does both even if a step throws.
    TScopeExit back([&] {
      ds->GotoBookmark(here);
      ds->EnableControls();
    });
    for (int r = from; r <= to; ++r) {
      ds->SetRecNo(r);
      selected_rows_->SetCurrentRowSelected(r >= range_from && r <= range_to);
    }
  }
  // Rows were ticked while the grid stood still, so the single-row repaints did not reach them.
  Invalidate();
}

void TCustomKXGrid::DeleteSelected() {
  TDataSet* ds = ActiveDataSet();
  // Checked before the question is put, so the user is not asked about a deletion that cannot
  // happen.
  if (read_only_ || !ds || !ds->CanModify() || ds->IsEmpty()) return;
  const int count = selected_rows_->Count();
  if (options_ & kgConfirmDelete) {
    const char* text = count > 1 ? "Delete all selected records?" : "Delete record?";
    if (MessageBoxA(ActiveWindowHandle(), text, "Confirm", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  }
  if (count > 0)
    selected_rows_->Delete();
  else
    ds->Delete();
}

// ---- keys

bool TCustomKXGrid::WantsKey(uint16_t key, TShiftState shift) const {
  if (key == VK_DOWN || key == VK_UP || key == VK_PRIOR || key == VK_NEXT) return true;
  return TCustomGrid::WantsKey(key, shift);
}

// Moves the data set instead of the grid's row and lets the row follow. Setting key to 0 marks it
// as used; keys left alone go on to the base class. F2 and F3 are handled before the test for a
// data set.
void TCustomKXGrid::KeyDown(uint16_t& key, TShiftState shift) {
  TDataSet* ds = ActiveDataSet();
  const bool ctrl = shift & ssCtrl;
  switch (key) {
    case VK_F2:
      ShowEditor();
      key = 0;
      return;
    case VK_F3:
      EditorKey(VK_F3, shift);
      key = 0;
      return;
    default:
      break;
  }
  if (!ds) {
    TCustomGrid::KeyDown(key, shift);
    return;
  }
  switch (key) {
    case VK_DOWN:
      // Down on an inserted record without content gives the record up and moves on to the next
      // control, where another Down would otherwise add empty records.
      if (UntouchedInsert()) {
        ds->Cancel();
        if (TCustomForm* form = ParentForm()) form->SelectNext(this, true, true);
      } else {
        MoveRecord(1, shift);
        // Eof after the step means there was no next record, so Down on the last one starts a new
        // one, provided the grid and the data set allow it.
        if (ds->Eof() && ds->CanModify() && !read_only_ && (options_ & kgEditing)) ds->Append();
      }
      key = 0;
      return;
    case VK_UP:
      // Cancelling the empty record at the end already leaves its row, so no further step is made.
      if (UntouchedInsert() && ds->Eof()) ds->Cancel();
      else MoveRecord(-1, shift);
      key = 0;
      return;
    case VK_NEXT:
      // With Ctrl the distance is larger than any real data set, and the move stops at the last
      // record. Half the maximum leaves room to add a record position without overflow.
      MoveRecord(ctrl ? std::numeric_limits<int>::max() / 2 : std::max(1, VisibleRowCount()), shift);
      key = 0;
      return;
    case VK_PRIOR:
      MoveRecord(ctrl ? -std::numeric_limits<int>::max() / 2 : -std::max(1, VisibleRowCount()), shift);
      key = 0;
      return;
    case VK_HOME:
    case VK_END:
      if (ctrl) {
        UpdateText();
        key == VK_HOME ? ds->First() : ds->Last();
        // Passes no shift state, so Ctrl+Home and Ctrl+End clear the ticks even while Shift is
        // held.
        ClearSelectionFrom(0);
        key = 0;
        return;
      }
      break;
    case VK_DELETE:
      if (ctrl) {
        DeleteSelected();
        key = 0;
        return;
      }
      break;
    case VK_ESCAPE:
      // Text still being typed belongs to the editor, so Escape goes on to the base class first.
      // EditorMode is tested before the editor is used, as there may be none.
      if (!EditorMode() || !InplaceEditor()->Modified()) {
        if (ds->State() == TDataSetState::dsInsert || ds->State() == TDataSetState::dsEdit) {
          // Takes back pending text if there is any, otherwise cancels the record, so leaving a
          // changed record can take more than one Escape.
          data_link_->Reset();
          if (!(options_ & kgAlwaysShowEditor)) HideEditor();
          key = 0;
          return;
        }
      }
      break;
    default:
      break;
  }
  TCustomGrid::KeyDown(key, shift);
}

void TCustomKXGrid::KeyPress(char& ch) {
  if (ch == '\r' && (options_ & kgAlwaysShowEditor)) {
    // The editor stays: Enter writes what it holds and keeps it open.
    UpdateText();
    if (InplaceEditor()) InplaceEditor()->SelectAll();
    ch = 0;
    return;
  }
  // Refuses the character before it can open the editor or reach it. Control characters are not
  // judged here, and the cast keeps bytes above 127 from looking like them.
  if (static_cast<unsigned char>(ch) >= 32 && !CanEditAcceptKey(ch)) {
    Beep();
    ch = 0;
    return;
  }
  TCustomGrid::KeyPress(ch);
}

void TCustomKXGrid::DoExit() {
  // A text its field refused stays in the cell's editor, where the user sees
  // what is refused; the field shows its own value only once it is put right
  // or given back (Escape). A text refused now, as the focus moves, is told
  // now: the box shows as the mouse button goes down on what was clicked
  // (or as the key is pressed), and whatever the click still brings is
  // the box's, as it would be a moment later.
  try {
    if (!data_link_->HoldsRefusedText()) TCustomGrid::DoExit();
  } catch (...) {
    // The error is shown here rather than thrown on, so the rest of the exit still runs.
    HandleEventException();
  }
  // An inserted record nobody touched goes when the focus leaves.
  if ((options_ & kgCancelOnExit) && UntouchedInsert()) ActiveDataSet()->Cancel();
}

// ---- mouse

void TCustomKXGrid::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Found before the base class acts, because its handling may move or scroll the rows and another
  // cell would then lie under the pointer.
  const TGridCoord cell = MouseCoord(x, y);
  TDataSet* ds = ActiveDataSet();
  if (button == mbLeft && !(shift & ssDouble) && ds && cell.Y >= title_offset_ && cell.X >= 0) {
    // The anchor is the record that was current before the click, so it has to be noted before the
    // base class moves to the clicked one.
    const int recno_before = ds->RecNo();
    if ((options_ & kgMultiSelect) && (shift & ssShift) && (select_anchor_ < 0 || recno_before != select_end_))
      select_anchor_ = recno_before;
  }
  TCustomGrid::MouseDown(button, shift, x, y);
  if (button != mbLeft || (shift & ssDouble) || !ds || cell.Y < title_offset_ || cell.X < 0) return;
  if (!(options_ & kgMultiSelect)) return;
  // The base class has moved the data set to the clicked record by now, so the current row is the
  // one to toggle.
  if (shift & ssCtrl) {
    selected_rows_->SetCurrentRowSelected(!selected_rows_->CurrentRowSelected());
  } else if ((shift & ssShift) && select_anchor_ >= 0 && ds->RecNo() >= 0) {
    // The range between the anchor and the clicked record.
    const int from = std::min(select_anchor_, ds->RecNo()), to = std::max(select_anchor_, ds->RecNo());
    select_end_ = ds->RecNo();
    MarkRecords(from, to, from, to);
  } else {
    selected_rows_->Clear();
    // A plain click starts afresh: a later Shift+click or Shift+arrow spans its range from here.
    select_anchor_ = select_end_ = ds->RecNo();
  }
}

void TCustomKXGrid::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // As in MouseDown, the cell is found before the base class can shift the rows.
  const TGridCoord cell = MouseCoord(x, y);
  TCustomGrid::MouseUp(button, shift, x, y);
  if (button != mbLeft || cell.X < indicator_offset_ || cell.Y < 0) return;
  TColumn* c = ColumnOf(cell.X - indicator_offset_);
  if (cell.Y < title_offset_)
    TitleClick(c);
  else
    CellClick(c);
}

void TCustomKXGrid::CalcSizingState(int x, int y, TGridState& state, int& index) {
  TCustomGrid::CalcSizingState(x, y, state, index);
  // The indicator column keeps its width.
  if (state == TGridState::ColSizing && index < indicator_offset_) state = TGridState::Normal;
}

void TCustomKXGrid::TopLeftChanged() {
  InvalidateTitles();
  // Another column may now sit under the record count.
  FitFooterWidths();
  TCustomGrid::TopLeftChanged();
}

void TCustomKXGrid::InvalidateTitles() {
  for (int r = 0; r < title_offset_; ++r) InvalidateRow(r);
}

void TCustomKXGrid::resizeEvent(QResizeEvent* e) {
  TCustomGrid::resizeEvent(e);
  if (update_lock_ == 0) UpdateRowCount();
  InvalidateTitles();
  // The footer hangs from the bottom edge, so a new height moves it and leaves its old band
  // behind.
  if (footer_row_count_ > 0) Invalidate();
}

void TCustomKXGrid::showEvent(QShowEvent* e) {
  TCustomGrid::showEvent(e);
  BeginUpdate();
  // Closing the bracket makes UpdateRowCount run, which counted the grid as empty while it was
  // hidden.
  EndUpdate();
  UpdateActive();
  UpdateScrollBar();
}

void TCustomKXGrid::Notification(TComponent* component, TOperation operation) {
  TCustomGrid::Notification(component, operation);
  // A freed menu must not stay referenced by a column. While the grid is being destroyed the
  // columns may be gone already.
  if (operation != opRemove || !columns_) return;
  for (int i = 0; i < columns_->Count(); ++i)
    if (columns_->Items(i)->PopupMenu() == component) columns_->Items(i)->popup_menu_ = nullptr;
}

// ---- events

void TCustomKXGrid::CellClick(TColumn* column) {
  if (OnCellClick) OnCellClick(column);
}
void TCustomKXGrid::ColEnter() {
  if (OnColEnter) OnColEnter(this);
}
void TCustomKXGrid::ColExit() {
  if (OnColExit) OnColExit(this);
}
void TCustomKXGrid::TitleClick(TColumn* column) {
  if (OnTitleClick) OnTitleClick(column);
}
void TCustomKXGrid::DrawDataCell(const TRect& rect, TField* field, TGridDrawState state) {
  if (OnDrawDataCell) OnDrawDataCell(this, rect, field, state);
}
void TCustomKXGrid::DrawColumnCell(const TRect& rect, int data_col, TColumn* column, TGridDrawState state) {
  if (OnDrawColumnCell) OnDrawColumnCell(this, rect, data_col, column, state);
}

// ---- painting

void TCustomKXGrid::DrawIndicator(TCanvas& canvas, const TRect& rect, int image) {
  // Five marks: current, editing, inserting, ticked, ticked and current.
  const int cx = rect.Right - 9, cy = (rect.Top + rect.Bottom) / 2;
  canvas.Brush() = {clBlack, bsSolid};
  canvas.Pen().Color = clBlack;
  switch (image) {
    case 0:
      canvas.Polygon({{cx, cy - 4}, {cx + 4, cy}, {cx, cy + 4}});
      break;
    case 1:
      canvas.FillRect({cx - 1, cy - 5, cx + 1, cy + 5}, clBlack);
      canvas.FillRect({cx - 3, cy - 5, cx + 3, cy - 4}, clBlack);
      canvas.FillRect({cx - 3, cy + 4, cx + 3, cy + 5}, clBlack);
      break;
    case 2:
      canvas.FillRect({cx - 4, cy, cx + 5, cy + 1}, clBlack);
      canvas.FillRect({cx, cy - 4, cx + 1, cy + 5}, clBlack);
      canvas.FillRect({cx - 3, cy - 3, cx + 4, cy + 4}, clNone);
      break;
    case 3:
      canvas.Ellipse({cx - 2, cy - 2, cx + 3, cy + 3});
      break;
    default:
      canvas.Polygon({{cx - 4, cy - 4}, {cx, cy}, {cx - 4, cy + 4}});
      canvas.Ellipse({cx + 1, cy - 2, cx + 6, cy + 3});
      break;
  }
}

void TCustomKXGrid::DrawTitle(TCanvas& canvas, const TRect& rect, TColumn* column) {
  canvas.FillRect(rect, column->Title()->Color());
  canvas.SetFont(column->Title()->Font());
  canvas.Brush() = {column->Title()->Color(), bsClear};
  TRect r{rect.Left + 2, rect.Top + 2, rect.Right - 2, rect.Bottom};
  const TAlignment a = column->Title()->Alignment();
  canvas.DrawText(column->Title()->Caption(), r,
                  DT_SINGLELINE | DT_NOPREFIX | (a == taRightJustify ? DT_RIGHT : a == taCenter ? DT_CENTER : 0));
}

void TCustomKXGrid::DrawCell(int col, int row, const TRect& rect, TGridDrawState state) {
  TCanvas& canvas = *Canvas();
  if (loading_) {
    canvas.FillRect(rect, Color());
    return;
  }
  // Negative data_row means a title row, negative data_col the indicator column.
  const int data_col = col - indicator_offset_, data_row = row - title_offset_;
  const bool edges = (state & gdFixed) && (options_ & kgRowLines) && (options_ & kgColLines);
  auto raise_edges = [&] {
    if (!edges) return;
    canvas.FillRect({rect.Left, rect.Top, rect.Right, rect.Top + 1}, clBtnHighlight);
    canvas.FillRect({rect.Left, rect.Top, rect.Left + 1, rect.Bottom}, clBtnHighlight);
    canvas.FillRect({rect.Right - 1, rect.Top, rect.Right, rect.Bottom}, clBtnShadow);
    canvas.FillRect({rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom}, clBtnShadow);
  };
  TDataSet* ds = ActiveDataSet();
  if (col < indicator_offset_) {
    canvas.FillRect(rect, FixedColor());
    if (ds && data_row >= 0 && data_row < data_link_->RecordCount()) {
      const int old = ds->SetActiveRecord(data_row);
      int index = -1;
      const TBookmark b = (options_ & kgMultiSelect) ? ds->GetBookmark() : TBookmark{};
      const bool ticked = !b.empty() && selected_rows_->Find(b, index);
      // Put back before the comparison below: with the painted row still active, every row would
      // look like the current one.
      ds->SetActiveRecord(old);
      const bool current = data_row == ds->ActiveRecord();
      int image = -1;
      if (current) {
        image = ds->State() == TDataSetState::dsEdit ? 1 : ds->State() == TDataSetState::dsInsert ? 2 : 0;
        // Ticked shows only on a current record that is just being browsed; the editing and
        // inserting marks take precedence.
        if (ticked && image == 0) image = 4;
        // Remembered for EditingChanged, which repaints this one cell when the state changes.
        indicator_row_ = row;
      } else if (ticked) {
        image = 3;
      }
      if (image >= 0) DrawIndicator(canvas, rect, image);
    }
    raise_edges();
    return;
  }
  TColumn* column = ColumnOf(data_col);
  if (!column || !column->Showing()) return;
  if (row < title_offset_) {
    DrawTitle(canvas, edges ? Inflate(rect, -1) : rect, column);
    raise_edges();
    return;
  }
  // Covers the single row kept for a closed or empty data set as well as rows past the last
  // buffered record.
  if (!ds || data_row >= data_link_->RecordCount()) {
    canvas.FillRect(rect, column->Color());
    return;
  }
  const int old = ds->SetActiveRecord(data_row);
  // Until the end of this method the painted row is the active record, so the field, the highlight
  // test and the drawing handlers all read that row. It is put back even if a handler throws.
  TScopeExit restore([&] { ds->SetActiveRecord(old); });
  TField* field = column->Field();
  const std::string value = field ? field->Text() : std::string();
  TColor back = column->Color();
  TFont font = column->Font();
  if (HighlightCell(data_col, data_row, value, state)) {
    back = clHighlight;
    font.SetColor(clHighlightText);
  }
  if (!Enabled()) font.SetColor(clGrayText);
  canvas.SetFont(font);
  canvas.Brush() = {back, bsSolid};
  // With default drawing off the cell is not filled here, but font and brush are set, so the
  // handlers below start with the right colours.
  if (default_drawing_) {
    canvas.FillRect(rect, back);
    TAlignment a = column->Alignment();
    if (RightToLeft()) a = a == taLeftJustify ? taRightJustify : a == taRightJustify ? taLeftJustify : a;
    TRect r{rect.Left + 2, rect.Top + 2, rect.Right - 2, rect.Bottom};
    canvas.DrawText(value, r,
                    DT_SINGLELINE | DT_NOPREFIX | (a == taRightJustify ? DT_RIGHT : a == taCenter ? DT_CENTER : 0));
  }
  // Called just while the columns are the generated ones; DrawColumnCell is called in both states.
  if (columns_->State() == TKXGridColumnsState::csDefault) DrawDataCell(rect, field, state);
  DrawColumnCell(rect, data_col, column, state);
  // The focus frame is drawn after the handlers so that it lies over what they painted. Row
  // selection has no single focused cell and gets none.
  if (default_drawing_ && (state & gdSelected) && ((options_ & kgAlwaysShowSelection) || Focused()) &&
      !(options_ & kgRowSelect) && update_lock_ == 0) {
    canvas.Brush() = {clWindowFrame, bsSolid};
    canvas.FrameRect(rect);
  }
}

void TCustomKXGrid::Paint(TCanvas& canvas) {
  TCustomGrid::Paint(canvas);
  // After the cells, so the band covers whatever a row painted beneath it.
  if (footer_row_count_ > 0) DrawFooter(canvas);
}

void TCustomKXGrid::DrawFooter(TCanvas& canvas) {
  const TRect client = ClientRect();
  const int h = DefaultRowHeight();
  const TRect band{0, client.Bottom - footer_row_count_ * h, client.Right, client.Bottom - footer_row_count_ * h + h};
  canvas.FillRect(band, DarkenColor(clWhite, 3));
  int fixed_w = 0;
  for (int c = 0; c < FixedCols(); ++c) fixed_w += ColWidths(c) + ((Options() & goFixedVertLine) ? GridLineWidth() : 0);
  TRect cell{fixed_w, band.Top + 1, fixed_w, client.Bottom};
  // No cell runs under the record count: the first one starts after it.
  const int count_right = FooterCountRight();
  // One more than the fully visible columns, for the one cut off at the right edge.
  const int limit = VisibleColCount() + 1;
  for (int col = LeftCol(), n = 0; col < ColCount() && n < limit; ++col, ++n) {
    TColumn* c = ColumnOf(col - indicator_offset_);
    if (!c) break;
    if (cell.Left > client.Right) break;
    cell.Right = cell.Left + ColWidths(col);
    // A cell that ends under the count is skipped, and one that starts under it is cut. With the
    // count ending at 45, a cell from 21 to 101 is drawn from 45 to 101, which is the room
    // ShownColWidth allowed for.
    if (cell.Right > count_right)
      DrawCellText(Mirrored({std::max(cell.Left, count_right), cell.Top, cell.Right, cell.Bottom}), c);
    cell.Left = cell.Right;
  }
  // Fills the rest of the band to the right of the last column; without a column just the
  // background is painted.
  if (cell.Left < client.Right) DrawCellText(Mirrored({cell.Left, cell.Top, client.Right, cell.Bottom}), nullptr);
  if (count_right > 0) {
    const std::string count = std::to_string(FooterRecordCount());
    canvas.SetFont(Font());
    canvas.Font().SetColor(clBtnText);
    const TRect r{1, band.Top + 2, count_right, client.Bottom - 1};
    canvas.Brush() = {footer_color_, bsSolid};
    canvas.FillRect(r);
    canvas.Brush().Style = bsClear;
    canvas.TextOut(r.Left + 2, r.Top + 2, count);
  }
}

int TCustomKXGrid::FooterRecordCount() const {
  // The data set's count as it gives it, also while it inserts a row the grid does not show.
  TDataSet* ds = ActiveDataSet();
  return ds ? ds->RecordCount() : 0;
}

// Paints one footer cell: background, then a frame one pixel in and the text inside the frame. A
// column without a total gets the background alone.
void TCustomKXGrid::DrawCellText(const TRect& rect, TColumn* column) {
  TCanvas& canvas = *Canvas();
  canvas.FillRect(rect, footer_color_);
  if (!column || column->FooterText().empty()) return;
  TRect r = Inflate(rect, -1);
  canvas.SetFont(Font());
  canvas.Brush() = {clBtnShadow, bsSolid};
  canvas.FrameRect(r);
  r = Inflate(r, -1);
  canvas.Brush() = {footer_color_, bsClear};
  TField* f = column->Field();
  // Numbers stand at the right, other texts at the left, whatever alignment the column's data
  // cells use.
  const bool numeric = f && f->IsNumeric();
  canvas.DrawText(column->FooterText(), r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | (numeric ? DT_RIGHT : DT_LEFT));
}
