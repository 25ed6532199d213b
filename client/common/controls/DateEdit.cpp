/*
 * Implements a date editor, its drop-down month calendar and a variant of the editor bound to a
 * database field. While the editor has the focus its text is shown as digits without separators;
 * leaving it completes a short entry from today's date and puts the separators back. The drop-down
 * runs a nested event loop: the calendar grabs the mouse and filters the editor's keys, and the
 * chosen day is copied back only when it was accepted. The bound editor builds on hooks that the
 * plain editor calls before it tests for read-only, so a key can first put the data link into
 * editing. The updating_ flag separates text set by the program from text the user changed, and
 * only the latter marks the record as modified.
 */
#include "client/common/controls/DateEdit.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include "platform/rtl/format_settings.h"
#include "platform/rtl/scope_exit.h"
#include "platform/vcl/forms.h"

// Accented letters are single bytes here, written as hex escapes. The literal is split after an
// escape because a hex escape runs on through any hex digit that follows it. The advice about ESC
// matches EditKeyPress, which resets the link on that key.
const char* const kInvalidDateMessage =
    "Esta data n\xE3""o \xE9"" v\xE1""lida.\rDigite uma data v\xE1""lida ou pressione ESC para cancelar a altera\xE7""\xE3""o";
const char* const kMonthNames[12] = {"Janeiro", "Fevereiro", "Mar\xE7o",     "Abril",   "Maio",     "Junho",
                                     "Julho",   "Agosto",    "Setembro", "Outubro", "Novembro", "Dezembro"};
// Starts at Sunday. The grid reads it at (col + start_of_week_) % 7, so the order must not change
// with the first day of the week.
const char* const kWeekdayCaptions[7] = {"D", "S", "T", "Q", "Q", "S", "S"};

namespace {
// Drops the time of day, so that dates compare and display as whole days.
TDateTime Today() { return TDateTime(std::floor(Now().Value)); }

// One run of the same letter in a date format. Width is the length of the run and also the number
// of digits the part takes: dd/mm/yyyy gives widths 2, 2 and 4.
struct TFormatField {
  char Letter;  // 'd', 'm' or 'y'
  size_t Width;
};

// Lists the day, month and year runs in the order they stand in the format, in lower case. Other
// characters only end a run, so separators leave no entry.
std::vector<TFormatField> FieldsOf(std::string_view format) {
  std::vector<TFormatField> out;
  for (size_t i = 0; i < format.size();) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    if (c == 'd' || c == 'm' || c == 'y') {
      size_t j = i;
      while (j < format.size() && std::tolower(static_cast<unsigned char>(format[j])) == c) ++j;
      out.push_back({c, j - i});
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

// Formats today with a pattern made of this field alone, such as "mm", so the result has the width
// that ExpandDateDigits counts on.
std::string TodayPart(const TFormatField& f, TDateTime today) {
  std::string pattern(f.Width, f.Letter);
  return FormatDateTime(pattern, today);
}

// The font the controls draw their text in.
QFont EditorFont() { return MakeFont("Tahoma", 8); }
}  // namespace

// Widens each part to its full width and keeps other characters as they are: "d/M/yy" becomes
// "dd/mm/yyyy". The fixed widths are what let ExpandDateDigits cut a plain row of digits into
// parts.
std::string DisplayFormatOf(std::string_view short_date_format) {
  std::string out;
  for (size_t i = 0; i < short_date_format.size();) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(short_date_format[i])));
    if (c == 'D' || c == 'M' || c == 'Y') {
      while (i < short_date_format.size() && std::toupper(static_cast<unsigned char>(short_date_format[i])) == c) ++i;
      out += c == 'D' ? "dd" : c == 'M' ? "mm" : "yyyy";
    } else {
      out += short_date_format[i++];
    }
  }
  return out;
}

std::string StripDateSeparators(std::string_view text, char separator) {
  std::string out;
  for (char c : text)
    if (c != separator) out += c;
  return out;
}

// Completes a short entry and puts the separators back. With dd/mm/yyyy and today 9 March 2024,
// "5" becomes "05", then "05032024", then "05/03/2024"; "0504" gets only the year and gives
// "05/04/2024". The result is not checked to be a date, and an empty text would give bare
// separators, so callers test for empty first.
std::string ExpandDateDigits(std::string_view text, std::string_view display_format, TDateTime today,
                             char separator) {
  std::string digits = StripDateSeparators(text, separator);
  std::vector<TFormatField> fields = FieldsOf(display_format);
  // A format without exactly three parts cannot be completed, so the text comes back without its
  // separators.
  if (fields.size() != 3) return digits;
  if (digits.size() == 1) digits = "0" + digits;
  // Whatever the order, the parts typed are the first ones of the format.
  if (digits.size() == fields[0].Width) digits += TodayPart(fields[1], today) + TodayPart(fields[2], today);
  else if (digits.size() == fields[0].Width + fields[1].Width) digits += TodayPart(fields[2], today);
  std::string out;
  size_t pos = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    // A length that matches no whole part is not completed: "123" comes out as "12/3/", which the
    // date parser then has to judge. Digits past the last field are dropped.
    if (pos < digits.size()) out += digits.substr(pos, fields[i].Width);
    pos += fields[i].Width;
    if (i + 1 < fields.size()) out += separator;
  }
  return out;
}

