/*
 * Bridges Qt widgets to a VCL-style control model: key and text conversion, component ownership,
 * alignment, focus and key dispatch. Components are linked through owner lists and two-way watcher
 * lists, controls through a parent's child list, and destructors unlink from all of these before
 * the memory goes. Qt events enter through the final event method, which catches exceptions and
 * passes them on to ControlEvent; key presses then go to HandleKey and from there to the form, the
 * control and its parents. Changes of bounds, alignment or visibility end in the parent's
 * AlignControls, where a flag stops re-entry.
 */
#include "platform/vcl/controls.h"

#include <algorithm>
#include <mutex>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/key_state.h"

// --- keys ------------------------------------------------------------------------

namespace {
struct KeyPair {
  int qt;
  uint16_t vk;
};
// Searched in both directions and the first match wins, so order matters where a virtual key
// appears twice: VK_TAB turns back into Key_Tab and not Key_Backtab, VK_RETURN into Key_Return and
// not Key_Enter.
constexpr KeyPair kKeys[] = {
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Tab, VK_TAB},        {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Return, VK_RETURN},  {Qt::Key_Enter, VK_RETURN},   {Qt::Key_Shift, VK_SHIFT},
    {Qt::Key_Control, VK_CONTROL}, {Qt::Key_Alt, VK_MENU},      {Qt::Key_Escape, VK_ESCAPE},
    {Qt::Key_Space, VK_SPACE},    {Qt::Key_PageUp, VK_PRIOR},   {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},        {Qt::Key_Home, VK_HOME},      {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},          {Qt::Key_Right, VK_RIGHT},    {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Insert, VK_INSERT},  {Qt::Key_Delete, VK_DELETE},
};
}  // namespace

uint16_t VirtualKeyOf(int qt_key) {
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return static_cast<uint16_t>('A' + (qt_key - Qt::Key_A));
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return static_cast<uint16_t>('0' + (qt_key - Qt::Key_0));
  // Both ranges are contiguous, so the offset carries over: F5 is four past F1 and gives 0x70 + 4
  // = 0x74.
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) return static_cast<uint16_t>(VK_F1 + (qt_key - Qt::Key_F1));
  for (const auto& k : kKeys)
    if (k.qt == qt_key) return k.vk;
  // With 0, HandleKey skips the short-cut test and KeyDown but still passes on the character the
  // key typed.
  return 0;
}

int QtKeyOf(uint16_t vk) {
  if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + (vk - 'A');
  if (vk >= '0' && vk <= '9') return Qt::Key_0 + (vk - '0');
  if (vk >= VK_F1 && vk <= VK_F12) return Qt::Key_F1 + (vk - VK_F1);
  for (const auto& k : kKeys)
    if (k.vk == vk) return k.qt;
  return 0;
}

TShiftState ShiftStateOf(Qt::KeyboardModifiers m) {
  TShiftState s = 0;
  if (m & Qt::ShiftModifier) s |= ssShift;
  if (m & Qt::AltModifier) s |= ssAlt;
  if (m & Qt::ControlModifier) s |= ssCtrl;
  return s;
}

TMouseButton MouseButtonOf(Qt::MouseButton b) {
  // Buttons other than right and middle count as left.
  return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}

TShiftState MouseShiftStateOf(const QMouseEvent* e) {
  TShiftState s = ShiftStateOf(e->modifiers());
  // Qt's buttons() is the state after the event, so on a release the button just let go is no
  // longer included; the one that caused the event comes from MouseButtonOf.
  if (e->buttons() & Qt::LeftButton) s |= ssLeft;
  if (e->buttons() & Qt::RightButton) s |= ssRight;
  if (e->buttons() & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

// Control texts are held in code page 1252 and pass through UTF-8 on their way to and from Qt.
QString ToQString(std::string_view text) { return QString::fromStdString(Cp1252ToUtf8(text)); }
std::string FromQString(const QString& text) { return Utf8ToCp1252(text.toStdString()); }

char AcceleratorOf(std::string_view caption) {
  // Comparing i + 1 with the size leaves a lone "&" at the end unmatched and keeps an empty
  // caption from underflowing. "A&&B&c" skips the doubled mark and gives 'C', in upper case.
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    return AnsiUpperChar(caption[i + 1]);
  }
  return 0;
}

std::string StripAccelerator(std::string_view caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    // Steps onto the character after the mark, which is then copied even when it is another "&":
    // "&Save && Exit" becomes "Save & Exit". A mark at the very end is dropped.
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    else if (caption[i] == '&') continue;
    out += caption[i];
  }
  return out;
}

