#pragma once
// Date entry with a drop-down month calendar.
//
// While the editor has the focus it shows only digits; on leaving them they
// expand into a full date in DisplayFormat's order (built from the short date
// format of the rtl settings), completing what is missing from today. Dates
// are read back by the same settings, never by Qt's locale.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/db/db.h"

class QEventLoop;

// Raised when a date editor is asked to store a text that is not a date.
class EDateEditError : public Exception {
public:
  using Exception::Exception;
};
extern const char* const kInvalidDateMessage;

// "dd", "mm" and "yyyy" for each run of D, M and Y of a short date format;
// any other character is copied.
std::string DisplayFormatOf(std::string_view short_date_format);
// The typed digits expanded into a date text: separators dropped, one digit
// padded, two digits completed by today's two later parts, four by today's
// last; then cut into the parts of `display_format` (the last takes the rest).
std::string ExpandDateDigits(std::string_view text, std::string_view display_format, TDateTime today,
                             char separator);
// Date text without its separators.
std::string StripDateSeparators(std::string_view text, char separator);

int DaysInMonth(int year, int month);
extern const char* const kMonthNames[12];
extern const char* const kWeekdayCaptions[7];

// The month grid of the calendar: 7 x 7 cells, row 0 the weekday captions.
class TInternalPopupCalendar : public TGraphicControl {
public:
  explicit TInternalPopupCalendar(TComponent* owner);
  std::string ClassName() const override { return "TInternalPopupCalendar"; }

  TDateTime Date() const { return date_; }
  void SetDate(TDateTime date);
  int Day() const;
  int Month() const;
  int Year() const;
  void SetDay(int day);
  void SetMonth(int month);
  void SetYear(int year);
  int StartOfWeek() const { return start_of_week_; }
  void SetStartOfWeek(int v);
  // Column offset of day 1: the day in column c of row r >= 1 is
  // c + FirstDayOffset + 7 (r - 1).
  int FirstDayOffset() const { return first_day_offset_; }
  // The day shown in a cell, 0 for none (header or outside the month).
  int DayAt(int col, int row) const;
  int SelectedCol() const { return sel_col_; }
  int SelectedRow() const { return sel_row_; }
  // Selects a cell that holds a day; false otherwise.
  bool SelectCell(int col, int row);
  // Cell under a point of the grid, false outside.
  bool CellAt(int x, int y, int& col, int& row) const;
  // Month forward (+1) or back (-1), keeping the day number where it fits.
  void ChangeMonth(int delta);

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  void Update();
  TDateTime date_;
  int start_of_week_ = 0;
  int sel_col_ = 0, sel_row_ = 1;
  int first_day_offset_ = 0;
};

class TDateEdit;

// The drop-down of the date editor: month label, previous, next and today
// buttons and the month grid; runs its own loop while open.
class TPopupCalendar : public TWinControl {
public:
  explicit TPopupCalendar(TComponent* owner);
  ~TPopupCalendar() override;
  std::string ClassName() const override { return "TPopupCalendar"; }

  TInternalPopupCalendar* Grid() const { return grid_; }
  std::string LabelText() const;
  // Shows the calendar below (X, Y) and runs until a date is taken or the
  // choice is cancelled (Cancelled tells which).
  void Popup(TDateEdit* edit, int x, int y);
  bool Cancelled() const { return cancelled_; }
  bool Running() const { return running_; }
  void Accept();
  void Cancel();
  // Keys of the editor while open; true when consumed.
  bool EditorKey(uint16_t key);
  // Tests run code while the calendar is open.
  std::function<void(TPopupCalendar*)> OnShown;

  enum TButtonKind { bkPrev, bkNext, bkToday };
  TRect ButtonRect(TButtonKind b) const;

protected:
  bool ControlEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  void Stop(bool cancelled);
  TInternalPopupCalendar* grid_;
  bool cancelled_ = true;
  bool running_ = false;
  int original_day_ = 0;
  int pressed_ = -1;
  QEventLoop* loop_ = nullptr;
};