// Returns 0 for a month outside 1 to 12, so a range test against it fails for every day. Century
// years are leap only when divisible by 400: February has 29 days in 2000 and 28 in 1900.
int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// --- month grid -------------------------------------------------------------------

TInternalPopupCalendar::TInternalPopupCalendar(TComponent* owner) : TGraphicControl(owner) {
  SetColor(clWhite);
  setFont(MakeFont("Tahoma", 8));
  date_ = Today();
  Update();
}

// Keeps whole days only, and goes through Update because the selected cell and the day offset are
// derived from date_.
void TInternalPopupCalendar::SetDate(TDateTime date) {
  date_ = TDateTime(std::floor(date.Value));
  Update();
}

int TInternalPopupCalendar::Day() const { return DecodeDateTime(date_).Day; }
int TInternalPopupCalendar::Month() const { return DecodeDateTime(date_).Month; }
int TInternalPopupCalendar::Year() const { return DecodeDateTime(date_).Year; }

// A day the shown month does not have is ignored, not clamped. The calendar relies on this when it
// puts back the original day after the month has changed.
void TInternalPopupCalendar::SetDay(int day) {
  TDateParts p = DecodeDateTime(date_);
  if (day == p.Day || day < 1 || day > DaysInMonth(p.Year, p.Month)) return;
  date_ = EncodeDate(p.Year, p.Month, day);
  Update();
}

void TInternalPopupCalendar::SetMonth(int month) {
  TDateParts p = DecodeDateTime(date_);
  if (month == p.Month || month < 1 || month > 12) return;
  // The day is cut to the new month's length: 31 March set to month 4 gives 30 April. EncodeDate
  // therefore never gets a day the month lacks.
  date_ = EncodeDate(p.Year, month, std::min(p.Day, DaysInMonth(p.Year, month)));
  Update();
}

void TInternalPopupCalendar::SetYear(int year) {
  TDateParts p = DecodeDateTime(date_);
  if (year == p.Year || year < 1 || year > 9999) return;
  // Matters for 29 February, which becomes 28 February in a year that is not leap.
  date_ = EncodeDate(year, p.Month, std::min(p.Day, DaysInMonth(year, p.Month)));
  Update();
}

void TInternalPopupCalendar::SetStartOfWeek(int v) {
  // Brings any number into 0 to 6, negative ones too: -1 % 7 is -1 in C++, and adding 7 makes it
  // 6, Saturday.
  start_of_week_ = ((v % 7) + 7) % 7;
  Update();
}

// Moves by one month; only the sign of delta counts. Going through the neighbouring day carries
// the year along in December and January.
void TInternalPopupCalendar::ChangeMonth(int delta) {
  TDateParts p = DecodeDateTime(date_);
  // Step over the month's edge, then keep the day number where it fits.
  TDateTime edge = delta > 0 ? TDateTime(EncodeDate(p.Year, p.Month, DaysInMonth(p.Year, p.Month)).Value + 1)
                             : TDateTime(EncodeDate(p.Year, p.Month, 1).Value - 1);
  TDateParts q = DecodeDateTime(edge);
  // The day is taken from the current date and not remembered: 31 January 2024 goes to 29
  // February, and the next step gives 29 March.
  date_ = EncodeDate(q.Year, q.Month, std::min(p.Day, DaysInMonth(q.Year, q.Month)));
  Update();
}

// Derives the grid layout from date_ and start_of_week_, so it must run after either changes. It
// differs from Qt's update(), called at its end, which only asks for a repaint.
void TInternalPopupCalendar::Update() {
  TDateParts p = DecodeDateTime(date_);
  int weekday = DayOfWeek(EncodeDate(p.Year, p.Month, 1));
  // This is the day number that falls in the first column of the first week, 1 or less when the
  // month starts later in the week. For March 2024, which starts on a Friday (6), with weeks from
  // Sunday it is 2 - 6 = -4, so column 5 holds day 1.
  first_day_offset_ = 2 - ((weekday - start_of_week_ + 7) % 7);
  // A 2 here would leave day 1 without a cell. Going back a week puts it in the last column: -5 +
  // 6 = 1.
  if (first_day_offset_ == 2) first_day_offset_ = -5;
  // Counts cells from the first day cell. With an offset of -4, day 15 has index 19, so column 5
  // and row 3; the 1 added to the row skips the captions.
  int index = p.Day - first_day_offset_;
  sel_col_ = index % 7;
  sel_row_ = index / 7 + 1;
  update();
}

