/*
 * Shows a collection of links as a bar, a list, a single button or a pop-up, and handles their
 * layout, painting, mouse and keyboard. A change to a link travels through its collection to
 * LinksChanged, which rebuilds the flat list of links to show, measures them through the painter
 * and lays them out. Painting and hit tests then use that flat list and the Rect stored in each
 * link. On a narrow screen a bar collapses into one button that opens a pop-up of copies, whose
 * clicks go back to the original links. The focused, hot and pressed pointers refer into the
 * collection, so removals must be followed by a rebuild that clears them.
 */
#include "client/common/paint/link_list.h"

#include <algorithm>
#include <cctype>

#include <QCoreApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "client/common/paint/std_painter.h"
#include "platform/vcl/forms.h"
#include "server/common/catalogue/orvMacroCaption.h"

namespace {
// Shared by all lists; zero or less means the width of the primary screen is used.
int g_screen_width = 0;
int g_test_mode = -1;  // -1: not asked yet

// What the painter sees of the link being painted.
class TLinkData : public ISelectorPainterData, public IFontData, public ILinkPainterData, public TInterfacedObject {
public:
  // Keeps plain pointers to both and owns neither. It is created for one measuring or painting
  // call, during which they must stay alive.
  TLinkData(TCustomLinkList* list, TLink* link) : list_(list), link_(link) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ISelectorPainterData)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IFontData)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ILinkPainterData)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ITextControl)
  ORV_IMPLEMENT_IUNKNOWN_END(ISelectorPainterData)
  bool GetSelected() override { return list_->IsLinkHighlighted(link_); }
  // The list remembers a focused link, but the painter is told of it just while the list itself
  // has the keyboard focus.
  bool GetFocused() override { return list_->hasFocus() && list_->FocusedLink() == link_; }
  std::string GetCaption() override { return link_->DisplayCaption(); }
  bool GetEdgeLeft() override { return link_->Edges[0]; }
  bool GetEdgeTop() override { return link_->Edges[1]; }
  bool GetEdgeRight() override { return link_->Edges[2]; }
  bool GetEdgeBottom() override { return link_->Edges[3]; }
  bool GetSeparator() override { return link_->IsSeparator(); }
  std::string GetFontName() override { return list_->Font().Name(); }
  int32_t GetFontSize() override { return list_->Font().Size(); }
  TFontStyles GetFontStyle() override { return list_->Font().Style(); }
  TColor GetFontColor() override { return list_->Font().Color(); }
  std::string GetText() override { return link_->DisplayCaption(); }
  int32_t GetAlignment() override { return taCenter; }
  bool GetHot() override { return list_->HotLink() == link_; }
  bool GetListMode() override { return list_->List(); }
  int32_t GetDecorationWidth() override { return list_->DecorationWidth(link_); }

private:
  TCustomLinkList* list_;
  TLink* link_;
};

// Every link of a collection, those inside groups too.
void ForEachLink(TLinks& links, const std::function<bool(TLink*)>& f, bool* stop = nullptr) {
  bool local = false;
  // The nested calls are handed this same flag, so a hit inside a group also ends the loops around
  // it. Collapsed groups are searched too, unlike in flat_.
  bool& done = stop ? *stop : local;
  for (int i = 0; i < links.Count() && !done; ++i) {
    TLink* l = links.GetLink(i);
    if (f(l)) {
      done = true;
      return;
    }
    if (l->IsGroup()) ForEachLink(static_cast<TLinkGroup*>(l)->Links(), f, &done);
  }
}
}  // namespace

std::string ShortCutToText(TShortCut shortcut) {
  // The low byte is the key and the higher bits are the modifiers. F5 with Shift and Ctrl gives
  // "Shift+Ctrl+F5".
  const uint16_t key = shortcut & 0xFF;
  std::string name;
  if (key >= VK_F1 && key <= VK_F12) name = "F" + std::to_string(key - VK_F1 + 1);
  else if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) name = std::string(1, char(key));
  else {
    static const std::pair<uint16_t, const char*> names[] = {
        {VK_BACK, "BkSp"}, {VK_TAB, "Tab"},   {VK_RETURN, "Enter"}, {VK_ESCAPE, "Esc"},  {VK_SPACE, "Space"},
        {VK_PRIOR, "PgUp"}, {VK_NEXT, "PgDn"}, {VK_END, "End"},      {VK_HOME, "Home"},   {VK_LEFT, "Left"},
        {VK_UP, "Up"},      {VK_RIGHT, "Right"}, {VK_DOWN, "Down"},  {VK_INSERT, "Ins"},  {VK_DELETE, "Del"}};
    for (const auto& [k, n] : names)
      if (k == key) name = n;
  }
  // A key without a name gives no text at all, even with modifiers set; ShortCutWidth relies on
  // this to reserve no space.
  if (name.empty()) return {};
  std::string text;
  if (shortcut & scShift) text += "Shift+";
  if (shortcut & scCtrl) text += "Ctrl+";
  if (shortcut & scAlt) text += "Alt+";
  return text + name;
}

// --- TLink -----------------------------------------------------------------------

TLink::TLink(TLinks* collection) : collection_(collection) {}

TLink::~TLink() = default;

