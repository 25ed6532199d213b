/*
 * Carries values both ways between JSON text and the host's typed records, and holds the date,
 * text and variant helpers these conversions rest on. Inbound, JsonToRecord turns the text into
 * single bytes, parses it and lets FillRecordFromJson walk the tree, which calls itself for nested
 * records and ValueForField for scalars. Outbound, RecordToJson hands the data set to a
 * TRecordWriter, whose WriteLevel and WriteMembers call each other down the nesting while
 * ValueText renders the scalars. Writing moves the cursors of the data sets it reads, so a caller
 * must not rely on a nested position afterwards.
 */
#include "gf_correios_api/JsonRecordSerializer.h"

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/streams/orvStream.h"

namespace {
using FT = TFieldTypeCode;
// The data interfaces report field types as plain int, so the enum is brought to int for each
// comparison.
constexpr int kCode(FT t) { return static_cast<int>(t); }

// Conversion of a present value by the type of the field it goes to.
Variant ValueForField(const Variant& v, int type) {
  if (type == kCode(FT::Float) || type == kCode(FT::Currency)) {
    // The host reads numbers in field text with a decimal comma.
    std::string text = VarToStr(v);
    // A value of 12.5 reaches the field as 12,5; only the first dot is changed.
    size_t dot = text.find('.');
    if (dot != std::string::npos) text[dot] = ',';
    return Variant(text);
  }
  // A text in none of the known date forms raises here and ends the whole fill.
  if (type == kCode(FT::Date) || type == kCode(FT::DateTime)) return Variant(ParseJsonDate(VarToStr(v)));
  return v;
}

// Compares what stands before the last dot, so any type directly under that namespace counts
// except VOID. WriteMembers writes such sets as plain arrays instead of lists of objects.
bool IsInternalArrayType(const std::string& type_name) {
  size_t dot = type_name.rfind('.');
  if (dot == std::string::npos) return false;
  return SameText(type_name.substr(0, dot), "ORVSYSTEM.INTERNALTYPES") &&
         !SameText(type_name, "ORVSYSTEM.INTERNALTYPES.VOID");
}

// Only the write interface gives the type name. A data set without it yields an empty name, is not
// taken for an internal array, and is written as ordinary records.
std::string TypeNameOf(const ComPtr<IorvData>& data) {
  auto writable = Supports<IorvWriteData>(data);
  return writable ? writable->GetName() : std::string();
}

int RowCount(IorvData* data) {
  ComPtr<IorvData> ref(data);
  // The count comes without moving the cursor here. The fallback walks all rows and leaves the
  // cursor at the end, so a caller has to go back to the first row itself.
  if (auto writable = Supports<IorvWriteData>(ref)) return writable->RecordCount();
  int n = 0;
  for (data->First(); !data->Eof(); data->Next()) ++n;
  return n;
}

// Keeps references to the caller's list and hook, so a writer must not outlive the arguments it
// was built from.
class TRecordWriter {
public:
  TRecordWriter(const std::vector<std::string>& array_fields, bool write_nulls, const TJsonValueHook& hook,
                std::string_view null_text)
      : array_fields_(array_fields), write_nulls_(write_nulls), hook_(hook),
        null_text_(null_text.empty() ? "null" : std::string(null_text)) {}

  // One level: a record field's data set (with its name) or the whole data set.
  void WriteLevel(std::string& out, const std::string& field_name, IorvData* data) {
    // Several rows are a list at any level: a nested record not declared as a
    // list would otherwise give objects back to back, which no reader takes.
    bool is_array = ContainsText(field_name, "array") || TextIndexIn(array_fields_, field_name) >= 0 ||
                    RowCount(data) > 1;
    // The outermost level has an empty name and so gets no key.
    if (!field_name.empty()) out += "\"" + field_name + "\":";
    if (is_array) out += '[';
    // Needed even after RowCount, which may have left the cursor past the last row.
    data->First();
    while (!data->Eof()) {
      out += '{';
      WriteMembers(out, data);
      out += '}';
      data->Next();
      // Decided after Next, so the last row gets no trailing comma. Two rows give [{...},{...}],
      // and a single row of a declared list still gives [{...}].
      if (is_array && !data->Eof()) out += ',';
    }
    if (is_array) out += ']';
  }

private:
  // Ignores letter case, so a nested record named ItemArray becomes a list without being in
  // array_fields_.
  static bool ContainsText(const std::string& s, std::string_view part) {
    return AnsiUpperCase(s).find(AnsiUpperCase(part)) != std::string::npos;
  }

