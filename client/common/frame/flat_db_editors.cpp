#include "client/common/frame/flat_db_editors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QRegion>

#include "client/common/controls/DateEdit.h"
#include "client/common/core/DOM.h"
#include "client/common/frame/field_info.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/scroll_box.h"

namespace {

// The text a field is edited as: its value, a number in the user's form.
std::string EditTextOf(const TField& f) {
  const bool number = f.DataType() == TFieldType::ftFloat || f.DataType() == TFieldType::ftCurrency;
  return number ? NumberToUserText(f.AsString()) : f.AsString();
}

}  // namespace

IDataAwareEditor::~IDataAwareEditor() {
  link_.OnDataChange = nullptr;
  link_.OnUpdateData = nullptr;
  link_.OnEditingChange = nullptr;
  link_.OnActiveChange = nullptr;
  link_.SetDataSource(nullptr);
}

// --- TFlatDBEdit ----------------------------------------------------------------------

TFlatDBEdit::TFlatDBEdit(TComponent* owner) : TFlatEdit(owner) {
  SetBorderStyle(bsSingle);
  link_.OnDataChange = [this](TFieldDataLink*) { DataChange(); };
  link_.OnUpdateData = [this](TFieldDataLink*) { UpdateData(); };
  link_.OnEditingChange = [this](TFieldDataLink*) { SyncReadOnly(); };
  link_.OnActiveChange = [this](TFieldDataLink*) { SyncReadOnly(); };
}



void TFlatDBEdit::SetDataReadOnly(bool v) {
  link_.SetReadOnly(v);
  SyncReadOnly();
}

void TFlatDBEdit::SyncReadOnly() { ReadOnly = !link_.CanModify(); }

void TFlatDBEdit::DataChange() {
  loading_ = true;
  TField* f = link_.Field();
  if (f) {
    // A length given to the edit stays; else a text field's size limits it.
    if (MaxLength == 0 && f->DataType() == TFieldType::ftString) MaxLength = f->Size();
    SetText(Focused() ? EditTextOf(*f) : f->Text());
  } else {
    SetText("");
  }
  SetModified(false);
  SyncReadOnly();
  loading_ = false;
  refused_ = false;
}

bool TFlatDBEdit::NumberField() const {
  TField* f = link_.Field();
  if (!f) return false;
  const TFieldType t = f->DataType();
  return t == TFieldType::ftInteger || t == TFieldType::ftFloat || t == TFieldType::ftCurrency;
}

int TFlatDBEdit::TypingLimit() const { return NumberField() ? 0 : MaxLength; }

void TFlatDBEdit::UpdateData() {
  TField* f = link_.Field();
  if (!f) return;
  try {
    // The number as it is stored (no thousands separators) must fit the edit's
    // length, unless the field holds it to its column's digits itself.
    if (MaxLength > 0 && NumberField() && f->Precision == 0)
      if (std::optional<std::string> fixed = TryUserTextToNumber(Text());
          fixed && static_cast<int>(fixed->size()) > MaxLength)
        throw EConvertError("'" + Trim(Text()) + "' n\xE3o cabe no campo " + f->DisplayLabel() +
                            ": no m\xE1ximo " + IntToStr(MaxLength) + " caracteres.");
    f->SetText(Text());
  } catch (const std::exception&) {
    // Refused, whichever way the user tried to apply it (leaving the field,
    // saving): the text stays selected for the user to correct, and it is
    // told by whoever applied it, once.
    refusal_told_ = refused_ && refused_text_ == Text();
    refused_ = true;
    refused_text_ = Text();
    SelectAll();
    throw;
  }
  refused_ = false;
}

void TFlatDBEdit::Change() {
  // Every typed digit stays: a number the field cannot hold is refused whole
  // when it is applied, with the text the user sees.
  if (!loading_) {
    link_.Modified();
    refused_ = false;
  }
  TFlatEdit::Change();
}

void TFlatDBEdit::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_ESCAPE && link_.IsModified()) {
    link_.Reset();
    SelectAll();
    key = 0;
    return;
  }
  if ((key == VK_DELETE || key == VK_BACK || ((shift & ssCtrl) && (key == 'V' || key == 'X')) ||
       (key == VK_INSERT && (shift & ssShift))) &&
      !link_.Edit())
    return;
  TFlatEdit::KeyDown(key, shift);
}

