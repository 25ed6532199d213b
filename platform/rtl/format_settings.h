#pragma once
// Process-wide number and date format settings. Conversions never consult the C
// locale; they read these settings, which every server call resets to ".".
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongTimeFormat = "hh:nn:ss";
};

// Snapshot of the current settings; cheap (the separators are atomics).
TFormatSettings CurrentFormatSettings();
char GetDecimalSeparator();
void SetDecimalSeparator(char c);
char GetThousandSeparator();
void SetThousandSeparator(char c);
char GetDateSeparator();
void SetDateSeparator(char c);
char GetTimeSeparator();
void SetTimeSeparator(char c);

// Numbers as the user types and reads them, apart from the settings above so
// that nothing sent to a server changes form: the user's locale decides
// (`locale` names it, as "pt_BR.UTF-8"; empty takes LC_ALL, then LC_NUMERIC,
// then LANG, as the C library does). Languages written with a decimal comma
// ("pt", "es", "de", "fr", "it", "nl") get "," and "." for thousands; any
// other locale, "C" included, "." and ",".
void ApplyLocaleFormatSettings(std::string_view locale = {});
char UserDecimalSeparator();
char UserThousandSeparator();
// A number's text (the fixed form, "." decimal) as the user reads it.
std::string NumberToUserText(std::string_view fixed);
// A typed number in the fixed form, or nothing when the text is not a number
// as the user writes one (the caller refuses it, naming the field). A
// thousands separator counts only between groups of three digits before the
// decimal separator; a single one elsewhere, with no decimal separator typed,
// is taken as the decimal point the user meant ("2.5" under pt_BR is 2.5);
// anything else is no number ("12.3.4", "1,5.2"). Never a digit dropped.
std::optional<std::string> TryUserTextToNumber(std::string_view typed);
// The digits of a number's text ("-12.50", "1.5E-3", "1e+300") before and
// after its decimal point, without the leading zeros of the whole part and
// the trailing zeros of the fraction: what a sized number column must hold.
void CountNumberDigits(std::string_view number, int64_t& whole, int64_t& fraction);
