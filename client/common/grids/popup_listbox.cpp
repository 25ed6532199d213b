#include "client/common/grids/popup_listbox.h"

#include <algorithm>

#include <QGuiApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

#include "platform/rtl/text.h"
#include "platform/win/tick_count.h"

namespace {

// Rows of the list's own height, however tall Qt's style would make them.
class TFixedRowDelegate : public QStyledItemDelegate {
public:
  TFixedRowDelegate(const TPopupListbox* list, QObject* parent) : QStyledItemDelegate(parent), list_(list) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), list_->ItemHeight()};
  }

private:
  const TPopupListbox* list_;
};

// Room Qt's item drawing keeps beside a text, so a fitted text is not elided.
constexpr int kTextMargin = 6;

}  // namespace

TPopupListbox::TPopupListbox(TComponent* owner) : TCustomListBox(owner) {
  // No parent window: it floats over the screen, under the editor's control.
  // A window of the tool-tip kind is never activated by showing it (window
  // systems and Qt's own platforms alike), so the editor's window stays the
  // active one and keeps the keys.
  setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_ShowWithoutActivating);
  SetVisible(false);
  QListWidget* list = List();
  list->setFrameShape(QFrame::NoFrame);
  list->setFocusPolicy(Qt::NoFocus);
  list->setUniformItemSizes(true);
  list->setItemDelegate(new TFixedRowDelegate(this, list));
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->viewport()->installEventFilter(this);
  // The list draws its choice as a focused list does, though the editor keeps
  // the focus.
  QPalette pal = list->palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
  list->setPalette(pal);
  ApplyItemHeight();
}

TPopupListbox::~TPopupListbox() {
  if (List()) List()->viewport()->removeEventFilter(this);
}

void TPopupListbox::SetItemHeight(int height) {
  item_height_ = std::max(1, height);
  ApplyItemHeight();
}

int TPopupListbox::ItemHeight() const {
  // A face that is taller than the rows (the substitute of a small system
  // face) gets rows as tall as its line, so no text is cut.
  return std::max(item_height_, QFontMetrics(List()->font()).height());
}

void TPopupListbox::ApplyItemHeight() { List()->doItemsLayout(); }

void TPopupListbox::SetStrings(const TStringList& items) {
  std::vector<std::string> texts;
  objects_.clear();
  for (int i = 0; i < items.Count(); ++i) {
    texts.push_back(items[i]);
    objects_.push_back(items.Objects(i));
  }
  SetItems(texts);
  ApplyItemHeight();
}

void TPopupListbox::SetTexts(const std::vector<std::string>& items) {
  objects_.assign(items.size(), nullptr);
  SetItems(items);
  ApplyItemHeight();
}

void* TPopupListbox::Objects(int index) const {
  return index >= 0 && size_t(index) < objects_.size() ? objects_[size_t(index)] : nullptr;
}

void TPopupListbox::FitWidestItem() {
  QFontMetrics metrics(List()->font());
  int widest = 0;
  for (int i = 0; i < Count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(List()->item(i)->text()));
  if (widest == 0) return;
  int client = widest + kTextMargin;
  if (Count() * ItemHeight() > Height() - 2 * kBorder) client += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  if (client + 2 * kBorder > Width()) SetBounds(Left(), Top(), client + 2 * kBorder, Height());
}

void TPopupListbox::SelectText(std::string_view text) {
  int found = -1;
  for (int i = 0; i < Count() && found < 0; ++i)
    if (FromQString(List()->item(i)->text()) == text) found = i;
  SetItemIndex(found);
}

void TPopupListbox::ShowAt(TPoint screen) {
  move(screen.X, screen.Y);
  SetVisible(true);
  QWidget::show();
  raise();
}

void TPopupListbox::CloseList() {
  SetVisible(false);
  search_text_.clear();
}

