// The columns of the data-aware grid and their titles: attributes that follow
// a default (from the grid or the field) until they are set.
#include <algorithm>

#include <QFontMetrics>

#include "client/common/grids/kxDBGrids.h"
#include "platform/vcl/menus.h"

// What a canvas with that font measures (its metrics come from the font
// alone), without making an image and a painter for every text.
int TextWidthIn(const TFont& font, std::string_view text) {
  return QFontMetrics(font.ToQFont()).horizontalAdvance(ToQString(text));
}

// ---------------------------------------------------------------- title

std::string TColumnTitle::Caption() const {
  // The assigned bit decides, not the stored text: while cvTitleCaption is clear the caption is
  // worked out again on each call, so a change in the field or the field name shows at once. The
  // other attributes with an assigned bit work the same way.
  return (column_->assigned_ & cvTitleCaption) ? caption_ : DefaultCaption();
}

void TColumnTitle::SetCaption(std::string_view value) {
  TCustomKXGrid* grid = column_->Grid();
  // A generated column of an open grid names its field instead.
  if (!column_->IsStored() && grid && grid->DataLink()->Active() && column_->Field()) {
    // The text goes into the field because generated columns are made again from the fields, which
    // would lose a caption kept here. cvTitleCaption stays clear, so Caption goes on reading the
    // field's display name.
    column_->Field()->SetDisplayLabel(std::string(value));
    column_->Changed(false);
    return;
  }
  // An equal value is skipped only when it was set before. Setting a caption that happens to match
  // the default still sets the bit, and from then on the caption no longer follows the field.
  if ((column_->assigned_ & cvTitleCaption) && caption_ == value) return;
  caption_ = value;
  column_->assigned_ |= cvTitleCaption;
  column_->Changed(false);
}

TFont TColumnTitle::Font() const { return (column_->assigned_ & cvTitleFont) ? font_ : DefaultFont(); }

void TColumnTitle::SetFont(const TFont& value) {
  font_ = value;
  column_->assigned_ |= cvTitleFont;
  column_->Changed(false);
}

TColor TColumnTitle::Color() const { return (column_->assigned_ & cvTitleColor) ? color_ : DefaultColor(); }

void TColumnTitle::SetColor(TColor value) {
  if ((column_->assigned_ & cvTitleColor) && color_ == value) return;
  color_ = value;
  column_->assigned_ |= cvTitleColor;
  column_->Changed(false);
}

TAlignment TColumnTitle::Alignment() const {
  return (column_->assigned_ & cvTitleAlignment) ? alignment_ : DefaultAlignment();
}

void TColumnTitle::SetAlignment(TAlignment value) {
  if ((column_->assigned_ & cvTitleAlignment) && alignment_ == value) return;
  alignment_ = value;
  column_->assigned_ |= cvTitleAlignment;
  column_->Changed(false);
}

std::string TColumnTitle::DefaultCaption() const {
  TField* f = column_->Field();
  return f ? f->DisplayName() : column_->FieldName();
}

TColor TColumnTitle::DefaultColor() const {
  TCustomKXGrid* grid = column_->Grid();
  return grid ? grid->FixedColor() : clBtnFace;
}

TFont TColumnTitle::DefaultFont() const {
  TCustomKXGrid* grid = column_->Grid();
  // Without a grid there is no title font to follow, so the title takes the font of its own
  // column.
  return grid ? grid->TitleFont() : column_->Font();
}

void TColumnTitle::RestoreDefaults() {
  // Only the title's bits are cleared. The old colour and alignment stay in their members but
  // cannot be read through the getters until they are set again. Nothing is repainted here;
  // TColumn::RestoreDefaults does that once it has reset the rest.
  column_->assigned_ &= ~(cvTitleColor | cvTitleCaption | cvTitleAlignment | cvTitleFont);
  caption_.clear();
  font_ = DefaultFont();
}

// Attributes the source never set are left alone, so this title keeps its own settings for them.
// The caption goes through SetCaption, so on a generated column of an open grid it renames the
// field.
void TColumnTitle::Assign(const TColumnTitle& source) {
  const TColumnValues a = source.column_->assigned_;
  if (a & cvTitleAlignment) SetAlignment(source.alignment_);
  if (a & cvTitleColor) SetColor(source.color_);
  if (a & cvTitleCaption) SetCaption(source.caption_);
  if (a & cvTitleFont) SetFont(source.font_);
}

