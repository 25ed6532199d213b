/*
 * Converts between calendar fields, a day count with the time as its fraction, Unix milliseconds
 * and text. The date functions meet in two day-number helpers that count from 1970 and are shifted
 * by kEpochOffset; formatting decodes the value first, and parsing collects fields, checks them
 * and then encodes. The clock override, the two-digit-year window and the TZ variable are
 * process-wide state, so changing one affects every thread. Functions starting with Try report bad
 * input by returning false, while the other encoders and the decoder raise EConvertError.
 */
#include "platform/rtl/datetime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "platform/rtl/two_digit_year.h"

namespace {
// Null means the system clock. The override also decides the current year when a two-digit year is
// parsed.
std::atomic<TNowFunction> g_now{nullptr};

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : d[m - 1];
}
// Days from civil (proleptic Gregorian), H. Hinnant's algorithm.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day comes last, where it shifts no other month.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146097 days. For 1970-01-01 the era is 4 and doe is 135080, so 584388
  // + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Taking off the leap days before dividing keeps the last day of a leap year in its own year:
  // doe 1460 gives 1459 / 365 = 3, not 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Needs m already set: January and February go back to the calendar year that follows the
  // March-based one.
  y = static_cast<int>(yy + (m <= 2));
}
constexpr int64_t kEpochOffset = 25569;  // 1970-01-01 as TDateTime
const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* kLongMonths[] = {"January", "February", "March", "April", "May", "June", "July",
                             "August", "September", "October", "November", "December"};
const char* kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string Pad(int v, int width) {
  std::string s = std::to_string(v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}
}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  // The month is tested before DaysInMonth runs, since that indexes its table with m - 1. On
  // failure out is left untouched.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  out = TDateTime(static_cast<double>(DaysFromCivil(year, month, day) + kEpochOffset));
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int ms) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 || ms > 999)
    throw EConvertError("Invalid argument to time encode");
  // The largest time accepted is 23:59:59.999, so the fraction stays below 1 and never reaches the
  // next day; 06:00 gives 21600000 / 86400000 = 0.25.
  return TDateTime((hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + ms) / 86400000.0);
}

TDateTime EncodeDateTime(const TDateParts& p) {
  TDateTime d = EncodeDate(p.Year, p.Month, p.Day);
  TDateTime t = EncodeTime(p.Hour, p.Minute, p.Second, p.MilliSecond);
  // The fraction counts forward in time even when the day is negative, so it is taken away there:
  // 1899-12-29 06:00 is day -1 with 0.25, stored as -1.25. DecodeDateTime undoes this with trunc
  // and fabs.
  return TDateTime(d.Value >= 0 ? d.Value + t.Value : d.Value - t.Value);
}

namespace {
// From 0001-01-01 to the end of 9999-12-31; anything else (NaN included) is no
// calendar date, and its day count need not even fit an integer.
void CheckCalendarRange(TDateTime dt) {
  // Written as a negated "inside the range" test because each comparison with NaN is false, which
  // makes NaN fail here too.
  if (!(dt.Value >= -693593.0 && dt.Value < 2958466.0))
    throw EConvertError(InvalidDateTimeText(FloatToStr(dt.Value)));
}
}  // namespace

