/*
 * Gives a GDI-like drawing surface on top of QPainter, with the bitmaps, colour mixing and image
 * lists that go with it. The canvas keeps its own pen, brush, font, position and origin, and hands
 * them to the painter just before a drawing call needs them. Right and bottom edges lie outside a
 * rectangle, which is why several calls adjust sizes by one pixel for Qt. SaveDC and RestoreDC
 * keep the canvas fields and the painter's state in step. A bitmap makes its canvas on first use
 * and drops it before replacing the image it paints on.
 */
#include "platform/vcl/canvas.h"

#include <algorithm>
#include <atomic>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QScreen>

namespace {

// Built from width and height because QRect's own right and bottom are the last pixels inside, one
// less than TRect's.
QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }

// num / den rounded to the nearest integer, halves to the even one (den > 0).
int RoundDivEven(int num, int den) {
  // C++ division cuts toward zero, so a negative remainder is first moved to the floor. For -5 /
  // 2, q = -2 and rem = -1 become -3 and 1; that is a half with q odd, so the result is -2.
  // Likewise 5 / 2 gives 2 and 7 / 2 gives 4.
  int q = num / den, rem = num % den;
  if (rem < 0) {
    rem += den;
    --q;
  }
  if (2 * rem > den || (2 * rem == den && (q & 1) != 0)) ++q;
  return q;
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Colours are resolved to plain RGB before their channels are taken apart. Results are clamped, so
// a percentage outside 0 to 100 saturates and does not wrap round.
template <class F>
TColor PerChannel(TColor a, TColor b, F f) {
  a = ColorToRGB(a);
  b = ColorToRGB(b);
  return RGB(Clamp(f(GetRValue(a), GetRValue(b))), Clamp(f(GetGValue(a), GetGValue(b))),
             Clamp(f(GetBValue(a), GetBValue(b))));
}

Qt::PenStyle QtPenStyle(TPenStyle s) {
  switch (s) {
    case psDash: return Qt::DashLine;
    case psDot: return Qt::DotLine;
    case psDashDot: return Qt::DashDotLine;
    case psDashDotDot: return Qt::DashDotDotLine;
    case psClear: return Qt::NoPen;
    case psSolid: break;
  }
  return Qt::SolidLine;
}

}  // namespace

// --- TFont -----------------------------------------------------------------------

int TFont::PixelSize() const { return size_ <= 0 ? 0 : (size_ * 96 + 36) / 72; }

// The inverse of PixelSize, with 72 points to 96 pixels: 16 pixels give (1152 + 48) / 96 = 12
// points, and 12 points give 16 pixels again. The sign is dropped, so -16 and 16 set the same
// size.
void TFont::SetHeight(int pixels) {
  int px = pixels < 0 ? -pixels : pixels;
  size_ = (px * 72 + 48) / 96;
}

QFont TFont::ToQFont() const {
  QFont f = MakeFont(name_, 0);
  // With no positive size, the one MakeFont chose stays.
  if (int px = PixelSize(); px > 0) f.setPixelSize(px);
  f.setBold(style_ & fsBold);
  f.setItalic(style_ & fsItalic);
  f.setUnderline(style_ & fsUnderline);
  f.setStrikeOut(style_ & fsStrikeOut);
  return f;
}

// --- TCanvas ---------------------------------------------------------------------

TCanvas::TCanvas(QPaintDevice* device) : owned_(std::make_unique<QPainter>(device)), painter_(owned_.get()) {
  // image_ is set only when the device is a QImage; Pixel depends on it to read colours back.
  if (device->devType() == QInternal::Image) image_ = static_cast<QImage*>(device);
}

TCanvas::TCanvas(QPainter* painter) : painter_(painter) {
  if (painter->device() && painter->device()->devType() == QInternal::Image)
    image_ = static_cast<QImage*>(painter->device());
}

TCanvas::~TCanvas() {
  // A painter made by this canvas is destroyed along with it, so only a borrowed one needs its
  // state put back.
  if (!owned_) {
    // A borrowed painter goes back as it came.
    while (!saved_.empty()) {
      painter_->restore();
      saved_.pop_back();
    }
    if (origin_.X != 0 || origin_.Y != 0) painter_->translate(-origin_.X, -origin_.Y);
  }
}

const QFont& TCanvas::QtFont() {
  // The QFont and its metrics are rebuilt only when font_ has changed since the last use. Metrics
  // calls this first, so the optional is filled before it is read.
  if (!metrics_ || !(font_ == cached_font_)) {
    cached_font_ = font_;
    qfont_ = font_.ToQFont();
    metrics_.emplace(qfont_);
  }
  return qfont_;
}

