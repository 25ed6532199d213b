#include "platform/vcl/forms.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "platform/rtl/exception.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/synchronize.h"
#include "platform/vcl/window_system.h"
#include "platform/win/tick_count.h"

// --- TCustomForm -----------------------------------------------------------------

namespace {
// The window form that was activated last: the window system tells the new
// window before the old one, forms are told in the other order.
constinit TCustomForm* g_active_window_form = nullptr;
}  // namespace

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
  visible_ = false;  // forms start hidden
  SetColor(clBtnFace);
  setFont(MakeFont("Tahoma", 9));
}

TCustomForm::~TCustomForm() {
  if (g_active_window_form == this) g_active_window_form = nullptr;
  DoDestroy();
  BeginDestroy();
}

void TCustomForm::DoDestroy() {
  if (destroy_done_) return;
  destroy_done_ = true;
  auto handler = std::move(OnDestroy);
  OnDestroy = nullptr;
  if (handler) handler(this);
}

void TCustomForm::SetCaption(std::string_view caption) {
  TWinControl::SetCaption(caption);
  setWindowTitle(ToQString(caption));
}

void TCustomForm::SetVisible(bool visible) {
  if (visible == Visible()) return;
  visible_ = visible;
  QWidget::setVisible(visible);
  VisibleChanged();
}

void TCustomForm::SetParentWindow(QWidget* window) {
  parent_window_ = window;
  QWidget::setParent(window);
  QWidget::setVisible(Visible());
}

void TCustomForm::SetActiveControl(TWinControl* control) {
  active_control_ = control;
  if (control && control->CanFocus() && Showing()) control->QWidget::setFocus(Qt::OtherFocusReason);
}

void TCustomForm::FocusControlChanged(TWinControl* control) { active_control_ = control; }

TWinControl* TCustomForm::FindNextControl(TWinControl* current, bool forward, bool check_tab_stop,
                                          bool* wrapped) const {
  if (wrapped) *wrapped = false;
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  int n = static_cast<int>(list.size());
  if (n == 0) return nullptr;
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (list[i] == current) start = i;
  int i = start;
  for (int step = 0; step < n; ++step) {
    if (forward) {
      if (++i >= n) {
        i = 0;
        if (start >= 0 && wrapped) *wrapped = true;
      }
    } else {
      if (--i < 0) {
        i = n - 1;
        if (start >= 0 && wrapped) *wrapped = true;
      }
    }
    if (i == start) break;
    TWinControl* c = list[i];
    if (c->CanFocus() && (!check_tab_stop || c->TabStop())) return c;
  }
  if (wrapped) *wrapped = false;
  return nullptr;
}

bool TCustomForm::SelectNext(TWinControl* current, bool forward, bool check_tab_stop, bool wrap) {
  bool wrapped = false;
  TWinControl* next = FindNextControl(current, forward, check_tab_stop, &wrapped);
  if (!next || (wrapped && !wrap)) return wrapped;
  next->SetFocus();
  return wrapped;
}

namespace {
// Depth first over the showing, enabled controls, parents before children.
bool AnyControl(TWinControl* parent, const std::function<bool(TControl*)>& f) {
  for (int i = 0; i < parent->ControlCount(); ++i) {
    TControl* c = parent->Control(i);
    if (!c->Visible() || !c->Enabled()) continue;
    if (f(c)) return true;
    if (auto* w = dynamic_cast<TWinControl*>(c); w && AnyControl(w, f)) return true;
  }
  return false;
}
}  // namespace

bool TCustomForm::IsShortCut(uint16_t key, TShiftState shift) {
  if (OnShortCut && OnShortCut(key, shift)) return true;
  return AnyControl(this, [&](TControl* c) { return c->ShortCutFor(key, shift); });
}

bool TCustomForm::DialogKey(uint16_t key, TShiftState shift) {
  if (key == VK_TAB && !(shift & (ssAlt | ssCtrl))) {
    SelectNext(active_control_, !(shift & ssShift), true);
    return true;
  }
  return AnyControl(this, [&](TControl* c) { return c->DialogKeyNotify(key, shift); });
}

bool TCustomForm::DialogCharFor(char ch) {
  return AnyControl(this, [&](TControl* c) { return c->DialogChar(ch); });
}

