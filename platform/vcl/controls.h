#pragma once
// The control base of the client screens, over Qt widgets.
//
// TComponent carries what the screens rely on beyond Qt's parent: an owner
// that frees what it owns, names, and free notification (a component told
// when another one it watches goes away). TControl is a QWidget with the
// VCL-style rules the screens are written against:
//  - Parent and Owner are apart: the parent shows the control, the owner frees
//    it; freeing a parent also frees its child controls.
//  - Align: a parent places its aligned children in the order top, bottom,
//    left, right, client (each taking its side of what remains), then custom;
//    children of one kind keep their order of position. It runs on every
//    resize of the parent and whenever a child's bounds, align or visibility
//    change.
//  - Visible and Enabled are the control's own settings (a hidden or disabled
//    parent does not change them); Showing is the effective visibility.
//  - Focus: only windowed controls (TWinControl) take the focus; the form
//    keeps its ActiveControl; Tab moves through the form's tab order (each
//    parent's TabOrder, depth first) and reports when it wrapped around.
//  - Keys: a key goes first to the form's short-cut test, then to the focused
//    control's KeyDown; a dialog key the control does not want (Tab, Enter,
//    Esc, arrows) goes to the form's DialogKey; a character the control does
//    not take goes to the form's DialogChar, which looks for an "&"
//    accelerator (no Alt needed).
//  - Messages: a windowed control has a message handle; messages posted to it
//    wait in the queue of its thread and reach WndProc from the message loop.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QMouseEvent>
#include <QWidget>

#include "platform/com/interface.h"
#include "platform/vcl/graphics.h"
#include "platform/win/messages.h"

class TControl;
class QFocusEvent;
class TWinControl;
class TCustomForm;

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
// The scroll bars a scrolling control shows.
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
enum TDragKind : uint8_t { dkDrag, dkDock };

// Shift state of a key or mouse event.
using TShiftState = uint8_t;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64;
enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

// Virtual key codes of the keys the screens test for.
constexpr uint16_t VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
                   VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
                   VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27,
                   VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F1 = 0x70, VK_F12 = 0x7B;

// Key of a Qt key event as a virtual key code (0 when it has none) and its
// shift state.
uint16_t VirtualKeyOf(int qt_key);
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers);
// The button of a Qt mouse event, and its shift state with the buttons held.
TMouseButton MouseButtonOf(Qt::MouseButton button);
TShiftState MouseShiftStateOf(const QMouseEvent* e);
int QtKeyOf(uint16_t vk);

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};
struct TPoint {
  int X = 0, Y = 0;
};

// A component: owner, owned components, name, free notification.
class TComponent {
public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Component(int index) const { return components_.at(index); }
  TComponent* FindComponent(std::string_view name) const;  // ignoring case
  const std::string& Name() const { return name_; }
  virtual void SetName(std::string_view name);
  // The class name the style layer and registries know this component by.
  virtual std::string ClassName() const { return "TComponent"; }
  // Asks to be told (Notification with opRemove) when `other` is freed.
  void FreeNotification(TComponent* other);
  void RemoveFreeNotification(TComponent* other);
  bool Destroying() const { return destroying_; }
  // The interface `iid` when this component implements it itself.
  virtual bool GetInterface(const TGUID& iid, void** obj);

  enum TOperation { opInsert, opRemove };

protected:
  virtual void Notification(TComponent* component, TOperation operation);
  // Called first by destructors of descendants that still need their own
  // state while owned components and watchers are told (idempotent).
  void BeginDestroy();

private:
  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> watchers_;
  std::string name_;
  bool destroying_ = false;
};

// The interface U that `c` answers through GetInterface; empty when it answers none (or
// there is no component).
template <class U>
  requires HasIID<U>
ComPtr<U> ComponentInterface(TComponent* c) {
  void* p = nullptr;
  if (!c || !c->GetInterface(U::IID, &p) || !p) return {};
  return ComPtr<U>::Attach(static_cast<U*>(p));
}

// Shows the exception being handled as the application shows exceptions: a
// message box through the host's handler, nothing for an abort. For the
// places where Qt hands control to the system's code (events, timers).
void HandleEventException() noexcept;

// The control whose leaving raised (its value refused: it kept the focus)
// within the user's current action (UserAction), else null: a move that
// was leaving it for another place stops there.
TControl* ControlRefusedToLeave();

// The one guard for code that Qt calls outside a control's own events (event filters,
// connected signals): what `f` raises is shown by HandleEventException and goes no
// further. A filter that raised counts the event as handled.
template <class F>
void GuardEvent(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    HandleEventException();
  }
}
template <class F>
bool GuardEventFilter(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    HandleEventException();
    return true;
  }
}

