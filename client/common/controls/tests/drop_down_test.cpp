#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "client/common/controls/DropDown.h"
#include "platform/rtl/exception.h"
#include "platform/vcl/edits.h"
#include "testing/error_message.h"
#include "testing/qt_app.h"

namespace {
struct DropDowns : ::testing::Test {
  DropDowns() {
    owner->SetBounds(100, 100, 300, 200);
    button->SetParent(owner);
    button->SetBounds(10, 10, 80, 24);
    owner->Show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(owner));
    QApplication::setActiveWindow(owner);
    button->SetFocus();
    QCoreApplication::processEvents();
  }
  ~DropDowns() override {
    delete first;
    delete second;
    delete owner;
  }
  TRect Anchor() const {
    TPoint p = button->ClientToScreen({0, 0});
    return {p.X, p.Y, p.X + button->Width(), p.Y + button->Height()};
  }
  void FadeIn() {
    for (int i = 0; i < 5; ++i) clock.Advance(18);
  }
  TManualClock clock;
  TForm* owner = new TForm(nullptr);
  TWinControl* button = new TWinControl(owner);
  TDropDownForm* first = new TDropDownForm(nullptr);
  TDropDownForm* second = new TDropDownForm(nullptr);
};

TEST_F(DropDowns, FadesInBesideTheAnchorWithoutTakingTheActivation) {
  first->DropDown(owner, Anchor(), 150, 80);
  EXPECT_TRUE(first->Dropped());
  EXPECT_EQ(first->Shadow()->Alpha(), 80);
  EXPECT_EQ(first->Shadow()->Placement().Side, psTop);
  EXPECT_FALSE(first->isVisible());  // shown with the first step of the fade
  clock.Advance(18);
  EXPECT_EQ(first->Shadow()->Alpha(), 130);
  EXPECT_TRUE(first->isVisible());
  FadeIn();
  EXPECT_EQ(first->windowOpacity(), 1.0);
  EXPECT_TRUE(first->Active());  // the activation state only
  TRect popup = first->Shadow()->Placement().Popup;
  TRect window = first->Shadow()->Placement().Window;
  EXPECT_EQ(first->geometry(), QRect(window.Left + popup.Left, window.Top + popup.Top, 150, 80));
  EXPECT_EQ(TDropDownForm::OpenDropDowns(), std::vector<TDropDownForm*>{first});
  EXPECT_EQ(MessageOf([&] { second->DropDown(nullptr, Anchor(), 10, 10); }),
            "DropDownForm must have a parent form.");
}

TEST_F(DropDowns, EscClosesOnlyWhileItHoldsTheActivationState) {
  first->DropDown(owner, Anchor(), 150, 80, false, true);  // no activation messages
  FadeIn();
  EXPECT_FALSE(first->Active());
  QTest::keyClick(button, Qt::Key_Escape);
  EXPECT_TRUE(first->Dropped());
  first->CloseUp();
  first->DropDown(owner, Anchor(), 150, 80);
  QTest::keyClick(button, Qt::Key_Escape);  // still fading: not active yet
  EXPECT_TRUE(first->Dropped());
  FadeIn();
  QTest::keyClick(button, Qt::Key_Escape);
  EXPECT_TRUE(first->Closed());
  EXPECT_FALSE(first->isVisible());
  EXPECT_FALSE(first->Shadow()->isVisible());
  EXPECT_TRUE(TDropDownForm::OpenDropDowns().empty());
}

TEST_F(DropDowns, AClickOnTheOwnerClosesAClickInsideDoesNot) {
  first->DropDown(owner, Anchor(), 150, 80);
  FadeIn();
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(first->Dropped());
  QTest::mouseClick(owner, Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_TRUE(first->Closed());
}

TEST_F(DropDowns, TheOwnersSecondLossOfTheActivationClosesIt) {
  for (int round = 0; round < 2; ++round) {  // a new drop-down starts counting afresh
    first->DropDown(owner, Anchor(), 150, 80);
    FadeIn();
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(owner->window(), &deactivate);
    EXPECT_TRUE(first->Dropped());
    QCoreApplication::sendEvent(owner->window(), &deactivate);
    EXPECT_TRUE(first->Closed());
  }
}

TEST_F(DropDowns, BoundsChangedWhileBecomingVisibleAreIgnored) {
  struct TMoving : TDropDownForm {
    using TDropDownForm::TDropDownForm;
    void VisibleChanged() override {
      if (Visible()) SetBounds(0, 0, 20, 20);
    }
  };
  auto* moving = new TMoving(nullptr);
  moving->DropDown(owner, Anchor(), 150, 80);
  const QRect placed = moving->geometry();
  clock.Advance(18);  // the first step shows it
  EXPECT_TRUE(moving->isVisible());
  EXPECT_EQ(moving->geometry(), placed);
  delete moving;
}

TEST_F(DropDowns, ASecondDropDownOfTheSameOwnerClosesTheFirst) {
  first->DropDown(owner, Anchor(), 150, 80);
  second->DropDownAt(owner, 120, 300, 100, 50);
  EXPECT_TRUE(first->Closed());
  EXPECT_TRUE(second->Dropped());
  EXPECT_EQ(TDropDownForm::OpenDropDowns(), std::vector<TDropDownForm*>{second});
}

// A drop-down that frees itself hears of its closing once, however it closed.
struct TCountingDropDown : TDropDownForm {
  using TDropDownForm::TDropDownForm;
  int closed = 0;
  void ClosedUp() override { ++closed; }
};

TEST_F(DropDowns, ClosingUpIsToldOnceWhetherStillFadingOrShown) {
  TCountingDropDown counting(nullptr);
  counting.DropDown(owner, Anchor(), 150, 80);
  counting.CloseUp();  // before it was ever shown
  counting.CloseUp();
  EXPECT_EQ(counting.closed, 1);
  counting.DropDown(owner, Anchor(), 150, 80);
  FadeIn();
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(counting.closed, 2);
}

TEST_F(DropDowns, TheOwnerGoingAwayClosesIt) {
  first->DropDown(owner, Anchor(), 150, 80);
  FadeIn();
  delete owner;
  owner = nullptr;
  EXPECT_TRUE(first->Closed());
  EXPECT_FALSE(first->Shadow()->isVisible());
  EXPECT_EQ(first->OwnerForm(), nullptr);
  EXPECT_TRUE(TDropDownForm::OpenDropDowns().empty());
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(5, 5));  // no hook left behind
}

