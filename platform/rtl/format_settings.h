#pragma once
// Process-wide number and date format settings. Conversions never consult the C
// locale; they read these settings, which every server call resets to ".".
#include <atomic>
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
// A number's text (the fixed form, "." decimal) as the user reads it, and a
// typed number (thousands separators allowed) in the fixed form; a text that
// is not a number is left as typed, so its conversion reports it.
std::string NumberToUserText(std::string_view fixed);
std::string UserTextToNumber(std::string_view typed);
