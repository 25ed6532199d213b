// Value writers: variants to the storage bytes of a recordset row, and data
// sets to nested recordset values.
#include <cmath>
#include <cstring>

#include "platform/rtl/text.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/held_rows.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetStorage.h"

namespace {

constexpr int32_t kDateDelta = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30
constexpr int64_t kMSecsPerDay = 86400000;
const char kUnsupportedInterface[] = "Unsuported interface at orvStream.VarToData.";

// Appends the value's bytes in the machine's own order; memcpy keeps this free of alignment
// demands.
template <class T>
void Put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

bool IsText(const Variant& v) { return v.Type() == VarType::String; }

// The whole content of an IStream, with its length first when WithLength.
void AppendIStream(IStream* Source, std::string& Out, bool WithLength) {
  TStringStream buf;
  CopyFromIStream(Source, &buf, 0, WithLength);
  Out.append(buf.DataString());
}

// The prefix is an int32, so a longer value is refused before anything is appended. Without a
// prefix no limit is applied here.
void AppendSized(std::string& Out, std::string_view Bytes, bool WithLength) {
  if (WithLength) {
    if (Bytes.size() > INT32_MAX) RaiseRecordsetError("Value too large for a recordset field");
    Put<int32_t>(Out, static_cast<int32_t>(Bytes.size()));
  }
  Out.append(Bytes);
}

// Text is parsed, other variants are converted. The value has a fixed 4 bytes, so the length flag
// is ignored, as it is in the other number, boolean and date writers.
void WriteInteger(const Variant& v, std::string& out, const TorvFieldInfo&, bool) {
  Put<int32_t>(out, IsText(v) ? StrToInt(*v.StringPtr()) : v.AsInteger());
}

void WriteFloat(const Variant& v, std::string& out, const TorvFieldInfo&, bool) {
  Put<double>(out, IsText(v) ? StrToFloat(*v.StringPtr()) : v.AsFloat());
}

// Stores true as the 16-bit value -1 and false as 0. A stream counts as true when its first byte
// is 'T', so an empty one is false. Text must be exactly "T": "t" and "True" give false.
void WriteBoolean(const Variant& v, std::string& out, const TorvFieldInfo&, bool) {
  bool b;
  if (v.Type() == VarType::Interface) {
    auto s = Supports<IStream>(v.AsInterface());
    if (!s) throw Exception(kUnsupportedInterface);
    char c = 0;
    uint32_t got = 0;
    s->Read(&c, 1, &got);
    b = got == 1 && c == 'T';
  } else if (v.Type() == VarType::Integer) {
    b = v.AsInteger() != 0;
  } else if (IsText(v)) {
    b = *v.StringPtr() == "T";
  } else {
    b = v.AsBoolean();
  }
  Put<int16_t>(out, b ? -1 : 0);
}

// Takes 8 bytes: the day number, then a zero where WriteTime puts its milliseconds. The time part
// of the value is dropped.
void WriteDate(const Variant& v, std::string& out, const TorvFieldInfo&, bool) {
  TTimeStamp t = DateTimeToTimeStamp(v.AsDateTime());
  Put<int32_t>(out, t.Date);
  Put<int32_t>(out, 0);
}

// The mirror of WriteDate: a zero day, then the milliseconds since midnight, 43200000 for noon.
void WriteTime(const Variant& v, std::string& out, const TorvFieldInfo&, bool) {
  TTimeStamp t = DateTimeToTimeStamp(v.AsDateTime());
  Put<int32_t>(out, 0);
  Put<int32_t>(out, t.Time);
}

// One double counting milliseconds on the day scale of DateTimeToTimeStamp. Noon on 1899-12-30
// (value 0.5) gives 693594 * 86400000 + 43200000 = 59926564800000. The day is widened to 64 bits
// first, as the product does not fit in 32.
void WriteDateTime(const Variant& v, std::string& out, const TorvFieldInfo&, bool) {
  TTimeStamp t = DateTimeToTimeStamp(v.AsDateTime());
  Put<double>(out, static_cast<double>(int64_t(t.Date) * kMSecsPerDay + t.Time));
}

// An interface must offer IStream and its content is taken; a string is appended straight from the
// variant, and other types go through their text form.
void WriteText(const Variant& v, std::string& out, const TorvFieldInfo&, bool WithLength) {
  if (v.Type() == VarType::Interface) {
    auto s = Supports<IStream>(v.AsInterface());
    if (!s) throw Exception(kUnsupportedInterface);
    AppendIStream(s.get(), out, WithLength);
    return;
  }
  if (const std::string* s = v.StringPtr()) return AppendSized(out, *s, WithLength);
  AppendSized(out, v.AsString(), WithLength);
}

// The order of the tests decides for an object that offers several interfaces: a data set wins
// over a stream, a stream over a recordset. Unlike WriteText, a number or date is not turned into
// text here but raises.
void WriteLongValue(const Variant& v, std::string& out, const TorvFieldInfo& f, bool WithLength) {
  if (const std::string* s = v.StringPtr()) return AppendSized(out, *s, WithLength);
  if (v.Type() == VarType::Interface) {
    ComPtr<IInterface> unk = v.AsInterface();
    if (auto data = Supports<IorvData>(unk)) return DataToNestedRecordset(data.get(), f, out, WithLength);
    if (auto stream = Supports<IStream>(unk)) return AppendIStream(stream.get(), out, WithLength);
    if (auto rs = Supports<IorvRecordsetObject>(unk))
      return RecordsetToNestedRecordset(rs->Recordset(), f.RecordType, out, WithLength);
    throw Exception(kUnsupportedInterface);
  }
  throw Exception("Error writing stream at orvStream.VarToData. Could not convert Variant to String or Interface");
}

// The letter, size and decimals of a host data set's field type code.
struct TLetterOfCode {
  char Letter;
  int32_t Size, Decimals;
  bool FromField;  // size: the interface's FieldSize
};

bool LetterOfFieldType(int Code, TLetterOfCode& Out) {
  using enum TFieldTypeCode;
  // The low seven bits alone select the type, so 0x81 is treated like 0x01.
  switch (FieldTypeCode(Code & 0x7F)) {
    case String:
    case WideString: Out = {'A', 0, 0, true}; return true;
    case SmallInt:
    case Integer:
    case AutoInc: Out = {'N', 8, 0, false}; return true;
    case Boolean: Out = {'B', 0, 0, false}; return true;
    case Float:
    case Bcd: Out = {'N', 15, 7, false}; return true;
    // Readers of nested values know these letters only: currency is a number
    // of two decimals (stored as a float, so no digit is lost) and a time of
    // day has no letter here.
    case Currency: Out = {'N', 15, 2, false}; return true;
    case Date: Out = {'D', 10, 0, false}; return true;
    case DateTime: Out = {'H', 10, 0, false}; return true;
    case Blob:
    case OtherBlob: Out = {'I', 0, 0, false}; return true;
    // With size 0, ChooseValueWriter sends this 'A' to WriteLongValue, not to WriteText.
    case Memo:
    case OtherMemo: Out = {'A', 0, 0, false}; return true;
    case DataSet: Out = {'R', 0, 0, false}; return true;
    default: return false;
  }
}

// A recordset without rows becomes a zero length, or no bytes at all when no length is wanted.
// Definitions marked Compact are the exception: the stream form is then written even without rows.
void WriteNested(TorvRecordset& rs, std::string& Out, bool WithLength, uint8_t Flags) {
  bool compact = rs.Definitions() && rs.Definitions()->Compact;
  if (rs.RecordCount() > 0 || compact) {
    TStringStream s;
    // The total-length flag makes the recordset stream begin with its own int32 length, so no
    // prefix is added here.
    rs.SaveToStream(&s, WithLength ? (Flags | rsfTotalLength) : Flags);
    Out.append(s.DataString());
  } else if (WithLength) {
    Put<int32_t>(Out, 0);
  }
}

class TRecordsetObject : public IorvRecordsetObject, public TInterfacedObject {
public:
  explicit TRecordsetObject(TorvRecordset* Rs) : rs_(Rs) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvRecordsetObject)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvRecordsetObject)
  TorvRecordset* Recordset() override { return rs_; }