void TCustomForm::Activate() {
  active_ = true;
  if (active_control_ && active_control_->CanFocus()) active_control_->QWidget::setFocus(Qt::ActiveWindowFocusReason);
  if (OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate() {
  active_ = false;
  if (OnDeactivate) OnDeactivate(this);
}

bool TCustomForm::CloseQuery() {
  bool can_close = true;
  if (OnCloseQuery) OnCloseQuery(this, can_close);
  return can_close;
}

void TCustomForm::Close() {
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caHide) Hide();
  else if (action == caFree) deleteLater();
}

bool TCustomForm::ControlEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::WindowActivate:
      if (!isWindow()) break;
      if (g_active_window_form && g_active_window_form != this && g_active_window_form->Active())
        g_active_window_form->Deactivate();
      g_active_window_form = this;
      Activate();
      break;
    case QEvent::WindowDeactivate:
      if (isWindow() && active_) Deactivate();
      break;
    case QEvent::Close:
      // The window manager's close button asks like Close does.
      if (!CloseQuery()) {
        e->ignore();
        return true;
      }
      break;
    default: break;
  }
  return TWinControl::ControlEvent(e);
}

// --- the application and the message loop ------------------------------------------

namespace {
const QEvent::Type kDeliverPosted = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives on the user-interface thread; delivers that thread's posted messages.
class TMessagePump : public QObject {
public:
  bool event(QEvent* e) override {
    return GuardEventFilter([&] {
      if (e->type() != kDeliverPosted) return QObject::event(e);
      pending.store(false);
      ::ProcessMessages();
      return true;
    });
  }
  std::atomic<bool> pending{false};
};

constinit TMessagePump* g_pump = nullptr;
std::thread::id g_ui_thread;

void WakeUp(std::thread::id owner) {
  TMessagePump* pump = g_pump;
  if (!pump || owner != g_ui_thread) return;
  if (!pump->pending.exchange(true)) QCoreApplication::postEvent(pump, new QEvent(kDeliverPosted));
}
}  // namespace

TApplication& Application() {
  static TApplication* app = new TApplication;  // outlives static destructors at unload
  return *app;
}

void TApplication::Initialize() {
  if (initialized_) return;
  auto* qapp = QCoreApplication::instance();
  if (!qobject_cast<QApplication*>(qapp)) throw Exception("No application object: widgets cannot be made yet");
  InstallFontSubstitutes();
  g_pump = new TMessagePump;
  g_pump->moveToThread(qapp->thread());
  g_ui_thread = std::this_thread::get_id();
  if (QThread::currentThread() != qapp->thread()) g_ui_thread = {};
  SetPostWakeUp(&WakeUp);
  initialized_ = true;
  // Messages posted before the loop was joined.
  WakeUp(g_ui_thread);
}

void TApplication::ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
  ::ProcessMessages();
  CheckSynchronize();
}

