#pragma once
// Hints, captions and grid cells may carry a small subset of HTML: <b>, <i>,
// <u>, <font face color size>, <br>, <p align>, <tab>, &amp; &lt; &gt;, &#N;
// and placeholders ("${name}") a caller fills in. The renderer lays such text
// out word by word into a rectangle, draws it (or only measures it) and
// reports the size it used.
//
// Bad markup never raises: drawing and measuring run inside paint events,
// where an exception would end the program. What was read is drawn; an
// unterminated attribute ends the text, a value that is not a colour or a
// number is ignored, sizes stay within 1..72 points, and "&#N;" above 255
// draws "?". Placeholder values are drawn as plain words, never as markup.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/variant.h"
#include "platform/vcl/canvas.h"

enum THtmlTokenKind : uint8_t {
  htTagOpen = 1,   // "<" and a tag name
  htTagEnd = 2,    // ">"
  htTagClose = 3,  // "</name>" or "/>" (empty text)
  htAttrName = 4,
  htAttrValue = 5,
  htText = 6,  // one word, or one space
};

struct THtmlToken {
  int Start = 0;  // 1-based position in the source
  int Length = 0;
  THtmlTokenKind Kind = htText;
  std::string Text;
};

struct THtmlTextMetrics {
  int Ascent = 0;
  int Height = 0;
};

// What the renderer draws on.
class IHTMLRendererCanvas {
public:
  virtual ~IHTMLRendererCanvas() = default;
  virtual void SetFont(const TFont& font) = 0;
  virtual TFont GetFont() = 0;
  virtual void GetTextMetrics(THtmlTextMetrics& metrics) = 0;
  virtual void TextExtent(std::string_view text, TPoint& size) = 0;
  virtual void TextOut(int x, int y, std::string_view text) = 0;
};

// The renderer's canvas over a platform canvas.
class THTMLRendererVCLCanvasAdapter : public IHTMLRendererCanvas {
public:
  explicit THTMLRendererVCLCanvasAdapter(TCanvas& canvas);
  ~THTMLRendererVCLCanvasAdapter() override;
  void SetFont(const TFont& font) override;
  TFont GetFont() override { return canvas_.Font(); }
  void GetTextMetrics(THtmlTextMetrics& metrics) override;
  void TextExtent(std::string_view text, TPoint& size) override;
  void TextOut(int x, int y, std::string_view text) override;

private:
  void Measure();
  TCanvas& canvas_;
  std::unique_ptr<struct THtmlFontMetricsCache> metrics_;
};

// Values of placeholders; optional.
class IHtmlValueProvider {
public:
  virtual ~IHtmlValueProvider() = default;
  virtual Variant GetValue(const std::string& name) = 0;
};

class TSimpleHtmlRenderer {
public:
  void SetText(std::string_view text, const TFont& font);
  void Render(IHTMLRendererCanvas& canvas, IHtmlValueProvider* provider, bool calc_only, TRect& rect);
  // The next token of the source, false at its end.
  bool GetToken(bool in_tag, THtmlToken& token);

private:
  struct TTagItem {
    std::string Name;
    TFontStyles Style;
    TColor Color;
    int Size;
  };
  struct TWordItem {
    TFont Font;
    std::string Text;
    int X, Y, Ascent, Width, Height;
  };
  enum TAlignment { taLeft, taRight, taCenter };
  void PlaceWord(const std::string& text);
  void FlushLine(bool word_break);
  void PushFont(TFontStyles add);
  void PopFont();
  void ReadFontAttributes();
  void ReadParagraphAttributes();
  void SkipAttributes();
  std::string ReadWord(bool in_tag);

  std::string text_;
  size_t pos_ = 0;  // 0-based here
  int x_ = 0, y_ = 0;
  int tab_index_ = 0;
  int widest_ = 0;
  std::vector<TTagItem> stack_;
  std::vector<TWordItem> line_;
  TAlignment alignment_ = taLeft;
  TFont base_font_;
  // During Render.
  IHTMLRendererCanvas* canvas_ = nullptr;
  bool calc_only_ = false;
  TRect rect_;
};

void DrawHtmlTextEx(TCanvas& canvas, IHtmlValueProvider* provider, std::string_view text, bool calc_only,
                    TRect& rect, const TFont& font);
void DrawHtmlText(TCanvas& canvas, std::string_view text, const TFont& font, bool calc_only, TRect& rect);
