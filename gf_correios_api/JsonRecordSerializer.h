#pragma once
// JSON text to and from the server's typed records (the host data interfaces),
// the postal API's date forms, UTF-8 to single-byte text, and the small variant
// helpers the gateway handlers read record values with.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/JSON.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/variant.h"
#include "server/common/base/orvServerObjs.h"

// Fills Record (an empty record of the expected type) from a UTF-8 reply; an
// empty Text leaves it untouched. Parse and conversion errors pass on; rows set
// before an error stay.
void JsonToRecord(std::string_view Text, IorvWriteData* Record);
// One row per list item (or one for an object); members go to fields of the same name.
void FillRecordFromJson(const TJSONbase* Node, IorvWriteData* Record);

// Supplies the finished text of a value: true when Replacement is to be written.
using TJsonValueHook =
    std::function<bool(const std::string& FieldName, int FieldType, const Variant& Value, std::string& Replacement)>;
// The JSON text (Windows-1252) of Data: no row gives "", one row an object,
// several rows a list; a nested record likewise, and with no row it is left
// out. ArrayFields name nested records always written as lists (any letter
// case); empty values are left out unless WriteNulls. Data is left on its first row.
std::string RecordToJson(IorvData* Data, const std::vector<std::string>& ArrayFields = {}, bool WriteNulls = false,
                         const TJsonValueHook& ValueHook = nullptr, std::string_view NullText = "");

// True when Text (UTF-8) is a JSON array or object; never raises.
bool IsValidJson(std::string_view Text);
// The postal API's date forms: "dd/mm/yyyy hh:nn:ss BRT", "yyyy-mm-dd[Thh:nn:ss[.zzz]]"
// and "/Date(ms[+-zone])/" (the zone is not applied). Raises "Invalid date format"
// for none of them.
TDateTime ParseJsonDate(std::string_view Text);
// UTF-8 to Windows-1252; a character outside the code page (or a broken
// sequence) becomes Default.
std::string Utf8ToSingleByte(std::string_view Text, char Default);
std::string Utf8ToSingleByte(std::string_view Text);  // Default: byte 191

// Variant helpers.
bool VarIsEmptyOrNull(const Variant& V);
bool VarIsFilled(const Variant& V);
std::string VarToTextOrEmpty(const Variant& V);
int VarToIntOrZero(const Variant& V);
int VarToIntOr(const Variant& V, int Default);
bool VarToBoolText(const Variant& V);
double VarToFloatOrZero(const Variant& V);
double VarToFloatSafe(const Variant& V, double Default);
std::string DigitsOfText(std::string_view Text);
std::string BoolToJsonText(bool B);
// Escapes for a JSON string body; bytes above 127 stay as they are.
std::string JsonEscapeText(std::string_view Text);
// Position of the first entry equal to Text in any letter case, -1 when none.
int TextIndexIn(const std::vector<std::string>& List, std::string_view Text);
