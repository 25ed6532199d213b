// The extended grid's screen (rows made by the screen, no server): a
// thousand parcels grouped by lot, filtered on their status, totalled in the
// footer; the group rows, the filter mark and the totals reach the screenshot.
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "client/common/paint/default_style.h"
#include "host/desktop/tests/run_program.h"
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

// Dark pixels in a rectangle.
int Ink(const QImage& img, int left, int top, int right, int bottom) {
  int n = 0;
  for (int y = std::max(0, top); y < std::min(bottom, img.height()); ++y)
    for (int x = std::max(0, left); x < std::min(right, img.width()); ++x) n += qGray(img.pixel(x, y)) < 110;
  return n;
}

using GridExScreen = RegistryDirTest;

TEST_F(GridExScreen, GroupRowsTheFilterMarkAndTheFooterTotalsArePainted) {
  const std::string shot = Path("w4.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "print bounds Encomendas\n";
  TRun r = RunProgram("desktop", {"--size", "700x420", "--script", QString::fromStdString(steps), "--screenshot",
                                  QString::fromStdString(shot), "_blank,TestModule.GridExScreen&LINHAS=1000"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  const std::string key = "bounds Encomendas: ";
  const size_t at = r.out.find(key);
  ASSERT_NE(at, std::string::npos) << r.out;
  int l = 0, t = 0, right = 0, b = 0;
  std::istringstream(r.out.substr(at + key.size())) >> l >> t >> right >> b;
  const QImage grid = QImage(QString::fromStdString(shot)).copy(l, t, right - l, b - t);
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
  EXPECT_GT(Ink(grid, 0, footer, 40, grid.height() - 2), 5) << "record count";
  EXPECT_GT(Ink(grid, 60, footer, grid.width() - 40, grid.height() - 2), 10) << "total of VALOR";
}

}  // namespace
