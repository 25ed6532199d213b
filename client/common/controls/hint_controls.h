#pragma once
// The small painted controls around a method frame's editors: the speech
// balloon that shows a field's hint above its editor, the hint glyph and the
// pop-up it opens, flat glyph buttons beside lookups and for running a
// method, and glyph buttons that light up while the mouse is over them.
// Hint texts may hold the markup of the HTML renderer. What a click does
// belongs to the owner; these controls only draw and report.
//
// Glyphs come from the plug-in's "PNG" resources through painter images of
// the active style. One image per glyph is shared by every live control that
// uses it: the first such control loads it, the last one releases it.
#include <functional>
#include <memory>
#include <string>

#include "client/common/controls/DropDown.h"
#include "client/common/paint/painter.h"
#include "platform/vcl/canvas.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/timers.h"

enum class TFrameGlyph { Lookup, Execute, Hint, Close, CloseBlack, Add, AddBlack };
constexpr int kFrameGlyphCount = 7;
// Counts a user of the glyph, loading it for the first; answers the shared image.
ComPtr<IPainterImage> AcquireFrameGlyph(TFrameGlyph glyph);
// Gives a use back; the last one releases the shared image.
void ReleaseFrameGlyph(TFrameGlyph glyph);
int FrameGlyphUseCount(TFrameGlyph glyph);
// The shared image while any user lives, else null.
ComPtr<IPainterImage> FrameGlyphImage(TFrameGlyph glyph);

// A balloon with the hint text, its tail hanging below the bottom left corner
// towards the editor underneath.
class THintLabel : public TGraphicControl {
public:
  explicit THintLabel(TComponent* owner);
  std::string ClassName() const override { return "THintLabel"; }
  TFont& Font() { return font_; }
  // The height the label needs to show its text within rect's width.
  int GetHeight(const TRect& rect);

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  TFont font_;
};

// The hint glyph, 8 x 8 pixels, vertically centred.
class THintButton : public TGraphicControl {
public:
  explicit THintButton(TComponent* owner);
  ~THintButton() override;
  std::string ClassName() const override { return "THintButton"; }

protected:
  void paintEvent(QPaintEvent* e) override;
};

// A hint text in a white callout with a shadow, hanging from a screen point.
// A click on it closes it.
class THTMLHintWindow : public TDropShadow {
public:
  THTMLHintWindow();
  const std::string& Text() const { return text_; }
  TFont& Font() { return font_; }
  // Shows `text` hanging from the screen point (x, y).
  void Show(int x, int y, const std::string& text);
  // Sizes the pop-up to its text, wrapping at the screen width less 250.
  void AdjustClientSize();
  // The pop-up's size as AdjustClientSize left it.
  int PopupWidth() const { return popup_width_; }
  int PopupHeight() const { return popup_height_; }

protected:
  void mousePressEvent(QMouseEvent* e) override;

private:
  void PaintText(QPainter& painter, const QRect& popup);
  std::string text_;
  TFont font_;
  int popup_width_ = 0, popup_height_ = 0;
};

// A button drawn by the style with a glyph.
class TFlatButton : public TGraphicControl {
public:
  explicit TFlatButton(TComponent* owner);
  std::string ClassName() const override { return "TFlatButton"; }
  IPainterImage* Image() const { return image_.get(); }

protected:
  void paintEvent(QPaintEvent* e) override;
  ComPtr<IPainterImage> image_;
};

class TFlatButtonLookup : public TFlatButton {
public:
  explicit TFlatButtonLookup(TComponent* owner);
  ~TFlatButtonLookup() override;
  std::string ClassName() const override { return "TFlatButtonLookup"; }
};

class TFlatButtonExecute : public TFlatButton {
public:
  explicit TFlatButtonExecute(TComponent* owner);
  ~TFlatButtonExecute() override;
  std::string ClassName() const override { return "TFlatButtonExecute"; }
};

// The mouse cursor's place on the screen: what the hover timers poll by default.
TPoint ScreenCursorPos();
// Whether a point on the screen lies over the control.
bool ScreenPointOver(TControl* control, TPoint screen);

// A glyph button that shows its hot glyph while the mouse is over it. Leaving
// is noticed by polling the cursor every 100 ms, not by a leave message.
class TAnimatedButton : public TGraphicControl {
public:
  explicit TAnimatedButton(TComponent* owner);
  ~TAnimatedButton() override;
  std::string ClassName() const override { return "TAnimatedButton"; }
  bool Hot() const { return hot_; }
  IPainterImage* Image() const { return image_.get(); }
  IPainterImage* HotImage() const { return hot_image_.get(); }
  TTimer* HotTimer() const { return timer_.get(); }
  virtual TRect GetGlyphRect() const { return {0, 0, 5, 5}; }
  // The cursor's screen position the timer reads (tests replace it).
  std::function<TPoint()> CursorPos;

protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void Poll();
  ComPtr<IPainterImage> image_, hot_image_;

private:
  bool hot_ = false;
  std::unique_ptr<TTimer> timer_;
};

class TCloseButton : public TAnimatedButton {
public:
  explicit TCloseButton(TComponent* owner);
  ~TCloseButton() override;
  std::string ClassName() const override { return "TCloseButton"; }
  TRect GetGlyphRect() const override { return {0, 0, 10, 10}; }
};

class TAddButton : public TAnimatedButton {
public:
  explicit TAddButton(TComponent* owner);
  ~TAddButton() override;
  std::string ClassName() const override { return "TAddButton"; }
  TRect GetGlyphRect() const override { return {0, 0, 20, 20}; }
};
