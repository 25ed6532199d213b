/*
 * Draws the standard parts of edits, combo boxes, flat buttons, dividers and check boxes by
 * handing them to the painter that the active style gives for a fixed class name. The painting
 * methods of StdPainter pack their arguments into small reference-counted state objects and go
 * through PaintStd or PaintPart, which find the painter and call it once with a part name. The
 * free functions draw straight on the canvas and need no painter. DrawCheckBoxGlyph picks a cached
 * bitmap or a frame drawn on the spot, depending on the screen's colours.
 */
#include "client/common/paint/std_painter.h"

#include <algorithm>
#include <array>

#include "platform/vcl/edits.h"

namespace {

ComPtr<IControl> AdapterOf(TControl* control) { return ComPtr<IControl>(new TControlAdapter(control)); }

// class_name is passed as the override for the lookup, and without a painter nothing is drawn. The
// adapter arrives as a bare pointer, so the caller must hold its reference until this returns.
void PaintPart(TControl* control, const char* class_name, IControl* as, TPaintDC dc, const char* part, const TRect& rect,
               IInterface* data) {
  ComPtr<IPainter> p = GetControlPainterEx(control, nullptr, class_name);
  if (p) p->Paint(as, dc, part, rect, data);
}

void PaintStd(TControl* control, const char* class_name, TPaintDC dc, const char* part, const TRect& rect,
              IInterface* data = nullptr) {
  ComPtr<IControl> as = AdapterOf(control);
  PaintPart(control, class_name, as.get(), dc, part, rect, data);
}

}  // namespace

// The caption is always left-aligned, enabled and not grayed, whatever state the control is in.
TDividerMixin::TDividerMixin(std::string caption, bool expandable, bool expanded)
    : expandable_(new TExpandableControl(expandable, expanded)),
      text_(new TTextControl(std::move(caption), taLeftJustify, true, true)) {}

TCheckBoxAdapter::TCheckBoxAdapter(TControl* control, int32_t previous, int32_t state, int32_t progress)
    : TControlAdapter(control), previous_(previous), state_(state), progress_(progress) {
  // The general control states are set to agree with state: cbChecked gives checked and not
  // grayed, cbUnchecked neither checked nor grayed, cbGrayed grayed and not checked.
  SetChecked(state == cbChecked);
  SetNotGrayed(state != cbGrayed);
}

std::string TCheckBoxAdapter::GetText() {
  TControl* c = Control();
  // Without a control the caption is empty.
  return c ? c->Caption() : std::string();
}

// --- StdPainter --------------------------------------------------------------------

void StdPainter::PaintComboButton(TControl* control, TPaintDC dc, bool, bool pressed, const TRect& rect) {
  ComPtr<TControlAdapter> as(new TControlAdapter(control));
  // The pressed look travels as the adapter's checked flag, so the adapter is built here and not
  // in PaintStd.
  as->SetChecked(pressed);
  PaintPart(control, "TCustomComboBox", as.get(), dc, "button", rect, nullptr);
}

void StdPainter::PaintFlatButton(TControl* control, TPaintDC dc, const TRect& rect, IPainterImage* image) {
  PaintStd(control, "TFlatButton", dc, "", rect, image);
}

void StdPainter::PaintEditBackground(TControl* control, TPaintDC dc, const TRect& rect) {
  PaintStd(control, "TCustomEdit", dc, "background", rect);
}

void StdPainter::PaintEditBorder(TControl* control, TPaintDC dc, const TRect& rect) {
  PaintStd(control, "TCustomEdit", dc, "border", rect);
}

void StdPainter::PaintComboBorder(TControl* control, TPaintDC dc, const TRect& rect) {
  PaintStd(control, "TCustomComboBox", dc, "border", rect);
}

void StdPainter::PaintComboText(TControl* control, TPaintDC dc, bool enabled, bool not_grayed, int32_t alignment,
                                const std::string& text, const TRect& rect) {
  // TTextControl takes enabled before not_grayed, while TCommonControlStates takes them the other
  // way round. Both are bool, so a swap would compile unnoticed.
  ComPtr<ITextControl> data(new TTextControl(text, alignment, enabled, not_grayed));
  PaintStd(control, "TCustomComboBox", dc, "text", rect, data.get());
}