void TFlatDBEdit::KeyPress(char& ch) {
  if (ch == '\r' || ch == '\n' || ch == '\t') {
    ch = 0;
    return;
  }
  if (static_cast<unsigned char>(ch) >= 32 && !link_.Edit()) {
    ch = 0;
    return;
  }
  TFlatEdit::KeyPress(ch);
}

void TFlatDBEdit::DoEnter() {
  TField* f = link_.Field();
  integer_field_ = f && f->DataType() == TFieldType::ftInteger;
  // The edit text of the field while it has the focus.
  if (f && !link_.IsModified()) {
    loading_ = true;
    SetText(EditTextOf(*f));
    loading_ = false;
  }
}

namespace {
// Set while a refused value is being told: the focus that the message takes
// away must not run the exit again.
bool g_refusing = false;
}  // namespace

bool TFlatDBEdit::DoExit() {
  if (g_refusing) return false;
  try {
    link_.UpdateRecord();
  } catch (const std::exception&) {
    g_refusing = true;
    TScopeExit done([] { g_refusing = false; });
    SelectAll();
    if (CanFocus()) SetFocus();
    // One refusal, one message: the same text refused again (a click on
    // another field, the screen closing) keeps the user here untold.
    if (!refusal_told_) HandleEventException();
    return false;
  }
  integer_field_ = false;
  if (!link_.IsModified()) DataChange();
  return true;
}

// The window going and coming back (a box, a menu over it) neither leaves
// nor enters the field: what was typed stays as typed, the caret where it
// was.
void TFlatDBEdit::focusInEvent(QFocusEvent* e) {
  if (!FocusCameBack()) DoEnter();
  TFlatEdit::focusInEvent(e);
}

void TFlatDBEdit::focusOutEvent(QFocusEvent* e) {
  TFlatEdit::focusOutEvent(e);
  if (!WithTheWindow(e)) DoExit();
}

void TFlatDBEdit::PasteFromClipboard() {
  if (ReadOnly || !link_.Edit()) return;
  PasteText(FromQString(QGuiApplication::clipboard()->text()));
}

void TFlatDBEdit::PasteText(std::string text) {
  if (TField* f = link_.Field(); f && !f->EditMask.empty()) {
    std::erase_if(text, [](char c) {
      auto u = static_cast<unsigned char>(c);
      return !(c == ' ' || (u < 128 && std::isalnum(u)));
    });
    // The mask's first section: "\\" takes the next character as it is,
    // "!", ">" and "<" only change how a mask edit types.
    std::string mask = f->EditMask.substr(0, f->EditMask.find(';'));
    std::string formatted;
    size_t at = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      char m = mask[i];
      if (m == '\\' && i + 1 < mask.size()) formatted += mask[++i];
      else if (std::string_view("09#LlAaCc").find(m) != std::string_view::npos)
        formatted += at < text.size() ? text[at++] : ' ';
      else if (m != '!' && m != '>' && m != '<')
        formatted += m;
    }
    text = formatted;
  }
  if (!KeepCase) {
    std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 32; });
    text = AnsiUpperCase(text);
  }
  // The selection goes first; the text lands at the caret.
  SetSelText(text);
  SetModified(true);
}

void TFlatDBEdit::WndProc(TMessage& message) {
  if (message.Msg == WM_ORV_FILTERKEYS() && KeepCase) {
    message.Result = 1;
    return;
  }
  if (message.Msg == WM_PASTE) {
    PasteFromClipboard();
    return;
  }
  TFlatEdit::WndProc(message);
}

// --- TFlatDBMemo ----------------------------------------------------------------------

TFlatDBMemo::TFlatDBMemo(TComponent* owner) : TFlatDBMemo(owner, false) {}

TFlatDBMemo::TFlatDBMemo(TComponent* owner, bool rich) : TCustomMemo(owner, rich), rich_(rich) {
  if (!rich) SetScrollBars(ssVertical);
  link_.OnDataChange = [this](TFieldDataLink*) { DataChange(); };
  link_.OnUpdateData = [this](TFieldDataLink*) { UpdateData(); };
  link_.OnEditingChange = [this](TFieldDataLink*) { SyncReadOnly(); };
  link_.OnActiveChange = [this](TFieldDataLink*) { SyncReadOnly(); };
}



