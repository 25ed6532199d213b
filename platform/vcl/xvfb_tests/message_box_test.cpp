// Message boxes under a real window system (ctest label "xvfb"): the keys
// come from the X server, as a keyboard's do (xdotool's test extension).
// Every wait is bounded and fails saying what never came; a box nobody
// answered in time is closed and told as such.
#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/vcl/controls.h"
#include "platform/vcl/edits.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"
#include "testing/tied_process.h"
#include "testing/x_keyboard.h"

namespace {

using orv_testing::PressKey;
using orv_testing::RunUntil;
using orv_testing::TBoxDeadline;
using orv_testing::TBoxWatch;
using orv_testing::TXServer;
using orv_testing::Xdotool;

// A window with one field, shown and holding the keyboard, the pointer
// away from it (over the empty desktop).
struct TFieldWindow {
  TForm form{nullptr};
  TEdit* field = new TEdit(&form);
  TFieldWindow() {
    form.SetBounds(40, 40, 300, 200);
    field->SetBounds(10, 10, 150, 22);
    field->SetParent(&form);
  }
  ::testing::AssertionResult Show() { return orv_testing::ShowWithTheKeyboardOn(form, field); }
  // Types `text` and waits until the field holds `expected`.
  ::testing::AssertionResult TypeAndSee(const char* text, const std::string& expected) {
    if (!orv_testing::TypeKeys(text)) return ::testing::AssertionFailure() << "xdotool typed nothing";
    if (!RunUntil([&] { return field->Text() == expected; }, 30000))
      return ::testing::AssertionFailure() << "after typing " << text << " the field holds \"" << field->Text()
                                           << "\", not \"" << expected << "\"";
    return ::testing::AssertionSuccess();
  }
};

class MessageBoxes : public ::testing::Test {
protected:
  void SetUp() override {
    if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a window system";
    if (!Xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed";
  }
  void TypeAfterTheBox(int boxes);
  TFieldWindow window;
  TXServer server;
};

// The box of these tests, as the program shows one; left unanswered for a
// minute, it is closed and fails the test (the deadline tells it).
int ShowTheBox(uint32_t style) {
  TBoxDeadline deadline;
  return MessageBoxA(0, "Volume 1 de 1: o peso deve ser maior que zero.", "Quintaris", style);
}

// Enter pressed while the program was busy, before the box showed (the
// second press of the key that led to it), and Enter pressed as the box
// comes, before it could be seen, never answer it: the box stays until the
// clerk answers it (here, "Cancel"), after every key pressed so far was read
// (a round trip to the X server). Both keys reach the program before the
// box has taken the time it showed (the X server sends them ahead of its
// answer to the box's question of the time), so this holds whatever clock
// the box judges keys by, the keys' own time stamps ignored too: it pins
// that the box holds back the keys it reads before then.
TEST_F(MessageBoxes, AKeyPressedBeforeTheBoxShowedNeverAnswersIt) {
  ASSERT_TRUE(window.Show());
  bool entered = false;
  class TEnterAsTheBoxComes : public QObject {
  public:
    bool* pressed;
    explicit TEnterAsTheBoxComes(bool* p) : pressed(p) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::WindowActivate && qobject_cast<QMessageBox*>(o) && !*pressed) *pressed = PressKey("Return");
      return false;
    }
  } enter(&entered);
  ASSERT_TRUE(PressKey("Return"));
  bool cancelled = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (cancelled || !entered || !box) return;
    QGuiApplication::sync();
    cancelled = true;
    if (box->isVisible()) box->button(QMessageBox::Cancel)->click();
  });
  answer.start(10);
  const int answered = ShowTheBox(MB_OKCANCEL);
  qApp->removeEventFilter(&enter);
  EXPECT_TRUE(entered) << "the box never became active";
  EXPECT_EQ(answered, IDCANCEL) << "a key pressed before the box showed answered it";
}

