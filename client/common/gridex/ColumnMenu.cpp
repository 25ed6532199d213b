/*
 * Builds the two drop-down windows of the extended grid, the column menu and the memo editor, and
 * holds the grid methods that open them. ShowColumnMenu makes a menu for one field, and Open
 * copies that column's value list into a view of the menu's own, shown in a small inner grid. A
 * click on OK or on a sort or group button closes the menu first and then hands the choice to the
 * outer grid. The memo editor instead works on the grid's own dataset through a data link, so
 * typing reaches the field without waiting for OK. Both windows schedule their own deletion in
 * ClosedUp.
 */
#include "client/common/gridex/ColumnMenu.h"

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "client/common/controls/flat_editors.h"
#include "client/common/core/module_resources.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/gridex/PalDBGridFilters.h"
#include "client/common/paint/link_list.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/rtl/variant_ops.h"
#include "platform/vcl/memo.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

QImage Glyph(const char* name) {
  // Bytes that do not decode give a null image, which paintEvent skips, so the button then shows
  // its caption alone.
  const std::string_view bytes = FindModuleResource(ClientModuleInstance(), "PNG", name);
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
}

// The hourglass for the length of a scope.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// One chosen value matches a row's value: both null, or the same value.
bool SameValue(const Variant& a, const Variant& b) {
  // A null is kept apart from an empty text, which would otherwise compare equal as strings. Other
  // values compare by their text, so a number 5 matches a string "5".
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  return VarToStr(a) == VarToStr(b);
}

TRect ScreenRect() {
  QScreen* s = QGuiApplication::primaryScreen();
  // Right and bottom are one past the last pixel: a screen 1920 wide at 0 gives Right 1920, where
  // QRect::right() would say 1919. Without a screen a 1024 x 768 area stands in.
  QRect g = s ? s->geometry() : QRect(0, 0, 1024, 768);
  return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

}  // namespace

// --- the picture button ---------------------------------------------------------------------------

void TFilterButton::SetGlyph(const QImage& glyph) {
  glyph_ = glyph;
  Invalidate();
}

void TFilterButton::paintEvent(QPaintEvent*) {
  TCanvas canvas(this);
  canvas.Brush().Color = Color() == clNone ? clBtnFace : Color();
  canvas.FillRect(ClientRect());
  const TColor keep = canvas.Brush().Color;
  // The caption is drawn with a clear brush so that it brings no filled box of its own; the solid
  // fill is put back at the end.
  canvas.Brush().Style = bsClear;
  canvas.SetFont(font_);
  canvas.TextOut(20, 1, StripAccelerator(Caption()));
  if (!glyph_.isNull()) canvas.Draw(0, 0, glyph_);
  canvas.Brush().Style = bsSolid;
  canvas.Brush().Color = keep;
}

// --- the column menu ------------------------------------------------------------------------------

TColumnMenu::TColumnMenu(TDBGridEx* grid, TField* field) : TDropDownForm(grid), field_(field), grid_(grid) {
  // Everything the menu does later finds the column by this copy of the name, not through field_.
  // A null field leaves it empty.
  field_name_ = field ? field->FieldName() : std::string();
  SetColor(clBtnFace);
  setContentsMargins(3, 3, 3, 3);
  // The top-aligned controls stack in the order of their tops: each starts
  // below the one before, at its own height (a new window's default size
  // would otherwise push the others down and leave the list no room).
  int next_top = 0;
  // With the heights used below, the buttons start at 0, 18 and 36, the search box at 54 and the
  // spacer at 75, and the list fills what is left. The bounds are set before the alignment and the
  // parent, so the order is known when the controls are first laid out.
  auto stack = [&](TControl* c, int height) {
    c->SetBounds(0, next_top, Width(), height);
    next_top += height;
    c->SetAlign(alTop);
    c->SetParent(this);
  };
  auto button = [&](const char* caption, const char* glyph) {
    auto* b = new TFilterButton(this);
    b->SetCaption(caption);
    b->SetGlyph(Glyph(glyph));
    b->SetColor(clBtnFace);
    stack(b, 18);
    b->OnClick = [this](TControl* sender) { ButtonClick(sender); };
    return b;
  };
  asc_button_ = button("Ordena\xE7\xE3o Crescente", "ordc");
  desc_button_ = button("Ordena\xE7\xE3o Decrescente", "ordd");
  group_button_ = button("Agrupar por esta coluna", "ordd");
  search_edit_ = new TFlatEdit(this);
  search_edit_->SetPlaceholderText("Pesquisar");
  stack(search_edit_, 21);
  search_edit_->OnChange = [this](TControl*) { Search(search_edit_->Text()); };
  auto* spacer = new TLabel(this);
  spacer->SetAutoSize(false);
  spacer->SetCaption("");
  stack(spacer, 5);
  links_ = new TLinkList(this);
  links_->SetAlign(alBottom);
  links_->SetParent(this);
  TLink* ok = links_->Links().Add();
  ok->SetCaption("OK");
  ok->OnClick = [this](TLink*) { OkClick(); };
  TLink* cancel = links_->Links().Add();
  cancel->SetCaption("Cancelar");
  cancel->OnClick = [this](TLink*) { CancelClick(); };
  links_->SetAutoSize(true);

  // The view is declared before source_ in the class, so the source that points to it is destroyed
  // first.
  values_ = std::make_unique<TorvMethodView>();
  source_ = std::make_unique<TDataSource>(values_.get());
  list_ = new TDBGridEx(this);
  list_->SetBorderStyle(bsNone);
  // The selected rows of this multi-select grid are the ticked values; SelectRows sets them and
  // OkClick reads them.
  list_->SetOptions((TDBGridEx::kDefaultOptions & ~TDBGridEx::dgeTitles) | TDBGridEx::dgeMultiSelect);
  list_->NoCustomCFG = true;
  list_->SetAlign(alClient);
  list_->SetParent(this);
  list_->SetDataSource(source_.get());
}

