#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "client/common/controls/DateEdit.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/timers.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {
// Sunday 14 December 2025, noon.
TDateTime Noon14Dec2025() { return TDateTime(EncodeDate(2025, 12, 14).Value + 0.5); }

struct DigitCase {
  const char* Typed;
  const char* Format;
  const char* Expanded;
};

TEST(DateDigits, ExpandInTheDisplayFormatsOrderCompletingFromToday) {
  const DigitCase cases[] = {
      {"5", "dd/mm/yyyy", "05/12/2025"},
      {"0512", "dd/mm/yyyy", "05/12/2025"},
      {"05122026", "dd/mm/yyyy", "05/12/2026"},
      {"051226", "dd/mm/yyyy", "05/12/26"},
      {"05/12", "dd/mm/yyyy", "05/12/2025"},  // separators typed are dropped first
      {"31", "dd/mm/yyyy", "31/12/2025"},
      // Month first: the digits typed are the month, the rest comes from today.
      {"5", "mm/dd/yyyy", "05/14/2025"},
      {"0503", "mm/dd/yyyy", "05/03/2025"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandDateDigits(c.Typed, c.Format, Noon14Dec2025(), '/'), c.Expanded) << c.Typed << " " << c.Format;
}

TEST(DateDigits, DisplayFormatFromTheShortDateFormat) {
  EXPECT_EQ(DisplayFormatOf("d/M/yy"), "dd/mm/yyyy");
  EXPECT_EQ(DisplayFormatOf("dd/MM/yyyy"), "dd/mm/yyyy");
  EXPECT_EQ(DisplayFormatOf("M-d-yyyy"), "mm-dd-yyyy");
}

TEST(MonthGrid, SaturdayFirstOfTheMonthSitsInTheLastColumnOfTheFirstRow) {
  TInternalPopupCalendar grid(nullptr);
  grid.SetDate(EncodeDate(2025, 11, 15));  // 1 November 2025 is a Saturday
  EXPECT_EQ(grid.FirstDayOffset(), -5);
  EXPECT_EQ(grid.DayAt(6, 1), 1);
  EXPECT_EQ(grid.DayAt(5, 1), 0);
  EXPECT_EQ(grid.DayAt(0, 2), 2);
  EXPECT_EQ(grid.DayAt(0, 6), 30);
  EXPECT_EQ(grid.SelectedCol(), 6);  // the 15th, a Saturday
  EXPECT_EQ(grid.SelectedRow(), 3);
  grid.SetDate(EncodeDate(2026, 2, 1));  // a Sunday: first column
  EXPECT_EQ(grid.DayAt(0, 1), 1);
  grid.SetStartOfWeek(1);  // Monday first: Sunday goes last
  EXPECT_EQ(grid.DayAt(6, 1), 1);
}

TEST(MonthGrid, MonthStepsKeepTheDayWhereItFits) {
  TInternalPopupCalendar grid(nullptr);
  grid.SetDate(EncodeDate(2024, 1, 31));
  grid.ChangeMonth(1);
  EXPECT_EQ(grid.Date(), EncodeDate(2024, 2, 29));
  grid.ChangeMonth(1);
  EXPECT_EQ(grid.Date(), EncodeDate(2024, 3, 29));
  grid.SetDate(EncodeDate(2024, 3, 31));
  grid.ChangeMonth(-1);
  EXPECT_EQ(grid.Date(), EncodeDate(2024, 2, 29));
  grid.SetDate(EncodeDate(2025, 1, 10));
  grid.ChangeMonth(-1);
  EXPECT_EQ(grid.Date(), EncodeDate(2024, 12, 10));
  grid.SetMonth(2);
  EXPECT_EQ(grid.Date(), EncodeDate(2024, 2, 10));
  grid.SetDay(31);  // not in February: unchanged
  EXPECT_EQ(grid.Day(), 10);
}

struct DateEditor : ::testing::Test {
  DateEditor() {
    form->SetBounds(0, 0, 300, 200);
    edit->SetParent(form);
    edit->SetBounds(10, 10, 100, 21);
    other->SetParent(form);
    other->SetBounds(10, 50, 100, 21);
    edit->OnBeep = [this](TDateEdit*) { ++beeps; };
    form->Show();
    EXPECT_TRUE(orv_testing::ActivateShown(form));
  }
  ~DateEditor() override { delete form; }
  void Type(const char* text) {
    edit->SetFocus();
    QCoreApplication::processEvents();
    QTest::keyClicks(edit, text);
  }
  void Leave() {
    other->SetFocus();
    QCoreApplication::processEvents();
  }
  TManualClock clock{1000, Noon14Dec2025()};
  TForm* form = new TForm(nullptr);
  TDateEdit* edit = new TDateEdit(form);
  TWinControl* other = new TWinControl(form);
  int beeps = 0;
};

TEST_F(DateEditor, TypedDigitsExpandOnLeaving) {
  const std::pair<const char*, const char*> cases[] = {
      {"5", "05/12/2025"}, {"0512", "05/12/2025"}, {"05122026", "05/12/2026"}, {"051226", "05/12/26"}};
  for (const auto& [typed, shown] : cases) {
    edit->SetText("");
    Type(typed);
    EXPECT_EQ(edit->Text(), typed);
    Leave();
    EXPECT_EQ(edit->Text(), shown) << typed;
    EXPECT_EQ(edit->FontColor(), clBlack);
  }
  TDateTime d;
  ASSERT_TRUE(edit->TryGetDate(d));
  EXPECT_EQ(d, EncodeDate(2026, 12, 5));
  // Entering again shows only the digits, all selected: typing replaces them.
  edit->SetFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(edit->Text(), "051226");
  EXPECT_TRUE(edit->AllSelected());
  QTest::keyClicks(edit, "7");
  EXPECT_EQ(edit->Text(), "7");
}

TEST_F(DateEditor, LettersAndAThirdSeparatorBeepAndAreDiscarded) {
  Type("05/12/2");
  EXPECT_EQ(beeps, 0);
  QTest::keyClicks(edit, "/");
  QTest::keyClicks(edit, "a");
  EXPECT_EQ(beeps, 2);
  EXPECT_EQ(edit->Text(), "05/12/2");
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->Text(), "05/12/");
}

