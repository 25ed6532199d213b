/*
 * Runs a tab strip and the pages it switches between. The pager owns its selectors, and Layout
 * gives each visible one a rectangle that painting, hit testing and the page area then rely on, so
 * a change of caption, visibility or style has to run it again. A click or a Tab off the end of a
 * page first passes LeaveShownPage, then SetSelected, which ends in Select. The choice is held
 * twice, as a flag on the selector and as the pager's selected_ pointer, and the two differ for a
 * moment inside Select. Drawing goes to a painter, which reads the pager through small data
 * objects.
 */
#include "client/common/controls/Pager.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QMouseEvent>

#include "platform/rtl/scope_exit.h"
#include "platform/vcl/forms.h"
#include "server/common/catalogue/orvMacroCaption.h"

namespace {
constexpr TColor kSelectedBand = 0x2FCBFF;

TFont CaptionFont(bool bold) { return TFont("Tahoma", 8, clBtnText, bold ? fsBold : 0); }
}  // namespace

// --- selectors ----------------------------------------------------------------------

TSelector::~TSelector() {
  // Notification clears page_ when the page is removed, so a pointer still set here can be
  // unsubscribed.
  if (page_) page_->RemoveFreeNotification(pager_);
}

int TSelector::Index() const {
  for (int i = 0; i < pager_->Count(); ++i)
    if (pager_->GetItem(i) == this) return i;
  return -1;
}

// Selecting goes through the pager, which clears the other flags and fires the events. Deselecting
// leaves the pager with nothing selected, hides the page, and fires neither OnChange nor OnClick.
void TSelector::SetSelected(bool v) {
  if (v) {
    pager_->Select(this);
    return;
  }
  selected_ = false;
  if (page_) page_->SetVisible(false);
  // Another selector may be the current one, and its selection must survive.
  if (pager_->selected_ == this) pager_->selected_ = nullptr;
  pager_->update();
}

void TSelector::SetCaption(std::string_view caption) {
  caption_ = caption.empty() ? std::string() : GetMacroCaption(caption, 0);
  // The width of a selector comes from its caption, so its neighbours move too.
  pager_->Layout();
  pager_->update();
}

void TSelector::SetVisible(bool v) {
  visible_ = v;
  pager_->Layout();
  pager_->update();
}

// Moves the free notification from the old page to the new one, so that Notification hears of the
// new page's end. The new page is shown only if this selector is selected; the old one keeps
// whatever visibility it had.
void TSelector::SetPage(TControl* page) {
  if (page_) page_->RemoveFreeNotification(pager_);
  page_ = page;
  if (page_) {
    page_->FreeNotification(pager_);
    page_->SetVisible(selected_);
  }
}

// --- pager --------------------------------------------------------------------------

TPager::TPager(TComponent* owner) : TWinControl(owner) {
  SetColor(clBtnFace);
  QFont f = font();
  f.setPointSize(10);
  setFont(f);
}

TPager::~TPager() {
  // Layout does nothing once Destroying() holds. The selectors go while the pager is still whole,
  // because their destructors pass it to RemoveFreeNotification.
  BeginDestroy();
  selectors_.clear();
}

TSelector* TPager::Add(std::string_view caption, TControl* page) {
  selectors_.push_back(std::make_unique<TSelector>(this));
  TSelector* s = selectors_.back().get();
  // Written straight to the field: SetCaption would run a layout of its own before the page is
  // attached.
  if (!caption.empty()) s->caption_ = GetMacroCaption(caption, 0);
  s->SetPage(page);
  Layout();
  update();
  return s;
}

void TPager::Clear() {
  // Cleared before the selectors are freed, so the pointer never dangles. The pages themselves are
  // neither hidden nor freed, and the header size stays as last laid out, since Layout ignores an
  // empty pager.
  selected_ = nullptr;
  selectors_.clear();
  update();
}

void TPager::SetStyle(TPagerStyle s) {
  style_ = s;
  // The cached painter belongs to the old style; GetPagerPainter makes the right one on next use.
  builtin_painter_ = nullptr;
  Layout();
  update();
}