TControl* ControlOf(QWidget* w) { return dynamic_cast<TControl*>(w); }

// --- TComponent ----------------------------------------------------------------

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

namespace {
struct TClassRegistry {
  std::mutex Lock;
  std::vector<std::pair<std::string, TComponentClass>> Classes;
};
TClassRegistry& ClassRegistry() {
  // Built on first use, so a registration made from another file's static initialiser finds it
  // ready.
  static TClassRegistry registry;
  return registry;
}
}  // namespace

void RegisterClass(std::string_view class_name, TComponentClass create) {
  TClassRegistry& r = ClassRegistry();
  std::lock_guard guard(r.Lock);
  for (auto& [name, made] : r.Classes)
    if (SameText(name, class_name)) {
      // A name registered again, ignoring case, replaces the earlier creator and adds no second
      // entry.
      made = create;
      return;
    }
  r.Classes.emplace_back(class_name, create);
}

TComponentClass GetClass(std::string_view class_name) {
  TClassRegistry& r = ClassRegistry();
  std::lock_guard guard(r.Lock);
  for (auto& [name, made] : r.Classes)
    if (SameText(name, class_name)) return made;
  return nullptr;
}

TComponent::~TComponent() {
  // Does nothing when a descendant's destructor has already called it; for a plain component this
  // is where watchers and owned components are dealt with.
  BeginDestroy();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::BeginDestroy() {
  if (destroying_) return;
  // Set before anything is told, so a call that comes back here during the notifications returns
  // at once.
  destroying_ = true;
  // Watchers first: they may still look at what this component owns.
  while (!watchers_.empty()) {
    // The last entry is read afresh on each pass because a Notification may itself add or remove
    // watchers. Both sides of the link are cut before the call, so the watcher keeps no entry
    // pointing at a dying component.
    TComponent* w = watchers_.back();
    watchers_.pop_back();
    std::erase(w->watchers_, this);
    w->Notification(this, opRemove);
  }
  while (!components_.empty()) delete components_.back();
}

void TComponent::InsertComponent(TComponent* c) {
  c->owner_ = this;
  components_.push_back(c);
}

void TComponent::RemoveComponent(TComponent* c) {
  // This is also what ends the owner's delete loop in BeginDestroy: each deleted component takes
  // itself out of the list.
  std::erase(components_, c);
  c->owner_ = nullptr;
  // The owner hears of the removal without having asked through FreeNotification.
  Notification(c, opRemove);
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components have an empty name, so an empty search would otherwise return the first of
  // them.
  if (name.empty()) return nullptr;
  for (auto* c : components_)
    if (SameText(c->Name(), name)) return c;
  return nullptr;
}

void TComponent::SetName(std::string_view name) { name_ = name; }

void TComponent::FreeNotification(TComponent* other) {
  if (!other || other == this) return;
  // The link is stored in both lists, so whichever of the two is freed first tells the other. The
  // lists are filled and cleared together, which is why testing one is enough, and asking twice
  // adds nothing.
  if (std::find(other->watchers_.begin(), other->watchers_.end(), this) == other->watchers_.end()) {
    other->watchers_.push_back(this);
    watchers_.push_back(other);
  }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (!other) return;
  std::erase(other->watchers_, this);
  std::erase(watchers_, other);
}

bool TComponent::GetInterface(const TGUID&, void** obj) {
  if (obj) *obj = nullptr;
  return false;
}

void TComponent::Notification(TComponent*, TOperation) {}

// --- TControl ------------------------------------------------------------------

TControl::TControl(TComponent* owner) : QWidget(nullptr), TComponent(owner) {
  setFocusPolicy(Qt::NoFocus);
  // Not a window of its own until it gets a parent.
  setAttribute(Qt::WA_DontShowOnScreen, false);
}

TControl::~TControl() {
  // Run here and not left to the TComponent destructor, so that those notified still meet a whole
  // TControl.
  BeginDestroy();
  if (parent_) parent_->RemoveControl(this);
  parent_ = nullptr;
}

void TControl::SetName(std::string_view name) {
  TComponent::SetName(name);
  setObjectName(ToQString(name));
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent == this) return;
  TWinControl* old = parent_;
  // Done while the old parent chain is intact, so the old form can still be found and drop this
  // control as its active one.
  if (old) old->RemoveControl(this);
  parent_ = parent;
  QWidget::setParent(parent);
  if (parent) {
    parent->InsertControl(this);
    // Qt hides a widget when its parent changes, so the stored setting has to be applied again.
    QWidget::setVisible(visible_);
    parent->AlignControls();
  }
  // The old parent closes the gap only after the new one has taken the control in.
  if (old) old->AlignControls();
}