private:
  // Not owned: the recordset must outlive the variants that RecordsetVariant makes from it.
  TorvRecordset* rs_;
};

}  // namespace

// Splits a date-time into a day number and milliseconds of that day. The fraction counts forward
// from midnight even for negative values, hence the absolute value: -1.25 is -108000000 ms, which
// gives day 693593 (1899-12-29) and 21600000 ms, 06:00.
TTimeStamp DateTimeToTimeStamp(TDateTime Value) {
  double ms = std::nearbyint(Value.Value * kMSecsPerDay);
  // Written as a negated comparison so that NaN is refused too; the limit lies just under the
  // int64 range, which keeps the cast below defined.
  if (!(std::fabs(ms) < 9.2e18)) throw EConvertError("Invalid date-time value");
  auto t = static_cast<int64_t>(ms);
  int64_t days = t / kMSecsPerDay;
  if (days + kDateDelta > INT32_MAX || days + kDateDelta < INT32_MIN) throw EConvertError("Invalid date-time value");
  return {static_cast<int32_t>(days + kDateDelta), static_cast<int32_t>((t < 0 ? -t : t) % kMSecsPerDay)};
}

// Decimals pick the storage of 'N' and '+': none gives a 4-byte integer, one or more an 8-byte
// double. Size does the same for 'A', where 0 means a long value. An unknown letter yields null,
// for which VarToData writes nothing.
TorvValueWriter ChooseValueWriter(char Letter, int32_t Size, int32_t Decimals) {
  switch (Letter) {
    case 'N':
    case '+': return Decimals > 0 ? WriteFloat : WriteInteger;
    case 'A': return Size > 0 ? WriteText : WriteLongValue;
    case 'I':
    case 'R': return WriteLongValue;
    case 'B': return WriteBoolean;
    case 'D': return WriteDate;
    case 'T': return WriteTime;
    case 'H': return WriteDateTime;
    case 'M': return WriteFloat;  // the currency writer takes what the float writer takes
    default: return nullptr;
  }
}