void TPager::SetLeftGap(int v) {
  left_gap_ = v;
  Layout();
}

void TPager::SetNumberOfLines(int v) {
  // Zero or a negative count becomes one line; otherwise a selector would have no height for its
  // caption.
  number_of_lines_ = std::max(1, v);
  Layout();
}

ComPtr<IPainter> TPager::GetPagerPainter() {
  // The fallback white box knows none of the pager's parts: it counts as none.
  ComPtr<IPainter> p = GetControlPainter(this);
  if (p && !dynamic_cast<TSimplePainter*>(p.get())) return p;
  // Created on first use and kept until SetStyle drops it, as each layout and each paint asks for
  // it.
  if (!builtin_painter_) {
    if (style_ == psRoundFlatVert) builtin_painter_ = ComPtr<IPainter>(CreateCOMObject<TPagerPainterVert>());
    else builtin_painter_ = ComPtr<IPainter>(CreateCOMObject<TPagerPainterHorz>());
  }
  return builtin_painter_;
}

TRect TPager::Margins(const char* part) {
  // Starts at zero, so without a painter there are no margins.
  TRect m{};
  ComPtr<IInterface> data(static_cast<IPagerPainterData*>(new TPagerPainterData(this)));
  if (ComPtr<IPainter> p = GetPagerPainter()) p->Measure(ControlAsIControl(this).get(), nullptr, part, m, data.get());
  return m;
}

// --- painter data ----------------------------------------------------------------------

TColor TPagerPainterData::GetBaseColor() { return pager_->Color(); }
std::string TPagerPainterData::GetOrientation() {
  return pager_->Style() == psRoundFlatVert ? "vertical" : "horizontal";
}
int32_t TPagerPainterData::GetTotalWidth() { return pager_->TotalWidth(); }
int32_t TPagerPainterData::GetHeaderHeight() { return pager_->HeaderHeight(); }
TRect TPagerPainterData::GetSelectedRect() {
  TSelector* s = pager_->SelectedSelector();
  return s ? s->Rect() : TRect{};
}
// The same 10 pixels that Layout adds to the width of vertical selectors and ClientRect adds
// before the page area; the three must change together.
int32_t TPagerPainterData::GetExtraWidth() { return pager_->Style() == psRoundFlatVert ? 10 : 0; }

// Focus belongs to the pager as a whole; the painter combines it with the selected flag.
bool TSelectorPainterData::GetFocused() { return pager_->hasFocus(); }

// Hides the other pages before showing the new one. It also runs in full for a selector already
// selected, so the events fire again.
void TPager::Select(TSelector* s) {
  for (auto& other : selectors_)
    if (other.get() != s && other->selected_) {
      other->selected_ = false;
      if (other->page_) other->page_->SetVisible(false);
    }
  s->selected_ = true;
  if (s->page_) s->page_->SetVisible(true);
  // selected_ still names the old selector here, which is why Layout looks for the flag through
  // SelectedFlagged.
  Layout();
  selected_ = s;
  // selected_ is already set, so a handler sees the new choice. s is used again afterwards and has
  // to outlive this call.
  if (OnChange) OnChange(this);
  update();
  if (s->OnClick) s->OnClick(s);
}

TSelector* TPager::SelectedFlagged() const {
  for (auto& s : selectors_)
    if (s->selected_) return s.get();
  return nullptr;
}

