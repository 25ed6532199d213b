#pragma once
// Process-wide number and date format settings. Conversions never consult the C
// locale; they read these settings, which every server call resets to ".".
#include <atomic>
#include <string>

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