const QFontMetrics& TCanvas::Metrics() {
  QtFont();
  return *metrics_;
}

void TCanvas::ApplyPen() {
  if (pen_.Style == psClear) {
    painter_->setPen(Qt::NoPen);
    return;
  }
  QPen p(ToQColor(pen_.Color));
  // Qt takes width 0 as a cosmetic pen that ignores scaling, so the least width passed is 1.
  p.setWidth(std::max(1, pen_.Width));
  p.setStyle(QtPenStyle(pen_.Style));
  // A flat cap ends the stroke at the end point; Qt's default square cap would run on by half the
  // pen's width.
  p.setCapStyle(Qt::FlatCap);
  p.setJoinStyle(Qt::MiterJoin);
  painter_->setPen(p);
}

void TCanvas::ApplyBrush() {
  if (brush_.Style == bsClear)
    painter_->setBrush(Qt::NoBrush);
  else
    painter_->setBrush(ToQColor(brush_.Color));
}

void TCanvas::FillRect(const TRect& r) {
  if (brush_.Style != bsClear) FillRect(r, brush_.Color);
}

void TCanvas::FillRect(const TRect& r, TColor color) {
  // Empty or inverted rectangles and clNone draw nothing, so callers such as Rectangle may pass an
  // inner area that has vanished.
  if (r.Width() <= 0 || r.Height() <= 0 || color == clNone) return;
  painter_->fillRect(ToQRect(r), ToQColor(color));
}

void TCanvas::Rectangle(const TRect& r) {
  if (r.Width() <= 0 || r.Height() <= 0) return;
  if (pen_.Style == psClear) {
    FillRect(r);
    return;
  }
  int w = std::max(1, pen_.Width);
  if (pen_.Style == psSolid) {
    // The solid frame lies wholly inside r: for {0, 0, 10, 10} and width 2 the brush fills {2, 2,
    // 8, 8} and the bands take the rest.
    FillRect({r.Left + w, r.Top + w, r.Right - w, r.Bottom - w});
    QColor c = ToQColor(pen_.Color);
    painter_->fillRect(QRect(r.Left, r.Top, r.Width(), std::min(w, r.Height())), c);
    // The min and max keep a pen thicker than the rectangle inside it: with height 3 and width 5
    // the band starts at the top and is 3 high.
    painter_->fillRect(QRect(r.Left, std::max(r.Top, r.Bottom - w), r.Width(), std::min(w, r.Height())), c);
    painter_->fillRect(QRect(r.Left, r.Top, std::min(w, r.Width()), r.Height()), c);
    painter_->fillRect(QRect(std::max(r.Left, r.Right - w), r.Top, std::min(w, r.Width()), r.Height()), c);
    return;
  }
  // The gaps of a styled pen show the brush.
  FillRect(r);
  ApplyPen();
  // The brush has already filled the area, so Qt must draw the outline alone.
  painter_->setBrush(Qt::NoBrush);
  // Qt's outline falls one pixel beyond the given width and height; a width of 10 must be passed
  // as 9 to cover columns 0 to 9.
  painter_->drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

// The one-pixel frame takes the brush colour whatever the brush style, and ignores the pen.
void TCanvas::FrameRect(const TRect& r) {
  if (r.Width() <= 0 || r.Height() <= 0) return;
  QColor c = ToQColor(brush_.Color);
  painter_->fillRect(QRect(r.Left, r.Top, r.Width(), 1), c);
  painter_->fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), c);
  painter_->fillRect(QRect(r.Left, r.Top, 1, r.Height()), c);
  painter_->fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), c);
}

