// A drop-down and the date editor's calendar never take the activation from
// their owner: that needs a real window system, so these run under Xvfb.
#include <QTest>
#include <gtest/gtest.h>

#include "client/common/controls/DateEdit.h"
#include "client/common/controls/DropDown.h"
#include "testing/qt_app.h"

namespace {
struct Owner : ::testing::Test {
  Owner() {
    form->SetBounds(50, 50, 300, 200);
    edit->SetParent(form);
    edit->SetBounds(10, 10, 120, 21);
  }
  // The drop-down has no owner, so it is deleted by hand; the form owns and frees the edit.
  ~Owner() override {
    delete drop;
    delete form;
  }
  void ShowOwner() {
    form->Show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    edit->SetFocus();
    QCoreApplication::processEvents();
  }
  TForm* form = new TForm(nullptr);
  TDateEdit* edit = new TDateEdit(form);
  TDropDownForm* drop = new TDropDownForm(nullptr);
};

TEST_F(Owner, StaysActiveWhileADropDownIsShown) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a window system";
  ShowOwner();
  // The rectangle passed below is in screen coordinates and has the edit's size of 120 by 21.
  TPoint p = edit->ClientToScreen({0, 0});
  drop->DropDown(form, {p.X, p.Y, p.X + 120, p.Y + 21}, 150, 80);
  // The fade runs on real timers here.
  EXPECT_TRUE(QTest::qWaitFor([&] { return drop->Active(); }, 10000));
  EXPECT_TRUE(drop->isVisible());
  EXPECT_EQ(QApplication::activeWindow(), form);
  EXPECT_TRUE(edit->hasFocus());
  drop->CloseUp();
  EXPECT_EQ(QApplication::activeWindow(), form);
}

TEST_F(Owner, StaysActiveWhileTheCalendarIsOpen) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a window system";
  ShowOwner();
  bool seen = false;
  // The handler runs while the calendar is open, inside the DropDown call below. The wait gives
  // the window system time to move the activation, and Return goes to the edit, not to the
  // calendar.
  edit->OnCalendarShown = [&](TPopupCalendar* cal) {
    QTest::qWait(100);
    seen = cal->isVisible();
    EXPECT_EQ(QApplication::activeWindow(), form);
    QTest::keyClick(edit, Qt::Key_Return);
  };
  edit->DropDown();
  // Fails if the handler never ran, in which case the activation check inside it would have been
  // skipped unnoticed.
  EXPECT_TRUE(seen);
  EXPECT_EQ(QApplication::activeWindow(), form);
  EXPECT_FALSE(edit->Text().empty());
}
}  // namespace
