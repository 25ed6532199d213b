/*
 * Edits a nested rowset field inside a form, either as a frame over its rows with a strip of
 * navigator buttons, or as one button that hands the field to the installed record editor runner.
 * The frame owns a record view fed by the master's data source; once source and field name are
 * both set, the view opens and becomes the frame's view. Changes of row come back through the
 * events wired in the constructor, which refresh the position text and the navigator's visibility.
 * DoExit and ApplyChanges post the rows to the master. The factories at the end pass on the outer
 * frame's events before they attach any data.
 */
#include "client/common/frame/rowset_frame.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>

#include "client/common/core/module_resources.h"
#include "client/common/frame/fill_method.h"
#include "client/common/frame/linked_params.h"
#include "client/common/paint/buffered_control.h"
#include "client/common/views/orvRecordView.h"
#include "platform/win/debug_output.h"
#include "server/common/catalogue/orvMacroCaption.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

// The smallest width of the dock; UpdatePosition widens it when the position text needs more room.
constexpr int kDockWidth = 25;
// Indexed by button tag, like the names below. The \xF3 is a single-byte o with acute accent, not
// UTF-8, so the text passes through ToQString on its way to Qt.
const char* const kNavigatorCaptions[4] = {"Anterior", "Pr\xF3ximo", "Inserir", "Apagar"};
// Names by which a script or a test finds the buttons.
const char* const kNavigatorNames[4] = {"NavPrior", "NavNext", "NavAppend", "NavDelete"};
// The comparison includes the alpha byte, so only fully opaque pixels of exactly this colour are
// cleared.
constexpr QRgb kMaskColor = 0xFFFF00FF;  // clFuchsia

// A picture of the plug-in's resources; with `masked`, its fuchsia pixels
// become transparent, as a bitmap with a mask colour is drawn.
QImage LoadModuleImage(const char* name, bool masked) {
  std::string_view bytes = FindModuleResource(ClientModuleInstance(), "PNG", name);
  QImage image;
  // A missing or unreadable picture yields a null image of size 0 x 0, not an error; the buttons
  // then paint without a glyph.
  if (bytes.empty() || !image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size())))
    return image;
  // The mask loop reads each scan line as 32-bit pixels and needs an alpha channel to clear, so
  // the format is fixed first.
  image = image.convertToFormat(QImage::Format_ARGB32);
  if (masked)
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x)
        if (line[x] == kMaskColor) line[x] = 0;
    }
  return image;
}

}  // namespace

// --- TNavigatorButton ---------------------------------------------------------------------

const QImage& TNavigatorButton::Glyph(int tag) {
  // Loaded on the first call and then kept for the rest of the program.
  static const QImage images[4] = {LoadModuleImage("FRAME_BUTTON1", true), LoadModuleImage("FRAME_BUTTON2", true),
                                   LoadModuleImage("FRAME_BUTTON3", true), LoadModuleImage("FRAME_BUTTON4", true)};
  // The mask keeps the index inside the array: tag 4 would give picture 0.
  return images[tag & 3];
}

TNavigatorButton::TNavigatorButton(TComponent* owner) : TWinControl(owner) {
  SetTabStop(false);
  // Reached by the frame's walk, never by a click.
  setFocusPolicy(Qt::NoFocus);
}

void TNavigatorButton::paintEvent(QPaintEvent*) {
  // An exception must not travel through Qt's event dispatch, so a failed paint is only logged.
  try {
    TCanvas canvas(this);
    TRect r{0, 0, Width(), Height()};
    canvas.Brush().Color = clBtnFace;
    canvas.FillRect(r);
    const QImage& glyph = Glyph(Tag);
    // Centres the picture: 10 pixels in a 16-pixel button start at (16 - 10) / 2 = 3.
    canvas.Draw((r.Width() - glyph.width()) / 2, (r.Height() - glyph.height()) / 2, glyph);
    if (hasFocus()) {
      canvas.Brush().Color = clBlack;
      canvas.FrameRect(r);
    }
  } catch (...) {
    OutputDroppedException("Rowset frame button paint");
  }
}

