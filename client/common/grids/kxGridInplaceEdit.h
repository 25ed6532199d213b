#pragma once
// The cell editor of the data-aware grid: a plain edit, an edit with an
// ellipsis button, or an edit with a drop-down button that opens the
// column's pick list or the lookup list of a lookup field. In lookup and
// pick-list cells typing completes the text from what the grid's
// EditLookupValue answers: only a unique answer completes, and only a
// completed lookup value is committed (typed whole, or by Tab). F3 switches
// the lookup field that typing searches between the code and the result.
#include <cstdint>
#include <string>
#include <vector>

#include "client/common/grids/popup_listbox.h"
#include "platform/rtl/variant.h"
#include "platform/vcl/db/db.h"
#include "platform/vcl/grids.h"

class TCustomKXGrid;

enum TKXGridEditStyle : uint8_t { kesSimple, kesEllipsis, kesPickList, kesDataList };

// The drop-down list of a lookup field: one line per record of the lookup
// data set, showing its list fields (";"-separated) side by side; the key
// field's value names the line.
class TDBEnhLookupListBox : public TPopupListbox {
public:
  using TPopupListbox::TPopupListbox;
  std::string ClassName() const override { return "TDBEnhLookupListBox"; }

  std::string ListField;
  int ListFieldIndex = 0;
  std::string KeyField;
  int RowCount = 7;
  std::vector<std::string> ListFields() const;
  TDataSource* ListSource() const { return source_; }
  // Reads the lines from the source's data set (none for null).
  void SetListSource(TDataSource* source);
  // Null when no line is chosen.
  Variant KeyValue() const;
  void SetKeyValue(const Variant& value);

private:
  TDataSource* source_ = nullptr;
  std::vector<Variant> keys_;
};

class TKXGridInplaceEdit : public TInplaceEdit {
public:
  explicit TKXGridInplaceEdit(TCustomKXGrid* grid);
  ~TKXGridInplaceEdit() override;
  std::string ClassName() const override { return "TKXGridInplaceEdit"; }

  TKXGridEditStyle EditStyle() const { return edit_style_; }
  bool ListVisible() const { return list_visible_; }
  bool LookupMatched() const { return lookup_matched_; }
  int ButtonWidth() const { return button_width_; }
  TDBEnhLookupListBox* LookupList() const { return data_list_; }
  TPopupListbox* PickList() const { return pick_list_; }
  TPopupListbox* ActiveList() const;

  void DropDown();
  void CloseUp(bool accept);
  // The button's rectangle (client coordinates); empty without a button.
  TRect ButtonRect() const;
  void ApplyLookupMatch();
  // A key the grid hands on (F3 pressed on the grid).
  void EditorKeyDown(uint16_t key, TShiftState shift);

  void UpdateContents() override;
  void Move(const TRect& cell) override;

protected:
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  void PaintWindow(TCanvas& canvas) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

private:
  TCustomKXGrid* KXGrid() const;
  void SetEditStyle(TKXGridEditStyle style);
  void SwitchSearchField();
  // The list fields of the lookup list: code and result, or the result alone.
  void SetListFields();
  void ListCloseUp(TPopupListbox* list, bool accept);

  TKXGridEditStyle edit_style_ = kesSimple;
  TDBEnhLookupListBox* data_list_ = nullptr;
  TPopupListbox* pick_list_ = nullptr;
  TDataSource lookup_source_;
  int button_width_ = 16;
  bool list_visible_ = false;
  bool tracking_ = false;
  bool pressed_ = false;
  bool lookup_matched_ = false;
};
