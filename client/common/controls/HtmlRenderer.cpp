/*
 * Lays out a small HTML subset on a canvas, either drawing it or only measuring it. Render pulls
 * tokens one at a time: text becomes words collected in a pending line, while tags change the
 * font, alignment or position. A line is drawn only when it is flushed, because its baseline and
 * alignment offset depend on all its words. Tokenizer and layout share one text position, so the
 * handler of an opening tag must consume the attributes before text is read again. Rendering uses
 * up the text, so SetText must come before each Render.
 */
#include "client/common/controls/HtmlRenderer.h"

#include <algorithm>
#include <cstring>

#include <QFontMetrics>

#include "platform/rtl/text.h"

// --- canvas adapter ---------------------------------------------------------------

// Metrics of the last font asked about: words of one font come in runs.
struct THtmlFontMetricsCache {
  TFont Font;
  QFontMetrics Metrics;
};

THTMLRendererVCLCanvasAdapter::THTMLRendererVCLCanvasAdapter(TCanvas& canvas) : canvas_(canvas) {}
THTMLRendererVCLCanvasAdapter::~THTMLRendererVCLCanvasAdapter() = default;

void THTMLRendererVCLCanvasAdapter::SetFont(const TFont& font) { canvas_.SetFont(font); }

void THTMLRendererVCLCanvasAdapter::Measure() {
  const TFont& f = canvas_.Font();
  // SetFont leaves the cache alone; this comparison is what notices that the canvas font has
  // changed.
  if (!metrics_ || !(metrics_->Font == f)) metrics_.reset(new THtmlFontMetricsCache{f, QFontMetrics(f.ToQFont())});
}

void THTMLRendererVCLCanvasAdapter::GetTextMetrics(THtmlTextMetrics& metrics) {
  Measure();
  metrics.Ascent = metrics_->Metrics.ascent();
  metrics.Height = metrics_->Metrics.height();
}

void THTMLRendererVCLCanvasAdapter::TextExtent(std::string_view text, TPoint& size) {
  Measure();
  size.X = metrics_->Metrics.horizontalAdvance(ToQString(text));
  size.Y = metrics_->Metrics.height();
}

void THTMLRendererVCLCanvasAdapter::TextOut(int x, int y, std::string_view text) { canvas_.TextOut(x, y, text); }

// --- tokenizer --------------------------------------------------------------------

namespace {
bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

std::string DecodeEntity(const std::string& entity) {  // lower case, "&" to ";"
  if (entity == "&amp;") return "&";
  if (entity == "&lt;") return "<";
  if (entity == "&gt;") return ">";
  // "&#65;" has five characters, so the two digits "65" are cut out and give "A".
  if (entity.size() > 3 && entity[1] == '#') {
    std::string digits = entity.substr(2, entity.size() - 3);
    // The limit of nine digits keeps std::stol from overflowing; longer numbers and hexadecimal
    // forms become a space.
    bool number = !digits.empty() && digits.size() <= 9 &&
                  std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!number) return " ";
    long code = std::stol(digits);
    if (code > 255) return "?";  // outside the code page of the text
    return std::string(1, static_cast<char>(code));
  }
  // An unknown name stays in the text, in the lower case the caller passed.
  return entity;
}

// Takes exactly six hex digits with or without "#": "#FF8000" gives 255, 128, 0. On failure `out`
// is untouched, so the font keeps its colour.
bool ParseHexColor(std::string value, TColor& out) {
  if (!value.empty() && value[0] == '#') value.erase(0, 1);
  if (value.size() != 6) return false;
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (int j = 0; j < 2; ++j) {
      char c = value[i * 2 + j];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    rgb[i] = v;
  }
  out = RGB(static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[2]));
  return true;
}
}  // namespace

// Clears what an earlier text may have left behind, such as unclosed tags on the stack or the last
// paragraph's alignment. The font is only stored; Render puts it on the canvas.
void TSimpleHtmlRenderer::SetText(std::string_view text, const TFont& font) {
  text_ = std::string(text);
  stack_.clear();
  line_.clear();
  base_font_ = font;
  alignment_ = taLeft;
  pos_ = 0;
  tab_index_ = 0;
}

