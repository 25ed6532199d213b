#pragma once
// Value helpers of the handlers (variants read from the host interfaces,
// rounding, text made safe for the postal service) and the start-up settings.
#include <string>
#include <string_view>

#include "platform/rtl/char_table.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/variant.h"

// False for an empty or null variant.
bool VarHasValue(const Variant& v);
// Text that begins with "S", "T" or "1" (upper case only), or equals "-1", is true;
// empty text gives `def`; anything else is false.
bool VarToBoolDef(const Variant& v, bool def);
// 0 for empty text; otherwise the variant as a float (EVariantError / EConvertError).
double VarToFloatDef(const Variant& v);
// Rounds to `decimals` places, halves away from zero (judged to seven decimals).
// With `pre_round`, x is first formatted with that many decimals and read back.
double RoundDecimals(bool pre_round, int decimals, double x);
// Halves away from zero; raises EIntOverflow beyond the 64-bit integer range.
double RoundHalfAway(double y);
// Windows-1252 text cleaned for the postal service's XML: accents dropped, markup
// characters replaced, quotes and controls removed, blanks at both ends trimmed.
std::string SanitizeOutgoingText(const Variant& v);
// The byte table behind SanitizeOutgoingText, for callers that drop more.
const TCharTable& OutgoingTextTable();
// Only the characters 0 to 9, in order.
std::string KeepDigits(std::string_view s);
Variant VarIIf(bool condition, const Variant& a, const Variant& b);

class EIntOverflow : public Exception {
public:
  using Exception::Exception;
};

// Start-up settings (module ServerCfgs).
struct TServerCfgs {
  std::string CurrencyFormat;  // symbol##,##0.00;(symbol##,##0.00)
  std::string BrokerKey = "Software\\Quintaris\\Loomkeeper";
};
const TServerCfgs& ServerCfgs();
// The broker registry key for a host program path (Windows or POSIX separators).
std::string BrokerKeyFor(std::string_view host_program_path);
void InitServerCfgs();
void DoneServerCfgs();