// Component classes that a form's stream may name, registered at start-up and
// created by name (ignoring case).
using TComponentClass = TComponent* (*)(TComponent* owner);
void RegisterClass(std::string_view class_name, TComponentClass create);
// Null when no class of that name was registered.
TComponentClass GetClass(std::string_view class_name);

class TControl : public QWidget, public TComponent {
public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  std::string ClassName() const override { return "TControl"; }
  void SetName(std::string_view name) override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);
  // Controls that are windows take the focus and hold children.
  virtual bool IsWindowed() const { return false; }

  int Left() const { return x(); }
  int Top() const { return y(); }
  int Width() const { return width(); }
  int Height() const { return height(); }
  void SetBounds(int left, int top, int width, int height);
  void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
  void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
  void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
  void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
  TRect BoundsRect() const { return {Left(), Top(), Left() + Width(), Top() + Height()}; }
  virtual TRect ClientRect() const { return {0, 0, Width(), Height()}; }
  TPoint ClientToScreen(TPoint p) const;

  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Moves the control to the front of its kind: a window above all its
  // siblings, a graphic control above the other graphic controls but beneath
  // every window, since the parent paints graphic controls before its windows.
  void BringToFront();
  // Visible, and so is every parent up to a shown window.
  bool Showing() const;

  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);

  const std::string& Caption() const { return caption_; }
  virtual void SetCaption(std::string_view caption);
  TColor Color() const { return color_; }
  virtual void SetColor(TColor color);

  // Sent straight to WndProc (windowed or not).
  intptr_t Perform(uint32_t msg, intptr_t wparam = 0, intptr_t lparam = 0);
  virtual void WndProc(TMessage& message);

  void Invalidate() { update(); }
  // The form this control sits on, following parents (itself for a form).
  TCustomForm* ParentForm() const;

  std::function<void(TControl* sender)> OnClick;

  // Dragging an item onto this control: enter, move and leave, then a drop
  // when the last move was accepted. Without OnDragOver nothing is accepted.
  virtual void DragOver(TControl* source, int x, int y, TDragState state, bool& accept);
  virtual void DragDrop(TControl* source, int x, int y);
  // The source is told when a drag it armed starts.
  virtual void DoStartDrag();
  TDragKind DragKind() const { return drag_kind_; }
  void SetDragKind(TDragKind k) { drag_kind_ = k; }
  std::function<void(TControl* sender, TControl* source, int x, int y, TDragState state, bool& accept)> OnDragOver;
  std::function<void(TControl* sender, TControl* source, int x, int y)> OnDragDrop;
  std::function<void(TControl* sender)> OnStartDrag;

protected:
  // Key handling of the focused control; a handler sets `key` to 0 to consume it.
  virtual void KeyDown(uint16_t& key, TShiftState shift);
  virtual void KeyPress(char& ch);
  // Whether the control handles this dialog key itself (an editor wanting
  // arrows or Enter); the base wants none.
  virtual bool WantsKey(uint16_t key, TShiftState shift) const { return false; }
  // Whether typed characters are the control's input; else they go to the
  // form's accelerator search.
  virtual bool WantsChars() const { return false; }
  virtual void Click();
  // A character that is this control's "&" accelerator: the base clicks it.
  virtual bool DialogChar(char ch);
  // Asked by the form for every key before the focused control sees it
  // (controls with short cuts of their own, such as links).
  virtual bool ShortCutFor(uint16_t key, TShiftState shift) { return false; }
  // A dialog key no focused control took, offered to every control of the
  // form (default and cancel buttons).
  virtual bool DialogKeyNotify(uint16_t key, TShiftState shift) { return false; }
  virtual void VisibleChanged() {}
  virtual void BoundsChanged() {}

  // Qt's entry for every event of the control: runs ControlEvent and shows
  // what it raised as the application shows exceptions, so no user action
  // can end the program.
  bool event(QEvent* e) final;
  virtual bool ControlEvent(QEvent* e);
  // The key handling above for a key typed into this control (or into a Qt
  // widget standing in for it): true when something took the key.
  bool HandleKey(QKeyEvent* e);
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

  friend class TWinControl;
  friend class TCustomForm;

private:
  // A focus-out: what its handling raised refuses the leaving.
  bool LeavingEvent(QEvent* e);
  void RequestParentAlign();
  TWinControl* parent_ = nullptr;
  TAlign align_ = alNone;
  bool visible_ = true;
  bool enabled_ = true;
  std::string caption_;
  TColor color_ = clNone;  // nothing painted unless set
  TDragKind drag_kind_ = dkDrag;
};

