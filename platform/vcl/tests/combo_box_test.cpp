/*
 * Drives a combo box on a shown, active form with key and mouse events and checks what it chose,
 * which notifications arrived and where its list stands. A recording subclass logs the command
 * messages on their way to the base class, and the fixture provides a focused combo with four
 * items. The keys go to the combo even while the list is open, as the list takes no focus. Two
 * further tests check the placing arithmetic alone, without any window.
 */
#include <QScreen>
#include <QWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/rtl/exception.h"
#include "platform/vcl/combo_box.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"

namespace {

// Records the command notifications and events in the order they arrive.
struct TRecordingCombo : TComboBox {
  using TComboBox::TComboBox;
  std::vector<std::string> seen;
  // Notes the message before the base class handles it, so DroppedDown() is the state at the
  // moment of arrival: "dropdown(shown)" in the log would mean the list was up too early.
  void WndProc(TMessage& m) override {
    if (m.Msg == CN_COMMAND) {
      switch (CommandCode(m)) {
        case CBN_DROPDOWN: seen.push_back(DroppedDown() ? "dropdown(shown)" : "dropdown"); break;
        case CBN_CLOSEUP: seen.push_back(DroppedDown() ? "closeup(shown)" : "closeup"); break;
        case CBN_SELCHANGE: seen.push_back("selchange"); break;
        case CBN_EDITCHANGE: seen.push_back("editchange"); break;
      }
    }
    TComboBox::WndProc(m);
  }
};

struct ComboScreen : ::testing::Test {
  ComboScreen() {
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 300, 200);
    combo = new TRecordingCombo(form);
    combo->SetParent(form);
    combo->SetBounds(10, 10, 150, 21);
    other = new TWinControl(form);
    other->SetParent(form);
    other->SetBounds(10, 100, 50, 20);
    combo->SetItems({"Alfa", "Beta", "Bravo", "Charlie"});
    form->Show();
    // EXPECT, not ASSERT: a fatal assertion returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(orv_testing::ActivateShown(form));
    combo->SetFocus();
    orv_testing::ProcessEvents();
  }
  ~ComboScreen() override { delete form; }
  void Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(combo, k, m); }
  TForm* form;
  TRecordingCombo* combo;
  TWinControl* other;
};

TEST_F(ComboScreen, DropDownIsToldBeforeTheListShowsAndCloseUpAfterItHid) {
  combo->OnDropDown = [&](TControl*) { combo->AddItem("Delta"); };  // filled while dropping
  combo->SetDroppedDown(true);
  ASSERT_TRUE(combo->DroppedDown());
  ASSERT_NE(combo->ListWindow(), nullptr);
  EXPECT_TRUE(combo->ListWindow()->isVisible());
  EXPECT_FALSE(combo->ListWindow()->hasFocus());
  EXPECT_TRUE(combo->Focused());  // the keys stay with the combo box
  EXPECT_EQ(combo->Items().size(), 5u);
  combo->SetDroppedDown(false);
  EXPECT_EQ(combo->seen, (std::vector<std::string>{"dropdown", "closeup"}));
}

TEST_F(ComboScreen, ClickingAnItemChoosesItAndClosesTheList) {
  int selected = 0;
  combo->OnSelect = [&](TControl*) { ++selected; };
  QTest::mouseClick(combo, Qt::LeftButton, {}, QPoint(145, 10));  // the button
  ASSERT_TRUE(combo->DroppedDown());
  QWidget* list = combo->ListWindow();
  // The list has a frame of one pixel at the top and bottom and four rows of equal height; with
  // rows of 15 the click lands at 1 + 30 + 7 = 38, the middle of the third.
  const int row = (list->height() - 2) / 4;
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(20, 1 + 2 * row + row / 2));
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(combo->ItemIndex(), 2);
  EXPECT_EQ(combo->Text(), "Bravo");
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(combo->seen, (std::vector<std::string>{"dropdown", "selchange", "closeup"}));
}

