// The method filter over a lookup served by the application-server stand-in:
// how a run ends by its row count, the record limit, the result page and keys.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <QTimer>

#include "client/common/calls/orvexecute.h"
#include "client/common/calls/tests/client_fixture.h"
#include "client/common/controls/StatusPanel.h"
#include "client/common/controls/flat_editors.h"
#include "client/common/frame/method_frame.h"
#include "client/common/frame/tests/lookup_server.h"
#include "client/common/gridex/orvGridFrame.h"
#include "client/common/lookups/method_filter.h"
#include "client/common/paint/buffered_control.h"
#include "client/common/paint/link_list.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/exception.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"

namespace {

using namespace lookup_server;
using TFinish = TMethodFilter::TFinish;

// Served by GradeClientes below. The method has no parameters, so a filter over it has nothing to
// ask.
const char kGrade[] = "QUINTARIS!TESTES.GRADE.CLIENTES";

TEST(MethodFilterRules, RunEndsByItsRowCount) {
  const struct {
    // A count of -1 means unknown; then has_row tells whether there is anything to take. A count
    // of 1 takes the row in either mode. With more, multi_row decides between showing the rows in
    // the filter and handing them back to the caller.
    int count;
    bool has_row, multi_row;
    TFinish finish;
  } cases[] = {
      {0, false, false, TFinish::NoRows},      {0, false, true, TFinish::NoRows},
      {1, true, false, TFinish::TakeRow},      {1, true, true, TFinish::TakeRow},
      {3, true, false, TFinish::HandBack},     {3, true, true, TFinish::ShowResults},
      {-1, true, false, TFinish::TakeRow},     {-1, true, true, TFinish::ShowResults},
      {-1, false, false, TFinish::NoRows},     {-1, false, true, TFinish::NoRows},  // an unknown count and no row: nothing to take
  };
  for (const auto& c : cases)
    EXPECT_EQ(TMethodFilter::FinishOf(c.count, c.has_row, c.multi_row), c.finish)
        << c.count << " " << c.has_row << " " << c.multi_row;
}

// The number typed; what is not a number counts as 0, which asks for every row.
TEST(MethodFilterRules, RecordLimitIsTheNumberTypedAndZeroForAnythingElse) {
  // The whole text has to be a number, with blanks around it allowed: "12x" gives 0, not 12. A
  // negative number passes through as it is.
  const struct {
    const char* text;
    int limit;
  } cases[] = {{"500", 500}, {"20", 20}, {" 30 ", 30}, {"abc", 0}, {"", 0},
               {"0", 0},     {" 0 ", 0}, {"-5", -5},   {"12x", 0}};
  for (const auto& c : cases) EXPECT_EQ(TMethodFilter::RecordLimitOf(c.text), c.limit) << c.text;
}

TEST(MethodFilterRules, NarrowScreenOpensItMaximisedElseWhereTheCallerSays) {
  using TPlacement = TMethodFilter::TPlacement;
  // Below 640 the filter fills the screen's width and the caller's numbers are ignored. A width of
  // 0 asks for centring: two thirds of 1024 rounds to 683, and (1024 - 683) / 2 gives a left of
  // 170. The top of 192 is a quarter of the height, 768.
  const struct {
    int screen_width;
    int left, top, width;
    TPlacement place;
  } cases[] = {
      {600, 10, 20, 300, {0, 0, 600, true}},    // narrow: the caller's place does not count
      {639, 0, 0, 0, {0, 0, 639, true}},
      {640, 10, 20, 300, {10, 20, 300, false}},  // wide enough: where the caller says
      {1024, 0, 0, 0, {170, 192, 683, false}},   // no width: centred, two thirds wide
      {900, 0, 0, 0, {150, 192, 600, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TMethodFilter::PlacementOf(QRect(0, 0, c.screen_width, 768), c.left, c.top, c.width), c.place)
        << c.screen_width << " " << c.width;
}

TEST(MethodFilterRules, HeightFollowsTheContentWhileItFitsTheScreen) {
  // The height is content plus base, held between 172 and what is left below `top`. 300 + 60 = 360
  // fits under 408, since 408 + 360 = 768. From 500 only 268 remain, and 50 + 60 = 110 is raised
  // to 172.
  const struct {
    int screen, top, content, base, height;
  } cases[] = {
      {768, 10, 300, 60, 360},  // fits
      {768, 10, 50, 60, 172},   // never lower than 172
      {768, 500, 300, 60, 268}, // passes the bottom: down to it
      {768, 408, 300, 60, 360}, // just fits
  };
  for (const auto& c : cases)
    EXPECT_EQ(TMethodFilter::HeightOf(c.screen, c.top, c.content, c.base), c.height) << c.top << " " << c.content;
}

// Global because the message box redirect is a plain function, which cannot carry a fixture's
// state. SetUp empties it for each test.
std::vector<std::string> g_messages;
// Stands in for the message box, so that no dialog waits for an answer: it stores the text and
// answers OK. A null text is stored as an empty one, so the number of messages stays right.
int CollectMessage(intptr_t, const char* text, const char*, uint32_t) {
  g_messages.emplace_back(text ? text : "");
  return IDOK;
}

// Three rows of a method without parameters.
void GradeClientes(IorvInput*, IorvOutput* out, IorvContext*) {
  for (int i = 1; i <= 3; ++i) {
    // Each NewRow starts the row that the SetValue calls after it fill.
    out->NewRow();
    out->SetValue("CODIGO", i);
    out->SetValue("NOME", std::string("Cliente ") + std::to_string(i));
    out->SetValue("CIDADE", std::string("Natal"));
  }
}

// Fixture for the filter tests: a server offering both methods, a shown form, a view and a filter
// that has not been opened. Message boxes end up in g_messages, and calls to the search method can
// be counted through Searched().
class MethodFilter : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartServer();
    server_->RegisterHostMethod(kBusca, BuscaClientes);
    server_->RegisterHostMethod(kGrade, GradeClientes);
    g_messages.clear();
    ClearSearched();
    SetMessageBoxRedirect(CollectMessage);
    form.SetBounds(0, 0, 800, 600);
    form.Show();
    orv_testing::ActivateShown(&form);
    // The form owns the filter, but tests may delete it themselves. The QPointer then turns null,
    // so the delete in TearDown has no effect.
    filter = new TMethodFilter(&form);
  }
  void TearDown() override {
    // The filter goes while the view it was opened over still exists; the fixture's members are
    // destroyed after TearDown.
    delete filter.data();
    SetMessageBoxRedirect(nullptr);
    ClientTest::TearDown();
  }
  // Opens the filter over the clients searched by `name`.
  void Open(const std::string& name, bool multi_row) {
    view.SetTransaction(kBusca);
    view.SetParamValueByName("NOME", Variant(name));
    // Opens without a modal wait. multi_row set to false sends several rows back to the caller;
    // true shows them on the result page.
    filter->FilterDropDown(10, 10, 300, false, &view, "", "Filtrar", multi_row);
  }
  void WaitRun() {
    // Returns at once when no run is in progress. The events processed afterwards deliver what the
    // end of the run posted, including a timer that starts a second run; a test expecting one
    // calls WaitRun twice.
    ASSERT_TRUE(WaitForCondition([&] { return !view.IsExecuting(); }, 5000));
    orv_testing::ProcessEvents();
  }

  TForm form{nullptr};
  TorvMethodView view;
  QPointer<TMethodFilter> filter;
};

TEST_F(MethodFilter, SingleRowClosesTheFilterTakingIt) {
  // The percent signs match any text around the name, and one client fits. One row ends the run by
  // taking it.
  Open("%Cliente 600%", false);
  ASSERT_TRUE(filter->Dropped());
  ASSERT_FALSE(filter->Frame()->GeneratedControls().empty()) << "the name is entered";
  filter->FilterClick();
  WaitRun();
  EXPECT_TRUE(filter->GetSelected());
  EXPECT_TRUE(filter->Done());
  EXPECT_FALSE(filter->Dropped());
  EXPECT_EQ(view.RecordCount(), 1);
}

TEST_F(MethodFilter, SeveralRowsGoBackToTheLookup) {
  Open("%Cliente 00%", false);
  filter->FilterClick();
  WaitRun();
  // Done without a selection tells the lookup that the run finished but the choice among the nine
  // rows is still open.
  EXPECT_FALSE(filter->GetSelected());
  EXPECT_TRUE(filter->Done());
  EXPECT_FALSE(filter->Dropped());
  EXPECT_EQ(view.RecordCount(), 9);
}

TEST_F(MethodFilter, NoRowsSaySoAndClose) {
  Open("%nada%", false);
  filter->FilterClick();
  WaitRun();
  // An empty result closes the filter like a cancel: Done stays false, so the caller keeps what it
  // had.
  EXPECT_FALSE(filter->Done());
  EXPECT_FALSE(filter->Dropped());
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(ToQString(g_messages[0]),
            QString::fromUtf8("Nenhum registro foi encontrado. Modifique os crit\xC3\xA9rios de busca e tente novamente"));
}

// The limit as typed: 0, or what is not a number, brings every one of the
// 600 rows.
TEST_F(MethodFilter, LimitZeroOrNotANumberRunsForEveryRow) {
  const struct {
    const char* text;
    int32_t limit;
    int rows;
  } cases[] = {{"abc", 0, 600}, {"", 0, 600}, {"0", 0, 600}, {"20", 20, 20}};
  for (const auto& c : cases) {
    // Each run ends by closing its filter, so each case gets a new one over the same view.
    delete filter.data();
    filter = new TMethodFilter(&form);
    Open("", false);
    filter->LimitEdit()->SetText(c.text);
    filter->FilterClick();
    WaitRun();
    // The limit travels in the view's RowLimit, where 0 means no limit; 20 cuts the 600 rows down
    // to 20.
    EXPECT_EQ(view.RowLimit, c.limit) << c.text;
    EXPECT_EQ(view.RecordCount(), c.rows) << c.text;
  }
}

TEST_F(MethodFilter, ResultPageOfTheRecordEditorChoosesAmongTheRows) {
  Open("%Cliente 00%", true);
  filter->FilterClick();
  WaitRun();
  WaitRun();  // the result page runs the method once more
  EXPECT_TRUE(filter->Dropped());
  EXPECT_TRUE(filter->ResultPage()->Visible());
  EXPECT_FALSE(filter->Frame()->Visible());
  // The two links change meaning with the page. On the parameters they run the filter and show the
  // rows; on the results they take the current row and go back.
  EXPECT_EQ(filter->FilterLink()->Caption(), "Selecionar");
  EXPECT_EQ(filter->ViewLink()->Caption(), "<< Voltar");
  filter->ViewClick();  // << Voltar
  EXPECT_TRUE(filter->Frame()->Visible());
  EXPECT_FALSE(filter->ResultPage()->Visible());
  EXPECT_EQ(filter->FilterLink()->Caption(), "Filtrar");
  EXPECT_EQ(filter->ViewLink()->Caption(), "Visualizar");
  // Going to the results again starts another run, so the rows have to arrive before one can be
  // taken.
  filter->ViewClick();  // Visualizar
  WaitRun();
  filter->FilterClick();  // Selecionar
  EXPECT_TRUE(filter->GetSelected());
  EXPECT_TRUE(filter->Done());
  EXPECT_FALSE(filter->Dropped());
  // Override cursors are stacked, so a run that failed to remove its own would leave one here.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "every run gave the cursor back";
}

// With several rows for the record editor the filter runs once more, from a
// zero timer, to show them: what that run raises is shown, and the filter
// goes on. (The filter clears the name before each run, so each run posts the
// parameters; the second post raises.)
TEST_F(MethodFilter, WhatTheRunStartedFromTheTimerRaisesIsShownAndTheFilterGoesOn) {
  view.SetTransaction(kBusca);
  filter->FilterDropDown(10, 10, 300, false, &view, "NOME", "Filtrar", true);
  filter->LimitEdit()->SetText("0");  // every row: the grid of the result page totals them
  TorvParamsView* params = filter->Frame()->GetParamsView();
  ASSERT_NE(params, nullptr);
  // The first post belongs to the run started by the click, the second to the one started by the
  // timer. Only the second raises, so the error comes up with no caller of the test's own around
  // it.
  int posts = 0;
  params->BeforePost = [&](TDataSet*) {
    if (++posts == 2) throw Exception("par\xE2metros recusados");
  };
  filter->FilterClick();
  WaitRun();
  // The wait is for the second post, not for a run: the error comes before the method is called,
  // so IsExecuting may not show it.
  ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return posts >= 2; }, 5000));
  EXPECT_EQ(g_messages, std::vector<std::string>{"par\xE2metros recusados"});
  EXPECT_TRUE(filter->Dropped());
  // A third run, which does not raise, shows that the filter is still usable after the error.
  filter->ViewClick();  // Visualizar
  WaitRun();
  EXPECT_TRUE(filter->ResultPage()->Visible());
  EXPECT_EQ(view.RecordCount(), 600);
  EXPECT_EQ(g_messages.size(), 1u);
  filter->FilterClick();  // Selecionar
  EXPECT_TRUE(filter->GetSelected());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "every run gave the cursor back";
}