// ---------------------------------------------------------------- column

TColumn::TColumn(TKXGridColumns* collection) : collection_(collection) {
  title_.reset(CreateTitle());
  font_ = DefaultFont();
}

TColumn::~TColumn() = default;

TCustomKXGrid* TColumn::Grid() const { return collection_ ? collection_->Grid() : nullptr; }

int TColumn::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

void TColumn::SetIndex(int value) {
  if (!collection_) return;
  const int from = Index();
  if (from < 0 || value == from || value < 0 || value >= collection_->Count()) return;
  TCustomKXGrid* grid = Grid();
  // Holds the layout back over both moves, the field's and the column's, so that columns are not
  // laid out between them with the two orders in disagreement.
  if (grid) grid->BeginLayout();
  // Generated columns are made again from the fields' order at every layout:
  // the field moves to the place of the field of the column now there, so
  // the move survives the next layout.
  if (!IsStored() && grid && grid->DataLink()->Active()) {
    TField* mine = Field();
    TField* there = collection_->Items(value)->Field();
    if (mine && there && mine != there && mine->DataSet() == there->DataSet()) mine->SetIndex(there->Index());
  }
  // The position is looked up afresh instead of reusing the earlier one, in case moving the field
  // has already moved the column. If it is at its target by now, or no longer in the collection,
  // nothing is left to do.
  if (const int now = Index(); now >= 0 && now != value) collection_->MoveItem(now, value);
  if (grid) grid->EndLayout();
}

std::string TColumn::DisplayName() const { return field_name_.empty() ? "TColumn" : field_name_; }

// Only a found field is cached; a failed lookup is tried again on the next call, so a column named
// before its data set opens gets its field later.
TField* TColumn::Field() {
  TCustomKXGrid* grid = Grid();
  if (!field_ && !field_name_.empty() && grid && grid->DataLink()->DataSet()) {
    TDataSet* ds = grid->DataLink()->DataSet();
    // Default fields exist only while the data set is open, so a closed set is searched only when
    // its fields were defined by the program.
    if (ds->Active() || !ds->DefaultFields()) field_ = ds->FindField(field_name_);
  }
  return field_;
}

void TColumn::SetField(TField* value) {
  if (field_ == value) return;
  field_ = value;
  if (value) {
    // A stored column whose field is set to null keeps its field name, so the next call of Field
    // looks the field up again. A generated column has nothing of its own to keep and loses both
    // name and attributes.
    field_name_ = value->FullName();
  } else if (!IsStored()) {
    field_name_.clear();
    RestoreDefaults();
  }
  Changed(true);
}

void TColumn::SetFieldName(std::string_view value) {
  field_name_ = value;
  // The cached field belongs to the old name and has to go first. If the grid is loading or
  // inactive, or the name is unknown, it stays null and Field searches for it later.
  field_ = nullptr;
  TCustomKXGrid* grid = Grid();
  if (grid && !grid->Loading() && grid->DataLink()->Active()) {
    TField* f = grid->DataLink()->DataSet()->FindField(field_name_);
    if (f) field_ = f;
  }
  Changed(true);
}

TColor TColumn::Color() const { return (assigned_ & cvColor) ? color_ : DefaultColor(); }

void TColumn::SetColor(TColor value) {
  if ((assigned_ & cvColor) && color_ == value) return;
  color_ = value;
  assigned_ |= cvColor;
  Changed(false);
}

TColor TColumn::DefaultColor() const {
  TCustomKXGrid* grid = Grid();
  return grid ? grid->Color() : clWindow;
}

TFont TColumn::Font() const { return (assigned_ & cvFont) ? font_ : DefaultFont(); }

void TColumn::SetFont(const TFont& value) {
  font_ = value;
  assigned_ |= cvFont;
  Changed(false);
}

TFont TColumn::DefaultFont() const {
  TCustomKXGrid* grid = Grid();
  return grid ? grid->Font() : font_;
}

TAlignment TColumn::Alignment() { return (assigned_ & cvAlignment) ? alignment_ : DefaultAlignment(); }