// Entities are decoded while the word is read, after tags have been looked for, so "&lt;b&gt;"
// yields the visible word "<b>" and no tag.
std::string TSimpleHtmlRenderer::ReadWord(bool in_tag) {
  std::string word;
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == ' ' || c == '<' || c == '>' || IsLineBreak(c)) break;
    // A slash ends the word only in front of ">", so an unquoted a/b stays in one piece.
    if (in_tag && (c == '"' || c == '=' || (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '>'))) break;
    if (c == '&') {
      size_t semi = text_.find(';', pos_);
      if (semi == std::string::npos) {  // no entity: the rest belongs to the word
        word += text_.substr(pos_);
        pos_ = text_.size();
        break;
      }
      word += DecodeEntity(LowerCase(text_.substr(pos_, semi - pos_ + 1)));
      pos_ = semi + 1;
      continue;
    }
    word += c;
    ++pos_;
  }
  return word;
}

// Line breaks are dropped, not turned into spaces: "a" and "b" on two lines become two words with
// no gap. With in_tag set, leading spaces go too, and attribute names and values are recognised.
// Returns false when the text is used up.
bool TSimpleHtmlRenderer::GetToken(bool in_tag, THtmlToken& t) {
  while (pos_ < text_.size() && IsLineBreak(text_[pos_])) ++pos_;
  if (in_tag)
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  while (pos_ < text_.size() && IsLineBreak(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return false;
  size_t start = pos_;
  t = THtmlToken();
  t.Start = static_cast<int>(start) + 1;
  char c = text_[pos_];
  auto done = [&](THtmlTokenKind kind, std::string text) {
    t.Kind = kind;
    t.Text = std::move(text);
    t.Length = static_cast<int>(pos_ - start);
    return true;
  };
  auto read_name = [&] {
    size_t s = pos_;
    while (pos_ < text_.size() && !std::strchr(" <>/=\"\r\n", text_[pos_])) ++pos_;
    return text_.substr(s, pos_ - s);
  };
  if (c == '<') {
    ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '/') {
      ++pos_;
      std::string name = read_name();
      while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '>') ++pos_;
      return done(htTagClose, name);
    }
    // Only "<" and the name are consumed here, unlike a closing tag, which is taken up to its
    // bracket. The caller must read on with in_tag set.
    return done(htTagOpen, read_name());
  }
  // Outside a tag Render ignores this token, so a bare ">" in the text is not shown.
  if (c == '>') {
    ++pos_;
    return done(htTagEnd, ">");
  }
  if (in_tag && c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '>') {
    pos_ += 2;
    return done(htTagClose, "");
  }
  // An unquoted value falls through to the word code below and does not come back as htAttrValue,
  // so the attribute readers ignore it.
  if (in_tag && (c == '=' || c == '"')) {
    if (c == '=') ++pos_;
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '"') {
      size_t close = text_.find('"', pos_ + 1);
      // An unterminated value takes the rest of the text.
      size_t end = close == std::string::npos ? text_.size() : close;
      std::string value = text_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = close == std::string::npos ? text_.size() : close + 1;
      return done(htAttrValue, value);
    }
    if (pos_ >= text_.size()) return false;
  }
  if (!in_tag && c == ' ') {
    ++pos_;
    return done(htText, " ");
  }
  std::string word = ReadWord(in_tag);
  // Guarantees progress. Inside a tag, a space after a space and a line break gets past the
  // skipping above; without this step the callers would loop on it forever.
  if (pos_ == start) {  // a character no rule reads: take it as text
    ++pos_;
    word = std::string(1, c);
  }
  if (in_tag) {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    // The "=" is only peeked at, because the next call needs it to read the value.
    if (pos_ < text_.size() && text_[pos_] == '=') return done(htAttrName, word);
  }
  return done(htText, word);
}

// --- layout -----------------------------------------------------------------------

void TSimpleHtmlRenderer::PlaceWord(const std::string& text) {
  TPoint size;
  canvas_->TextExtent(text, size);
  THtmlTextMetrics m;
  canvas_->GetTextMetrics(m);
  // A word wraps only when something already takes up room on the line. One wider than the
  // rectangle therefore stays at the line's start and sticks out on the right.
  if (x_ + size.X > rect_.Right && x_ > rect_.Left) {
    FlushLine(text != " ");
    tab_index_ = 0;
  }
  // The font is kept with the word, since tags may change the canvas font before the line is
  // drawn.
  line_.push_back({canvas_->GetFont(), text, x_, y_, m.Ascent, size.X, size.Y});
  x_ += size.X;
}