TEST_F(MethodFilter, MethodWithoutParametersRunsAsSoonAsItOpens) {
  view.SetTransaction(kGrade);
  filter->FilterDropDown(10, 10, 300, false, &view, "", "Filtrar", true);
  // No parameters, so no controls and no click: opening alone starts the run, and three rows with
  // multi_row lead to the result page.
  EXPECT_TRUE(filter->Frame()->GeneratedControls().empty());
  WaitRun();
  EXPECT_EQ(view.RecordCount(), 3);
  EXPECT_TRUE(filter->ResultPage()->Visible());
}

TEST_F(MethodFilter, EscapeClosesAndEnterRuns) {
  Open("%Cliente 600%", false);
  // Enter sent to the filter itself does the same as a click on its link.
  QTest::keyClick(filter.data(), Qt::Key_Return);
  WaitRun();
  EXPECT_TRUE(filter->Done());
  EXPECT_FALSE(filter->Dropped());

  TorvMethodView other;
  other.SetTransaction(kBusca);
  // A second filter over a view of its own is closed before it has run, so Done stays false.
  auto* again = new TMethodFilter(&form);
  again->FilterDropDown(10, 10, 300, false, &other, "", "Filtrar", false);
  ASSERT_TRUE(again->Dropped());
  QTest::keyClick(again, Qt::Key_Escape);
  EXPECT_FALSE(again->Dropped());
  EXPECT_FALSE(again->Done());
  // The form would delete this filter later, but `other`, the view it uses, ends with this test.
  delete again;
}