bool TApplication::ProcessMessagesUntil(const std::function<bool()>& done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    ProcessMessages();
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

HWND TApplication::Handle() {
  if (!handle_)
    handle_ = AllocateHWnd([this](TMessage& m) {
      auto hooks = hooks_;
      for (auto& [id, hook] : hooks)
        if (hook(m)) return;
      if (m.Msg == 0) CheckSynchronize();
    });
  return handle_;
}

int TApplication::HookMainWindow(THook hook) {
  int id = next_hook_++;
  hooks_.emplace_back(id, std::move(hook));
  return id;
}

void TApplication::UnhookMainWindow(int id) {
  std::erase_if(hooks_, [id](const auto& h) { return h.first == id; });
}

void TApplication::Done() {
  if (initialized_) SetPostWakeUp(nullptr);
  delete g_pump;
  g_pump = nullptr;
  if (handle_) DeallocateHWnd(handle_);
  handle_ = nullptr;
  hooks_.clear();
  initialized_ = false;
}

// --- message boxes -----------------------------------------------------------------

namespace {
constinit std::atomic<TMessageBoxRedirect> g_redirect{nullptr};
}

void SetMessageBoxRedirect(TMessageBoxRedirect redirect) { g_redirect = redirect; }
TMessageBoxRedirect MessageBoxRedirect() { return g_redirect.load(); }

namespace {
// No one reads a box sooner than this after it shows: a key pressed in that
// time was meant for what was there before it (a second press of the key
// that led to the box), not an answer to it.
constexpr uint32_t kBoxReadingMs = 300;

// Eats the keys the user pressed (and the short cuts they would fire) until
// the box had been before the user's eyes long enough to be read: active
// and painted, then the reading time. A key is judged by when it was
// pressed, not when the program gets to it: the window system stamps its
// keys with its clock (on X11 the X server's), and the box takes the time
// it showed in that clock, so a key pressed early stays early however late
// a busy program reads it. Keys without such a stamp (made by the program
// itself, or where the window system stamps none) are pressed as they are
// handled. Clicks are not held back: a click lands on what is under the
// pointer.
constexpr char kBoxKeyGateName[] = "orvBoxKeyGate";

class TBoxKeyGate : public QObject {
public:
  // A child of the box while it shows, so the box can be asked whether it
  // takes keys yet (MessageBoxTakesKeys).
  explicit TBoxKeyGate(QWidget* Box) : QObject(Box), box_(Box) { setObjectName(kBoxKeyGateName); }
  // Asked by an event, which reaches the gate of whichever library's copy
  // of this code runs the box.
  bool event(QEvent* e) override {
    return GuardEventFilter([&] {
      if (e->type() != kMessageBoxTakesKeysQuery) return QObject::event(e);
      e->setAccepted(ReadNow());
      return true;
    });
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    return GuardEventFilter([&] {
      switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride: return !Takes(*static_cast<QKeyEvent*>(e));
        case QEvent::Shortcut: return !last_taken_;  // the key that fires it was judged just before
        case QEvent::Paint:
          if (o == box_ || box_->isAncestorOf(qobject_cast<QWidget*>(o))) painted_ = true;
          OpenWhenShown();
          return false;
        case QEvent::WindowActivate:
          if (o == box_) active_ = true;
          OpenWhenShown();
          return false;
        default: return false;
      }
    });
  }

private:
  // Whether a time of the gate's clock is past the reading time.
  bool Read(uint32_t at) const { return shown_ && static_cast<int32_t>(at - shown_at_) >= int32_t(kBoxReadingMs); }
  // Whether a key pressed now would be read: in the window system's clock,
  // as far as it has told; else the program's.
  bool ReadNow() const { return clock_ ? Read(clock_now_) : Read(GetTickCount()); }
  bool PressedAfterReading(const QKeyEvent& k) const {
    if (clock_ && k.timestamp() != 0) return Read(static_cast<uint32_t>(k.timestamp()));
    return ReadNow();
  }
  // A key held down repeats, and is let go, as the key first pressed: it
  // answers only if that press did.
  bool Takes(const QKeyEvent& k) {
    const int key = k.nativeScanCode() ? static_cast<int>(k.nativeScanCode()) : k.key();
    if (k.isAutoRepeat()) last_taken_ = taken_keys_.count(key) > 0;
    else if (k.type() == QEvent::KeyRelease) last_taken_ = taken_keys_.erase(key) > 0;
    else {
      last_taken_ = PressedAfterReading(k);
      if (last_taken_ && k.type() == QEvent::KeyPress) taken_keys_.insert(key);
    }
    return last_taken_;
  }
  void OpenWhenShown() {
    if (opening_ || !painted_ || !active_) return;
    opening_ = true;
    // Once the paint is done. Nothing is delivered meanwhile: what was
    // pressed before is judged by its own time.
    QTimer::singleShot(0, this, [this] {
      GuardEvent([&] {
        clock_ = TWindowSystemClock::Of(box_);
        if (!clock_) {
          shown_at_ = GetTickCount();
          shown_ = true;
          return;
        }
        clock_->Answered = [this](uint32_t time) { Told(time); };
        clock_->Ask();
      });
    });
  }
  // The window system's time: the first answer is when the box showed; the
  // clock is asked again until the reading time has passed, so the box can
  // tell that a key pressed now would answer it.
  void Told(uint32_t time) {
    if (!shown_) shown_at_ = time;
    shown_ = true;
    clock_now_ = time;
    if (Read(time)) return;
    const int left = static_cast<int>(kBoxReadingMs) - static_cast<int32_t>(time - shown_at_);
    QTimer::singleShot(std::max(left, 1), this, [this] { GuardEvent([&] { clock_->Ask(); }); });
  }
  QWidget* box_;
  bool painted_ = false, active_ = false, opening_ = false, shown_ = false;
  uint32_t shown_at_ = 0;  // in the gate's clock (wraps: compared by difference)
  std::unique_ptr<TWindowSystemClock> clock_;  // null: the program's tick count
  uint32_t clock_now_ = 0;                     // the window system's last told time
  std::set<int> taken_keys_;                   // pressed once the box could be read, not yet let go
  bool last_taken_ = false;
};
}  // namespace

