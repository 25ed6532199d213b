#pragma once
// Small value helpers of the SIGEP handlers.
#include <string>
#include <string_view>

#include "platform/rtl/variant.h"

// The value when the variant holds an integer (not text, not a float), else `def`.
int VarToIntegerDef(const Variant& v, int def);
// A float as it is; a text converted (a text that is no number raises); else `def`.
double VarToFloatOr(const Variant& v, double def);
// False for empty, null and ""; texts starting "S", "T", "1" or equal to "-1"
// are true, starting "N", "F", "0" false; otherwise the variant's own conversion.
bool VarToBoolean(const Variant& v);
// The value's text; "" for null.
std::string VarToText(const Variant& v);
// The characters "0" to "9" of the text, in order.
std::string DigitsOnly(std::string_view s);