// Runs `step` from inside a modal filter's loop once `ready` answers true.
void WhenReady(std::function<bool()> ready, std::function<void()> step) {
  // A modal call does not return to the test until the filter closes, so the step is scheduled
  // beforehand and runs from the events the modal loop processes. The timer asks `ready` again
  // every 5 ms.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, ready, step] {
    if (!ready()) return;
    // Stopped before the step runs, because the step may process events itself and would be
    // entered again. The timer is in the middle of its own signal, hence deleteLater and not
    // delete.
    timer->stop();
    timer->deleteLater();
    step();
  });
  timer->start();
}

TEST_F(MethodFilter, ChooseModalTakesTheChosenRowOfAFilledView) {
  view.SetTransaction(kBusca);
  view.SetParamValueByName("NOME", Variant("%Cliente 00%"));
  // The rows are fetched here, before the filter opens; the count is checked directly afterwards.
  view.Execute();
  ASSERT_EQ(view.RecordCount(), 9);
  bool shown = false;
  WhenReady([&] { return filter->Dropped(); },
            [&] {
              // Looked at while the filter is open, since by the time ChooseModal returns it is
              // closed.
              shown = filter->ResultPage()->Visible() && !filter->Frame()->Visible() &&
                      !filter->ViewLink()->Visible() && filter->FilterLink()->Caption() == "Selecionar" &&
                      !filter->LimitEdit()->isVisible();
              // The row taken is the view's current one, so moving the view to record 3 makes the
              // choice. The view is still there after the modal call, with code 3.
              view.SetRecNo(3);
              filter->FilterClick();  // Selecionar
            });
  EXPECT_TRUE(filter->ChooseModal(0, 0, 0, &view, ""));
  EXPECT_TRUE(shown) << "only the result page, no way back to the parameters";
  EXPECT_FALSE(filter->Dropped());
  EXPECT_EQ(view.FieldByName("CODIGO")->AsInteger(), 3);
  EXPECT_EQ(view.RecordCount(), 9) << "the rows given are not fetched again";
  // One search in total, the one made by Execute above.
  EXPECT_EQ(Searched().size(), 1u);
}

