#pragma once
// TDateTime: days since 1899-12-30 with the time as the fraction; Delphi rules.
#include <cstdint>
#include <string>
#include <string_view>

struct TDateTime {
  double Value = 0;
  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double v) : Value(v) {}
  friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.Value == b.Value; }
  friend constexpr auto operator<=>(TDateTime a, TDateTime b) { return a.Value <=> b.Value; }
};

struct TDateParts {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

bool TryEncodeDate(int year, int month, int day, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);  // raises EConvertError
TDateTime EncodeTime(int hour, int minute, int second, int ms);
TDateTime EncodeDateTime(const TDateParts& p);
TDateParts DecodeDateTime(TDateTime dt);
int DayOfWeek(TDateTime dt);  // 1 = Sunday

// Local wall-clock time now. Tests may install a clock (milliseconds since the
// Unix epoch, local time) through SetNowOverride; nullptr restores the real one.
using TNowFunction = TDateTime (*)();
TDateTime Now();
void SetNowOverride(TNowFunction f);
TDateTime UnixMsToDateTime(int64_t ms_since_epoch);
// A local wall-clock time of this host as UTC, by the zone rules (TZ) in force
// at that time.
TDateTime LocalToUtc(TDateTime local);

// Puts this process in the zone `tz` (a TZ value such as "UTC0" or "<-03>3")
// until the object goes, then back in the zone it had: to see what a host in
// another zone sees.
class TScopedTimeZone {
public:
  explicit TScopedTimeZone(const std::string& tz);
  ~TScopedTimeZone();
  TScopedTimeZone(const TScopedTimeZone&) = delete;
  TScopedTimeZone& operator=(const TScopedTimeZone&) = delete;

private:
  bool had_ = false;
  std::string before_;
};

// Text to date-time by the format settings: the date's day, month and year in
// the order ShortDateFormat gives them, separated by the date separator (a
// two-digit year by the window of two_digit_year.h), then optionally a time
// "hh:nn[:ss[.zzz]]" with the time separator; or a time alone.
bool TryStrToDateTime(std::string_view text, TDateTime& out);
TDateTime StrToDateTime(std::string_view text);  // raises EConvertError

// Delphi FormatDateTime patterns: d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn
// s ss z zzz am/pm, "/" and ":" replaced by the separators, quoted literals.
std::string FormatDateTime(std::string_view pattern, TDateTime dt);
std::string FormatDateTime(std::string_view pattern, TDateTime dt, char date_sep, char time_sep);
