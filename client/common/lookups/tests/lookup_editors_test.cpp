// The lookup combo and list over a local list view, offscreen, with the
// manual clock for the typing pause.
#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QTest>

#include "client/common/controls/flat_editors.h"
#include "client/common/frame/lookup_lists.h"
#include "client/common/lookups/lookup_editors.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/db/db.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/timers.h"
#include "testing/qt_app.h"

namespace {

// Fixture for the combo tests: a shown, active form holds the combo, already focused, and a plain
// edit below it as the next Tab stop. Tests drive the combo by keys, mouse events and the clock,
// then read its rows, highlight and text, and the keys logged in chosen_.
class LookupCombo : public ::testing::Test {
protected:
  void SetUp() override {
    // Ignoring case, "ab" occurs in three rows: Abacate, CABRA and Cabo "ab". The last two rows
    // carry double quotes for the quoting test.
    FillLookupListView(view_, {{"1", "Abacate"}, {"2", "Banana"}, {"3", "CABRA"}, {"4", "Dado"},
                               {"5", "Tubo 3/4a\"b"}, {"6", "Cabo \"ab\""}});
    form_.SetBounds(0, 0, 400, 300);
    combo_ = new TFlatDBLookupComboBox(&form_);
    combo_->SetParent(&form_);
    combo_->SetBounds(10, 10, 200, 22);
    combo_->SetTabStop(true);
    next_ = new TEdit(&form_);
    next_->SetParent(&form_);
    next_->SetBounds(10, 50, 200, 22);
    next_->SetTabStop(true);
    combo_->SetKeyField("KEY");
    combo_->SetListField("VALUE");
    combo_->SetListSource(&source_);
    // Logs a key when the control reports a row taken. Setting the key from code does not report,
    // so an empty log means that the user took nothing.
    combo_->OnKeyChosen = [this](TFlatDBLookupComboBox* c) { chosen_.push_back(VarToStr(c->KeyValue())); };
    form_.Show();
    // The focus needs an active window, so the form is shown and activated before the combo is
    // focused.
    orv_testing::ActivateShown(&form_);
    combo_->SetFocus();
    orv_testing::ProcessEvents();
  }
  // Typed into the combo's own edit, which holds the focus while the combo has it.
  void Type(const char* text) {
    QTest::keyClicks(combo_->FilterEdit(), text);
    orv_testing::ProcessEvents();
  }
  void Key(Qt::Key key) {
    // A list dropped by the button hides the edit and leaves the focus on the combo itself, so the
    // key goes to whichever of the two is in use.
    QTest::keyClick(combo_->FilterEdit()->Visible() ? static_cast<QWidget*>(combo_->FilterEdit()) : combo_, key);
    orv_testing::ProcessEvents();
  }
  QPoint ButtonPoint() const { return QPoint(combo_->Width() - 5, combo_->Height() / 2); }
  // A press on the combo's button: the list drops for searching.
  void PressButton() {
    // The press alone already drops the list; the release on the same spot leaves it open. A
    // second call closes it again.
    QTest::mousePress(combo_, Qt::LeftButton, {}, ButtonPoint());
    QTest::mouseRelease(combo_, Qt::LeftButton, {}, ButtonPoint());
    orv_testing::ProcessEvents();
  }
  // The middle of a row of the open list, on the screen.
  QPoint ListRowOnScreen(int row) const {
    QWidget* list = combo_->ListWindow();
    // A row's height is the list's height less a one-pixel border above and below, shared among
    // the rows in view. With six items and a larger DropDownCount the divisor is 6. Row 1 then has
    // its middle at 1 + h + h/2.
    const int h = (list->height() - 2) / std::min<int>(combo_->DropDownCount, combo_->Items().size());
    return list->mapToGlobal(QPoint(20, 1 + row * h + h / 2));
  }
  void SendMouse(QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons) {
    // The event goes to the combo even when the point lies over the list, as it does while the
    // combo holds the mouse after a press. A move names no button as its cause; the held ones go
    // in `buttons`.
    QMouseEvent e(type, combo_->mapFromGlobal(global), global,
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(combo_, &e);
  }

  // Members are destroyed in reverse order: the form and the combo it owns go before the source,
  // the view and the clock they work with.
  TManualClock clock_;
  TorvMethodView view_;
  TDataSource source_{&view_};
  TForm form_{nullptr};
  TFlatDBLookupComboBox* combo_ = nullptr;
  TEdit* next_ = nullptr;
  std::vector<std::string> chosen_;
};

using Texts = std::vector<std::string>;

TEST_F(LookupCombo, TypedTextFiltersAfterThePause) {
  Type("ab");
  EXPECT_EQ(combo_->Rows().Texts.size(), 6u) << "no filter before the pause ends";
  // One tick short of the delay nothing may have changed; the single tick that follows sets the
  // filter off.
  clock_.Advance(TFlatDBLookupComboBox::kFilterDelay - 1);
  EXPECT_EQ(combo_->Rows().Texts.size(), 6u);
  clock_.Advance(1);
  // The match ignores case and may fall anywhere in the text, and the rows found keep the order of
  // the view.
  EXPECT_EQ(combo_->Rows().Texts, (Texts{"Abacate", "CABRA", "Cabo \"ab\""}));
  EXPECT_TRUE(combo_->DroppedDown());
  EXPECT_EQ(combo_->FilterEdit()->Text(), "ab");
  // Each key restarts the pause.
  Type("r");
  // At 60 the new pause is still running and the rows of "ab" stay; at 60 + 40 = 100 it is over
  // and "abr" leaves one row.
  clock_.Advance(60);
  EXPECT_EQ(combo_->Rows().Texts.size(), 3u);
  clock_.Advance(40);
  EXPECT_EQ(combo_->Rows().Texts, (Texts{"CABRA"}));
}

// The last text would end a quoted string and match everything if it were read as part of a filter
// expression. As plain text it occurs in no row, so the list is empty.
TEST_F(LookupCombo, QuotesTypedAreTextToLookFor) {
  const struct {
    const char* typed;
    Texts rows;
  } cases[] = {
      {"a\"b", {"Tubo 3/4a\"b"}},
      {"\"ab\"", {"Cabo \"ab\""}},
      {"\"", {"Tubo 3/4a\"b", "Cabo \"ab\""}},
      {"\",0)>0 or \"", {}},
  };
  for (const auto& c : cases) {
    // The filter and the edit are both emptied, so that the next text is not appended to the last
    // one or searched within its rows.
    combo_->ApplyFilter("");
    combo_->FilterEdit()->SetText("");
    Type(c.typed);
    // The filter is applied from the timer, inside Advance, so an error in it would come out here.
    EXPECT_NO_THROW(clock_.Advance(TFlatDBLookupComboBox::kFilterDelay)) << c.typed;
    EXPECT_EQ(combo_->Rows().Texts, c.rows) << c.typed;
  }
}

TEST_F(LookupCombo, TabTakesTheHighlightedRowAndMovesOn) {
  Type("ab");
  clock_.Advance(TFlatDBLookupComboBox::kFilterDelay);
  ASSERT_TRUE(combo_->DroppedDown());
  EXPECT_EQ(combo_->ListHot(), 0) << "Abacate, the first row found";
  // The highlight counts within the filtered rows: index 1 is CABRA there, while it is index 2 in
  // the full list.
  Key(Qt::Key_Down);  // CABRA
  EXPECT_TRUE(chosen_.empty()) << "moving through the list only highlights";
  // Tab does two things in one key: it takes the highlighted row, reporting key 3, and passes the
  // focus to the next control.
  Key(Qt::Key_Tab);
  EXPECT_EQ(chosen_, (std::vector<std::string>{"3"}));
  EXPECT_FALSE(combo_->DroppedDown());
  EXPECT_EQ(VarToStr(combo_->KeyValue()), "3");
  // The row taken ends the filter and shows its text.
  EXPECT_EQ(combo_->Rows().Texts.size(), 6u);
  EXPECT_EQ(combo_->Text(), "CABRA");
  EXPECT_EQ(form_.ActiveControl(), next_);
  EXPECT_FALSE(combo_->FilterEdit()->Visible()) << "the edit goes with the focus";
}

// The rows the typed text finds come with the first one highlighted, so
// Enter takes it (the one match of "cat"); the row already chosen stays
// highlighted when found; text that finds nothing takes nothing.
TEST_F(LookupCombo, EnterTakesTheFirstRowTheTypedTextFound) {
  // `highlighted` is an index into the filtered rows, -1 for none. `taken` lists the keys reported
  // by Enter, and `shown` is the text once the combo has lost the focus. In the second case key 6
  // stands at index 2 of the three rows, and taking it again reports nothing.
  const struct {
    const char* chosen_before;
    const char* typed;
    Texts rows;
    int highlighted;
    std::vector<std::string> taken;
    const char* shown;
  } cases[] = {
      {"2", "cat", {"Abacate"}, 0, {"1"}, "Abacate"},
      {"6", "ab", {"Abacate", "CABRA", "Cabo \"ab\""}, 2, {}, "Cabo \"ab\""},  // kept: nothing new taken
      {"2", "zz", {}, -1, {}, "Banana"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    chosen_.clear();
    combo_->SetKeyValue(Variant(std::string(c.chosen_before)));
    // From the second case on, the focus comes back from next_, which starts an empty filter with
    // the new key as the chosen row.
    combo_->SetFocus();
    orv_testing::ProcessEvents();
    Type(c.typed);
    clock_.Advance(TFlatDBLookupComboBox::kFilterDelay);
    ASSERT_TRUE(combo_->DroppedDown());
    EXPECT_EQ(combo_->Rows().Texts, c.rows);
    EXPECT_EQ(combo_->ListHot(), c.highlighted);
    Key(Qt::Key_Return);
    EXPECT_FALSE(combo_->DroppedDown());
    EXPECT_EQ(chosen_, c.taken);
    next_->SetFocus();  // Tab on: the box shows the row that is chosen
    orv_testing::ProcessEvents();
    EXPECT_EQ(combo_->Text(), c.shown);
  }
}

TEST_F(LookupCombo, EditOverTheTextTakesTheTypingWhileTheComboHasTheFocus) {
  TFlatEdit* edit = combo_->FilterEdit();
  ASSERT_TRUE(edit->Visible());
  EXPECT_TRUE(edit->Focused());
  EXPECT_EQ(edit->BorderStyle(), bsNone);
  const int bw = StdPainter::GetComboButtonWidth(combo_);
  ASSERT_GT(bw, 0);
  // The edit's place is relative to the combo, three pixels in from each side, with the button's
  // width taken off the right. For 200 by 22 that gives a right edge of 197 - bw and a bottom of
  // 19.
  EXPECT_EQ(edit->BoundsRect(), (TRect{3, 3, 3 + 200 - 6 - bw, 3 + 22 - 6})) << "over the text, inside the border";
  combo_->SetBounds(10, 10, 240, 26);
  EXPECT_EQ(edit->BoundsRect(), (TRect{3, 3, 3 + 240 - 6 - bw, 3 + 26 - 6})) << "placed again on resizing";

  // Leaving the combo takes the filter away and shows the row of the key again.
  combo_->SetKeyValue(Variant(std::string("4")));
  Type("ab");
  clock_.Advance(TFlatDBLookupComboBox::kFilterDelay);
  ASSERT_EQ(combo_->Rows().Texts.size(), 3u);
  // Key 4 is not among the rows found, so leaving has to fall back on the stored key for the text,
  // and may not take the row highlighted at the moment.
  next_->SetFocus();
  orv_testing::ProcessEvents();
  EXPECT_FALSE(edit->Visible());
  EXPECT_FALSE(combo_->DroppedDown());
  EXPECT_EQ(combo_->Rows().Texts.size(), 6u);
  EXPECT_EQ(combo_->Text(), "Dado");
  EXPECT_TRUE(chosen_.empty()) << "leaving takes no row";

  // Coming back starts an empty filter.
  combo_->SetFocus();
  orv_testing::ProcessEvents();
  EXPECT_TRUE(edit->Visible());
  EXPECT_EQ(edit->Text(), "");
}

// Enter has two meanings here: with the list open it takes the highlighted row, with the list
// closed it neither opens it nor takes anything. Down twice opens the list and ends on Banana, key
// 2.
TEST_F(LookupCombo, KeysOfTheEditOpenTheListEnterTakesEscapeDoesNot) {
  const struct {
    std::vector<Qt::Key> keys;
    bool open;
    std::vector<std::string> chosen;
  } cases[] = {
      {{Qt::Key_Down}, true, {}},
      {{Qt::Key_Left}, true, {}},  // any key but Enter opens it
      {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, false, {"2"}},
      {{Qt::Key_Down, Qt::Key_Escape}, false, {}},
      {{Qt::Key_Return}, false, {}},  // a closed list: Enter is the form's
  };
  for (const auto& c : cases) {
    chosen_.clear();
    // Each case starts with no key and a closed list; passing false closes it without taking a
    // row.
    combo_->SetKeyValue(Variant());
    combo_->CloseUpList(false);
    for (Qt::Key k : c.keys) Key(k);
    EXPECT_EQ(combo_->DroppedDown(), c.open) << c.keys.size();
    EXPECT_EQ(chosen_, c.chosen) << c.keys.size();
  }
}

TEST_F(LookupCombo, ListDroppedByTheButtonIsSearchedByTheKeysTyped) {
  PressButton();
  ASSERT_TRUE(combo_->DroppedDown());
  EXPECT_FALSE(combo_->FilterEdit()->Visible()) << "no filter: a search";
  EXPECT_TRUE(combo_->Focused());
  // Rows: Abacate, Banana, CABRA, Dado, Tubo 3/4a"b, Cabo "ab".
  const struct {
    Qt::Key key;
    const char* search;
    int hot;
  } cases[] = {
      {Qt::Key_C, "c", 2}, {Qt::Key_A, "ca", 2}, {Qt::Key_B, "cab", 2}, {Qt::Key_O, "cabo", 5},
      {Qt::Key_X, "cabox", 5},  // no row: the highlight stays
      {Qt::Key_Backspace, "cabo", 5}, {Qt::Key_Backspace, "cab", 2}, {Qt::Key_D, "cabd", 2},
  };
  for (const auto& c : cases) {
    QTest::keyClick(combo_, c.key);
    EXPECT_EQ(combo_->SearchText(), c.search);
    EXPECT_EQ(combo_->ListHot(), c.hot) << c.search;
  }
  // Enter takes the highlighted row, CABRA, even though the last text, "cabd", matched nothing.
  QTest::keyClick(combo_, Qt::Key_Return);
  EXPECT_FALSE(combo_->DroppedDown());
  EXPECT_EQ(chosen_, (std::vector<std::string>{"3"}));
  EXPECT_EQ(combo_->SearchText(), "") << "the search ends with the list";
}

TEST_F(LookupCombo, SearchTextIsWhatTheBoxShows) {
  PressButton();
  // Both pictures are taken with the list already dropped, so the difference between them comes
  // from the key typed.
  const QImage before = combo_->grab().toImage();
  QTest::keyClick(combo_, Qt::Key_D);
  const QImage searching = combo_->grab().toImage();
  QTest::keyClick(combo_, Qt::Key_Escape);
  EXPECT_NE(before, searching) << "the typed text is drawn";
  EXPECT_EQ(combo_->Text(), "") << "nothing taken";
}

TEST_F(LookupCombo, ButtonClickedWhileTheListIsOpenClosesItKeepingTheValue) {
  combo_->SetKeyValue(Variant(std::string("2")));
  PressButton();
  ASSERT_TRUE(combo_->DroppedDown());
  // Moves the highlight from Banana to CABRA, so that closing by taking the row would show up as
  // key 3.
  QTest::keyClick(combo_, Qt::Key_Down);
  PressButton();
  EXPECT_FALSE(combo_->DroppedDown());
  EXPECT_EQ(VarToStr(combo_->KeyValue()), "2");
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(LookupCombo, PressOnTheButtonDraggedIntoTheListTakesTheRowReleasedOver) {
  // The button is held down without a release, as at the start of a drag.
  QTest::mousePress(combo_, Qt::LeftButton, {}, ButtonPoint());
  ASSERT_TRUE(combo_->DroppedDown());
  EXPECT_TRUE(combo_->Tracking());
  SendMouse(QEvent::MouseMove, combo_->mapToGlobal(QPoint(5, 5)), Qt::LeftButton);  // still on the combo
  EXPECT_TRUE(combo_->Tracking());
  // Once the pointer reaches the list, the combo stops tracking and the highlight follows the rows
  // under the pointer.
  SendMouse(QEvent::MouseMove, ListRowOnScreen(1), Qt::LeftButton);
  EXPECT_FALSE(combo_->Tracking()) << "the list goes on with the press";
  EXPECT_EQ(combo_->ListHot(), 1);
  SendMouse(QEvent::MouseMove, ListRowOnScreen(3), Qt::LeftButton);
  EXPECT_EQ(combo_->ListHot(), 3);
  // No button is held any more after a release. The row under the pointer is index 3, Dado, whose
  // key is 4.
  SendMouse(QEvent::MouseButtonRelease, ListRowOnScreen(3), Qt::NoButton);
  EXPECT_FALSE(combo_->DroppedDown());
  EXPECT_EQ(chosen_, (std::vector<std::string>{"4"}));
}

TEST_F(LookupCombo, ButtonIsHotWhileThePointerIsOverIt) {
  // With a row shown and the focus elsewhere, the edit is hidden and the picture shows the combo
  // at rest.
  combo_->SetKeyValue(Variant(std::string("1")));
  next_->SetFocus();
  orv_testing::ProcessEvents();
  const QImage cold = combo_->grab().toImage();
  // Points are relative to the combo, 200 by 22: x of 190 and 199 fall on the button, 5 and 120 on
  // the text. The last case must be a hot one, because the picture below is taken in the state it
  // leaves.
  const struct {
    QPoint at;
    bool hot;
  } cases[] = {{QPoint(5, 5), false}, {QPoint(199, 5), true}, {QPoint(120, 11), false}, {QPoint(190, 20), true}};
  for (const auto& c : cases) {
    SendMouse(QEvent::MouseMove, combo_->mapToGlobal(c.at), Qt::NoButton);
    EXPECT_EQ(combo_->ButtonHot(), c.hot) << c.at.x();
  }
  const QImage hot = combo_->grab().toImage();
  const QPoint button_face(combo_->Width() - 3, 3);
  EXPECT_NE(hot.pixelColor(button_face), cold.pixelColor(button_face)) << "the hot button is drawn so";
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(combo_, &leave);
  EXPECT_FALSE(combo_->ButtonHot());
}

TEST_F(LookupCombo, PressElsewhereClosesTheListTakingNothing) {
  PressButton();
  // Highlights Dado, so that a row taken by mistake would be seen as key 4.
  QTest::keyClick(combo_, Qt::Key_D);
  ASSERT_EQ(combo_->ListHot(), 3);
  QTest::mouseClick(next_, Qt::LeftButton);
  orv_testing::ProcessEvents();
  EXPECT_FALSE(combo_->DroppedDown());
  EXPECT_TRUE(chosen_.empty());
  EXPECT_FALSE(combo_->Tracking());
}

TEST_F(LookupCombo, WindowDeactivatedClosesTheListTakingNothing) {
  TForm other(nullptr);
  other.SetBounds(450, 0, 200, 100);
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"another window activated", [&] {
         other.Show();
         orv_testing::ActivateShown(&other);
       }},
      {"the application deactivated", [] {
         QApplication::setActiveWindow(nullptr);
         orv_testing::ProcessEvents();
       }},
  };
  for (const auto& [name, deactivate] : cases) {
    SCOPED_TRACE(name);
    // Puts the form back in front, since the pass before left it inactive. The log is not cleared:
    // it has to stay empty through both passes.
    other.Hide();
    orv_testing::ActivateShown(&form_);
    combo_->SetFocus();
    PressButton();
    QTest::keyClick(combo_, Qt::Key_D);
    ASSERT_TRUE(combo_->DroppedDown());
    ASSERT_EQ(combo_->ListHot(), 3);
    deactivate();
    EXPECT_FALSE(combo_->DroppedDown());
    EXPECT_TRUE(chosen_.empty());
    EXPECT_FALSE(combo_->Tracking());
  }
}

TEST_F(LookupCombo, KeyValueShowsItsRow) {
  combo_->SetKeyValue(Variant(std::string("4")));
  EXPECT_EQ(combo_->Text(), "Dado");
  // A key with no row selects nothing, and neither of the two assignments reports a choice.
  combo_->SetKeyValue(Variant(std::string("99")));
  EXPECT_EQ(combo_->ItemIndex(), -1);
  EXPECT_TRUE(chosen_.empty());
}

TEST(LookupListBox, ClickTakesTheRow) {
  TorvMethodView view;
  TDataSource source(&view);
  FillLookupListView(view, {{"S", "Sim"}, {"N", "Nao"}});
  TForm form(nullptr);
  auto* list = new TFlatDBLookupListBox(&form);
  list->SetParent(&form);
  list->SetKeyField("KEY");
  list->SetListField("VALUE");
  list->SetListSource(&source);
  list->SetKeyValue(Variant(std::string("N")));
  EXPECT_EQ(list->ItemIndex(), 1);
  std::string chosen;
  list->OnKeyChosen = [&](TFlatDBLookupListBox* l) { chosen = VarToStr(l->KeyValue()); };
  form.SetBounds(0, 0, 300, 200);
  list->SetBounds(10, 10, 200, 100);
  form.Show();
  orv_testing::ProcessEvents();
  // In the list box an arrow key takes the row at once: Up goes from row 1, N, to row 0, S, and
  // reports it. In the combo the same move would just highlight.
  QTest::keyClick(list->List(), Qt::Key_Up);
  EXPECT_EQ(chosen, "S");
}

TEST(LookupComboRows, HalfTheScreenInLinesOfTheText) {
  // Rows are somewhat taller than the text: half of 768 is 384, and 25 rows in it leave about 15
  // pixels each for a text of 13. Half of 100 is less than one line of 60, yet one row is kept. A
  // text height of 0 gives 8 instead of a division by zero.
  const struct {
    int screen, text, rows;
  } cases[] = {{768, 13, 25}, {1080, 16, 28}, {600, 13, 19}, {100, 60, 1}, {768, 0, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(TFlatDBLookupComboBox::DropDownRowsFor(c.screen, c.text), c.rows) << c.screen << " " << c.text;
}

TEST_F(LookupCombo, DropsDownTheRowsOfTheScreen) {
  EXPECT_EQ(combo_->DropDownCount, TFlatDBLookupComboBox::DropDownRows());
  EXPECT_GT(combo_->DropDownCount, 8);
}

TEST(LookupListBox, FramesItsListInTheColourOfItsBackground) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  auto* list = new TFlatDBLookupListBox(&form);
  list->SetParent(&form);
  list->SetBounds(10, 10, 200, 100);
  // The frame follows the form's colour, as the list sets none of its own: the system shadow on a
  // button-face form, a fixed blue on white.
  form.SetColor(clBtnFace);
  EXPECT_EQ(list->FrameColor(), clBtnShadow);
  form.SetColor(clWhite);
  EXPECT_EQ(list->FrameColor(), TColor(0xB99D7F));
  form.Show();
  orv_testing::ProcessEvents();
  // Two pixels of border on each side turn 200 by 100 into 196 by 96.
  EXPECT_EQ(list->List()->geometry(), QRect(2, 2, 196, 96)) << "the list inside the border";
  const QImage shot = list->grab().toImage();
  // TColor keeps blue in the high byte, so 0xB99D7F is red 7F, green 9D, blue B9. The pixel is on
  // the left edge, halfway down.
  EXPECT_EQ(shot.pixelColor(0, 50), QColor(0x7F, 0x9D, 0xB9));
}

}  // namespace
