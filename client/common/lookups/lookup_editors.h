#pragma once
// The lookup combo and list of a frame field: the rows of a list view (a
// method view over the lookup's result, or the local view of a "list:" /
// "prnlist:" lookup) shown by their list field, chosen by their key field.
//
// The combo has an edit of its own over its text (FilterEdit), shown while
// the combo holds the focus: what the user types there filters the list after
// a short pause, to the rows whose list field holds the typed text in any
// case. The filter is a typed test of each row, so any character typed (a
// double quote too) is text to look for. A list dropped by the button is
// searched instead by the keys typed into the combo: the first row whose text
// starts with them is highlighted, and the box shows what was typed.
#include <functional>
#include <string>
#include <vector>

#include "client/common/frame/flat_db_editors.h"
#include "platform/rtl/variant.h"
#include "platform/vcl/list_box.h"
#include "platform/vcl/timers.h"

class TDataSet;
class TDataSource;
class TFlatEdit;
class TLookupFilterEdit;

// The rows of a list data set as the lookup controls show them.
struct TLookupRows {
  std::vector<Variant> Keys;
  std::vector<std::string> Texts;
  // Index of the row whose key is `key` (compared as text), -1 when none.
  int IndexOfKey(const Variant& key) const;
};
// Walks the data set's rows (filtered rows only) and reads the key and list
// fields; the data set is left on its first row.
TLookupRows ReadLookupRows(TDataSet* data, const std::string& key_field, const std::string& list_field);

// The filter of a typed text: rows whose field holds the text, compared in
// lower case; an empty text or field removes the filter.
void ApplyLookupTextFilter(TDataSet* data, const std::string& field, const std::string& text);

class TFlatDBLookupComboBox : public TFlatComboBox {
public:
  explicit TFlatDBLookupComboBox(TComponent* owner);
  ~TFlatDBLookupComboBox() override;
  std::string ClassName() const override { return "TFlatDBLookupComboBox"; }

  static constexpr uint32_t kFilterDelay = 100;  // ms after the last key typed
  static constexpr int kBorder = 2;
  // Rows dropped down: half the screen's height in lines of 1.2 times the text's height.
  static int DropDownRowsFor(int screen_height, int text_height);
  // The rows for this screen and the default font, measured once.
  static int DropDownRows();

  TDataSource* ListSource() const { return list_source_; }
  void SetListSource(TDataSource* source);
  const std::string& KeyField() const { return key_field_; }
  void SetKeyField(const std::string& name) { key_field_ = name; }
  // The list fields joined by ";"; the first is the one shown and filtered.
  void SetListField(const std::string& names);
  const std::string& ListField() const { return list_field_; }
  const Variant& KeyValue() const { return key_value_; }
  // Selects the row of the key (none when no row holds it); tells nothing.
  void SetKeyValue(const Variant& key);
  // Rereads the rows of the list source (after a load or a filter).
  void RefreshRows();
  const TLookupRows& Rows() const { return rows_; }
  // A read-only combo shows its rows but takes none.
  bool ReadOnly = false;

  // The filter of the typed text: OnFilterText when assigned, else the typed
  // filter of the list data set.
  void ApplyFilter(const std::string& text);
  std::function<void(TFlatDBLookupComboBox* sender, const std::string& text)> OnFilterText;
  // The user took a row (click, Enter, Tab): its key is now KeyValue.
  std::function<void(TFlatDBLookupComboBox* sender)> OnKeyChosen;
  TTimer& FilterTimer() { return filter_timer_; }
  // A key for the control holding the combo, asked first: true consumes it.
  std::function<bool(uint16_t key, TShiftState shift)> OnOwnerKey;

  // The edit the filter text is typed into; hidden while the combo has no focus.
  TFlatEdit* FilterEdit() const;
  // A key typed while the list is open: Backspace takes the last one back,
  // Escape clears them; the first row whose text starts with those typed is
  // highlighted.
  void ProcessSearchKey(char key);
  const std::string& SearchText() const { return search_text_; }
  // Closes the open list; `accept` takes its highlighted row.
  void CloseUpList(bool accept);
  // The mouse pressed on the button, not yet in the list.
  bool Tracking() const { return tracking_; }
  // The mouse is over the button.
  bool ButtonHot() const { return button_hot_; }

  void SetFocus() override;

protected:
  void Select() override;
  void DropDown() override;
  void CloseUp() override;
  void CancelMode() override;
  void PaintWindow(TCanvas& canvas) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  friend class TLookupFilterEdit;
  bool ListIsMethodView() const;
  bool ListFieldIsText() const;
  // The focus went to the open list's window, which the window system may activate.
  bool FocusWentToTheList(Qt::FocusReason reason) const;
  void FilterTick();
  void TakeItem(int index);
  void ShowRows();
  void PlaceFilterEdit();
  void ShowFilterEdit();
  // The filter edit's own handling.
  void EditChanged();
  void EditEntered();
  void EditLeft(Qt::FocusReason reason);
  // Tab from the edit: the highlighted row is taken, and the focus moves on from the combo.
  void TabOut(bool forward);
  void SetButtonHot(bool hot);

  TDataSource* list_source_ = nullptr;
  std::string key_field_, list_field_;
  Variant key_value_;
  TLookupRows rows_;
  TTimer filter_timer_;
  TLookupFilterEdit* filter_edit_ = nullptr;
  std::string search_text_;
  bool busy_ = false;
  bool filtered_ = false;
  bool tracking_ = false;
  bool list_pressed_ = false;  // the press that began on the button went on into the list
  bool button_hot_ = false;
  bool keep_edit_hidden_ = false;
};

class TFlatDBLookupListBox : public TCustomListBox {
public:
  explicit TFlatDBLookupListBox(TComponent* owner);
  std::string ClassName() const override { return "TFlatDBLookupListBox"; }
  static constexpr int kBorder = 2;
  // The frame's colour: the panels' blue on a styled background or a
  // coloured parent, the system's shadow on a plain face.
  TColor FrameColor() const;

  void SetListSource(TDataSource* source);
  TDataSource* ListSource() const { return list_source_; }
  void SetKeyField(const std::string& name) { key_field_ = name; }
  void SetListField(const std::string& names);
  const Variant& KeyValue() const { return key_value_; }
  void SetKeyValue(const Variant& key);
  void RefreshRows();
  const TLookupRows& Rows() const { return rows_; }
  std::function<void(TFlatDBLookupListBox* sender)> OnKeyChosen;

protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  TDataSource* list_source_ = nullptr;
  std::string key_field_, list_field_;
  Variant key_value_;
  TLookupRows rows_;
};
