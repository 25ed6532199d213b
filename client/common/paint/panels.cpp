/*
 * Draws and lays out styled panels, scroll boxes and splitters. A panel turns its style into a
 * part name and hands it to a painter, which also supplies its margins, its render size and
 * whether it is translucent; TPanelPainter stands in when the lookup gives none. Scroll boxes and
 * splitters ask for no painter and draw their parent's background instead. Since such surfaces
 * show what lies beneath them, moving or scrolling them has to trigger repainting, and often has
 * to reach their children too.
 */
#include "client/common/paint/panels.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr TColor kHeaderColor = 0xFFE7D6;
constexpr TColor kFooterColor = 0xD9F9FB;
}  // namespace

const char* PanelStyleName(TdmPanelStyle style) {
  static const char* const names[] = {"psNone",           "psContent",     "psHeader", "psFooter", "psBackground",
                                      "psGridBackground", "psTransparent", "psMenu",   "psWindow"};
  // The names stand in the order of the enum, so a new style needs its name at the same position.
  // A value above psWindow gives "psNone" instead of reading past the table.
  return style <= psWindow ? names[style] : "psNone";
}

// --- TdmCustomPanel --------------------------------------------------------------

TdmCustomPanel::TdmCustomPanel(TComponent* owner) : TBackground(owner) {}

// Runs while the object is still a whole TdmCustomPanel; once this body ends, virtual calls reach
// only the base classes.
TdmCustomPanel::~TdmCustomPanel() { BeginDestroy(); }

bool TdmCustomPanel::GetInterface(const TGUID& iid, void** obj) {
  // The cast moves the pointer to the right base subobject. No reference is counted, as AddRef and
  // Release do nothing here, so an interface pointer must not outlive the panel.
  if (iid == ITextControl::IID) {
    *obj = static_cast<ITextControl*>(this);
    return true;
  }
  if (iid == IPanelStyleSource::IID) {
    *obj = static_cast<IPanelStyleSource*>(this);
    return true;
  }
  return TBackground::GetInterface(iid, obj);
}

void TdmCustomPanel::SetStyle(TdmPanelStyle style) {
  if (style_ == style) return;
  style_ = style;
  SetCacheDirty();
  Invalidate();
}

void TdmCustomPanel::SetAutoStyle(bool v) {
  if (auto_style_ == v) return;
  auto_style_ = v;
  Invalidate();
}

void TdmCustomPanel::SetShowCaption(bool v) {
  show_caption_ = v;
  SetCacheDirty();
  Invalidate();
  // AdjustClientRect depends on the caption, so the children must be laid out again.
  AlignControls();
}

void TdmCustomPanel::SetCaption(std::string_view caption) {
  TBackground::SetCaption(caption);
  SetCacheDirty();
  Invalidate();
}

ComPtr<IPainter> TdmCustomPanel::Painter() {
  // The lookup gives null when the cached painter has died. Callers use the result unchecked,
  // which is why the panel's own painter has to step in.
  if (ComPtr<IPainter> p = GetControlPainter(this)) return p;
  if (!own_painter_) own_painter_ = ComPtr<IPainter>(CreateCOMObject<TPanelPainter>());
  return own_painter_;
}

bool TdmCustomPanel::IsTranslucent() { return Painter()->QueryFlag(AsIControl(), "istranslucent"); }

void TdmCustomPanel::AdjustClientRect(TRect& rect) {
  // The margins start with the caption band and the painter may change them. With a painter that
  // measures nothing, a shown caption turns a client area of 0 to 100 in height into 20 to 100.
  TRect margins{0, show_caption_ ? kPanelCaptionHeight : 0, 0, 0};
  Painter()->Measure(AsIControl(), nullptr, "margins", margins, static_cast<ITextControl*>(this));
  rect.Left += margins.Left;
  rect.Top += margins.Top;
  rect.Right -= margins.Right;
  rect.Bottom -= margins.Bottom;
}

void TdmCustomPanel::PaintBackground(TCanvas* dc, int width, int height) {
  TRect all{0, 0, width, height};
  if (style_ == psNone) {
    dc->Brush() = {Color() == clNone ? clBtnFace : Color(), bsSolid};
    dc->FillRect(all);
    TBackground::PaintBackground(dc, width, height);
    return;
  }
  // The rectangle keeps the panel's screen position but takes the size of the nearest background
  // provider. A panel at (150, 80) under a provider of 800 by 600 gives (150, 80, 950, 680).
  // Without a background ancestor the style is left to the painter below.
  if (style_ == psBackground && HasBackgroundAncestor(this)) {
    TRect s;
    AsIControl()->GetScreenClientRect(s);
    ComPtr<IControl> parent;
    AsIControl()->GetParent(parent);
    for (ComPtr<IControl> p = parent; p;) {
      if (Supports<IBackgroundProvider>(p)) {
        TRect a;
        p->GetClientRect(a);
        s.Right = s.Left + a.Width();
        s.Bottom = s.Top + a.Height();
        break;
      }
      ComPtr<IControl> next;
      p->GetParent(next);
      p = next;
    }
    DrawAncestorBackgroundAt(AsIControl(), dc, s);
    return;
  }
  Painter()->Paint(AsIControl(), dc, PanelStyleName(style_), all, static_cast<ITextControl*>(this));
}