TDateParts DecodeDateTime(TDateTime dt) {
  CheckCalendarRange(dt);
  TDateParts p;
  double days = std::trunc(dt.Value);
  double frac = std::fabs(dt.Value - days);
  // A fraction in a double is seldom an exact number of milliseconds, so it is rounded rather than
  // cut. Rounding can reach a full day: 1.9999999999 gives 86400000 ms, which becomes midnight of
  // day 2.
  int64_t ms = static_cast<int64_t>(std::llround(frac * 86400000.0));
  if (ms >= 86400000) {
    ms -= 86400000;
    days += dt.Value >= 0 ? 1 : -1;
  }
  CivilFromDays(static_cast<int64_t>(days) - kEpochOffset, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.MilliSecond = static_cast<int>(ms % 1000);
  return p;
}

int DayOfWeek(TDateTime dt) {
  CheckCalendarRange(dt);
  int64_t d = static_cast<int64_t>(std::floor(dt.Value));
  // 1899-12-30 was a Saturday (7).
  int r = static_cast<int>(((d % 7) + 7 + 6) % 7);
  // The added 7 keeps r from going negative when d % 7 is negative. Day 1 gives 14 % 7 = 0 and so
  // 1, a Sunday.
  return r + 1;
}

TDateTime UnixMsToDateTime(int64_t ms) {
  // No zone is applied, so the result is in UTC: 0 gives 25569 and 43200000 gives 25569.5, noon of
  // the same day.
  return TDateTime(kEpochOffset + static_cast<double>(ms) / 86400000.0);
}
int64_t DateTimeToUnixMs(TDateTime dt) {
  return std::llround((dt.Value - kEpochOffset) * 86400000.0);
}

TDateTime Now() {
  if (auto f = g_now.load()) return f();
  auto now = std::chrono::system_clock::now();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm lt;
  localtime_r(&secs, &lt);
  // tm counts years from 1900 and months from 0. The milliseconds come from the clock value, as tm
  // has no field for them.
  TDateParts p{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
               static_cast<int>(ms % 1000)};
  return EncodeDateTime(p);
}

void SetNowOverride(TNowFunction f) { g_now.store(f); }

TScopedTimeZone::TScopedTimeZone(const std::string& tz) {
  const char* before = getenv("TZ");
  had_ = before != nullptr;
  // The text is copied because the setenv below may invalidate the pointer from getenv. had_ keeps
  // an unset TZ apart from an empty one, so the destructor can restore either.
  if (before) before_ = before;
  setenv("TZ", tz.c_str(), 1);
  // localtime_r need not read TZ again by itself, so the C library is told here. Nested objects
  // must end in reverse order, or an outer zone is restored too early.
  tzset();
}

TScopedTimeZone::~TScopedTimeZone() {
  if (had_) setenv("TZ", before_.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TDateTime LocalToUtc(TDateTime local) {
  const TDateParts p = DecodeDateTime(local);
  struct tm wall {};
  wall.tm_year = p.Year - 1900;
  wall.tm_mon = p.Month - 1;
  wall.tm_mday = p.Day;
  wall.tm_hour = p.Hour;
  wall.tm_min = p.Minute;
  wall.tm_sec = p.Second;
  // Copied before mktime, which may normalise the fields of wall in place.
  struct tm as_utc = wall;
  // A negative value lets mktime work out whether daylight saving time applies at that moment.
  wall.tm_isdst = -1;
  const time_t instant = mktime(&wall);
  const time_t same_digits_in_utc = timegm(&as_utc);
  if (instant == static_cast<time_t>(-1)) return local;
  // The same digits read as UTC, minus the real instant, are the zone's offset. At noon in a zone
  // three hours behind UTC this is -10800, and subtracting -0.125 days gives 15:00. Shifting local
  // itself keeps its milliseconds.
  const double offset_seconds = static_cast<double>(same_digits_in_utc - instant);
  return TDateTime(local.Value - offset_seconds / 86400.0);
}

std::string FormatDateTime(std::string_view pattern, TDateTime dt) {
  return FormatDateTime(pattern, dt, GetDateSeparator(), GetTimeSeparator());
}

std::string FormatDateTime(std::string_view f, TDateTime dt, char date_sep, char time_sep) {
  TDateParts p = DecodeDateTime(dt);
  std::string out;
  bool lastWasHour = false;
  size_t i = 0;
  // Length of the run of one letter from position i, in either case, so "YYyy" counts as four.
  auto count = [&](char c) {
    size_t n = 0;
    while (i + n < f.size() && (f[i + n] == c || f[i + n] == c - 32 || f[i + n] == c + 32)) ++n;
    return n;
  };
  while (i < f.size()) {
    char c = f[i];
    char lc = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (c == '"' || c == '\'') {
      size_t e = f.find(c, i + 1);
      // An unclosed quote takes the rest of the pattern. i then ends one past the size, which
      // still stops the loop.
      if (e == std::string_view::npos) e = f.size();
      out.append(f.substr(i + 1, e - i - 1));
      i = e + 1;
      continue;
    }
    if (c == '/') {
      out += date_sep;
      ++i;
      continue;
    }
    // lastWasHour survives separators and quoted text, so the m of "hh:mm" is still read as
    // minutes.
    if (c == ':') {
      out += time_sep;
      ++i;
      continue;
    }
    size_t n;
    switch (lc) {
      case 'y':
        n = count('y');
        out += n <= 2 ? Pad(p.Year % 100, 2) : Pad(p.Year, 4);
        i += n;
        lastWasHour = false;
        break;
      case 'm': {
        n = count('m');
        // One or two m right after an hour mean minutes: 9:05 in "hh:mm" gives "09:05", while
        // "dd/mm" writes the month. Three or more are a month name even after an hour.
        if (lastWasHour && n <= 2) {
          out += n == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2);
        } else if (n == 1) out += std::to_string(p.Month);
        else if (n == 2) out += Pad(p.Month, 2);
        else if (n == 3) out += kShortMonths[p.Month - 1];
        else out += kLongMonths[p.Month - 1];
        i += n;
        lastWasHour = false;
        break;
      }
      case 'd':
        n = count('d');
        if (n == 1) out += std::to_string(p.Day);
        else if (n == 2) out += Pad(p.Day, 2);
        else if (n == 3) out += kShortDays[DayOfWeek(dt) - 1];
        else out += kLongDays[DayOfWeek(dt) - 1];
        i += n;
        lastWasHour = false;
        break;
      case 'h':
        n = count('h');
        out += n == 1 ? std::to_string(p.Hour) : Pad(p.Hour, 2);
        i += n;
        lastWasHour = true;
        break;
      case 'n':
        n = count('n');
        out += n == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2);
        i += n;
        lastWasHour = false;
        break;
      case 's':
        n = count('s');
        out += n == 1 ? std::to_string(p.Second) : Pad(p.Second, 2);
        i += n;
        lastWasHour = false;
        break;
      case 'z':
        n = count('z');
        out += n == 1 ? std::to_string(p.MilliSecond) : Pad(p.MilliSecond, 3);
        i += n;
        break;
      default:
        out += c;
        ++i;
    }
  }
  return out;
}

namespace {
// Reads an unsigned number of 1 to `max_digits` digits at text[i].
bool ReadNumber(std::string_view t, size_t& i, int max_digits, int& out) {
  // Reading stops at max_digits and leaves further digits to the caller, whose next separator or
  // end-of-text check then fails. Without a digit, i does not move.
  size_t b = i;
  out = 0;
  while (i < t.size() && i - b < static_cast<size_t>(max_digits) && t[i] >= '0' && t[i] <= '9')
    out = out * 10 + (t[i++] - '0');
  return i > b;
}

// Only the shape is checked here, so 99 minutes pass; TryStrToDateTime tests the ranges. Seconds
// and milliseconds not given keep the values already in p.
bool ReadTime(std::string_view t, size_t& i, char sep, TDateParts& p) {
  if (!ReadNumber(t, i, 2, p.Hour)) return false;
  if (i >= t.size() || t[i] != sep) return false;
  ++i;
  if (!ReadNumber(t, i, 2, p.Minute)) return false;
  if (i < t.size() && t[i] == sep) {
    ++i;
    if (!ReadNumber(t, i, 2, p.Second)) return false;
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
      ++i;
      if (!ReadNumber(t, i, 3, p.MilliSecond)) return false;
    }
  }
  return true;
}
}  // namespace