void TColumn::SetAlignment(TAlignment value) {
  // Our fields carry no alignment of their own: the column keeps it.
  if ((assigned_ & cvAlignment) && alignment_ == value) return;
  alignment_ = value;
  assigned_ |= cvAlignment;
  Changed(false);
}

TAlignment TColumn::DefaultAlignment() {
  TField* f = Field();
  return f && f->IsNumeric() ? taRightJustify : taLeftJustify;
}

bool TColumn::ReadOnly() { return (assigned_ & cvReadOnly) ? read_only_ : DefaultReadOnly(); }

void TColumn::SetReadOnly(bool value) {
  TCustomKXGrid* grid = Grid();
  if (!IsStored() && grid && grid->DataLink()->Active() && Field()) {
    // As with the caption, the setting is kept in the field and the column's bit stays clear;
    // DefaultReadOnly reads it back from there.
    Field()->ReadOnly = value;
    Changed(false);
    return;
  }
  if ((assigned_ & cvReadOnly) && read_only_ == value) return;
  read_only_ = value;
  assigned_ |= cvReadOnly;
  Changed(false);
}

bool TColumn::DefaultReadOnly() {
  TCustomKXGrid* grid = Grid();
  // A read-only grid outranks the field's own setting. ReadOnly comes here only while cvReadOnly
  // is clear.
  if (grid && grid->ReadOnly()) return true;
  TField* f = Field();
  return f ? f->ReadOnly : false;
}

void TColumn::SetImeMode(int value) {
  if ((assigned_ & cvImeMode) && ime_mode_ == value) return;
  ime_mode_ = value;
  assigned_ |= cvImeMode;
  Changed(false);
}

void TColumn::SetImeName(std::string_view value) {
  if ((assigned_ & cvImeName) && ime_name_ == value) return;
  ime_name_ = value;
  assigned_ |= cvImeName;
  Changed(false);
}

int TColumn::DefaultImeMode() const { return ime_mode_; }
std::string TColumn::DefaultImeName() const { return ime_name_; }

int TColumn::Width() {
  // A hidden column reports 0 but its stored width is untouched, so it gets its former width back
  // when shown again.
  if (!Showing()) return 0;
  return (assigned_ & cvWidth) ? width_ : DefaultWidth();
}

int TColumn::DefaultWidth() {
  TCustomKXGrid* grid = Grid();
  if (!grid) return 64;
  TField* f = Field();
  if (!f) return grid->DefaultColWidth();
  // The platform's text has no overhang: the digit width alone counts.
  int w = f->DisplayWidth() * TextWidthIn(Font(), "0") + 4;
  // The title can only widen the column. With a display width of 10, digits 7 pixels wide and a
  // caption of 60 pixels, the data needs 10 * 7 + 4 = 74 and the title 60 + 22 = 82, so the result
  // is 82.
  if (grid->GridOptions() & kgTitles) w = std::max(w, TextWidthIn(title_->Font(), title_->Caption()) + 22);
  return w;
}

void TColumn::SetWidth(int value) {
  if (value == -1) return;
  TCustomKXGrid* grid = Grid();
  if (!IsStored() && grid && Field()) {
    // A generated column keeps its width in its field's display width.
    const int avg = std::max(1, TextWidthIn(Font(), "0"));
    // Turns pixels back into characters, rounding to about the nearest, with at least one
    // character. With 7-pixel digits, 74 gives (74 + 3 - 3) / 7 = 10, which DefaultWidth turns
    // into 74 again; 80 gives 11, which comes back as 81.
    Field()->SetDisplayWidth(std::max(1, (value + avg / 2 - 3) / avg));
    if (!(assigned_ & cvWidth) && grid->layout_from_data_set_) {
      Changed(false);
      return;
    }
  }
  // DefaultWidth already reflects the display width stored above. A width it reproduces needs no
  // bit and goes on following the field; one it misses, such as 80 against 81, is kept as an
  // assigned width.
  if (!(assigned_ & cvWidth) && value == DefaultWidth()) return;
  if ((assigned_ & cvWidth) && width_ == value) return;
  width_ = value;
  assigned_ |= cvWidth;
  Changed(false);
}