TEST_F(DropDowns, AModalDropDownReturnsOnceClosed) {
  QTimer::singleShot(0, [this] {
    EXPECT_TRUE(first->Dropped());
    first->CloseUp();
  });
  first->DropDown(owner, Anchor(), 150, 80, true);
  EXPECT_TRUE(first->Closed());
}

// The owner keeps the activation, so the keys reach its window: once a
// control of the drop-down has the focus (clicked, or given it) they go there.
TEST_F(DropDowns, KeysGoToItsControlThatHasTheFocus) {
  auto* edit = new TEdit(first);
  edit->SetParent(first);
  edit->SetBounds(5, 5, 100, 21);
  auto* owners = new TEdit(owner);
  owners->SetParent(owner);
  owners->SetBounds(10, 50, 100, 21);
  owners->SetFocus();
  first->DropDown(owner, Anchor(), 150, 80);
  FadeIn();
  QTest::keyClicks(owners, "a");  // nothing of the drop-down has the focus yet
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(first->Dropped());
  EXPECT_EQ(QApplication::activeWindow(), owner);
  QTest::keyClicks(owners, "7b");  // where the window system sends them
  EXPECT_EQ(edit->Text(), "7b");
  EXPECT_EQ(owners->Text(), "a");
  QTest::keyClick(owners, Qt::Key_Escape);
  EXPECT_TRUE(first->Closed());
  QTest::keyClicks(owners, "c");
  EXPECT_EQ(owners->Text(), "ac");
  // One shown without the activation state leaves the typing to the owner.
  auto* list = new TEdit(second);
  list->SetParent(second);
  list->SetBounds(5, 5, 100, 21);
  second->DropDown(owner, Anchor(), 150, 80, false, true);
  FadeIn();
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::keyClicks(owners, "d");
  EXPECT_EQ(list->Text(), "");
  EXPECT_EQ(owners->Text(), "acd");
}

// A modal drop-down waits on events, and its wait ends when the owner's
// window goes (closed, the program ending) though nothing closed it.
TEST_F(DropDowns, AModalDropDownEndsWhenItsOwnersWindowCloses) {
  bool still_dropped = false;
  QTimer::singleShot(0, first, [&] {
    owner->close();
    QTimer::singleShot(0, first, [&] {
      still_dropped = first->Dropped();
      if (still_dropped) first->CloseUp();  // what the owner's closing should have done
    });
  });
  first->DropDown(owner, Anchor(), 150, 80, true);
  QCoreApplication::sendPostedEvents();  // the look after the closing, when the wait ended before it
  EXPECT_FALSE(still_dropped);
  EXPECT_TRUE(first->Closed());
}

TEST_F(DropDowns, ShadowPictureHasTheCalloutAroundTheForm) {
  first->DropDown(owner, Anchor(), 150, 80);
  const QImage& img = first->Shadow()->Picture();
  const TShadowPlacement& p = first->Shadow()->Placement();
  ASSERT_EQ(img.size(), QSize(p.Window.Width(), p.Window.Height()));
  // Inside the form's rectangle nothing is drawn; on the callout's border
  // there is the popup colour; the far corner is clear.
  EXPECT_EQ(qAlpha(img.pixel(p.Popup.Left + 10, p.Popup.Top + 10)), 0);
  EXPECT_GT(qAlpha(img.pixel(p.Popup.Left - 3, p.Popup.Top + 20)), 200);
  EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
  // The pointer reaches up to its tip.
  EXPECT_GT(qAlpha(img.pixel(p.Tip.X - p.Window.Left, p.Tip.Y - p.Window.Top + 3)), 100);
}
// A drop-down whose closing handler raises on a click outside: the error is
// shown, the drop-down is closed and the next one opens and closes as usual.
TEST_F(DropDowns, AClosingHandlerThatRaisesIsShownAndTheDropDownsGoOn) {
  orv_testing::TShownMessages shown;
  struct TRaisingDropDown : TDropDownForm {
    using TDropDownForm::TDropDownForm;
    void ClosedUp() override { throw Exception("fechando"); }
  };
  TRaisingDropDown raising(nullptr);
  raising.DropDown(owner, Anchor(), 150, 80);
  FadeIn();
  QTest::mouseClick(owner, Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_TRUE(raising.Closed());
  EXPECT_EQ(shown.Texts(), std::vector<std::string>{"fechando"});
  EXPECT_TRUE(TDropDownForm::OpenDropDowns().empty());
  first->DropDown(owner, Anchor(), 150, 80);
  FadeIn();
  QTest::mouseClick(owner, Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_TRUE(first->Closed());
  EXPECT_EQ(shown.Texts().size(), 1u);
}

}  // namespace