void TdmCustomPanel::resizeEvent(QResizeEvent* e) {
  // Starts at zero, so a painter that measures nothing sets a render size of 0 by 0.
  TRect dims{};
  Painter()->Measure(AsIControl(), nullptr, "renderdims", dims, static_cast<ITextControl*>(this));
  SetRenderSize(dims.Right, dims.Bottom);
  TBackground::resizeEvent(e);
}

void TdmCustomPanel::mousePressEvent(QMouseEvent* e) {
  TBackground::mousePressEvent(e);
  header_clicked_ = false;
  // A header clicks on the press, not on the release: y = 24 fires OnClick, y = 25 does not. The
  // flag is set before the handler runs.
  if (style_ == psHeader && e->position().toPoint().y() < kHeaderClickHeight && OnClick) {
    header_clicked_ = true;
    OnClick(this);
  }
}

void TdmCustomPanel::mouseReleaseEvent(QMouseEvent* e) {
  // A press on the header band has clicked already.
  if (header_clicked_) {
    header_clicked_ = false;
    // Goes past TBackground straight to QWidget, so the base class does not handle this release as
    // well.
    QWidget::mouseReleaseEvent(e);
    return;
  }
  TBackground::mouseReleaseEvent(e);
}

void TdmCustomPanel::VisibleChanged() {
  TBackground::VisibleChanged();
  if (Showing() && auto_size_) AlignControls();
}

void TdmCustomPanel::Moved() {
  TBackground::Moved();
  // What a translucent panel shows depends on where it stands, so a move makes its picture and its
  // children's stale.
  if (IsTranslucent()) {
    Invalidate();
    NotifyChildrenMoved();
  }
}

// --- TPanelPainter ---------------------------------------------------------------

void TPanelPainter::Paint(IControl* control, TPaintDC dc, const char* part, const TRect& rect, IInterface*) {
  if (!dc || !part) return;
  std::string_view name(part);
  // Only Right and Bottom are taken from the rectangle; the area always starts at (0, 0), as
  // PaintBackground passes it.
  TRect r{0, 0, rect.Right, rect.Bottom};
  bool low = IsLowColorDisplay();
  if (name == "psHeader") {
    int t = r.Top, b = r.Bottom;
    // For a height of 25, band1 covers rows 20 to 25, band2 rows 0 to 6 and band3 rows 6 to 21.
    // band3 is drawn last and so covers the first row of band1.
    TRect band1{r.Left, b - 5, r.Right, b}, band2{r.Left, 0, r.Right, t + 6}, band3{r.Left, t + 6, r.Right, b - 4};
    if (low) {
      dc->FillRect(band1, clBtnFace);
      dc->FillRect(band2, clBtnFace);
      dc->FillRect(band3, clBtnFace);
      return;
    }
    GradientFillRect(*dc, kHeaderColor, DarkenColor(kHeaderColor, 15), false, band1);
    GradientFillRect(*dc, LightenColor(kHeaderColor, 40), kHeaderColor, false, band2);
    dc->FillRect(band3, kHeaderColor);
  } else if (name == "psContent") {
    dc->FillRect(r, clWhite);
  } else if (name == "psFooter") {
    // A height of 20 gives m = 21 / 3 = 7, so rows 0 to 7 are plain and 7 to 20 fade; a height of
    // 19 gives m = 6.
    int h = r.Bottom - r.Top;
    int m = r.Top + (h + 1) / 3;  // a third, rounded (never a half)
    if (low) {
      dc->FillRect(r, clInfoBk);
      return;
    }
    dc->FillRect({r.Left, r.Top, r.Right, m}, kFooterColor);
    GradientFillRect(*dc, kFooterColor, DarkenColor(kFooterColor, 10), false, {r.Left, m, r.Right, r.Bottom});
  } else if (name == "psBackground") {
    dc->FillRect(r, clBtnFace);
  } else if (name == "psTransparent") {
    DrawAncestorBackground(control, dc);
  }
}

// --- TdmSplitter -----------------------------------------------------------------

TdmSplitter::TdmSplitter(TComponent* owner) : TGraphicControl(owner) { SetAlign(alLeft); }

void TdmSplitter::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  if (!DrawParentBackground(this, &canvas) && Color() != clNone) canvas.FillRect(ClientRect(), Color());
}

