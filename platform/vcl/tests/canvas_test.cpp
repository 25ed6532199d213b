/*
 * Checks drawing, text measuring, fonts and colour arithmetic by painting on small white bitmaps
 * and reading the pixels back. Drawing goes through the canvas of a Surface, and that canvas is
 * released before the image is read, which the reading methods do themselves. Shape checks compare
 * the bounding box of the non-white pixels with an expected rectangle. The colour and gradient
 * tables compare exact channel values, so a change in rounding shows up at once.
 */
#include <QFontInfo>
#include <QImage>
#include <gtest/gtest.h>

#include "platform/vcl/canvas.h"
#include "testing/qt_app.h"

namespace {

// A white bitmap of w x h and what a drawing step left on it.
struct Surface {
  TBitmap bmp;
  Surface(int w, int h) : bmp(w, h) {}
  TCanvas& c() { return bmp.Canvas(); }
  TColor At(int x, int y) {
    bmp.ReleaseCanvas();
    return FromQColor(bmp.Image().pixelColor(x, y));
  }
  // Bounding box of pixels that are not white.
  TRect Ink() {
    bmp.ReleaseCanvas();
    // Starts inside out, with left and top beyond the bitmaps used here, so the first inked pixel
    // sets all four sides. With no ink it comes back unchanged, which is the value the empty
    // rectangle case expects.
    TRect r{1 << 20, 1 << 20, -1, -1};
    for (int y = 0; y < bmp.Height(); ++y)
      for (int x = 0; x < bmp.Width(); ++x)
        if (FromQColor(bmp.Image().pixelColor(x, y)) != clWhite) {
          r.Left = std::min(r.Left, x);
          r.Top = std::min(r.Top, y);
          // One past the pixel, as right and bottom are exclusive: a lone pixel at (2, 3) gives
          // {2, 3, 3, 4}.
          r.Right = std::max(r.Right, x + 1);
          r.Bottom = std::max(r.Bottom, y + 1);
        }
    return r;
  }
};

TEST(Canvas, RectanglesLeaveOutTheirRightAndBottomEdges) {
  struct Case {
    const char* what;
    void (*draw)(TCanvas&);
    TRect ink;
  };
  const Case cases[] = {
      {"FillRect", [](TCanvas& c) { c.FillRect({2, 3, 6, 7}, clRed); }, {2, 3, 6, 7}},
      {"Rectangle",
       [](TCanvas& c) {
         c.Brush().Color = clRed;
         c.Rectangle({1, 1, 5, 5});
       },
       {1, 1, 5, 5}},
      {"FrameRect",
       [](TCanvas& c) {
         c.Brush().Color = clBlue;
         c.FrameRect({0, 0, 4, 3});
       },
       {0, 0, 4, 3}},
      {"Ellipse",
       [](TCanvas& c) {
         c.Brush().Color = clBlack;
         c.Ellipse({2, 2, 8, 8});
       },
       {2, 2, 8, 8}},
      {"empty rectangle draws nothing", [](TCanvas& c) { c.FillRect({5, 5, 5, 9}, clRed); }, {1 << 20, 1 << 20, -1, -1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Surface s(12, 12);
    k.draw(s.c());
    EXPECT_EQ(s.Ink(), k.ink);
  }
  // The ink box cannot tell the outline from the filling, so single pixels are read too. {1, 1, 5,
  // 5} covers pixels 1 to 4, which puts the pen on (1, 1) and (4, 4).
  Surface s(8, 8);
  s.c().Brush().Color = clRed;
  s.c().Rectangle({1, 1, 5, 5});
  EXPECT_EQ(s.At(1, 1), clBlack);  // pen outline
  EXPECT_EQ(s.At(4, 4), clBlack);
  EXPECT_EQ(s.At(2, 2), clRed);    // brush inside
  EXPECT_EQ(s.At(3, 3), clRed);
}

TEST(Canvas, LinesStopBeforeTheirEndPoint) {
  Surface s(8, 8);
  s.c().MoveTo(0, 0);
  s.c().LineTo(5, 0);
  s.c().MoveTo(0, 2);
  s.c().LineTo(3, 5);
  EXPECT_EQ(s.At(4, 0), clBlack);
  EXPECT_EQ(s.At(5, 0), clWhite);
  EXPECT_EQ(s.At(2, 4), clBlack);
  EXPECT_EQ(s.At(3, 5), clWhite);
}

TEST(Canvas, TextStartsAtItsTopLeftAndFillsItsCellWithTheBrush) {
  Surface s(120, 60);
  TCanvas& c = s.c();
  c.Font() = TFont("Tahoma", 8, clBlack);
  // With a clear brush only the glyphs leave ink, so their box can be tested against the text
  // position; up to two pixels of side bearing are allowed on the left.
  c.Brush().Style = bsClear;
  int height = c.TextHeight("Hg");
  c.TextOut(10, 20, "Hg");
  TRect ink = s.Ink();  // the canvas ends here
  EXPECT_GE(ink.Left, 10);
  EXPECT_LE(ink.Left, 12);
  EXPECT_GE(ink.Top, 20);
  EXPECT_LE(ink.Bottom, 20 + height);

  Surface opaque(120, 60);
  opaque.c().Font() = TFont("Tahoma", 8, clBlack);
  // Now the brush paints the whole cell, so the ink must match the measured width and height to
  // the pixel.
  opaque.c().Brush().Color = clYellow;
  int w = opaque.c().TextWidth("Hg"), h = opaque.c().TextHeight("Hg");
  opaque.c().TextOut(10, 20, "Hg");
  EXPECT_EQ(opaque.Ink(), (TRect{10, 20, 10 + w, 20 + h}));
}

TEST(Canvas, DrawTextMeasuresAndAligns) {
  Surface s(200, 40);
  TCanvas& c = s.c();
  c.Font() = TFont("Tahoma", 8, clBlack);
  TRect calc{5, 5, 5, 5};
  int h = c.DrawText("&Salvar", calc, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(h, c.TextHeight("Salvar"));
  EXPECT_EQ(calc.Right - calc.Left, c.TextWidth("Salvar"));  // the mark takes no room
  TRect noprefix{5, 5, 5, 5};
  c.DrawText("&Salvar", noprefix, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
  EXPECT_EQ(noprefix.Width(), c.TextWidth("&Salvar"));
  TRect right{0, 0, 200, 40};
  c.DrawText("ok", right, DT_SINGLELINE | DT_RIGHT | DT_VCENTER);
  // Also shows that the two measuring calls drew nothing: text at x 5 would pull the left edge of
  // the ink below 150.
  TRect ink = s.Ink();
  EXPECT_LE(ink.Right, 200);
  EXPECT_GT(ink.Left, 150);
  EXPECT_GT(ink.Top, 5);
}

TEST(Canvas, ViewportOriginAndSavedStates) {
  Surface s(20, 20);
  TCanvas& c = s.c();
  int saved = c.SaveDC();
  c.SetViewportOrg(5, 6);
  c.IntersectClipRect({0, 0, 3, 3});
  c.Brush().Color = clRed;
  // The fill asks for 10 x 10 but is clipped to 3 x 3 in shifted coordinates, which is {5, 6, 8,
  // 9} on the bitmap.
  c.FillRect({0, 0, 10, 10});
  EXPECT_EQ(c.Pixel(0, 0), clRed);  // pixels read in the shifted coordinates
  c.RestoreDC(saved);
  EXPECT_EQ(c.ViewportOrg().X, 0);
  EXPECT_EQ(c.Brush().Color, clWhite);
  EXPECT_EQ(s.Ink(), (TRect{5, 6, 8, 9}));
}

TEST(Canvas, WindowsFacesDrawWithDejaVuAtPixelSizes) {
  struct Case {
    const char* face;
    int size;
    int pixels;
    const char* family;
  } cases[] = {{"Tahoma", 8, 11, "DejaVu Sans"},
               {"Segoe UI", 9, 12, "DejaVu Sans"},
               {"MS Sans Serif", 10, 13, "DejaVu Sans"},
               {"Courier New", 10, 13, "DejaVu Sans Mono"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.face);
    TFont f(k.face, k.size);
    QFont q = f.ToQFont();
    // Points turn into pixels at 96 per inch: 8 * 96 / 72 = 10.67 gives 11, and 10 points give
    // 13.33, so 13.
    EXPECT_EQ(q.pixelSize(), k.pixels);
    // QFontInfo tells the font really matched, not the one asked for, so the DejaVu fonts must be
    // installed for this to pass.
    EXPECT_EQ(QFontInfo(q).family(), QString::fromLatin1(k.family));
    EXPECT_EQ(f.Height(), -k.pixels);
  }
  TFont f;
  f.SetHeight(-11);
  EXPECT_EQ(f.Size(), 8);
}

// Channels: c + round((255 - c) * P / 100), c - round(c * P / 100),
// c1 + round((c2 - c1) * P / 100); halves go to the even integer and every
// channel stays within 0..255.
TEST(ColorArithmetic, Table) {
  // Halves going down to an even number tell this rounding from the usual one: 5 darkened by 50
  // loses 2.5, rounded to 2, and stays at 3 where rounding up would give 2.
  struct Case {
    const char* what;
    TColor got, want;
  } cases[] = {
      {"lighten 0 by 50: 127.5 -> 128", LightenColor(RGB(0, 1, 253), 50), RGB(128, 128, 254)},
      {"lighten 253 by 25: 0.5 -> 0", LightenColor(RGB(253, 253, 253), 25), RGB(253, 253, 253)},
      {"lighten 251 by 25: 1 exact", LightenColor(RGB(251, 0, 0), 25), RGB(252, 64, 64)},
      {"darken 5 and 7 by 50: 2.5 -> 2, 3.5 -> 4", DarkenColor(RGB(5, 7, 200), 50), RGB(3, 3, 100)},
      {"darken 100 is black", DarkenColor(RGB(12, 200, 255), 100), clBlack},
      {"lighten 100 is white", LightenColor(RGB(12, 200, 0), 100), clWhite},
      {"blend 0 is the first", BlendColors(RGB(1, 2, 3), RGB(200, 100, 50), 0), RGB(1, 2, 3)},
      {"blend 100 is the second", BlendColors(RGB(1, 2, 3), RGB(200, 100, 50), 100), RGB(200, 100, 50)},
      {"blend 0..255 at 50: 127.5 -> 128; 255..0: -127.5 -> -128", BlendColors(RGB(0, 255, 10), RGB(255, 0, 20), 50),
       RGB(128, 127, 15)},
      {"lighten clBtnFace by 40 uses its RGB", LightenColor(clBtnFace, 40), RGB(246, 246, 246)},
      {"darken a system colour gives a plain colour", DarkenColor(clWindow, 10), RGB(229, 229, 229)},
      {"lighten past 100 clamps at 255", LightenColor(RGB(100, 0, 255), 150), RGB(255, 255, 255)},
      {"lighten below 0 clamps at 0", LightenColor(RGB(100, 0, 255), -100), RGB(0, 0, 255)},
      {"darken below 0 clamps at 255", DarkenColor(RGB(200, 0, 100), -50), RGB(255, 0, 150)},
      {"blend past 100 clamps", BlendColors(RGB(0, 255, 0), RGB(200, 0, 0), 200), RGB(255, 0, 0)},
  };
  for (const Case& k : cases) EXPECT_EQ(k.got, k.want) << k.what;
}

// Row i of a gradient `extent` long: c1 + (c2 - c1) * i / extent, rounded
// with halves to even.
TEST(Gradient, RowsFollowTheFormula) {
  // The last row stops short of c2, since i ends at extent - 1: 0 to 255 over 4 rows gives 0,
  // 63.75, 127.5 and 191.25, rounded to 0, 64, 128 and 191. Plain hex colours hold blue in the
  // high byte and red in the low one, so 0xFFE7D6 has red 0xD6.
  struct Case {
    TColor c1, c2;
    int extent;
    std::vector<TColor> rows;
  } cases[] = {
      {RGB(0, 0, 0), RGB(255, 0, 0), 4, {RGB(0, 0, 0), RGB(64, 0, 0), RGB(128, 0, 0), RGB(191, 0, 0)}},
      {RGB(0, 10, 0), RGB(0, 0, 0), 4, {RGB(0, 10, 0), RGB(0, 8, 0), RGB(0, 5, 0), RGB(0, 2, 0)}},
      {RGB(0, 0, 0), RGB(0, 0, 10), 4, {RGB(0, 0, 0), RGB(0, 0, 2), RGB(0, 0, 5), RGB(0, 0, 8)}},
      {0xFFE7D6, DarkenColor(0xFFE7D6, 15), 5,
       {0xFFE7D6, RGB(0xD6 - 6, 0xE7 - 7, 0xFF - 8), RGB(0xD6 - 13, 0xE7 - 14, 0xFF - 15),
        RGB(0xD6 - 19, 0xE7 - 21, 0xFF - 23), RGB(0xD6 - 26, 0xE7 - 28, 0xFF - 30)}},
  };
  for (const Case& k : cases) {
    Surface s(3, k.extent);
    GradientFillRect(s.c(), k.c1, k.c2, false, {0, 0, 3, k.extent});
    for (int i = 0; i < k.extent; ++i) {
      EXPECT_EQ(GradientColor(k.c1, k.c2, i, k.extent), k.rows[i]) << "row " << i;
      EXPECT_EQ(s.At(0, i), k.rows[i]) << "row " << i;
      EXPECT_EQ(s.At(2, i), k.rows[i]) << "row " << i;
    }
  }
  // One pixel wide, horizontal: a single column of the first colour.
  Surface one(3, 3);
  // Over an extent of 1 the formula has just i = 0, which is c1; the columns beside the rectangle
  // must stay white.
  GradientFillRect(one.c(), clRed, clBlue, true, {1, 0, 2, 3});
  EXPECT_EQ(one.At(1, 2), clRed);
  EXPECT_EQ(one.At(0, 2), clWhite);
  EXPECT_EQ(one.At(2, 2), clWhite);
}

}  // namespace