void TControl::SetBounds(int left, int top, int w, int h) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  // Unchanged bounds stop here, which also keeps repeated alignment passes from setting off
  // further ones.
  if (left == x() && top == y() && w == width() && h == height()) return;
  setGeometry(left, top, w, h);
  BoundsChanged();
  // Qt can hold back the resize event of a hidden widget until it is shown, so the children are
  // placed directly.
  if (auto* self = dynamic_cast<TWinControl*>(this)) self->AlignControls();
  RequestParentAlign();
}

TPoint TControl::ClientToScreen(TPoint p) const {
  QPoint q = mapToGlobal(QPoint(p.X, p.Y));
  return {q.x(), q.y()};
}

void TControl::SetAlign(TAlign align) {
  if (align == align_) return;
  // Counts only the step between alNone and the rest: alNone to alTop adds 1, alTop to alLeft adds
  // 0. It needs the old value, so it comes before the assignment.
  if (parent_) parent_->aligned_count_ += int(align != alNone) - int(align_ != alNone);
  align_ = align;
  RequestParentAlign();
}

void TControl::RequestParentAlign() {
  if (parent_ && !parent_->aligning_) parent_->AlignControls();
}

void TControl::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  // Showing a widget without a parent would open it as a window of its own; until then only the
  // setting is kept, and SetParent applies it.
  if (parent_ || !visible) QWidget::setVisible(visible);
  VisibleChanged();
  if (align_ != alNone) RequestParentAlign();
}

bool TControl::Showing() const { return QWidget::isVisible(); }

void TControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  QWidget::setEnabled(enabled);
}

void TControl::SetCaption(std::string_view caption) {
  caption_ = caption;
  update();
}

void TControl::SetColor(TColor color) {
  color_ = color;
  update();
}

intptr_t TControl::Perform(uint32_t msg, intptr_t wparam, intptr_t lparam) {
  // Runs in the caller at once, with no handle or queue involved. Result starts at 0, which is the
  // answer when WndProc leaves the message alone.
  TMessage m{msg, wparam, lparam, 0};
  WndProc(m);
  return m.Result;
}

void TControl::WndProc(TMessage&) {}

TCustomForm* TControl::ParentForm() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (auto* f = dynamic_cast<const TCustomForm*>(c)) return const_cast<TCustomForm*>(f);
  return nullptr;
}

void TControl::KeyDown(uint16_t&, TShiftState) {}
void TControl::KeyPress(char&) {}

void TControl::DragOver(TControl* source, int x, int y, TDragState state, bool& accept) {
  // Starts as accepted when there is a handler, so a handler refuses by clearing it; with no
  // handler the answer stays false.
  accept = static_cast<bool>(OnDragOver);
  if (OnDragOver) OnDragOver(this, source, x, y, state, accept);
}

void TControl::DragDrop(TControl* source, int x, int y) {
  if (OnDragDrop) OnDragDrop(this, source, x, y);
}