// The image, the image index and the down state are not copied; OpenPopup sets the index itself.
// The caption is taken as stored, since it has already been through GetMacroCaption.
void TLink::Assign(const TLink& other) {
  visible_ = other.visible_;
  caption_ = other.caption_;
  Destiny = other.Destiny;
  SContext = other.SContext;
  short_cut_ = other.short_cut_;
  OnClick = other.OnClick;
  Changed();
}

void TLink::SetCaption(std::string_view caption) {
  // The comparison is with the stored result of GetMacroCaption, so a text that the call alters is
  // processed again when set again.
  if (caption == caption_) return;
  caption_ = GetMacroCaption(caption, 0);
  Changed();
}

// In test mode the context precedes the caption, as in "[context] caption", and measuring sees the
// longer text too. An empty caption stays empty.
std::string TLink::DisplayCaption() const {
  if (TCustomLinkList::TestMode() && !caption_.empty()) return "[" + SContext + "] " + caption_;
  return caption_;
}

void TLink::SetVisible(bool v) {
  if (visible_ == v) return;
  visible_ = v;
  Changed();
}

// Being down changes the look and not the size, so a repaint is enough and no layout is run.
void TLink::SetDown(bool v) {
  down_ = v;
  if (TCustomLinkList* l = List()) l->Invalidate();
}

void TLink::SetImage(std::unique_ptr<TBitmap> image) {
  image_ = std::move(image);
  Changed();
}

void TLink::Click() {
  TCustomLinkList* l = List();
  // The owner may refuse the click, as TWizardHeader does for steps other than the current one. A
  // link outside a list has nobody to ask.
  if (OnClick && (!l || l->CanClickLink(this))) OnClick(this);
}

// -1 for a link without a collection, such as the button shown when the bar is collapsed.
int TLink::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

TCustomLinkList* TLink::List() const { return collection_ ? collection_->Owner() : nullptr; }

void TLink::Changed() {
  if (collection_) collection_->Changed();
}

// --- TLinks ----------------------------------------------------------------------

TLink* TLinks::Add() {
  // Links are held through unique_ptr, so the pointer returned stays valid while the vector grows,
  // until the link is deleted.
  items_.push_back(std::make_unique<TLink>(this));
  Changed();
  return items_.back().get();
}

TLinkGroup* TLinks::AddGroup() {
  auto g = std::make_unique<TLinkGroup>(this);
  // Taken before the move below, which leaves g empty.
  TLinkGroup* p = g.get();
  items_.push_back(std::move(g));
  Changed();
  return p;
}

// The index must be in range. Deleting destroys the link, and the Changed call that follows is
// what makes the list forget pointers to it.
void TLinks::Delete(int index) {
  items_.erase(items_.begin() + index);
  Changed();
}

void TLinks::Clear() {
  items_.clear();
  Changed();
}

int TLinks::IndexOf(const TLink* link) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == link) return static_cast<int>(i);
  return -1;
}

void TLinks::Changed() {
  if (owner_) owner_->LinksChanged();
}

// The inner links get the same owner as the group itself, so changes inside a group also reach the
// list.
TLinkGroup::TLinkGroup(TLinks* collection) : TLink(collection), links_(collection ? collection->Owner() : nullptr) {}

// A collapsed group on the list opens its links in a pop-up; an expanded one, or one in a pop-up,
// acts like an ordinary link.
void TLinkGroup::Click() {
  TCustomLinkList* l = List();
  if (!expanded_ && l && !l->Nested()) {
    l->ShowGroupPopup(this);
    return;
  }
  TLink::Click();
}

// This leads to LinksChanged and from there into ApplyAutoSize, which is why ApplyAutoSize itself
// uses the quiet setter.
void TLinkGroup::SetExpanded(bool v) {
  if (expanded_ == v) return;
  expanded_ = v;
  Changed();
}

// --- TCustomLinkList -------------------------------------------------------------

TCustomLinkList::TCustomLinkList(TComponent* owner) : TBufferedWinControl(owner), links_(this) {
  // Without tracking, move events arrive just while a button is held, and links would not light up
  // under the mouse.
  setMouseTracking(true);
  SetTabStop(false);
  // The timer stays off until a link becomes hot. It then checks the pointer every 50 ms, so the
  // highlight goes away even when no event reports that the mouse has left.
  hover_timer_ = std::make_unique<TTimer>();
  hover_timer_->SetEnabled(false);
  hover_timer_->SetInterval(50);
  hover_timer_->OnTimer = [this](TTimer*) { CheckHover(); };
}

TCustomLinkList::~TCustomLinkList() {
  // Comes first, because LinksChanged does nothing while the list is being destroyed, and the
  // members are torn down after this.
  BeginDestroy();
  // The pop-up points back to this list and to its links, and the timer's handler captures this,
  // so both go before the rest.
  popup_.reset();
  hover_timer_.reset();
  focused_ = hot_ = pressed_ = nullptr;
}

void TCustomLinkList::SetAnimation(const std::string& file_name) {
  animation_ = file_name;
  animation_image_ = QImage();
  TBitmap picture;
  if (!file_name.empty() && picture.LoadFromFile(file_name)) {
    animation_image_ = picture.Image();
    links_height_ = animation_image_.height();
    // PaintDecoration draws a square as high as the picture at the left end, so the gap there has
    // to be that wide.
    ButtonLeftGap = animation_image_.height();
  }
  LinksChanged();
}