void TNavigatorButton::KeyDown(uint16_t& key, TShiftState shift) {
  // The button sits on the dock and the dock on the frame, hence two parents up. Anywhere else the
  // cast gives null and Tab goes to the base class.
  auto* frame = dynamic_cast<TRowsetFrame*>(Parent() ? Parent()->Parent() : nullptr);
  if ((key == VK_SPACE || key == VK_RETURN) && !(shift & (ssCtrl | ssAlt))) {
    // A zeroed key counts as consumed, so nothing after this handler acts on it again.
    key = 0;
    Click();
    return;
  }
  // Tab is consumed only when the focus really moved; otherwise the base class gets it and the
  // walk can go on beyond the frame.
  if (key == VK_TAB && !(shift & (ssCtrl | ssAlt)) && frame && frame->StepNavigator(this, shift & ssShift ? -1 : 1)) {
    key = 0;
    return;
  }
  TWinControl::KeyDown(key, shift);
}

void TNavigatorButton::focusInEvent(QFocusEvent* e) {
  TWinControl::focusInEvent(e);
  // The black focus outline is drawn in paintEvent, so gaining or losing the focus needs a
  // repaint.
  Invalidate();
}

void TNavigatorButton::focusOutEvent(QFocusEvent* e) {
  TWinControl::focusOutEvent(e);
  Invalidate();
}

// --- TRowsetFrame -------------------------------------------------------------------------

TRowsetFrame::TRowsetFrame(TComponent* owner)
    : TCustomMethodFrame(owner),
      record_view_(std::make_unique<TorvRecordView>()),
      record_source_(std::make_unique<TDataSource>()) {
  rowset_frame_ = true;
  SetViewType(vtFields);
  record_source_->SetDataSet(record_view_.get());
  // A null field reports a change wider than one field, such as a move to another row; an edit of
  // a single field leaves the position text alone.
  record_source_->OnDataChange = [this](TDataSource*, TField* field) {
    if (!field) UpdatePosition();
    UpdateNavigator();
  };
  record_view_->AfterDelete = [this](TDataSet*) {
    if (OnRecordDataDelete) OnRecordDataDelete(this, record_view_->FieldName(), nullptr);
  };
  record_view_->OnRefreshDone = [this](TorvCustomMethodView*) {
    UpdatePosition();
    UpdateNavigator();
  };
  dock_ = new TWinControl(this);
  dock_->SetParent(this);
  dock_->SetTabStop(false);
  dock_->SetName("NavDock");
  dock_->SetBounds(1, 0, kDockWidth, 90);
  for (int tag = 0; tag < 4; ++tag) {
    auto* b = new TNavigatorButton(dock_);
    b->SetParent(dock_);
    b->Tag = tag;
    b->SetCaption(kNavigatorCaptions[tag]);
    b->setToolTip(ToQString(kNavigatorCaptions[tag]));
    // The tops are 2, 20, 38 and 56. The position label follows at 2 + 4 * 18 = 74 and ends at 88,
    // just inside the dock's height of 90.
    b->SetBounds(4, 2 + tag * 18, 16, 16);
    b->SetName(kNavigatorNames[tag]);
    b->OnClick = [this, tag](TControl*) { NavigatorClick(tag); };
    buttons_[tag] = b;
  }
  position_ = new TLabel(dock_);
  position_->SetParent(dock_);
  position_->SetBounds(0, 2 + 4 * 18, kDockWidth, 14);
  position_->SetName("NavPosition");
}

TRowsetFrame::~TRowsetFrame() {
  QObject::disconnect(focus_watch_);
  // The handlers capture this frame, so they are cut before anything they touch is torn down.
  record_source_->OnDataChange = nullptr;
  record_view_->AfterDelete = nullptr;
  record_view_->OnRefreshDone = nullptr;
  // The record view is destroyed with the members, before the base destructor runs, so the base
  // has to let go of it here.
  SetMethodView(nullptr);
}

void TRowsetFrame::SetDataSource(TDataSource* source) {
  master_source_ = source;
  record_view_->SetDataSource(source);
  // Source and field name may arrive in either order; the setter that completes the pair opens the
  // view.
  if (master_source_ && !field_name_.empty()) {
    record_view_->Open();
    SetMethodView(record_view_.get());
  }
}