void TControl::DoStartDrag() {
  if (OnStartDrag) OnStartDrag(this);
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

bool TControl::DialogChar(char) { return false; }

namespace {
// The control whose leaving raised last, and the user's action it was in.
struct TLeaveRefused {
  // A QPointer goes null when the control is destroyed, so a stale record cannot hand out a dead
  // control.
  QPointer<TControl> control;
  uint32_t in = 0;
};
TLeaveRefused& LastLeaveRefused() {
  static TLeaveRefused last;  // GUI thread only
  return last;
}
}  // namespace

TControl* ControlRefusedToLeave() {
  const TLeaveRefused& last = LastLeaveRefused();
  // A refusal from an earlier action no longer counts, so the record needs no clearing.
  return last.in == UserAction() ? last.control.data() : nullptr;
}

bool TControl::event(QEvent* e) {
  // The guard keeps exceptions from passing into Qt. Focus-outs take their own route because an
  // exception there means the control must get the focus back.
  return GuardEventFilter([&] { return e->type() == QEvent::FocusOut ? LeavingEvent(e) : ControlEvent(e); });
}

bool TControl::LeavingEvent(QEvent* e) {
  try {
    return ControlEvent(e);
  } catch (...) {
    // Leaving refused (its value is none): the control keeps the keyboard
    // once the box has told why, as the focus never left it. A move it was
    // leaving for sees that and stops (a page not turned). Told once per
    // action: leaving again within it (a click moves the focus, then the
    // control clicked takes it) stops in silence.
    QPointer<TControl> self(this);
    if (ControlRefusedToLeave() != this) {
      // Recorded before the message is shown, because showing a box moves the focus as well and a
      // second refusal on the way must find the entry and stay silent.
      LastLeaveRefused() = {this, UserAction()};
      HandleEventException();
    }
    // The control may have been destroyed, hidden or disabled while the message was up, hence the
    // guarded pointer and the CanFocus test.
    if (auto* control = dynamic_cast<TWinControl*>(self.data()); control && control->CanFocus()) control->SetFocus();
    return true;
  }
}

bool TControl::ControlEvent(QEvent* e) {
  if (e->type() != QEvent::KeyPress) return QWidget::event(e);
  if (!HandleKey(static_cast<QKeyEvent*>(e))) QWidget::event(e);
  // A key is seen by the focused control only; Qt would hand an ignored key to
  // each parent in turn and run the form's tests again.
  e->accept();
  return true;
}

bool TControl::HandleKey(QKeyEvent* ke) {
  uint16_t key = VirtualKeyOf(ke->key());
  TShiftState shift = ShiftStateOf(ke->modifiers());
  // Backtab shares VK_TAB with Tab, so the shift flag is the only thing left that tells backwards
  // from forwards.
  if (ke->key() == Qt::Key_Backtab) shift |= ssShift;
  TCustomForm* form = ParentForm();
  auto handled = [&] {
    if (key && form && form->IsShortCut(key, shift)) return true;
    if (key) {
      // KeyDown gets a copy: zeroing it means consumed, while the original stays whole for the
      // dialog-key steps below.
      uint16_t k = key;
      KeyDown(k, shift);
      if (k == 0) return true;
    }
    // The arrow codes run from VK_LEFT 0x25 to VK_DOWN 0x28, so the range takes in all four.
    bool dialog_key = key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE || (key >= VK_LEFT && key <= VK_DOWN);
    if (dialog_key && !WantsKey(key, shift)) {
      // Null for a control that is not windowed: the parents are then not asked, but the form
      // still is.
      auto* focused = dynamic_cast<TWinControl*>(this);
      for (TWinControl* p = parent_; focused && p && p != form; p = p->parent_)
        if (p->ChildDialogKey(focused, key, shift)) return true;
      if (form && form->DialogKey(key, shift)) return true;
    }
    if (key == VK_TAB) return true;  // never Qt's own focus chain
    std::string text = FromQString(ke->text());
    // Codes below 32, such as Enter (13) or Esc (27), are no typed characters. The cast matters
    // because accented letters lie above 127 and would be negative in a signed char: 0xE9 must
    // read as 233.
    if (!text.empty() && static_cast<unsigned char>(text[0]) >= 32 && !(shift & ssCtrl)) {
      char ch = text[0];
      KeyPress(ch);
      if (ch == 0) return true;
      // A control that takes characters keeps plain typing to itself, yet with Alt held the
      // character still reaches the accelerator search. The form gets the character as KeyPress
      // left it.
      if ((!WantsChars() || (shift & ssAlt)) && form && form->DialogCharFor(ch)) return true;
    }
    return false;
  }();
  return handled;
}

void TControl::mouseReleaseEvent(QMouseEvent* e) {
  // A click counts on release, and only with the pointer still inside, so dragging off the control
  // before letting go cancels it.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && enabled_) Click();
  QWidget::mouseReleaseEvent(e);
}

void TControl::BringToFront() {
  // Goes to the very top first; a graphic control is then moved back down. With children label A,
  // label B, edit, raising A gives B, edit, A, and stacking it under the edit gives B, A, edit.
  raise();
  QWidget* parent = parentWidget();
  if (IsWindowed() || !parent) return;
  // Children are listed bottom first: go beneath the lowest window.
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w == this || w->isWindow()) continue;
    // Graphic controls are passed over; a plain Qt widget that is no TControl counts as a window
    // here.
    if (auto* c = dynamic_cast<TControl*>(w); c && !c->IsWindowed()) continue;
    stackUnder(w);
    return;
  }
}

