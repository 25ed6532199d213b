// Message boxes under a real window system (ctest label "xvfb"): the keys
// come from the X server, as a keyboard's do (xdotool's test extension).
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/vcl/controls.h"
#include "platform/vcl/edits.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/timers.h"
#include "testing/qt_app.h"

namespace {

// The key pressed on the keyboard, to whichever window has the focus; the X
// server has sent it when this returns.
bool PressKey(const char* key) { return QProcess::execute("xdotool", {"key", "--clearmodifiers", key}) == 0; }

// Presses Enter the moment a message box becomes the active window, before
// it was painted: the keyboard's focus is on it already.
class TEnterAsTheBoxComes : public QObject {
public:
  bool pressed = false;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::WindowActivate && qobject_cast<QMessageBox*>(o) && !pressed) pressed = PressKey("Return");
    return false;
  }
};

// Enter pressed while the program was busy, before the box showed (the
// second press of the key that led to it), and Enter pressed as the box
// comes, before it could be seen, never answer it: the box stays until the
// clerk answers it (here, "Cancel"). No timing: each key is pressed at its
// moment and read (a round trip to the X server) before the box is answered.
TEST(MessageBoxes, AKeyPressedBeforeTheBoxShowedNeverAnswersIt) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a window system";
  if (QProcess::execute("xdotool", {"version"}) != 0) GTEST_SKIP() << "xdotool is not installed";
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  auto* edit = new TWinControl(&form);
  edit->SetBounds(10, 10, 100, 20);
  edit->SetParent(&form);
  form.Show();
  ASSERT_TRUE(orv_testing::ActivateShown(&form));
  edit->SetFocus();
  orv_testing::ProcessEvents();
  TEnterAsTheBoxComes enter;
  qApp->installEventFilter(&enter);
  ASSERT_TRUE(PressKey("Return"));
  bool cancelled = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (cancelled || !enter.pressed || !box) return;
    // Every key pressed so far reaches the program before the clerk answers.
    QGuiApplication::sync();
    cancelled = true;
    if (box->isVisible()) box->button(QMessageBox::Cancel)->click();
  });
  answer.start(10);
  const int answered = MessageBoxA(0, "Volume 1 de 1: o peso deve ser maior que zero.", "Quintaris", MB_OKCANCEL);
  qApp->removeEventFilter(&enter);
  EXPECT_TRUE(enter.pressed) << "the box never became active";
  EXPECT_EQ(answered, IDCANCEL) << "a key pressed before the box showed answered it";
}

// Presses Enter once the box is there to see: active and painted, after
// the box itself took note of both (its filter, installed later, sees each
// event first and posts its own work before this).
class TEnterOnceShown : public QObject {
public:
  bool pressed = false;
  std::function<void()> BeforePress;  // optional: runs just before the key
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || posted_) return false;
    if (e->type() == QEvent::Paint && (o == box || box->isAncestorOf(qobject_cast<QWidget*>(o)))) painted_ = true;
    if (e->type() == QEvent::WindowActivate && o == box) active_ = true;
    if (painted_ && active_) {
      posted_ = true;
      QTimer::singleShot(0, this, [this] {
        if (BeforePress) BeforePress();
        pressed = PressKey("Return");
      });
    }
    return false;
  }

private:
  bool painted_ = false, active_ = false, posted_ = false;
};

// Of two quick presses, the second lands just after the box showed: it never
// answers the box, which no one could have read yet; a key pressed after the
// reading time does. The clock stands still until the test moves it, so no
// timing decides: the first key is read with the clock unmoved.
TEST(MessageBoxes, AKeyPressedBeforeTheBoxCouldBeReadNeverAnswersIt) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a window system";
  if (QProcess::execute("xdotool", {"version"}) != 0) GTEST_SKIP() << "xdotool is not installed";
  TManualClock clock;
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  form.Show();
  ASSERT_TRUE(orv_testing::ActivateShown(&form));
  TEnterOnceShown enter;
  qApp->installEventFilter(&enter);
  bool read = false, answered_late = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !enter.pressed || answered_late) return;
    if (!read) {
      // The Enter pressed reaches the program (a round trip to the X server)
      // and is handled before the clock moves.
      QGuiApplication::sync();
      QCoreApplication::processEvents();
      read = true;
      return;
    }
    answered_late = true;
    clock.Advance(1000);
    ASSERT_TRUE(PressKey("Escape"));
  });
  answer.start(10);
  const int answered = MessageBoxA(0, "Volume 1 de 1: o peso deve ser maior que zero.", "Quintaris", MB_OKCANCEL);
  qApp->removeEventFilter(&enter);
  EXPECT_TRUE(enter.pressed) << "the box never showed";
  EXPECT_EQ(answered, IDCANCEL) << "a key pressed as the box showed answered it";
  EXPECT_TRUE(answered_late) << "the box closed before it could be read";
}