// Gives the day number in a cell, or 0 for the caption row, for a cell outside the grid and for
// one before or after the month. It is the inverse of the selection computed in Update.
int TInternalPopupCalendar::DayAt(int col, int row) const {
  if (row < 1 || row > 6 || col < 0 || col > 6) return 0;
  int day = col + first_day_offset_ + 7 * (row - 1);
  TDateParts p = DecodeDateTime(date_);
  return day >= 1 && day <= DaysInMonth(p.Year, p.Month) ? day : 0;
}

// Returns true also when the day was already selected, so a click on the highlighted day still
// accepts it.
bool TInternalPopupCalendar::SelectCell(int col, int row) {
  int day = DayAt(col, row);
  if (!day) return false;
  if (col != sel_col_ || row != sel_row_) update();
  SetDay(day);
  return true;
}

// Maps a point to a cell, with row 0 for the captions. Cell sizes are rounded down, so the pixels
// left over at the right and bottom belong to no cell: a width of 151 gives cells of 21 and a
// strip of 4.
bool TInternalPopupCalendar::CellAt(int x, int y, int& col, int& row) const {
  int cw = Width() / 7, ch = Height() / 7;
  if (cw <= 0 || ch <= 0 || x < 0 || y < 0 || x >= cw * 7 || y >= ch * 7) return false;
  col = x / cw;
  row = y / ch;
  return true;
}

void TInternalPopupCalendar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(clWindow));
  int cw = Width() / 7, ch = Height() / 7;
  TDateParts today = DecodeDateTime(Today());
  TDateParts shown = DecodeDateTime(date_);
  for (int row = 0; row < 7; ++row) {
    for (int col = 0; col < 7; ++col) {
      QRect cell(col * cw, row * ch, cw, ch);
      QFont f = font();
      if (row == 0) {
        p.fillRect(cell, ToQColor(clSilver));
        f.setBold(true);
        p.setFont(f);
        p.setPen(ToQColor(clGray));
        p.drawText(cell, Qt::AlignCenter, ToQString(kWeekdayCaptions[(col + start_of_week_) % 7]));
        continue;
      }
      int day = DayAt(col, row);
      if (!day) continue;
      f.setBold(day == today.Day && shown.Month == today.Month);
      p.setFont(f);
      bool selected = col == sel_col_ && row == sel_row_;
      int weekday = (col + start_of_week_) % 7;  // 0 = Sunday
      // The selection colour wins over the weekend red, so a selected Sunday is not drawn in red.
      TColor text = selected ? clHighlight : (weekday == 0 || weekday == 6) ? clRed : clBlack;
      if (selected) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(ToQColor(clHighlight));
        p.drawRoundedRect(cell.adjusted(0, 0, -1, -1), 7.5, 7.5);
      }
      p.setPen(ToQColor(text));
      p.drawText(cell, Qt::AlignCenter, QString::number(day));
    }
  }
}

// --- calendar window ---------------------------------------------------------------

namespace {
// Forwards the events of a watched object to a function while it lives.
class TEventHook : public QObject {
public:
  // The filter lasts as long as this object, so a local hook is removed on every way out of its
  // scope. A true result from the function keeps the event from the watched object.
  TEventHook(QObject* watched, std::function<bool(QEvent*)> fn) : watched_(watched), fn_(std::move(fn)) {
    if (watched_) watched_->installEventFilter(this);
  }
  ~TEventHook() override {
    if (watched_) watched_->removeEventFilter(this);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    // A filter on the application object also sees events meant for other objects; comparing with
    // watched_ leaves only its own.
    return GuardEventFilter([&] { return o == watched_ && fn_(e); });
  }

private:
  // Becomes null if the watched object is destroyed first, so the destructor does not touch it.
  QPointer<QObject> watched_;
  std::function<bool(QEvent*)> fn_;
};
}  // namespace

TPopupCalendar::TPopupCalendar(TComponent* owner) : TWinControl(owner) {
  // The window must take neither focus nor activation: the keys have to keep going to the editor,
  // where Popup filters them.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_ShowWithoutActivating);
  SetVisible(false);
  resize(157, 120);
  SetColor(clWhite);
  grid_ = new TInternalPopupCalendar(this);
  grid_->SetParent(this);
  grid_->SetBounds(5, 23, 151, 96);
  // Moves must arrive with no button held, because the day under the pointer is selected as it
  // passes.
  setMouseTracking(true);
}

TPopupCalendar::~TPopupCalendar() {
  // Ends a Popup that is still running in its nested loop. Popup finds its guarded pointer null
  // and returns without touching the members.
  if (loop_) loop_->quit();
}

std::string TPopupCalendar::LabelText() const {
  return std::string(kMonthNames[grid_->Month() - 1]) + " de " + FormatDateTime("yyyy", grid_->Date());
}

