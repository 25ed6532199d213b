#pragma once
// The plain list box over Qt's list widget: a column of item texts of which
// the user picks one (ItemIndex). The Qt list is an inner widget that holds
// the keyboard focus for the control: its keys run through the control's own
// key handling first (the form's short cuts, KeyDown, dialog keys), the arrow
// keys then move through the items. OnClick tells that the user picked
// another item, by mouse or keys; setting ItemIndex tells nothing.
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/canvas.h"
#include "platform/vcl/controls.h"

class QListWidget;

class TCustomListBox : public TWinControl {
public:
  explicit TCustomListBox(TComponent* owner);
  ~TCustomListBox() override;
  std::string ClassName() const override { return "TCustomListBox"; }

  std::vector<std::string> Items() const;
  void SetItems(const std::vector<std::string>& items);
  void AddItem(std::string_view text);
  void ClearItems();
  int Count() const;
  // -1: no item picked.
  int ItemIndex() const;
  void SetItemIndex(int index);
  TFont& Font() { return font_; }
  void SetFont(const TFont& font);

  // The Qt list (tests).
  QListWidget* List() const { return list_.get(); }

protected:
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  std::unique_ptr<QListWidget> list_;
  TFont font_;
  bool setting_ = false;
};

class TListBox : public TCustomListBox {
public:
  using TCustomListBox::TCustomListBox;
  std::string ClassName() const override { return "TListBox"; }
};
