/*
 * Tests a pop-up list that serves an edit without taking its focus: keys reach it as forwarded
 * characters and key codes, the mouse as real clicks or as screen points handed on to it. The
 * shared fixture builds a form, an edit and a list of five items; its close callback records
 * whether the choice was accepted and then hides the list. The mouse and width tests show the list
 * and process events before they measure, so that the layout is done. The last test checks the
 * placement arithmetic without a form.
 */
#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "client/common/grids/popup_listbox.h"
#include "platform/vcl/edits.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/timers.h"
#include "testing/qt_app.h"

namespace {

// A form whose edit holds the focus while the list is open over it, as a
// cell editor does.
struct PopupScreen : ::testing::Test {
  PopupScreen() {
    form = new TForm(nullptr);
    form->SetBounds(40, 40, 300, 200);
    edit = new TEdit(form);
    edit->SetParent(form);
    edit->SetBounds(10, 10, 120, 20);
    list = new TPopupListbox(edit);
    list->SetTexts({"Caixa", "Envelope", "Envelope grande", "\xC9tiqueta", "Rolo"});
    list->SetBounds(0, 0, 120, list->HeightForRows(5));
    // The list reports the end of a choice and leaves the hiding to its user, so the callback has
    // to call CloseList itself.
    list->OnCloseUp = [this](TPopupListbox*, bool accept) {
      closes.push_back(accept);
      list->CloseList();
    };
    form->Show();
    EXPECT_TRUE(orv_testing::ActivateShown(form));
    edit->SetFocus();
    orv_testing::ProcessEvents();
  }
  // The edit belongs to the form and the list to the edit, so deleting the form takes all three.
  ~PopupScreen() override { delete form; }
  void Type(std::string_view text) {
    for (char c : text) list->SendChar(c);
  }
  TForm* form;
  TEdit* edit;
  TPopupListbox* list;
  std::vector<bool> closes;
};

TEST_F(PopupScreen, FloatsOverTheScreenWithoutTakingTheFocusFromTheEditor) {
  EXPECT_FALSE(list->ListVisible());
  EXPECT_TRUE(list->isWindow());
  EXPECT_TRUE(list->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(list->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_EQ(list->Owner(), edit);

  list->ShowAt({200, 300});
  EXPECT_TRUE(list->ListVisible());
  EXPECT_EQ(list->pos(), QPoint(200, 300));
  EXPECT_EQ(form->ActiveControl(), edit);
  orv_testing::ProcessEvents();
  EXPECT_EQ(QApplication::activeWindow(), form);
  EXPECT_TRUE(edit->Focused());  // the keys stay with the editor
  EXPECT_FALSE(list->List()->hasFocus());
  EXPECT_EQ(list->List()->focusPolicy(), Qt::NoFocus);

  // Every row is ItemHeight high, and the border takes 2 pixels each side.
  EXPECT_GE(list->ItemHeight(), 11);
  QListWidget* rows = list->List();
  EXPECT_EQ(rows->visualItemRect(rows->item(1)).height(), list->ItemHeight());
  // Three rows and 2 pixels of border above and below: the 4.
  EXPECT_EQ(list->HeightForRows(3), 3 * list->ItemHeight() + 4);
  EXPECT_EQ(rows->geometry(), QRect(2, 2, list->Width() - 4, list->Height() - 4));
  list->SetItemHeight(30);
  EXPECT_EQ(list->ItemHeight(), 30);
  EXPECT_EQ(rows->visualItemRect(rows->item(1)).height(), 30);

  list->CloseList();
  EXPECT_FALSE(list->ListVisible());
}

TEST_F(PopupScreen, TypedTextSelectsTheFirstItemStartingWithItAndStartsOverAfterTwoSeconds) {
  // Stands in for the time the list reads, so the two-second pause is tested to the millisecond
  // without waiting.
  TManualClock clock;
  Type("e");
  EXPECT_EQ(list->ItemIndex(), 1);  // Envelope, ignoring case
  clock.Advance(2000);              // not more than 2 seconds: the text goes on
  Type("nvelope g");
  EXPECT_EQ(list->SearchText(), "envelope g");
  // The pause of exactly 2000 kept the "e", so the text is "envelope g": it passes over "Envelope"
  // at 1 and finds "Envelope grande" at 2.
  EXPECT_EQ(list->ItemIndex(), 2);
  clock.Advance(2001);
  Type("\xE9");  // an accented letter matches its capital
  EXPECT_EQ(list->SearchText(), "\xE9");
  EXPECT_EQ(list->ItemIndex(), 3);
  Type("x");  // nothing starts with it: the choice stays
  EXPECT_EQ(list->ItemIndex(), 3);

  // Backspace and Escape start over.
  for (char clear : {'\b', '\x1B'}) {
    Type("r");
    list->SendChar(clear);
    EXPECT_EQ(list->SearchText(), "");
    // Had "r" been kept, the text would be "rc", which starts no item, and the choice would stay
    // on "Rolo" at 4.
    Type("c");
    EXPECT_EQ(list->ItemIndex(), 0) << int(clear);
    list->SendChar('\b');
  }

  // At most 32 characters are kept.
  Type(std::string(40, 'z'));
  EXPECT_EQ(list->SearchText(), std::string(32, 'z'));
}

TEST_F(PopupScreen, ForwardedArrowsMoveTheChoiceInsideTheItems) {
  struct Step {
    uint16_t Key;
    int Index;
  };
  // The first Down starts from no choice and takes item 0. Up at 0 and Down at 4 stay put instead
  // of wrapping round, a page reaches the end because all five rows fit, and Left changes nothing.
  const Step steps[] = {{VK_DOWN, 0}, {VK_DOWN, 1}, {VK_UP, 0}, {VK_UP, 0}, {VK_END, 4},
                        {VK_DOWN, 4}, {VK_HOME, 0}, {VK_NEXT, 4}, {VK_PRIOR, 0}, {VK_LEFT, 0}};
  for (const Step& s : steps) {
    list->SendKeyDown(s.Key, 0);
    EXPECT_EQ(list->ItemIndex(), s.Index) << s.Key;
  }
}

TEST_F(PopupScreen, ReleasingTheMouseClosesAcceptingOnlyInsideTheList) {
  list->ShowAt({100, 100});
  orv_testing::ProcessEvents();
  QListWidget* rows = list->List();
  QPoint at = rows->visualItemRect(rows->item(2)).center();
  QTest::mousePress(rows->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(rows->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(list->ItemIndex(), 2);
  // One report for the press and release together, made through the callback that also closed the
  // list.
  EXPECT_EQ(closes, std::vector<bool>{true});
  EXPECT_FALSE(list->ListVisible());

  // A drag from the editor's button: moving onto an item chooses it; the
  // release decides by where it happens.
  list->ShowAt({100, 100});
  orv_testing::ProcessEvents();
  QPoint item4 = rows->viewport()->mapToGlobal(rows->visualItemRect(rows->item(4)).center());
  EXPECT_EQ(list->ItemAtScreen({item4.x(), item4.y()}), 4);
  list->TrackTo({item4.x(), item4.y()});
  EXPECT_EQ(list->ItemIndex(), 4);
  list->TrackTo({5, 5});  // off the list: the choice stays
  EXPECT_EQ(list->ItemIndex(), 4);
  EXPECT_EQ(list->ItemAtScreen({5, 5}), -1);
  list->MouseRelease({5, 5});
  // The release before this one, off the list, has already closed it through the callback; this
  // one is still judged by its place alone and accepts. With the click's true, that makes true,
  // false, true.
  list->MouseRelease({item4.x(), item4.y()});
  EXPECT_EQ(closes, (std::vector<bool>{true, false, true}));
}

TEST_F(PopupScreen, GrowsToTheWidestItemAndKeepsTheObjectsOfItsItems) {
  int a = 1, b = 2;
  TStringList items;
  items.Add("A", &a);
  items.Add("Uma op\xE7\xE3o de envio bem mais longa que a lista", &b);
  items.Add("C");
  list->SetStrings(items);
  EXPECT_EQ(list->Objects(0), &a);
  EXPECT_EQ(list->Objects(1), &b);
  EXPECT_EQ(list->Objects(2), nullptr);
  // An index past the end gives null, just like item 2, which was added without an object.
  EXPECT_EQ(list->Objects(3), nullptr);

  list->SetBounds(0, 0, 60, list->HeightForRows(3));
  list->FitWidestItem();
  list->ShowAt({10, 10});
  orv_testing::ProcessEvents();
  int text = QFontMetrics(list->List()->font()).horizontalAdvance(list->List()->item(1)->text());
  // The viewport is measured, not the list, because the borders take part of the list's width; 60
  // was the width before fitting.
  EXPECT_GE(list->List()->viewport()->width(), text);
  int fitted = list->Width();
  list->SetTexts({"A", "B"});  // narrower items never shrink it
  list->FitWidestItem();
  EXPECT_EQ(list->Width(), fitted);

  list->SelectText("B");
  EXPECT_EQ(list->ItemIndex(), 1);
  list->SelectText("b");  // equal, not alike
  // A text that equals no item clears the choice, unlike typed text, which leaves it where it was.
  EXPECT_EQ(list->ItemIndex(), -1);
}

TEST(DropDownTop, BelowTheEditorUnlessItWouldPassTheBottom) {
  const TRect editor{100, 500, 220, 520};
  struct Case {
    int Height, Bottom, Top;
  };
  // The editor ends at 520, so a height of 280 reaches 800 exactly and still fits below. At 281
  // the list goes above, at 500 - 281 = 219. A height of 600 fits neither way and is not held at
  // the screen's top: 500 - 600 = -100.
  const Case cases[] = {{100, 800, 520}, {280, 800, 520}, {281, 800, 219}, {600, 700, -100}};
  for (const Case& c : cases) EXPECT_EQ(DropDownTop(editor, c.Height, c.Bottom), c.Top) << c.Height;
  EXPECT_GT(ScreenBottom(nullptr, false), 0);
  EXPECT_LE(ScreenBottom(nullptr, true), ScreenBottom(nullptr, false));
}

}  // namespace