void TRowsetFrame::SetFieldName(const std::string& name) {
  field_name_ = name;
  // The view must know its field before it is opened below.
  record_view_->SetFieldName(name);
  if (master_source_ && !field_name_.empty()) {
    record_view_->Open();
    SetMethodView(record_view_.get());
  }
}

void TRowsetFrame::SetAlwaysShowNavigator(bool v) {
  always_show_navigator_ = v;
  UpdateNavigator();
}

bool TRowsetFrame::SelectPastPage(int direction) {
  // Only a forward walk enters the navigator from the fields, and only while the dock is visible.
  if (direction < 0 || !dock_->Visible()) return false;
  return StepNavigator(nullptr, 1);
}

void TRowsetFrame::SelectLast() {
  // Walking backwards into the frame tries the navigator's last button first, then the last field.
  if (!dock_->Visible() || !StepNavigator(nullptr, -1)) TCustomMethodFrame::SelectLast();
}

bool TRowsetFrame::StepNavigator(TNavigatorButton* from, int direction) {
  // Without a starting button the search begins just outside the row: -1 going forward, so the
  // first candidate is 0, or 4 going backward, so it is 3.
  int tag = from ? from->Tag : direction > 0 ? -1 : 4;
  for (tag += direction; tag >= 0 && tag < 4; tag += direction)
    if (buttons_[tag]->Visible() && buttons_[tag]->CanFocus()) {
      buttons_[tag]->SetFocus();
      return true;
    }
  // Stepping back from the first usable button returns to the page's last editor. A backward
  // search that started outside the row answers false instead, and SelectLast then falls back to
  // the base class.
  if (direction > 0 || !from || !CurrentPage()) return false;
  return CurrentPage()->SelectLastEditor();
}

void TRowsetFrame::UpdatePosition() {
  const int count = record_view_->Active() ? record_view_->RecordCount() : 0;
  const int rec = record_view_->Active() ? record_view_->RecNo() : 0;
  // Row 2 of 5 reads "2/5". A record number below 1 while rows exist reads "(ins)", and a closed
  // or empty view shows nothing.
  if (count > 0 && rec > 0)
    position_text_ = std::to_string(rec) + "/" + std::to_string(count);
  else if (rec < 1 && count >= 1)
    position_text_ = "(ins)";
  else
    position_text_.clear();
  position_->SetCaption(position_text_);
  // The dock is as wide as the widest position it may show, as a toolbar
  // fits its items: "(ins)" and "12/12" are read whole.
  QFontMetrics metrics(position_->font());
  // Both numbers are measured as long as the count, so the width does not change from row to row:
  // 12 rows measure "12/12", no rows "1/1".
  const std::string most = std::to_string(std::max(count, 1));
  const int width = std::max({kDockWidth, metrics.horizontalAdvance(QStringLiteral("(ins)")) + 2,
                              metrics.horizontalAdvance(ToQString(most + "/" + most)) + 2});
  // This runs on every move between rows; the layout is redone only when the width has changed.
  if (width == dock_->Width()) return;
  dock_->SetWidth(width);
  // At the initial width of 25 this gives (25 - 16) / 2 = 4, the left edge set in the constructor.
  for (TNavigatorButton* b : buttons_) b->SetLeft((width - b->Width()) / 2);
  position_->SetLeft(0);
  // The pages start past the dock as it is now: left where they were, they
  // would cover the buttons it moved (a click on "Inserir" would reach the
  // page, and the box would never be added).
  LayoutPages();
  Relayout();
}

void TRowsetFrame::UpdateNavigator() {
  const bool show =
      always_show_navigator_ || (record_view_->Active() && record_view_->RecordCount() >= 2);
  // Data changes call this often, so the frame is laid out again only when the visibility flips.
  if (show == dock_->Visible()) return;
  dock_->SetVisible(show);
  Relayout();
}

