/*
 * Draws the parts of many controls from one set of colours and hands out the painters that do so
 * by control class name. Style text is parsed into a TStyleColors; the paint manager keeps a copy
 * and gives it to a painter the first time that painter's name is asked for, then returns the same
 * object again. A painter receives a part name, a rectangle and an interface pointer, and asks the
 * control or the data object for further interfaces to learn text, font and state. Painters keep
 * nothing but their colours between calls, so one object can serve many controls.
 */
#include "client/common/paint/default_style.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include <QFontMetrics>
#include <QImage>

#include "client/common/core/module_resources.h"
#include "client/common/paint/buffered_control.h"
#include "client/common/paint/grid_cell_info.h"
#include "client/common/paint/link_list.h"
#include "client/common/paint/panels.h"
#include "client/common/paint/std_painter.h"
#include "platform/rtl/text.h"

namespace {

// Where a combo box's text starts inside its border.
constexpr int kComboTextInset = 4;

// Takes a decimal number, or a hexadecimal one after "$", up to 0xFFFFFF: "$FF0000" and "16711680"
// give the same colour. An empty text, a sign, trailing characters or a larger value return false
// and leave out as it was.
bool ParseColor(std::string_view v, TColor& out) {
  uint32_t value = 0;
  int base = 10;
  if (!v.empty() && v[0] == '$') {
    v.remove_prefix(1);
    base = 16;
  }
  // from_chars stops at the first character it cannot use, so p has to be compared with the end as
  // well; otherwise "12xyz" would pass as 12. A number too big for 32 bits comes back as an error
  // in ec.
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), value, base);
  if (ec != std::errc() || p != v.data() + v.size() || value > 0xFFFFFF) return false;
  out = static_cast<TColor>(value);
  return true;
}

// Holds a counted reference for the length of the query. A null obj gives null, so callers can
// pass an optional control or data pointer straight in and test just the result.
template <class T>
ComPtr<T> Query(IInterface* obj) {
  if (!obj) return nullptr;
  return Supports<T>(ComPtr<IInterface>(obj));
}

// An object that does not answer IControlStates gets the fallback, so a control that reports no
// state is painted as enabled.
bool StatesEnabled(IInterface* obj, bool fallback = true) {
  if (auto s = Query<IControlStates>(obj)) return s->GetEnabled();
  return fallback;
}

// The colours are held by value, so a painter that is still referenced after its manager is gone
// keeps working.
class TStylePainter : public TPainterObject {
public:
  explicit TStylePainter(const TStyleColors& colors) : c_(colors) {}

protected:
  const TStyleColors c_;
};