void TPopupListbox::SendKeyDown(uint16_t key, TShiftState) {
  const int n = Count();
  if (n == 0) return;
  const int at = ItemIndex();
  const int page = std::max(1, (Height() - 2 * kBorder) / ItemHeight() - 1);
  int to = at;
  switch (key) {
    case VK_UP: to = at < 0 ? 0 : at - 1; break;
    case VK_DOWN: to = at < 0 ? 0 : at + 1; break;
    case VK_PRIOR: to = at - page; break;
    case VK_NEXT: to = at < 0 ? page : at + page; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n - 1; break;
    default: return;
  }
  SetItemIndex(std::clamp(to, 0, n - 1));
  if (ItemIndex() >= 0) List()->scrollToItem(List()->item(ItemIndex()));
}

void TPopupListbox::SendChar(char ch) { KeyPress(ch); }

void TPopupListbox::KeyPress(char& ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c == VK_BACK || c == VK_ESCAPE) {
    search_text_.clear();
  } else if (c >= 32) {
    const uint32_t now = GetTickCount();
    if (now - last_key_ > kSearchResetMs) search_text_.clear();
    last_key_ = now;
    if (search_text_.size() < kSearchMax) search_text_ += ch;
    for (int i = 0; i < Count(); ++i)
      if (StartsText(search_text_, FromQString(List()->item(i)->text()))) {
        SetItemIndex(i);
        List()->scrollToItem(List()->item(i));
        break;
      }
    ch = 0;
  }
  TCustomListBox::KeyPress(ch);
}

int TPopupListbox::ItemAtScreen(TPoint screen) const {
  QWidget* viewport = List()->viewport();
  QPoint at = viewport->mapFromGlobal(QPoint(screen.X, screen.Y));
  if (!viewport->rect().contains(at)) return -1;
  QListWidgetItem* item = List()->itemAt(at);
  return item ? List()->row(item) : -1;
}

void TPopupListbox::TrackTo(TPoint screen) {
  int i = ItemAtScreen(screen);
  if (i >= 0) SetItemIndex(i);
}

void TPopupListbox::MouseRelease(TPoint screen) {
  QWidget* client = List();
  bool inside = client->rect().contains(client->mapFromGlobal(QPoint(screen.X, screen.Y)));
  if (OnCloseUp) OnCloseUp(this, inside);
}

bool TPopupListbox::eventFilter(QObject* watched, QEvent* e) {
  return GuardEventFilter([&] {
    if (List() && watched == List()->viewport()) {
      if (e->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton) {
          QPoint global = me->globalPosition().toPoint();
          MouseRelease({global.x(), global.y()});
          return true;
        }
      }
      return false;
    }
    return TCustomListBox::eventFilter(watched, e);
  });
}

void TPopupListbox::resizeEvent(QResizeEvent* e) {
  TCustomListBox::resizeEvent(e);
  PlaceList();
}

// A hidden window hears of its new size only when shown; the list inside
// follows at once, so it can be measured before.
void TPopupListbox::BoundsChanged() {
  TCustomListBox::BoundsChanged();
  PlaceList();
}

void TPopupListbox::PlaceList() {
  List()->setGeometry(kBorder, kBorder, std::max(0, Width() - 2 * kBorder), std::max(0, Height() - 2 * kBorder));
}

void TPopupListbox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), List()->palette().color(QPalette::Base));
  painter.setPen(Qt::black);
  painter.drawRect(0, 0, width() - 1, height() - 1);
}

int DropDownTop(const TRect& editor, int height, int bottom) {
  return editor.Bottom + height > bottom ? editor.Top - height : editor.Bottom;
}

int ScreenBottom(const QWidget* near, bool work_area) {
  QScreen* screen = near ? near->screen() : QGuiApplication::primaryScreen();
  if (!screen) return 0;
  QRect area = work_area ? screen->availableGeometry() : screen->geometry();
  if (work_area && area.isEmpty()) area = screen->geometry();
  return area.y() + area.height();
}