TEST_F(ComboScreen, KeysMoveChooseAndCloseTheList) {
  std::string changed;
  combo->OnChange = [&](TControl*) { changed = combo->Text(); };  // no OnSelect: Change runs
  Key(Qt::Key_Down);  // closed: the next item at once
  EXPECT_EQ(combo->ItemIndex(), 0);
  EXPECT_EQ(changed, "Alfa");
  Key(Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(combo->DroppedDown());
  Key(Qt::Key_Down);
  // The mark goes from item 0 to item 2, and Return then takes it.
  Key(Qt::Key_Down);
  EXPECT_EQ(combo->ItemIndex(), 0);  // moving in the list chooses nothing yet
  Key(Qt::Key_Return);
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(combo->Text(), "Bravo");
  Key(Qt::Key_F4);
  ASSERT_TRUE(combo->DroppedDown());
  Key(Qt::Key_Up);
  Key(Qt::Key_Escape);  // closes without choosing
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(combo->Text(), "Bravo");
  EXPECT_EQ(form->ActiveControl(), combo);
}

TEST_F(ComboScreen, AClickOutsideOrLosingTheFocusClosesTheList) {
  combo->SetDroppedDown(true);
  QTest::mouseClick(form, Qt::LeftButton, {}, QPoint(250, 150));
  EXPECT_FALSE(combo->DroppedDown());
  // Focused again so that this time the close comes from the focus leaving.
  combo->SetFocus();
  combo->SetDroppedDown(true);
  other->SetFocus();
  orv_testing::ProcessEvents();
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(combo->seen, (std::vector<std::string>{"dropdown", "closeup", "dropdown", "closeup"}));
}

// The list is no control of the platform's, and a press elsewhere reaches
// the combo through an application-wide filter: what OnCloseUp raises on that
// press, and what OnSelect raises on a click in the list, is shown, and the
// combo goes on.
TEST_F(ComboScreen, WhatAHandlerRaisesFromTheListIsShownAndTheComboGoesOn) {
  orv_testing::TShownMessages shown;
  int selects = 0, closes = 0;
  combo->OnSelect = [&](TControl*) {
    // Raises on the first call alone, so the second click can show the combo still working.
    if (selects++ == 0) throw Exception("escolha recusada");
  };
  combo->OnCloseUp = [&](TControl*) {
    if (closes++ == 0) throw Exception("fechamento recusado");
  };
  // A press in another window that takes no focus: only the filter sees it.
  QWidget elsewhere;
  elsewhere.setFocusPolicy(Qt::NoFocus);
  elsewhere.setGeometry(400, 0, 100, 100);
  elsewhere.show();
  combo->SetDroppedDown(true);
  QTest::mouseClick(&elsewhere, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_TRUE(combo->Focused());
  EXPECT_EQ(shown.Texts(), std::vector<std::string>{"fechamento recusado"});

  // Opens the list only when it is closed, because the click before may have ended in an
  // exception. A failed assertion in here leaves the lambda, not the test.
  auto click_row = [&](int index) {
    if (!combo->DroppedDown()) QTest::mouseClick(combo, Qt::LeftButton, {}, QPoint(145, 10));  // the button
    ASSERT_TRUE(combo->DroppedDown());
    QWidget* list = combo->ListWindow();
    const int row = (list->height() - 2) / 4;
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(20, 1 + index * row + row / 2));
  };
  click_row(2);
  EXPECT_EQ(shown.Texts(), (std::vector<std::string>{"fechamento recusado", "escolha recusada"}));
  // Both handlers are past their first call now, so the choice goes through and no third message
  // appears.
  click_row(1);
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(combo->Text(), "Beta");
  EXPECT_EQ(selects, 2);
  EXPECT_EQ(shown.Texts().size(), 2u);
}

TEST_F(ComboScreen, TypingEditsTheTextOrPicksAnItemByItsFirstLetter) {
  struct Case {
    TComboBoxStyle style;
    std::string keys;
    std::string text;
    int index;
  };
  // Repeating a letter goes on to the next item that starts with it and wraps round: b, bb and bbb
  // give Beta, Bravo and Beta. The editable style takes the letters as text and chooses nothing.
  // The last case has to stay last, since the checks after the loop go on from its style and its
  // text "Bet".
  for (const Case& c : {Case{csDropDownList, "b", "Beta", 1}, Case{csDropDownList, "bb", "Bravo", 2},
                        Case{csDropDownList, "bbb", "Beta", 1}, Case{csDropDownList, "z", "", -1},
                        Case{csDropDown, "Bet", "Bet", -1}}) {
    combo->SetStyle(c.style);
    combo->SetItemIndex(-1);
    for (char ch : c.keys) QTest::keyClicks(combo, QString(QChar(ch)));
    EXPECT_EQ(combo->Text(), c.text) << c.keys;
    EXPECT_EQ(combo->ItemIndex(), c.index) << c.keys;
  }
  combo->seen.clear();
  Key(Qt::Key_Backspace);
  EXPECT_EQ(combo->Text(), "Be");
  EXPECT_EQ(combo->seen, (std::vector<std::string>{"editchange"}));
  combo->SetText("Charlie");  // a typed text that is an item chooses it
  EXPECT_EQ(combo->ItemIndex(), 3);
  combo->SetStyle(csDropDownList);
  combo->SetText("nothing");  // a fixed list shows only items
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), "");
}