// Finds the visible sibling with the same alignment whose edge touches the splitter exactly. For
// alLeft, a splitter at Left 200 matches a control at Left 0 with Width 200. One pixel of gap
// means no match.
TControl* TdmSplitter::Sibling() const {
  TWinControl* p = Parent();
  if (!p) return nullptr;
  for (int i = 0; i < p->ControlCount(); ++i) {
    TControl* c = p->Control(i);
    if (c == this || !c->Visible() || c->Align() != Align()) continue;
    if (Align() == alLeft && c->Left() + c->Width() == Left()) return c;
    if (Align() == alTop && c->Top() + c->Height() == Top()) return c;
    if (Align() == alRight && c->Left() == Left() + Width()) return c;
    if (Align() == alBottom && c->Top() == Top() + Height()) return c;
  }
  return nullptr;
}

void TdmSplitter::mousePressEvent(QMouseEvent* e) {
  TControl* s = Sibling();
  if (!s || e->button() != Qt::LeftButton) return;
  dragging_ = true;
  bool horizontal = Align() == alLeft || Align() == alRight;
  // Screen coordinates are used because the splitter itself moves while its sibling is resized,
  // which would shift local ones.
  QPoint g = e->globalPosition().toPoint();
  start_ = horizontal ? g.x() : g.y();
  start_size_ = horizontal ? s->Width() : s->Height();
}

void TdmSplitter::mouseMoveEvent(QMouseEvent* e) {
  TControl* s = dragging_ ? Sibling() : nullptr;
  if (!s) return;
  QPoint g = e->globalPosition().toPoint();
  int delta = (Align() == alLeft || Align() == alRight ? g.x() : g.y()) - start_;
  // A right or bottom sibling grows as the pointer moves towards the start. With a start size of
  // 200, going from x = 500 to 480 gives -20, turned to 20, so the new size is 220. The distance
  // is taken from the press, so moves do not add up rounding or clamping.
  if (Align() == alRight || Align() == alBottom) delta = -delta;
  int size = std::max(1, start_size_ + delta);
  if (Align() == alLeft || Align() == alRight)
    s->SetWidth(size);
  else
    s->SetHeight(size);
}

void TdmSplitter::mouseReleaseEvent(QMouseEvent* e) {
  dragging_ = false;
  TGraphicControl::mouseReleaseEvent(e);
}

// --- TdmScrollBox ----------------------------------------------------------------

TdmScrollBox::TdmScrollBox(TComponent* owner) : TScrollBox(owner) {
  AcquireSharedPaintBuffer(buffer_);
  // Tells Qt that the box paints all its pixels itself, so Qt does not erase them first; PaintTo
  // must therefore cover the whole update area.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TdmScrollBox::~TdmScrollBox() {
  BeginDestroy();
  ReleaseSharedPaintBuffer(buffer_);
}

void TdmScrollBox::PaintTo(QPaintDevice* device, const TRect& update) {
  PaintThroughSharedBuffer(buffer_, true, device, update, [this](TCanvas& canvas) {
    // The buffer is shared with other boxes: a parent that draws no
    // background of its own must not leave their pixels showing.
    canvas.FillRect(ClientRect(), Color() == clNone ? clBtnFace : Color());
    DrawParentBackground(this, &canvas);
  });
}

void TdmScrollBox::paintEvent(QPaintEvent* e) {
  QRect r = e->rect();
  // QRect::right() is the last pixel inside, while TRect ends one past it. Left 10 and width 100
  // must give 110, not 109.
  PaintTo(this, {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
}

void TdmScrollBox::Scrolled(bool vertical, int delta) {
  TScrollBox::Scrolled(vertical, delta);
  if (OnScroll) OnScroll(this);
  update();
}

void TdmScrollBox::ScrollInView(TControl* control) {
  // The old position is kept to tell whether the base class really scrolled. repaint() draws at
  // once, where update() would only queue it.
  int h = HorzPosition(), v = VertPosition();
  TScrollBox::ScrollInView(control);
  if (IsBackgroundAncestorTranslucent(this) && (h != HorzPosition() || v != VertPosition())) repaint();
}

void TdmScrollBox::moveEvent(QMoveEvent* e) {
  TScrollBox::moveEvent(e);
  if (!IsBackgroundAncestorTranslucent(this)) return;
  update();
  // Child windows keep their place inside the box, yet the background under them has changed, so
  // each gets a move message. It carries Left in the low 16 bits and Top in the next 16: Left 10
  // and Top 20 give 20 * 65536 + 10 = 1310730. The masks keep a negative Left from spilling into
  // Top.
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* w = dynamic_cast<TWinControl*>(Control(i)); w && w->HandleAllocated())
      w->Perform(WM_MOVE, 0, (w->Left() & 0xFFFF) | (static_cast<intptr_t>(w->Top() & 0xFFFF) << 16));
}

void TdmScrollBox::resizeEvent(QResizeEvent* e) {
  TScrollBox::resizeEvent(e);
  update();
}
