// The spreadsheet export, read back from the .xlsx file it writes (libzip
// for the package, the DOM for the sheet).
#include <gtest/gtest.h>
#include <zip.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "client/common/gridex/GridExport.h"
#include "client/common/gridex/tests/grid_view_fixture.h"
#include "platform/rtl/text.h"
#include "platform/vcl/menus.h"
#include "platform/xml/xml_dom.h"

namespace {

// One cell of the sheet: its type attribute, formula, value and inline text.
struct TCell {
  std::string Type;
  bool Formula = false;
  std::string Value;
  std::string Text;
};

std::string ZipEntry(const std::string& path, const char* name) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return {};
  std::string out;
  zip_stat_t st;
  if (zip_stat(z, name, 0, &st) == 0)
    if (zip_file_t* f = zip_fopen(z, name, 0)) {
      out.resize(st.size);
      out.resize(size_t(std::max<zip_int64_t>(zip_fread(f, out.data(), st.size), 0)));
      zip_fclose(f);
    }
  zip_close(z);
  return out;
}

// The cells of the first sheet by reference ("A1", ...).
std::map<std::string, TCell> Cells(const std::string& sheet) {
  std::map<std::string, TCell> out;
  TXmlDocument doc = TXmlDocument::Parse(sheet);
  for (const TXmlElement& row : doc.Root().Element("sheetData").Elements())
    for (const TXmlElement& c : row.Elements()) {
      TCell cell;
      cell.Type = c.Attribute("t");
      cell.Formula = bool(c.Element("f"));
      if (TXmlElement v = c.Element("v")) cell.Value = v.Text();
      if (TXmlElement is = c.Element("is")) cell.Text = is.Text();
      out[c.Attribute("r")] = cell;
    }
  return out;
}

class GridExport : public GridViewTest {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orv-export-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    GridViewTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(GridExport, ValuesAreWrittenAsDataNeverAsFormulas) {
  Open({{"TEXTO", 'A', 20}, {"VALOR", 'N', 15, 2}, {"ATIVO", 'B'}, {"DIA", 'D'}, {"OCULTO", 'A', 5, 0, 0}},
       {{"=1+1", 42.5, true, TDateTime(45000), "x"},
        {"Jo\xE3o", Variant::Null(), false, Variant::Null(), "y"},
        {"+SUM(A1:A2)", -3, Variant::Null(), TDateTime(1), "z"}});
  view.FieldByName("TEXTO")->SetDisplayLabel("Descri\xE7\xE3o");
  view.Next();
  const TBookmark at = view.GetBookmark();
  const std::string file = dir_ + "/grid.xlsx";
  std::string error;
  ASSERT_TRUE(ExportDataSetToXlsx(view, file, error)) << error;
  EXPECT_EQ(view.CompareBookmarks(view.GetBookmark(), at), 0);  // the cursor came back

  const std::string sheet = ZipEntry(file, "xl/worksheets/sheet1.xml");
  ASSERT_FALSE(sheet.empty());
  EXPECT_EQ(sheet.find("<f"), std::string::npos);
  std::map<std::string, TCell> cells = Cells(sheet);
  // Titles: the visible fields' labels; the hidden field is not written.
  EXPECT_EQ(cells["A1"].Text, "Descri\xC3\xA7\xC3\xA3o");
  EXPECT_EQ(cells["B1"].Text, Cp1252ToUtf8(view.FieldByName("VALOR")->DisplayLabel()));
  EXPECT_EQ(cells.count("E1"), 0u);

