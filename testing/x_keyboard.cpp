/*
 * Drives a program under test through a real X server and follows its message boxes. Input comes
 * from short-lived xdotool processes, while a separate xcb connection asks the server for time,
 * focus and managed windows. RunUntil lets the program's events run; the waits of TXServer only
 * read that connection, so Qt events stay queued meanwhile. TBoxWatch and TBoxDeadline find the
 * box as the active modal widget, and the watch needs the application object to exist first.
 */
#include "testing/x_keyboard.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QProcess>

#include "platform/vcl/forms.h"
#include "testing/qt_app.h"

namespace orv_testing {

bool Xdotool(const QStringList& args) {
  QProcess p;
  p.start("xdotool", args);
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished();
    return false;
  }
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool PressKey(const char* key) { return Xdotool({"key", "--clearmodifiers", key}); }
bool TypeKeys(const char* text) { return Xdotool({"type", "--delay", "0", text}); }

// The condition is asked before any event runs, so one that already holds returns at once, even
// with ms at 0.
bool RunUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

::testing::AssertionResult ShowWithTheKeyboardOn(TCustomForm& window, TWinControl* field) {
  if (!Xdotool({"mousemove", "1000", "740"})) return ::testing::AssertionFailure() << "xdotool moved no pointer";
  window.Show();
  if (!ActivateShown(&window)) return ::testing::AssertionFailure() << "the window never showed";
  field->SetFocus();
  if (!RunUntil([&] { return QApplication::focusWidget() == field; }, 30000))
    return ::testing::AssertionFailure() << "the field never had the focus";
  return ::testing::AssertionSuccess();
}

namespace {
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}
}  // namespace

TXServer::TXServer() : c_(xcb_connect(nullptr, nullptr)) {
  // xcb_connect hands back an object even on failure; the ids then stay 0, Now() answers 0 and the
  // destructor still has to disconnect.
  if (xcb_connection_has_error(c_)) return;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  window_ = xcb_generate_id(c_);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  time_atom_ = Atom(c_, "_TEST_TIME");
}

TXServer::~TXServer() { xcb_disconnect(c_); }

uint32_t TXServer::Now() {
  // Appending zero elements changes no data, yet the server still reports a property change with
  // its time.
  xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, time_atom_, XCB_ATOM_INTEGER, 32, 0, nullptr);
  xcb_flush(c_);
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 30000 && !xcb_connection_has_error(c_)) {
    // Queued events are drained before poll(), which sees only the socket and not what xcb has
    // already read into memory.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(e, &std::free);
      // The top bit marks an event sent by a client: 0x9C & 0x7F is 28, a property notify.
      if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY)
        return reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
    }
    pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
    ::poll(&fd, 1, 100);
  }
  return 0;
}

bool TXServer::HoldUntil(uint32_t since, int ms) {
  QElapsedTimer waited;
  waited.start();
  // The signed difference survives the wrap of the 32-bit clock: since 0xFFFFFFF0 and now 0x10
  // give 32 ms.
  while (static_cast<int32_t>(Now() - since) < ms)
    if (waited.elapsed() > 30000) return false;
  return true;
}

void TXServer::FocusToPointerRoot() {
  xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
  xcb_flush(c_);
}

// May also be 0 (none) or 1 (pointer root), which are no window ids; a missing reply counts as
// none.
xcb_window_t TXServer::Focus() {
  std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
      xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr), &std::free);
  return focus ? focus->focus : xcb_window_t(XCB_NONE);
}

bool TXServer::Manages(xcb_window_t window) {
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> list(
      xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, Atom(c_, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096),
                             nullptr),
      &std::free);
  if (!list || list->format != 32) return false;
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
  for (int i = 0; i < xcb_get_property_value_length(list.get()) / 4; ++i)
    if (ids[i] == window) return true;
  return false;
}

TBoxWatch::TBoxWatch() {
  qApp->installEventFilter(this);
  connect(&poll_, &QTimer::timeout, this, [this] {
    if (!box_ || readable || !MessageBoxTakesKeys(box_)) return;
    // Set before the callback, so a tick that fires while the callback runs events does not call
    // it again.
    readable = true;
    if (Readable) Readable(box_);
  });
  poll_.start(10);
}

TBoxWatch::~TBoxWatch() { qApp->removeEventFilter(this); }

bool TBoxWatch::eventFilter(QObject* o, QEvent* e) {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || shown) return false;
  if (e->type() == QEvent::Paint && (o == box || box->isAncestorOf(qobject_cast<QWidget*>(o)))) painted_ = true;
  if (e->type() == QEvent::WindowActivate && o == box) active_ = true;
  // Paint and activation may come in either order. Setting shown first keeps events raised inside
  // the callback from entering again, and ends the watch for later boxes.
  if (painted_ && active_) {
    shown = true;
    box_ = box;
    if (Shown) Shown(box);
  }
  return false;
}

TBoxDeadline::TBoxDeadline(std::chrono::milliseconds after) : after_(after) {
  // Past the deadline a box may show at any time: each is closed as soon as
  // the events run in its own loop (closing it before that loop starts
  // would leave the loop waiting).
  closer_.setInterval(10);
  // owner_ is the context of both timer lambdas, so neither runs once this object is gone.
  QObject::connect(&closer_, &QTimer::timeout, &owner_, [this] { CloseTheBox(); });
  QTimer::singleShot(after, &owner_, [this] {
    passed = true;
    CloseTheBox();
    closer_.start();
  });
}

void TBoxDeadline::CloseTheBox() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  // A box closed on one tick is hidden by the next, so it is not reported twice.
  if (!box || !box->isVisible()) return;
  missed = true;
  ADD_FAILURE() << "a message box was left unanswered past the deadline (" << after_.count()
                << " ms) and closed as cancelled: \"" << box->text().toStdString() << "\"";
  box->done(-1);
}

}  // namespace orv_testing