TEST_F(MethodFilter, ChooseModalCancelledTakesNothing) {
  view.SetTransaction(kBusca);
  view.Execute();
  // Esc ends the modal wait, and ChooseModal answers false although the view holds rows.
  WhenReady([&] { return filter->Dropped(); }, [&] { QTest::keyClick(filter.data(), Qt::Key_Escape); });
  EXPECT_FALSE(filter->ChooseModal(0, 0, 0, &view, ""));
  EXPECT_FALSE(filter->Done());
}

TEST_F(MethodFilter, ModalFilterOfAMethodWithoutParametersFetchesBeforeItWaits) {
  view.SetTransaction(kGrade);
  // The click has to wait for the results as well as for the window: earlier it would meet a run
  // still in progress, with no row to select.
  WhenReady([&] { return filter->ResultsShown() && !view.IsExecuting() && view.RecordCount() == 3; },
            [&] { filter->FilterClick(); });  // Selecionar
  EXPECT_TRUE(filter->FilterModal(0, 0, 0, false, &view, "", "", true));
  EXPECT_TRUE(filter->Done());
}

TEST_F(MethodFilter, RunWaitsUnderTheBusyOverlay) {
  THeldRuns held;  // the run stays in flight until let go
  Open("%Cliente 00%", false);
  filter->FilterClick();
  // The server has received the call but has not answered it, so the state checked next is that of
  // a run in flight.
  ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return Searched().size() == 1; }, 5000));
  ASSERT_TRUE(view.IsExecuting());
  ASSERT_NE(filter->Overlay(), nullptr);
  EXPECT_EQ(filter->Overlay()->Target(), filter->Frame()->Parent()) << "the page is covered";
  EXPECT_TRUE(filter->Overlay()->Visible());
  held.Release();
  WaitRun();
  // The overlay exists just for the length of the run and is gone with it, not merely hidden.
  EXPECT_EQ(filter->Overlay(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MethodFilter, ClosingDuringARunCancelsItAndTellsTheCallerOnce) {
  int notified = 0;
  filter->OnCloseNotify = [&](TMethodFilter*) { ++notified; };
  bool caller_done = false;
  // The filter needs this event itself to learn that its run has ended. It must return the handler
  // it found, also when the run is cancelled.
  view.OnRefreshDone = [&](TorvCustomMethodView*) { caller_done = true; };
  THeldRuns held;  // the run stays in flight until let go
  Open("", false);
  filter->FilterClick();
  // The overlay shows that the run has started, so the Esc that follows does cancel something.
  ASSERT_NE(filter->Overlay(), nullptr);
  QTest::keyClick(filter.data(), Qt::Key_Escape);
  EXPECT_FALSE(filter->Dropped());
  EXPECT_EQ(filter->Overlay(), nullptr);
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(filter->Done());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(view.OnRefreshDone) << "the caller's own end-of-run handler is back";
  // The late answer of the cancelled run arrives now and must not notify the caller a second time.
  held.Release();
  WaitRun();
  EXPECT_EQ(notified, 1);
}

TEST_F(MethodFilter, OffersAWhiteTranslucentBackgroundToItsControls) {
  EXPECT_TRUE(HasBackgroundAncestor(filter->Frame()));
  EXPECT_TRUE(static_cast<IBackgroundProvider*>(filter.data())->IsTranslucent());
  QImage image(20, 20, QImage::Format_ARGB32);
  image.fill(Qt::black);
  {
    // The canvas ends with this block, so its painting is finished before the pixels are read. The
    // rectangle covers x from 0 to 9: 5 is inside it, 15 outside.
    TCanvas canvas(&image);
    static_cast<IBackgroundProvider*>(filter.data())->PaintBackgroundTo(&canvas, TRect{0, 0, 10, 20});
  }
  EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(15, 5), QColor(Qt::black)) << "only the rectangle asked";
}

