#pragma once
// The canvas the client's controls and painters draw on, over QPainter, with
// the drawing rules the screens were written against:
//  - a rectangle (l, t, r, b) covers the pixels l..r-1 and t..b-1: right and
//    bottom edges are excluded (FillRect, Rectangle, FrameRect, Ellipse,
//    clipping), and LineTo does not draw its end point;
//  - TextOut draws from the top-left corner of the text cell, filling the
//    cell with the brush unless the brush is clear;
//  - DrawText takes DT_ flags ("&" marks the next character unless
//    DT_NOPREFIX; DT_CALCRECT measures without drawing);
//  - colours are TColor ($00BBGGRR, system colours from the fixed table);
//  - the origin can be shifted (SetViewportOrg) and the state saved and
//    restored (SaveDC/RestoreDC) as painters of nested controls expect.
// A canvas over a TBitmap also reads and writes single pixels.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QFont>
#include <QFontMetrics>
#include <QImage>

#include "platform/vcl/controls.h"
#include "platform/vcl/graphics.h"

class QPainter;
class QPaintDevice;

using TFontStyles = uint8_t;
constexpr TFontStyles fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8;

enum TBrushStyle : uint8_t { bsSolid, bsClear };
enum TPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };

// A font as the screens describe it: a face of the original platform (mapped
// to the faces installed here), a size in points at 96 dots per inch, a colour
// and a style set. The Qt font uses a pixel size so that drawing does not
// depend on the screen's resolution.
class TFont {
public:
  TFont() = default;
  TFont(std::string_view name, int size, TColor color = clWindowText, TFontStyles style = 0)
      : name_(name), size_(size), color_(color), style_(style) {}

  const std::string& Name() const { return name_; }
  void SetName(std::string_view v) { name_ = v; }
  int Size() const { return size_; }
  void SetSize(int v) { size_ = v; }
  // Height in pixels (negative: character height, as the platform gives it).
  int Height() const { return -PixelSize(); }
  void SetHeight(int pixels);
  TColor Color() const { return color_; }
  void SetColor(TColor v) { color_ = v; }
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles v) { style_ = v; }
  int PixelSize() const;
  QFont ToQFont() const;
  friend bool operator==(const TFont&, const TFont&) = default;

private:
  std::string name_ = "Tahoma";
  int size_ = 8;
  TColor color_ = clWindowText;
  TFontStyles style_ = 0;
};

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

struct TPen {
  TColor Color = clBlack;
  TPenStyle Style = psSolid;
  int Width = 1;
};

// DrawText flags (the platform's values).
constexpr uint32_t DT_TOP = 0x0, DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4,
                   DT_BOTTOM = 0x8, DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40,
                   DT_NOCLIP = 0x100, DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800, DT_EDITCONTROL = 0x2000,
                   DT_END_ELLIPSIS = 0x8000;

class TBitmap;

class TCanvas {
public:
  // A canvas on a Qt paint device (a widget in its paint event, an image).
  explicit TCanvas(QPaintDevice* device);
  // A canvas over a painter someone else began (not ended here).
  explicit TCanvas(QPainter* painter);
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TBrush& Brush() { return brush_; }
  TPen& Pen() { return pen_; }
  TFont& Font() { return font_; }
  void SetFont(const TFont& f) { font_ = f; }

  void FillRect(const TRect& r);
  void FillRect(const TRect& r, TColor color);
  // Brush-filled interior and pen outline within r.
  void Rectangle(const TRect& r);
  // A one-pixel frame in the brush colour along r's inside.
  void FrameRect(const TRect& r);
  void Ellipse(const TRect& r);
  void Polygon(const std::vector<TPoint>& points);
  void Polyline(const std::vector<TPoint>& points);
  void MoveTo(int x, int y) { pos_ = {x, y}; }
  void LineTo(int x, int y);
  TPoint PenPos() const { return pos_; }

  void TextOut(int x, int y, std::string_view text);
  // Text at (x, y) clipped to r; r is filled with the brush first unless clear.
  void TextRect(const TRect& r, int x, int y, std::string_view text);
  int TextWidth(std::string_view text);
  int TextHeight(std::string_view text);
  // Draws (or with DT_CALCRECT only measures, setting r's right and bottom)
  // and answers the text's height.
  int DrawText(std::string_view text, TRect& r, uint32_t flags);