// Left and top belong to the button, right and bottom do not, as the hit test in ControlEvent
// reads them.
TRect TPopupCalendar::ButtonRect(TButtonKind b) const {
  switch (b) {
    case bkPrev: return {5, 5, 17, 18};
    case bkNext: return {140, 5, 152, 18};
    default: return {20, 5, 36, 18};
  }
}

void TPopupCalendar::Accept() { Stop(false); }
void TPopupCalendar::Cancel() { Stop(true); }

void TPopupCalendar::Stop(bool cancelled) {
  cancelled_ = cancelled;
  // Cleared as well as quitting the loop, because quitting a QEventLoop that has not started has
  // no effect; Popup tests the flag before it starts the loop.
  running_ = false;
  if (loop_) loop_->quit();
}

// Handles a key typed in the editor while the calendar is open. It always reports the key as used,
// so even a key that closes the calendar is not also typed into the text.
bool TPopupCalendar::EditorKey(uint16_t key) {
  switch (key) {
    case VK_RETURN: Accept(); break;
    case VK_ESCAPE: Cancel(); break;
    // Left and right step by day and cross month ends: one day before 1 March 2024 is 29 February.
    // Up and down step by month.
    case VK_LEFT: grid_->SetDate(TDateTime(grid_->Date().Value - 1)); break;
    case VK_RIGHT: grid_->SetDate(TDateTime(grid_->Date().Value + 1)); break;
    case VK_UP: grid_->ChangeMonth(-1); break;
    case VK_DOWN: grid_->ChangeMonth(1); break;
    default: Cancel(); break;
  }
  update();
  return true;
}

// Shows the calendar and returns only once it is closed; the caller then reads Cancelled and the
// grid's date. Without an editor on a form it returns at once and changes nothing.
void TPopupCalendar::Popup(TDateEdit* edit, int x, int y) {
  TCustomForm* form = edit ? edit->ParentForm() : nullptr;
  if (!form) return;
  QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 1024, 768);
  QRect work = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : screen;
  x = std::max(0, std::min(x, screen.width() - width()));
  y = std::max(0, std::min(y, work.height() - height()));
  // Remembered for the mouse: when the pointer leaves the days, the selection goes back to this
  // one.
  original_day_ = grid_->Day();
  // Cancelled is the starting state, so a loop that ends without Accept, such as when the
  // application quits, leaves the editor's date alone.
  cancelled_ = true;
  move(x, y);
  SetVisible(true);
  show();
  QPointer<TPopupCalendar> self(this);
  QPointer<TDateEdit> editor(edit);
  TEventHook app_hook(qApp, [self](QEvent* e) {
    // The application losing the activation (the platform's cancel mode) cancels.
    if (self && e->type() == QEvent::ApplicationDeactivate) self->Cancel();
    return false;
  });
  TEventHook edit_hook(edit, [self](QEvent* e) {
    if (!self || (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride)) return false;
    // Accepting the override claims the key, so Qt delivers it as a key press, which is handled
    // below, and does not run it as a shortcut.
    if (e->type() == QEvent::ShortcutOverride) {
      e->accept();
      return true;
    }
    auto* ke = static_cast<QKeyEvent*>(e);
    // The keypad's Enter is a different Qt key from Return, and both must accept.
    if (ke->key() == Qt::Key_Enter) return self->EditorKey(VK_RETURN);
    return self->EditorKey(VirtualKeyOf(ke->key()));
  });
  // With the grab, a press outside the calendar still arrives here, where ControlEvent takes it as
  // a cancel.
  grabMouse();
  QEventLoop loop;
  loop_ = &loop;
  running_ = true;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
  if (edit->OnCalendarShown) {
    auto fn = edit->OnCalendarShown;
    // Queued so that it runs once the loop below is turning and the calendar is usable. The loop
    // is the timer's context, so the call is dropped if the loop goes first.
    QTimer::singleShot(0, &loop, [self, fn] {
      GuardEvent([&] {
        if (self) fn(self.data());
      });
    });
  }
  if (running_) loop.exec();
  // The calendar may have been deleted while the loop ran, so its members are touched only after
  // this test.
  if (!self) return;
  loop_ = nullptr;
  running_ = false;
  releaseMouse();
  hide();
  SetVisible(false);
  if (editor) form->repaint();
}