void TFlatDBMemo::SetDataReadOnly(bool v) {
  link_.SetReadOnly(v);
  SyncReadOnly();
}

void TFlatDBMemo::SyncReadOnly() { SetReadOnly(!link_.CanModify()); }

void TFlatDBMemo::DataChange() {
  loading_ = true;
  TField* f = link_.Field();
  SetText(f ? f->AsString() : std::string());
  SetModified(false);
  SyncReadOnly();
  loading_ = false;
}

void TFlatDBMemo::UpdateData() {
  if (TField* f = link_.Field()) f->SetAsString(Text());
}

void TFlatDBMemo::Change() {
  if (!loading_ && !link_.Editing()) {
    // A drop or the editor's own menu changed the text without a key first:
    // the record goes into Edit (which shows the field again), then the
    // changed text comes back; a record that cannot edit shows its field.
    const std::string changed = Text();
    const int caret = SelStart();
    if (!link_.Edit()) {
      DataChange();
      return;
    }
    loading_ = true;
    SetText(changed);
    SetSelStart(caret);
    loading_ = false;
  }
  if (!loading_) link_.Modified();
  TCustomMemo::Change();
}

void TFlatDBMemo::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_ESCAPE && link_.IsModified()) {
    link_.Reset();
    SelectAll();
    key = 0;
    return;
  }
  const bool edits = key == VK_DELETE || key == VK_BACK || key == VK_RETURN ||
                     ((shift & ssCtrl) && (key == 'V' || key == 'X')) || (key == VK_INSERT && (shift & ssShift));
  if (edits && (ReadOnly() || !link_.Edit())) {
    key = 0;
    return;
  }
  TCustomMemo::KeyDown(key, shift);
}

void TFlatDBMemo::KeyPress(char& ch) {
  if (static_cast<unsigned char>(ch) >= 32 && !link_.Edit()) ch = 0;
}

void TFlatDBMemo::PasteFromClipboard() {
  if (ReadOnly() || !link_.Edit()) return;
  TCustomMemo::PasteFromClipboard();
}

void TFlatDBMemo::focusOutEvent(QFocusEvent* e) {
  TCustomMemo::focusOutEvent(e);
  try {
    link_.UpdateRecord();
  } catch (const std::exception&) {
    SetFocus();
    HandleEventException();
    return;
  }
  if (!link_.IsModified()) DataChange();
}

void TFlatDBMemo::WndProc(TMessage& message) {
  if (message.Msg == WM_ORV_FILTERKEYS()) {
    message.Result = 1;
    return;
  }
  if (message.Msg == WM_PASTE) {
    PasteFromClipboard();
    return;
  }
  TCustomMemo::WndProc(message);
}

void TFlatDBMemo::resizeEvent(QResizeEvent* e) {
  TCustomMemo::resizeEvent(e);
  if (!rich_) SetTextTopMargin(2);
}

void TFlatDBMemo::PaintWindow(TCanvas& canvas) {
  const TRect c = ClientRect();
  StdPainter::PaintEditBackground(this, &canvas, c);
  if (BorderStyle() == bsSingle) StdPainter::PaintEditBorder(this, &canvas, c);
}

// --- TFlatDBCheckBox ------------------------------------------------------------------

TFlatDBCheckBox::TFlatDBCheckBox(TComponent* owner) : TFlatCheckBox(owner) {
  link_.OnDataChange = [this](TFieldDataLink*) { DataChange(); };
  link_.OnUpdateData = [this](TFieldDataLink*) { UpdateData(); };
}



void TFlatDBCheckBox::SetValueChecked(const std::string& v) {
  value_checked_ = v;
  DataChange();
}

void TFlatDBCheckBox::SetValueUnchecked(const std::string& v) {
  value_unchecked_ = v;
  DataChange();
}

int32_t TFlatDBCheckBox::StateOfField() const {
  TField* f = link_.Field();
  if (!f || f->IsNull()) return cbGrayed;
  if (f->DataType() == TFieldType::ftBoolean) return f->AsBoolean() ? cbChecked : cbUnchecked;
  const std::string text = f->Text();
  for (const auto& v : SplitText(value_checked_, ';'))
    if (SameText(text, v)) return cbChecked;
  for (const auto& v : SplitText(value_unchecked_, ';'))
    if (SameText(text, v)) return cbUnchecked;
  return cbGrayed;
}