namespace {
// The widget a window handle names, by address (nothing is read through
// `wnd` itself); null when no live widget answers to it.
QWidget* NamedWidget(intptr_t wnd) {
  if (!wnd) return nullptr;
  for (QWidget* w : QApplication::allWidgets()) {
    if (reinterpret_cast<intptr_t>(w) == wnd) return w;
    if (auto* c = dynamic_cast<TWinControl*>(w); c && c->HandleAllocated() && reinterpret_cast<intptr_t>(c->Handle()) == wnd)
      return w;
  }
  return nullptr;
}

QWidget* ShownWindow(QWidget* w) { return w && w->window()->isVisible() ? w->window() : nullptr; }

// Gives the keyboard back to `window` when the box has closed, for `focus`
// when that is still one of its controls that can take it. Without a window
// manager nothing else does: the keys would go to the screen's background.
void GiveKeyboardBack(QWidget* window, QWidget* focus) {
  if (!window || !window->isVisible()) return;
  if (focus && focus->window() == window && focus->isVisible() && focus->isEnabled())
    focus->setFocus(Qt::ActiveWindowFocusReason);
  window->activateWindow();
  // A window manager may leave the request unanswered (one whose focus
  // follows the pointer, with the pointer over the bare desktop), or hand
  // the focus to the desktop once it sees the box go, which may be later.
  TakeKeyboardWhenNoWindowHoldsIt(window);
  KeepKeyboardWith(window);
}
}  // namespace

QWidget* MessageBoxOwner(intptr_t wnd) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  if (QWidget* named = ShownWindow(NamedWidget(wnd))) return named;
  if (QWidget* active = ShownWindow(QApplication::activeWindow())) return active;
  return ShownWindow(NamedWidget(Application().HostHandle()));
}

bool MessageBoxTakesKeys(const QWidget* Window) {
  QObject* gate = Window ? Window->findChild<QObject*>(kBoxKeyGateName, Qt::FindDirectChildrenOnly) : nullptr;
  if (!gate) return true;
  QEvent query(kMessageBoxTakesKeysQuery);
  query.setAccepted(false);
  QCoreApplication::sendEvent(gate, &query);
  return query.isAccepted();
}

int ExecMessageBox(QMessageBox& box, intptr_t wnd) {
  if (!box.parentWidget())
    if (QWidget* owner = MessageBoxOwner(wnd)) box.setParent(owner, box.windowFlags());
  // Where the keyboard was: the active window, else the owner.
  QPointer<QWidget> window = ShownWindow(QApplication::activeWindow()), focus = QApplication::focusWidget();
  if (!window) window = box.parentWidget();
  TBoxKeyGate gate(&box);
  qApp->installEventFilter(&gate);
  TScopeExit restore([&] { qApp->removeEventFilter(&gate); });
  const int answer = box.exec();
  GiveKeyboardBack(window, focus);
  return answer;
}

int MessageBoxA(intptr_t wnd, const char* text, const char* caption, uint32_t style) {
  if (auto redirect = g_redirect.load()) return redirect(wnd, text, caption, style);
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  QMessageBox box;
  box.setText(ToQString(text ? text : ""));
  box.setWindowTitle(ToQString(caption ? caption : "Error"));
  switch (style & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (style & 0x0F) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  switch (ExecMessageBox(box, wnd)) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL;
  }
}

intptr_t ActiveWindowHandle() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  return reinterpret_cast<intptr_t>(QApplication::activeWindow());
}

void HandleEventException() noexcept {
  try {
    throw;
  } catch (const EAbort&) {
    // The silent exception: the action stops, nothing is told.
  } catch (const std::exception& e) {
    try {
      const std::string& title = Application().Title();
      MessageBoxA(0, e.what(), title.empty() ? nullptr : title.c_str(), MB_ICONERROR);
    } catch (...) {
      // The box itself failed: nothing is left to tell the user with, and the
      // event loop must go on.
    }
  } catch (...) {
    // Not an exception of ours or the library's: no message to show; the event
    // loop must go on all the same.
  }
}

void ShowMessage(std::string_view text) {
  std::string t(text);
  MessageBoxA(0, t.c_str(), nullptr, MB_ICONINFORMATION);
}