bool TPopupCalendar::ControlEvent(QEvent* e) {
  auto in_button = [&](TButtonKind b, QPoint p) {
    TRect r = ButtonRect(b);
    return p.x() >= r.Left && p.x() < r.Right && p.y() >= r.Top && p.y() < r.Bottom;
  };
  auto grid_cell = [&](QPoint p, int& col, int& row) {
    return grid_->CellAt(p.x() - grid_->Left(), p.y() - grid_->Top(), col, row);
  };
  switch (e->type()) {
    // The day under the pointer is selected without being accepted. Off the days the original day
    // comes back, unless the shown month is too short to have it.
    case QEvent::MouseMove: {
      QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
      int col, row;
      if (grid_cell(p, col, row) && row >= 1 && grid_->DayAt(col, row)) grid_->SelectCell(col, row);
      else grid_->SetDay(original_day_);
      update();
      return true;
    }
    case QEvent::MouseButtonPress: {
      QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
      if (!rect().contains(p)) {
        Cancel();
        return true;
      }
      pressed_ = -1;
      for (TButtonKind b : {bkPrev, bkNext, bkToday})
        if (in_button(b, p)) pressed_ = b;
      int col, row;
      // A press on a day accepts at once, while the buttons wait for the release. pressed_ only
      // serves to highlight the button.
      if (pressed_ < 0 && grid_cell(p, col, row) && grid_->SelectCell(col, row)) Accept();
      update();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
      if (in_button(bkPrev, p)) grid_->ChangeMonth(-1);
      else if (in_button(bkNext, p)) grid_->ChangeMonth(1);
      else if (in_button(bkToday, p)) {
        grid_->SetDate(Today());
        Accept();
      }
      pressed_ = -1;
      update();
      return true;
    }
    default: return TWinControl::ControlEvent(e);
  }
}

void TPopupCalendar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(clWhite));
  p.setPen(ToQColor(clBtnShadow));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  QFont f = MakeFont("Tahoma", 7);
  f.setBold(true);
  p.setFont(f);
  p.setPen(ToQColor(clBlack));
  p.drawText(QRect(34, 6, 108, 15), Qt::AlignCenter, ToQString(LabelText()));
  // Arrows and the today mark of our own.
  p.setRenderHint(QPainter::Antialiasing);
  for (TButtonKind b : {bkPrev, bkNext, bkToday}) {
    TRect r = ButtonRect(b);
    QColor c = ToQColor(pressed_ == b ? clHighlight : clGray);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    int cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
    if (b == bkPrev) p.drawPolygon(QPolygon({QPoint(cx - 3, cy), QPoint(cx + 2, cy - 4), QPoint(cx + 2, cy + 4)}));
    else if (b == bkNext) p.drawPolygon(QPolygon({QPoint(cx + 3, cy), QPoint(cx - 2, cy - 4), QPoint(cx - 2, cy + 4)}));
    else p.drawEllipse(QPoint(cx, cy), 3, 3);
  }
}

// --- editor -----------------------------------------------------------------------

TDateEdit::TDateEdit(TComponent* owner) : TWinControl(owner) {
  display_format_ = DisplayFormatOf(CurrentFormatSettings().ShortDateFormat);
  if (QApplication::style()) button_width_ = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  SetBounds(0, 0, 88, 21);
  SetColor(clWindow);
  setFont(EditorFont());
  setMouseTracking(true);
}

TDateEdit::~TDateEdit() {
  // Ends the calendar's nested loop, which would otherwise go on waiting for an editor that is
  // gone.
  if (calendar_) calendar_->Cancel();
}

char TDateEdit::Separator() const { return GetDateSeparator(); }

// Clears the selection and puts the caret at the end even when the text is the same, but reports a
// change only for a different text. Callers that want another caret place or a selection must set
// it afterwards.
void TDateEdit::SetText(std::string_view text) {
  all_selected_ = false;
  caret_ = static_cast<int>(text.size());
  if (text_ == text) {
    update();
    return;
  }
  text_ = std::string(text);
  update();
  Changed();
}

// The updating_ flag keeps the bound editor from marking the record as modified. OnChange still
// fires.
void TDateEdit::SetTextQuietly(std::string_view text) {
  updating_ = true;
  TScopeExit done([this] { updating_ = false; });
  SetText(text);
}

void TDateEdit::Changed() {
  EditChange();
  if (OnChange) OnChange(this);
}

void TDateEdit::SelectAll() {
  all_selected_ = !text_.empty();
  caret_ = static_cast<int>(text_.size());
  update();
}

void TDateEdit::SetCaretPos(int pos) {
  all_selected_ = false;
  caret_ = std::clamp(pos, 0, static_cast<int>(text_.size()));
  update();
}

// SetCaretPos has to come second, because SetText moves the caret to the end.
void TDateEdit::ReplaceText(std::string text, int caret) {
  SetText(text);
  SetCaretPos(caret);
}

QRect TDateEdit::TextRect() const { return QRect(3, 0, Width() - button_width_ - 4, Height()); }

// Measures each leading part of the text and takes the edge nearest to x, so a click on the right
// half of a digit lands after it. A tie keeps the earlier position.
int TDateEdit::CaretAt(int x) const {
  QFontMetrics fm(font());
  const QString text = ToQString(text_);
  int best = 0, best_distance = std::abs(x - TextRect().left());
  for (int i = 1; i <= text.size(); ++i) {
    int distance = std::abs(x - TextRect().left() - fm.horizontalAdvance(text.left(i)));
    if (distance < best_distance) best = i, best_distance = distance;
  }
  return best;
}