void TRowsetFrame::NavigatorClick(int tag) {
  if (!record_view_->Active()) return;
  switch (tag) {
    case 0: record_view_->Prior(); break;
    case 1: record_view_->Next(); break;
    case 2: record_view_->Append(); break;
    case 3:
      // The event comes before the test for rows: it is raised on an empty view too, and a handler
      // that empties the view itself leaves nothing to delete.
      if (OnRecordBeforeDataDelete) OnRecordBeforeDataDelete(this, record_view_->FieldName(), record_view_.get());
      if (!record_view_->IsEmpty()) record_view_->Delete();
      break;
    default: break;
  }
  UpdatePosition();
}

void TRowsetFrame::DoExit() {
  // The rows are posted before the base class handles the exit, and only while the record view is
  // open and is still the frame's view.
  if (GetMethodView() == record_view_.get() && record_view_->Active()) record_view_->PostToMaster();
  TCustomMethodFrame::DoExit();
}

void TRowsetFrame::ApplyChanges() {
  // The base class goes first, so that the row being edited is settled before the rows are written
  // to the master.
  TCustomMethodFrame::ApplyChanges();
  if (GetMethodView() == record_view_.get() && record_view_->Active()) record_view_->PostToMaster();
}

// 90 is the height the four buttons and the position label need, however few fields the page has.
int TRowsetFrame::GetContentHeight() { return std::max(TCustomMethodFrame::GetContentHeight(), 90); }

void TRowsetFrame::AdjustContentOrigin(TRect& rect) {
  TCustomMethodFrame::AdjustContentOrigin(rect);
  if (always_show_navigator_) rect.Left += dock_->Width();
}

TFrameClient* TRowsetFrame::CreateFrameClient() { return TCustomMethodFrame::CreateFrameClient(); }

int TRowsetFrame::GetContentWidth() {
  return TCustomMethodFrame::GetContentWidth() - (dock_->Visible() ? dock_->Width() : 0);
}

void TRowsetFrame::FillRowset() {
  if (FillMethod.empty() || !master_source_) return;
  TFillMethod fill(FillMethod);
  fill.ReadParams();
  // Leaves the present rows untouched.
  if (!fill.NoInput) return;  // the user would have to enter parameters
  // The parameters are taken from the master's current record, so this has to precede Execute.
  CopyLinkedParams(fill.View(), master_source_->DataSet());
  fill.View()->Execute();
  RunFillMethod(fill, record_view_.get());
}

void TRowsetFrame::WndProc(TMessage& m) {
  // The two messages handled here stop here; the base class sees the others.
  if (m.Msg == FM_LOADLIST) {
    FillRowset();
    return;
  }
  if (m.Msg == FM_REBUILDFIELDLIST) {
    BuildFieldList();
    CreateControls(true, nullptr, 0);
    return;
  }
  TCustomMethodFrame::WndProc(m);
}

void TRowsetFrame::resizeEvent(QResizeEvent* e) {
  TCustomMethodFrame::resizeEvent(e);
  TRect area{0, 0, Width(), Height()};
  // Calls the base version by name: the override may add the dock's own width, which is meant for
  // the pages and not for placing the dock.
  TCustomMethodFrame::AdjustContentOrigin(area);
  dock_->SetBounds(1, area.Top, dock_->Width(), std::max(area.Bottom - area.Top, 1));
}

TSingleRowsetFrame::TSingleRowsetFrame(TComponent* owner) : TRowsetFrame(owner) {
  // The view is still closed at this point, so this hides the dock until the view holds two rows.
  SetAlwaysShowNavigator(false);
  SetColumns(2);
  SetBorderWidth(0);
}

// --- TCompoundRowset ----------------------------------------------------------------------

std::function<bool(TCompoundRowset*)> TCompoundRowset::RecordEditorRunner;

TCompoundRowset::TCompoundRowset(TComponent* owner) : TWinControl(owner) {
  SetTabStop(true);
  SetHeight(21);
  setFocusPolicy(Qt::StrongFocus);
}

void TCompoundRowset::SetDataSource(TDataSource* source) {
  // Both flags describe the previous source; UpdateCaption works out the emptiness again if the
  // new one is open.
  is_empty_ = true;
  modified_ = false;
  data_source_ = source;
  // Applied here as well as in SetReadOnly, so the two setters can be called in either order.
  if (data_source_) data_source_->AutoEdit = !read_only_;
  UpdateCaption();
}