void TCustomLinkList::SetButtonPict(const std::string& file_name) {
  button_pict_ = file_name;
  button_image_ = QImage();
  TBitmap picture;
  if (!file_name.empty() && picture.LoadFromFile(file_name)) button_image_ = picture.Image();
  Invalidate();
}

// The room for the short cut and the list image. The painter moves the caption right by this
// amount and Layout widens the link by it, so the two must agree. A link's own image is not
// included here; Layout adds it.
int TCustomLinkList::DecorationWidth(TLink* link) const {
  if (!link) return 0;
  int width = ShortCutPos == scpLeft ? ShortCutWidth(link) : 0;
  if (!link->Image() && ImageList && link->ImageIndex() >= 0) width += ImageList->Width() + 4;
  return width;
}

int TCustomLinkList::ShortCutWidth(TLink* link) const {
  const std::string text = ShortCutToText(link->ShortCut());
  if (text.empty()) return 0;
  return QFontMetrics(font_.ToQFont()).horizontalAdvance(ToQString(text)) + 6;
}

// --- pop-ups

TCustomLinkList* TCustomLinkList::PopupList() const {
  // A hidden pop-up is kept for reuse and counts as none.
  return popup_ && popup_->isVisible() ? popup_.get() : nullptr;
}

void TCustomLinkList::ClosePopup() {
  // Hidden, not freed: the pop-up may be the one handling the click that closes it.
  if (popup_) popup_->hide();
}

void TCustomLinkList::ShowGroupPopup(TLinkGroup* group) {
  std::vector<TLink*> sources;
  for (int i = 0; i < group->Links().Count(); ++i) sources.push_back(group->Links().GetLink(i));
  // The pop-up is a window of its own, so the anchor is given in screen coordinates.
  QPoint at = mapToGlobal(QPoint(group->Rect.Left, group->Rect.Top));
  OpenPopup(sources, true, {at.x(), at.y(), at.x() + group->Rect.Width(), at.y() + group->Rect.Height()});
}

// Creates the pop-up on first use and refills it afterwards. With under set it spans the screen
// width below the anchor; otherwise it is as wide as this list, sits above it and ignores the
// anchor.
void TCustomLinkList::OpenPopup(const std::vector<TLink*>& sources, bool under, const TRect& anchor) {
  if (!popup_) {
    popup_ = std::make_unique<TLinkList>(nullptr);
    popup_->popup_owner_ = this;
    // The pop-up must not take the focus: the list would lose it, and focusOutEvent closes the
    // pop-up.
    popup_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    popup_->setAttribute(Qt::WA_ShowWithoutActivating);
    popup_->SetFont(font_);
  }
  TCustomLinkList& p = *popup_;
  p.popup_sources_.clear();
  p.Links().Clear();
  for (TLink* source : sources) {
    // A skipped link is left out of both the copies and popup_sources_, so the same index refers
    // to the same link in each; mousePressEvent depends on that.
    if (!source->Visible() || source->IsSeparator()) continue;
    TLink* copy = p.Links().Add();
    copy->Assign(*source);
    copy->OnClick = nullptr;  // the owner's link is clicked
    copy->SetImageIndex(source->ImageIndex());
    p.popup_sources_.push_back(source);
  }
  p.ImageList = ImageList;
  int width = under ? anchor.Width() : Width();
  if (under) {
    QScreen* s = QGuiApplication::primaryScreen();
    width = g_screen_width > 0 ? g_screen_width : (s ? s->size().width() : 1024);
  }
  // The width must be set before Layout, which derives rows from it; the height that comes out is
  // applied with a second resize.
  p.resize(width, std::max(p.Height(), 1));
  p.Layout();
  const int height = p.LayoutHeight();
  p.resize(width, height);
  QPoint origin = mapToGlobal(QPoint(0, 0));
  // Centred on the anchor: one from 400 to 600 with a width of 1000 puts the left edge at 500 -
  // 500 = 0.
  if (under)
    p.move(anchor.Left + anchor.Width() / 2 - width / 2, anchor.Bottom);
  else
    p.move(origin.x(), origin.y() - height);
  p.show();
}

void TCustomLinkList::SetScreenWidthForLayout(int width) { g_screen_width = width; }

void TCustomLinkList::SetTestMode(bool on) { g_test_mode = on ? 1 : 0; }

bool TCustomLinkList::TestMode() {
  // The answer is settled on the first call and kept; a call before the application object exists
  // settles on "off". After that, SetTestMode is what changes it.
  if (g_test_mode < 0) {
    g_test_mode = 0;
    if (QCoreApplication::instance())
      for (const QString& a : QCoreApplication::arguments())
        if (a.compare(QStringLiteral("-test"), Qt::CaseInsensitive) == 0 ||
            a.compare(QStringLiteral("/test"), Qt::CaseInsensitive) == 0)
          g_test_mode = 1;
  }
  return g_test_mode == 1;
}

void TCustomLinkList::SetFont(const TFont& f) {
  font_ = f;
  LinksChanged();
}

void TCustomLinkList::SetLinksHeight(int v) {
  links_height_ = v;
  LinksChanged();
}