std::string TDateEdit::Expanded() const { return ExpandDateDigits(text_, display_format_, Today(), Separator()); }

bool TDateEdit::TryGetDate(TDateTime& out) const {
  if (text_.empty()) return false;
  return TryStrToDateTime(Expanded(), out);
}

// Falls back to today for an empty or invalid text. A caller that must tell these from a real date
// uses TryGetDate.
TDateTime TDateEdit::Date() const {
  TDateTime d;
  return TryGetDate(d) ? d : Today();
}

// Does nothing before the control has a parent.
void TDateEdit::SetDate(TDateTime date) {
  if (!Parent()) return;
  std::string s = FormatDateTime(display_format_, date);
  SetText(hasFocus() ? StripDateSeparators(s, Separator()) : s);
}

void TDateEdit::Beep() {
  if (OnBeep) OnBeep(this);
  else QApplication::beep();
}

bool TDateEdit::WantsKey(uint16_t key, TShiftState) const {
  return key == VK_LEFT || key == VK_RIGHT || key == VK_HOME || key == VK_END;
}

// Setting key to 0 marks it as handled. The hook runs first because the bound editor may start
// editing there, which has to happen before read_only_ is tested.
void TDateEdit::KeyDown(uint16_t& key, TShiftState shift) {
  EditKeyDown(key, shift);
  // Backspace and Esc are the editor's typed control characters: they reach
  // EditKeyPress as characters 8 and 27 (the platform sends them as keys).
  const int size = static_cast<int>(text_.size());
  switch (key) {
    case VK_LEFT:
      // With the whole text selected, left goes to its start and right to its end, as a selection
      // collapses. SetCaretPos clamps, so stepping past either end is harmless.
      SetCaretPos(all_selected_ ? 0 : caret_ - 1);
      key = 0;
      return;
    case VK_RIGHT:
      SetCaretPos(all_selected_ ? size : caret_ + 1);
      key = 0;
      return;
    case VK_HOME:
    case VK_END:
      SetCaretPos(key == VK_HOME ? 0 : size);
      key = 0;
      return;
    case VK_DELETE:
      if (!read_only_) {
        // Delete removes the character after the caret, which stays in place: "0503" with the
        // caret at 2 becomes "053".
        if (all_selected_) SetText("");
        else if (caret_ < size) ReplaceText(std::string(text_).erase(size_t(caret_), 1), caret_);
      }
      key = 0;
      return;
    default:
      break;
  }
  if (key != VK_BACK && key != VK_ESCAPE) return;
  char ch = key == VK_BACK ? '\b' : '\x1b';
  EditKeyPress(ch);
  // The hook used the character up. An Esc it leaves alone keeps its key code, so it can still act
  // outside the editor.
  if (ch == 0) {
    key = 0;
    return;
  }
  if (key == VK_BACK) {
    if (!read_only_) {
      if (all_selected_) SetText("");
      else if (caret_ > 0) ReplaceText(std::string(text_).erase(size_t(caret_ - 1), 1), caret_ - 1);
    }
    key = 0;
  }
}

void TDateEdit::KeyPress(char& ch) {
  char sep = Separator();
  bool digit = ch >= '0' && ch <= '9';
  // At most two separators fit in a date. With everything selected the count does not matter,
  // since the typed character replaces the text.
  bool separator = ch == sep && (all_selected_ || std::count(text_.begin(), text_.end(), sep) < 2);
  if (!digit && !separator) {
    Beep();
    ch = 0;
    return;
  }
  // Called before read_only_ is read, so that the first digit typed in a bound editor can start
  // editing and still be entered.
  EditKeyPress(ch);
  if (ch == 0 || read_only_) {
    ch = 0;
    return;
  }
  if (all_selected_) SetText(std::string(1, ch));
  else ReplaceText(std::string(text_).insert(size_t(caret_), 1, ch), caret_ + 1);
  ch = 0;
}

void TDateEdit::Entering() {
  updating_ = true;
  {
    // The scope ends before the hooks run: removing separators is no change by the user, but what
    // EditEnter or OnEnter change counts as one.
    TScopeExit done([this] { updating_ = false; });
    SetText(StripDateSeparators(text_, Separator()));
  }
  SelectAll();
  EditEnter();
  if (OnEnter) OnEnter(this);
}

void TDateEdit::Leaving() {
  if (!text_.empty()) {
    updating_ = true;
    TScopeExit done([this] { updating_ = false; });
    // The text must be complete before EditExit, which compares it with the field's formatted
    // text: "05032024" would differ from "05/03/2024" though the date is the same.
    SetText(Expanded());
    TDateTime d;
    // A text that is no date stays as typed and turns red, so the user can correct it.
    font_color_ = TryStrToDateTime(text_, d) ? clBlack : clRed;
  }
  all_selected_ = false;
  EditExit();
  if (OnExit) OnExit(this);
}