// The events run until `done` answers true; false after `ms` without it.
bool RunUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A clerk types in a field, a box tells something, the clerk reads it and
// presses Enter on OK, then types on: the key lands in the field that had
// the focus. The pointer stays away from the window (over the empty desktop):
// the keyboard follows the focus, not the pointer. The box is answered once
// it could be read (the clock moved past its reading time), so nothing here
// waits on the machine's speed.
void TypeAfterTheBox() {
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "1000", "740"}), 0);
  TManualClock clock;
  TForm form(nullptr);
  form.SetBounds(40, 40, 300, 200);
  auto* field = new TEdit(&form);
  field->SetBounds(10, 10, 150, 22);
  field->SetParent(&form);
  form.Show();
  ASSERT_TRUE(orv_testing::ActivateShown(&form));
  field->SetFocus();
  ASSERT_TRUE(RunUntil([&] { return QApplication::focusWidget() == field; }, 30000)) << "the field never had the focus";
  ASSERT_EQ(QProcess::execute("xdotool", {"type", "--delay", "0", "ab"}), 0);
  ASSERT_TRUE(RunUntil([&] { return field->Text() == "ab"; }, 30000)) << "typed before the box: " << field->Text();

  // Enter once the box could be read: the clock moves past its reading time first.
  TEnterOnceShown enter;
  enter.BeforePress = [&] { clock.Advance(1000); };
  qApp->installEventFilter(&enter);
  EXPECT_EQ(MessageBoxA(0, "Volume 1 de 1: o peso deve ser maior que zero.", "Quintaris", MB_OK), IDOK);
  qApp->removeEventFilter(&enter);
  ASSERT_TRUE(enter.pressed);
  // The window takes the keyboard back (the window system tells it so); a
  // key typed then goes to the field.
  EXPECT_TRUE(RunUntil([&] { return QApplication::activeWindow() == &form; }, 10000)) << "the window never took the keyboard back";
  ASSERT_EQ(QProcess::execute("xdotool", {"type", "--delay", "0", "c"}), 0);
  QGuiApplication::sync();
  // (Whether the field's text came back selected is the field's own rule.)
  EXPECT_TRUE(RunUntil([&] { return field->Text().ends_with("c"); }, 10000)) << "the field holds " << field->Text();
  EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST(MessageBoxes, AfterOKTheKeyboardComesBackToTheFieldThatHadIt) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a window system";
  if (QProcess::execute("xdotool", {"version"}) != 0) GTEST_SKIP() << "xdotool is not installed";
  TypeAfterTheBox();
}

// The same under a window manager whose focus follows the pointer (evilwm):
// the window the box leaves behind takes the keyboard although the pointer
// is not over it.
TEST(MessageBoxes, AfterOKTheKeyboardComesBackUnderAWindowManagerThatFollowsThePointer) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a window system";
  if (QProcess::execute("xdotool", {"version"}) != 0) GTEST_SKIP() << "xdotool is not installed";
  QProcess wm;
  wm.start("evilwm", {"-fn", "fixed"});  // the server's own font: a bare Xvfb has few
  if (!wm.waitForStarted(10000)) GTEST_SKIP() << "evilwm is not installed";
  // Managing once it names itself on the screen's root window.
  const bool managing = RunUntil(
      [] {
        QProcess xprop;
        xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return xprop.waitForFinished(10000) && xprop.readAllStandardOutput().contains("window id");
      },
      30000);
  if (managing) TypeAfterTheBox();
  wm.terminate();
  if (!wm.waitForFinished(10000)) wm.kill();
  wm.waitForFinished();
  ASSERT_TRUE(managing) << "evilwm never took the screen";
}

}  // namespace