void TCustomLinkList::SetList(bool v) {
  list_ = v;
  LinksChanged();
}

void TCustomLinkList::SetListSmall(bool v) {
  list_small_ = v;
  LinksChanged();
}

void TCustomLinkList::SetListSmallHorizontal(bool v) {
  list_small_horizontal_ = v;
  // The horizontal form is a variant of the small list, so it switches that on; turning it off
  // leaves the small list on.
  if (v) list_small_ = true;
  LinksChanged();
}

void TCustomLinkList::SetAutoSize(bool v) {
  auto_size_ = v;
  LinksChanged();
}

// Flattens the tree in display order, going into expanded groups: A, an expanded group G with x
// and y, then B become A, G, x, y, B. Links of a collapsed group are absent and so are neither
// painted nor hit.
void TCustomLinkList::Rebuild() {
  flat_.clear();
  std::function<void(TLinks&)> add = [&](TLinks& links) {
    for (int i = 0; i < links.Count(); ++i) {
      TLink* l = links.GetLink(i);
      flat_.push_back(l);
      if (l->IsGroup() && static_cast<TLinkGroup*>(l)->Expanded()) add(static_cast<TLinkGroup*>(l)->Links());
    }
  };
  add(links_);
  // Compares addresses without reading through them, so it works for a link that has already been
  // deleted.
  auto gone = [&](TLink* l) { return l && std::find(flat_.begin(), flat_.end(), l) == flat_.end(); };
  if (gone(focused_)) focused_ = nullptr;
  if (gone(hot_)) hot_ = nullptr;
  if (gone(pressed_)) pressed_ = nullptr;
}

// The order is fixed: the rebuild drops stale pointers, measuring then works on the new list, and
// the layout reads the measured widths.
void TCustomLinkList::LinksChanged() {
  if (Destroying()) return;
  Rebuild();
  for (TLink* l : flat_) l->TextWidth = MeasureLink(l);
  ApplyAutoSize();
  Invalidate();
}

int TCustomLinkList::MeasureLink(TLink* link) {
  // A nominal width; outside list mode Layout replaces it with its own.
  if (link->IsSeparator()) return 10;
  ComPtr<IPainter> p = GetControlPainter(this);
  if (!p) return 0;
  // TLinkData has several interface bases, and the cast selects the one passed on as IInterface.
  // The ComPtr frees the object when the call is over.
  ComPtr<IInterface> data(static_cast<ISelectorPainterData*>(new TLinkData(this, link)));
  TRect r{0, 0, 0, 0};
  // There is no canvas while measuring, so a painter has to work out the width without one.
  p->Measure(AsIControl(), nullptr, "link", r, data.get());
  return r.Width();
}

bool TCustomLinkList::IsLinkHighlighted(TLink* link) {
  if (!link) return false;
  // A link lights up while it is held with the mouse and the pointer is still over it; sliding off
  // turns it off again. A link that is down stays lit.
  return (link == focused_ && link == hot_ && pressed_ == link) || link->Down();
}

void TCustomLinkList::SetFocusedLink(TLink* link) {
  if (focused_ == link) return;
  focused_ = link;
  Invalidate();
}

TLink* TCustomLinkList::LinkAt(int x, int y) const {
  // When collapsed, the whole control is one button, so no position needs checking.
  if (collapsed_) return collapsed_link_.get();
  for (TLink* l : flat_) {
    if (!l->Visible() || (l->IsSeparator() && !list_)) continue;
    const TRect& r = l->Rect;
    // Right and bottom edges are excluded, so two touching links cannot both match.
    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return l;
  }
  return nullptr;
}

TColor TCustomLinkList::BackgroundColor() const {
  if (list_ || IsSingleButton()) return Color();
  // The same colour the link painter fills its "background" part with.
  return IsLowColorDisplay() ? clBtnFace : LightenColor(clBtnFace, 30);
}

