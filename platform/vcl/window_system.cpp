#include "platform/vcl/window_system.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

namespace {
// The screen number of the X display ("host:display.screen"), 0 when absent.
int DisplayScreen() {
  const char* name = std::getenv("DISPLAY");
  if (!name) return 0;
  const std::string display(name);
  const auto colon = display.rfind(':');
  const auto dot = display.find('.', colon == std::string::npos ? 0 : colon);
  return dot == std::string::npos ? 0 : std::atoi(display.c_str() + dot + 1);
}

// The program's X connection; null on another window system.
xcb_connection_t* X11Connection() {
  if (!qGuiApp || QGuiApplication::platformName() != "xcb") return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// A compositing manager owns the selection "_NET_WM_CM_S<screen>" (EWMH).
bool X11CompositorRuns(xcb_connection_t* c) {
  const std::string atom_name = "_NET_WM_CM_S" + std::to_string(DisplayScreen());
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, atom_name.size(), atom_name.c_str()), nullptr), &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr), &std::free);
  return owner && owner->owner != XCB_WINDOW_NONE;
}
}  // namespace

bool SeeThroughWindowsBlend() {
  xcb_connection_t* c = X11Connection();
  return !c || X11CompositorRuns(c);
}

namespace {
enum class TKeyboardHolder { Nowhere, ThisProgram, Another, Unknown };

// Who holds the keyboard, asked after what was sent before (a window
// hidden): the server answers where the focus went then.
TKeyboardHolder KeyboardHolder(xcb_connection_t* c) {
  std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
  if (!focus) return TKeyboardHolder::Unknown;
  if (focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return TKeyboardHolder::Nowhere;
  for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(c)); roots.rem; xcb_screen_next(&roots))
    if (focus->focus == roots.data->root) return TKeyboardHolder::Nowhere;
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (w->handle() && static_cast<xcb_window_t>(w->winId()) == focus->focus) return TKeyboardHolder::ThisProgram;
  return TKeyboardHolder::Another;
}

void GiveKeyboardTo(xcb_connection_t* c, QWidget* window) {
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window->winId()), XCB_CURRENT_TIME);
  xcb_flush(c);
}
}  // namespace

void TakeKeyboardWhenNoWindowHoldsIt(QWidget* window) {
  xcb_connection_t* c = X11Connection();
  if (!c || !window || !window->isVisible()) return;
  if (KeyboardHolder(c) == TKeyboardHolder::Nowhere) GiveKeyboardTo(c, window);
}

namespace {
// Each library carrying this code keeps its own keepers: the name tells
// them apart.
QString KeyboardKeeperName() {
  static const int mark = 0;
  return QStringLiteral("orvKeyboardKeeper") + QString::number(reinterpret_cast<quintptr>(&mark));
}

// Lives with its window while it keeps the keyboard there. It sees the
// window lose the focus as the X server tells it, at once (the program
// learns that its window is no longer active only a moment later), so a
// key typed meanwhile is not lost.
class TKeyboardKeeper : public QObject, public QAbstractNativeEventFilter {
public:
  explicit TKeyboardKeeper(QWidget* window)
      : QObject(window), window_(window), id_(static_cast<xcb_window_t>(window->winId())) {
    setObjectName(KeyboardKeeperName());
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~TKeyboardKeeper() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }
  // The window manager may set the focus to the desktop once for the
  // window that went and once more as it forgets it; a few times is
  // enough, and a window manager that keeps taking it is not fought.
  void Renew() { takes_left_ = 3; }
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_FOCUS_OUT) return false;
    auto* out = reinterpret_cast<xcb_focus_out_event_t*>(event);
    // Set by someone (not a grab's coming and going), away from the window
    // and what is inside it.
    if (out->event != id_ || out->mode != XCB_NOTIFY_MODE_NORMAL || out->detail == XCB_NOTIFY_DETAIL_INFERIOR ||
        out->detail == XCB_NOTIFY_DETAIL_POINTER)
      return false;
    xcb_connection_t* c = X11Connection();
    if (!c || !window_->isVisible()) return false;
    switch (KeyboardHolder(c)) {
      case TKeyboardHolder::Nowhere:
        if (takes_left_ > 0) {
          --takes_left_;
          GiveKeyboardTo(c, window_);
        }
        break;
      case TKeyboardHolder::Another: takes_left_ = 0; break;  // someone chose another program's window
      default: break;
    }
    return false;
  }

private:
  QWidget* window_;
  xcb_window_t id_;
  int takes_left_ = 0;
};
}  // namespace

void KeepKeyboardWith(QWidget* window) {
  if (!X11Connection() || !window) return;
  window = window->window();
  auto* keeper = static_cast<TKeyboardKeeper*>(window->findChild<QObject*>(KeyboardKeeperName(), Qt::FindDirectChildrenOnly));
  if (!keeper) keeper = new TKeyboardKeeper(window);
  keeper->Renew();
}

namespace {
// The X server's time, asked with an empty change to a property of the
// window: its notice carries the time of the change and comes in order with
// the window's other events (keys among them).
class TX11Clock : public TWindowSystemClock, public QAbstractNativeEventFilter {
public:
  TX11Clock(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom) : c_(c), window_(window), atom_(atom) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~TX11Clock() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }
  void Ask() override {
    xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, atom_, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(c_);
  }
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    auto* notice = reinterpret_cast<xcb_property_notify_event_t*>(event);
    if (notice->window != window_ || notice->atom != atom_) return false;
    if (Answered) Answered(notice->time);
    return true;
  }

private:
  xcb_connection_t* c_;
  xcb_window_t window_;
  xcb_atom_t atom_;
};
}  // namespace

std::unique_ptr<TWindowSystemClock> TWindowSystemClock::Of(QWidget* window) {
  xcb_connection_t* c = X11Connection();
  if (!c || !window) return nullptr;
  static const xcb_atom_t atom = [c] {
    constexpr char name[] = "_ORV_CLOCK";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  }();
  if (atom == XCB_ATOM_NONE) return nullptr;
  return std::make_unique<TX11Clock>(c, static_cast<xcb_window_t>(window->window()->winId()), atom);
}