bool TDateEdit::ControlEvent(QEvent* e) {
  if (e->type() != QEvent::FocusIn && e->type() != QEvent::FocusOut) return TWinControl::ControlEvent(e);
  const auto* focus = static_cast<QFocusEvent*>(e);
  // Recorded for mousePressEvent, which must know whether this very press brought the focus.
  if (e->type() == QEvent::FocusIn) focused_by_press_ = focus->reason() == Qt::MouseFocusReason;
  const bool handled = TWinControl::ControlEvent(e);
  // The window going and coming back (a box, a menu over it) neither leaves
  // nor enters the date: its text stays as typed, the caret where it was.
  if (calendar_) return handled;
  if (e->type() == QEvent::FocusIn && !FocusCameBack()) Entering();
  else if (e->type() == QEvent::FocusOut && !WithTheWindow(focus)) Leaving();
  return handled;
}

void TDateEdit::DropDown() {
  // Popup runs a nested event loop, so another call can arrive while the calendar is open.
  if (calendar_) return;
  auto cal = std::make_unique<TPopupCalendar>(nullptr);
  calendar_ = cal.get();
  TScopeExit clear([this] { calendar_ = nullptr; });
  cal->Grid()->SetDate(Date());
  if (!text_.empty()) {
    SetText(Expanded());
    SelectAll();
  }
  TPoint p = ClientToScreen({0, Height()});
  QPointer<TDateEdit> self(this);
  // The calendar hangs below the editor with their right edges aligned: an editor 88 wide and a
  // calendar 157 wide put its left edge 69 to the left of the editor's. Popup then keeps it on the
  // screen.
  cal->Popup(this, p.X + Width() - cal->width(), p.Y);
  if (!self) return;
  if (!cal->Cancelled()) CalendarAccepted();
}

// Needs calendar_ still set, as it is inside DropDown, because the chosen date is read from the
// calendar's grid.
void TDateEdit::CalendarAccepted() {
  std::string s = FormatDateTime(display_format_, calendar_->Grid()->Date());
  // The calendar never takes the focus: the editor is still its form's
  // active control even where the window system moved the focus meanwhile.
  TCustomForm* form = ParentForm();
  if (hasFocus() || (form && form->ActiveControl() == this)) {
    SetText(StripDateSeparators(s, Separator()));
    SelectAll();
  } else {
    SetText(s);
  }
  TControl::Click();
}

void TDateEdit::mousePressEvent(QMouseEvent* e) {
  // The window system may hand the focus over before the press arrives.
  const bool focus_came_with_press = focused_by_press_;
  focused_by_press_ = false;
  int x = e->position().toPoint().x();
  if (e->button() == Qt::LeftButton && x >= Width() - button_width_ && !read_only_) {
    button_pressed_ = true;
    // Painted at once, because DropDown does not return until the calendar closes and the button
    // should look pressed meanwhile.
    repaint();
    DropDown();
    button_pressed_ = false;
    update();
    return;
  }
  const bool entering = !hasFocus() || focus_came_with_press;
  if (CanFocus() && entering) SetFocus();
  // A click in the text of a focused editor places the caret; the click that
  // brings the focus keeps the whole text selected, ready to be replaced.
  if (e->button() == Qt::LeftButton && !entering && hasFocus()) SetCaretPos(CaretAt(x));
  TWinControl::mousePressEvent(e);
}

void TDateEdit::mouseReleaseEvent(QMouseEvent* e) {
  if (e->position().toPoint().x() >= Width() - button_width_) {
    button_pressed_ = false;
    update();
  }
  QWidget::mouseReleaseEvent(e);
}

void TDateEdit::mouseMoveEvent(QMouseEvent* e) {
  setCursor(e->position().toPoint().x() >= Width() - button_width_ ? Qt::ArrowCursor : Qt::IBeamCursor);
  QWidget::mouseMoveEvent(e);
}