void TCustomLinkList::Layout() {
  // Keeps a call made during the layout from starting another. Both ways out of the function have
  // to clear the flag, or no later layout would run.
  if (in_layout_) return;
  in_layout_ = true;
  ShowtCutColor = 0x0000FF;
  bool single = IsSingleButton();
  int link_margin = 0;
  if (!single) {
    Margin = 2;
    if (!list_) {
      LinksSpacing = 3;
      link_margin = 2;
    } else if (!list_small_) {
      LinksSpacing = 10;
      link_margin = 10;
    } else {
      LinksSpacing = 4;
      link_margin = 4;
    }
  } else {
    Margin = 0;
    LinksSpacing = 0;
  }
  LinksMargin = link_margin;
  int text_height = QFontMetrics(font_.ToQFont()).height();
  // A fifth more than the text height, but no less than 24: a text of 18 gives 24, one of 30 gives
  // 36.
  if (auto_size_ || Align() != alNone) links_height_ = std::max(24, text_height * 12 / 10);
  int screen = g_screen_width;
  if (screen <= 0) {
    QScreen* s = QGuiApplication::primaryScreen();
    screen = s ? s->size().width() : 1024;
  }
  int client_width = Width();
  const bool nested = Nested();
  // Just a plain bar collapses; lists, single buttons and pop-ups keep their links on a narrow
  // screen.
  collapsed_ = screen < kCollapseScreenWidth && !list_ && !single && !nested;
  if (collapsed_) {
    if (!collapsed_link_) {
      // Made without a collection, so setting its caption does not call back into LinksChanged in
      // the middle of this layout.
      collapsed_link_ = std::make_unique<TLink>(nullptr);
      collapsed_link_->SetCaption(kCollapsedCaption);
    }
    collapsed_link_->Rect = {0, 0, client_width - 1, Height() - 1};
    links_height_ = text_height + 3;
    line_count_ = 1;
    layout_height_ = links_height_ + 2 * Margin;
    layout_width_ = client_width;
    in_layout_ = false;
    return;
  }
  int x = Margin, y = Margin, row_height = links_height_, lines = 0;
  bool first = true;
  for (TLink* l : flat_) {
    for (bool& e : l->Edges) e = false;
    if (!l->Visible()) continue;
    int width = l->TextWidth + 2 * link_margin + ButtonLeftGap + ButtonRightGap;
    // A single button and the rows of a pop-up fill the width whatever their caption needs.
    if ((single && !list_) || nested) width = client_width - 2 * link_margin - Margin;
    row_height = links_height_;
    if (list_) {
      if (!list_small_) {
        // Rounds up to whole columns of 200, less the spacing: a width of 230 becomes 400 - 10 =
        // 390, and the spacing added to x afterwards brings the next link to the column edge.
        // Decorations are added later and can break the grid.
        width = ((width + 199) / 200) * 200 - LinksSpacing;
        row_height = 100;
      } else if (list_small_horizontal_) {
        // The same with columns of 100: 130 becomes 200 - 4 = 196.
        width = ((width + 99) / 100) * 100 - LinksSpacing;
        row_height = 50;
      } else {
        width = client_width - LinksSpacing;
        row_height = 27;
      }
    } else if (l->IsSeparator()) {
      // Room for the five-pixel grip drawn by PaintWindow, with one pixel on either side.
      width = 7;
    }
    width += DecorationWidth(l);
    if (l->Image()) width += l->Image()->Width() + 4;
    // A pop-up puts one link on a row. Elsewhere a link that would pass the right edge moves down,
    // except the first, which stays even when it is too wide.
    if (!first && (nested || x + width > client_width)) {
      x = Margin;
      y += row_height;
      ++lines;
    }
    if (first) {
      l->Edges[0] = l->Edges[1] = true;
      lines = 1;
    }
    first = false;
    l->Rect = {x, y, x + width, y + row_height};
    x += width + LinksSpacing;
  }
  line_count_ = lines;
  // From the bottom of the last row: one row of 24 with a margin of 2 gives 2 + 24 + 4 = 30. A
  // pop-up gets 2 more, as PaintWindow draws a frame around it.
  layout_height_ = y + row_height + 2 * Margin + (nested ? 2 : 0);
  layout_width_ = x;
  in_layout_ = false;
}

// Opens every group and then closes them from the last backwards until the links fit on one line,
// or no group is left to close. Expanded states set before are overwritten. A list that does not
// size itself is just laid out.
void TCustomLinkList::ApplyAutoSize() {
  if (!(auto_size_ || Align() == alTop || Align() == alBottom)) {
    Layout();
    return;
  }
  std::vector<TLinkGroup*> groups;
  ForEachLink(links_, [&](TLink* l) {
    if (l->IsGroup()) groups.push_back(static_cast<TLinkGroup*>(l));
    // Returning false keeps the walk going, so groups inside collapsed groups are collected too.
    return false;
  });
  // Repeats the steps of LinksChanged without calling it, since LinksChanged would come back here.
  auto relayout = [&] {
    Rebuild();
    for (TLink* l : flat_) l->TextWidth = MeasureLink(l);
    Layout();
  };
  for (TLinkGroup* g : groups) g->SetExpandedQuiet(true);
  relayout();
  // With three groups where closing two is enough, the third and then the second close and the
  // first stays open. A group inside another comes after it in the vector and so closes before it.
  for (auto it = groups.rbegin(); it != groups.rend() && line_count_ > 1; ++it) {
    (*it)->SetExpandedQuiet(false);
    relayout();
  }
  if (!in_layout_ && layout_height_ != Height() && layout_height_ > 0) SetHeight(layout_height_);
}

namespace {
TComponent* NewLinkList(TComponent* owner) { return new TLinkList(owner); }
TComponent* NewLinkButton(TComponent* owner) { return new TLinkButton(owner); }
TComponent* NewWizardHeader(TComponent* owner) { return new TWizardHeader(owner); }
// Forms read from streams name these classes.
const bool g_registered = [] {
  // Runs during static initialisation; the variable exists to trigger these calls.
  RegisterClass("TLinkList", &NewLinkList);
  RegisterClass("TLinkButton", &NewLinkButton);
  RegisterClass("TWizardHeader", &NewWizardHeader);
  return true;
}();
}  // namespace

void TCustomLinkList::resizeEvent(QResizeEvent* e) {
  TBufferedWinControl::resizeEvent(e);
  if (!in_layout_) Layout();
}