// Each step: a key (or typed text) and the text and caret it leaves.
TEST_F(DateEditor, ArrowsDeleteAndClicksEditInsideTheText) {
  Type("0512");
  EXPECT_EQ(edit->CaretPos(), 4);
  const struct {
    Qt::Key key;
    const char* typed;
    const char* text;
    int caret;
  } steps[] = {
      {Qt::Key_Left, nullptr, "0512", 3},  {Qt::Key_Left, nullptr, "0512", 2},
      {Qt::Key_unknown, "9", "05912", 3},  {Qt::Key_Delete, nullptr, "0592", 3},
      {Qt::Key_Backspace, nullptr, "052", 2}, {Qt::Key_Home, nullptr, "052", 0},
      {Qt::Key_Delete, nullptr, "52", 0},  {Qt::Key_Left, nullptr, "52", 0},
      {Qt::Key_Right, nullptr, "52", 1},   {Qt::Key_End, nullptr, "52", 2},
      {Qt::Key_Right, nullptr, "52", 2},   {Qt::Key_Delete, nullptr, "52", 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << step.text << " " << step.caret);
    if (step.typed) QTest::keyClicks(edit, step.typed);
    else QTest::keyClick(edit, step.key);
    EXPECT_EQ(edit->Text(), step.text);
    EXPECT_EQ(edit->CaretPos(), step.caret);
  }
  EXPECT_TRUE(edit->Focused());  // the arrows stayed in the editor

  // The click that enters selects all; a click in the focused text places the caret.
  Leave();
  edit->SetText("0512");
  ASSERT_FALSE(edit->Focused());
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(40, 10));
  EXPECT_TRUE(edit->Focused());
  EXPECT_TRUE(edit->AllSelected());
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(2, 10));
  EXPECT_FALSE(edit->AllSelected());
  EXPECT_EQ(edit->CaretPos(), 0);
  QTest::keyClicks(edit, "1");
  EXPECT_EQ(edit->Text(), "10512");
  // With all selected, Delete empties the text.
  edit->SelectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  EXPECT_EQ(edit->Text(), "");
}

// The caret is drawn where typing goes while the editor has the focus.
TEST_F(DateEditor, TheFocusedEditorDrawsItsCaret) {
  Leave();
  edit->SetText("");
  auto caret_ink = [&](int x) {
    const QImage img = edit->grab().toImage();
    int n = 0;
    for (int y = 3; y < img.height() - 3; ++y)
      if (img.pixelColor(x, y).lightness() < 100) ++n;
    return n;
  };
  EXPECT_EQ(caret_ink(3), 0);
  Type("");
  ASSERT_TRUE(edit->Focused());
  EXPECT_GT(caret_ink(3), 5);
  QTest::keyClicks(edit, "1");
  const int after = 3 + QFontMetrics(edit->font()).horizontalAdvance("1");
  EXPECT_GT(caret_ink(after), 5);
}