// Enter pressed the moment the box shows, and read by the program only a
// second later (the program held): it never answers the box, not even ahead
// of an Escape read right behind it; Escape pressed once the box takes keys
// does. The box takes the time it showed once the event that showed it is
// over, after this Enter was pressed, and the X server sends the Enter ahead
// of its answer to the box's question of the time: the box reads it before
// it has a time, so this holds whatever clock it judges keys by, the keys'
// own time stamps ignored too. What it pins is that order: a box that took
// its time in the event that showed it, and judged keys by when it reads
// them, would take this Enter, read a second later, as its answer.
TEST_F(MessageBoxes, AKeyPressedAsTheBoxShowsAndReadLateNeverAnswersIt) {
  ASSERT_TRUE(window.Show());
  bool pressed = false, held = false, escaped = false;
  QMessageBox::StandardButton first = QMessageBox::NoButton;
  TBoxWatch watch;
  watch.Shown = [&](QMessageBox* box) {
    // The first button the box takes as its answer: an Escape read in the
    // same go as a taken Enter would click Cancel after it, and win.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [&first, box](QAbstractButton* button) {
      if (first == QMessageBox::NoButton) first = box->standardButton(button);
    });
    pressed = PressKey("Return");
    const uint32_t at = server.Now();
    held = at != 0 && server.HoldUntil(at, 1000);
  };
  watch.Readable = [&](QMessageBox*) { escaped = PressKey("Escape"); };
  const int answered = ShowTheBox(MB_OKCANCEL);
  ASSERT_TRUE(pressed && held) << "the box never showed, or the X server's clock never moved";
  EXPECT_TRUE(escaped) << "the box never took keys";
  EXPECT_EQ(answered, IDCANCEL) << "the Enter pressed as the box showed answered it";
  EXPECT_EQ(first, QMessageBox::Cancel) << "the Enter pressed as the box showed answered it first";
}

// What a busy program reads late, with the time the X server pressed it:
// Enter pressed before the box showed, and Enter held down since (its
// repeats), reach the box once it takes keys and never answer it.
TEST_F(MessageBoxes, AKeyStampedBeforeTheBoxShowedNeverAnswersItHoweverLateItIsRead) {
  ASSERT_TRUE(window.Show());
  uint32_t before = 0;
  bool escaped = false;
  TBoxWatch watch;
  watch.Shown = [&](QMessageBox*) { before = server.Now(); };
  watch.Readable = [&](QMessageBox* box) {
    QWidget* to = box->focusWidget() ? box->focusWidget() : box;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    press.setTimestamp(before);
    QCoreApplication::sendEvent(to, &press);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
    repeat.setTimestamp(server.Now());
    QCoreApplication::sendEvent(to, &repeat);
    escaped = box->isVisible() && PressKey("Escape");
  };
  const int answered = ShowTheBox(MB_OKCANCEL);
  ASSERT_NE(before, 0u) << "the box never showed, or the X server never told its time";
  EXPECT_TRUE(escaped) << "an Enter pressed before the box showed answered it";
  EXPECT_EQ(answered, IDCANCEL);
}

// A clerk types in a field, a box tells something, the clerk reads it and
// presses Enter on OK, then types on: the key lands in the field that had
// the focus, after what was typed (the caret where it was, nothing
// selected). The pointer stays away from the window (over the empty
// desktop): the keyboard follows the focus, not the pointer. `boxes` rounds.
void MessageBoxes::TypeAfterTheBox(int boxes) {
  ASSERT_TRUE(window.Show());
  ASSERT_TRUE(window.TypeAndSee("ab", "ab"));
  std::string typed = "ab";
  const auto window_id = static_cast<xcb_window_t>(window.form.winId());
  for (int round = 0; round < boxes; ++round) {
    SCOPED_TRACE(round);
    bool entered = false;
    xcb_window_t box = XCB_NONE;
    TBoxWatch watch;
    watch.Readable = [&](QMessageBox* shown) {
      box = static_cast<xcb_window_t>(shown->winId());
      entered = PressKey("Return");
    };
    ASSERT_EQ(ShowTheBox(MB_OK), IDOK);
    ASSERT_TRUE(entered);
    // Once a window manager is done with the box (whatever it did with the
    // keyboard meanwhile), the window holds the keyboard.
    ASSERT_TRUE(RunUntil([&] { return !server.Manages(box); }, 30000)) << "the window manager kept the box";
    ASSERT_TRUE(RunUntil([&] { return server.Focus() == window_id; }, 30000))
        << "the window never took the keyboard back";
    const char key[2] = {static_cast<char>('c' + round % 20), 0};
    typed += key;
    ASSERT_TRUE(window.TypeAndSee(key, typed));
    EXPECT_EQ(QApplication::focusWidget(), window.field);
  }
}

TEST_F(MessageBoxes, AfterOKTheKeyboardComesBackToTheFieldThatHadIt) {
  TypeAfterTheBox(1);
}