void TCustomLinkList::PaintWindow(TCanvas& canvas) {
  // Some settings, such as ButtonLeftGap, cause no layout when they change, so the rectangles are
  // brought up to date before they are used.
  Layout();
  TRect client = ClientRect();
  ComPtr<IPainter> painter = GetControlPainter(this);
  if (list_ || IsSingleButton()) {
    if (!DrawParentBackground(this, &canvas)) canvas.FillRect(client, Color() == clNone ? clBtnFace : Color());
  } else if (painter) {
    painter->Paint(AsIControl(), &canvas, "background", client, nullptr);
  }
  if (!painter) return;
  // The face goes below and the decoration above what the painter draws; another order would hide
  // the caption or the picture.
  auto paint_link = [&](TLink* l) {
    ComPtr<IInterface> data(static_cast<ISelectorPainterData*>(new TLinkData(this, l)));
    PaintFace(canvas, l->Rect);
    painter->Paint(AsIControl(), &canvas, "link", l->Rect, data.get());
    PaintDecoration(canvas, l);
  };
  if (Nested()) {
    canvas.Brush() = {clWindowFrame, bsSolid};
    canvas.FrameRect(client);
  }
  if (collapsed_) {
    paint_link(collapsed_link_.get());
    return;
  }
  for (TLink* l : flat_) {
    if (!l->Visible()) continue;
    if (l->IsSeparator() && !list_) {
      // A separator that is not shown still keeps its space, because Layout does not look at this
      // setting.
      if (!Separators) continue;
      const TRect& r = l->Rect;
      int x = r.Left + (r.Width() - 5) / 2;
      if (IsLowColorDisplay()) {
        canvas.FillRect({x + 2, r.Top + 3, x + 3, r.Bottom - 3}, clBtnShadow);
        canvas.FillRect({x + 3, r.Top + 3, x + 4, r.Bottom - 3}, clBtnHighlight);
      } else {
        DrawGripDots(canvas, {x, r.Top + 4, x + 5, r.Bottom - 4});
      }
      continue;
    }
    paint_link(l);
  }
}

// Draws the button picture in three parts: the two ends keep their width and the middle is
// repeated. A picture 40 wide with gaps of 10 has a middle of 20, so a link 100 wide takes four
// pieces between its ends.
void TCustomLinkList::PaintFace(TCanvas& canvas, const TRect& r) {
  if (button_image_.isNull() || r.Width() <= 0 || r.Height() <= 0) return;
  const int w = button_image_.width(), h = button_image_.height();
  // Limits the ends to what the picture holds, so the parts copied from it cannot overlap or run
  // past its edge.
  const int left = std::min(ButtonLeftGap, w), right = std::min(ButtonRightGap, w - left);
  if (left > 0) canvas.StretchDraw({r.Left, r.Top, r.Left + left, r.Bottom}, button_image_.copy(0, 0, left, h));
  if (right > 0)
    canvas.StretchDraw({r.Right - right, r.Top, r.Right, r.Bottom}, button_image_.copy(w - right, 0, right, h));
  const int middle = w - left - right;
  // Also protects the loop below, which advances by middle and would not end with a step of zero.
  if (middle <= 0) return;
  const QImage piece = button_image_.copy(left, 0, middle, h);
  // The last piece is cut to the room left instead of being squeezed into it.
  for (int x = r.Left + left; x < r.Right - right; x += middle)
    canvas.StretchDraw({x, r.Top, std::min(x + middle, r.Right - right), r.Bottom},
                       x + middle <= r.Right - right ? piece : piece.copy(0, 0, r.Right - right - x, h));
}

