#include "platform/rtl/format_settings.h"

#include <cctype>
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
    if (const char* v = std::getenv(var); v && *v) name = v;
  }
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
  if (size_t dot = out.find('.'); dot != std::string::npos) out[dot] = UserDecimalSeparator();
  return out;
}

std::string UserTextToNumber(std::string_view typed) {
  const char decimal = UserDecimalSeparator(), thousand = UserThousandSeparator();
  std::string out;
  bool seen_decimal = false;
  for (char c : typed) {
    if (c == thousand && !seen_decimal) continue;
    if (c == decimal && !seen_decimal) {
      seen_decimal = true;
      out += '.';
    } else {
      out += c;
    }
  }
  // Only a number changes form; anything else is reported as it was typed.
  for (char c : out)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::string(typed);
  return out;
}
