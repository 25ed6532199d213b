// What a message box leaves of the field the clerk was in, under a real
// window system (ctest label "xvfb"): the keys and clicks come from the X
// server (xdotool), the box is a real one, answered with Enter once it takes
// keys.
#include <QMessageBox>
#include <gtest/gtest.h>

#include <string>

#include "client/common/controls/DateEdit.h"
#include "client/common/controls/Pager.h"
#include "client/common/frame/flat_db_editors.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"
#include "testing/x_keyboard.h"

namespace {

using orv_testing::RunUntil;

// Counts the message boxes that show while it lives.
class TBoxCount : public QObject {
public:
  TBoxCount() { qApp->installEventFilter(this); }
  ~TBoxCount() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && qobject_cast<QMessageBox*>(o)) ++shown;
    return false;
  }
  int shown = 0;
};

// A window of the screen.
struct FieldsUnderABox : ::testing::Test {
  void SetUp() override {
    if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a window system";
    if (!orv_testing::Xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed";
    form.SetBounds(40, 40, 420, 260);
  }
  // The box that comes is answered with Enter once it takes keys; then the
  // window holds the keyboard again.
  ::testing::AssertionResult AnswerTheBoxAndTakeTheKeyboardBack(const std::function<void()>& action) {
    orv_testing::TBoxWatch watch;
    bool entered = false;
    watch.Readable = [&](QMessageBox*) { entered = orv_testing::PressKey("Return"); };
    orv_testing::TBoxDeadline deadline;
    action();
    // A box closed at the deadline (which tells it) ends the wait too.
    if (!RunUntil([&] { return deadline.missed || (watch.readable && !QApplication::activeModalWidget()); }, 60000))
      return ::testing::AssertionFailure() << "no box came and went";
    if (deadline.missed || !entered) return ::testing::AssertionFailure() << "the box was never answered";
    orv_testing::TXServer server;
    if (!RunUntil([&] { return server.Focus() == static_cast<xcb_window_t>(form.winId()); }, 30000))
      return ::testing::AssertionFailure() << "the window never took the keyboard back";
    return ::testing::AssertionSuccess();
  }
  TForm form{nullptr};
};

// A number typed in a data-aware field of a screen, a box over the screen
// (a save that failed), OK, and the next key: it goes after what was typed,
// which stays as typed, and is stored with it when the field is left. The
// box once counted as leaving the field and entering it again: the text
// came back as the field shows its value, all selected, and the key
// replaced it.
TEST_F(FieldsUnderABox, WhatWasTypedStaysAsTypedWithTheCaretWhereItWas) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  AddTestField(*defs, {"QTD", 'N', 10, 0});
  AddTestField(*defs, {"OBS", 'A', 20, 0});
  TorvMethodView view;
  view.AssignRecordset(LocalRecordset(std::move(defs)));
  view.Open();
  view.Append();
  view.Post();
  view.Edit();
  TDataSource source{&view};
  TFlatDBEdit* edits[2] = {};
  for (int i = 0; i < 2; ++i) {
    edits[i] = new TFlatDBEdit(&form);
    edits[i]->SetParent(&form);
    edits[i]->SetBounds(10, 10 + 30 * i, 150, 22);
    edits[i]->SetDataSource(&source);
    edits[i]->SetDataField(i == 0 ? "QTD" : "OBS");
  }
  TFlatDBEdit* qtd = edits[0];
  ASSERT_TRUE(orv_testing::ShowWithTheKeyboardOn(form, qtd));
  ASSERT_TRUE(orv_testing::TypeKeys("007"));
  ASSERT_TRUE(RunUntil([&] { return qtd->Text() == "007"; }, 30000)) << qtd->Text();
  ASSERT_TRUE(AnswerTheBoxAndTakeTheKeyboardBack(
      [] { MessageBoxA(0, "Erro chamando o servidor: n\xE3o foi poss\xEDvel conectar.", "Quintaris", MB_ICONERROR); }));
  ASSERT_TRUE(orv_testing::TypeKeys("1"));
  EXPECT_TRUE(RunUntil([&] { return qtd->Text() == "0071"; }, 30000)) << "the field holds " << qtd->Text();
  edits[1]->SetFocus();
  EXPECT_TRUE(RunUntil([&] { return QApplication::focusWidget() == edits[1]; }, 30000));
  EXPECT_EQ(view.FieldByName("QTD")->AsInteger(), 71);
}

// A date that is none, then a click on another page of the pager: leaving
// the date is refused, told once in a box, and the date keeps the keyboard
// on its page, shown; the next key goes into it. The page once turned while
// the box showed, the date left behind on the hidden page, and the keys went
// nowhere to be seen.
TEST_F(FieldsUnderABox, ADateWhoseLeavingIsRefusedKeepsItsPageAndTheKeyboard) {
  auto* pager = new TPager(&form);
  pager->SetParent(&form);
  pager->SetBounds(10, 10, 400, 200);
  TWinControl* pages[2] = {};
  for (int i = 0; i < 2; ++i) {
    pages[i] = new TWinControl(&form);
    pages[i]->SetParent(pager);
    pages[i]->SetAlign(alClient);
  }
  TSelector* geral = pager->Add("Geral", pages[0]);
  TSelector* detalhes = pager->Add("Detalhes", pages[1]);
  geral->SetSelected(true);
  auto* date = new TDateEdit(&form);
  date->SetParent(pages[0]);
  date->SetBounds(10, 10, 120, 21);
  date->OnExit = [](TDateEdit* d) {
    TDateTime unused;
    if (!d->TryGetDate(unused)) throw EDateEditError("Data inv\xE1lida: " + d->Text());
  };
  ASSERT_TRUE(orv_testing::ShowWithTheKeyboardOn(form, date));
  ASSERT_TRUE(orv_testing::TypeKeys("31/02/2025"));
  const TRect r = detalhes->Rect();
  const QPoint tab = pager->mapToGlobal(QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
  TBoxCount boxes;
  ASSERT_TRUE(AnswerTheBoxAndTakeTheKeyboardBack([&] {
    ASSERT_TRUE(orv_testing::Xdotool({"mousemove", QString::number(tab.x()), QString::number(tab.y()), "click", "1"}));
  }));
  EXPECT_EQ(boxes.shown, 1);
  EXPECT_TRUE(geral->Selected()) << "the page turned, the refused date hidden";
  EXPECT_TRUE(pages[0]->isVisible());
  ASSERT_TRUE(orv_testing::Xdotool({"mousemove", "1000", "740"}));
  ASSERT_TRUE(orv_testing::TypeKeys("3"));
  EXPECT_TRUE(RunUntil([&] { return date->Text() == "3"; }, 30000)) << "the date holds " << date->Text();
  EXPECT_EQ(QApplication::focusWidget(), date);
}

}  // namespace