void TFlatDBCheckBox::DataChange() { SetState(StateOfField()); }

void TFlatDBCheckBox::UpdateData() {
  TField* f = link_.Field();
  if (State() == cbGrayed) f->Clear();
  else if (f->DataType() == TFieldType::ftBoolean) f->SetValue(Variant(State() == cbChecked));
  else f->SetAsString(SplitText(State() == cbChecked ? value_checked_ : value_unchecked_, ';').front());
}

void TFlatDBCheckBox::Toggle() {
  if (!link_.Edit()) return;
  TFlatCheckBox::Toggle();
  link_.Modified();
  try {
    link_.UpdateRecord();
  } catch (const std::exception&) {
    HandleEventException();
  }
}

void TFlatDBCheckBox::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_BACK || key == VK_SPACE) link_.Edit();
  if (key == VK_ESCAPE && link_.IsModified()) {
    link_.Reset();
    key = 0;
    return;
  }
  TFlatCheckBox::KeyDown(key, shift);
}

void TFlatDBCheckBox::focusOutEvent(QFocusEvent* e) {
  TFlatCheckBox::focusOutEvent(e);
  try {
    link_.UpdateRecord();
  } catch (const std::exception&) {
    SetFocus();
    HandleEventException();
  }
}

// --- TFlatComboBox --------------------------------------------------------------------

TFlatComboBox::TFlatComboBox(TComponent* owner) : TComboBox(owner) {}

int TFlatComboBox::ButtonWidth() {
  const int w = StdPainter::GetComboButtonWidth(this);
  return w > 0 ? w : TComboBox::ButtonWidth();
}

void TFlatComboBox::WndProc(TMessage& message) {
  if (message.Msg == WM_ERASEBKGND) {
    message.Result = 1;  // the face paints the whole client area
    return;
  }
  if (message.Msg == CN_COMMAND) {
    const uint16_t code = CommandCode(message);
    if (code == CBN_DROPDOWN) dropped_ = true;
    else if (code == CBN_CLOSEUP) dropped_ = false;
    TComboBox::WndProc(message);
    if (isVisible()) repaint();
    return;
  }
  TComboBox::WndProc(message);
}

void TFlatComboBox::KeyDown(uint16_t& key, TShiftState shift) {
  // Tab closes an open list and goes no further; a closed list lets it move on.
  if (key == VK_TAB && ParentForm() && DroppedDown()) {
    SetDroppedDown(false);
    key = 0;
    return;
  }
  TComboBox::KeyDown(key, shift);
}

void TFlatComboBox::PaintWindow(TCanvas& canvas) {
  const TRect c = ClientRect();
  const int bw = ButtonWidth();
  StdPainter::PaintComboBackground(this, &canvas, Enabled(), true, c);
  StdPainter::PaintComboButton(this, &canvas, Enabled(), dropped_, {c.Right - bw, c.Top, c.Right, c.Bottom});
  StdPainter::PaintComboText(this, &canvas, Enabled(), true, taLeftJustify, Text(),
                             {c.Left, c.Top, c.Right - bw, c.Bottom});
  StdPainter::PaintComboBorder(this, &canvas, c);
}

// --- the shared edit and its placeholders ------------------------------------------------

namespace {
TFrameDBEditChild* g_shared_edit = nullptr;
TFrameControl* g_active_placeholder = nullptr;
}  // namespace

std::function<void(TFrameControl*)> TFrameControl::OnHosted;

TFrameDBEditChild::TFrameDBEditChild(TComponent* owner) : TFlatDBEdit(owner) {}

TFrameDBEditChild::~TFrameDBEditChild() {
  if (g_shared_edit == this) g_shared_edit = nullptr;
  // Freed with the page it was hosted on, before its placeholder.
  if (auto* placeholder = dynamic_cast<TFrameControl*>(frame_parent_)) placeholder->EditorDestroyed();
}

void TFrameDBEditChild::focusInEvent(QFocusEvent* e) {
  TFlatDBEdit::focusInEvent(e);
  if (click_caret_ >= 0) SetSelStart(click_caret_);
  click_caret_ = -1;
}

TFrameDBEditChild* TFrameDBEditChild::Shared() {
  if (!g_shared_edit) g_shared_edit = new TFrameDBEditChild(nullptr);
  return g_shared_edit;
}