void TDateEdit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  p.fillRect(r, ToQColor(Enabled() ? clWindow : clBtnFace));
  QRect button(Width() - button_width_, 1, button_width_ - 1, Height() - 2);
  p.fillRect(button, ToQColor(button_pressed_ ? clBtnShadow : clBtnFace));
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(clBtnText));
  int cx = button.center().x(), cy = button.center().y();
  p.drawPolygon(QPolygon({QPoint(cx - 3, cy - 1), QPoint(cx + 4, cy - 1), QPoint(cx, cy + 3)}));
  QRect text_rect = TextRect();
  QString text = ToQString(text_);
  p.setFont(font());
  // The selection shows only with the focus, and the caret is drawn only when nothing is selected.
  if (all_selected_ && hasFocus()) {
    QRect sel = p.fontMetrics().boundingRect(text_rect, Qt::AlignLeft | Qt::AlignVCenter, text);
    p.fillRect(sel, ToQColor(clHighlight));
    p.setPen(ToQColor(clHighlightText));
  } else {
    p.setPen(ToQColor(font_color_));
  }
  p.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, text);
  if (hasFocus() && !all_selected_) {
    const int x = text_rect.left() + p.fontMetrics().horizontalAdvance(text.left(caret_));
    const int h = p.fontMetrics().height();
    const int top = text_rect.top() + (text_rect.height() - h) / 2;
    p.fillRect(QRect(x, top, 1, h), ToQColor(font_color_));
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(ToQColor(clBtnShadow));
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

// --- data-aware editor ---------------------------------------------------------------

TDBDateEdit::TDBDateEdit(TComponent* owner) : TDateEdit(owner), link_(std::make_unique<TFieldDataLink>()) {
  // The handlers capture this editor, so the destructor clears them before the link is destroyed.
  link_->OnDataChange = [this](TFieldDataLink*) { DataChange(); };
  link_->OnEditingChange = [this](TFieldDataLink*) { EditingChange(); };
  link_->OnUpdateData = [this](TFieldDataLink*) { UpdateData(); };
  SetReadOnly(true);  // until the link edits
}

TDBDateEdit::~TDBDateEdit() {
  link_->OnDataChange = link_->OnEditingChange = link_->OnUpdateData = nullptr;
}

// Empty for a null value and for no field, so a cleared editor and a null field compare as equal
// in EditExit.
std::string TDBDateEdit::FieldText() const {
  TField* f = link_->Field();
  if (!f || f->IsNull()) return "";
  return FormatDateTime(DisplayFormat(), f->AsDateTime());
}

void TDBDateEdit::DataChange() {
  // Shown as SetDate shows a date: digits only while focused. The same text
  // is left alone, so going into editing keeps what is selected.
  std::string text = FieldText();
  if (hasFocus()) text = StripDateSeparators(text, Separator());
  if (text == Text()) return;
  // Set quietly, because a value that came from the record must not mark the record as modified.
  SetTextQuietly(text);
  SetFontColor(clBlack);
}

// Follows the link's state, so typing is possible only while the link is editing.
void TDBDateEdit::EditingChange() { SetReadOnly(!link_->Editing()); }

void TDBDateEdit::UpdateData() {
  TField* f = link_->Field();
  if (!f) return;
  if (Text().empty()) {
    // An empty text is a valid entry and stores null.
    f->Clear();
    return;
  }
  // Only a real date is stored: a text that is none keeps the field's value.
  TDateTime d;
  // Thrown before the field is touched. When the update comes from leaving the editor, EditExit
  // catches it and shows the message.
  if (!TryGetDate(d)) throw EDateEditError(kInvalidDateMessage);
  f->SetAsString(FormatDateTime(DisplayFormat(), d));
  SetTextQuietly(FieldText());
  SetFontColor(clBlack);
}

void TDBDateEdit::EditKeyPress(char& key) {
  if (key == '\x1b') {
    // Resetting comes before selecting, because a text reloaded through DataChange would clear the
    // selection.
    link_->Reset();
    SelectAll();
    key = 0;
    return;
  }
  link_->Edit();
}

void TDBDateEdit::EditKeyDown(uint16_t& key, TShiftState shift) {
  // Delete does not pass through EditKeyPress, so editing has to start here, ahead of the
  // read-only test in KeyDown.
  if (key == VK_DELETE || (key == VK_INSERT && (shift & ssShift))) link_->Edit();
}

void TDBDateEdit::EditExit() {
  // An unchanged text is not written, so merely passing through the editor does not update the
  // record.
  if (!link_->Field() || FieldText() == Text()) return;
  // Leaving is an event of the window system: a refused text is reported
  // there and the editor keeps the focus, as an unhandled error would.
  try {
    link_->UpdateRecord();
  } catch (const Exception& e) {
    MessageBoxA(0, e.Message().c_str(), nullptr, MB_OK | MB_ICONERROR);
    SetFocus();
  }
}

void TDBDateEdit::EditChange() {
  // Skips the changes made under updating_, such as adding or removing separators on entering and
  // leaving.
  if (!Updating()) link_->Modified();
}

void TDBDateEdit::CalendarAccepted() {
  bool bound = link_->Field() != nullptr;
  // Editing has to start before the base class changes the text, and the value is then written at
  // once without waiting for the focus to leave.
  if (bound) link_->Edit();
  TDateEdit::CalendarAccepted();
  if (bound) EditExit();
}

void TDBDateEdit::mousePressEvent(QMouseEvent* e) {
  // Comes before the base class, which does not open the calendar while the editor is read-only.
  if (link_->Field()) link_->Edit();
  TDateEdit::mousePressEvent(e);
}