TEST_F(DateEditor, AnImpossibleDateShowsRedAndIsNoDate) {
  Type("3102");
  Leave();
  EXPECT_EQ(edit->Text(), "31/02/2025");
  EXPECT_EQ(edit->FontColor(), clRed);
  TDateTime d;
  EXPECT_FALSE(edit->TryGetDate(d));
  EXPECT_EQ(edit->Date(), EncodeDate(2025, 12, 14));  // reading it plainly gives today
}

TEST_F(DateEditor, SetDateWritesTheDisplayFormat) {
  Leave();
  edit->SetDate(EncodeDate(2025, 12, 5));
  EXPECT_EQ(edit->Text(), "05/12/2025");
  edit->SetFocus();
  QCoreApplication::processEvents();
  edit->SetDate(EncodeDate(2024, 2, 29));
  EXPECT_EQ(edit->Text(), "29022024");
}

TEST_F(DateEditor, CalendarOnAnEmptyEditorStartsAtTodayAndEscLeavesItEmpty) {
  edit->SetFocus();
  QCoreApplication::processEvents();
  TDateTime seen{};
  std::string label;
  edit->OnCalendarShown = [&](TPopupCalendar* cal) {
    seen = cal->Grid()->Date();
    label = cal->LabelText();
    EXPECT_TRUE(cal->isVisible());
    QTest::keyClick(edit, Qt::Key_Escape);
  };
  edit->DropDown();
  EXPECT_EQ(seen, EncodeDate(2025, 12, 14));
  EXPECT_EQ(label, "Dezembro de 2025");
  EXPECT_EQ(edit->Text(), "");
  EXPECT_EQ(edit->Calendar(), nullptr);
}

TEST_F(DateEditor, CalendarKeysMoveTheDateAndEnterTakesIt) {
  Type("3101");
  edit->OnCalendarShown = [&](TPopupCalendar* cal) {
    EXPECT_EQ(cal->Grid()->Date(), EncodeDate(2025, 1, 31));
    QTest::keyClick(edit, Qt::Key_Down);  // next month
    EXPECT_EQ(cal->LabelText(), "Fevereiro de 2025");
    QTest::keyClick(edit, Qt::Key_Right);  // one day on
    QTest::keyClick(edit, Qt::Key_Return);
  };
  int clicks = 0;
  edit->OnClick = [&](TControl*) { ++clicks; };
  edit->DropDown();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(edit->Text(), "01032025");  // focused: digits only
  EXPECT_TRUE(edit->AllSelected());
  // The offscreen platform moves the activation to the pop-up and back to no
  // window; a real window system leaves it with the form.
  QApplication::setActiveWindow(form);
  edit->SetFocus();
  QCoreApplication::processEvents();
  Leave();
  EXPECT_EQ(edit->Text(), "01/03/2025");
}
// While the calendar is open the editor's keys reach it through an event
// filter, and the handler told that it opened runs from a zero timer: what
// either raises is shown and the calendar goes on. (The month after December
// 9999 has no date.)
TEST_F(DateEditor, WhatTheCalendarsKeysOrItsOpeningHandlerRaiseIsShownAndTheCalendarGoesOn) {
  orv_testing::TShownMessages shown;
  Type("15129999");
  edit->OnCalendarShown = [&](TPopupCalendar* cal) {
    QTest::keyClick(edit, Qt::Key_Down);  // no next month
    EXPECT_EQ(cal->LabelText(), "Dezembro de 9999");
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(cal->LabelText(), "Novembro de 9999");
    QTest::keyClick(edit, Qt::Key_Return);
    throw Exception("depois de aberto");
  };
  edit->DropDown();
  EXPECT_EQ(shown.Texts(),
            (std::vector<std::string>{"'2958466' n\xE3o \xE9 uma data e hora v\xE1lida", "depois de aberto"}));
  EXPECT_EQ(edit->Text(), "15119999");
  EXPECT_EQ(edit->Calendar(), nullptr);
}

