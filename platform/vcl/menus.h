#pragma once
// Menu items and pop-up menus. A menu is a tree of items built and read in
// code; it appears on screen only when popped up (as a Qt menu made for that
// showing), so menus are built and tested without a window system.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/controls.h"

class TMenuItem : public TComponent {
public:
  explicit TMenuItem(TComponent* owner = nullptr);
  ~TMenuItem() override;
  std::string ClassName() const override { return "TMenuItem"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string_view caption) { caption_ = caption; }
  // A caption of "-" makes a separator line.
  bool IsLine() const { return caption_ == "-"; }
  bool Enabled = true;
  // A hidden item is left out of the menu; a checked one shows its mark.
  bool Visible = true;
  bool Checked = false;
  std::function<void(TMenuItem* sender)> OnClick;
  virtual void Click();

  // Sub-items, owned by this item.
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int index) const { return items_.at(size_t(index)).get(); }
  void Add(std::unique_ptr<TMenuItem> item);
  void Clear();
  TMenuItem* Find(std::string_view caption) const;  // ignoring case and "&"

private:
  std::string caption_;
  std::vector<std::unique_ptr<TMenuItem>> items_;
};

class TPopupMenu : public TComponent {
public:
  explicit TPopupMenu(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TPopupMenu"; }
  TMenuItem* Items() { return &items_; }
  // Runs before the menu shows (the owner fills it there).
  std::function<void(TPopupMenu* sender)> OnPopup;
  // Shows the menu at a screen point until an item is chosen or it is dismissed.
  void Popup(int x, int y);
  // Tests answer for the user: called with the menu in place of showing it.
  static std::function<void(TPopupMenu*, int x, int y)>& PopupHandler();

private:
  TMenuItem items_;
};