  void Draw(int x, int y, const TBitmap& bitmap);
  void Draw(int x, int y, const QImage& image);
  void StretchDraw(const TRect& r, const QImage& image);

  // Pixels: only on a canvas over an image; elsewhere reads give clNone and
  // writes draw a one-pixel square.
  TColor Pixel(int x, int y);
  void SetPixel(int x, int y, TColor color);

  // Origin of the drawing relative to the device; returns the previous one.
  TPoint SetViewportOrg(int x, int y);
  TPoint ViewportOrg() const { return origin_; }
  // Clipping in the current coordinates, intersected with what is there.
  void IntersectClipRect(const TRect& r);
  // The rectangle that can be drawn on, in the current coordinates.
  TRect ClipRect() const;
  int SaveDC();
  void RestoreDC(int saved);

  QPainter& Painter() { return *painter_; }
  QImage* Image() const { return image_; }

private:
  void ApplyPen();
  void ApplyBrush();
  // The Qt font and metrics of Font(), made again only when it changed.
  const QFont& QtFont();
  const QFontMetrics& Metrics();
  std::unique_ptr<QPainter> owned_;
  QPainter* painter_ = nullptr;
  QImage* image_ = nullptr;
  TBrush brush_;
  TPen pen_;
  TFont font_;
  TPoint pos_;
  TPoint origin_;
  TFont cached_font_;
  QFont qfont_;
  std::optional<QFontMetrics> metrics_;
  struct Saved {
    TBrush brush;
    TPen pen;
    TFont font;
    TPoint origin;
  };
  std::vector<Saved> saved_;
};

// A 32-bit bitmap with its own canvas, made on first use.
class TBitmap {
public:
  TBitmap() = default;
  TBitmap(int width, int height) { SetSize(width, height); }
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }
  void SetSize(int width, int height);
  bool Empty() const { return image_.isNull(); }
  // A picture file (BMP, PNG, JPEG); false when it cannot be read.
  bool LoadFromFile(const std::string& file_name);
  TCanvas& Canvas();
  // Ends drawing on the canvas so the image can be read or copied.
  void ReleaseCanvas() { canvas_.reset(); }
  const QImage& Image() const { return image_; }
  QImage& Image() { return image_; }

private:
  QImage image_;
  std::unique_ptr<TCanvas> canvas_;
};

// Pictures of one size, drawn by index.
class TImageList {
public:
  explicit TImageList(int width = 16, int height = 16) : width_(width), height_(height) {}
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const { return static_cast<int>(images_.size()); }
  // Scaled to the list's size; answers the new index.
  int Add(const QImage& image);
  // Nothing for an index outside the list.
  void Draw(TCanvas& canvas, int x, int y, int index) const;

private:
  int width_, height_;
  std::vector<QImage> images_;
};

// Colour arithmetic on RGB channels (system colours resolved first; the
// result is a plain colour). Each channel is rounded to the nearest integer
// with halves going to the even one, and kept within 0..255 whatever the
// percentage.
TColor LightenColor(TColor color, int percent);
TColor DarkenColor(TColor color, int percent);
TColor BlendColors(TColor c1, TColor c2, int percent);
// The channel value of row or column i of a gradient `extent` long:
// c1 + (c2 - c1) * i / extent, rounded (halves to even).
uint8_t GradientChannel(uint8_t c1, uint8_t c2, int i, int extent);
TColor GradientColor(TColor c1, TColor c2, int i, int extent);
// A linear gradient from c1 at the left (or top) to c2 at the right (or
// bottom), drawn one column (or row) at a time.
void GradientFillRect(TCanvas& canvas, TColor c1, TColor c2, bool horizontal, const TRect& r);
// The screen has 8 bits per pixel or less (never here; kept for the painters
// that draw plainer on such screens).
bool IsLowColorDisplay();
// Bits per pixel of the screen, read once at start-up; a host or test may set it.
int ScreenBitsPerPixel();
void SetScreenBitsPerPixel(int bits);
