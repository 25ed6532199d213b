#pragma once
// The keyboard of a real X server (Xvfb) for the tests that answer message
// boxes as a clerk does: keys pressed through xdotool (the X server's test
// extension), the server's own clock and focus on a connection of the
// test's own, and a watch on the boxes the program shows. Every wait is
// bounded and answers false instead of hanging.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <xcb/xcb.h>

class QMessageBox;
class TCustomForm;
class TWinControl;

namespace orv_testing {

// xdotool with these arguments; false when it failed or did not end within 30 s.
bool Xdotool(const QStringList& args);
// The key pressed on the keyboard, to whichever window has the focus; the X
// server has sent it when this returns.
bool PressKey(const char* key);
// The text typed on the keyboard, likewise.
bool TypeKeys(const char* text);
// The events run until `done` answers true; false after `ms` without it.
bool RunUntil(const std::function<bool()>& done, int ms);

// Shows the window and gives the keyboard to `field`, the pointer away from
// the window (over the empty desktop): the keyboard follows the focus.
::testing::AssertionResult ShowWithTheKeyboardOn(TCustomForm& window, TWinControl* field);

// A connection of the test's own to the X server.
class TXServer {
public:
  TXServer();
  ~TXServer();
  // The server's time now, the clock it stamps keys with (the time of an
  // empty change to a property); 0 when it did not answer within 30 s.
  uint32_t Now();
  // Waits, holding the program's events back, until the server's clock is
  // `ms` past `since`; false when it never was within 30 s.
  bool HoldUntil(uint32_t since, int ms);
  // The keyboard to the pointer's root window, as a window manager whose
  // focus follows the pointer sets it when the focused window goes.
  void FocusToPointerRoot();
  // The window that holds the keyboard now.
  xcb_window_t Focus();
  // Whether a window manager lists the window among those it manages
  // (_NET_CLIENT_LIST): it has not yet finished with a window that went.
  bool Manages(xcb_window_t window);

private:
  xcb_connection_t* c_;
  xcb_window_t root_ = 0, window_ = 0;
  xcb_atom_t time_atom_ = 0;
};

// Sees the program's next message box come: runs `Shown` the moment it is
// both active and painted, as the box's own key gate sees it (that gate,
// installed later, sees each event first and starts its reading time only
// once the event is over), then `Readable` once the box takes keys, each
// with the box.
class TBoxWatch : public QObject {
public:
  TBoxWatch();
  ~TBoxWatch() override;
  std::function<void(QMessageBox*)> Shown, Readable;
  bool shown = false, readable = false;
  bool eventFilter(QObject* o, QEvent* e) override;

private:
  bool painted_ = false, active_ = false;
  QPointer<QMessageBox> box_;
  QTimer poll_;
};

// A box still unanswered when the deadline passes (a minute after this is
// made, unless told) is closed (as cancelled) and fails the test with its
// text; so is every box that shows later while this lives, so no case waits
// on a box past its deadline.
class TBoxDeadline {
public:
  explicit TBoxDeadline(std::chrono::milliseconds after = std::chrono::minutes(1));
  bool passed = false;  // the deadline has passed
  bool missed = false;  // a box was closed for it

private:
  void CloseTheBox();
  std::chrono::milliseconds after_;
  QObject owner_;
  QTimer closer_;
};

}  // namespace orv_testing