// Reading creates the list, and HasPickList is true from then on even if it stays empty. Ask
// HasPickList first when only testing for one.
TStringList& TColumn::PickList() {
  if (!pick_list_) pick_list_ = std::make_unique<TStringList>();
  return *pick_list_;
}

void TColumn::SetPopupMenu(TPopupMenu* value) {
  popup_menu_ = value;
  // The column keeps a bare pointer to a menu it does not own, so the grid asks to be told when
  // that menu is destroyed.
  if (value && Grid()) Grid()->FreeNotification(value);
}

void TColumn::SetButtonStyle(TColumnButtonStyle value) {
  if (value == button_style_) return;
  button_style_ = value;
  Changed(false);
}

void TColumn::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  // Showing or hiding changes the set of columns on screen, so repainting this one would not be
  // enough.
  Changed(true);
}

void TColumn::SetExpanded(bool value) {
  // Only object fields expand, and ours are flat.
  if (value || !expanded_) return;
  expanded_ = value;
  Changed(true);
}

void TColumn::SetFooterText(std::string_view value) {
  footer_text_ = value;
  if (!Grid()) return;
  // Widths come before the repaint, since a longer text may need a wider column to fit its footer
  // cell.
  Grid()->FitFooterWidths();
  Grid()->Invalidate();
}

void TColumn::SetFooterMask(std::string_view value) {
  footer_mask_ = value;
  if (Grid()) Grid()->Invalidate();
}

void TColumn::RestoreDefaults() {
  // Must be read before the bits are cleared: losing an assigned font calls for a full layout,
  // while the other attributes need only a repaint of this column.
  const bool font_assigned = assigned_ & cvFont;
  title_->RestoreDefaults();
  assigned_ = 0;
  font_ = DefaultFont();
  pick_list_.reset();
  button_style_ = cbsAuto;
  Changed(font_assigned);
}

void TColumn::Assign(TColumn& source) {
  if (&source == this) return;
  if (collection_) collection_->BeginUpdate();
  // The field comes first because some setters below, such as those for width and read-only on a
  // generated column, write into the field the column has at that moment.
  SetFieldName(source.field_name_);
  const TColumnValues a = source.assigned_;
  if (a & cvColor) SetColor(source.color_);
  if (a & cvWidth) SetWidth(source.width_);
  if (a & cvFont) SetFont(source.font_);
  if (a & cvImeMode) SetImeMode(source.ime_mode_);
  if (a & cvImeName) SetImeName(source.ime_name_);
  if (a & cvAlignment) SetAlignment(source.alignment_);
  if (a & cvReadOnly) SetReadOnly(source.read_only_);
  title_->Assign(*source.title_);
  drop_down_rows_ = source.drop_down_rows_;
  button_style_ = source.button_style_;
  // The list's contents are copied, so the two columns can be edited independently afterwards.
  if (source.pick_list_) PickList() = *source.pick_list_;
  else pick_list_.reset();
  popup_menu_ = source.popup_menu_;
  visible_ = source.visible_;
  expanded_ = source.expanded_;
  // The members written directly above do not call Changed; they rely on the full update that the
  // outermost EndUpdate makes.
  if (collection_) collection_->EndUpdate();
}

void TColumn::Changed(bool all_items) {
  if (collection_) collection_->Update(all_items ? nullptr : this);
}

// ---------------------------------------------------------------- collection

TKXGridColumns::TKXGridColumns(TCustomKXGrid* grid, TColumnClass item_class)
    : grid_(grid), item_class_(std::move(item_class)) {}

TKXGridColumns::~TKXGridColumns() {
  // Columns ask the collection while they go: empty it first.
  auto items = std::move(items_);
  // By now items_ is empty, so a column that asks while being destroyed finds a count of 0 and an
  // index of -1, never a half-destroyed neighbour.
  items.clear();
}

TColumn* TKXGridColumns::Add() {
  // The collection owns the new column; callers get a plain pointer that is valid until the column
  // is deleted or the collection cleared.
  TColumn* c = item_class_ ? item_class_(this) : new TColumn(this);
  items_.emplace_back(c);
  Update(nullptr);
  return c;
}