TEST_F(MethodFilter, FilterOpenedInsideAnotherIsEmbeddedAndTakesItsKeys) {
  Open("", false);
  ASSERT_TRUE(filter->Dropped());
  TorvMethodView inner_view;
  inner_view.SetTransaction(kBusca);
  QPointer<TMethodFilter> inner = new TMethodFilter(&form);
  int inner_closed = 0;
  inner->OnCloseNotify = [&](TMethodFilter*) { ++inner_closed; };
  // The outer filter has to be set before the inner one opens, as it decides between embedding and
  // a window of its own.
  inner->SetParentFilter(filter);
  EXPECT_EQ(filter->ChildFilter(), inner.data());
  inner->FilterDropDown(10, 10, 300, false, &inner_view, "", "Filtrar", false);
  // Dropped stands for a filter open in its own window, so an embedded one is recognised by
  // Visible.
  EXPECT_FALSE(inner->Dropped()) << "shown in the outer filter, not dropped on its own";
  EXPECT_TRUE(inner->Visible());
  EXPECT_EQ(inner->parentWidget(), filter.data());
  EXPECT_EQ(inner->Width(), filter->Width());
  EXPECT_FALSE(filter->Frame()->Parent()->Visible()) << "the outer page hides";

  QTest::keyClick(filter.data(), Qt::Key_Escape);
  EXPECT_EQ(inner_closed, 1);
  EXPECT_FALSE(inner->Visible());
  EXPECT_EQ(filter->ChildFilter(), nullptr);
  EXPECT_TRUE(filter->Dropped()) << "Esc went to the embedded filter only";
  EXPECT_TRUE(filter->Frame()->Parent()->Visible()) << "the outer page is back";
  // Deleted before inner_view, which it uses, goes out of scope.
  delete inner.data();

  // With no embedded filter left, the same key now closes the outer one.
  QTest::keyClick(filter.data(), Qt::Key_Escape);
  EXPECT_FALSE(filter->Dropped());
}

