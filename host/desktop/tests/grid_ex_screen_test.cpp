// The extended grid's screen (rows made by the screen, no server): a
// thousand parcels grouped by lot, filtered on their status, totalled in the
// footer; the group rows, the filter mark and the totals reach the screenshot.
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>
#include <zip.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/common/paint/default_style.h"
#include "host/desktop/tests/run_program.h"
#include "host/desktop/tests/screen_pictures.h"
#include "platform/xml/xml_dom.h"
#include "testing/temp_dir.h"

namespace {

QRgb Rgb(TColor c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Pixels of one colour in a band of rows.
int Count(const QImage& img, int top, int bottom, QRgb color) {
  int n = 0;
  for (int y = std::max(0, top); y < std::min(bottom, img.height()); ++y)
    for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF);
  return n;
}

// The grid of the screen with `rows` parcels, cut from the screenshot where
// "print bounds" said it is; a null picture (and a failure) when the run failed.
QImage GridShot(const std::string& shot, const std::string& steps, int rows) {
  std::ofstream(steps) << "print bounds Encomendas\n";
  TRun r = RunProgram("desktop", {"--size", "700x420", "--script", QString::fromStdString(steps), "--screenshot",
                                  QString::fromStdString(shot),
                                  QString("_blank,TestModule.GridExScreen&LINHAS=%1").arg(rows)});
  EXPECT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  const std::string key = "bounds Encomendas: ";
  const size_t at = r.out.find(key);
  EXPECT_NE(at, std::string::npos) << r.out;
  if (r.rc != 0 || at == std::string::npos) return {};
  int l = 0, t = 0, right = 0, b = 0;
  std::istringstream(r.out.substr(at + key.size())) >> l >> t >> right >> b;
  return QImage(QString::fromStdString(shot)).copy(l, t, right - l, b - t);
}

using GridExScreen = RegistryDirTest;

TEST_F(GridExScreen, GroupRowsTheFilterMarkAndTheFooterTotalsArePainted) {
  const QImage grid = GridShot(Path("w4.png"), Path("steps.txt"), 1000);
  ASSERT_FALSE(grid.isNull());
  const TStyleColors colors;

  // Group rows: bands across the columns in the group colour, one per lot shown.
  const QRgb group = Rgb(LightenColor(colors.Header, 30));
  int bands = 0;
  bool in_band = false;
  for (int y = 0; y < grid.height(); ++y) {
    const bool row = Count(grid, y, y + 1, group) > 150;
    bands += row && !in_band;
    in_band = row;
  }
  EXPECT_GE(bands, 2) << "group rows";

  // The filter mark: the funnel of the filtered column's drop button, in the
  // title row only.
  const int title = 24;
  EXPECT_GT(Count(grid, 0, title, Rgb(colors.Link)), 6) << "filter mark";
  EXPECT_EQ(Count(grid, title, grid.height(), Rgb(colors.Link)), 0);

  // The footer: the record count at its left and the total of VALOR (the
  // last column) further right, short of the scroll bar.
  const int footer = grid.height() - 24;
  EXPECT_GT(InkIn(grid, 0, footer, 40, grid.height() - 2), 5) << "record count";
  EXPECT_GT(InkIn(grid, 60, footer, grid.width() - 40, grid.height() - 2), 10) << "total of VALOR";
}

// Runs of columns with ink in a band of rows, split where at least `gap`
// columns stay blank: the words written there, as (first x, last x).
std::vector<std::pair<int, int>> Words(const QImage& img, int top, int bottom, int gap) {
  std::vector<std::pair<int, int>> words;
  int blank = gap;
  for (int x = 0; x < img.width(); ++x) {
    const bool ink = InkIn(img, x, top, x + 1, bottom) > 0;
    if (ink && blank >= gap) words.push_back({x, x});
    if (ink) words.back().second = x, blank = 0;
    else ++blank;
  }
  return words;
}

// The grid screens under pt_BR, the desktop talking to the application server.
class GridScreens : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("LANG", "pt_BR.UTF-8", 1);
    setenv("LC_ALL", "pt_BR.UTF-8", 1);
    StartAppServe(server_, Path("erp.db"), Path("credential"), Path("hive"));
  }
  void TearDown() override {
    StopProgram(server_);
    unsetenv("ORV_REGISTRY_DIR");
    unsetenv("LC_ALL");
    unsetenv("LANG");
    TempDirTest::TearDown();
  }
  QProcess server_;
};

