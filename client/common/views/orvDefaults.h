#pragma once
// Values of the default-value texts of field definitions: literals, the
// server's date and time, parts of today's date, values of the product's own
// settings, and a result field of another server method.
#include <functional>
#include <map>
#include <string>

#include "platform/rtl/variant.h"

class TORVSymbolDef;
class TorvRecordset;

// Runs a method with the given parameters in place of the call layer.
using TDefaultExecutor = std::function<TorvRecordset*(TorvRecordset* Params)>;
// Names whose values enter an expression as values (never as text).
using TDefaultBindings = std::map<std::string, Variant>;

// True when a function or a method call produced the value; an empty text
// leaves Value unchanged.
bool EvaluateDefault(const std::string& Server, const TORVSymbolDef* FieldDef, const std::string& Text, Variant& Value,
                     const TDefaultExecutor& Executor = nullptr, const TDefaultBindings& Bindings = {});
// The server's clock (the local one when the server offers none).
TDateTime ServerNow();
// Forgets the cached server clock (tests).
void ResetServerClock();