void TCustomLinkList::PaintDecoration(TCanvas& canvas, TLink* l) {
  const TRect& r = l->Rect;
  const int x = r.Left + ButtonLeftGap + 2;
  if (!animation_image_.isNull()) {
    // Just the leftmost square of the picture is shown.
    const int side = animation_image_.height();
    canvas.Draw(r.Left, r.Top + (r.Height() - side) / 2, animation_image_.copy(0, 0, side, side));
  }
  // One decoration per link: its own image comes first, then the bullet, then the image list.
  if (l->Image()) {
    canvas.Draw(x, r.Top + (r.Height() - l->Image()->Height()) / 2, *l->Image());
  } else if (ButtonStyle == bsLeftBullet && list_ && animation_image_.isNull()) {
    // The bullet of the symbol face ("l"), drawn as the round dot it shows.
    const int side = std::max(4, QFontMetrics(font_.ToQFont()).height() / 2);
    TColor color = font_.Color() == clNone ? clWindowText : font_.Color();
    canvas.Brush() = {color, bsSolid};
    canvas.Pen().Color = color;
    const int top = r.Top + (r.Height() - side) / 2;
    canvas.Ellipse({x, top, x + side, top + side});
    canvas.Brush().Style = bsClear;
  } else if (ImageList && l->ImageIndex() >= 0) {
    ImageList->Draw(canvas, x, r.Top + (r.Height() - ImageList->Height()) / 2, l->ImageIndex());
  }
  if (ShortCutPos == scpLeft && ShortCutWidth(l) > 0) {
    // The short cut goes before the caption, in its own colour.
    int left = x;
    // The same widths and 4 pixel gaps that Layout and DecorationWidth reserved, so the short cut
    // lands in its own space.
    if (l->Image()) left += l->Image()->Width() + 4;
    else if (ImageList && l->ImageIndex() >= 0) left += ImageList->Width() + 4;
    TFont font = font_;
    font.SetColor(ShowtCutColor);
    canvas.Font() = font;
    canvas.Brush().Style = bsClear;
    TRect text_rect{left, r.Top, r.Right, r.Bottom};
    canvas.DrawText(ShortCutToText(l->ShortCut()), text_rect, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  }
}

// Steps through visible links, passing over separators. A from that is null or not among them
// starts at the near end, and stepping past the far end gives null, which KeyDown uses to leave
// the control.
TLink* TCustomLinkList::NextVisible(TLink* from, bool forward) const {
  std::vector<TLink*> v;
  for (TLink* l : flat_)
    if (l->Visible() && !l->IsSeparator()) v.push_back(l);
  if (v.empty()) return nullptr;
  auto it = std::find(v.begin(), v.end(), from);
  if (it == v.end()) return forward ? v.front() : v.back();
  if (forward) return it + 1 == v.end() ? nullptr : *(it + 1);
  return it == v.begin() ? nullptr : *(it - 1);
}

bool TCustomLinkList::WantsKey(uint16_t key, TShiftState) const {
  bool has_links = std::any_of(flat_.begin(), flat_.end(), [](TLink* l) { return l->Visible(); });
  // The four arrow keys have consecutive codes, from VK_LEFT to VK_DOWN. Without a visible link
  // none of these keys is claimed.
  return has_links && (key == VK_TAB || key == VK_RETURN || (key >= VK_LEFT && key <= VK_DOWN));
}

void TCustomLinkList::KeyDown(uint16_t& key, TShiftState shift) {
  // A collapsed bar has no links to move between, so a key press just closes the pop-up.
  if (collapsed_) {
    ClosePopup();
    return;
  }
  switch (key) {
    case VK_TAB: {
      bool forward = !(shift & ssShift);
      if (TLink* next = NextVisible(focused_, forward)) {
        SetFocusedLink(next);
      } else if (TCustomForm* form = ParentForm()) {
        form->SelectNext(this, forward, true);
      }
      key = 0;
      break;
    }
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
      // Unlike Tab, the arrows stop at the ends: with no next link the focus stays where it is.
      if (TLink* next = NextVisible(focused_, key == VK_RIGHT || key == VK_DOWN)) SetFocusedLink(next);
      key = 0;
      break;
    }
    case VK_RETURN:
      if (focused_) {
        // Zero marks the key as handled, and is set before the click handler runs.
        key = 0;
        focused_->Click();
      }
      break;
    default:
      TBufferedWinControl::KeyDown(key, shift);
  }
}

// The first visible link in display order with that access key gets the click, upper and lower
// case alike. Links in collapsed groups are not considered.
bool TCustomLinkList::DialogChar(char ch) {
  char want = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (TLink* l : flat_) {
    if (!l->Visible()) continue;
    char acc = AcceleratorOf(l->Caption());
    // The casts to unsigned char matter for letters above 127: tolower is undefined for negative
    // values, and a signed comparison would fail to match them.
    if (acc == 0 || std::tolower(static_cast<unsigned char>(acc)) != static_cast<unsigned char>(want)) continue;
    if (CanFocus()) SetFocus();
    SetFocusedLink(l);
    l->Click();
    return true;
  }
  return false;
}

bool TCustomLinkList::ShortCutFor(uint16_t key, TShiftState shift) {
  TShortCut sc = ShortCut(key, shift);
  if (key == 0) return false;
  TLink* hit = nullptr;
  // Searches collapsed groups as well, so a short cut works while its link is out of sight in one.
  ForEachLink(links_, [&](TLink* l) {
    if (l->ShortCut() == sc) hit = l;
    return hit != nullptr;
  });
  if (!hit) return false;
  // The short cut of a hidden link is still reported as handled, but nothing is clicked.
  if (hit->Visible()) hit->Click();
  return true;
}

void TCustomLinkList::SetHot(TLink* link) {
  if (hot_ == link) return;
  auto invalidate = [this](TLink* l) {
    if (!l) return;
    const TRect& r = l->Rect;
    // Repaints just the part between the gaps, for the old link and the new one, instead of the
    // whole list.
    update(QRect(r.Left + ButtonLeftGap, r.Top, r.Width() - ButtonLeftGap - ButtonRightGap, r.Height()));
  };
  invalidate(hot_);
  hot_ = link;
  invalidate(hot_);
  setCursor(link ? Qt::PointingHandCursor : Qt::ArrowCursor);
  hover_timer_->SetEnabled(link != nullptr);
}

void TCustomLinkList::CheckHover() {
  QPoint p = mapFromGlobal(QCursor::pos());
  // Tests the real pointer position again, and lets go when it is outside the list or over another
  // link.
  if (!hot_ || !rect().contains(p) || LinkAt(p.x(), p.y()) != hot_) SetHot(nullptr);
}

void TCustomLinkList::mouseMoveEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  SetHot(LinkAt(p.x(), p.y()));
}

void TCustomLinkList::leaveEvent(QEvent*) { SetHot(nullptr); }