// The outer filter hands Esc to the embedded one from its event filter: what
// the embedded filter's handler raises there is shown, and both go on.
TEST_F(MethodFilter, AHandlerThatRaisesInTheEmbeddedFilterIsShownAndTheFiltersGoOn) {
  Open("", false);
  ASSERT_TRUE(filter->Dropped());
  TorvMethodView inner_view;
  inner_view.SetTransaction(kBusca);
  QPointer<TMethodFilter> inner = new TMethodFilter(&form);
  int closes = 0;
  inner->OnCloseNotify = [&](TMethodFilter*) {
    // Raises on the first close and not on later ones, so that the embedded filter can still be
    // closed afterwards.
    if (closes++ == 0) throw Exception("fechando");
  };
  inner->SetParentFilter(filter);
  inner->FilterDropDown(10, 10, 300, false, &inner_view, "", "Filtrar", false);
  QTest::keyClick(filter.data(), Qt::Key_Escape);
  EXPECT_EQ(g_messages, std::vector<std::string>{"fechando"});
  EXPECT_TRUE(filter->Dropped()) << "Esc went to the embedded filter only";
  // The error may leave the embedded filter attached. In that case a second Esc closes it, and
  // without one that Esc would have closed the outer filter too early.
  if (filter->ChildFilter()) QTest::keyClick(filter.data(), Qt::Key_Escape);
  EXPECT_EQ(filter->ChildFilter(), nullptr);
  delete inner.data();
  QTest::keyClick(filter.data(), Qt::Key_Escape);
  EXPECT_FALSE(filter->Dropped());
  EXPECT_EQ(g_messages.size(), 1u);
}