// Places the selectors in rows, or one below another in the vertical style, then stretches wrapped
// rows, turns the rows so the selected one ends up beside the page, and finally realigns the child
// controls.
void TPager::Layout() {
  // SetHeight below can raise a resize, which ControlEvent answers with another Layout; the flag
  // stops that recursion, and the scope guard clears it on every way out.
  if (Destroying() || laying_out_ || selectors_.empty()) return;
  laying_out_ = true;
  TScopeExit done([this] { laying_out_ = false; });
  bool vertical = style_ == psRoundFlatVert;
  TRect m = Margins("pager-margin");
  int start = m.Left + (vertical ? 0 : left_gap_);
  int x = start, row_top = m.Top, row_height = 0;
  total_width_ = 0;
  wrapped_ = false;
  std::vector<TSelector*> row;
  int client_width = Width();
  // Widths fill the row exactly, the last one ending at the client width.
  auto stretch = [&](const std::vector<TSelector*>& r) {
    if (vertical || r.empty()) return;
    int total = 0;
    for (TSelector* s : r) total += s->rect_.Width();
    if (total <= 0) return;
    int avail = client_width - left_gap_ - m.Right;
    int sx = left_gap_;
    for (TSelector* s : r) {
      // Shares the row's width in proportion. Three selectors of 30 in 100 pixels, with no gap or
      // margins, get 33 and 33 by rounding, and the last takes the remaining 34 by ending at the
      // fixed right edge.
      int w = static_cast<int>(std::nearbyint(static_cast<double>(s->rect_.Width()) * avail / total));
      s->rect_.Left = sx;
      s->rect_.Right = s == r.back() ? client_width - m.Right : sx + w;
      sx = s->rect_.Right;
    }
  };
  auto close_row = [&] {
    for (TSelector* s : row) s->rect_.Bottom = row_top + row_height;
  };
  QFontMetrics fm(font());
  for (auto& sp : selectors_) {
    TSelector* s = sp.get();
    if (!s->visible_) {
      // An empty rectangle takes no room in the row.
      s->rect_ = {};
      continue;
    }
    QString caption = ToQString(s->caption_);
    int tw = fm.horizontalAdvance(caption), th = fm.height();
    // A vertical strip with no child controls fills the whole control; otherwise the caption
    // decides.
    int w = vertical && ControlCount() == 0 ? client_width : tw + 13;
    int h = number_of_lines_ * th + (vertical ? 9 : 7);
    // The first selector of a row never wraps, however wide it is, so no empty row can arise. With
    // a width of 200 and selectors of 80, the third would end at 240 and opens a new row.
    if (x > start && (vertical || x + w > client_width - m.Right)) {
      close_row();
      stretch(row);
      row_top += row_height;
      row.clear();
      row_height = 0;
      x = start;
      wrapped_ = true;
    }
    row.push_back(s);
    row_height = std::max(row_height, h);
    s->rect_ = {x, row_top, x + w, row_top + h};
    x += w;
    // Taken before stretching, so it is the widest natural extent, not the stretched one.
    total_width_ = std::max(total_width_, x);
  }
  close_row();
  // A single row keeps its natural widths; only wrapped rows are filled out.
  if (wrapped_) stretch(row);
  int last_bottom = row.empty() ? m.Top : row_top + row_height;
  header_height_ = last_bottom + 1;
  if (vertical) {
    for (auto& s : selectors_)
      if (s->visible_) s->rect_.Right = s->rect_.Left + total_width_ - m.Right - m.Left + 10;
  } else if (TSelector* sel = SelectedFlagged(); wrapped_ && sel && sel->visible_) {
    // The selected row goes last, next to the page; the others keep their order.
    int span = last_bottom - m.Top;
    // Rotates the rows by the distance from the selected one to the bottom. Three rows of 20 with
    // the first selected give a span of 60 and a shift of 40: tops 0, 20, 40 become 40, 0, 20.
    // This needs rows of equal height, which holds because height depends only on font, line count
    // and style.
    int shift = last_bottom - sel->rect_.Bottom;
    if (span > 0 && shift > 0)
      for (auto& s : selectors_) {
        if (!s->visible_) continue;
        int h = s->rect_.Height();
        s->rect_.Top = m.Top + (s->rect_.Top - m.Top + shift) % span;
        s->rect_.Bottom = s->rect_.Top + h;
      }
  }
  // Without pages the control is just the strip, so when docked to the top or bottom it takes the
  // strip's height.
  if (ControlCount() == 0 && (Align() == alTop || Align() == alBottom) && Height() != header_height_)
    SetHeight(header_height_);
  // Comes last because the children are aligned within ClientRect, which reads the header sizes
  // set above.
  AlignControls();
}