void VarToData(const Variant& Value, TStream* Stream, const TorvFieldInfo& Field, bool WithLength) {
  TorvValueWriter w = Field.Writer ? Field.Writer : ChooseValueWriter(Field.Letter, Field.Size, Field.Decimals);
  if (!w) return;
  // The value is gathered here first, so a writer that raises leaves Stream untouched.
  std::string out;
  w(Value, out, Field, WithLength);
  if (!out.empty()) Stream->WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
}

Variant RecordsetVariant(TorvRecordset* Recordset) {
  return Variant(ComPtr<IInterface>(static_cast<IorvRecordsetObject*>(new TRecordsetObject(Recordset))));
}

// Copies a data set's rows into a temporary recordset and appends its stream form to Out. The
// structure comes from the field's record type, else from its stored nested definitions, else from
// the data set's own fields. The data set's cursor is moved to the first row and left at the end.
void DataToNestedRecordset(IorvData* Data, const TorvFieldInfo& Field, std::string& Out, bool WithLength) {
  TorvRecordset rs;
  if (!Field.RecordType.empty()) {
    rs.SetStructureName(Field.RecordType);
  } else {
    auto defs = std::make_unique<TORVSymbolDefs>();
    if (Field.Def && Field.Def->StoredNested() && Field.Def->StoredNested()->Count() > 0) {
      defs->Assign(*Field.Def->StoredNested());
    } else {
      for (int i = 0, n = Data->FieldCount(); i < n; ++i) {
        std::string name = Data->FieldName(i);
        // A field without a name is left out, since values are matched by name below.
        if (name.empty()) continue;
        TLetterOfCode t;
        if (!LetterOfFieldType(Data->FieldType(i), t))
          throw Exception("Field type not supported in output of " + name);
        TORVSymbolDef* d = defs->AddSymbol(name);
        d->SetTypeLetter(t.Letter);
        d->SetSize(static_cast<uint16_t>(t.FromField ? Data->FieldSize(i) : t.Size));
        d->Decimals = static_cast<uint8_t>(t.Decimals);
      }
      defs->Rebuild();
    }
    rs.SetDefinitions(std::move(defs));
  }
  // For each target field, its index in the data set; a negative index means no such field, and
  // the value is stored as null.
  std::vector<int> map(rs.FieldCount());
  for (int32_t i = 0; i < rs.FieldCount(); ++i) map[i] = Data->FieldIndex(rs.FieldInfo(i).Name);
  std::vector<Variant> values(rs.FieldCount());
  Data->First();
  while (!Data->Eof()) {
    for (int32_t i = 0; i < rs.FieldCount(); ++i) values[i] = map[i] >= 0 ? Data->GetValue(map[i]) : Variant::Null();
    rs.AppendRecord(values);
    Data->Next();
  }
  WriteNested(rs, Out, WithLength, rsfDefinitions);
}

// A source of the wanted type, or any source when TypeName is empty, is written as it stands with
// full symbol records. Otherwise its rows are rebuilt by field name: a source with fields a and b
// going into a type with a and c keeps a, loses b and gets a null c.
void RecordsetToNestedRecordset(TorvRecordset* Source, const std::string& TypeName, std::string& Out,
                                bool WithLength) {
  if (!TypeName.empty() && !SameText(TypeName, Source->StructureName())) {
    TorvRecordset rs;
    // A source with Compact definitions keeps its own structure here, whatever TypeName says.
    if (Source->Definitions() && Source->Definitions()->Compact)
      rs.AssignDefinitionsCopy(*Source->Definitions());
    else
      rs.SetStructureName(TypeName);
    std::vector<int32_t> map(rs.FieldCount());
    for (int32_t i = 0; i < rs.FieldCount(); ++i) map[i] = Source->FieldIndex(rs.FieldInfo(i).Name);
    std::vector<Variant> values(rs.FieldCount());
    ForEachHeldRow(*Source, [&] {
      for (int32_t i = 0; i < rs.FieldCount(); ++i)
        values[i] = map[i] >= 0 ? Source->FieldValueByIndex(map[i]) : Variant::Null();
      rs.AppendRecord(values);
    });
    WriteNested(rs, Out, WithLength, rsfDefinitions);
    return;
  }
  WriteNested(*Source, Out, WithLength, rsfDefinitions | rsfFullSymbols);
}