  void WriteMembers(std::string& out, IorvData* data) {
    bool first = true;
    // Puts the comma before every member but the first, so members that are skipped leave no stray
    // comma behind.
    auto emit = [&](const std::string& member) {
      if (!first) out += ',';
      out += member;
      first = false;
    };
    int count = data->FieldCount();
    for (int i = 0; i < count; ++i) {
      std::string name = data->FieldName(i);
      int type = data->FieldType(i);
      if (data->IsDataField(i)) {
        ComPtr<IorvData> nested = data->GetDataField(name);
        if (!nested) continue;
        // Tested before the check for rows: an internal array without items is still written, as
        // [], while an ordinary empty record is dropped.
        if (IsInternalArrayType(TypeNameOf(nested))) {
          emit("\"" + name + "\":" + ItemArrayText(nested.get()));
          continue;
        }
        nested->First();
        if (nested->Eof()) continue;  // an empty record is left out, list or not
        std::string member;
        // Built in its own string, because emit has to place the comma before the key.
        WriteLevel(member, name, nested.get());
        emit(member);
        continue;
      }
      std::string text = ValueText(data, name, type);
      // An empty string renders as two quotes and counts as empty just like a null. The same holds
      // for a hook that returns true with an empty replacement.
      if (text.empty() || text == "\"\"") {
        if (write_nulls_) emit("\"" + name + "\": " + null_text_);
        continue;
      }
      emit("\"" + name + "\":" + text);
    }
  }

  // Items are quoted whatever their type, so 1 and 2 come out as ["1","2"].
  static std::string ItemArrayText(IorvData* items) {
    std::string out = "[";
    bool first = true;
    for (items->First(); !items->Eof(); items->Next()) {
      if (!first) out += ',';
      out += "\"" + JsonEscapeText(items->GetText("ITEM")) + "\"";
      first = false;
    }
    return out + "]";
  }

  // The finished text of a scalar field; empty when the field is empty. Text is
  // always rendered by its field type, also when it looks like JSON itself: field
  // values carry customer data, which must not shape the request body. Finished
  // JSON text goes in only through the value hook.
  std::string ValueText(IorvData* data, const std::string& name, int type) {
    Variant v;
    if (type == kCode(FT::Blob) || type == kCode(FT::Memo)) v = Variant(data->GetText(name));
    else v = data->GetValueByName(name);
    // An interface value has no text form; cleared, it reaches the hook and the checks below as an
    // empty value.
    if (v.Type() == VarType::Interface) v = Variant();
    std::string replacement;
    // Asked before the emptiness test, so the hook can also give text for a null field or for a
    // type that is otherwise left out.
    if (hook_ && hook_(name, type, v, replacement)) return replacement;
    if (v.IsClear() || type >= 17) return "";
    switch (static_cast<FT>(type)) {
      case FT::String:
      case FT::Blob:
      case FT::Memo:
        return "\"" + JsonEscapeText(VarToStr(v)) + "\"";
      case FT::Boolean:
        // Goes through VarToBoolText, so a field holding S or N also becomes true or false.
        return BoolToJsonText(VarToBoolText(v));
      case FT::Float:
      case FT::Currency:
        return FormatFloat("#####0.00", v.AsFloat());
      case FT::Date:
        return "\"" + FormatDateTime("yyyy-mm-dd", v.AsDateTime()) + "\"";
      case FT::DateTime: {
        TDateTime dt = v.AsDateTime();
        // The seconds are a fixed 00 in the format: 14:35:52 is written as 14:35:00.
        return "\"" + FormatDateTime("yyyy-mm-dd", dt) + "T" + FormatDateTime("hh:nn:00", dt) + "\"";
      }
      default:
        return VarToStr(v);
    }
  }

  const std::vector<std::string>& array_fields_;
  bool write_nulls_;
  const TJsonValueHook& hook_;
  std::string null_text_;
};
}  // namespace

// --- JSON to records -----------------------------------------------------------

