#pragma once
// The editing string grid's cell editor: a plain edit, an edit with a button
// (OnEditButtonClick), an edit with a drop-down pick list (OnGetListItems),
// or a check box toggling the cell between "0" and "1", by the cell's edit
// style.
#include <string>

#include "client/common/grids/popup_listbox.h"
#include "client/common/palctrls/PalGrid.h"
#include "platform/vcl/grids.h"

class TPalInplaceEdit : public TInplaceEdit {
public:
  explicit TPalInplaceEdit(TPalGrid* grid);
  ~TPalInplaceEdit() override;
  std::string ClassName() const override { return "TPalInplaceEdit"; }

  TPalGrid* PalGrid() const { return grid_; }
  TEditStyle EditStyle() const { return edit_style_; }
  int ButtonWidth() const { return button_width_; }
  // The pick list once a cell needed it.
  TPopupListbox* PickList() const { return pick_list_; }
  bool ListVisible() const { return list_visible_; }
  // The button (or check box) in client coordinates; empty for a plain cell.
  TRect ButtonRect() const;
  // Pick-list items shown below this count fix the list's height.
  static constexpr int kMaxListRows = 8;

  void Move(const TRect& cell) override;
  void UpdateContents() override;
  void DropDown();
  void CloseUp(bool accept);
  // A character the grid hands on when it opens the editor by typing.
  void TypeChar(char ch);
  // A press on the button (or in the list it opened) is still going on.
  bool Tracking() const { return tracking_ || list_drag_; }

protected:
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  void PaintWindow(TCanvas& canvas) override;
  void focusOutEvent(QFocusEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  bool HasButton() const { return edit_style_ == esEllipsis || edit_style_ == esPickList; }
  bool DropDownKey(uint16_t key, TShiftState shift);
  TPalGrid* grid_;
  int button_width_;
  TEditStyle edit_style_ = esSimple;
  TPopupListbox* pick_list_ = nullptr;
  bool list_visible_ = false;
  bool tracking_ = false;
  bool pressed_ = false;
  bool list_drag_ = false;
};
