/*
 * Runs markup through TSimpleHtmlRenderer and checks where words land, which font they carry and
 * what rectangle comes back. SetText takes the markup and base font; Render then draws on a canvas
 * or, when told to measure, changes only the rectangle. Most cases use a recording canvas with
 * fixed metrics, so positions can be worked out by hand; the last one draws on a real image and
 * checks only bounds, since its glyph widths depend on the installed fonts.
 */
#include <gtest/gtest.h>

#include "client/common/controls/HtmlRenderer.h"
#include "testing/qt_app.h"

namespace {
// Fixed metrics: 6 pixels a character (7 in bold), two pixels of height a
// point, ascent three less; every word drawn is recorded.
class TRecordingCanvas : public IHTMLRendererCanvas {
public:
  struct TWord {
    int X, Y;
    std::string Text;
    TFont Font;
  };
  void SetFont(const TFont& f) override { font = f; }
  TFont GetFont() override { return font; }
  // At 8 points this gives a height of 16 and an ascent of 13; at 16 points, 32 and 29. Words of
  // both sizes on one line share the baseline at 29, so the smaller one starts at 29 - 13 = 16.
  void GetTextMetrics(THtmlTextMetrics& m) override {
    m.Height = font.Size() * 2;
    m.Ascent = m.Height - 3;
  }
  void TextExtent(std::string_view text, TPoint& size) override {
    size.X = static_cast<int>(text.size()) * ((font.Style() & fsBold) ? 7 : 6);
    size.Y = font.Size() * 2;
  }
  // The font is copied with the word, since the renderer changes it between words and the tests
  // look at it afterwards.
  void TextOut(int x, int y, std::string_view text) override { words.push_back({x, y, std::string(text), font}); }
  std::string Layout() const {
    std::string s;
    for (const auto& w : words) s += "[" + w.Text + "@" + std::to_string(w.X) + "," + std::to_string(w.Y) + "]";
    return s;
  }
  TFont font;
  std::vector<TWord> words;
};

class TValues : public IHtmlValueProvider {
public:
  // The value of a holds its own placeholder and that of b holds tags, so a renderer that expanded
  // or parsed values again would show up in the layout. Other names give an empty Variant.
  Variant GetValue(const std::string& name) override {
    if (name == "a") return Variant(std::string("x ${a}"));
    if (name == "b") return Variant(std::string("<b>y</b>"));
    if (name == "n") return Variant(int32_t(42));
    return Variant();
  }
};

struct RenderCase {
  const char* What;
  const char* Text;
  int Width;
  const char* Words;  // [text@x,y] in drawing order
  TRect Rect;         // after rendering from (0, 0, Width, 1000)
};

// Positions follow from 6 pixels a character. In a width of 40, aaa and the space reach 24 and bbb
// would end at 42, so the line breaks before the space. A centred ab of 12 pixels in 100 starts at
// (100 - 12) / 2 = 44. The first tab after b, which ends at 54, goes to 96 and the next to 144.
TEST(HtmlRenderer, LayoutTable) {
  // Base font 8 pt: words 16 pixels high, ascent 13.
  const RenderCase cases[] = {
      {"entities between letters stay in one word; a space is a token", "a&amp;b c&lt;d&gt;", 200,
       "[a&b@0,0][ @18,0][c<d>@24,0]", {0, 0, 48, 16}},
      {"decimal reference, hexadecimal one, unknown entity lower-cased", "&#65;&#x41;&NBSP;", 200,
       "[A &nbsp;@0,0]", {0, 0, 48, 16}},
      {"a reference above 255 draws a question mark", "&#8364;", 200, "[?@0,0]", {0, 0, 6, 16}},
      {"an ampersand without a semicolon takes the rest", "a&b c", 200, "[a&b c@0,0]", {0, 0, 30, 16}},
      {"two spaces take two space widths", "a  b", 200, "[a@0,0][ @6,0][ @12,0][b@18,0]", {0, 0, 24, 16}},
      {"a broken line keeps the space before the word", "aaa bbb", 40, "[aaa@0,0][ @0,16][bbb@6,16]",
       {0, 0, 24, 32}},
      {"a word wider than the rectangle stays on its line", "abcdefghij", 20, "[abcdefghij@0,0]",
       {0, 0, 20, 16}},
      {"br ends the line; an empty line takes the height of Ag", "ab<br>abcd<br><br>x", 1000,
       "[ab@0,0][abcd@0,16][x@0,48]", {0, 0, 24, 64}},
      {"right aligned paragraph", "<p align=\"right\">ab", 100, "[ab@88,0]", {0, 0, 100, 16}},
      {"centred paragraph", "<P ALIGN=\"Center\">ab", 100, "[ab@44,0]", {0, 0, 56, 16}},
      {"tab stops every 48 pixels", "a<tab>b<tab><tab>c", 1000, "[a@0,0][b@48,0][c@144,0]", {0, 0, 150, 16}},
      {"unknown tags are skipped with their attributes", "<span class=\"x\">a</span>", 100, "[a@0,0]",
       {0, 0, 6, 16}},
      {"larger words share the baseline", "a<font size=\"16\">B</font>", 100, "[a@0,16][B@6,0]",
       {0, 0, 12, 32}},
      {"an unterminated attribute value ends the text", "ab<font face=\"Arial", 100, "[ab@0,0]", {0, 0, 12, 16}},
      {"an attribute without quotes is ignored", "<font size=20>ab", 100, "[ab@0,0]", {0, 0, 12, 16}},
  };
  for (const auto& c : cases) {
    TRecordingCanvas canvas;
    TSimpleHtmlRenderer r;
    r.SetText(c.Text, TFont("Tahoma", 8));
    TRect rect{0, 0, c.Width, 1000};
    r.Render(canvas, nullptr, false, rect);
    EXPECT_EQ(canvas.Layout(), c.Words) << c.What;
    EXPECT_EQ(rect, c.Rect) << c.What << ": " << rect.Right << "x" << rect.Bottom;
  }
}

TEST(HtmlRenderer, MeasuringDrawsNothingAndGivesTheSameRect) {
  TRecordingCanvas canvas;
  TSimpleHtmlRenderer r;
  r.SetText("aaa bbb<br>cc", TFont("Tahoma", 8));
  TRect rect{10, 5, 1000, 1000};
  r.Render(canvas, nullptr, true, rect);
  EXPECT_TRUE(canvas.words.empty());
  // Seven characters take 42 pixels, so Right is 10 + 42; two lines of 16 make Bottom 5 + 32.
  EXPECT_EQ(rect, (TRect{10, 5, 52, 37}));
}

TEST(HtmlRenderer, FontTagsChangeAndRestoreTheFont) {
  TRecordingCanvas canvas;
  TSimpleHtmlRenderer r;
  r.SetText("</b>a<b>b<i>c</i></b><font color=\"#FF8000\" face=\"Arial\">d</font><font color=\"F00\">e</font>"
            "<font size=\"500\">f</font><font size=\"0\">g</font><font size=\"abc\">h</font>"
            "<font color=\"zzzzzz\">i</font><font color=\"zz\">j",
            TFont("Tahoma", 10, clBlack));
  TRect rect{0, 0, 10000, 1000};
  r.Render(canvas, nullptr, false, rect);
  // Stops here on a wrong count, because at() below gives a default font for a letter it cannot
  // find.
  ASSERT_EQ(canvas.words.size(), 10u);
  auto at = [&](char ch) {
    for (const auto& w : canvas.words)
      if (w.Text == std::string(1, ch)) return w.Font;
    return TFont();
  };
  EXPECT_EQ(at('a').Style(), 0);  // a closing bold with none open changes nothing
  EXPECT_EQ(at('b').Style(), fsBold);
  EXPECT_EQ(at('c').Style(), fsBold | fsItalic);
  EXPECT_EQ(at('d').Color(), RGB(0xFF, 0x80, 0x00));
  EXPECT_EQ(at('d').Name(), "Arial");
  EXPECT_EQ(at('e').Color(), clBlack);  // three digits: unchanged
  // Sizes are held between 1 and 72; one that is no number gives 8, not the base size of 10.
  EXPECT_EQ(at('f').Size(), 72);
  EXPECT_EQ(at('g').Size(), 1);
  EXPECT_EQ(at('h').Size(), 8);
  EXPECT_EQ(at('i').Color(), clBlack);  // not hexadecimal: ignored, nothing raised
  EXPECT_EQ(at('j').Color(), clBlack);
  EXPECT_EQ(canvas.font.Name(), "Tahoma");  // the font in effect at the end stays
}

TEST(HtmlRenderer, PlaceholderValuesAreDrawnAsPlainWords) {
  TValues values;
  TRecordingCanvas c2;
  TSimpleHtmlRenderer r2;
  r2.SetText("${a} ${b} ${n}", TFont("Tahoma", 8));
  TRect rect{0, 0, 1000, 1000};
  r2.Render(c2, &values, false, rect);
  // The value of a splits at its space, and the placeholder inside it stays as text. The eight
  // characters of b's value run from 42 to 90 at the plain 6 pixels each.
  EXPECT_EQ(c2.Layout(), "[x@0,0][ @6,0][${a}@12,0][ @36,0][<b>y</b>@42,0][ @90,0][42@96,0]");
  for (const auto& w : c2.words) EXPECT_EQ(w.Font.Style(), 0) << w.Text;
}

TEST(HtmlRenderer, DrawsOnThePlatformCanvasWithoutRaising) {
  QImage image(200, 60, QImage::Format_ARGB32);
  image.fill(Qt::white);
  TCanvas canvas(&image);
  canvas.Brush().Style = bsClear;
  TRect rect{0, 0, 200, 60};
  DrawHtmlText(canvas, "<b>Aviso</b> <font color=\"zz\">texto &#9999; <font face=\"x", TFont("Tahoma", 8), false, rect);
  EXPECT_GT(rect.Bottom, 0);
  EXPECT_LT(rect.Right, 200);
  TRect calc{0, 0, 200, 60};
  DrawHtmlText(canvas, "<b>Aviso</b> <font color=\"zz\">texto &#9999; <font face=\"x", TFont("Tahoma", 8), true, calc);
  // Measuring must give the same rectangle as drawing did.
  EXPECT_EQ(calc, rect);
}
}  // namespace