TColumnMenu::~TColumnMenu() {
  list_->SetDataSource(nullptr);  // the list goes with the owned controls, after the view
  BeginDestroy();
}

void TColumnMenu::Open() {
  TWaitCursor wait;
  TFilterItem* item = grid_ ? grid_->Filters().GetColumnValueList(field_name_) : nullptr;
  TorvRecordset* list = item ? item->ValueList.get() : nullptr;
  // The menu walks and repositions its own copy, apart from the filter item's list. Without a list
  // the view still gets a recordset, with nothing assigned to it.
  auto copy = TorvRecordset::CreateOnStream(new TMemoryStream, false);
  if (list) copy->Assign(list, false, true);
  values_->AssignRecordset(std::move(copy));
  values_->Open();
  list_->Columns().RebuildColumns();
  // Only the column's own values are listed.
  for (int i = list_->Columns().Count() - 1; i >= 0; --i)
    if (!SameText(list_->Columns()[i]->FieldName(), field_name_)) list_->Columns().Delete(i);
  // This comes after the view is opened, because SelectRows does nothing on an inactive one.
  // Without a filter item the empty vector just clears the ticks.
  SelectRows(item ? item->Values : std::vector<Variant>{});
}

Variant TColumnMenu::CurrentValue() const {
  TField* f = values_->FindField(field_name_);
  return f ? f->Value() : Variant::Null();
}

void TColumnMenu::SelectRows(const std::vector<Variant>& values) {
  if (!values_->Active()) return;
  TBookmarkList& rows = list_->SelectedRows();
  rows.Clear();
  values_->DisableControls();
  // Runs when the function ends, after the last First, so the inner grid catches up once and on
  // the first row instead of following the whole walk.
  TScopeExit enable([this] { values_->EnableControls(); });
  for (values_->First(); !values_->Eof(); values_->Next()) {
    const Variant v = CurrentValue();
    if (std::any_of(values.begin(), values.end(), [&](const Variant& x) { return SameValue(x, v); }))
      rows.SetCurrentRowSelected(true);
  }
  values_->First();
}

void TColumnMenu::OkClick() {
  std::vector<Variant> chosen;
  TBookmarkList& rows = list_->SelectedRows();
  // Ticking everything means no restriction, so the loop is skipped and `chosen` stays empty, just
  // as when nothing is ticked. With 5 values, 2 ticks give a filter of two values, while 0 or 5
  // ticks clear the filter below.
  if (values_->Active() && rows.Count() < values_->RecordCount()) {
    const TBookmark keep = values_->GetBookmark();
    values_->DisableControls();
    TScopeExit enable([this] { values_->EnableControls(); });
    for (int i = 0; i < rows.Count(); ++i) {
      if (!values_->BookmarkValid(rows.Items(i))) continue;
      values_->GotoBookmark(rows.Items(i));
      chosen.push_back(CurrentValue());
    }
    if (!keep.empty() && values_->BookmarkValid(keep)) values_->GotoBookmark(keep);
  }
  // Closing schedules this menu's deletion, so the grid and the name are copied first and the rest
  // works on the copies.
  TDBGridEx* grid = grid_;
  const std::string name = field_name_;
  CloseUp();
  if (!grid) return;
  if (chosen.empty()) grid->ClearColumnFilter(name);
  else grid->SetColumnFilter(name, chosen);
}