class TDateEdit : public TWinControl {
public:
  explicit TDateEdit(TComponent* owner);
  ~TDateEdit() override;
  std::string ClassName() const override { return "TDateEdit"; }

  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(std::string f) { display_format_ = std::move(f); }
  const std::string& Text() const { return text_; }
  void SetText(std::string_view text);
  // The text's date, or today when it is empty or not a date.
  TDateTime Date() const;
  // The text's date; false when the text is empty or not a date.
  bool TryGetDate(TDateTime& out) const;
  // Shows a date in DisplayFormat (only digits while focused).
  void SetDate(TDateTime date);
  std::string Expanded() const;
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool Updating() const { return updating_; }
  bool ButtonPressed() const { return button_pressed_; }
  int ButtonWidth() const { return button_width_; }
  TColor FontColor() const { return font_color_; }
  bool AllSelected() const { return all_selected_; }
  void SelectAll();
  // Where typing goes: the number of characters before the caret.
  int CaretPos() const { return caret_; }
  void SetCaretPos(int pos);
  TPopupCalendar* Calendar() const { return calendar_; }
  void DropDown();

  std::function<void(TDateEdit*)> OnChange, OnEnter, OnExit;
  // A rejected key; the platform beeps.
  std::function<void(TDateEdit*)> OnBeep;
  std::function<void(TPopupCalendar*)> OnCalendarShown;

protected:
  virtual void EditKeyPress(char& key) {}
  virtual void EditKeyDown(uint16_t& key, TShiftState shift) {}
  virtual void EditEnter() {}
  virtual void EditExit() {}
  virtual void EditChange() {}
  virtual void CalendarAccepted();

  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  bool WantsChars() const override { return true; }
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  bool ControlEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void Beep();
  void Changed();
  char Separator() const;
  // Text set by the program, not typed: no change is recorded against it.
  void SetTextQuietly(std::string_view text);
  void SetFontColor(TColor color) { font_color_ = color; update(); }

private:
  void Entering();
  void Leaving();
  // The text with the caret placed after the change.
  void ReplaceText(std::string text, int caret);
  // The character boundary nearest to a point of the text area.
  int CaretAt(int x) const;
  QRect TextRect() const;
  std::string display_format_;
  std::string text_;
  bool all_selected_ = false;
  int caret_ = 0;
  // The focus came with a mouse press not yet handled here.
  bool focused_by_press_ = false;
  bool read_only_ = false;
  bool updating_ = false;
  bool button_pressed_ = false;
  int button_width_ = 17;
  TColor font_color_ = clBlack;
  TPopupCalendar* calendar_ = nullptr;
};

// A date editor bound to a date field of a data source.
//
// A text that is no date is never stored: posting the record (or leaving the
// editor) raises EDateEditError and the field keeps its value.
class TDBDateEdit : public TDateEdit {
public:
  explicit TDBDateEdit(TComponent* owner);
  ~TDBDateEdit() override;
  std::string ClassName() const override { return "TDBDateEdit"; }

  TDataSource* DataSource() const { return link_->DataSource(); }
  void SetDataSource(TDataSource* source) { link_->SetDataSource(source); }
  const std::string& DataField() const { return link_->FieldName(); }
  void SetDataField(const std::string& name) { link_->SetFieldName(name); }
  TField* Field() const { return link_->Field(); }
  TFieldDataLink* DataLink() const { return link_.get(); }

protected:
  void EditKeyPress(char& key) override;
  void EditKeyDown(uint16_t& key, TShiftState shift) override;
  void EditExit() override;
  void EditChange() override;
  void CalendarAccepted() override;
  void mousePressEvent(QMouseEvent* e) override;

private:
  void DataChange();
  void EditingChange();
  void UpdateData();
  std::string FieldText() const;
  std::unique_ptr<TFieldDataLink> link_;
};