void TControl::paintEvent(QPaintEvent*) {
  if (color_ == clNone) return;
  QPainter p(this);
  p.fillRect(rect(), ToQColor(color_));
}

// --- TWinControl ---------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner) : TControl(owner) { setFocusPolicy(Qt::StrongFocus); }

TWinControl::~TWinControl() {
  BeginDestroy();
  // Children go before the parent's lists do (Qt would delete them later, from
  // a parent no longer able to answer).
  while (!controls_.empty()) delete controls_.back();
  // The handle's callback holds a bare pointer to this control, so it must go before the control
  // does.
  DestroyHandle();
  // Leaves the parent while it is still a windowed control: past this point
  // the parent could no longer tell it from a graphic one and would keep it
  // in its tab order.
  if (parent_) parent_->RemoveControl(this);
  // Keeps the TControl destructor from removing the control a second time.
  parent_ = nullptr;
}

void TWinControl::InsertControl(TControl* c) {
  controls_.push_back(c);
  if (c->Align() != alNone) ++aligned_count_;
  if (auto* w = dynamic_cast<TWinControl*>(c)) tab_list_.push_back(w);
}

void TWinControl::RemoveControl(TControl* c) {
  // The count drops only if the child was really in the list, so it stays in step with controls_.
  if (std::erase(controls_, c) != 0 && c->Align() != alNone) --aligned_count_;
  if (auto* w = dynamic_cast<TWinControl*>(c)) std::erase(tab_list_, w);
  if (auto* form = ParentForm())
    if (auto* w = dynamic_cast<TWinControl*>(c); w && form->ActiveControl() == w) form->FocusControlChanged(nullptr);
}

void TWinControl::SetTabStop(bool v) {
  tab_stop_ = v;
  // Without a tab stop the control can still be focused by a click, and it stays in the tab list.
  setFocusPolicy(v ? Qt::StrongFocus : Qt::ClickFocus);
}

int TWinControl::TabOrder() const {
  if (!Parent()) return -1;
  const auto& l = Parent()->tab_list_;
  auto it = std::find(l.begin(), l.end(), this);
  return it == l.end() ? -1 : static_cast<int>(it - l.begin());
}

void TWinControl::SetTabOrder(int order) {
  if (!Parent()) return;
  auto& l = Parent()->tab_list_;
  std::erase(l, this);
  // The control has already been taken out, so the position counts among the others: in A, B, C,
  // moving A to 2 gives B, C, A. A negative or too large order means last.
  if (order < 0 || order > static_cast<int>(l.size())) order = static_cast<int>(l.size());
  l.insert(l.begin() + order, this);
}