void FillRecordFromJson(const TJSONbase* Node, IorvWriteData* Record) {
  // No node means no row at all, whereas an empty object still posts one blank row.
  if (!Node) return;
  bool is_list = Node->GetKind() == jkList && dynamic_cast<const TJSONlist*>(Node);
  int rows = is_list ? Node->GetCount() : 1;
  for (int r = 0; r < rows; ++r) {
    Record->Append();
    const TJSONbase* item = is_list ? Node->GetItem(r) : Node;
    if (item->GetKind() == jkNull) continue;  // the row is begun but never posted
    // A list of bare values has no member names, so each value goes to the field ITEM. Where the
    // type has no such field, the row is posted without it.
    if (is_list && (item->GetKind() == jkInteger || item->GetKind() == jkString)) {
      int index = Record->FieldIndex("ITEM");
      if (index >= 0) Record->SetValueByName("ITEM", ValueForField(item->GetValue(), Record->FieldType(index)));
      Record->PostNew();
      continue;
    }
    int members = item->GetCount();
    for (int m = 0; m < members; ++m) {
      std::string name = item->GetFieldName(m);
      int index = Record->FieldIndex(name);
      // Members the record type does not know are skipped, so extra members in a reply do no harm.
      if (index < 0) continue;
      // By name: a repeated name uses its last member every time.
      const TJSONbase* member = item->GetField(name);
      if (Record->IsDataField(index)) {
        auto nested = Supports<IorvWriteData>(Record->GetDataField(name));
        if (!nested) continue;
        // The nested record is filled completely before it is set in the parent field.
        FillRecordFromJson(member, nested.get());
        Record->SetValueByName(name, Variant(ComPtr<IInterface>(nested)));
        continue;
      }
      Variant v = member->GetValue();
      // A null member leaves its field unset instead of writing an empty value.
      if (v.IsClear()) continue;
      Record->SetValueByName(name, ValueForField(v, Record->FieldType(index)));
    }
    Record->PostNew();
  }
}

void JsonToRecord(std::string_view Text, IorvWriteData* Record) {
  if (Text.empty()) return;
  // Conversion and parsing finish before the first Append, so malformed text leaves the record as
  // it was.
  std::unique_ptr<TJSONarray> root = ParseJSON(Utf8ToSingleByte(Text));
  FillRecordFromJson(root.get(), Record);
}

// --- records to JSON -----------------------------------------------------------

std::string RecordToJson(IorvData* Data, const std::vector<std::string>& ArrayFields, bool WriteNulls,
                         const TJsonValueHook& ValueHook, std::string_view NullText) {
  std::string out;
  TRecordWriter writer(ArrayFields, WriteNulls, ValueHook, NullText);
  writer.WriteLevel(out, "", Data);
  // Writing ran the cursor to the end; this gives the caller back a data set on its first row.
  Data->First();
  return out;
}

bool IsValidJson(std::string_view Text) {
  return TryParseJSON(Utf8ToSingleByte(Text)) != nullptr;
}

// --- dates -----------------------------------------------------------------------

namespace {
// Without the separator the whole text is the answer, which lets a last part such as the day of
// 2024-03-05 be read the same way.
std::string_view Before(std::string_view s, char c) {
  size_t p = s.find(c);
  return p == std::string_view::npos ? s : s.substr(0, p);
}
// What follows the first c; `whole` when there is none.
std::string_view After(std::string_view s, char c, std::string_view whole) {
  size_t p = s.find(c);
  return p == std::string_view::npos ? whole : s.substr(p + 1);
}
// Counts from 1. A start past the end gives an empty part instead of the exception substr would
// raise.
std::string_view Part(std::string_view s, size_t from1, size_t len) {
  if (from1 - 1 >= s.size()) return {};
  return s.substr(from1 - 1, len);
}
int IntOrZero(std::string_view s) { return StrToIntDef(s, 0); }
}  // namespace

