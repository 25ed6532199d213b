// Lookups written into a field definition: the "list:" literal and the
// printers of "prnlist:" become the KEY / VALUE rows of a local view.
#include <gtest/gtest.h>

#include "client/common/frame/lookup_lists.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/vcl/controls.h"
#include "testing/qt_app.h"

namespace {

// Printers as the test says for the time of one test.
struct TPrinters {
  explicit TPrinters(std::vector<std::string> names) {
    SetPrinterNamesSource([names] { return names; });
  }
  ~TPrinters() { SetPrinterNamesSource({}); }
};

std::vector<std::pair<std::string, std::string>> Rows(TorvMethodView& v) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (v.First(); !v.Eof(); v.Next())
    rows.emplace_back(v.FieldByName("KEY")->AsString(), v.FieldByName("VALUE")->AsString());
  return rows;
}

TEST(LookupLists, ListLiteralItems) {
  const struct {
    const char* spec;
    std::vector<TLookupListItem> items;
  } cases[] = {
      {"list:'1','Um';'2','Dois';", {{"1", "Um"}, {"2", "Dois"}}},
      {"list:'1','Caixa d''agua'", {{"1", "Caixa d'agua"}}},
      {"list:'A';'B','Bravo'", {{"A", "A"}, {"B", "Bravo"}}},  // no text: the value shows
      {"list:'x;y','Com ; dentro'", {{"x;y", "Com ; dentro"}}},
      {"list:'O''Brien, Jr','Nome'", {{"O'Brien, Jr", "Nome"}}},
      {"list:", {}},
      {"CADASTRO.CLIENTES.LISTA", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseListLookup(c.spec), c.items) << c.spec;
  EXPECT_TRUE(IsLookupListSpec("list:'1','Um'"));
  EXPECT_TRUE(IsLookupListSpec("prnlist:"));
  EXPECT_FALSE(IsLookupListSpec("CADASTRO.CLIENTES.LISTA"));
}

TEST(LookupLists, PrinterListWithoutPrintersHoldsOnlyTheDefault) {
  TPrinters none({});
  auto v = NewLookupListView("prnlist:");
  ASSERT_TRUE(v->Active());
  auto rows = Rows(*v);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, "-1");
  EXPECT_EQ(ToQString(rows[0].second), QString::fromUtf8("(Impressora Padr\xC3\xA3o)"));
}

TEST(LookupLists, PrintersFollowTheDefaultWithTheirIndex) {
  TPrinters two({"Laser 1", "Etiquetas Zebra"});
  auto v = NewLookupListView("prnlist:");
  const std::vector<std::pair<std::string, std::string>> want{
      {"-1", kDefaultPrinterText}, {"0", "Laser 1"}, {"1", "Etiquetas Zebra"}};
  EXPECT_EQ(Rows(*v), want);
}

TEST(LookupLists, ListViewIsWideEnoughForItsLongestText) {
  const std::string longText(80, 'x');
  auto v = NewLookupListView("list:'S','Sim';'N','" + longText + "'");
  EXPECT_EQ(Rows(*v), (std::vector<std::pair<std::string, std::string>>{{"S", "Sim"}, {"N", longText}}));
  // The view finds an item by key as the editors do.
  EXPECT_TRUE(v->Locate("KEY", Variant(std::string("N")), {}));
  EXPECT_EQ(v->FieldByName("VALUE")->AsString(), longText);
}

TEST(LookupLists, RefillReplacesTheRows) {
  TorvMethodView v;
  FillLookupListView(v, {{"1", "Um"}});
  FillLookupListView(v, {{"2", "Dois"}, {"3", "Tres"}});
  EXPECT_EQ(Rows(v), (std::vector<std::pair<std::string, std::string>>{{"2", "Dois"}, {"3", "Tres"}}));
}

}  // namespace