TFrameControl::TFrameControl(TComponent* owner) : TGraphicControl(owner) {
  link_.OnDataChange = [this](TFieldDataLink*) { DataChange(); };
}

TFrameControl::~TFrameControl() {
  if (active_) UnhostEditor(true);
  if (g_active_placeholder == this) g_active_placeholder = nullptr;
  link_.OnDataChange = nullptr;
  link_.SetDataSource(nullptr);
}

TFrameControl* TFrameControl::ActiveControl() { return g_active_placeholder; }

void TFrameControl::SetText(const std::string& text) {
  text_ = text;
  Invalidate();
}

void TFrameControl::Activate() {
  if (!HostEditor()) return;
  // Activated by a label's accelerator or by the program, the field comes
  // into view as it does by Tab.
  if (auto* box = dynamic_cast<TScrollBox*>(Parent())) box->ScrollInView(this);
  if (TWinControl* e = GetEditor(); e && e->CanFocus()) e->SetFocus();
}

bool TFrameControl::HostEditor() {
  TWinControl* editor = GetEditor();
  if (!editor) return false;
  if (active_) return true;
  if (g_active_placeholder && g_active_placeholder != this && !g_active_placeholder->UnhostEditor()) return false;
  editor->SetTabStop(EditorTabStop);
  if (auto* edit = dynamic_cast<TCustomEdit*>(editor)) {
    edit->OnChange = OnEditorChange;
  }
  editor->SetEnabled(Enabled());
  editor->SetParent(Parent());
  editor->SetBounds(Left(), Top(), Width(), Height());
  editor->SetVisible(true);
  editor->raise();
  AfterHost();
  if (auto* child = dynamic_cast<IFrameChild*>(editor)) child->SetFrameParent(this);
  g_active_placeholder = this;
  hosted_ = editor;
  active_ = true;
  if (OnHosted) OnHosted(this);
  return true;
}

void TFrameControl::EditorDestroyed() {
  hosted_ = nullptr;
  active_ = false;
  if (g_active_placeholder == this) g_active_placeholder = nullptr;
}

bool TFrameControl::UnhostEditor(bool force) {
  // The editor hosted here, not asked for again: a placeholder being
  // destroyed no longer answers as its own class.
  TWinControl* editor = hosted_.data();
  if (editor) {
    // The exit work writes what was typed into this placeholder's field
    // before the edit is bound to another one.
    if (auto* edit = dynamic_cast<TFlatDBEdit*>(editor); edit && !edit->DoExit()) {
      if (!force) return false;
      edit->DataLink().Reset();
    }
  }
  hosted_ = nullptr;
  if (editor) {
    // Hidden with the focus, it would hand the focus on to the next widget.
    if (editor->hasFocus()) editor->clearFocus();
    editor->SetVisible(false);
    editor->SetParent(nullptr);
    if (auto* child = dynamic_cast<IFrameChild*>(editor); child && child->GetFrameParent() == this)
      child->SetFrameParent(nullptr);
  }
  AfterUnhost();
  active_ = false;
  if (g_active_placeholder == this) g_active_placeholder = nullptr;
  return true;
}

void TFrameControl::mousePressEvent(QMouseEvent* e) {
  if (!HostEditor()) return;
  TWinControl* editor = GetEditor();
  if (!editor || !active_) return;
  // Focused as by a click, so that the whole text is not selected.
  if (editor->CanFocus()) {
    editor->setFocus(Qt::MouseFocusReason);
    editor->SetFocus();
  }
  // The press reaches the editor at the same point, so the caret lands there.
  QMouseEvent press(QEvent::MouseButtonPress, e->position(), e->scenePosition(), e->globalPosition(),
                    Qt::LeftButton, Qt::LeftButton, e->modifiers());
  QCoreApplication::sendEvent(editor, &press);
  if (auto* child = dynamic_cast<TFrameDBEditChild*>(editor)) child->KeepCaretOnFocus();
}

void TFrameControl::resizeEvent(QResizeEvent* e) {
  TGraphicControl::resizeEvent(e);
  if (TWinControl* editor = hosted_.data()) editor->SetBounds(Left(), Top(), Width(), Height());
}