// The area left for pages beside the strip, or the whole control when it has no children. Pagers
// rebuilt from pages skip the inner border and margins.
TRect TPager::ClientRect() const {
  TRect r = TWinControl::ClientRect();
  if (ControlCount() == 0) return r;
  if (style_ == psRoundFlatVert) r.Left += 10 + total_width_;
  else r.Top += header_height_;
  if (!from_pages_) {
    // Margins is not const because it may create the built-in painter.
    TRect m = const_cast<TPager*>(this)->Margins("page-margin");
    r = {r.Left + 2 + m.Left, r.Top + 2 + m.Top, r.Right - 2 - m.Right, r.Bottom - 2 - m.Bottom};
  }
  return r;
}

// Right and bottom edges are excluded, so a point on the border of two neighbours hits only one.
TSelector* TPager::SelectorAt(int x, int y) const {
  for (auto& s : selectors_) {
    const TRect& r = s->rect_;
    if (s->visible_ && x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return s.get();
  }
  return nullptr;
}

void TPager::AddPage(TControl* page, std::string_view caption, bool selected) {
  pages_.push_back({page, std::string(caption), selected});
}

void TPager::RebuildFromPages() {
  if (pages_.empty()) return;
  // Set before the selectors are added, since the layouts run by Add already ask ClientRect, which
  // depends on it.
  from_pages_ = true;
  Clear();
  for (const auto& p : pages_) {
    TSelector* s = Add(p.Caption, p.Page);
    // If several entries are flagged, the last one wins, and the events fire for each. With none
    // flagged, every page stays hidden.
    if (p.Selected) s->SetSelected(true);
  }
}

// A removed page leaves its selector in place without a page, and drops out of the list, so a
// later rebuild cannot attach it again.
void TPager::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  if (operation != opRemove) return;
  for (auto& s : selectors_)
    if (s->page_ == component) s->page_ = nullptr;
  std::erase_if(pages_, [&](const TPageEntry& p) { return p.Page == component; });
}

bool TPager::ControlEvent(QEvent* e) {
  if (e->type() == QEvent::Resize) Layout();
  return TWinControl::ControlEvent(e);
}

void TPager::mousePressEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  TSelector* s = SelectorAt(p.x(), p.y());
  if (!s || e->button() != Qt::LeftButton) return TWinControl::mousePressEvent(e);
  // Asked even for a click on the current selector, which then fires only OnClick.
  if (!LeaveShownPage()) return;
  if (s->selected_) {
    if (s->OnClick) s->OnClick(s);
    return;
  }
  s->SetSelected(true);
}

// Moves the focus to the pager and looks at where it really went: if it is still inside the page,
// the field there refused.
bool TPager::LeaveShownPage() {
  QWidget* page = selected_ ? selected_->page_ : nullptr;
  // Refused already within this action (the click's own focus change came first).
  if (QWidget* refused = ControlRefusedToLeave(); page && refused && page->isAncestorOf(refused)) return false;
  // A pager that cannot take the focus has no way to ask, so the change goes ahead.
  if (!CanFocus()) return true;
  SetFocus();
  QWidget* focus = window()->focusWidget();
  return !(page && focus && page->isAncestorOf(focus));
}

