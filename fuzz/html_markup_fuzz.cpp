// Markup of hints, captions and grid cells as the HTML renderer lays it out:
// tags, attributes, entities and placeholders, on a canvas of fixed metrics
// (no window system). Whatever the text, tokens lie inside it, rendering never
// raises, and measuring draws nothing and gives the size drawing uses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/common/controls/HtmlRenderer.h"

namespace {

// Words 6 pixels a character at any size (scaled by the font size), lines of
// the size plus a quarter.
class TFixedCanvas : public IHTMLRendererCanvas {
public:
  void SetFont(const TFont& font) override { font_ = font; }
  TFont GetFont() override { return font_; }
  void GetTextMetrics(THtmlTextMetrics& m) override {
    m.Ascent = font_.Size();
    m.Height = font_.Size() + font_.Size() / 4 + 1;
  }
  void TextExtent(std::string_view text, TPoint& size) override {
    size.X = int(text.size()) * (font_.Size() / 2 + 2);
    size.Y = font_.Size() + font_.Size() / 4 + 1;
  }
  void TextOut(int, int, std::string_view text) override { drawn += text.size(); }
  size_t drawn = 0;

private:
  TFont font_;
};

class TValues : public IHtmlValueProvider {
public:
  Variant GetValue(const std::string& name) override {
    if (name.empty()) return Variant();
    if (name[0] == 'n') return Variant(12345);
    return Variant("<b>" + name + "</b>&amp;");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int width = 20 + data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const TFont font("Tahoma", 8);
  {
    TSimpleHtmlRenderer tokens;
    tokens.SetText(text, font);
    THtmlToken t;
    bool in_tag = false;
    for (int n = 0; n < 100000 && tokens.GetToken(in_tag, t); ++n) {
      if (t.Start < 1 || t.Length < 0 || size_t(t.Start - 1) + size_t(t.Length) > text.size()) std::abort();
      if (t.Kind == htTagOpen) in_tag = true;
      if (t.Kind == htTagEnd || t.Kind == htTagClose) in_tag = false;
    }
  }
  TValues values;
  TFixedCanvas canvas;
  TRect measured{0, 0, width, 1000};
  TSimpleHtmlRenderer measuring, drawing;
  measuring.SetText(text, font);
  measuring.Render(canvas, &values, true, measured);
  if (canvas.drawn != 0) std::abort();
  TRect drawn{0, 0, width, 1000};
  drawing.SetText(text, font);
  drawing.Render(canvas, &values, false, drawn);
  if (drawn.Right != measured.Right || drawn.Bottom != measured.Bottom) std::abort();
  return 0;
}