void TColumnMenu::CancelClick() { CloseUp(); }

void TColumnMenu::ButtonClick(TControl* sender) {
  TDBGridEx* grid = grid_;
  const std::string name = field_name_;
  CloseUp();
  if (!grid) return;
  // The sender can still be compared with the button members after CloseUp, because deleteLater
  // leaves the object alive until control is back in the event loop. The flag of SetColumnSort is
  // true for descending.
  if (sender == asc_button_) grid->SetColumnSort(name, false);
  else if (sender == desc_button_) grid->SetColumnSort(name, true);
  else if (sender == group_button_) grid->GroupByColumn(name);
}

// Moves the current row and leaves the ticks alone. Each change of the text searches again from
// the top: with Ana, Bruno and Beatriz listed, "b" stops at Bruno and "be" goes on to Beatriz.
void TColumnMenu::Search(const std::string& text) {
  if (!values_->Active() || text.empty()) return;
  const TBookmark keep = values_->GetBookmark();
  values_->DisableControls();
  bool found = false;
  {
    TScopeExit enable([this] { values_->EnableControls(); });
    for (values_->First(); !values_->Eof(); values_->Next()) {
      TField* f = values_->FindField(field_name_);
      // The search compares the field's display text, whereas the filter is built from its value.
      const std::string value = f ? f->Text() : std::string();
      if (value.size() >= text.size() && SameText(value.substr(0, text.size()), text)) {
        found = true;
        break;
      }
    }
    // A failed search has run to the end of the list, so the row that was current before is
    // restored.
    if (!found && !keep.empty() && values_->BookmarkValid(keep)) values_->GotoBookmark(keep);
  }
}

void TColumnMenu::resizeEvent(QResizeEvent* e) {
  TDropDownForm::resizeEvent(e);
  // A resize can arrive while the constructor is still running, before the list exists, or before
  // Open has given it columns.
  if (!list_ || list_->Columns().Count() == 0) return;
  int total = 0;
  for (int i = 0; i < list_->Columns().Count(); ++i) total += list_->Columns()[i]->Width();
  const int room = list_->ClientRect().Width() - 20;  // the client area leaves out a scroll bar shown
  // A single column 120 wide in a client area of 220 is widened to 200; one already 200 or wider
  // keeps its width.
  if (total < room) list_->Columns()[list_->Columns().Count() - 1]->SetWidth(room);
}

void TColumnMenu::ClosedUp() {
  // grid_ is null when ShowColumnMenu is replacing this menu, and a grid being destroyed must not
  // be called back.
  if (grid_ && !grid_->Destroying()) grid_->ColumnMenuClosed();
  // Deletion is deferred because closing can start inside a click handler of one of the menu's own
  // controls.
  deleteLater();
}

// --- the memo editor ------------------------------------------------------------------------------

// A memo that shows its field and writes what is typed into it.
class TGridMemo : public TMemo {
public:
  explicit TGridMemo(TComponent* owner) : TMemo(owner) {
    link.OnDataChange = [this](TFieldDataLink*) {
      // The flag tells Change that the text comes from the field, so that loading a record does
      // not put the dataset into edit mode.
      loading_ = true;
      TField* f = link.Field();
      SetText(f ? f->AsString() : std::string());
      loading_ = false;
    };
    link.OnUpdateData = [this](TFieldDataLink*) {
      if (TField* f = link.Field()) f->SetAsString(Text());
    };
  }
  TFieldDataLink link;

protected:
  void Change() override {
    TMemo::Change();
    if (loading_) return;
    // The text is taken before Edit, since entering edit mode can fire OnDataChange and reload the
    // memo with the field's old value. If editing is refused, nothing is written.
    const std::string typed = Text();
    if (!link.Editing() && !link.Edit()) return;
    link.Modified();
    if (TField* f = link.Field(); f && f->AsString() != typed) f->SetAsString(typed);
  }

private:
  bool loading_ = false;
};

