#include "platform/rtl/format_settings.h"

namespace {
std::atomic<char> g_decimal{'.'};
std::atomic<char> g_thousand{','};
std::atomic<char> g_date{'/'};
std::atomic<char> g_time{':'};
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
