// Lookups written into a field definition: the "list:" literal and the
// printers of "prnlist:" become the KEY / VALUE rows of a local view.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/common/frame/frame_editors.h"
#include "client/common/frame/lookup_lists.h"
#include "client/common/record_editor/record_matrix.h"
#include "client/common/views/orvFieldRules.h"
#include "client/common/views/orvMethodView.h"
#include "server/common/catalogue/lookup_list.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/catalogue/orvSymbolDefs.h"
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

// One reading of a "list:" text for every reader of field definitions: the
// method frame's lookups and check lists, its list width, the customisation's
// texts and the catalogue's union of two definitions' lists all take the
// same pairs. The record editor keeps its own reading (ForEachQuotedPair),
// which its definition fixes; where it differs the table says so.
TEST(LookupLists, EveryReaderTakesTheSamePairsOfAListText) {
  using P = TLookupListPair;
  const struct {
    const char* text;
    std::vector<P> pairs;                 // empty and no list below: not a list lookup
    std::vector<TLookupListItem> record;  // the record editor's own pairs
    bool list = true;
  } cases[] = {
      {"list:'2','N''ao'", {{"2", "N'ao", true}}, {{"2", "N"}}},
      {"list:'A';'B','Bee'", {{"A", "", false}, {"B", "Bee", true}}, {{"A", "B"}}},
      {"list:'1','Um';'2','Dois';", {{"1", "Um", true}, {"2", "Dois", true}}, {{"1", "Um"}, {"2", "Dois"}}},
      {"list:'1' 'Um' '2' 'Dois'", {{"1", "Um", true}, {"2", "Dois", true}}, {{"1", "Um"}, {"2", "Dois"}}},
      {"list:'x;y','Com ; dentro'", {{"x;y", "Com ; dentro", true}}, {{"x;y", "Com ; dentro"}}},
      {"list:'a','b','c'", {{"a", "b", true}, {"c", "", false}}, {{"a", "b"}}},
      {"list:'1','';'2'", {{"1", "", true}, {"2", "", false}}, {{"1", ""}}},
      {"list:'1','Um';'2", {{"1", "Um", true}}, {{"1", "Um"}}},
      {"list:", {}, {}},
      {"LIST:'1','Um'", {}, {{"1", "Um"}}, false},
      {"prnlist:", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const bool values = c.list && std::string(c.text).starts_with("list:");
    EXPECT_EQ(IsListLookup(c.text), c.list);
    EXPECT_EQ(IsLookupListSpec(c.text), c.list);
    EXPECT_EQ(IsListFieldName(c.text), c.list);
    // The frame's combo, list box and check lists: an item without a text shows its value.
    std::vector<TLookupListItem> shown;
    std::vector<std::string> texts;
    size_t widest = 0;
    for (const P& p : c.pairs) {
      shown.push_back({p.Value, p.HasText ? p.Text : p.Value});
      texts.push_back(shown.back().Text);
      widest = std::max(widest, shown.back().Text.size());
    }
    EXPECT_EQ(ParseListLookup(c.text), shown);
    // The record editor's lookup columns and matrix.
    EXPECT_EQ(RecordListItems(c.text), c.record);
    if (!values) continue;
    EXPECT_EQ(ReadLookupList(c.text), c.pairs);
    EXPECT_EQ(ListLookupTexts(c.text), texts);
    EXPECT_EQ(LookupListWidth(c.text), int(widest) + 1);
    // Written back (customisation texts merged, two definitions' lists united): the same pairs.
    EXPECT_EQ(ReadLookupList(MergeLookupListTexts(c.text, "")), c.pairs);
    std::vector<P> customised = c.pairs;
    for (P& p : customised)
      if (p.Value == "2") p = {"2", "Dois (2)", true};
    EXPECT_EQ(ReadLookupList(MergeLookupListTexts(c.text, "'2','Dois (2)';'9','Nove'")), customised);
    auto defs = [](const char* type, const char* lookup) {
      auto d = std::make_unique<TORVSymbolDefs>();
      d->LibraryName = "APP";
      d->TypeName = type;
      d->AddSymbol("F")->Lookup = lookup;
      return d;
    };
    auto own = defs("APP.OBJ.T", c.text);
    MergeDefinitions(*own, *defs("APP.OBJ.S", "list:'1','Outro';'Z','Zeta';"), TMergeMode::Extension);
    std::vector<P> united = c.pairs;
    for (const P& extra : {P{"1", "Outro", true}, P{"Z", "Zeta", true}})
      if (std::none_of(united.begin(), united.end(), [&](const P& p) { return p.Value == extra.Value; }))
        united.push_back(extra);
    EXPECT_EQ(ReadLookupList(own->GetItem(0)->Lookup), united);
  }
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