TDateTime ParseJsonDate(std::string_view Text) {
  // Parts are cut at fixed places: 05/03/2024 10:20:30 BRT gives day 05 at position 1, month 03 at
  // 4 and year 2024 at 7.
  if (Text.find("BRT") != std::string_view::npos) {
    // dd/mm/yyyy hh:nn:ss BRT: the date at midnight; the time must still be numeric.
    int day = StrToInt(Part(Text, 1, 2)), month = StrToInt(Part(Text, 4, 2)), year = StrToInt(Part(Text, 7, 4));
    StrToInt(Part(Text, 12, 2));
    StrToInt(Part(Text, 15, 2));
    StrToInt(Part(Text, 18, 2));
    return EncodeDate(year, month, day);
  }
  if (Text.find("/Date(") == std::string_view::npos) {
    if (Text.find('-') == std::string_view::npos) throw Exception("Invalid date format");
    // 2024-03-05T10:20:30 is peeled from the left: year 2024, month 03, day 05, then 10, 20 and
    // 30. A part that is missing counts as 0, so a date without T means midnight.
    std::string_view year = Before(Text, '-'), rest = After(Text, '-', {});
    std::string_view month = rest.find('-') == std::string_view::npos ? std::string_view() : Before(rest, '-');
    rest = After(rest, '-', rest);
    std::string_view day = Before(rest, 'T');
    rest = After(rest, 'T', {});
    std::string_view hour, minute, second, ms;
    if (rest.find(':') != std::string_view::npos) {
      hour = Before(rest, ':');
      rest = After(rest, ':', {});
      minute = Before(rest, ':');
      rest = After(rest, ':', {});
      second = rest.substr(0, std::min<size_t>(2, rest.size()));
      ms = rest.size() > 2 ? Before(rest.substr(2), ':') : std::string_view();
    }
    TDateTime date = EncodeDate(IntOrZero(year), IntOrZero(month), IntOrZero(day));
    TDateTime time = EncodeTime(IntOrZero(hour), IntOrZero(minute), IntOrZero(second), IntOrZero(ms));
    // A TDateTime counts days with the time as a fraction, so the two values can be added: noon
    // adds 0.5.
    return TDateTime(date.Value + time.Value);
  }
  // /Date(milliseconds[+-]zone)/: the zone offset is not applied. A minus sign
  // before any digit belongs to the number (a date before 1970), not to a zone.
  std::string_view digits = Text.size() > 6 ? Text.substr(6) : std::string_view();
  const size_t from = !digits.empty() && digits[0] == '-' ? 1 : 0;
  // In /Date(1700000000000-0300)/ the search finds the zone's minus at index 13, leaving
  // 1700000000000. For -86400000 it starts at index 1, past the sign.
  size_t end = digits.find('-', from);
  if (end == std::string_view::npos) end = digits.find('+', from);
  // Without a zone the number ends at the closing parenthesis ("/Date(ms)/").
  if (end == std::string_view::npos) end = digits.find(')');
  if (end == std::string_view::npos) end = digits.empty() ? 0 : digits.size() - 1;
  return UnixMsToDateTime(StrToInt64(digits.substr(0, end)));
}

// --- text ------------------------------------------------------------------------

std::string Utf8ToSingleByte(std::string_view Text, char Default) { return Utf8ToCp1252(Text, Default); }
std::string Utf8ToSingleByte(std::string_view Text) { return Utf8ToCp1252(Text, '\xBF'); }

std::string JsonEscapeText(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\'': out += "\\u0027"; break;
      case '/': out += "\\/"; break;
      case '\\': out += "\\\\"; break;
      default:
        // The cast matters where char is signed: byte E3 would be -29, fall below 0x20 and be
        // escaped as a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          // A raw control character would make the body invalid JSON.
          static const char kHex[] = "0123456789ABCDEF";
          out += "\\u00";
          out += kHex[(c >> 4) & 15];
          out += kHex[c & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string BoolToJsonText(bool B) { return B ? "true" : "false"; }

int TextIndexIn(const std::vector<std::string>& List, std::string_view Text) {
  for (size_t i = 0; i < List.size(); ++i)
    if (SameText(List[i], Text)) return static_cast<int>(i);
  return -1;
}

std::string DigitsOfText(std::string_view Text) { return KeepDigits(Text); }

// --- variants --------------------------------------------------------------------

bool VarIsEmptyOrNull(const Variant& V) { return V.IsClear(); }
bool VarIsFilled(const Variant& V) { return VarHasValue(V); }
std::string VarToTextOrEmpty(const Variant& V) { return VarToStr(V); }

// Text must be a number or StrToInt raises; other types, a float among them, give 0.
int VarToIntOrZero(const Variant& V) {
  if (V.Type() == VarType::Integer) return V.AsInteger();
  if (V.Type() == VarType::String) return StrToInt(*V.StringPtr());
  return 0;
}

// Does not convert: the text "5" gives Default.
int VarToIntOr(const Variant& V, int Default) { return V.Type() == VarType::Integer ? V.AsInteger() : Default; }

bool VarToBoolText(const Variant& V) {
  std::string s = VarToStr(V);
  if (s.empty()) return false;
  // The first character decides, in upper case only: "10" is true and "0,5" is false. Of the
  // negative numbers only -1 is taken here; what matches neither line is left to AsBoolean.
  if (s[0] == 'S' || s[0] == 'T' || s[0] == '1' || s == "-1") return true;
  if (s[0] == 'N' || s[0] == 'F' || s[0] == '0') return false;
  return V.AsBoolean();
}

double VarToFloatOrZero(const Variant& V) { return VarToFloatDef(V); }

double VarToFloatSafe(const Variant& V, double Default) {
  try {
    return V.AsFloat();
  } catch (const Exception&) {
    return Default;
  }
}
