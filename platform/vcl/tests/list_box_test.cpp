#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/rtl/exception.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/list_box.h"
#include "testing/qt_app.h"

namespace {

struct ListBoxScreen : ::testing::Test {
  ListBoxScreen() {
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 300, 240);
    list = new TListBox(form);
    list->SetParent(form);
    list->SetBounds(10, 10, 120, 100);
    list->SetItems({"Caixa", "Envelope", "Rolo"});
    list->OnClick = [this](TControl*) { clicked.push_back(list->ItemIndex()); };
    next = new TWinControl(form);
    next->SetParent(form);
    next->SetBounds(10, 150, 50, 20);
    form->Show();
    EXPECT_TRUE(orv_testing::ActivateShown(form));
    list->SetFocus();
    orv_testing::ProcessEvents();
  }
  ~ListBoxScreen() override { delete form; }
  void Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(QApplication::focusWidget(), k, m); }
  // The middle of an item, in the control's coordinates.
  QPoint ItemPoint(int row) {
    QRect r = list->List()->visualItemRect(list->List()->item(row));
    return list->List()->viewport()->mapTo(list, r.center());
  }
  TForm* form;
  TListBox* list;
  TWinControl* next;
  std::vector<int> clicked;
};

TEST_F(ListBoxScreen, TheUsersPickIsTheItemIndexAndClicksOnlyTheUsers) {
  EXPECT_EQ(list->Items(), (std::vector<std::string>{"Caixa", "Envelope", "Rolo"}));
  EXPECT_EQ(list->Count(), 3);
  EXPECT_EQ(list->ItemIndex(), -1);
  // Set by the program: no click.
  list->SetItemIndex(2);
  EXPECT_EQ(list->ItemIndex(), 2);
  list->SetItemIndex(7);
  EXPECT_EQ(list->ItemIndex(), -1);
  EXPECT_TRUE(clicked.empty());

  // Picked by the mouse and by the arrow keys.
  QWidget* viewport = list->List()->viewport();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->mapFrom(list, ItemPoint(1)));
  EXPECT_EQ(list->ItemIndex(), 1);
  Key(Qt::Key_Down);
  EXPECT_EQ(list->ItemIndex(), 2);
  Key(Qt::Key_Up);
  EXPECT_EQ(clicked, (std::vector<int>{1, 2, 1}));

  // The list keeps the focus for the control; Tab leaves it for the next one.
  EXPECT_EQ(form->ActiveControl(), list);
  Key(Qt::Key_Tab);
  EXPECT_EQ(form->ActiveControl(), next);

  list->ClearItems();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->ItemIndex(), -1);
  EXPECT_EQ(clicked.size(), 3u);
}

// What the user's handlers raise (the pick signal, the list's key filter) is shown,
// and the list goes on.
TEST_F(ListBoxScreen, HandlersThatRaiseAreShownAndTheListGoesOn) {
  orv_testing::TShownMessages shown;
  struct TRaisingList : TListBox {
    using TListBox::TListBox;
    void KeyDown(uint16_t& key, TShiftState shift) override {
      if (key == 'Q') throw Exception("tecla");
      TListBox::KeyDown(key, shift);
    }
  };
  auto* raising = new TRaisingList(form);
  raising->SetParent(form);
  raising->SetBounds(140, 10, 120, 100);
  raising->SetItems({"Caixa", "Envelope", "Rolo"});
  raising->OnClick = [](TControl*) { throw Exception("clique"); };
  raising->SetFocus();
  orv_testing::ProcessEvents();
  Key(Qt::Key_Down);
  Key(Qt::Key_Q);
  Key(Qt::Key_Down);
  EXPECT_EQ(raising->ItemIndex(), 2);  // focus made the first item current; two picks
  EXPECT_EQ(shown.Texts(), (std::vector<std::string>{"clique", "tecla", "clique"}));
}

}  // namespace