void TCompoundRowset::SetFieldName(const std::string& name) {
  is_empty_ = true;
  modified_ = false;
  field_name_ = name;
  UpdateCaption();
}

void TCompoundRowset::SetReadOnly(bool v) {
  read_only_ = v;
  if (data_source_) data_source_->AutoEdit = !v;
}

void TCompoundRowset::UpdateCaption() {
  TDataSet* ds = data_source_ ? data_source_->DataSet() : nullptr;
  // Until a field name and an open data set are both present, the caption and the empty flag stay
  // as they are.
  if (field_name_.empty() || !ds || !ds->Active()) return;
  if (TField* f = ds->FindField(field_name_)) is_empty_ = f->IsNull();
  // The field name serves as caption when the data set is no method view or its recordset does not
  // know the field.
  std::string caption = field_name_;
  if (auto* view = dynamic_cast<TorvCustomMethodView*>(ds))
    if (TorvRecordset* rs = view->GetRecordset())
      if (int i = rs->FieldIndex(field_name_); i >= 0) caption = rs->FieldDef(i)->DisplayCaption();
  SetCaption(GetMacroCaption("Tabela de " + caption, 0));
  Invalidate();
}

void TCompoundRowset::Click() {
  TWinControl::Click();
  // Without an installed runner a click only repaints. An answer of true means the rows were
  // changed.
  if (RecordEditorRunner && RecordEditorRunner(this)) {
    modified_ = true;
    is_empty_ = false;
  }
  Invalidate();
}

const QImage& TCompoundRowset::Glyph() {
  static const QImage image = LoadModuleImage("FRAME_GRID", false);
  return image;
}

void TCompoundRowset::paintEvent(QPaintEvent*) {
  try {
    TCanvas canvas(this);
    TRect r{0, 0, Width(), Height()};
    // On a styled background or a coloured parent the frame takes the
    // panels' blue; on a plain face the system's shadow.
    const bool styled = HasBackgroundAncestor(this) || (Parent() && Parent()->Color() != clBtnFace);
    // A TColor keeps blue in its high byte: 0xB99D7F is red 7F, green 9D, blue B9.
    canvas.Brush().Color = styled ? TColor(0xB99D7F) : clBtnShadow;
    canvas.FrameRect(r);
    TRect inner{1, 1, r.Right - 1, r.Bottom - 1};
    canvas.Brush().Color = clBtnFace;
    canvas.FillRect(inner);
    // Picture and text move together by 2 pixels while the button is held down.
    const int shift = pressed_ ? 2 : 0;
    const QImage& glyph = Glyph();
    canvas.Draw(2 + shift, (r.Height() - glyph.height()) / 2 + shift, glyph);
    // A clear brush lets the text be drawn without a filled box behind it.
    canvas.Brush().Style = bsClear;
    // The text area starts 4 pixels after the picture: with a picture 16 wide and the button up,
    // at 2 + 16 + 4 = 22.
    TRect text{2 + glyph.width() + 4 + shift, shift, r.Right + shift, r.Bottom + shift};
    canvas.DrawText(Caption(), text, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    if (hasFocus()) {
      canvas.Brush().Color = clBlack;
      canvas.FrameRect({3, 3, r.Right - 3, r.Bottom - 3});
    }
  } catch (...) {
    OutputDroppedException("Rowset frame tab paint");
  }
}

void TCompoundRowset::mousePressEvent(QMouseEvent* e) {
  TWinControl::mousePressEvent(e);
  SetFocus();
  pressed_ = true;
  Invalidate();
}

void TCompoundRowset::mouseReleaseEvent(QMouseEvent* e) {
  // Cleared before Click, so the button is not drawn as held while the record editor runs.
  pressed_ = false;
  // Releasing outside the button, or with another mouse button, cancels the click.
  Invalidate();
  // Clicks whatever the stored Enabled flag says.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) Click();
  // Goes straight to QWidget, so TWinControl's own release handling does not run for this button.
  QWidget::mouseReleaseEvent(e);
}

// Must name the same keys that KeyDown turns into a click.
bool TCompoundRowset::WantsKey(uint16_t key, TShiftState) const { return key == VK_RETURN || key == VK_SPACE; }

void TCompoundRowset::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_RETURN || key == VK_SPACE) {
    key = 0;
    Click();
    return;
  }
  TWinControl::KeyDown(key, shift);
}