void TSimpleHtmlRenderer::FlushLine(bool word_break) {
  // With the right edge at 100 and x_ at 60, the shift is 40 for right and 20 for centre. It is
  // taken before trailing spaces are carried over, so they still count in it.
  int dx = alignment_ == taRight ? rect_.Right - x_ : alignment_ == taCenter ? (rect_.Right - x_) / 2 : 0;
  std::vector<TWordItem> carried;
  if (word_break)
    while (!line_.empty() && line_.back().Text == " ") {
      // Inserting at the front keeps the carried spaces in their original order; they open the
      // next line.
      carried.insert(carried.begin(), std::move(line_.back()));
      line_.pop_back();
    }
  int ascent = 0, height = 0;
  for (const auto& w : line_) {
    ascent = std::max(ascent, w.Ascent);
    height = std::max(height, w.Height);
  }
  TFont current = canvas_->GetFont();
  for (const auto& w : line_) {
    if (!calc_only_) {
      canvas_->SetFont(w.Font);
      // Puts mixed fonts on one baseline: if the tallest ascent is 20, a word with ascent 12 is
      // drawn 8 lower.
      canvas_->TextOut(w.X + dx, y_ + ascent - w.Ascent, w.Text);
    }
    // Updated when only measuring as well. The shift is included, so a right-aligned line extends
    // the measured width to the right edge.
    widest_ = std::max(widest_, w.X + dx + w.Width);
  }
  // An empty line has height 0, so flushing one moves nothing down.
  y_ += height;
  // Drawing left the last word's font on the canvas; the words still to come need the one set by
  // the tags.
  canvas_->SetFont(current);
  line_.clear();
  x_ = rect_.Left;
  for (auto& w : carried) {
    w.X = x_;
    w.Y = y_;
    x_ += w.Width;
    line_.push_back(std::move(w));
  }
}

// Saves the font before changing it; an `add` of 0 only saves, for tags that set their attributes
// afterwards.
void TSimpleHtmlRenderer::PushFont(TFontStyles add) {
  TFont f = canvas_->GetFont();
  stack_.push_back({f.Name(), f.Style(), f.Color(), f.Size()});
  f.SetStyle(static_cast<TFontStyles>(f.Style() | add));
  canvas_->SetFont(f);
}

// Restores the newest saved font whatever the closing tag's name was, so tags have to be nested
// properly. A surplus closing tag finds the stack empty and does nothing.
void TSimpleHtmlRenderer::PopFont() {
  if (stack_.empty()) return;
  TTagItem item = stack_.back();
  stack_.pop_back();
  TFont f = canvas_->GetFont();
  f.SetName(item.Name);
  f.SetStyle(item.Style);
  f.SetColor(item.Color);
  f.SetSize(item.Size);
  canvas_->SetFont(f);
}

// Stops after ">", "/>" or a closing tag. If none of them follows, the rest of the text is
// swallowed.
void TSimpleHtmlRenderer::SkipAttributes() {
  THtmlToken t;
  while (GetToken(true, t))
    if (t.Kind == htTagEnd || t.Kind == htTagClose) return;
}

// Each accepted attribute goes straight to the canvas font. Render has pushed the old font first,
// so one pop undoes them together.
void TSimpleHtmlRenderer::ReadFontAttributes() {
  THtmlToken t;
  while (GetToken(true, t)) {
    if (t.Kind == htTagEnd || t.Kind == htTagClose) return;
    if (t.Kind != htAttrName) continue;
    std::string name = LowerCase(t.Text);
    THtmlToken value;
    if (!GetToken(true, value)) return;
    if (value.Kind == htTagEnd || value.Kind == htTagClose) return;
    if (value.Kind != htAttrValue) continue;  // not a quoted value: ignored
    TFont f = canvas_->GetFont();
    if (name == "face") {
      f.SetName(value.Text);
    } else if (name == "color") {
      TColor c;
      if (ParseHexColor(value.Text, c)) f.SetColor(c);
    } else if (name == "size") {
      // Text that is no number gives 8; "200" is cut to 72 and "0" raised to 1.
      f.SetSize(std::clamp(StrToIntDef(value.Text, 8), 1, 72));
    }
    canvas_->SetFont(f);
  }
}

// Other values, or no align at all, leave the left alignment Render has just set. The result holds
// until the next paragraph tag, across wraps and <br>.
void TSimpleHtmlRenderer::ReadParagraphAttributes() {
  THtmlToken t;
  while (GetToken(true, t)) {
    if (t.Kind == htTagEnd || t.Kind == htTagClose) return;
    if (t.Kind != htAttrName) continue;
    THtmlToken value;
    if (!GetToken(true, value) || value.Kind == htTagEnd || value.Kind == htTagClose) return;
    if (value.Kind != htAttrValue || !SameText(t.Text, "align")) continue;
    if (SameText(value.Text, "RIGHT")) alignment_ = taRight;
    else if (SameText(value.Text, "CENTER")) alignment_ = taCenter;
  }
}