void TFrameControl::moveEvent(QMoveEvent* e) {
  TGraphicControl::moveEvent(e);
  if (TWinControl* editor = hosted_.data()) editor->SetBounds(Left(), Top(), Width(), Height());
}

// The hosted edit follows: a field disabled (by a condition) while the user
// sits in it must not stay editable.
void TFrameControl::SetEnabled(bool enabled) {
  TGraphicControl::SetEnabled(enabled);
  if (TWinControl* editor = hosted_.data()) editor->SetEnabled(enabled);
}

void TFrameControl::VisibleChanged() {
  TGraphicControl::VisibleChanged();
  if (!Visible() && active_) UnhostEditor(true);
}

void TFrameTextControl::DataChange() {
  TField* f = DataLink().Field();
  SetText(f ? f->Text() : std::string());
}

TFrameDBEdit::TFrameDBEdit(TComponent* owner) : TFrameTextControl(owner) { setCursor(Qt::IBeamCursor); }

TWinControl* TFrameDBEdit::GetEditor() { return TFrameDBEditChild::Shared(); }

void TFrameDBEdit::AfterHost() {
  TFrameDBEditChild* e = TFrameDBEditChild::Shared();
  e->SetDataField("");
  e->SetDataSource(nullptr);
  // Before the field is bound, so that its size only fills in a missing length.
  e->MaxLength = MaxLength;
  e->SetDataSource(DataLink().DataSource());
  e->SetDataField(DataLink().FieldName());
  e->SetDataReadOnly(ReadOnly);
  e->KeepCase = KeepCase;
  e->PasswordChar = PasswordChar;
  e->Invalidate();
}

std::string TFrameDBEdit::ShownText() const {
  return PasswordChar ? std::string(Text().size(), PasswordChar) : Text();
}

void TFrameDBEdit::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  TRect c = ClientRect();
  StdPainter::PaintEditBackground(this, &canvas, c);
  canvas.Brush().Style = bsClear;
  TRect r{c.Left + 5, c.Top + 2, c.Right - 5, c.Bottom - 2};
  canvas.DrawText(ShownText(), r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  StdPainter::PaintEditBorder(this, &canvas, c);
}

// --- TFocusFrame ----------------------------------------------------------------------

TFocusFrame::TFocusFrame(TComponent* owner) : TGraphicControl(owner) {
  SetVisible(false);
  // Clicks on the ring reach the controls beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TFocusFrame::SetControl(TControl* control) {
  if (control_) control_->RemoveFreeNotification(this);
  control_ = control;
  if (!control) {
    SetVisible(false);
    SetParent(nullptr);
    return;
  }
  control->FreeNotification(this);
  SetParent(control->Parent());
  SetBounds(control->Left() - 2, control->Top() - 2, control->Width() + 4, control->Height() + 4);
  // Only the ring around the editor, in front of every sibling: an editor
  // right beside this one (a window) would otherwise hide that side of the ring.
  setMask(QRegion(rect()) - QRegion(rect().adjusted(2, 2, -2, -2)));
  raise();
  SetVisible(true);
}

void TFocusFrame::Notification(TComponent* component, TOperation operation) {
  TGraphicControl::Notification(component, operation);
  if (operation == opRemove && component == control_) {
    control_ = nullptr;
    SetControl(nullptr);
  }
}

void TFocusFrame::paintEvent(QPaintEvent* e) {
  TGraphicControl::paintEvent(e);
  if (!control_) return;
  if (!adapter_) adapter_ = ControlAsIControl(this);
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  if (ComPtr<IPainter> painter = GetControlPainter(this))
    painter->Paint(adapter_.get(), &canvas, "client", ClientRect(), nullptr);
}

// --- TControlLabel --------------------------------------------------------------------

TControlLabel::TControlLabel(TComponent* owner) : TLabel(owner) {}

void TControlLabel::SetEditor(TControl* editor) {
  editor_ = editor;
  SetFocusControl(dynamic_cast<TWinControl*>(editor));
}

bool TControlLabel::FocusEditor() { return FocusFieldEditor(editor_.data()); }

bool FocusFieldEditor(TControl* editor) {
  if (auto* placeholder = dynamic_cast<TFrameControl*>(editor)) {
    if (!placeholder->Showing() || !placeholder->Enabled()) return false;
    placeholder->Activate();
    return true;
  }
  auto* w = dynamic_cast<TWinControl*>(editor);
  if (!w || !w->CanFocus()) return false;
  w->SetFocus();
  return true;
}