void TKXGridColumns::Clear() {
  if (items_.empty()) return;
  BeginUpdate();
  auto items = std::move(items_);
  items_.clear();
  items.clear();
  EndUpdate();
}

void TKXGridColumns::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  // Taken out of the list before it is destroyed, so the indexes are consistent again by the time
  // its destructor runs.
  std::unique_ptr<TColumn> gone = std::move(items_[index]);
  items_.erase(items_.begin() + index);
  gone.reset();
  Update(nullptr);
}

void TKXGridColumns::Assign(TKXGridColumns& source) {
  if (&source == this) return;
  BeginUpdate();
  // Clear has its own BeginUpdate and EndUpdate, but the count only falls from 2 to 1 there, so no
  // layout runs on the empty collection. The same holds for the Assign of each column below.
  Clear();
  for (auto& c : source.items_) Add()->Assign(*c);
  EndUpdate();
}

TKXGridColumnsState TKXGridColumns::State() const {
  return !items_.empty() && items_.front()->IsStored() ? TKXGridColumnsState::csCustomized
                                                        : TKXGridColumnsState::csDefault;
}

// Rebuilding makes stored columns, which is what turns the state to customised. Without a data
// set, or with one that has no fields, the collection stays in the default state.
void TKXGridColumns::SetState(TKXGridColumnsState value) {
  if (value == State()) return;
  if (value == TKXGridColumnsState::csDefault)
    Clear();
  else
    RebuildColumns();
}

void TKXGridColumns::RebuildColumns() {
  if (!grid_ || !grid_->DataSource() || !grid_->DataSource()->DataSet()) return;
  TDataSet* ds = grid_->DataSource()->DataSet();
  grid_->BeginLayout();
  Clear();
  // Our fields are flat: no child fields follow their parents.
  for (int i = 0; i < ds->FieldCount(); ++i) Add()->SetFieldName(ds->Fields(i)->FullName());
  // Called inside the layout bracket, so what the handler changes in the new columns is laid out
  // together with the rebuild.
  if (grid_->OnColumnsRebuilt) grid_->OnColumnsRebuilt(grid_);
  grid_->EndLayout();
}

int TKXGridColumns::IndexOfFieldName(std::string_view name) const {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (int i = 0; i < Count(); ++i) {
    const std::string& f = items_[i]->FieldName();
    // The lengths are compared first because std::equal reads as many characters from name as the
    // field name has.
    if (f.size() == name.size() &&
        std::equal(f.begin(), f.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
      return i;
  }
  return -1;
}

void TKXGridColumns::EndUpdate() {
  if (--update_count_ <= 0) {
    // An EndUpdate without its BeginUpdate cannot drive the count below zero, which would
    // otherwise make a later BeginUpdate fail to hold updates back.
    update_count_ = 0;
    Update(nullptr);
  }
}

void TKXGridColumns::Update(TColumn* item) {
  // Changes dropped here are not remembered. After a BeginUpdate that is enough, because the last
  // EndUpdate always asks for a full layout.
  if (update_count_ > 0 || !grid_ || grid_->Loading() || grid_->Destroying()) return;
  if (!item) {
    grid_->LayoutChanged();
    return;
  }
  // Grid columns count the indicator column too: with an offset of 1, the item at index 2 is grid
  // column 3.
  const int col = IndexOf(item) + grid_->IndicatorOffset();
  if (col >= 0 && col < grid_->ColCount()) {
    grid_->InvalidateCol(col);
    // Uses ShownColWidth rather than the column's own width, so that the footer text still fits
    // after the change.
    grid_->SetColWidths(col, grid_->ShownColWidth(col - grid_->IndicatorOffset()));
  }
}

void TKXGridColumns::MoveItem(int from, int to) {
  std::unique_ptr<TColumn> c = std::move(items_[from]);
  items_.erase(items_.begin() + from);
  // The target is the index after removal, so the column ends exactly there: moving A from 0 to 2
  // in A B C D leaves B C D, then gives B C A D. Neither index is checked here; SetIndex does that
  // before calling.
  items_.insert(items_.begin() + to, std::move(c));
  Update(nullptr);
}

int TKXGridColumns::IndexOf(const TColumn* c) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[i].get() == c) return i;
  return -1;
}
