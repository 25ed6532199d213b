#pragma once
// Field settings from a method's symbol definitions, default values of new
// rows and parameters, and the checks a method view runs before a row is
// posted.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/rtl/exception.h"
#include "platform/rtl/variant.h"
#include "platform/vcl/db/db.h"

class TorvCustomMethodView;
class TORVSymbolDef;

class EValidationError : public Exception {
public:
  using Exception::Exception;
};

// The rules of every created field that has a symbol.
void ApplyFieldRulesTo(TorvCustomMethodView* View);
// Context: the server name defaults are evaluated against.
void ApplyDefaults(TorvCustomMethodView* View, bool ToParameters, const std::string& Context);
void ApplyParamDefaults(TorvCustomMethodView* View);
std::string DefaultsContext(TorvCustomMethodView* View);
// The checks before a row is written (unique, not negative, required nested
// rows, validators); raise to keep the row in edit.
void CheckBeforePost(TorvCustomMethodView* View);

// The information record handed to a validator library (72 bytes):
//   0   64  field name, zero-ended (at most 63 characters)
//   64  4   symbol size, 32-bit little-endian
//   68  1   type letter
//   69  3   not used
struct TValidatorInfo {
  char FieldName[64];
  int32_t Size;
  char TypeLetter;
  uint8_t Unused[3];
};
static_assert(sizeof(TValidatorInfo) == 72);

// Calls an outside validator "library.function"; the library is opened only
// from the plug-in folder, by an identifier.
void CallFieldValidator(const std::string& Reference, const TValidatorInfo& Info, const std::string& Params);
void RunFieldValidator(TorvCustomMethodView* View, TField* Field);

// A "list:" or "prnlist:" lookup (prefixes compared as written).
bool IsListFieldName(const std::string& Name);
// The quoted runs of Text in pairs (first, second), an odd last run dropped:
// the record editor's reading of list lookups (see the definition).
void ForEachQuotedPair(const std::string& Text, const std::function<void(const std::string&, const std::string&)>& Handler);