TEST_F(MethodFilter, ModalFilterInsideAnotherWaitsForItsResult) {
  Open("", false);
  ASSERT_TRUE(filter->Dropped());
  TorvMethodView inner_view;
  inner_view.SetTransaction(kBusca);
  inner_view.SetParamValueByName("NOME", Variant("%Cliente 600%"));
  QPointer<TMethodFilter> inner = new TMethodFilter(&form);
  inner->SetParentFilter(filter);
  bool ran_inside = false;
  // Waits for Visible, not Dropped, because the filter is embedded in the outer one.
  WhenReady([&] { return inner->Visible(); },
            [&] {
              ran_inside = inner->parentWidget() == filter.data();
              // A single row is taken even though multi_row is set, which ends the modal wait with
              // true.
              inner->FilterClick();  // one row: taken
            });
  EXPECT_TRUE(inner->FilterModal(0, 0, 0, false, &inner_view, "", "", true));
  EXPECT_TRUE(ran_inside) << "run from inside the modal wait, embedded in the outer filter";
  EXPECT_TRUE(inner->Done());
  EXPECT_EQ(inner_view.RecordCount(), 1);
  EXPECT_FALSE(inner->Visible());
  EXPECT_EQ(filter->ChildFilter(), nullptr);
  EXPECT_TRUE(filter->Dropped()) << "the outer filter stays open";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  delete inner.data();
}

TEST_F(MethodFilter, ResultPageTakesTheFocusFromTheParameters) {
  Open("%Cliente 00%", true);
  // The filter fades in, and the focus is set once it is fully showing.
  ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return filter->Showing(); }, 5000)) << "faded in";
  // Puts the focus on a control that goes out of use when the page changes, so the focus has to
  // move for the check below to pass.
  filter->LimitEdit()->SetFocus();  // the parameter page's bar
  ASSERT_EQ(filter->ActiveControl(), filter->LimitEdit());
  filter->FilterClick();
  // Two waits for two runs: the search itself, then the one that fills the result page.
  WaitRun();
  WaitRun();
  ASSERT_TRUE(filter->ResultPage()->Visible());
  ASSERT_NE(filter->ActiveControl(), nullptr);
  EXPECT_TRUE(filter->ResultPage()->isAncestorOf(filter->ActiveControl())) << "the focus is on the rows";
}

TEST_F(MethodFilter, OuterFilterGoingFirstLeavesTheEmbeddedOneToItsOwner) {
  Open("", false);
  QPointer<TMethodFilter> inner = new TMethodFilter(&form);
  inner->SetParentFilter(filter);
  // The inner filter belongs to the form, not to the outer filter, so it has to outlive it with
  // both links to it cleared. Had it been destroyed along with the outer one, the QPointer would
  // be null.
  delete filter.data();
  ASSERT_FALSE(inner.isNull());
  EXPECT_EQ(inner->ParentFilter(), nullptr);
  EXPECT_EQ(inner->parentWidget(), nullptr);
  delete inner.data();
}

}  // namespace
