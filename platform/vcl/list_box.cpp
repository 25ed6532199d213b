/*
 * Shows a column of texts in a Qt list widget, which is the sole store of both the items and the
 * pick. A selection change in the list becomes Click, unless setting_ marks it as the program's
 * own doing. Keys and focus changes of the list come to eventFilter first, and the list receives
 * just the keys that HandleKey leaves.
 */
#include "platform/vcl/list_box.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QListWidget>

#include "platform/vcl/forms.h"
#include "platform/rtl/scope_exit.h"

TCustomListBox::TCustomListBox(TComponent* owner) : TWinControl(owner) {
  SetColor(clWindow);
  list_ = std::make_unique<QListWidget>(this);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->installEventFilter(this);
  setFocusProxy(list_.get());
  // The picked item is the selected one: the list's current row also moves
  // without a pick (focus entering an empty pick).
  QObject::connect(list_.get(), &QListWidget::itemSelectionChanged, list_.get(), [this] {
    GuardEvent([this] {
      if (!setting_) Click();
    });
  });
  resize(121, 97);
  SetFont(font_);
}

TCustomListBox::~TCustomListBox() {
  // The filter and the connections go before the list does, so nothing the dying list sends can
  // call into a control that is being destroyed.
  list_->removeEventFilter(this);
  QObject::disconnect(list_.get(), nullptr, list_.get(), nullptr);
  list_.reset();
}

std::vector<std::string> TCustomListBox::Items() const {
  std::vector<std::string> items;
  items.reserve(size_t(list_->count()));
  for (int i = 0; i < list_->count(); ++i) items.push_back(FromQString(list_->item(i)->text()));
  return items;
}

void TCustomListBox::SetItems(const std::vector<std::string>& items) {
  ClearItems();
  for (const std::string& text : items) AddItem(text);
}

void TCustomListBox::AddItem(std::string_view text) { list_->addItem(ToQString(text)); }

void TCustomListBox::ClearItems() {
  setting_ = true;
  // The guard resets setting_ however the function is left, also by an exception; a flag stuck at
  // true would silence OnClick for good.
  TScopeExit done([this] { setting_ = false; });
  list_->clear();
}

int TCustomListBox::Count() const { return list_->count(); }

int TCustomListBox::ItemIndex() const {
  // Reads the selection and not the current row, which may name an item while none is picked.
  // Single selection makes the first row the only one.
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void TCustomListBox::SetItemIndex(int index) {
  // An index out of range means no pick: with 3 items, 3 and -2 both become -1.
  if (index < -1 || index >= list_->count()) index = -1;
  setting_ = true;
  TScopeExit done([this] { setting_ = false; });
  if (index < 0)
    list_->clearSelection();
  else
    list_->setCurrentRow(index);
}

void TCustomListBox::SetFont(const TFont& font) {
  font_ = font;
  list_->setFont(font_.ToQFont());
}

bool TCustomListBox::WantsKey(uint16_t key, TShiftState) const { return key >= VK_LEFT && key <= VK_DOWN; }

void TCustomListBox::resizeEvent(QResizeEvent* e) {
  TWinControl::resizeEvent(e);
  list_->setGeometry(0, 0, Width(), Height());
}

bool TCustomListBox::eventFilter(QObject* watched, QEvent* e) {
  return GuardEventFilter([&] {
    if (watched != list_.get()) return TWinControl::eventFilter(watched, e);
    switch (e->type()) {
      case QEvent::KeyPress:
        if (HandleKey(static_cast<QKeyEvent*>(e))) {
          e->accept();
          return true;
        }
        return false;
      case QEvent::FocusIn:
      // The control takes note of the focus change, and false lets the list handle it as well.
      case QEvent::FocusOut: InnerFocusEvent(e); return false;
      default: return false;
    }
  });
}