namespace {
// constinit sets the value before any code runs, so initialisers of other static objects can use
// it.
constinit std::atomic<int32_t> g_two_digit_year_window{0};
}

int32_t GetTwoDigitYearWindow() { return g_two_digit_year_window.load(); }
void SetTwoDigitYearWindow(int32_t window) { g_two_digit_year_window = window; }

int ExpandTwoDigitYear(int year, int current_year, int32_t window) {
  if (year >= 100) return year;
  // The first year of the window. With current year 2024 and window 50 it is 1974: 80 becomes
  // 1980, while 30 becomes 1930 and then moves to 2030. With window 0, two digits stay in the
  // current century.
  const int first = current_year - window;
  year += first / 100 * 100;
  if (window > 0 && year < first) year += 100;
  return year;
}

bool TryStrToDateTime(std::string_view text, TDateTime& out) {
  auto s = CurrentFormatSettings();
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  if (text.empty()) return false;
  TDateParts p;
  size_t i = 0;
  // A date separator anywhere decides that the text starts with a date; without one it must be a
  // time alone.
  bool has_date = text.find(s.DateSeparator) != std::string_view::npos;
  if (has_date) {
    // Order of day, month and year as the short date format writes them.
    std::string order;
    for (char c : s.ShortDateFormat) {
      // Setting this bit lower-cases letters, and only the first of each counts, so "DD/MM/YYYY"
      // gives "dmy".
      char l = static_cast<char>(c | 0x20);
      if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos) order += l;
    }
    if (order.size() != 3) order = "dmy";
    int parts[3];
    for (int k = 0; k < 3; ++k) {
      if (k && (i >= text.size() || text[i++] != s.DateSeparator)) return false;
      // Only the year may have four digits. With the order "dmy", "2024/05/06" fails because a
      // third digit stands where the separator should be.
      if (!ReadNumber(text, i, order[static_cast<size_t>(k)] == 'y' ? 4 : 2, parts[k])) return false;
    }
    for (int k = 0; k < 3; ++k) {
      if (order[static_cast<size_t>(k)] == 'd') p.Day = parts[k];
      else if (order[static_cast<size_t>(k)] == 'm') p.Month = parts[k];
      else p.Year = parts[k];
    }
    if (p.Year < 100) p.Year = ExpandTwoDigitYear(p.Year, DecodeDateTime(Now()).Year, GetTwoDigitYearWindow());
    if (i < text.size()) {
      if (text[i] != ' ' && text[i] != 'T') return false;
      while (i < text.size() && (text[i] == ' ' || text[i] == 'T')) ++i;
      if (!ReadTime(text, i, s.TimeSeparator, p)) return false;
    }
  } else {
    // Day 0 of the count, so that a time alone gives just the fraction: "06:00" is 0.25.
    p.Year = 1899, p.Month = 12, p.Day = 30;
    if (!ReadTime(text, i, s.TimeSeparator, p)) return false;
  }
  if (i != text.size()) return false;
  TDateTime date;
  if (!TryEncodeDate(p.Year, p.Month, p.Day, date)) return false;
  // Tested before EncodeDateTime, which would raise instead of returning false. Milliseconds need
  // no test, since at most three digits are read, and no sign is accepted for any field.
  if (p.Hour > 23 || p.Minute > 59 || p.Second > 59) return false;
  out = EncodeDateTime(p);
  return true;
}

TDateTime StrToDateTime(std::string_view text) {
  TDateTime dt;
  if (!TryStrToDateTime(text, dt)) throw EConvertError(InvalidDateTimeText(text));
  return dt;
}