// Returns true when the key is used up, which includes a refused change: the focus then stays in
// the refusing field instead of moving on. False leaves the key to ordinary Tab handling.
bool TPager::ChildDialogKey(TWinControl* focused, uint16_t key, TShiftState shift) {
  if (!SelectPageByTab || key != VK_TAB || (shift & (ssCtrl | ssAlt)) || !selected_ || !selected_->page_) return false;
  auto* page = dynamic_cast<TWinControl*>(selected_->page_);
  TCustomForm* form = ParentForm();
  if (!page || !form) return false;
  bool inside = false;
  for (TWinControl* p = focused; p; p = p->Parent())
    if (p == page) inside = true;
  if (!inside) return false;
  std::vector<TWinControl*> order;
  page->GetTabOrderList(order);
  // Only real tab stops count, so front and back are the controls at which Tab would leave the
  // page.
  std::erase_if(order, [](TWinControl* c) { return !c->CanFocus() || !c->TabStop(); });
  if (order.empty()) return false;
  int index = Count() ? selected_->Index() : -1;
  // Skips hidden selectors and does not wrap round: past either end there is none, and Tab leaves
  // the pager normally.
  auto next_visible = [&](int from, int step) -> TSelector* {
    for (int i = from + step; i >= 0 && i < Count(); i += step)
      if (selectors_[i]->visible_) return selectors_[i].get();
    return nullptr;
  };
  if (!(shift & ssShift) && focused == order.back()) {
    TSelector* next = next_visible(index, 1);
    if (!next) return false;
    if (!LeaveShownPage()) return true;
    // The page has to be shown before its controls are asked whether they can take the focus.
    next->SetSelected(true);
    if (auto* np = dynamic_cast<TWinControl*>(next->page_)) {
      std::vector<TWinControl*> first;
      np->GetTabOrderList(first);
      for (TWinControl* c : first)
        if (c->CanFocus() && c->TabStop()) {
          c->SetFocus();
          break;
        }
    }
    return true;
  }
  if ((shift & ssShift) && focused == order.front()) {
    TSelector* prev = next_visible(index, -1);
    if (!prev) return false;
    if (!LeaveShownPage()) return true;
    prev->SetSelected(true);
    if (auto* pp = dynamic_cast<TWinControl*>(prev->page_)) {
      std::vector<TWinControl*> last;
      pp->GetTabOrderList(last);
      // Searched from the end, so Shift+Tab enters the previous page at its last stop.
      for (auto it = last.rbegin(); it != last.rend(); ++it)
        if ((*it)->CanFocus() && (*it)->TabStop()) {
          (*it)->SetFocus();
          break;
        }
    }
    return true;
  }
  return false;
}

// Paints the background first, then each visible selector, then the parts of the page area.
void TPager::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  ComPtr<IPainter> painter = GetPagerPainter();
  if (!painter) return;
  ComPtr<IControl> self = ControlAsIControl(this);
  ComPtr<IInterface> info(static_cast<IPagerPainterData*>(new TPagerPainterData(this)));
  painter->Paint(self.get(), &canvas, "pager-pre", {0, 0, Width(), Height()}, info.get());
  for (auto& s : selectors_) {
    if (!s->visible_) continue;
    ComPtr<IInterface> si(static_cast<IPagerPainterData*>(new TSelectorPainterData(this, s.get())));
    int saved = canvas.SaveDC();
    // Moves the origin so the painter can draw each selector from 0,0; the saved state keeps its
    // pen, brush and font from reaching the next one.
    TPoint old = canvas.SetViewportOrg(s->rect_.Left, s->rect_.Top);
    painter->Paint(self.get(), &canvas, "selector", {0, 0, s->rect_.Width(), s->rect_.Height()}, si.get());
    canvas.SetViewportOrg(old.X, old.Y);
    canvas.RestoreDC(saved);
  }
  TRect client = ClientRect();
  if (style_ == psRoundFlatVert) painter->Paint(self.get(), &canvas, "pager-post", client, info.get());
  // Pagers built from pages, or without children, have no page background of their own.
  if (ControlCount() > 0 && !from_pages_) painter->Paint(self.get(), &canvas, "page", client, info.get());
}

// --- built-in painters --------------------------------------------------------------

namespace {
// What the built-in painters read of the data they are given.
struct TPagerView {
  ComPtr<IPagerPainterData> pager;
  ComPtr<ISelectorPainterData> selector;
  explicit TPagerView(IInterface* data) {
    if (!data) return;
    pager = Supports<IPagerPainterData>(ComPtr<IInterface>(data));
    selector = Supports<ISelectorPainterData>(ComPtr<IInterface>(data));
  }
};
}  // namespace