// A view over one row with a date, bound to a data-aware editor beside the
// plain one.
struct DBDateEditor : DateEditor {
  DBDateEditor() {
    view.AssignRecordset(LocalRecordset({{"ENTREGA", 'D'}, {"CODIGO", 'N'}}));
    view.Open();
    view.Append();
    view.FieldByName("ENTREGA")->SetValue(Variant(EncodeDate(2025, 12, 5)));
    view.FieldByName("CODIGO")->SetValue(Variant(int32_t(7)));
    view.Post();
    source.SetDataSet(&view);
    db->SetParent(form);
    db->SetBounds(10, 90, 100, 21);
    db->OnBeep = [this](TDateEdit*) { ++beeps; };
    db->SetDataSource(&source);
    db->SetDataField("ENTREGA");
    SetMessageBoxRedirect(&Shown);
    messages().clear();
  }
  ~DBDateEditor() override {
    SetMessageBoxRedirect(nullptr);
    delete db;
  }
  static std::vector<std::string>& messages() {
    static std::vector<std::string> m;
    return m;
  }
  static int Shown(intptr_t, const char* text, const char*, uint32_t) {
    messages().push_back(text);
    return IDOK;
  }
  void TypeIn(const char* text) {
    db->SetFocus();
    QCoreApplication::processEvents();
    QTest::keyClicks(db, text);
  }
  TDateTime Stored() { return view.FieldByName("ENTREGA")->AsDateTime(); }
  TorvMethodView view;
  TDataSource source;
  TDBDateEdit* db = new TDBDateEdit(form);
};

TEST_F(DBDateEditor, ShowsTheFieldAndIsReadOnlyUntilTypingEdits) {
  EXPECT_EQ(db->Text(), "05/12/2025");
  EXPECT_TRUE(db->ReadOnly());
  TypeIn("0701");
  EXPECT_EQ(view.State(), TDataSetState::dsEdit);
  EXPECT_FALSE(db->ReadOnly());
  EXPECT_EQ(db->Text(), "0701");
  Leave();  // leaving writes the date back
  EXPECT_EQ(Stored(), EncodeDate(2025, 1, 7));
  EXPECT_EQ(db->Text(), "07/01/2025");
  view.Post();
  EXPECT_EQ(Stored(), EncodeDate(2025, 1, 7));
  EXPECT_TRUE(db->ReadOnly());
  EXPECT_TRUE(messages().empty());
}

TEST_F(DBDateEditor, AnImpossibleDateIsRefusedAndTheFieldKeepsItsValue) {
  TypeIn("3102");
  // Posting straight from the editor raises the editor's error.
  try {
    view.Post();
    ADD_FAILURE() << "posted";
  } catch (const EDateEditError& e) {
    EXPECT_EQ(e.Message(), kInvalidDateMessage);
  }
  EXPECT_EQ(view.State(), TDataSetState::dsEdit);
  EXPECT_EQ(Stored(), EncodeDate(2025, 12, 5));
  // Leaving reports it as a message and keeps the focus in the editor.
  Leave();
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], kInvalidDateMessage);
  EXPECT_EQ(Stored(), EncodeDate(2025, 12, 5));
  EXPECT_TRUE(db->hasFocus());
  EXPECT_EQ(db->Text(), "31022025");  // focused again: the digits typed, nothing lost
  EXPECT_EQ(db->FontColor(), clRed);
  // Esc shows the field's value again; posting then keeps it.
  QTest::keyClick(db, Qt::Key_Escape);
  EXPECT_EQ(db->Text(), "05122025");
  EXPECT_TRUE(db->AllSelected());
  view.Post();
  EXPECT_EQ(Stored(), EncodeDate(2025, 12, 5));
}

TEST_F(DBDateEditor, AnEmptyTextClearsTheFieldAndANullFieldShowsNothing) {
  TypeIn("1");
  QTest::keyClick(db, Qt::Key_Backspace);
  EXPECT_EQ(db->Text(), "");
  view.Post();
  EXPECT_TRUE(view.FieldByName("ENTREGA")->IsNull());
  EXPECT_EQ(db->Text(), "");
  // Another record's value follows the cursor (digits only: focused).
  view.Append();
  view.FieldByName("ENTREGA")->SetValue(Variant(EncodeDate(2024, 2, 29)));
  EXPECT_EQ(db->Text(), "29022024");
  Leave();
  EXPECT_EQ(db->Text(), "29/02/2024");
  view.Post();
  view.First();
  EXPECT_EQ(db->Text(), "");
}

TEST_F(DBDateEditor, TheCalendarsDateIsStored) {
  db->SetFocus();
  QCoreApplication::processEvents();
  db->OnCalendarShown = [&](TPopupCalendar* cal) {
    EXPECT_EQ(cal->Grid()->Date(), EncodeDate(2025, 12, 5));
    QTest::keyClick(db, Qt::Key_Right);
    QTest::keyClick(db, Qt::Key_Return);
  };
  db->DropDown();
  EXPECT_EQ(view.State(), TDataSetState::dsEdit);
  EXPECT_EQ(Stored(), EncodeDate(2025, 12, 6));
}
}  // namespace