// A hundred thousand parcels: the footer's record count, the total of CODIGO
// beside it and the total of VALOR ("R$ ...") each show whole, none running
// into the next.
TEST_F(GridScreens, TheRecordCountAndTheTotalsFitTheirFooterCells) {
  const char* keep = std::getenv("ORV_KEEP_SCREENSHOT");  // where to leave the picture for a look
  const QImage grid = GridShot(keep ? keep : Path("footer.png"), Path("steps.txt"), 100000);
  ASSERT_FALSE(grid.isNull());
  // The band's words, short of the vertical scroll bar: "66667", "3333400000",
  // "R$" and "5.466.490,00". The count once ran into the total beside it (one
  // word), and the left of the currency total was cut off ("R$" lost).
  const std::vector<std::pair<int, int>> words = Words(grid.copy(0, 0, grid.width() - 20, grid.height()),
                                                       grid.height() - 20, grid.height() - 4, 5);
  std::string seen;
  for (auto [from, to] : words) seen += " " + std::to_string(from) + "-" + std::to_string(to);
  ASSERT_EQ(words.size(), 4u) << seen;
  EXPECT_LT(words[0].first, 8) << seen;  // the count stays at the band's left
  EXPECT_LT(words[0].second - words[0].first, words[1].second - words[1].first) << seen;
  EXPECT_LT(words[2].second - words[2].first, words[3].second - words[3].first) << seen;
}

// The rows of the first sheet of an .xlsx file, each as its cells' texts or values.
std::vector<std::vector<std::string>> SheetRows(const std::string& file) {
  std::vector<std::vector<std::string>> rows;
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (!z) return rows;
  std::string sheet;
  zip_stat_t st;
  if (zip_stat(z, "xl/worksheets/sheet1.xml", 0, &st) == 0)
    if (zip_file_t* f = zip_fopen(z, "xl/worksheets/sheet1.xml", 0)) {
      sheet.resize(st.size);
      sheet.resize(size_t(std::max<zip_int64_t>(zip_fread(f, sheet.data(), st.size), 0)));
      zip_fclose(f);
    }
  zip_close(z);
  if (sheet.empty()) return rows;
  TXmlDocument doc = TXmlDocument::Parse(sheet);
  for (const TXmlElement& row : doc.Root().Element("sheetData").Elements()) {
    rows.emplace_back();
    for (const TXmlElement& c : row.Elements()) {
      if (TXmlElement is = c.Element("is")) rows.back().push_back(is.Text());
      else if (TXmlElement v = c.Element("v")) rows.back().push_back(v.Text());
    }
  }
  return rows;
}

// The x of the vertical lines in one pixel row of the grid's cells (the
// first `width` pixels): where a pixel is neither the cells' ground nor ink.
std::vector<int> Lines(const QImage& img, int y, int width, QRgb ground) {
  std::vector<int> xs;
  for (int x = 2; x < width; ++x) {
    const QRgb p = img.pixel(x, y);
    if ((p & 0xFFFFFF) != (ground & 0xFFFFFF) && qGray(p) > 150) xs.push_back(x);
  }
  return xs;
}

// The group rows' bands: (top, bottom) of each run of rows in the group colour.
std::vector<std::pair<int, int>> GroupBands(const QImage& grid, QRgb group) {
  std::vector<std::pair<int, int>> bands;
  bool in_band = false;
  for (int y = 0; y < grid.height(); ++y) {
    const bool row = Count(grid, y, y + 1, group) > 150;
    if (row && !in_band) bands.push_back({y, y});
    if (row) bands.back().second = y;
    in_band = row;
  }
  return bands;
}