void TPagerPainterHorz::Paint(IControl*, TPaintDC dc, const char* part_name, const TRect& r, IInterface* data) {
  TPagerView v(data);
  if (!dc || !part_name || !v.pager) return;
  TCanvas& c = *dc;
  std::string part = part_name;
  ISelectorPainterData* sel = v.selector.get();
  TColor base = v.pager->GetBaseColor();
  TColor line = DarkenColor(base, 25);
  if (part == "pager-pre") {
    c.FillRect(r, clBtnFace);
  } else if (part == "pager-post") {
    c.Pen().Color = line;
    c.MoveTo(r.Left, r.Top);
    c.LineTo(r.Right, r.Top);
  } else if (part == "page") {
    GradientFillRect(c, clWhite, clBtnFace, false, r);
  } else if (part == "selector" && sel) {
    // Two gradients meeting at mid-height give the raised look; a height of 21 splits at 10.
    int mid = r.Top + r.Height() / 2;
    if (sel->GetSelected()) {
      c.FillRect({r.Left, r.Top, r.Right, mid}, clWhite);
      GradientFillRect(c, DarkenColor(clWhite, 10), clWhite, false, {r.Left, mid, r.Right, r.Bottom});
      c.FillRect({r.Left, r.Top + 1, r.Right, r.Top + 2}, kSelectedBand);
    } else {
      GradientFillRect(c, LightenColor(base, 80), LightenColor(base, 5), false, {r.Left, r.Top + 1, r.Right, mid});
      GradientFillRect(c, DarkenColor(base, 10), base, false, {r.Left, mid, r.Right, r.Bottom});
      // Only an unselected selector is closed at the bottom; the selected one stays open towards
      // its page.
      c.Pen().Color = line;
      c.MoveTo(r.Left, r.Bottom - 1);
      c.LineTo(r.Right, r.Bottom - 1);
    }
    c.Pen().Color = line;
    c.Polyline({{r.Left, r.Bottom - 1}, {r.Left, r.Top}, {r.Right - 1, r.Top}, {r.Right - 1, r.Bottom}});
    c.SetFont(CaptionFont(sel->GetSelected()));
    // A clear brush keeps the caption from painting over the gradient; it is made solid again for
    // the drawing that follows.
    c.Brush().Style = bsClear;
    TRect tr = r;
    c.DrawText(sel->GetCaption(), tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    c.Brush().Style = bsSolid;
    if (sel->GetSelected() && sel->GetFocused()) {
      c.Brush().Color = clBlack;
      c.FrameRect({r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2});
    }
  }
}

// Draws the background and the selectors only; other parts, such as "page" and "pager-post", are
// left undrawn.
void TPagerPainterVert::Paint(IControl*, TPaintDC dc, const char* part_name, const TRect& r, IInterface* data) {
  TPagerView v(data);
  if (!dc || !part_name || !v.pager) return;
  TCanvas& c = *dc;
  std::string part = part_name;
  ISelectorPainterData* sel = v.selector.get();
  const TColor base = v.pager->GetBaseColor();
  if (part == "pager-pre") {
    c.FillRect(r, IsLowColorDisplay() ? clBtnShadow : base);
  } else if (part == "selector" && sel) {
    TColor color = sel->GetSelected() ? kSelectedBand : base;
    TColor outline = DarkenColor(color, 30);
    // One pixel in on each side, which leaves two pixels between stacked boxes.
    TRect b{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    int mid = b.Top + b.Height() / 2;
    GradientFillRect(c, LightenColor(color, 80), LightenColor(color, 5), false, {b.Left, b.Top, b.Right, mid});
    GradientFillRect(c, DarkenColor(color, 10), color, false, {b.Left, mid, b.Right, b.Bottom});
    c.Pen().Color = outline;
    // An outline with its corners cut by two pixels. For a box 40 by 20 at 0,0 the top runs from 2
    // to 37, and the right side, at 39, from 2 to 17.
    c.Polyline({{b.Left + 2, b.Top},
                {b.Right - 3, b.Top},
                {b.Right - 1, b.Top + 2},
                {b.Right - 1, b.Bottom - 3},
                {b.Right - 3, b.Bottom - 1},
                {b.Left + 2, b.Bottom - 1},
                {b.Left, b.Bottom - 3},
                {b.Left, b.Top + 2},
                {b.Left + 2, b.Top}});
    c.SetFont(CaptionFont(sel->GetSelected()));
    c.Brush().Style = bsClear;
    TRect tr = r;
    c.DrawText(sel->GetCaption(), tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    c.Brush().Style = bsSolid;
  }
}