  for (const char* ref : {"A2", "A4"}) {
    SCOPED_TRACE(ref);
    EXPECT_FALSE(cells[ref].Formula);
    EXPECT_TRUE(cells[ref].Type == "inlineStr" || cells[ref].Type == "s") << cells[ref].Type;
  }
  EXPECT_EQ(cells["A2"].Text, "=1+1");
  EXPECT_EQ(cells["A4"].Text, "+SUM(A1:A2)");
  EXPECT_EQ(cells["A3"].Text, "Jo\xC3\xA3o");
  // A number is a number cell (no type attribute), a null is no cell.
  EXPECT_EQ(cells["B2"].Type, "");
  EXPECT_EQ(StrToFloat(cells["B2"].Value), 42.5);
  EXPECT_EQ(StrToFloat(cells["B4"].Value), -3);
  EXPECT_EQ(cells.count("B3"), 0u);
  EXPECT_EQ(cells["C2"].Type, "b");
  EXPECT_EQ(cells["C2"].Value, "1");
  EXPECT_EQ(cells["D2"].Type, "");
  EXPECT_EQ(StrToFloat(cells["D2"].Value), 45000);
}

// The title menu's export writes the grid's data set to the file asked for.
TEST_F(GridExport, TheGridExportsItsDataSetToTheFileAsked) {
  Open({{"TEXTO", 'A', 20}}, {{"=1+1"}});
  auto& ask = TDBGridEx::SaveDialog();
  ask = [&](const std::string& filter, const std::string& ext) {
    EXPECT_EQ(filter, "Excel (*.xlsx)|*.xlsx");
    EXPECT_EQ(ext, "xlsx");
    return dir_ + "/out";
  };
  grid->ExportToSpreadsheet();
  ask = nullptr;
  std::map<std::string, TCell> cells = Cells(ZipEntry(dir_ + "/out.xlsx", "xl/worksheets/sheet1.xml"));
  EXPECT_EQ(cells["A2"].Text, "=1+1");
  EXPECT_FALSE(cells["A2"].Formula);
}

// Under a language whose decimal separator is a comma the sheet still holds
// "11.5"; a grouped view's group rows are not records and are not written.
TEST_F(GridExport, NumbersUnderACommaLanguageAndGroupedRowsAreWrittenAsData) {
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") && !std::setlocale(LC_NUMERIC, "pt_BR.utf8"))
    GTEST_SKIP() << "the pt_BR.UTF-8 locale is not installed";
  struct TBack {
    std::string Name;
    ~TBack() { std::setlocale(LC_NUMERIC, Name.c_str()); }
  } back{before};
  Open({{"UF", 'A', 2}, {"VALOR", 'N', 15, 2}}, {{"SP", 11.5}, {"RJ", 2.25}, {"SP", 1000.75}});
  grid->ApplyGrouping({"UF"});
  ASSERT_TRUE(grid->IsGrouped());
  ASSERT_EQ(Shown({"VALOR"}).size(), 5u);  // two group rows over three records
  const std::string file = dir_ + "/grouped.xlsx";
  std::string error;
  ASSERT_TRUE(ExportDataSetToXlsx(view, file, error)) << error;
  const std::string sheet = ZipEntry(file, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(sheet.find(","), std::string::npos) << sheet;
  std::map<std::string, TCell> cells = Cells(sheet);
  std::vector<std::string> values;
  for (const char* ref : {"B2", "B3", "B4", "B5", "B6"})
    if (cells.count(ref)) values.push_back(cells[ref].Value);
  // The grouped rows' order: RJ, then SP's two; the values as the format wants them.
  EXPECT_EQ(values, (std::vector<std::string>{"2.25", "11.5", "1000.75"}));
  // The title row and the three records, nothing after them.
  EXPECT_EQ(cells["A4"].Text, "SP");
  for (const auto& [ref, cell] : cells) EXPECT_LE(std::atoi(ref.c_str() + 1), 4) << ref;
}

// The rows of the sheet's first column (the title row left out) and its titles.
std::vector<std::string> Column(std::map<std::string, TCell>& cells, char column) {
  std::vector<std::string> out;
  for (int row = 2; cells.count(column + std::to_string(row)); ++row) {
    const TCell& c = cells[column + std::to_string(row)];
    out.push_back(c.Text.empty() ? c.Value : c.Text);
  }
  return out;
}
std::vector<std::string> Titles(std::map<std::string, TCell>& cells) {
  std::vector<std::string> out;
  for (char column = 'A'; cells.count(column + std::string("1")); ++column) out.push_back(cells[column + std::string("1")].Text);
  return out;
}

// A grid grouped by state with one state's group collapsed: the export
// writes every row the footer counts (the column filter's rows, the
// collapsed group's included), by group, and the grid stays as it was.
TEST_F(GridExport, TheExportWritesEveryRowTheFooterCountsAlsoOfCollapsedGroups) {
  Open({{"UF", 'A', 2}, {"Q", 'N', 10}, {"STATUS", 'A', 10}},
       {{"SP", 1, "ok"}, {"RJ", 2, "ok"}, {"SP", 3, "ok"}, {"RJ", 4, "no"}, {"SP", 5, "ok"}, {"MG", 6, "ok"}});
  grid->SetColumnFilter("STATUS", {Variant("ok")});
  grid->ApplyGrouping({"UF"});
  ASSERT_TRUE(GoToRow({"UF", "Q"}, "[0]SP|~"));
  grid->ToggleGroupCollapse();
  const std::vector<std::string> collapsed = Shown({"UF", "Q"});
  ASSERT_EQ(collapsed, (std::vector<std::string>{"[0]MG|~", "MG|6", "[0]RJ|~", "RJ|2", "[0]SP|~"}));
  ASSERT_TRUE(GoToRow({"UF", "Q"}, "RJ|2"));
  EXPECT_EQ(grid->FooterRecordCount(), 5);
  TDBGridEx::SaveDialog() = [&](const std::string&, const std::string&) { return dir_ + "/lots.xlsx"; };
  grid->ExportToSpreadsheet();
  TDBGridEx::SaveDialog() = nullptr;
  std::map<std::string, TCell> cells = Cells(ZipEntry(dir_ + "/lots.xlsx", "xl/worksheets/sheet1.xml"));
  EXPECT_EQ(Column(cells, 'B'), (std::vector<std::string>{"6", "2", "1", "3", "5"}));
  EXPECT_EQ(Column(cells, 'A'), (std::vector<std::string>{"MG", "RJ", "SP", "SP", "SP"}));
  // The grid shows what it showed, on the row it was on.
  EXPECT_EQ(Shown({"UF", "Q"}), collapsed);
  EXPECT_EQ(view.FieldByName("Q")->AsString(), "2");
}

// "Colunas" offers the fields the user can see by their labels, ticked as
// their columns show (never the grouping's level); unticking one hides its
// column on screen and the export writes the columns shown, the grouping
// field first; ticking it again shows it.
TEST_F(GridExport, ColunasHidesAndShowsTheColumnOnScreenAndTheExportWritesWhatShows) {
  Open({{"UF", 'A', 2}, {"Q", 'N', 10}, {"STATUS", 'A', 10}}, {{"SP", 1, "ok"}, {"RJ", 2, "no"}});
  grid->ApplyGrouping({"UF"});
  view.FieldByName("STATUS")->SetDisplayLabel("Situa\xE7\xE3o");
  grid->Columns().Items(grid->Columns().IndexOfFieldName("STATUS"))->Title()->SetCaption("Situa\xE7\xE3o");
  auto entries = [&] {
    TPopupMenu::PopupHandler() = [](TPopupMenu*, int, int) {};
    grid->TitleMenu()->Popup(0, 0);
    TPopupMenu::PopupHandler() = nullptr;
    TMenuItem* columns = grid->TitleMenu()->Items()->Items(0);
    std::vector<std::string> out;
    for (int i = 0; i < columns->Count(); ++i)
      out.push_back(columns->Items(i)->Caption() + (columns->Items(i)->Checked ? " [x]" : " [ ]"));
    return out;
  };
  auto shown = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < grid->Columns().Count(); ++i)
      if (grid->Columns().Items(i)->Showing()) out.push_back(grid->Columns().Items(i)->FieldName());
    return out;
  };
  const std::string uf = view.FieldByName("UF")->DisplayLabel(), q = view.FieldByName("Q")->DisplayLabel();
  ASSERT_EQ(shown(), (std::vector<std::string>{"Q", "STATUS"}));
  EXPECT_EQ(entries(), (std::vector<std::string>{uf + " [ ]", q + " [x]", "Situa\xE7\xE3o [x]"}));
  grid->TitleMenu()->Items()->Items(0)->Items(2)->Click();  // Situação off
  EXPECT_EQ(shown(), (std::vector<std::string>{"Q"}));
  EXPECT_EQ(entries(), (std::vector<std::string>{uf + " [ ]", q + " [x]", "Situa\xE7\xE3o [ ]"}));
  TDBGridEx::SaveDialog() = [&](const std::string&, const std::string&) { return dir_ + "/shown.xlsx"; };
  grid->ExportToSpreadsheet();
  std::map<std::string, TCell> cells = Cells(ZipEntry(dir_ + "/shown.xlsx", "xl/worksheets/sheet1.xml"));
  EXPECT_EQ(Titles(cells), (std::vector<std::string>{Cp1252ToUtf8(uf), Cp1252ToUtf8(q)}));
  grid->TitleMenu()->Items()->Items(0)->Items(2)->Click();  // on again
  EXPECT_EQ(shown(), (std::vector<std::string>{"Q", "STATUS"}));
  grid->ExportToSpreadsheet();
  TDBGridEx::SaveDialog() = nullptr;
  cells = Cells(ZipEntry(dir_ + "/shown.xlsx", "xl/worksheets/sheet1.xml"));
  EXPECT_EQ(Titles(cells), (std::vector<std::string>{Cp1252ToUtf8(uf), Cp1252ToUtf8(q), "Situa\xC3\xA7\xC3\xA3o"}));
}

TEST_F(GridExport, AFileThatCannotBeWrittenIsReported) {
  Open({{"TEXTO", 'A', 20}}, {{"a"}});
  std::string error;
  EXPECT_FALSE(ExportDataSetToXlsx(view, dir_ + "/missing/grid.xlsx", error));
  EXPECT_NE(error.find(dir_ + "/missing/grid.xlsx"), std::string::npos) << error;
}

}  // namespace