void TCustomLinkList::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  QPoint p = e->position().toPoint();
  TLink* l = LinkAt(p.x(), p.y());
  if (collapsed_) {
    // A second press on the collapsed button closes the pop-up that the first one opened.
    if (PopupList()) {
      ClosePopup();
    } else {
      QPoint origin = mapToGlobal(QPoint(0, 0));
      OpenPopup(flat_, false, {origin.x(), origin.y(), origin.x() + Width(), origin.y() + Height()});
    }
    return;
  }
  if (Nested()) {
    // A link of a pop-up clicks the owner's link and closes the pop-up.
    auto it = std::find(flat_.begin(), flat_.end(), l);
    if (!l || it == flat_.end()) return;
    const size_t index = size_t(it - flat_.begin());
    // The source is looked up before the click, as the click may open the pop-up again and refill
    // popup_sources_.
    TLink* source = index < popup_sources_.size() ? popup_sources_[index] : nullptr;
    // Closing comes before the click: if the source is a collapsed group, its click opens this
    // same pop-up, which a later close would hide.
    popup_owner_->ClosePopup();
    if (source) source->Click();
    return;
  }
  // Tells focusInEvent that the focus comes from the mouse, so it does not jump to the first link
  // before the pressed one is chosen.
  mouse_focus_ = true;
  if (CanFocus()) SetFocus();
  mouse_focus_ = false;
  pressed_ = l;
  if (l) SetFocusedLink(l);
  Invalidate();
}

// A click needs the press and the release on the same link, still focused. A pop-up does not set
// pressed_, so its releases do nothing; it has acted on the press.
void TCustomLinkList::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  QPoint p = e->position().toPoint();
  TLink* l = LinkAt(p.x(), p.y());
  TLink* pressed = pressed_;
  // Cleared before the click, so the link is no longer shown as held while its handler runs.
  pressed_ = nullptr;
  Invalidate();
  if (collapsed_) return;
  if (l && l == pressed && l == focused_) l->Click();
}

void TCustomLinkList::focusInEvent(QFocusEvent* e) {
  TBufferedWinControl::focusInEvent(e);
  if (!mouse_focus_ && e->reason() != Qt::MouseFocusReason) {
    // Entering backwards, by Shift+Tab, starts at the last link instead of the first.
    bool back = e->reason() == Qt::BacktabFocusReason || (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    SetFocusedLink(NextVisible(nullptr, !back));
  }
}

void TCustomLinkList::focusOutEvent(QFocusEvent* e) {
  TBufferedWinControl::focusOutEvent(e);
  ClosePopup();
  SetFocusedLink(nullptr);
  if (OnLostFocus) OnLostFocus(this);
}

// --- TLinkList, TLinkButton, TWizardHeader ---------------------------------------

TLinkList::TLinkList(TComponent* owner) : TCustomLinkList(owner) {}

// Holds a single link at index 0, which SetCaption and DialogKeyNotify rely on; removing it would
// break both.
TLinkButton::TLinkButton(TComponent* owner) : TCustomLinkList(owner) {
  SetTabStop(true);
  TLink* l = Links().Add();
  l->OnClick = [this](TLink*) {
    if (OnClick) OnClick(this);
    // Read after OnClick, so the handler can still set or clear the result and thereby decide
    // whether the form closes.
    if (ModalResult != 0)
      if (TCustomForm* f = ParentForm()) f->Close();
  };
}

void TLinkButton::SetCaption(std::string_view caption) {
  TCustomLinkList::SetCaption(caption);
  Links().GetLink(0)->SetCaption(caption);
}

bool TLinkButton::DialogKeyNotify(uint16_t key, TShiftState shift) {
  if (shift & (ssShift | ssCtrl | ssAlt)) return false;
  // Enter works for the focused or the default button, Escape for the cancel button. With Shift,
  // Ctrl or Alt held the key is left to others, as it is when the button cannot take the focus.
  bool go = (key == VK_RETURN && (Focused() || Default)) || (key == VK_ESCAPE && Cancel);
  if (!go || !CanFocus()) return false;
  SetFocus();
  Links().GetLink(0)->Click();
  return true;
}

TWizardHeader::TWizardHeader(TComponent* owner) : TCustomLinkList(owner) {}

// Selects and repaints the step without clicking it, unlike MoveStep.
void TWizardHeader::SetStepIndex(int v) {
  step_index_ = v;
  Invalidate();
}

// Just the current step reacts, so users cannot jump by clicking on another one.
bool TWizardHeader::CanClickLink(TLink* link) { return link && link->Index() == step_index_; }

bool TWizardHeader::IsLinkHighlighted(TLink* link) { return link && link->Index() == step_index_; }

// Looks for the nearest visible step in the given direction, passing over hidden ones. If there is
// none, the index stays and nothing is clicked.
void TWizardHeader::MoveStep(bool forward) {
  TLinks& steps = Steps();
  for (int i = step_index_ + (forward ? 1 : -1); i >= 0 && i < steps.Count(); i += forward ? 1 : -1) {
    if (!steps.GetLink(i)->Visible()) continue;
    // Must come before the click, because CanClickLink refuses links whose index is not the
    // current step.
    step_index_ = i;
    steps.GetLink(i)->Click();
    Invalidate();
    return;
  }
}

void TWizardHeader::NextStep() { MoveStep(true); }

void TWizardHeader::PriorStep() { MoveStep(false); }
