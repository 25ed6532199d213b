/*
 * Keeps process-wide number and date separators and converts numbers between the form with "." and
 * the form a user types. There are two independent sets: the general separators, changed one by
 * one through setters, and the user's decimal and thousand separators, which
 * ApplyLocaleFormatSettings sets together from a locale. The user-text functions read only the
 * second set, so the locale should be applied before they are used; until then it holds "." and
 * ",". Each value is atomic by itself, not as a group.
 */
#include "platform/rtl/format_settings.h"

#include <algorithm>
#include <cstdlib>

namespace {
std::atomic<char> g_decimal{'.'};
std::atomic<char> g_thousand{','};
std::atomic<char> g_date{'/'};
std::atomic<char> g_time{':'};
std::atomic<char> g_user_decimal{'.'};
std::atomic<char> g_user_thousand{','};
}  // namespace

TFormatSettings CurrentFormatSettings() {
  TFormatSettings s;
  s.DecimalSeparator = g_decimal.load();
  s.ThousandSeparator = g_thousand.load();
  s.DateSeparator = g_date.load();
  s.TimeSeparator = g_time.load();
  return s;
}
char GetDecimalSeparator() { return g_decimal.load(); }
// Every server call sets "."; storing only a change keeps the shared cache line
// from bouncing between the threads that call at once.
void SetDecimalSeparator(char c) {
  if (g_decimal.load(std::memory_order_relaxed) != c) g_decimal.store(c);
}
char GetThousandSeparator() { return g_thousand.load(); }
void SetThousandSeparator(char c) { g_thousand.store(c); }
char GetDateSeparator() { return g_date.load(); }
void SetDateSeparator(char c) { g_date.store(c); }
char GetTimeSeparator() { return g_time.load(); }
void SetTimeSeparator(char c) { g_time.store(c); }

void ApplyLocaleFormatSettings(std::string_view locale) {
  std::string name(locale);
  for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    if (!name.empty()) break;
    // A variable set to empty counts as not set, and the first one with text wins. They are looked
    // at only when the caller gave no locale.
    if (const char* v = std::getenv(var); v && *v) name = v;
  }
  // Only the language part decides: "pt_BR.UTF-8" becomes "pt" and gets the decimal comma, while
  // "C.UTF-8" becomes "C" and gets the point.
  const std::string language = name.substr(0, name.find_first_of("_.@"));
  bool comma = false;
  for (const char* l : {"pt", "es", "de", "fr", "it", "nl"}) comma = comma || language == l;
  g_user_decimal.store(comma ? ',' : '.');
  g_user_thousand.store(comma ? '.' : ',');
}

char UserDecimalSeparator() { return g_user_decimal.load(); }
char UserThousandSeparator() { return g_user_thousand.load(); }

std::string NumberToUserText(std::string_view fixed) {
  std::string out(fixed);
  // Only the decimal point is replaced and no thousand separators are added.
  if (size_t dot = out.find('.'); dot != std::string::npos) out[dot] = UserDecimalSeparator();
  return out;
}

namespace {
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits as thousands are written: one to three digits (not starting with 0),
// then groups of exactly three, each after the separator.
bool Grouped(std::string_view s, char separator) {
  const size_t first = s.find(separator);
  if (first == std::string_view::npos) return false;
  if (first == 0 || first > 3 || s[0] == '0' || !AllDigits(s.substr(0, first))) return false;
  // Each step covers a separator and three digits. In "1.234.567" the steps are at 1 and 5, and
  // exactly 4 characters remain at the last; "1.23" fails because only 3 remain.
  for (size_t at = first; at < s.size(); at += 4)
    if (s[at] != separator || s.size() - at < 4 || !AllDigits(s.substr(at + 1, 3))) return false;
  return true;
}
}  // namespace

// Splits the typed text into sign, whole part, fraction and exponent, checks each, and joins them
// with "." and without thousand separators. With a decimal comma, "1.234,5" gives "1234.5". Text
// that is no number gives nullopt.
std::optional<std::string> TryUserTextToNumber(std::string_view typed) {
  const char decimal = UserDecimalSeparator(), thousand = UserThousandSeparator();
  std::string_view s = typed;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    // A plus sign is accepted but not written.
    if (s.front() == '-') out += '-';
    s.remove_prefix(1);
  }
  std::string_view exponent;
  const size_t e = s.find_first_of("eE");
  if (e != std::string_view::npos) {
    // The exponent is cut off first, so the checks below see only the digits and separators before
    // it.
    exponent = s.substr(e + 1);
    s = s.substr(0, e);
    std::string_view digits = exponent;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (!AllDigits(digits)) return std::nullopt;
  }
  std::string_view whole = s, fraction;
  // With a decimal comma, "1.5" has one point that groups nothing and is read as 1.5, while
  // "1.234" is a proper group and gives 1234.
  size_t point = s.find(decimal);
  // One separator that groups nothing, and no decimal separator: the decimal
  // point the user meant.
  if (point == std::string_view::npos && std::count(s.begin(), s.end(), thousand) == 1 && !Grouped(s, thousand))
    point = s.find(thousand);
  if (point != std::string_view::npos) {
    whole = s.substr(0, point);
    fraction = s.substr(point + 1);
  }
  // At least one side needs digits: "5," and ",5" pass with a decimal comma, but "," alone does
  // not.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!whole.empty() && !AllDigits(whole) && !Grouped(whole, thousand)) return std::nullopt;
  if (!fraction.empty() && !AllDigits(fraction)) return std::nullopt;
  for (char c : whole)
    if (c != thousand) out += c;
  // Gives ",5" the leading zero, so the result is "0.5".
  if (whole.empty()) out += '0';
  if (!fraction.empty()) out.append(".").append(fraction);
  if (e != std::string_view::npos) out.append("E").append(exponent);
  return out;
}

// Counts the digits a number needs before and after its point once the exponent is applied,
// ignoring leading and trailing zeros. It expects text already known to be a number, as it does
// not check the characters.
void CountNumberDigits(std::string_view number, int64_t& whole, int64_t& fraction) {
  if (!number.empty() && (number.front() == '-' || number.front() == '+')) number.remove_prefix(1);
  int64_t exponent = 0;
  if (size_t e = number.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    // Beyond any column's digits either way: the count stays within range.
    for (char c : digits) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 100000);
    if (negative) exponent = -exponent;
    number = number.substr(0, e);
  }
  const size_t point = number.find('.');
  std::string digits(number.substr(0, point));
  if (point != std::string_view::npos) digits += number.substr(point + 1);
  // Where the point falls within digits after the exponent moves it; it may lie outside them.
  // "1.25E1" has digits "125" and at = 2, so whole is 2 and fraction is 1, as in 12.5.
  const int64_t at = int64_t(point == std::string_view::npos ? number.size() : point) + exponent;
  const size_t first = digits.find_first_not_of('0');
  // Zero in any spelling needs no digits on either side.
  if (first == std::string::npos) {
    whole = fraction = 0;
    return;
  }
  const int64_t last = int64_t(digits.find_last_not_of('0'));
  // The limit at 0 covers a point outside the significant digits: "0.05" has first = 2 and at = 1,
  // which gives 0 whole digits and 2 in the fraction.
  whole = std::max<int64_t>(at - int64_t(first), 0);
  fraction = std::max<int64_t>(last + 1 - at, 0);
}