TEST(DropDownList, GoesBelowOrAboveWhereItHasRoom) {
  const QRect screen(0, 0, 800, 600);
  // The list starts at the control's bottom, anchor_top + 21. From 379 that is 400, and 200 more
  // end exactly at 600. From 500 just 79 pixels are left below, so it goes above, starting at 300;
  // a height of 700 fits neither way and is cut to the larger room, the 500 above.
  const struct {
    int anchor_top;  // a 21 px control at x 10
    int height;
    QRect placed;
  } cases[] = {
      {100, 200, QRect(10, 121, 150, 200)},  // room below
      {379, 200, QRect(10, 400, 150, 200)},  // exactly to the bottom
      {500, 200, QRect(10, 300, 150, 200)},  // past the bottom: above
      {500, 700, QRect(10, 0, 150, 500)},    // above, shortened to the room there
      {200, 500, QRect(10, 221, 150, 379)},  // more room below: shortened below
  };
  for (const auto& c : cases)
    EXPECT_EQ(PlaceDropDownList(QRect(10, c.anchor_top, 150, 21), QSize(150, c.height), screen), c.placed)
        << c.anchor_top << " " << c.height;
}

TEST_F(ComboScreen, ListTakesTheWidthAskedAndOpensAboveNearTheScreensBottom) {
  combo->DropDownWidth = 260;
  combo->SetDroppedDown(true);
  ASSERT_NE(combo->ListWindow(), nullptr);
  EXPECT_EQ(combo->ListWindow()->width(), 260);
  EXPECT_EQ(combo->ListWindow()->y(), combo->mapToGlobal(QPoint(0, combo->Height())).y());
  combo->SetDroppedDown(false);

  const QRect area = combo->screen()->availableGeometry();
  // Leaves too little room below the combo for the list; pending events are run before the new
  // position is used.
  form->SetBounds(0, area.bottom() - 60, 300, 50);
  orv_testing::ProcessEvents();
  combo->SetDroppedDown(true);
  const int combo_top = combo->mapToGlobal(QPoint(0, 0)).y();
  // QRect::bottom() is the last row inside the rectangle, hence one less than the top of the
  // combo.
  EXPECT_EQ(combo->ListWindow()->geometry().bottom(), combo_top - 1) << "opens upwards";
  combo->SetDroppedDown(false);
}

TEST(ComboListPlace, WiderListKeepsTheEdgeItIsAlignedTo) {
  // The combo runs from 100 to 250. A list 260 wide starts at 250 - 260 = -10 when right aligned
  // and at 100 + (150 - 260) / 2 = 45 when centred. The negative result shows that no screen edge
  // is applied at this step.
  const struct {
    TDropDownAlign align;
    bool right_to_left;
    int width, left;
  } cases[] = {
      {daLeft, false, 260, 100},   {daRight, false, 260, -10}, {daCenter, false, 260, 45},
      {daLeft, true, 260, -10},    {daRight, true, 260, 100},  {daCenter, true, 260, 45},  // swapped for right to left
      {daRight, false, 150, 100},  // as wide as the combo: nothing moves
      {daRight, false, 100, 150},  // narrower: its right edge is the combo's
  };
  for (const auto& c : cases)
    EXPECT_EQ(DropDownListLeft(100, 150, c.width, c.align, c.right_to_left), c.left)
        << int(c.align) << " " << c.right_to_left << " " << c.width;
}

TEST_F(ComboScreen, RightAlignedListReachesOutToTheLeft) {
  // Moves the combo away from the left edge, as the list reaches 110 pixels further left than the
  // combo does.
  form->SetBounds(100, 100, 400, 200);
  combo->SetBounds(200, 10, 150, 21);
  orv_testing::ProcessEvents();
  combo->DropDownWidth = 260;
  combo->DropDownAlign = daRight;
  combo->SetDroppedDown(true);
  ASSERT_NE(combo->ListWindow(), nullptr);
  const QPoint combo_at = combo->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(combo->ListWindow()->geometry().right(), combo_at.x() + 150 - 1);
  combo->SetDroppedDown(false);
}

}  // namespace