// The box went and the keyboard came back; then the window manager hands
// the focus to the bare desktop (the pointer is there), as one whose focus
// follows the pointer does, at its own pace, once it sees the box go: the
// window takes the keyboard back again, and typing goes on in the field.
TEST_F(MessageBoxes, TheKeyboardComesBackWhenTheWindowManagerGivesItToTheDesktopLate) {
  ASSERT_TRUE(window.Show());
  ASSERT_TRUE(window.TypeAndSee("ab", "ab"));
  TBoxWatch watch;
  watch.Readable = [&](QMessageBox*) { PressKey("Return"); };
  ASSERT_EQ(ShowTheBox(MB_OK), IDOK);
  const auto window_id = static_cast<xcb_window_t>(window.form.winId());
  ASSERT_TRUE(RunUntil([&] { return server.Focus() == window_id; }, 30000)) << "the keyboard never came back";
  server.FocusToPointerRoot();
  ASSERT_TRUE(RunUntil([&] { return server.Focus() == window_id; }, 30000))
      << "the keyboard stayed with the desktop";
  EXPECT_TRUE(window.TypeAndSee("c", "abc"));
}

// The same under a window manager whose focus follows the pointer (evilwm),
// box after box: the window the box leaves behind takes the keyboard
// although the pointer is not over it, whatever order the window manager
// handles the box's going in.
TEST_F(MessageBoxes, AfterOKTheKeyboardComesBackUnderAWindowManagerThatFollowsThePointer) {
  for (const char* tool : {"evilwm", "xprop"})
    if (QStandardPaths::findExecutable(tool).isEmpty())
      GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
  QProcess wm;
  StartTied(wm, "evilwm", {"-fn", "fixed"});  // the server's own font: a bare Xvfb has few
  ASSERT_TRUE(wm.waitForStarted(10000)) << "evilwm did not start: " << wm.errorString().toStdString();
  // Managing once it names itself on the screen's root window.
  const bool managing = RunUntil(
      [] {
        QProcess xprop;
        xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return xprop.waitForFinished(10000) && xprop.readAllStandardOutput().contains("window id");
      },
      30000);
  if (managing) TypeAfterTheBox(5);
  wm.terminate();
  if (!wm.waitForFinished(10000)) wm.kill();
  wm.waitForFinished();
  ASSERT_TRUE(managing) << "evilwm never took the screen";
}

// The deadline every case above waits on a box under, made short (a
// millisecond): the box it finds unanswered is closed as cancelled and fails
// the test with its text, and nothing waits on it. A guard closes (as OK)
// what the deadline left open, so such a fault fails here instead of
// hanging until ctest's limit.
class BoxDeadline : public ::testing::Test {
protected:
  // Shows the box, as the program does; the failures recorded while it
  // shows go to `told`, not to the test.
  int Show(const char* text) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        guarded = true;
        box->done(QMessageBox::Ok);
      }
    });
    guard.start(30000);
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &told);
    return MessageBoxA(0, text, "Quintaris", MB_OKCANCEL);
  }
  // The box `text` was closed by the deadline, told as the test's failure number `nth`.
  void ExpectClosedAndTold(int answered, const char* text, int nth) {
    EXPECT_EQ(answered, IDCANCEL);
    ASSERT_GT(told.size(), nth) << "the closed box failed nothing";
    const ::testing::TestPartResult& failure = told.GetTestPartResult(nth);
    EXPECT_TRUE(failure.nonfatally_failed());
    EXPECT_NE(std::string(failure.message()).find("left unanswered past the deadline (1 ms)"), std::string::npos)
        << failure.message();
    EXPECT_NE(std::string(failure.message()).find(text), std::string::npos) << failure.message();
  }
  ::testing::TestPartResultArray told;
  bool guarded = false;
};

TEST_F(BoxDeadline, ABoxShowingWhenTheDeadlinePassesIsClosedAndFailsTheTest) {
  std::optional<TBoxDeadline> deadline;
  TBoxWatch watch;
  watch.Shown = [&](QMessageBox*) { deadline.emplace(std::chrono::milliseconds(1)); };
  const int answered = Show("Peso zerado");
  ASSERT_FALSE(guarded) << "the deadline left the box open";
  ASSERT_TRUE(deadline && deadline->missed);
  ExpectClosedAndTold(answered, "Peso zerado", 0);
  EXPECT_EQ(told.size(), 1);
}

// Every box that shows after the deadline has passed, one after another:
// the deadline does not end with the first box it closes.
TEST_F(BoxDeadline, EveryBoxShownAfterTheDeadlinePassedIsClosedAndFailsTheTest) {
  TBoxDeadline deadline(std::chrono::milliseconds(1));
  ASSERT_TRUE(RunUntil([&] { return deadline.passed; }, 30000)) << "the deadline never passed";
  ASSERT_FALSE(deadline.missed);
  const char* texts[] = {"Primeira caixa", "Segunda caixa"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(texts[i]);
    const int answered = Show(texts[i]);
    ASSERT_FALSE(guarded) << "the deadline left the box open";
    ExpectClosedAndTold(answered, texts[i], i);
  }
  EXPECT_TRUE(deadline.missed);
  EXPECT_EQ(told.size(), 2);
}

}  // namespace