TMemoEdit::TMemoEdit(TDBGridEx* grid, TField* field) : TDropDownForm(grid) {
  resize(300, 150);
  panel_ = new TWinControl(this);
  panel_->SetHeight(25);
  panel_->SetAlign(alBottom);
  panel_->SetParent(this);
  ok_ = new TLinkButton(panel_);
  ok_->SetCaption("OK");
  ok_->SetParent(panel_);
  // In a panel 300 wide and 25 high the button runs from x 240 to 298 and is 19 high.
  ok_->SetBounds(panel_->Width() - 58 - 2, 3, 58, panel_->Height() - 6);
  ok_->OnClick = [this](TControl*) { CloseUp(); };
  panel_->OnAlignPosition = nullptr;
  memo_ = new TGridMemo(this);
  memo_->SetAlign(alClient);
  memo_->SetParent(this);
  if (field && field->DataSet()) {
    // A second source on the grid's own dataset, so the memo follows the same current record.
    // Without a field or dataset the memo stays unlinked.
    source_ = std::make_unique<TDataSource>(field->DataSet());
    memo_->link.SetDataSource(source_.get());
    memo_->link.SetFieldName(field->FieldName());
  }
}

TMemoEdit::~TMemoEdit() {
  // The memo is an owned control and outlives source_, so its link has to let go of the source
  // first.
  memo_->link.SetDataSource(nullptr);
  BeginDestroy();
}

TCustomMemo* TMemoEdit::Memo() const { return memo_; }

// On a 1024 x 768 screen, a 300 x 150 editor for a cell from (800, 700) to (900, 720) starts at
// (800, 720). 870 passes the bottom, so Y becomes 550; 1100 passes the right edge, so X becomes
// 600.
TPoint TMemoEdit::Place(const TRect& cell, int w, int h, const TRect& screen) {
  TPoint p{cell.Left, cell.Bottom};
  if (p.Y + h > screen.Bottom) p.Y = cell.Top - h;
  if (p.X + w > screen.Right) p.X = cell.Right - w;
  return p;
}

void TMemoEdit::ClosedUp() { deleteLater(); }

void TDBGridEx::ShowMemoEditor(const TRect& cell) {
  TField* field = SelectedField();
  if (!field) return;
  auto* editor = new TMemoEdit(this, field);
  const TPoint top_left = ClientToScreen({cell.Left, cell.Top});
  // Place compares with the screen's edges, so the cell is first moved from client to screen
  // coordinates.
  const TRect on_screen{top_left.X, top_left.Y, top_left.X + cell.Width(), top_left.Y + cell.Height()};
  const TPoint at = TMemoEdit::Place(on_screen, editor->width(), editor->height(), ScreenRect());
  editor->DropDownAt(ParentForm(), at.X, at.Y);
}

// The grid's column menu: one at a time, under the title's drop button.
void TDBGridEx::ShowColumnMenu(int col) {
  // `col` counts the indicator column too: with an offset of 1, grid column 3 is data column 2.
  TColumn* column = ColumnOf(col - IndicatorOffset());
  TField* field = column ? column->Field() : nullptr;
  TorvCustomMethodView* view = View();
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  // The menu needs a grid without the editing option and a plain field that the recordset itself
  // holds; a field found in the view alone is refused.
  const bool allowed = !(Options() & dgeEditing) && field && !field->IsBlob() &&
                       field->DataType() != TFieldType::ftDataSet && rs && rs->FieldIndex(field->FieldName()) >= 0;
  // Counts down because deleting a menu takes it out of the grid's component list.
  for (int i = ComponentCount() - 1; i >= 0; --i)
    if (auto* open = dynamic_cast<TColumnMenu*>(Component(i))) {
      open->grid_ = nullptr;  // its closing is not this menu's
      delete open;
    }
  if (!allowed) {
    // The menus deleted above were cut off from the grid, so it is told here that none is open.
    ColumnMenuClosed();
    return;
  }
  menu_col_ = col;
  InvalidateTitle(col);
  auto* menu = new TColumnMenu(this, field);
  menu->SetColor(clBtnFace);
  // The values are loaded before the window drops down, so it appears already filled.
  menu->Open();
  const TRect button = DropButtonRect(CellRect(col, 0));
  const TPoint at = ClientToScreen({button.Left + 2, button.Top});
  const TRect anchor{at.X, at.Y, at.X + button.Width(), at.Y + button.Height()};
  const TRect screen = ScreenRect();
  // The menu is at least 200 wide, so a column of 120 still gets 200, and the height passed is
  // half the screen's, 540 on a screen of 1080.
  menu->DropDown(ParentForm(), anchor, std::max(column->Width(), 200), screen.Height() / 2);
}