// A control that is a window: it holds children, takes the focus and has a
// message handle.
class TWinControl : public TControl {
public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  std::string ClassName() const override { return "TWinControl"; }
  bool IsWindowed() const override { return true; }

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Control(int index) const { return controls_.at(index); }

  bool TabStop() const { return tab_stop_; }
  void SetTabStop(bool v);
  // Position in the parent's tab order; -1 when it has no parent.
  int TabOrder() const;
  void SetTabOrder(int order);
  // Windowed children in tab order.
  const std::vector<TWinControl*>& TabList() const { return tab_list_; }

  // Showing, enabled all the way up, on a form.
  virtual bool CanFocus() const;
  virtual void SetFocus();
  bool Focused() const;
  // Whether the focus the control has now came back with its window (a box
  // closed, a menu went) to where it was when the window lost it: no entry
  // into the control, whose caret and selection stay as they were.
  bool FocusCameBack() const { return focus_came_back_; }
  // Whether a focus event comes from the window's own going or coming (the
  // window activated or not, a pop-up over it), not from the focus moving
  // between controls: neither leaves nor enters the control.
  static bool WithTheWindow(const QFocusEvent* e);

  // The handle that messages are posted to; made on first use.
  HWND Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }
  void DestroyHandle();
  // Posts to the handle; the message reaches WndProc from the message loop.
  bool Post(uint32_t msg, intptr_t wparam = 0, intptr_t lparam = 0);

  // Places the aligned children now (runs on its own after changes).
  void AlignControls();
  std::function<void(TControl* child, TRect& rect)> OnAlignPosition;  // alCustom

  // Every descendant windowed control in tab order, depth first.
  void GetTabOrderList(std::vector<TWinControl*>& list) const;

  // A dialog key of a control inside this one, offered to each parent up to
  // the form before the form's own handling; true when consumed.
  virtual bool ChildDialogKey(TWinControl* focused, uint16_t key, TShiftState shift) { return false; }

protected:
  // For a control whose focus sits in an inner Qt widget: that widget's focus
  // events, seen through an event filter, count as the control's own.
  void InnerFocusEvent(QEvent* e);
  bool ControlEvent(QEvent* e) override;
  virtual void CustomAlignPosition(TControl* child, TRect& rect);
  // The part of the client area that aligned children share (a caption band
  // or margins taken off).
  virtual void AdjustClientRect(TRect&) {}

  friend class TControl;

private:
  void InsertControl(TControl* c);
  void RemoveControl(TControl* c);
  std::vector<TControl*> controls_;    // in insertion order
  std::vector<TWinControl*> tab_list_;  // windowed children in tab order
  bool tab_stop_ = true;
  bool aligning_ = false;
  int aligned_count_ = 0;  // children whose alignment is not alNone
  HWND handle_ = nullptr;
  bool left_with_window_ = false, focus_came_back_ = false;
  void NoteFocus(QEvent* e);
};

// A control drawn by its parent: no focus, no children, no handle.
class TGraphicControl : public TControl {
public:
  explicit TGraphicControl(TComponent* owner);
  std::string ClassName() const override { return "TGraphicControl"; }
};

// Text with an optional "&" accelerator that focuses FocusControl.
class TLabel : public TGraphicControl {
public:
  explicit TLabel(TComponent* owner);
  std::string ClassName() const override { return "TLabel"; }
  void SetCaption(std::string_view caption) override;
  TWinControl* FocusControl() const { return focus_control_; }
  void SetFocusControl(TWinControl* c);
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool v);
  TColor FontColor() const { return font_color_; }
  void SetFontColor(TColor c);

protected:
  bool DialogChar(char ch) override;
  void Notification(TComponent* component, TOperation operation) override;
  void paintEvent(QPaintEvent* e) override;

private:
  void AdjustSize();
  TWinControl* focus_control_ = nullptr;
  bool auto_size_ = true;
  TColor font_color_ = clWindowText;
};

// The accelerator character of a caption ("&Salvar" gives 's'), 0 for none;
// "&&" is a literal "&".
char AcceleratorOf(std::string_view caption);
// Caption without its accelerator marks, as drawn.
std::string StripAccelerator(std::string_view caption);
// Caption in Qt's form (UTF-8, "&" marks kept).
QString ToQString(std::string_view text);
std::string FromQString(const QString& text);
// The control a Qt widget is, or null.
TControl* ControlOf(QWidget* w);