void TCompoundRowset::enterEvent(QEnterEvent* e) {
  TWinControl::enterEvent(e);
  Invalidate();
}

void TCompoundRowset::leaveEvent(QEvent* e) {
  TWinControl::leaveEvent(e);
  Invalidate();
}

// --- factories ----------------------------------------------------------------------------

namespace {

// The handlers are copied as they stand now; one assigned to the outer frame later does not reach
// the nested frame.
void CopyRecordEvents(TCustomMethodFrame* from, TCustomMethodFrame* to) {
  to->OnRecordDataChange = from->OnRecordDataChange;
  to->OnRecordDataAfterScroll = from->OnRecordDataAfterScroll;
  to->OnRecordDataDelete = from->OnRecordDataDelete;
  to->OnRecordBeforeDataDelete = from->OnRecordBeforeDataDelete;
  to->OnGetRecordFieldInfo = from->OnGetRecordFieldInfo;
  to->OnRecordLookupButtonClick = from->OnRecordLookupButtonClick;
  to->OnRecordViewMade = from->OnRecordViewMade;
}

// The order matters: name, events, read-only state and fill method are set before the source and
// the field name, because SetFieldName is what opens the view.
template <class TFrame>
TControl* MakeRowsetFrame(TWinControl* parent, const TEditorField& f) {
  auto* frame = new TFrame(parent);
  frame->SetParent(parent);
  // Named before its own editors are made, as they take their names from it.
  if (f.Frame) frame->SetName(f.Frame->Name() + "_ctl_" + f.Name);
  frame->RecordName = f.Name;
  if (f.Frame) {
    CopyRecordEvents(f.Frame, frame);
    frame->SetReadOnly(f.Frame->ReadOnly());
    // Announces the view while it is still closed, so a handler can prepare it before its rows are
    // loaded.
    if (frame->OnRecordViewMade) frame->OnRecordViewMade(frame, f.Name, frame->RecordView());
  }
  // The path is the lookup's text, a dot and the outer recordset's name: "A.B" and "C" give
  // "A.B.C".
  if (f.Info && !f.Info->LookupSpec.empty() && f.Frame && f.Frame->EditedView())
    frame->FillMethod = f.Info->LookupSpec + "." + f.Frame->EditedView()->GetRecordsetName();
  frame->SetDataSource(f.DataSource);
  frame->SetFieldName(f.Name);
  if (TorvRecordView* rv = frame->RecordView(); rv->Active()) {
    // Goes to the end and back, which leaves the first row current; that row is then put into edit
    // mode, unless there are none.
    rv->Last();
    rv->First();
    if (rv->RecordCount() > 0) rv->Edit();
  }
  // GetContentHeight answers at least 90, so the frame is at least 100 high.
  frame->SetHeight(frame->GetContentHeight() + 10);
  frame->setProperty("orvOwnHeight", true);
  return frame;
}

}  // namespace

void RegisterRowsetEditors() {
  RegisterEditorFactory("RowsetView", MakeRowsetFrame<TRowsetFrame>);
  RegisterEditorFactory("SingleRowsetView", MakeRowsetFrame<TSingleRowsetFrame>);
  RegisterEditorFactory("Rowset", [](TWinControl* parent, const TEditorField& f) -> TControl* {
    auto* button = new TCompoundRowset(parent);
    button->SetParent(parent);
    if (f.Frame) {
      button->OnRecordDataChange = f.Frame->OnRecordDataChange;
      button->OnRecordDataAfterScroll = f.Frame->OnRecordDataAfterScroll;
      button->OnRecordDataDelete = f.Frame->OnRecordDataDelete;
      button->OnGetRecordFieldInfo = f.Frame->OnGetRecordFieldInfo;
    }
    button->SetDataSource(f.DataSource);
    button->SetFieldName(f.Name);
    // The field's definition decides when there is one; otherwise the flag passed with the
    // editor's request is used.
    button->SetReadOnly(f.Info ? f.Info->ReadOnly : f.ReadOnly);
    return button;
  });
}