void TWinControl::GetTabOrderList(std::vector<TWinControl*>& list) const {
  for (auto* c : tab_list_) {
    // A parent comes before its own children.
    list.push_back(c);
    c->GetTabOrderList(list);
  }
}

bool TWinControl::CanFocus() const {
  if (!ParentForm()) return false;
  // Reads the stored settings along the chain, form included, and not Qt's effective visibility.
  for (const TControl* c = this; c; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

void TWinControl::SetFocus() {
  // The form makes the move so that its ActiveControl follows; a form itself, or a control on
  // none, asks Qt directly.
  if (auto* form = ParentForm(); form && form != this) {
    form->SetActiveControl(this);
    return;
  }
  QWidget::setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const { return hasFocus(); }

HWND TWinControl::Handle() {
  if (!handle_) handle_ = AllocateHWnd([this](TMessage& m) { WndProc(m); });
  return handle_;
}

void TWinControl::DestroyHandle() {
  if (handle_) DeallocateHWnd(handle_);
  handle_ = nullptr;
}

bool TWinControl::Post(uint32_t msg, intptr_t wparam, intptr_t lparam) { return PostMessage(Handle(), msg, wparam, lparam); }

void TWinControl::CustomAlignPosition(TControl* child, TRect& rect) {
  if (OnAlignPosition) OnAlignPosition(child, rect);
}

void TWinControl::AlignControls() {
  // Placing a child calls SetBounds, which asks this parent to align again; the flag cuts that
  // loop.
  if (aligning_) return;
  aligning_ = true;
  TRect r = ClientRect();
  AdjustClientRect(r);
  // Children that are not aligned stay where they stand: with none aligned
  // there is nothing to look for (a form of many fields gets its children one
  // by one, each asking for this).
  if (aligned_count_ == 0) {
    aligning_ = false;
    return;
  }
  auto place = [&](TAlign kind) {
    std::vector<TControl*> list;
    for (auto* c : controls_)
      if (c->Align() == kind && c->Visible()) list.push_back(c);
    // Outermost first, judged by the edge that faces the side: for alBottom the lowest bottom edge
    // leads. Being stable, the sort leaves ties in insertion order.
    std::stable_sort(list.begin(), list.end(), [kind](TControl* a, TControl* b) {
      switch (kind) {
        case alTop: return a->Top() < b->Top();
        case alBottom: return a->Top() + a->Height() > b->Top() + b->Height();
        case alLeft: return a->Left() < b->Left();
        case alRight: return a->Left() + a->Width() > b->Left() + b->Width();
        default: return false;
      }
    });
    for (auto* c : list) {
      int w = c->Width(), h = c->Height();
      switch (kind) {
        case alTop:
          c->SetBounds(r.Left, r.Top, r.Width(), h);
          // Each placed child shrinks what is left. In a client area 100 high, a top child of 20
          // and a bottom child of 30 leave 20 to 70, so a left child becomes 50 high.
          r.Top += h;
          break;
        case alBottom:
          c->SetBounds(r.Left, r.Bottom - h, r.Width(), h);
          r.Bottom -= h;
          break;
        case alLeft:
          c->SetBounds(r.Left, r.Top, w, r.Height());
          r.Left += w;
          break;
        case alRight:
          c->SetBounds(r.Right - w, r.Top, w, r.Height());
          r.Right -= w;
          break;
        // Takes nothing off the remaining area, so several client children all get the same
        // rectangle.
        case alClient: c->SetBounds(r.Left, r.Top, r.Width(), r.Height()); break;
        case alCustom: {
          // Starts from the child's present bounds, which stay as they are when the handler
          // changes nothing.
          TRect cr = c->BoundsRect();
          CustomAlignPosition(c, cr);
          c->SetBounds(cr.Left, cr.Top, cr.Width(), cr.Height());
          break;
        }
        default: break;
      }
      // Children larger than the room left would turn the rectangle inside out: a top child of 60
      // in a height of 40 gives Top 60 and Bottom 40, and Bottom is raised to 60, leaving height
      // 0.
      if (r.Bottom < r.Top) r.Bottom = r.Top;
      if (r.Right < r.Left) r.Right = r.Left;
    }
  };
  // Top and bottom go before left and right, so they span the full width and the side children fit
  // between them.
  for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient, alCustom}) place(a);
  aligning_ = false;
}

// The window's going away and coming back moves the focus out of and into
// the control (Qt's active-window and pop-up reasons); when it comes back
// to the control it left, the control was never left.
bool TWinControl::WithTheWindow(const QFocusEvent* e) {
  return e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason;
}

void TWinControl::NoteFocus(QEvent* e) {
  const bool with_window = WithTheWindow(static_cast<QFocusEvent*>(e));
  if (e->type() == QEvent::FocusIn) {
    // Both halves are needed: the focus left with the window and now returns with it. A move
    // between controls clears the mark.
    focus_came_back_ = with_window && left_with_window_;
    left_with_window_ = false;
    UserAction();  // counted from here on: leaving refused is told once per action
  } else if (e->type() == QEvent::FocusOut) {
    left_with_window_ = with_window;
    focus_came_back_ = false;
  }
}

bool TWinControl::ControlEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::Resize: AlignControls(); break;
    case QEvent::FocusIn:
      // Noted before the form and the control's own handler run, so FocusCameBack already answers
      // correctly in both.
      NoteFocus(e);
      if (auto* form = ParentForm(); form && form != this) form->FocusControlChanged(this);
      break;
    case QEvent::FocusOut: NoteFocus(e); break;
    default: break;
  }
  return TControl::ControlEvent(e);
}