int StdPainter::GetComboButtonWidth(TControl* control) {
  ComPtr<IPainter> p = GetControlPainterEx(control, nullptr, "TCustomComboBox");
  if (!p) return 0;
  // Measure starts from an empty rectangle and no canvas. A painter that leaves the rectangle
  // alone yields 0, the same as no painter; one that sets it to {0, 0, 17, 20} yields 17.
  TRect r{};
  ComPtr<IControl> as = AdapterOf(control);
  p->Measure(as.get(), nullptr, "button", r, nullptr);
  return r.Right;
}

void StdPainter::PaintComboBackground(TControl* control, TPaintDC dc, bool enabled, bool not_grayed, const TRect& rect) {
  ComPtr<IControlStates> data(new TCommonControlStates(not_grayed, enabled));
  PaintStd(control, "TCustomComboBox", dc, "background", rect, data.get());
}

void StdPainter::PaintDivider(TControl* control, TPaintDC dc, bool expandable, bool expanded,
                              const std::string& caption, const TRect& rect) {
  // Paint takes a single data pointer, so one object must answer for both the expanded state and
  // the caption.
  ComPtr<IInterface> data(new TDividerMixin(caption, expandable, expanded));
  PaintStd(control, "TCustomPanel", dc, "psDivider", rect, data.get());
}

void StdPainter::PaintCheckBox(TControl* control, TPaintDC dc, const TRect& rect, int32_t previous, int32_t state,
                               int32_t progress, bool caption_hidden) {
  // The three state values and the caption go with the control argument; only the hidden-caption
  // flag goes as data.
  ComPtr<TCheckBoxAdapter> as(new TCheckBoxAdapter(control, previous, state, progress));
  ComPtr<ICheckBoxData> data(new TCheckBoxData(caption_hidden));
  PaintPart(control, "TCustomCheckBox", static_cast<IControl*>(as.get()), dc, "body", rect, data.get());
}

// --- helpers -----------------------------------------------------------------------

void DrawEditText(TControl* control, TPaintDC dc, const std::string& text, const TFont& font, const TRect& rect) {
  if (!dc) return;
  TRect r = rect;
  if (control && control->IsWindowed())
    if (auto* m = dynamic_cast<const TCustomEdit*>(control)) {
      r.Left += m->LeftMargin() + 2;
      r.Top += m->RightMargin() - 1;
    }
  // Font and brush style belong to the caller's canvas, so both are kept and put back. The clear
  // brush in between lets the background show behind the letters.
  TFont keep = dc->Font();
  TBrushStyle style = dc->Brush().Style;
  dc->Font() = font;
  dc->Brush().Style = bsClear;
  dc->DrawText(text, r, DT_NOPREFIX | DT_SINGLELINE | DT_EDITCONTROL);
  dc->Brush().Style = style;
  dc->Font() = keep;
}

namespace {
// The bitmap of a state is drawn on first use and kept for the rest of the run. A filled slot is
// not replaced, so the returned reference stays valid.
const TBitmap& GlyphBitmap(int32_t state) {
  static std::array<std::unique_ptr<TBitmap>, 3> glyphs;
  int i = state == cbChecked ? 0 : state == cbGrayed ? 2 : 1;
  if (!glyphs[i]) {
    auto b = std::make_unique<TBitmap>(13, 13);
    TCanvas& c = b->Canvas();
    c.Brush().Color = state == cbGrayed ? clBtnFace : clWindow;
    c.Pen().Color = RGB(0x70, 0x70, 0x70);
    c.Rectangle({0, 0, 13, 13});
    if (state != cbUnchecked) {
      c.Pen().Color = state == cbGrayed ? clGrayText : clWindowText;
      for (int k = 0; k < 2; ++k) {  // a check mark two pixels thick
        c.MoveTo(3, 6 + k);
        c.LineTo(5, 8 + k);
        c.LineTo(10, 3 + k);
      }
    }
    b->ReleaseCanvas();
    glyphs[i] = std::move(b);
  }
  return *glyphs[i];
}
}  // namespace