class TStylePanelPainter : public TStylePainter {
public:
  using TStylePainter::TStylePainter;
  // Picks the fill by part name and then puts the caption of data, if it has one, on top. A name
  // that matches no branch fills nothing but still gets its caption. The control itself is needed
  // for psTransparent alone.
  void Paint(IControl* control, TPaintDC dc, const char* part, const TRect& rect, IInterface* data) override {
    if (!dc || !part) return;
    std::string_view name(part);
    // The fills run from the canvas origin to rect.Right and rect.Bottom, whatever rect.Left and
    // rect.Top hold.
    TRect r{0, 0, rect.Right, rect.Bottom};
    if (name == "psHeader") {
      TColor h = c_.Header;
      // Shading at both ends with a flat middle. For a height of 30 the bottom strip covers rows
      // 25 to 29, the top strip 0 to 5 and the flat fill 6 to 25; the one shared row keeps a gap
      // from opening between the fill and the lower strip.
      GradientFillRect(*dc, h, DarkenColor(h, 15), false, {r.Left, r.Bottom - 5, r.Right, r.Bottom});
      GradientFillRect(*dc, LightenColor(h, 40), h, false, {r.Left, 0, r.Right, r.Top + 6});
      dc->FillRect({r.Left, r.Top + 6, r.Right, r.Bottom - 4}, h);
    } else if (name == "psContent") {
      dc->FillRect(r, c_.Content);
    } else if (name == "psFooter") {
      // The upper third stays flat and the rest shades darker: with a height of 30, m is (30 + 1)
      // / 3 = 10 rows below the top.
      int h = r.Height(), m = r.Top + (h + 1) / 3;
      dc->FillRect({r.Left, r.Top, r.Right, m}, c_.Footer);
      GradientFillRect(*dc, c_.Footer, DarkenColor(c_.Footer, 10), false, {r.Left, m, r.Right, r.Bottom});
    } else if (name == "psBackground") {
      dc->FillRect(r, c_.Background);
    } else if (name == "psGridBackground") {
      dc->FillRect(r, c_.GridBackground);
    } else if (name == "psMenu") {
      dc->FillRect(r, c_.Menu);
    } else if (name == "psWindow") {
      dc->FillRect(r, c_.Window);
    } else if (name == "psTransparent") {
      // Returning here skips the caption, so a transparent panel shows just what lies behind it.
      DrawAncestorBackground(control, dc);
      return;
    }
    // The caption band, when the panel shows one.
    if (auto text = Query<ITextControl>(data); text && !text->GetText().empty()) {
      dc->Font() = TFont("Tahoma", 8, name == "psHeader" ? c_.HeaderText : clWindowText, fsBold);
      // With a clear brush the text does not paint a box over the fill made above.
      dc->Brush().Style = bsClear;
      TRect band{r.Left + 6, r.Top, r.Right - 6, r.Top + kPanelCaptionHeight};
      dc->DrawText(text->GetText(), band, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
  }
};

class TStyleEditPainter : public TStylePainter {
public:
  using TStylePainter::TStylePainter;
  // The state comes from the control here, not from data as in the combo box painter.
  void Paint(IControl* control, TPaintDC dc, const char* part, const TRect& rect, IInterface*) override {
    if (!dc || !part) return;
    std::string_view name(part);
    bool enabled = StatesEnabled(control);
    if (name == "background") {
      // A disabled editor takes the button face, which sets it apart from one that accepts input.
      dc->FillRect(rect, enabled ? c_.EditFace : clBtnFace);
    } else if (name == "border") {
      bool focused = false;
      // A control without IControlStates counts as not focused and gets the plain border colour.
      if (auto s = Query<IControlStates>(control)) focused = s->Focused();
      dc->Brush() = {focused ? c_.LinkHot : c_.EditBorder, bsSolid};
      dc->FrameRect(rect);
    }
  }
};

// The outline of the focused editor: a ring around the editor, never a face
// over it (the editor sits inside the ring).
class TStyleFocusFramePainter : public TStylePainter {
public:
  using TStylePainter::TStylePainter;
  void Paint(IControl*, TPaintDC dc, const char* part, const TRect& rect, IInterface*) override {
    if (!dc || !part || std::string_view(part) != "client") return;
    dc->Brush() = {c_.LinkHot, bsSolid};
    dc->FrameRect(rect);
    // A second frame one pixel further in makes the ring two pixels thick.
    dc->FrameRect({rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1});
  }
};

class TStyleComboPainter : public TStylePainter {
public:
  using TStylePainter::TStylePainter;
  // Measure reports this width, so the control can reserve room for the button before painting it.
  static constexpr int kButtonWidth = 17;
  // Two sources are in play: the pressed state of "button" is read from control, while the enabled
  // state and the text are read from data.
  void Paint(IControl* control, TPaintDC dc, const char* part, const TRect& rect, IInterface* data) override {
    if (!dc || !part) return;
    std::string_view name(part);
    if (name == "button") {
      bool pressed = false;
      if (auto s = Query<IControlStates>(control)) pressed = s->GetChecked();
      dc->FillRect(rect, pressed ? c_.LinkSelected : LightenColor(clBtnFace, 30));
      // The arrow is four rows high; starting one pixel above the middle keeps it roughly centred.
      int cx = rect.Left + rect.Width() / 2, cy = rect.Top + rect.Height() / 2 - 1;
      // Rows of 7, 5, 3 and 1 pixels form a triangle pointing down. In a 17 by 20 button at the
      // origin, cx is 8 and cy is 9, so the first row spans 5 to 11 and the last is the single
      // pixel 8.
      for (int i = 0; i < 4; ++i) dc->FillRect({cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1}, clWindowText);
    } else if (name == "border") {
      dc->Brush() = {c_.EditBorder, bsSolid};
      dc->FrameRect(rect);
    } else if (name == "background") {
      bool enabled = StatesEnabled(data);
      dc->FillRect(rect, enabled ? c_.EditFace : clBtnFace);
    } else if (name == "text") {
      auto text = Query<ITextControl>(data);
      if (!text) return;
      dc->Brush().Style = bsClear;
      dc->Font().SetColor(StatesEnabled(data) ? clWindowText : clGrayText);
      // Inside the border, as an edit's text sits.
      TRect r{rect.Left + kComboTextInset, rect.Top, rect.Right - 2, rect.Bottom};
      // An alignment other than right or centre falls back to left.
      uint32_t align = text->GetAlignment() == taRightJustify ? DT_RIGHT : text->GetAlignment() == taCenter ? DT_CENTER : DT_LEFT;
      dc->DrawText(text->GetText(), r, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
  }
  // Moves just the right edge, and just for "button"; for other parts the rectangle goes back
  // unchanged.
  void Measure(IControl*, TPaintDC, const char* part, TRect& rect, IInterface*) override {
    if (part && std::string_view(part) == "button") rect.Right = rect.Left + kButtonWidth;
  }
};

class TStyleButtonPainter : public TStylePainter {
public:
  using TStylePainter::TStylePainter;
  void Paint(IControl*, TPaintDC dc, const char*, const TRect& rect, IInterface* data) override {
    if (!dc) return;
    dc->FillRect(rect, LightenColor(clBtnFace, 30));
    dc->Brush() = {c_.EditBorder, bsSolid};
    dc->FrameRect(rect);
    // Drawn last so that the picture lies over the face and border; data without an image leaves a
    // plain button.
    if (auto image = Query<IPainterImage>(data)) image->Draw(dc, rect);
  }
};

class TStyleDividerPainter : public TStylePainter {
public:
  using TStylePainter::TStylePainter;
  // Works from left to right: x starts at the left edge, moves past the triangle and the caption
  // when they are drawn, and the rule then fills what is left.
  void Paint(IControl*, TPaintDC dc, const char* part, const TRect& rect, IInterface* data) override {
    if (!dc || !part || std::string_view(part) != "psDivider") return;
    int x = rect.Left;
    int mid = rect.Top + rect.Height() / 2;
    if (auto e = Query<IExpandableControl>(data); e && e->GetExpandable()) {
      // A small triangle: pointing down when expanded, right when not.
      for (int i = 0; i < 4; ++i) {
        // Expanded, the rows shrink from 7 pixels to 1 going down; collapsed, the columns shrink
        // from 7 to 1 going right. Both shapes are centred near mid, where the rule runs.
        if (e->GetExpanded())
          dc->FillRect({x + i, mid - 2 + i, x + 7 - i, mid - 1 + i}, c_.Divider);
        else
          dc->FillRect({x + 1 + i, mid - 3 + i, x + 2 + i, mid + 4 - i}, c_.Divider);
      }
      // The triangle takes up to 7 pixels, which leaves a gap of at least 3 before the caption or
      // the rule.
      x += 10;
    }
    if (auto t = Query<ITextControl>(data); t && !t->GetText().empty()) {
      dc->Font() = TFont("Tahoma", 8, c_.Link, fsBold);
      dc->Brush().Style = bsClear;
      TRect r{x, rect.Top, rect.Right, rect.Bottom};
      dc->DrawText(t->GetText(), r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      // TextWidth depends on the font set on the canvas, so this has to follow the font assignment
      // above. The 6 pixels separate caption and rule.
      x += dc->TextWidth(t->GetText()) + 6;
    }
    // A caption that reaches the right edge leaves no room for a rule.
    if (x < rect.Right) dc->FillRect({x, mid, rect.Right, mid + 1}, c_.Divider);
  }
};

class TStyleCheckBoxPainter : public TStylePainter {
public:
  using TStylePainter::TStylePainter;
  // The check state, the text and the enabled state come from the control; data can do no more
  // than hide the caption.
  void Paint(IControl* control, TPaintDC dc, const char*, const TRect& rect, IInterface* data) override {
    if (!dc) return;
    int32_t state = cbUnchecked;
    if (auto s = Query<ICheckBoxStates>(control)) state = s->GetState();
    // The box is 13 pixels wide and the caption starts at 18, which leaves 5 pixels between them.
    TRect box{rect.Left, rect.Top, rect.Left + 13, rect.Bottom};
    DrawCheckBoxGlyph(*dc, box, state);
    auto hidden = Query<ICheckBoxData>(data);
    auto text = Query<ITextControl>(control);
    // Data without ICheckBoxData counts as "caption shown".
    if (text && !(hidden && hidden->GetCaptionHidden())) {
      dc->Font() = TFont("Tahoma", 8, StatesEnabled(control) ? clWindowText : clGrayText);
      dc->Brush().Style = bsClear;
      TRect r{rect.Left + 18, rect.Top, rect.Right, rect.Bottom};
      // DT_NOPREFIX is left out on purpose of the caption's access key: an ampersand underlines
      // the next letter instead of being printed.
      dc->DrawText(text->GetText(), r, DT_SINGLELINE | DT_VCENTER);
    }
  }
};

class TStyleLinkPainter : public TStylePainter {
public:
  using TStylePainter::TStylePainter;
  // For "link", data must answer ILinkPainterData or nothing is drawn; the font comes from the
  // same object when it also answers IFontData.
  void Paint(IControl*, TPaintDC dc, const char* part, const TRect& rect, IInterface* data) override {
    if (!dc || !part) return;
    std::string_view name(part);
    if (name == "background") {
      dc->FillRect(rect, IsLowColorDisplay() ? clBtnFace : LightenColor(clBtnFace, 30));
      return;
    }
    if (name != "link") return;
    auto link = Query<ILinkPainterData>(data);
    if (!link) return;
    bool selected = link->GetSelected(), hot = link->GetHot(), focused = link->GetFocused();
    if (selected) dc->FillRect(rect, c_.LinkSelected);
    TFont font = FontOf(data);
    // Hot and selected links share a text colour; the underline below sets the hot one apart, and
    // the fill above the selected one.
    font.SetColor(hot || selected ? c_.LinkHot : c_.Link);
    if (hot) font.SetStyle(font.Style() | fsUnderline);
    dc->Font() = font;
    dc->Brush().Style = bsClear;
    TRect r = rect;
    // The short cut and list image occupy the left of the link, so the caption is centred in what
    // remains to their right.
    r.Left += link->GetDecorationWidth();
    dc->DrawText(link->GetText(), r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    if (focused) {
      dc->Pen() = {c_.Link, psDot, 1};
      // Without a clear brush, Rectangle would fill its inside and cover the caption just drawn.
      dc->Brush().Style = bsClear;
      dc->Rectangle({rect.Left + 1, rect.Top + 2, rect.Right - 1, rect.Bottom - 2});
      // The canvas is shared with whatever is painted next, which would otherwise inherit the
      // dotted pen.
      dc->Pen() = TPen{};
    }
  }
  // Widens the rectangle to the bare caption; margins, gaps and decorations are the caller's to
  // add. The font metrics are taken without the canvas, so a caller may pass a null one.
  void Measure(IControl*, TPaintDC, const char* part, TRect& rect, IInterface* data) override {
    if (!part || std::string_view(part) != "link") return;
    auto link = Query<ILinkPainterData>(data);
    if (!link) return;
    QFontMetrics fm(FontOf(data).ToQFont());
    // The access key's ampersand is not drawn, so it must not count in the width.
    rect.Right = rect.Left + fm.horizontalAdvance(ToQString(StripAccelerator(link->GetText())));
  }

private:
  // Data without IFontData gives the default TFont rather than an error.
  static TFont FontOf(IInterface* data) {
    TFont f;
    if (auto fd = Query<IFontData>(data)) f = TFont(fd->GetFontName(), fd->GetFontSize(), fd->GetFontColor(), fd->GetFontStyle());
    return f;
  }
};

// The cells of every grid: the grid answers what to draw through
// IGridCellInfo; the application may draw a cell itself first. The data
// grid also asks for its group rows, its titles' drop buttons and its border.
class TStyleGridPainter : public TStylePainter {
public:
  using TStylePainter::TStylePainter;
  void Paint(IControl* control, TPaintDC dc, const char* part, const TRect& rect, IInterface*) override {
    if (!dc || !part) return;
    const std::string_view name(part);
    // Handled before the IGridCellInfo query, so a control that does not answer that interface
    // still gets its border.
    if (name == "border") {
      dc->Brush() = {c_.EditBorder, bsSolid};
      dc->FrameRect(rect);
      return;
    }
    auto info = Query<IGridCellInfo>(control);
    if (!info) return;
    if (name == "cell") PaintCell(*info, dc, rect);
    else if (name == "group") PaintGroup(*info, dc, rect);
    else if (name == "dropbutton") PaintDropButton(*info, dc, rect);
  }

private:
  // The grid may leave fd null, in which case the default font is used.
  TFont CellFont(IGridCellInfo& info) const {
    TFont font;
    ComPtr<IFontData> fd;
    info.GetFont(fd);
    if (fd) font = TFont(fd->GetFontName(), fd->GetFontSize(), fd->GetFontColor(), fd->GetFontStyle());
    return font;
  }
  static std::string TextOf(IGridCellInfo& info) {
    ComPtr<IString> text;
    info.GetText(text);
    // Both the object and its character pointer may be null, and building a std::string from a
    // null pointer is undefined.
    return text && text->GetText() ? text->GetText() : "";
  }

  // Paints in layers, and the order matters: background, grid lines, focus frame and drop marks
  // first, then the tick box, check mark or text over them. A cell the application drew completely
  // gets none of these.
  void PaintCell(IGridCellInfo& info, TPaintDC dc, const TRect& rect) {
    if (info.CustomDraw(dc, rect, 0)) return;
    const int32_t state = info.GetState();
    const bool indicator = state & gcsIndicator;
    // An indicator counts as fixed even without gcsFixed, so it takes the header colours and is
    // not shown as selected or focused.
    const bool fixed = (state & gcsFixed) || indicator;
    // Hiding the selection affects selected cells, while a ticked row stays highlighted. Titles
    // and indicators take neither.
    const bool selected = ((state & gcsSelected) && !fixed && !info.GetHideSelection()) ||
                          ((state & gcsRowSelected) && !fixed);
    TColor back = fixed ? c_.Header : selected ? c_.LinkSelected : c_.GridBackground;
    // Pressed is tested first, so a title that is both pressed and under the mouse is darkened.
    if (fixed && (state & gcsPressed)) back = DarkenColor(c_.Header, 12);
    else if (fixed && (state & gcsHot)) back = LightenColor(c_.Header, 40);
    // A colour set by the grid overrides everything chosen above, the selection and pressed shades
    // included.
    if (TColor b = info.GetBackColor(); b != clNone) back = b;
    dc->FillRect(rect, back);
    // The lines between the cells: right and bottom of each.
    const TColor line = fixed ? DarkenColor(c_.Header, 15) : LightenColor(c_.EditBorder, 60);
    dc->FillRect({rect.Right - 1, rect.Top, rect.Right, rect.Bottom}, line);
    dc->FillRect({rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom}, line);
    // The frame stops one pixel short on the right and bottom so that the grid lines stay visible.
    if ((state & gcsFocused) && !fixed) {
      dc->Brush() = {c_.LinkHot, bsSolid};
      dc->FrameRect({rect.Left, rect.Top, rect.Right - 1, rect.Bottom - 1});
    }
    // Where a dragged column would go.
    if (state & gcsDropBefore) dc->FillRect({rect.Left, rect.Top, rect.Left + 2, rect.Bottom}, clRed);
    // Two pixels wide like the mark on the left, but shifted in by one to leave the grid line at
    // the right edge alone.
    if (state & gcsDropAfter) dc->FillRect({rect.Right - 3, rect.Top, rect.Right - 1, rect.Bottom}, clRed);
    if (indicator) {
      // Rows are ticked through the indicator: a check box per row and one
      // on the title for all of them.
      const int size = std::min(13, std::min(rect.Width(), rect.Height()) - 2);
      if (size <= 0) return;
      const int x = rect.Left + (rect.Width() - size) / 2, y = rect.Top + (rect.Height() - size) / 2;
      DrawCheckBoxGlyph(*dc, {x, y, x + size, y + size}, (state & gcsRowSelected) ? cbChecked : cbUnchecked);
      return;
    }
    const int32_t kind = info.GetCellKind();
    // A blob column still needs its title drawn, so the kind alone does not end the work for fixed
    // cells.
    if (kind == gckClear || (kind == gckBlob && !fixed)) return;
    const std::string value = TextOf(info);
    if (kind == gckCheck && !fixed) {
      // from_chars leaves number at 0 when the text does not begin with a number, so an empty or
      // wordy value shows as unchecked; "1" and "-1" both show as checked.
      int number = 0;
      std::from_chars(value.data(), value.data() + value.size(), number);
      const int32_t checked = number != 0 ? cbChecked : cbUnchecked;
      DrawCheckBoxGlyph(*dc, rect, checked);
      return;
    }
    TFont font = CellFont(info);
    if (fixed) font.SetColor(c_.HeaderText);
    // Applied last: a text colour set by the grid wins over both the font's own and the title
    // colour.
    if (TColor f = info.GetForeColor(); f != clNone) font.SetColor(f);
    dc->Font() = font;
    dc->Brush().Style = bsClear;
    // The insets keep the text off the grid lines at the right and bottom.
    TRect r{rect.Left + 4, rect.Top, rect.Right - 5, rect.Bottom - 1};
    if (state & (gcsSortAsc | gcsSortDesc)) {
      // The sort arrow, left of where the drop button sits.
      const int cx = rect.Right - 24, cy = (rect.Top + rect.Bottom) / 2;
      dc->Brush() = {c_.HeaderText, bsSolid};
      dc->Pen().Color = c_.HeaderText;
      // Ascending points up and is tested first, so it wins if both flags are set.
      if (state & gcsSortAsc) dc->Polygon({{cx - 4, cy + 2}, {cx + 4, cy + 2}, {cx, cy - 2}});
      else dc->Polygon({{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2}});
      dc->Brush().Style = bsClear;
      // Ends the caption before the arrow. In a title from 0 to 100 the arrow is centred at 76, so
      // the text stops at 70 instead of 95.
      r.Right = std::min(r.Right, cx - 6);
    }
    // Titles are centred whatever the alignment of their column.
    const int32_t align = fixed ? taCenter : info.GetAlignment();
    uint32_t flags = align == taRightJustify ? DT_RIGHT : align == taCenter ? DT_CENTER : DT_LEFT;
    dc->DrawText(value, r, flags | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  }

  // Steps in by 10 pixels per level. At level 2 in a row starting at 0, the collapse box spans 21
  // to 29 and the caption begins at 34.
  void PaintGroup(IGridCellInfo& info, TPaintDC dc, const TRect& rect) {
    const int level = std::max(0, info.GetGroupLevel());
    TColor back = LightenColor(c_.Header, 30);
    if (TColor b = info.GetBackColor(); b != clNone) back = b;
    dc->FillRect(rect, back);
    dc->FillRect({rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom}, DarkenColor(c_.Header, 15));
    // The collapse box sits within the level's first 10 pixels.
    const int indent = rect.Left + level * 10;
    const int cy = (rect.Top + rect.Bottom) / 2;
    dc->Brush() = {c_.GridBackground, bsSolid};
    dc->Pen().Color = c_.EditBorder;
    dc->Rectangle({indent + 1, cy - 4, indent + 10, cy + 5});
    // The bar alone reads as a minus, for a group that is open; the upright stroke below turns it
    // into a plus.
    dc->FillRect({indent + 3, cy, indent + 8, cy + 1}, c_.HeaderText);
    // A collapsed group shows a plus: it opens.
    if (info.GetState() & gcsCollapsed) dc->FillRect({indent + 5, cy - 2, indent + 6, cy + 3}, c_.HeaderText);
    TFont font = CellFont(info);
    font.SetColor(c_.HeaderText);
    font.SetStyle(font.Style() | fsBold);
    if (TColor f = info.GetForeColor(); f != clNone) font.SetColor(f);
    dc->Font() = font;
    dc->Brush().Style = bsClear;
    TRect r{indent + 14, rect.Top, rect.Right - 4, rect.Bottom - 1};
    dc->DrawText(TextOf(info), r, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  }

  // When neither pressed nor filtered, no face is filled and the title painted earlier shows
  // through under the mark.
  void PaintDropButton(IGridCellInfo& info, TPaintDC dc, const TRect& rect) {
    const int32_t state = info.GetState();
    const bool filtered = state & gcsFiltered;
    // Pressed hides the filtered face, but the funnel and its colour remain, so the filter stays
    // recognisable during the click.
    if (state & gcsPressed) dc->FillRect(rect, DarkenColor(c_.Header, 12));
    else if (filtered) dc->FillRect(rect, LightenColor(c_.LinkHot, 60));
    const int cx = (rect.Left + rect.Right) / 2, cy = (rect.Top + rect.Bottom) / 2;
    const TColor mark = filtered ? c_.Link : c_.HeaderText;
    dc->Brush() = {mark, bsSolid};
    dc->Pen().Color = mark;
    if (filtered) {
      // A funnel: the column keeps only some values.
      dc->Polygon({{cx - 4, cy - 4}, {cx + 4, cy - 4}, {cx + 1, cy}, {cx + 1, cy + 4}, {cx - 1, cy + 4}, {cx - 1, cy}});
    } else {
      dc->Polygon({{cx - 3, cy - 1}, {cx + 3, cy - 1}, {cx, cy + 2}});
    }
  }
};

// A picture from the plug-in's "PNG" resources, drawn centred in the
// rectangle asked for (scaled down, keeping its proportions, when larger).
class TStyleImage : public TCOMObject, public IPainterImage {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IPainterImage)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)
  void LoadFromResource(void* module, const char* resource_name) override {
    std::string_view bytes = FindModuleResource(module, "PNG", resource_name ? resource_name : "");
    // Dropping the old picture first means a resource that is not found leaves a null image, for
    // which Draw does nothing.
    image_ = QImage();
    if (!bytes.empty())
      image_.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "PNG");
  }
  void Draw(TPaintDC dc, const TRect& rect) override {
    if (!dc || image_.isNull() || rect.Width() <= 0 || rect.Height() <= 0) return;
    QSize size = image_.size();
    // Scales down, not up: a 64 by 32 picture in a 32 by 32 rectangle becomes 32 by 16 and is
    // drawn 8 pixels from the top.
    if (size.width() > rect.Width() || size.height() > rect.Height())
      size.scale(rect.Width(), rect.Height(), Qt::KeepAspectRatio);
    int x = rect.Left + (rect.Width() - size.width()) / 2, y = rect.Top + (rect.Height() - size.height()) / 2;
    // An unchanged size is drawn pixel for pixel, which avoids the blur of a needless stretch.
    if (size == image_.size()) dc->Draw(x, y, image_);
    else dc->StretchDraw({x, y, x + size.width(), y + size.height()}, image_);
  }

private:
  QImage image_;
};

class TDefaultPaintManager : public TCOMObject, public IPaintManager {
public:
  explicit TDefaultPaintManager(const TStyleColors& colors) : colors_(colors) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IPaintManager)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)
  void CreateImage(ComPtr<IPainterImage>& out) override {
    // A new image for every call, empty until LoadFromResource is called on it.
    out = ComPtr<IPainterImage>(CreateCOMObject<TStyleImage>());
  }
  void GetPainter(const std::string& name, ComPtr<IPainter>& out) override {
    // Cleared first so that an unknown name yields null instead of leaving the caller with a
    // painter from an earlier request.
    out = nullptr;
    ComPtr<IPainter>* slot = nullptr;
    if (name == "TdmCustomPanel") slot = &panel_;
    else if (name == "TCustomEdit") slot = &edit_;
    else if (name == "TCustomComboBox") slot = &combo_;
    else if (name == "TFlatButton") slot = &button_;
    else if (name == "TCustomPanel") slot = &divider_;
    else if (name == "TCustomCheckBox") slot = &check_;
    else if (name == "TCustomLinkList") slot = &link_;
    else if (name == "TFocusFrame") slot = &focus_;
    else if (name == "TCustomGrid") slot = &grid_;
    if (!slot) return;
    if (!*slot) *slot = Make(name);
    out = *slot;
  }

private:
  // Runs for names that GetPainter has already matched to a slot. The last return serves
  // "TCustomLinkList"; a name added to GetPainter without a line here would receive the link
  // painter too.
  ComPtr<IPainter> Make(const std::string& name) {
    if (name == "TdmCustomPanel") return ComPtr<IPainter>(CreateCOMObject<TStylePanelPainter>(colors_));
    if (name == "TCustomEdit") return ComPtr<IPainter>(CreateCOMObject<TStyleEditPainter>(colors_));
    if (name == "TCustomComboBox") return ComPtr<IPainter>(CreateCOMObject<TStyleComboPainter>(colors_));
    if (name == "TFlatButton") return ComPtr<IPainter>(CreateCOMObject<TStyleButtonPainter>(colors_));
    if (name == "TCustomPanel") return ComPtr<IPainter>(CreateCOMObject<TStyleDividerPainter>(colors_));
    if (name == "TCustomCheckBox") return ComPtr<IPainter>(CreateCOMObject<TStyleCheckBoxPainter>(colors_));
    if (name == "TFocusFrame") return ComPtr<IPainter>(CreateCOMObject<TStyleFocusFramePainter>(colors_));
    if (name == "TCustomGrid") return ComPtr<IPainter>(CreateCOMObject<TStyleGridPainter>(colors_));
    return ComPtr<IPainter>(CreateCOMObject<TStyleLinkPainter>(colors_));
  }
  TStyleColors colors_;
  // Filled on demand and then kept, so repeated requests share one painter.
  ComPtr<IPainter> panel_, edit_, combo_, button_, divider_, check_, link_, focus_, grid_;
};

}  // namespace

// Begins with the defaults and overwrites a field for each valid line. Names are case-sensitive, a
// later line for the same name wins, and a value that cannot be parsed leaves the colour as it
// stood.
TStyleColors ParseStyleColors(std::string_view text) {
  TStyleColors c;
  struct Entry {
    const char* name;
    // A pointer to member lets one loop write whichever field the name selects.
    TColor TStyleColors::*field;
  };
  static const Entry entries[] = {
      {"Header", &TStyleColors::Header},       {"HeaderText", &TStyleColors::HeaderText},
      {"Content", &TStyleColors::Content},     {"Footer", &TStyleColors::Footer},
      {"Background", &TStyleColors::Background}, {"GridBackground", &TStyleColors::GridBackground},
      {"Menu", &TStyleColors::Menu},           {"Window", &TStyleColors::Window},
      {"EditFace", &TStyleColors::EditFace},   {"EditBorder", &TStyleColors::EditBorder},
      {"Link", &TStyleColors::Link},           {"LinkHot", &TStyleColors::LinkHot},
      {"LinkSelected", &TStyleColors::LinkSelected}, {"Divider", &TStyleColors::Divider},
  };
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first "=", so a further one becomes part of the value, which ParseColor then
    // rejects.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(std::string_view(line).substr(0, eq));
    std::string value = Trim(std::string_view(line).substr(eq + 1));
    for (const Entry& e : entries) {
      if (key != e.name) continue;
      TColor v;
      if (ParseColor(value, v)) c.*e.field = v;
    }
  }
  return c;
}

TStyleColors ReadStyleColors(const std::string& file_name) {
  std::ifstream f(file_name, std::ios::binary);
  if (!f) return TStyleColors{};
  std::string text;
  text.resize(64 * 1024);  // a colour list; anything longer is not one
  f.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount is what was really read, so a short file is not parsed with padding behind it. Reading
  // stops at the size above, and a longer file is parsed up to that point.
  text.resize(static_cast<size_t>(f.gcount()));
  return ParseStyleColors(text);
}

// The manager copies the colours, so later changes to the argument do not reach its painters.
ComPtr<IPaintManager> CreateDefaultPaintManager(const TStyleColors& colors) {
  return ComPtr<IPaintManager>(CreateCOMObject<TDefaultPaintManager>(colors));
}