// On entry `rect` gives the limits for the layout; on return its bottom, and possibly its right
// edge, fit the content. The canvas pointer is held only during the call.
void TSimpleHtmlRenderer::Render(IHTMLRendererCanvas& canvas, IHtmlValueProvider* provider, bool calc_only,
                                 TRect& rect) {
  canvas_ = &canvas;
  calc_only_ = calc_only;
  rect_ = rect;
  x_ = rect.Left;
  y_ = rect.Top;
  widest_ = rect.Left;
  canvas.SetFont(base_font_);
  try {
    THtmlToken t;
    while (GetToken(false, t)) {
      switch (t.Kind) {
        case htText: {
          // "${user}" has 7 characters, so the 4 from index 2 give the name "user". Without a
          // provider the placeholder is printed as it stands.
          if (provider && t.Text.size() >= 3 && t.Text.compare(0, 2, "${") == 0) {
            std::string name = t.Text.substr(2, t.Text.size() - 3);
            std::string value = VarToStr(provider->GetValue(name));
            // Plain words and spaces: a value is data, never markup.
            size_t i = 0;
            while (i < value.size()) {
              if (value[i] == ' ') {
                PlaceWord(" ");
                ++i;
                continue;
              }
              size_t end = value.find(' ', i);
              if (end == std::string::npos) end = value.size();
              PlaceWord(value.substr(i, end - i));
              i = end;
            }
            break;
          }
          PlaceWord(t.Text);
          break;
        }
        case htTagOpen: {
          std::string tag = LowerCase(t.Text);
          if (tag == "tab") {
            // Tab stops lie 48 units apart. With x_ at 60 past the left edge, the index goes to 1,
            // then to 2 because 48 is still behind x_, and the next word starts at 96.
            ++tab_index_;
            while (rect.Left + 48 * tab_index_ < x_) ++tab_index_;
            x_ = rect.Left + 48 * tab_index_;
            SkipAttributes();
          } else if (tag == "br") {
            // A break on an empty line has no words to give it a height, so that of sample text is
            // used; two breaks after a word leave one blank line.
            if (line_.empty()) {
              TPoint size;
              canvas.TextExtent("Ag", size);
              y_ += size.Y;
            } else {
              FlushLine(false);
            }
            tab_index_ = 0;
            SkipAttributes();
          } else if (tag == "p") {
            // The pending line must go out before the alignment is reset, or it would be drawn
            // with the new paragraph's alignment.
            FlushLine(false);
            tab_index_ = 0;
            alignment_ = taLeft;
            ReadParagraphAttributes();
          } else if (tag == "b" || tag == "i" || tag == "u") {
            PushFont(tag == "b" ? fsBold : tag == "i" ? fsItalic : fsUnderline);
            SkipAttributes();
          } else if (tag == "font") {
            PushFont(0);
            ReadFontAttributes();
          } else {
            SkipAttributes();
          }
          break;
        }
        case htTagClose: {
          std::string tag = LowerCase(t.Text);
          if (tag == "b" || tag == "i" || tag == "u" || tag == "font") PopFont();
          break;
        }
        default: break;
      }
    }
  } catch (const std::exception&) {
    // A value provider that failed: keep what was laid out so far.
  }
  // The last line has no break after it and would otherwise be lost. This also brings out the
  // words placed before a provider failed.
  FlushLine(false);
  rect.Bottom = y_;
  // The right edge only moves inwards; a word that sticks out does not widen the rectangle.
  if (widest_ < rect.Right) rect.Right = widest_;
  canvas_ = nullptr;
}

// Uses a fresh renderer for each call, so the same text can be measured first and then drawn.
// `rect` comes back changed, which matters when it is passed on to the second call.
void DrawHtmlTextEx(TCanvas& canvas, IHtmlValueProvider* provider, std::string_view text, bool calc_only,
                    TRect& rect, const TFont& font) {
  THTMLRendererVCLCanvasAdapter adapter(canvas);
  TSimpleHtmlRenderer renderer;
  renderer.SetText(text, font);
  renderer.Render(adapter, provider, calc_only, rect);
}

void DrawHtmlText(TCanvas& canvas, std::string_view text, const TFont& font, bool calc_only, TRect& rect) {
  DrawHtmlTextEx(canvas, nullptr, text, calc_only, rect, font);
}