// Sixteen parcels in two lots, as a clerk works them: lot 1 collapsed, "Uf"
// unticked under "Colunas", then "Exportar Excel" to a file chosen in the save
// dialog. The file holds every record the footer counts (lot 1's too: a
// collapsed group is a way of looking, not a filter), with the columns the
// screen shows; the "Uf" column left the screen; the collapsed group's box
// shows a plus where the open one shows a minus; the empty cells below the
// rows keep the rows' column lines, down to the footer.
TEST_F(GridScreens, CollapsedLotsAreExportedWithTheColumnsShownAndTheGridLooksAsItIs) {
  const char* keep = std::getenv("ORV_KEEP_SCREENSHOTS");  // a folder to leave the pictures in for a look
  const std::string folder = keep ? keep : Path(""), steps = Path("steps.txt"), file = Path("lotes.xlsx");
  const std::string open = folder + "/gridex-open.png", after = folder + "/gridex-after.png";
  std::ofstream(steps) << "screenshot " << open << "\n"
                          "click 15 45\n"
                          "menu 100 20\n"
                          "pick Colunas\n"
                          "pick Uf\n"
                          "wait 50\n"
                          "menu 100 20\n"
                          "pick Exportar Excel\n"
                          "wait 200\n"
                          "type " << file << "\n"
                          "key Return\n"
                          "wait 200\n"
                          "print bounds Encomendas\n";
  TRun r = RunProgram("desktop", {"--size", "700x420", "--script", QString::fromStdString(steps), "--screenshot",
                                  QString::fromStdString(after), "_blank,TestModule.GridExScreen&LINHAS=16"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;

  // The file: the title row, then the eleven parcels "Postado" or "Entregue"
  // of both lots (the footer's 11), lot 1's five first; no "Uf".
  const auto rows = SheetRows(file);
  ASSERT_EQ(rows.size(), 12u) << "title row and 11 records";
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Lote", "Codigo", "Status", "Valor"}));
  std::vector<std::string> codes;
  for (size_t i = 1; i < rows.size(); ++i) codes.push_back(rows[i].size() > 1 ? rows[i][0] + "/" + rows[i][1] : "?");
  EXPECT_EQ(codes, (std::vector<std::string>{"1/1", "1/3", "1/4", "1/6", "1/7", "2/9", "2/10", "2/12", "2/13", "2/15",
                                             "2/16"}));

  int at[4];
  ASSERT_TRUE(PrintedBounds(r.out, "Encomendas", at)) << r.out;
  const QImage before = QImage(QString::fromStdString(open)).copy(at[0], at[1], at[2] - at[0], at[3] - at[1]);
  const QImage grid = QImage(QString::fromStdString(after)).copy(at[0], at[1], at[2] - at[0], at[3] - at[1]);
  ASSERT_FALSE(before.isNull());
  ASSERT_FALSE(grid.isNull());
  const TStyleColors colors;
  const QRgb ground = qRgb(255, 255, 255);  // the cells' ground (the window colour)

  // The two group rows' boxes: lot 1's (collapsed) is not lot 2's (open);
  // lot 2's is what both showed before.
  const auto bands = GroupBands(grid, Rgb(LightenColor(colors.Header, 30)));
  ASSERT_EQ(bands.size(), 2u);
  auto box = [](const QImage& img, std::pair<int, int> band) {
    const int mid = (band.first + band.second) / 2;
    return img.copy(1, mid - 6, 14, 13);
  };
  const auto bands_before = GroupBands(before, Rgb(LightenColor(colors.Header, 30)));
  ASSERT_EQ(bands_before.size(), 2u);
  EXPECT_EQ(box(grid, bands[1]), box(before, bands_before[1])) << "the open group's box";
  EXPECT_NE(box(grid, bands[0]), box(grid, bands[1])) << "a collapsed group looks collapsed";

  // The column lines: those of a data row (lot 2's second) go on in the empty
  // cells below the rows, the same x, down to the footer; before collapsing,
  // the strip under the last row (less than a row) is painted as well.
  const int footer_top = grid.height() - 1 - 24;
  const std::vector<int> in_row = Lines(grid, bands[1].second + 24 + 4, 300, ground);
  // "Uf" left the screen: a column line fewer than before.
  ASSERT_EQ(in_row.size() + 1, Lines(before, bands_before[1].second + 24 + 4, 300, ground).size());
  for (int y : {footer_top - 30, footer_top - 3}) EXPECT_EQ(Lines(grid, y, 300, ground), in_row) << "y " << y;
  EXPECT_EQ(Lines(before, footer_top - 3, 330, ground), Lines(before, bands_before[1].second + 24 + 4, 330, ground))
      << "the strip above the footer";
}

// The grid frame's strip of the customers' products, expanded by a double
// click: the nested rows (codes 1001 to 1003, "Caixa P" ...) are written across
// a nested grid as wide as its columns, where a 20-pixel strip once showed a
// sliver.
TEST_F(GridScreens, AnExpandedStripShowsTheNestedRowsReadably) {
  const char* keep = std::getenv("ORV_KEEP_SCREENSHOT");
  const std::string shot = keep ? keep : Path("frame.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "print bounds PRODUTOS\ndblclick PRODUTOS\nwait 100\nprint bounds PRODUTOS\n";
  TRun r = RunProgram("desktop", {"--size", "700x420", "--script", QString::fromStdString(steps), "--screenshot",
                                  QString::fromStdString(shot), "_blank,TestModule.GridFrameScreen&CLIENTES=3"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  // The strip's bounds collapsed, then expanded.
  std::vector<std::array<int, 4>> bounds;
  for (size_t at = r.out.find("bounds PRODUTOS: "); at != std::string::npos;
       at = r.out.find("bounds PRODUTOS: ", at + 1)) {
    std::array<int, 4> b{};
    std::istringstream(r.out.substr(at + 17)) >> b[0] >> b[1] >> b[2] >> b[3];
    bounds.push_back(b);
  }
  ASSERT_EQ(bounds.size(), 2u) << r.out;
  EXPECT_EQ(bounds[0][2] - bounds[0][0], 20);
  const auto [l, t, right, b] = bounds[1];
  const QImage strip = QImage(QString::fromStdString(shot)).copy(l, t, right - l, b - t);
  ASSERT_FALSE(strip.isNull());
  // The nested title and its three rows lie below the strip's caption band:
  // the words of a row run far across it (code right-aligned, then the name).
  const std::vector<std::pair<int, int>> words = Words(strip, 50, 70, 6);
  std::string seen;
  for (auto [from, to] : words) seen += " " + std::to_string(from) + "-" + std::to_string(to);
  ASSERT_GE(words.size(), 2u) << seen;
  EXPECT_GT(words.back().first - words.front().first, 40) << seen;
  EXPECT_GT(InkIn(strip, 0, 50, strip.width(), 120), 150) << "the nested rows' text";
}

}  // namespace