// The system's check button on a screen of few colours: a sunken white box
// (grey for the third state) with a check mark.
void DrawFrameCheckButton(TCanvas& canvas, const TRect& r, int32_t state) {
  // Rectangles leave out their right and bottom coordinates, so each of these calls draws a line
  // one pixel thick. The dark lines stop one pixel short and leave the shared corners to the
  // bright edges.
  canvas.FillRect({r.Left, r.Top, r.Right - 1, r.Top + 1}, clBtnShadow);
  canvas.FillRect({r.Left, r.Top, r.Left + 1, r.Bottom - 1}, clBtnShadow);
  canvas.FillRect({r.Left + 1, r.Top + 1, r.Right - 2, r.Top + 2}, cl3DDkShadow);
  canvas.FillRect({r.Left + 1, r.Top + 1, r.Left + 2, r.Bottom - 2}, cl3DDkShadow);
  canvas.FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, clBtnHighlight);
  canvas.FillRect({r.Right - 1, r.Top, r.Right, r.Bottom}, clBtnHighlight);
  canvas.FillRect({r.Left + 1, r.Bottom - 2, r.Right - 1, r.Bottom - 1}, clBtnFace);
  canvas.FillRect({r.Right - 2, r.Top + 1, r.Right - 1, r.Bottom - 1}, clBtnFace);
  const TRect face{r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2};
  canvas.FillRect(face, state == cbGrayed ? clBtnFace : clWindow);
  if (state == cbUnchecked) return;
  canvas.Pen().Color = state == cbGrayed ? clBtnShadow : clWindowText;
  // The mark is centred as a 7 by 7 shape. For r {7, 2, 23, 18} the face is {9, 4, 21, 16}, so x
  // is 11 and y is 6, and the first stroke runs (11, 8), (13, 10), (18, 5).
  const int x = face.Left + (face.Width() - 7) / 2, y = face.Top + (face.Height() - 7) / 2;
  for (int k = 0; k < 3; ++k) {  // the mark is three pixels thick
    canvas.MoveTo(x, y + 2 + k);
    canvas.LineTo(x + 2, y + 4 + k);
    canvas.LineTo(x + 7, y - 1 + k);
  }
}

void DrawCheckBoxGlyph(TCanvas& canvas, const TRect& rect, int32_t state) {
  if (IsLowColorDisplay()) {
    // The largest centred square is used: a rect of {0, 0, 30, 20} gives side 20 and the box {5,
    // 0, 25, 20}.
    const int side = std::min(rect.Width(), rect.Height());
    const TRect square{rect.Left + (rect.Width() - side) / 2, rect.Top + (rect.Height() - side) / 2, 0, 0};
    const TRect box{square.Left, square.Top, square.Left + side, square.Top + side};
    const int saved = canvas.SaveDC();
    canvas.IntersectClipRect({box.Left + 2, box.Top + 2, box.Right - 2, box.Bottom - 2});
    DrawFrameCheckButton(canvas, {box.Left + 2, box.Top + 2, box.Right - 2, box.Bottom - 2}, state);
    // The clip must be lifted before the frame is drawn, because the frame lies on the outermost
    // pixels of the box, outside the clipped area.
    canvas.RestoreDC(saved);
    canvas.Brush() = {clGray, bsSolid};
    canvas.FrameRect(box);
    return;
  }
  const TBitmap& g = GlyphBitmap(state);
  // A rect 20 wide puts the glyph 3 pixels in; one 10 wide puts it 1 pixel before the left edge,
  // as -3 / 2 is -1.
  int x = rect.Left + (rect.Width() - g.Width()) / 2;
  int y = rect.Top + (rect.Height() - g.Height()) / 2;
  canvas.Draw(x, y, g);
}

void DrawGripDots(TCanvas& canvas, const TRect& rect) {
  TColor light = LightenColor(clBtnFace, 40), dark = DarkenColor(clBtnFace, 10);
  int x = rect.Left;
  for (int y = rect.Top; y < rect.Bottom; y += 3) {
    // The two dots share one pixel, so the dark one has to come second to stay whole.
    canvas.FillRect({x + 1, y + 1, x + 3, y + 3}, light);
    canvas.FillRect({x, y, x + 2, y + 2}, dark);
    x = x == rect.Left ? rect.Left + 3 : rect.Left;
  }
}

// From (0, 0) with both steps 1, the light colour goes to (0, 2), (1, 1) and (2, 0), and the
// quarter blend to (2, 1), (1, 2), (1, 0) and (0, 1). The corner pixel itself is left alone.
void DrawSoftCorner(TCanvas& canvas, TColor color, int x, int dy, int dx, int y) {
  TColor light = LightenColor(color, 20);
  canvas.SetPixel(x, y + 2 * dy, light);
  canvas.SetPixel(x + dx, y + dy, light);
  canvas.SetPixel(x + 2 * dx, y, light);
  for (TPoint p : {TPoint{x + 2 * dx, y + dy}, TPoint{x + dx, y + 2 * dy}, TPoint{x + dx, y}, TPoint{x, y + dy}}) {
    TColor old = canvas.Pixel(p.X, p.Y);
    if (old == clNone) continue;  // not readable on this canvas
    canvas.SetPixel(p.X, p.Y, BlendColors(old, color, 25));
  }
}