void TWinControl::InnerFocusEvent(QEvent* e) {
  NoteFocus(e);
  if (e->type() == QEvent::FocusIn) {
    if (auto* form = ParentForm(); form && form != this) form->FocusControlChanged(this);
    // Calls the handlers directly and not through event, so what they raise goes to the caller and
    // does not pass through LeavingEvent.
    focusInEvent(static_cast<QFocusEvent*>(e));
  } else if (e->type() == QEvent::FocusOut) {
    focusOutEvent(static_cast<QFocusEvent*>(e));
  }
}

// --- graphic controls ------------------------------------------------------------

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner) { setFocusPolicy(Qt::NoFocus); }

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) { AdjustSize(); }

void TLabel::SetCaption(std::string_view caption) {
  TGraphicControl::SetCaption(caption);
  AdjustSize();
}

void TLabel::SetAutoSize(bool v) {
  auto_size_ = v;
  AdjustSize();
}

void TLabel::SetFontColor(TColor c) {
  font_color_ = c;
  update();
}

void TLabel::AdjustSize() {
  if (!auto_size_) return;
  QFontMetrics fm(font());
  // Measures the text as it is drawn, without the marks; only the size changes, the position
  // stays.
  QString text = ToQString(StripAccelerator(Caption()));
  SetBounds(Left(), Top(), fm.horizontalAdvance(text), fm.height());
}

void TLabel::SetFocusControl(TWinControl* c) {
  // The old watch is dropped first, so setting the same control again still ends with one watch in
  // place.
  if (focus_control_) RemoveFreeNotification(focus_control_);
  focus_control_ = c;
  if (c) FreeNotification(c);
}

void TLabel::Notification(TComponent* component, TOperation operation) {
  // Without this the label would keep a pointer to a freed control and use it at the next
  // accelerator.
  if (operation == opRemove && component == focus_control_) focus_control_ = nullptr;
}

bool TLabel::DialogChar(char ch) {
  char accel = AcceleratorOf(Caption());
  if (!accel || accel != AnsiUpperChar(ch)) return false;
  // When the target cannot take the focus the character is reported as not handled.
  if (focus_control_ && focus_control_->CanFocus()) {
    focus_control_->SetFocus();
    return true;
  }
  return false;
}

void TLabel::paintEvent(QPaintEvent* e) {
  TGraphicControl::paintEvent(e);
  QPainter p(this);
  p.setPen(ToQColor(Enabled() ? font_color_ : clGrayText));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ToQString(StripAccelerator(Caption())));
}
