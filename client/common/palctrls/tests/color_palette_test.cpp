/*
 * Compares three views of a 256-entry palette: its text lines, its parsed entries and the list of
 * indices that keep it from being an identity palette. The palettes are changed through text
 * lines, a copy or a picture's colour table, and the views are then read back. The last test
 * covers the free functions for palette-relative colours.
 */
#include <QImage>
#include <gtest/gtest.h>

#include "client/common/palctrls/ColorPalette.h"

namespace {

TStringList Lines(const TColorPalette& p) { return p.PaletteEntries(); }

TEST(ColorPalette, ANewPaletteListsTheStaticColoursAndAGreyRamp) {
  TColorPalette palette(nullptr);
  const TStringList& lines = palette.PaletteEntries();
  ASSERT_EQ(lines.Count(), 256);
  EXPECT_EQ(lines[0], "0,0,0,0");
  EXPECT_EQ(lines[9], "166,202,240,0");
  EXPECT_EQ(lines[10], "10,10,10,4");
  EXPECT_EQ(lines[128], "128,128,128,4");
  EXPECT_EQ(lines[245], "245,245,245,4");
  EXPECT_EQ(lines[246], "255,251,240,0");
  EXPECT_EQ(lines[255], "255,255,255,0");
  // The ramp passes 192,192,192, the eighth static colour.
  EXPECT_FALSE(palette.IdentityPalette());
  EXPECT_EQ(palette.BadEntries().Count(), 1);
  EXPECT_EQ(palette.BadEntries()[0], "192");
}

TEST(ColorPalette, TextLinesSetTheFreeEntriesWithTheCurrentFlag) {
  TColorPalette palette(nullptr);
  TStringList lines = Lines(palette);
  TStringList edited;
  for (int i = 0; i < 256; ++i) edited.Add(i == 20 ? "128,0,0" : i == 192 ? "1,2,3,9,extra" : i == 0 ? "9,9,9,9" : lines[i]);
  palette.SetPalEntryFlag(pcReserved);
  palette.SetPaletteEntries(edited);
  EXPECT_EQ(palette.Entries()[20], (TPaletteEntry{128, 0, 0, 1}));
  EXPECT_EQ(palette.Entries()[192], (TPaletteEntry{1, 2, 3, 1}));  // a fourth field is ignored
  EXPECT_EQ(palette.Entries()[100], (TPaletteEntry{100, 100, 100, 1}));
  EXPECT_EQ(palette.Entries()[0], (TPaletteEntry{0, 0, 0, 0}));  // the static colours stay
  EXPECT_EQ(palette.PaletteEntries()[20], "128,0,0");             // the lines as given
  // Entry 20 repeats the static maroon.
  EXPECT_FALSE(palette.IdentityPalette());
  ASSERT_EQ(palette.BadEntries().Count(), 1);
  EXPECT_EQ(palette.BadEntries()[0], "20");

  TColorPalette copy(nullptr);
  copy.Assign(palette);
  EXPECT_EQ(copy.PalEntryFlag(), pcReserved);
  EXPECT_EQ(copy.Entries()[20], (TPaletteEntry{128, 0, 0, 1}));
}

TEST(ColorPalette, AWrongLineCountOrAFieldThatIsNoNumberLeavesTheEntries) {
  TColorPalette palette(nullptr);
  const auto before = palette.Entries();
  TStringList short_list;
  for (int i = 0; i < 255; ++i) short_list.Add("1,1,1");
  try {
    palette.SetPaletteEntries(short_list);
    FAIL() << "255 lines accepted";
  } catch (const EPalette& e) {
    EXPECT_EQ(e.Message(), "Exactly 256 entries must exist");
  }
  TStringList bad;
  for (int i = 0; i < 256; ++i) bad.Add(i == 50 ? "1,x,1" : "7,7,7");
  EXPECT_THROW(palette.SetPaletteEntries(bad), EConvertError);
  EXPECT_EQ(palette.Entries(), before);
  palette.SetPaletteEntries(TStringList());  // empty: nothing applied
  EXPECT_EQ(palette.Entries(), before);
}

TEST(ColorPalette, APicturesColourTableFillsTheFreeEntries) {
  QImage image(4, 4, QImage::Format_Indexed8);
  QList<QRgb> table;
  // Entry 10 becomes red 255 - 10 = 245, green 10, blue 7; static entry 9 ignores the table.
  for (int i = 0; i < 256; ++i) table.push_back(qRgb(255 - i, i, 7));
  image.setColorTable(table);
  TColorPalette palette(nullptr);
  palette.SetImagePalette(image);
  EXPECT_EQ(palette.Entries()[10], (TPaletteEntry{245, 10, 7, 4}));
  EXPECT_EQ(palette.Entries()[9], (TPaletteEntry{166, 202, 240, 0}));
  EXPECT_EQ(palette.PaletteEntries()[10], "245,10,7,4");
}

TEST(ColorPalette, PaletteRelativeColoursAndNoHalftonePalette) {
  // The high byte 02 marks a palette-relative colour; a system colour comes back unchanged.
  EXPECT_EQ(ColorToPaletteRGB(0x000080FF), 0x020080FF);
  EXPECT_EQ(ColorToPaletteRGB(clBtnFace), clBtnFace);
  EXPECT_EQ(ColorToRGB(ColorToPaletteRGB(0x00123456)), 0x00123456);  // drawn as the plain colour
  EXPECT_EQ(HalftonePalette(), nullptr);
}

}  // namespace