bool TControlLabel::DialogChar(char ch) {
  const char accel = AcceleratorOf(Caption());
  return accel && accel == AnsiUpperChar(ch) && FocusEditor();
}

void TControlLabel::enterEvent(QEnterEvent* e) {
  TLabel::enterEvent(e);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TControlLabel::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  canvas.SetFont(font_);
  canvas.Font().SetColor(Enabled() ? FontColor() : clGrayText);
  if (Transparent) canvas.Brush().Style = bsClear;
  else canvas.FillRect(ClientRect(), Color() == clNone ? clBtnFace : Color());
  canvas.Brush().Style = bsClear;
  uint32_t flags = DT_NOPREFIX | DT_END_ELLIPSIS;
  if (Alignment == taRightJustify) flags |= DT_RIGHT;
  else if (Alignment == taCenter) flags |= DT_CENTER;
  if (WordWrap) flags |= DT_WORDBREAK;
  else flags |= DT_SINGLELINE;
  TRect r = ClientRect();
  canvas.DrawText(Caption(), r, flags);
}

// --- registration ---------------------------------------------------------------------

namespace {
template <class T>
TControl* MakeBound(TWinControl* parent, const TEditorField& field) {
  auto* e = new T(parent);
  e->SetDataSource(field.DataSource);
  e->SetDataField(field.Name);
  return e;
}
}  // namespace

void RegisterFlatDBEditors() {
  // A painted placeholder: large forms cost one window for all their edits.
  RegisterEditorFactory("Edit", [](TWinControl* parent, const TEditorField& field) -> TControl* {
    auto* e = new TFrameDBEdit(parent);
    if (field.Info && field.Info->Format == "*") e->PasswordChar = '*';
    // As many characters as the field stores.
    if (field.Rebuild) e->MaxLength = std::max(field.Size, 0);
    e->ReadOnly = field.ReadOnly;
    e->KeepCase = field.Info && field.Info->Flag0800;
    e->SetDataSource(field.DataSource);
    e->SetDataField(field.Name);
    return e;
  });
  RegisterEditorFactory("Memo", [](TWinControl* parent, const TEditorField& field) -> TControl* {
    auto* e = static_cast<TFlatDBMemo*>(MakeBound<TFlatDBMemo>(parent, field));
    e->SetDataReadOnly(field.ReadOnly);
    return e;
  });
  RegisterEditorFactory("RTFMemo", [](TWinControl* parent, const TEditorField& field) -> TControl* {
    auto* e = static_cast<TFlatRichEdit*>(MakeBound<TFlatRichEdit>(parent, field));
    e->SetDataReadOnly(field.ReadOnly);
    return e;
  });
  RegisterEditorFactory("ComboBox", [](TWinControl* parent, const TEditorField& field) -> TControl* {
    auto* e = new TFlatComboBox(parent);
    e->SetStyle(csDropDownList);
    if (field.Info && field.IsListLookup) e->SetItems(ListLookupTexts(field.Info->LookupSpec));
    return e;
  });
  RegisterEditorFactory("DateEdit", [](TWinControl* parent, const TEditorField& field) -> TControl* {
    auto* e = new TDBDateEdit(parent);
    e->DataLink()->SetReadOnly(field.ReadOnly);
    e->SetDataSource(field.DataSource);
    e->SetDataField(field.Name);
    return e;
  });
  RegisterEditorFactory("CheckBox", [](TWinControl* parent, const TEditorField& field) -> TControl* {
    auto* e = static_cast<TFlatDBCheckBox*>(MakeBound<TFlatDBCheckBox>(parent, field));
    e->SetReadOnly(field.ReadOnly);
    e->SetTabStop(!field.ReadOnly);
    e->SetLabeless(true);
    // A field that may be empty can be put back to empty (the grayed state);
    // a required one cannot, and its font is maroon as its caption's.
    const bool required = field.Info && field.Info->Required;
    e->SetAllowGrayed(!required);
    if (required) e->SetFontColor(TColor(0x000080));
    if (field.Rebuild && field.Info) e->SetCaption(StringReplaceAll(field.Info->Caption, "|", " "));
    return e;
  });
}