void TCanvas::Ellipse(const TRect& r) {
  if (r.Width() <= 0 || r.Height() <= 0) return;
  ApplyPen();
  ApplyBrush();
  painter_->drawEllipse(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

// Qt closes the figure from the last point to the first and by default fills it by the odd-even
// rule, so areas overlapped twice stay unfilled.
void TCanvas::Polygon(const std::vector<TPoint>& points) {
  QPolygon poly;
  for (const TPoint& p : points) poly << QPoint(p.X, p.Y);
  ApplyPen();
  ApplyBrush();
  painter_->drawPolygon(poly);
}

void TCanvas::Polyline(const std::vector<TPoint>& points) {
  if (points.empty()) return;
  // Going through MoveTo and LineTo leaves the pen position at the last point. With a thin solid
  // pen each segment leaves out its end point, which the next one draws as its start.
  MoveTo(points[0].X, points[0].Y);
  for (size_t i = 1; i < points.size(); ++i) LineTo(points[i].X, points[i].Y);
}

void TCanvas::LineTo(int x, int y) {
  TPoint from = pos_;
  // The position moves even when nothing is drawn, as with a clear pen.
  pos_ = {x, y};
  if (pen_.Style == psClear || (from.X == x && from.Y == y)) return;
  if (pen_.Style != psSolid || pen_.Width > 1) {
    ApplyPen();
    painter_->drawLine(from.X, from.Y, x, y);
    return;
  }
  // The end point is not drawn: walk the line and stop before it.
  QPolygon pts;
  int dx = std::abs(x - from.X), sx = from.X < x ? 1 : -1;
  int dy = -std::abs(y - from.Y), sy = from.Y < y ? 1 : -1;
  // Bresenham's walk: dx is positive, dy negative, and err tells which axis steps next. From (0,0)
  // to (3,1) err starts at 2, the points drawn are (0,0), (1,0) and (2,1), and the loop stops on
  // reaching (3,1).
  int err = dx + dy, cx = from.X, cy = from.Y;
  while (cx != x || cy != y) {
    pts << QPoint(cx, cy);
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      cx += sx;
    }
    if (e2 <= dx) {
      err += dx;
      cy += sy;
    }
  }
  QPen p(ToQColor(pen_.Color));
  p.setWidth(1);
  painter_->setPen(p);
  painter_->drawPoints(pts);
}

void TCanvas::TextOut(int x, int y, std::string_view text) {
  const QFont& f = QtFont();
  const QFontMetrics& fm = Metrics();
  QString s = ToQString(text);
  int width = fm.horizontalAdvance(s);
  if (brush_.Style != bsClear) painter_->fillRect(QRect(x, y, width, fm.height()), ToQColor(brush_.Color));
  painter_->setFont(f);
  painter_->setPen(ToQColor(font_.Color()));
  // The y given is the top of the text while Qt draws from the baseline, so the ascent is added.
  painter_->drawText(QPoint(x, y + fm.ascent()), s);
  pos_ = {x + width, y};
}

void TCanvas::TextRect(const TRect& r, int x, int y, std::string_view text) {
  painter_->save();
  // Intersecting keeps the text within a clip already set; a plain replacement could let it paint
  // outside that area.
  painter_->setClipRect(ToQRect(r), painter_->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  FillRect(r);
  TBrushStyle keep = brush_.Style;
  // The rectangle is already filled, so TextOut must not paint its own background. The style is
  // put back by hand because the painter's save does not cover the canvas fields.
  brush_.Style = bsClear;
  TextOut(x, y, text);
  brush_.Style = keep;
  painter_->restore();
}

int TCanvas::TextWidth(std::string_view text) { return Metrics().horizontalAdvance(ToQString(text)); }

// The height is the font's line height, whatever the text holds.
int TCanvas::TextHeight(std::string_view) { return Metrics().height(); }

int TCanvas::DrawText(std::string_view text, TRect& r, uint32_t flags) {
  const QFont& f = QtFont();
  const QFontMetrics& fm = Metrics();
  QString s = ToQString(text);
  int qflags = 0;
  // Centre wins over right when both flags are given.
  qflags |= (flags & DT_CENTER) ? Qt::AlignHCenter : (flags & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
  if (flags & DT_SINGLELINE) {
    qflags |= Qt::TextSingleLine;
    qflags |= (flags & DT_VCENTER) ? Qt::AlignVCenter : (flags & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
  } else {
    qflags |= Qt::AlignTop;
  }
  if (flags & DT_WORDBREAK) qflags |= Qt::TextWordWrap;
  if (flags & DT_EXPANDTABS) qflags |= Qt::TextExpandTabs;
  if (!(flags & DT_NOPREFIX)) qflags |= Qt::TextShowMnemonic;
  // Text is shortened only for drawing; a measuring call must report the room the full text needs.
  if ((flags & DT_END_ELLIPSIS) && !(flags & DT_CALCRECT))
    s = fm.elidedText(s, Qt::ElideRight, std::max(0, r.Width()), qflags & Qt::TextShowMnemonic);
  if ((flags & DT_CALCRECT) && (flags & DT_SINGLELINE)) {
    // The same measure as TextWidth, of the text as shown.
    QString shown = (flags & DT_NOPREFIX) ? s : ToQString(StripAccelerator(text));
    r.Right = r.Left + fm.horizontalAdvance(shown);
    r.Bottom = r.Top + fm.height();
    return fm.height();
  }
  if (flags & DT_CALCRECT) {
    // Without word wrap the width is simply large enough that no ordinary line reaches it. With
    // wrap the caller's r.Right sets the width, so r must be filled in before the call.
    int width = (flags & DT_WORDBREAK) ? std::max(1, r.Width()) : 1 << 20;
    // The alignment flags are removed so the text is measured from the top left corner and not
    // placed within the oversized box.
    QRect b = fm.boundingRect(QRect(r.Left, r.Top, width, 1 << 20), qflags & ~(Qt::AlignHCenter | Qt::AlignRight | Qt::AlignVCenter | Qt::AlignBottom), s);
    r.Right = r.Left + b.width();
    r.Bottom = r.Top + b.height();
    return b.height();
  }
  painter_->setFont(f);
  painter_->setPen(ToQColor(font_.Color()));
  if (flags & DT_NOCLIP) qflags |= Qt::TextDontClip;
  QRect drawn;
  // Qt reports the area the text took in drawn, and its height is returned rather than that of r.
  painter_->drawText(ToQRect(r), qflags, s, &drawn);
  return drawn.height();
}

void TCanvas::Draw(int x, int y, const TBitmap& bitmap) { Draw(x, y, bitmap.Image()); }

void TCanvas::Draw(int x, int y, const QImage& image) {
  if (!image.isNull()) painter_->drawImage(QPoint(x, y), image);
}

void TCanvas::StretchDraw(const TRect& r, const QImage& image) {
  if (!image.isNull() && r.Width() > 0 && r.Height() > 0) painter_->drawImage(ToQRect(r), image);
}

TColor TCanvas::Pixel(int x, int y) {
  if (!image_) return clNone;
  // Reading goes straight to the image, past the painter's transform, so the origin is added by
  // hand: with origin (10, 5), Pixel(1, 1) reads (11, 6).
  int dx = x + origin_.X, dy = y + origin_.Y;
  if (!image_->rect().contains(dx, dy)) return clNone;
  return FromQColor(image_->pixelColor(dx, dy));
}

// Unlike Pixel, this goes through the painter, so the origin and clip apply and it works on
// devices that are not images.
void TCanvas::SetPixel(int x, int y, TColor color) { FillRect({x, y, x + 1, y + 1}, color); }

TPoint TCanvas::SetViewportOrg(int x, int y) {
  TPoint old = origin_;
  // The origin given is absolute but translate adds up, so only the difference is applied: going
  // from 10 to 4 moves by -6. The old origin is returned so that the caller can set it again.
  painter_->translate(x - origin_.X, y - origin_.Y);
  origin_ = {x, y};
  return old;
}

void TCanvas::IntersectClipRect(const TRect& r) {
  painter_->setClipRect(ToQRect(r), painter_->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

TRect TCanvas::ClipRect() const {
  QRect device(0, 0, painter_->device()->width(), painter_->device()->height());
  // The device's bounds are expressed in the caller's coordinates: a 100 by 50 device with origin
  // (10, 5) runs from -10 to 90 and from -5 to 45.
  QRect b = device.translated(-origin_.X, -origin_.Y);
  if (painter_->hasClipping()) b = b.intersected(painter_->clipBoundingRect().toAlignedRect());
  if (b.isEmpty()) return {};
  // Width and height are added because QRect's right() and bottom() name the last pixel inside.
  return {b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
}

int TCanvas::SaveDC() {
  painter_->save();
  // saved_ grows together with the painter's own stack, and RestoreDC relies on both having equal
  // depth. The pen position is not kept.
  saved_.push_back({brush_, pen_, font_, origin_});
  return static_cast<int>(saved_.size());
}

void TCanvas::RestoreDC(int saved) {
  // A negative number counts back from the latest save: with three saved, -1 means 3 and -2 means
  // 2. That level and those above it are undone; a number beyond the depth does nothing.
  int n = saved < 0 ? static_cast<int>(saved_.size()) + 1 + saved : saved;
  if (n <= 0) return;
  while (static_cast<int>(saved_.size()) >= n) {
    Saved s = saved_.back();
    saved_.pop_back();
    painter_->restore();
    brush_ = s.brush;
    pen_ = s.pen;
    font_ = s.font;
    // Only the field is set, since the painter's restore has already brought its transform back.
    origin_ = s.origin;
  }
}

// --- TBitmap ---------------------------------------------------------------------

TBitmap::~TBitmap() { canvas_.reset(); }

void TBitmap::SetSize(int width, int height) {
  // Asking for the same size keeps the pixels; a different one discards them and starts white.
  if (width == Width() && height == Height() && !image_.isNull()) return;
  // The canvas holds a painter on image_, so it must end before the image is replaced. A reference
  // obtained from Canvas() is invalid from here on.
  canvas_.reset();
  image_ = QImage(std::max(0, width), std::max(0, height), QImage::Format_ARGB32_Premultiplied);
  image_.fill(Qt::white);
}

bool TBitmap::LoadFromFile(const std::string& file_name) {
  QImage loaded;
  // Loading into a local image leaves the current picture and canvas untouched on failure.
  if (!loaded.load(QString::fromStdString(file_name))) return false;
  canvas_.reset();
  image_ = loaded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return true;
}

TCanvas& TBitmap::Canvas() {
  if (!canvas_) {
    // Qt cannot paint on a null image, so an unsized bitmap becomes one white pixel first.
    if (image_.isNull()) SetSize(1, 1);
    canvas_ = std::make_unique<TCanvas>(&image_);
  }
  return *canvas_;
}

// --- colour helpers --------------------------------------------------------------

TColor LightenColor(TColor color, int percent) {
  // Moves the channel toward 255 by a share of what is left: 100 at 50 percent adds 77.5, rounded
  // to 78, and gives 178.
  return PerChannel(color, color, [&](int c, int) { return c + RoundDivEven((255 - c) * percent, 100); });
}

TColor DarkenColor(TColor color, int percent) {
  // Takes off a share of the channel itself: 101 at 50 percent loses 50.5, rounded to 50, and
  // gives 51.
  return PerChannel(color, color, [&](int c, int) { return c - RoundDivEven(c * percent, 100); });
}

TColor BlendColors(TColor c1, TColor c2, int percent) {
  // The percentage is the share of c2: 200 toward 100 at 25 gives 175.
  return PerChannel(c1, c2, [&](int a, int b) { return a + RoundDivEven((b - a) * percent, 100); });
}

uint8_t GradientChannel(uint8_t c1, uint8_t c2, int i, int extent) {
  // Also keeps a zero extent away from the division below.
  if (extent <= 0) return c1;
  return Clamp(c1 + RoundDivEven((c2 - c1) * i, extent));
}

TColor GradientColor(TColor c1, TColor c2, int i, int extent) {
  return PerChannel(c1, c2, [&](int a, int b) {
    return GradientChannel(static_cast<uint8_t>(a), static_cast<uint8_t>(b), i, extent);
  });
}

void GradientFillRect(TCanvas& canvas, TColor c1, TColor c2, bool horizontal, const TRect& r) {
  int extent = horizontal ? r.Width() : r.Height();
  // The steps run from 0 to extent - 1, so the first is c1 and the last falls short of c2: from 0
  // to 100 over 4 lines the channel is 0, 25, 50, 75.
  for (int i = 0; i < extent; ++i) {
    TColor c = GradientColor(c1, c2, i, extent);
    if (horizontal)
      canvas.FillRect({r.Left + i, r.Top, r.Left + i + 1, r.Bottom}, c);
    else
      canvas.FillRect({r.Left, r.Top + i, r.Right, r.Top + i + 1}, c);
  }
}

namespace {
// A negative value means the depth has not been asked for yet.
std::atomic<int> g_screen_bits{-1};
}

int ScreenBitsPerPixel() {
  int bits = g_screen_bits.load();
  if (bits < 0) {
    QScreen* s = QGuiApplication::primaryScreen();
    bits = s ? s->depth() : 32;
    int unset = -1;
    // If another thread stored a depth meanwhile, the exchange fails and puts that value in unset,
    // so a depth set by SetScreenBitsPerPixel is not overwritten.
    if (!g_screen_bits.compare_exchange_strong(unset, bits)) bits = unset;
  }
  return bits;
}

// Setting a negative number makes the next call ask the screen again.
void SetScreenBitsPerPixel(int bits) { g_screen_bits = bits; }

bool IsLowColorDisplay() { return ScreenBitsPerPixel() <= 8; }

int TImageList::Add(const QImage& image) {
  // An image of another size is stretched to the list's size without keeping its proportions.
  images_.push_back(image.size() == QSize(width_, height_)
                        ? image
                        : image.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return Count() - 1;
}

void TImageList::Draw(TCanvas& canvas, int x, int y, int index) const {
  // An index out of range, such as -1, draws nothing.
  if (index < 0 || index >= Count()) return;
  canvas.Draw(x, y, images_[static_cast<size_t>(index)]);
}
