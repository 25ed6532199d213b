/*
 * Keeps a menu as a tree of owned items and turns it into a Qt menu for the length of one showing.
 * Popup lets OnPopup fill the tree, then hands over to PopupHandler if one is set, or else builds
 * the Qt menu with Fill and clicks the chosen item.
 */
#include "platform/vcl/menus.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "platform/rtl/text.h"

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}
TMenuItem::~TMenuItem() { BeginDestroy(); }

void TMenuItem::Click() {
  if (Enabled && OnClick) OnClick(this);
}

void TMenuItem::Add(std::unique_ptr<TMenuItem> item) { items_.push_back(std::move(item)); }

void TMenuItem::Clear() { items_.clear(); }

TMenuItem* TMenuItem::Find(std::string_view caption) const {
  // Applied to both sides, so "open" finds "&Open". Only direct sub-items are searched, and the
  // first match wins.
  auto plain = [](std::string_view s) {
    std::string out;
    for (char c : s)
      if (c != '&') out += c;
    return out;
  };
  for (const auto& item : items_)
    if (SameText(plain(item->Caption()), plain(caption))) return item.get();
  return nullptr;
}

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner) {}

std::function<void(TPopupMenu*, int, int)>& TPopupMenu::PopupHandler() {
  // One handler serves all pop-up menus; callers set it through the returned reference.
  static std::function<void(TPopupMenu*, int, int)> handler;
  return handler;
}

namespace {
void Fill(QMenu* menu, TMenuItem* parent) {
  for (int i = 0; i < parent->Count(); ++i) {
    TMenuItem* item = parent->Items(i);
    if (!item->Visible) continue;
    if (item->IsLine()) {
      menu->addSeparator();
    } else if (item->Count() > 0) {
      QMenu* sub = menu->addMenu(ToQString(item->Caption()));
      Fill(sub, item);
    } else {
      QAction* a = menu->addAction(ToQString(item->Caption()));
      a->setEnabled(item->Enabled);
      if (item->Checked) {
        a->setCheckable(true);
        a->setChecked(true);
      }
      // The way back from the chosen action to its item, read in Popup.
      a->setData(QVariant::fromValue(static_cast<void*>(item)));
    }
  }
}
}  // namespace

void TPopupMenu::Popup(int x, int y) {
  if (OnPopup) OnPopup(this);
  if (PopupHandler()) {
    PopupHandler()(this, x, y);
    return;
  }
  QMenu menu;
  Fill(&menu, &items_);
  // Blocks until the menu closes and gives null when it was dismissed.
  QAction* chosen = menu.exec(QPoint(x, y));
  // The item runs after the menu has gone, as a chosen command does.
  if (chosen) static_cast<TMenuItem*>(chosen->data().value<void*>())->Click();
}
