// The method filter over a lookup served by the application-server stand-in:
// how a run ends by its row count, the record limit, the result page and keys.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include "client/common/calls/orvexecute.h"
#include "client/common/calls/tests/client_fixture.h"
#include "client/common/controls/flat_editors.h"
#include "client/common/frame/method_filter.h"
#include "client/common/frame/method_frame.h"
#include "client/common/frame/tests/lookup_server.h"
#include "client/common/gridex/orvGridFrame.h"
#include "client/common/paint/link_list.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"

namespace {

using namespace lookup_server;
using TFinish = TMethodFilter::TFinish;

// The one transaction of these tests whose method takes no parameters, served by GradeClientes.
const char kGrade[] = "QUINTARIS!TESTES.GRADE.CLIENTES";

// A count of -1 means the count is unknown, so has_row decides instead: with a row it ends as
// TakeRow, or as ShowResults when multi_row is set. A known count of 3 gives HandBack or
// ShowResults by the same flag.
TEST(MethodFilterRules, RunEndsByItsRowCount) {
  const struct {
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

// The whole text has to be a number once the blanks around it are dropped: " 30 " gives 30, but
// "12x" gives 500, not 12. Zero and negative numbers fall back as well.
TEST(MethodFilterRules, RecordLimitIsAPositiveNumberOrTheDefault) {
  const struct {
    const char* text;
    int limit;
  } cases[] = {{"500", 500}, {"20", 20}, {" 30 ", 30}, {"abc", 500}, {"", 500}, {"0", 500}, {"-5", 500}, {"12x", 500}};
  for (const auto& c : cases) EXPECT_EQ(TMethodFilter::RecordLimitOf(c.text), c.limit) << c.text;
}

// Global because CollectMessage is a plain function and can capture nothing; SetUp empties it so
// one test's messages don't count in the next.
std::vector<std::string> g_messages;
// Answers IDOK at once, so no box waits for a user. A null text is kept as "", since a std::string
// can't be built from null.
int CollectMessage(intptr_t, const char* text, const char*, uint32_t) {
  g_messages.emplace_back(text ? text : "");
  return IDOK;
}

// Three rows of a method without parameters.
void GradeClientes(IorvInput*, IorvOutput* out, IorvContext*) {
  for (int i = 1; i <= 3; ++i) {
    out->NewRow();
    out->SetValue("CODIGO", i);
    out->SetValue("NOME", std::string("Cliente ") + std::to_string(i));
    out->SetValue("CIDADE", std::string("Natal"));
  }
}

class MethodFilter : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartServer();
    server_->RegisterHostMethod(kBusca, BuscaClientes);
    server_->RegisterHostMethod(kGrade, GradeClientes);
    g_messages.clear();
    SetMessageBoxRedirect(CollectMessage);
    form.SetBounds(0, 0, 800, 600);
    form.Show();
    orv_testing::ActivateShown(&form);
    filter = new TMethodFilter(&form);
  }
  // The filter goes first, while the form and the view it was opened on still live; both are
  // members and outlast TearDown. If the filter is already gone, the QPointer is null and the
  // delete does nothing.
  void TearDown() override {
    delete filter.data();
    SetMessageBoxRedirect(nullptr);
    ClientTest::TearDown();
  }
  // Opens the filter over the clients searched by `name`.
  void Open(const std::string& name, bool multi_row) {
    // The method is set before its parameter NOME, which BuscaClientes reads and strips of the "%"
    // on both sides.
    view.SetTransaction(kBusca);
    view.SetParamValueByName("NOME", Variant(name));
    filter->FilterDropDown(10, 10, 300, false, &view, "", "Filtrar", multi_row);
  }
  // Returns at once when no run is going on. The events are processed after the run so that what
  // the filter does at its end has happened before a test checks it; that may include starting
  // another run.
  void WaitRun() {
    ASSERT_TRUE(WaitForCondition([&] { return !view.IsExecuting(); }, 5000));
    orv_testing::ProcessEvents();
  }

  TForm form{nullptr};
  TorvMethodView view;
  QPointer<TMethodFilter> filter;
};

// Only client 600 holds "Cliente 600", so the count is 1 and the row is taken without a choice.
TEST_F(MethodFilter, SingleRowClosesTheFilterTakingIt) {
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

// "Cliente 00" matches 001 to 009, nine rows. Done without GetSelected tells the caller that the
// filter finished but no row was chosen.
TEST_F(MethodFilter, SeveralRowsGoBackToTheLookup) {
  Open("%Cliente 00%", false);
  filter->FilterClick();
  WaitRun();
  EXPECT_FALSE(filter->GetSelected());
  EXPECT_TRUE(filter->Done());
  EXPECT_FALSE(filter->Dropped());
  EXPECT_EQ(view.RecordCount(), 9);
}

TEST_F(MethodFilter, NoRowsSaySoAndClose) {
  Open("%nada%", false);
  filter->FilterClick();
  WaitRun();
  EXPECT_FALSE(filter->Done());
  EXPECT_FALSE(filter->Dropped());
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(ToQString(g_messages[0]),
            QString::fromUtf8("Nenhum registro foi encontrado. Modifique os crit\xC3\xA9rios de busca e tente novamente"));
}

// An empty name matches all the clients, so only the limit can cut the rows.
TEST_F(MethodFilter, LimitThatIsNotANumberRunsWithTheDefault) {
  Open("", false);
  filter->LimitEdit()->SetText("abc");
  filter->FilterClick();
  WaitRun();
  EXPECT_EQ(view.RowLimit, TMethodFilter::kDefaultRecordLimit);
  EXPECT_EQ(view.RecordCount(), TMethodFilter::kDefaultRecordLimit) << "not every one of the 600 rows";
}

TEST_F(MethodFilter, ResultPageOfTheRecordEditorChoosesAmongTheRows) {
  Open("%Cliente 00%", true);
  filter->FilterClick();
  WaitRun();
  WaitRun();  // the result page runs the method once more
  EXPECT_TRUE(filter->Dropped());
  EXPECT_TRUE(filter->ResultPage()->Visible());
  EXPECT_FALSE(filter->Frame()->Visible());
  EXPECT_EQ(filter->FilterLink()->Caption(), "Selecionar");
  EXPECT_EQ(filter->ViewLink()->Caption(), "<< Voltar");
  // Going back only swaps the pages; opening the results again runs the method, hence the wait
  // after the next click.
  filter->ViewClick();  // << Voltar
  EXPECT_TRUE(filter->Frame()->Visible());
  EXPECT_FALSE(filter->ResultPage()->Visible());
  EXPECT_EQ(filter->FilterLink()->Caption(), "Filtrar");
  EXPECT_EQ(filter->ViewLink()->Caption(), "Visualizar");
  filter->ViewClick();  // Visualizar
  WaitRun();
  filter->FilterClick();  // Selecionar
  EXPECT_TRUE(filter->GetSelected());
  EXPECT_TRUE(filter->Done());
  EXPECT_FALSE(filter->Dropped());
}

// With no parameter there is nothing to enter, so no FilterClick is needed; three rows with
// multi_row then open the result page.
TEST_F(MethodFilter, MethodWithoutParametersRunsAsSoonAsItOpens) {
  view.SetTransaction(kGrade);
  filter->FilterDropDown(10, 10, 300, false, &view, "", "Filtrar", true);
  EXPECT_TRUE(filter->Frame()->GeneratedControls().empty());
  WaitRun();
  EXPECT_EQ(view.RecordCount(), 3);
  EXPECT_TRUE(filter->ResultPage()->Visible());
}

TEST_F(MethodFilter, EscapeClosesAndEnterRuns) {
  Open("%Cliente 600%", false);
  QTest::keyClick(filter.data(), Qt::Key_Return);
  WaitRun();
  EXPECT_TRUE(filter->Done());
  EXPECT_FALSE(filter->Dropped());

  // A second view with NOME left unset: the method has a parameter, so the filter stays open and
  // Escape can close it before any run. It is deleted while its view is still in scope.
  TorvMethodView other;
  other.SetTransaction(kBusca);
  auto* again = new TMethodFilter(&form);
  again->FilterDropDown(10, 10, 300, false, &other, "", "Filtrar", false);
  ASSERT_TRUE(again->Dropped());
  QTest::keyClick(again, Qt::Key_Escape);
  EXPECT_FALSE(again->Dropped());
  EXPECT_FALSE(again->Done());
  delete again;
}

}  // namespace
