// Value writers and the conversion of data sets into nested recordsets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/error_message.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetStorage.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "testing/fake_data.h"

namespace {

using FakeData = TFakeData;

// Tests that call this more than once on the same fake also hold a ComPtr to it, so that the
// object outlives the temporary variants.
Variant DataVariant(FakeData* d) { return Variant(ComPtr<IInterface>(static_cast<IorvData*>(d))); }

// The writer is picked from the same letter, size and decimals that the field carries, so a test
// exercises the choice as well as the conversion. The choice can be null, as for letter X below,
// and such a field must not reach Write.
TorvFieldInfo Field(char Letter, int Size = 0, int Decimals = 0) {
  TorvFieldInfo f;
  f.Name = "F";
  f.Letter = Letter;
  f.Size = Size;
  f.Decimals = Decimals;
  f.Writer = ChooseValueWriter(Letter, Size, Decimals);
  return f;
}

// WithLength matters for text, streams and nested values, which then start with a four-byte count.
// Numbers, booleans and dates keep their fixed size even with the default true, so As can check
// it.
std::string Write(const Variant& v, const TorvFieldInfo& f, bool WithLength = true) {
  std::string out;
  f.Writer(v, out, f, WithLength);
  return out;
}

// A wrong size is reported but does not stop the test, so the copy takes the smaller of the two
// lengths and the rest of the zeroed value stays 0.
template <class T>
T As(const std::string& s) {
  T v{};
  EXPECT_EQ(s.size(), sizeof(T));
  std::memcpy(&v, s.data(), std::min(s.size(), sizeof(T)));
  return v;
}

// Expects the bytes without the four-byte count: callers pass output written with WithLength
// false, or cut off the first four bytes.
std::unique_ptr<TorvRecordset> Load(const std::string& Value) {
  auto rs = std::make_unique<TorvRecordset>();
  TorvBytesStream s(Value);
  rs->LoadFromStream(&s, true);
  return rs;
}

}  // namespace

TEST(VarToData, NumbersFromTextAndVariants) {
  // Without decimals the value is a 32-bit integer. Text must itself be a whole number, so "12.5"
  // raises, while a float is rounded: 12.7 gives 13.
  auto n = Field('N', 8, 0);
  EXPECT_EQ(As<int32_t>(Write("12", n)), 12);
  EXPECT_THROW(Write("12.5", n), EConvertError);
  EXPECT_EQ(As<int32_t>(Write(12.7, n)), 13);
  EXPECT_EQ(As<int32_t>(Write(12.5, n)), 12);  // halves to even
  auto f = Field('N', 15, 2);
  EXPECT_EQ(As<double>(Write("3.25", f)), 3.25);
  // With decimals the value is a double, and the 2 declared decimals do not round it: raw 12345,
  // at four implied decimals, arrives as 1.2345.
  EXPECT_EQ(As<double>(Write(Currency::FromRaw(12345), Field('M', 15, 2))), 1.2345);
  // A letter without a writer gives null here, not an exception.
  EXPECT_EQ(ChooseValueWriter('X', 4, 0), nullptr);
}

TEST(VarToData, Booleans) {
  // The stored form is a 16-bit -1 or 0. Text "T" is true but "True" is not, while the number 5
  // counts as true.
  auto b = Field('B');
  struct Case {
    Variant v;
    int16_t want;
  };
  for (const auto& c : std::vector<Case>{{"T", -1}, {"True", 0}, {"S", 0}, {5, -1}, {0, 0}, {true, -1}, {false, 0}})
    EXPECT_EQ(As<int16_t>(Write(c.v, b)), c.want) << VarToStr(c.v);
  // A stream holding "Tx" is true, so the rule for text does not carry over to streams.
  ComPtr<IInterface> s(static_cast<IStream*>(new TorvStreamAdapter(new TStringStream("Tx"), true)));
  EXPECT_EQ(As<int16_t>(Write(Variant(s), b)), -1);
  auto* d = new FakeData({}, {});
  EXPECT_EQ(MessageOf([&] { Write(DataVariant(d), b); }), "Unsuported interface at orvStream.VarToData.");
}

TEST(VarToData, DatesAndTimes) {
  TDateTime v(EncodeDate(2024, 3, 15).Value + EncodeTime(14, 0, 0, 0).Value);
  std::string d = Write(v, Field('D'));
  // D and T share an eight-byte layout, day count and then milliseconds; D zeroes the second half
  // and T the first. 693594 moves day 0 of TDateTime, 1899-12-30, onto the stamp's own count.
  EXPECT_EQ(As<int32_t>(d.substr(0, 4)), 693594 + static_cast<int32_t>(EncodeDate(2024, 3, 15).Value));
  EXPECT_EQ(As<int32_t>(d.substr(4)), 0);
  std::string t = Write(v, Field('T'));
  EXPECT_EQ(As<int32_t>(t.substr(0, 4)), 0);
  EXPECT_EQ(As<int32_t>(t.substr(4)), 14 * 3600000);
  // H folds both parts into one double of milliseconds, so no half is zeroed.
  double h = As<double>(Write(v, Field('H')));
  EXPECT_EQ(h, (693594.0 + EncodeDate(2024, 3, 15).Value) * 86400000.0 + 14 * 3600000.0);
  // Before 1899-12-30 the time still counts forward from midnight.
  TDateTime old(-1.25);
  // -1.25 is day -1 plus a quarter of a day forward: 693594 - 1 = 693593, and 0.25 of a day is 6
  // hours.
  TTimeStamp ts = DateTimeToTimeStamp(old);
  EXPECT_EQ(ts.Date, 693593);
  EXPECT_EQ(ts.Time, 6 * 3600000);
  EXPECT_EQ(TimeStampToDateTime(ts).Value, -1.25);
}

TEST(VarToData, TextAndLongValues) {
  auto a = Field('A', 10);
  // The count is little-endian and covers the text alone: 2 for "ab", six bytes in all.
  EXPECT_EQ(Write("ab", a), std::string("\x02\0\0\0ab", 6));
  EXPECT_EQ(Write("ab", a, false), "ab");
  // The literal is split because \0 followed by 42 would be read as one octal escape.
  EXPECT_EQ(Write(42, a), std::string("\x02\0\0\0" "42", 6));
  auto memo = Field('A', 0);
  // Bytes above 127 go out unchanged.
  EXPECT_EQ(Write(std::string("\xE7\xE3", 2), memo, false), "\xE7\xE3");
  ComPtr<IInterface> s(static_cast<IStream*>(new TorvStreamAdapter(new TStringStream("stream"), true)));
  EXPECT_EQ(Write(Variant(s), Field('I')), std::string("\x06\0\0\0stream", 10));
  // A float is refused here, not turned into digits as the A field does with 42.
  EXPECT_EQ(MessageOf([&] { Write(3.5, Field('I')); }),
            "Error writing stream at orvStream.VarToData. Could not convert Variant to String or Interface");
  auto* d = new FakeData({}, {});
  ComPtr<IInterface> keep(static_cast<IorvData*>(d));
  EXPECT_EQ(MessageOf([&] { Write(DataVariant(d), a); }), "Unsuported interface at orvStream.VarToData.");
}

TEST(VarToData, DataSetsBecomeNestedRecordsets) {
  // The checks below show how the type codes map: 1 to A with its size, 7 to N 15,2, 11 to H, and
  // 6 to a field with 7 decimals.
  auto* d = new FakeData({{"CODIGO", 3, 0}, {"NOME", 1, 30}, {"PRECO", 7, 0}, {"QUANDO", 11, 0}, {"", 1, 5},
                          {"VALOR", 6, 0}},
                         {{1, "um", Currency::FromRaw(12345), TDateTime(45000.75), "x", 1.5},
                          {2, Variant::Null(), Currency::FromRaw(1), TDateTime(1.5), "y", 2.5},
                          {3, "tres", Currency::FromRaw(0), Variant::Null(), "z", 3.5}});
  ComPtr<IInterface> keep(static_cast<IorvData*>(d));
  auto r = Field('R');
  std::string with = Write(DataVariant(d), r, true);
  int32_t total;
  std::memcpy(&total, with.data(), 4);
  // The leading count leaves out its own four bytes.
  EXPECT_EQ(total, static_cast<int32_t>(with.size()) - 4);
  // Apart from the prefix the two forms differ in the second byte of the value, 3 with the count
  // and 1 without. The recordset test below shows the same gap of 2, with 19 and 17.
  EXPECT_EQ(static_cast<uint8_t>(with[5]), 3);
  std::string without = Write(DataVariant(d), r, false);
  EXPECT_EQ(static_cast<uint8_t>(without[1]), 1);
  EXPECT_EQ(without, with.substr(4).replace(1, 1, "\x01"));

  // Currency is stored as N 15,2: the compact record of PRECO is its name,
  // the letter, size 15, flags 0 and 2 decimals.
  EXPECT_NE(without.find(std::string("\x05PRECON\x0F\x00\x00\x00\x02", 11)), std::string::npos);
  EXPECT_NE(without.find(std::string("\x06QUANDOH\x0A\x00\x00\x00\x00", 12)), std::string::npos);

  auto rs = Load(without);
  ASSERT_EQ(rs->FieldCount(), 5);  // the field without a name is left out
  EXPECT_EQ(rs->FieldInfo(1).Letter, 'A');
  EXPECT_EQ(rs->FieldInfo(1).Size, 30);
  EXPECT_EQ(rs->FieldInfo(2).Letter, 'N');
  EXPECT_EQ(rs->FieldInfo(2).Size, 15);
  EXPECT_EQ(rs->FieldInfo(2).Decimals, 2);
  EXPECT_EQ(rs->FieldInfo(3).Letter, 'H');
  EXPECT_EQ(rs->FieldInfo(4).Decimals, 7);
  ASSERT_EQ(rs->RecordCount(), 3);
  rs->First();
  EXPECT_EQ(rs->FieldValue("PRECO"), Variant(1.2345));  // a float: no digit lost
  EXPECT_EQ(rs->FieldValue("QUANDO").AsDateTime(), TDateTime(45000.75));
  rs->Next();
  // The null name of row 2 reads back as an empty variant.
  EXPECT_TRUE(rs->FieldValue("NOME").IsEmpty());
  rs->Next();
  EXPECT_EQ(rs->FieldValue("NOME"), Variant("tres"));
  EXPECT_EQ(rs->FieldValue("VALOR"), Variant(3.5));
}

TEST(VarToData, EmptyAndUnsupportedDataSets) {
  auto* empty = new FakeData({{"A", 3, 0}}, {});
  ComPtr<IInterface> k1(static_cast<IorvData*>(empty));
  // With no rows even the column list is left out: the result is a zero count, or nothing at all
  // without the prefix.
  EXPECT_EQ(Write(DataVariant(empty), Field('R'), true), std::string(4, '\0'));
  EXPECT_EQ(Write(DataVariant(empty), Field('R'), false), "");
  // Bytes (12) and time of day (10) have no letter in a nested value.
  for (auto [name, code] : {std::pair{"RAW", 12}, std::pair{"HORA", 10}}) {
    // One row keeps this apart from the empty case above.
    auto* bad = new FakeData({{name, code, 0}}, {{1}});
    ComPtr<IInterface> k2(static_cast<IorvData*>(bad));
    EXPECT_EQ(MessageOf([&] { Write(DataVariant(bad), Field('R'), true); }),
              std::string("Field type not supported in output of ") + name);
  }
}

TEST(VarToData, RecordsetsBecomeNestedValues) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->LibraryName = "L";
  defs->TypeName = "L.OBJ.ITEM";
  auto* s = defs->AddSymbol("K");
  s->TypeLetter = 'N';
  defs->Rebuild();
  TorvRecordset src;
  src.SetDefinitions(std::move(defs));
  src.AppendRecord({1});
  src.AppendRecord({2});
  auto r = Field('R');
  // The type name is accepted although its case differs from that in the definitions.
  r.RecordType = "l.obj.item";
  std::string with = Write(RecordsetVariant(&src), r, true);
  EXPECT_EQ(static_cast<uint8_t>(with[5]), 19);
  EXPECT_EQ(static_cast<uint8_t>(Write(RecordsetVariant(&src), r, false)[1]), 17);
  // Cutting off the count leaves the second byte at 19, and the loader still takes it.
  auto back = Load(with.substr(4));
  EXPECT_EQ(back->RecordCount(), 2);
  back->Last();
  EXPECT_EQ(back->FieldValue("K"), Variant(2));
}

TEST(VarToData, WriteFieldTakesDataSetsStreamsAndText) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->LibraryName = "L";
  defs->TypeName = "L.OBJ.ROW";
  auto* sub = defs->AddSymbol("SUB");
  sub->TypeLetter = 'R';
  // The nested definition lists CODIGO alone, so the OUTRO column of the source data set is
  // dropped and the nested recordset ends with one field.
  auto nested = std::make_unique<TORVSymbolDefs>();
  nested->TypeName = "L.OBJ.SUB";
  auto* k = nested->AddSymbol("CODIGO");
  k->TypeLetter = 'N';
  nested->Rebuild();
  sub->SetStoredNested(std::move(nested));
  auto* memo = defs->AddSymbol("MEMO");
  memo->TypeLetter = 'A';
  defs->Rebuild();
  TorvRecordset rs;
  rs.SetDefinitions(std::move(defs));

  auto* d = new FakeData({{"CODIGO", 3, 0}, {"OUTRO", 1, 5}}, {{7, "a"}, {8, "b"}});
  ComPtr<IInterface> keep(static_cast<IorvData*>(d));
  // The fields are written between Append and PostAppended, and read back once the record is
  // posted.
  rs.Append();
  rs.WriteField(0, DataVariant(d));
  ComPtr<IInterface> st(static_cast<IStream*>(new TorvStreamAdapter(new TStringStream("do stream"), true)));
  rs.WriteField(1, Variant(st));
  rs.PostAppended();
  rs.First();
  rs.SetKeepLongValues(true);
  EXPECT_EQ(rs.FieldValue("MEMO"), Variant("do stream"));
  auto n = rs.NestedRecordset("SUB");
  ASSERT_EQ(n->RecordCount(), 2);
  EXPECT_EQ(n->FieldCount(), 1);
  n->Last();
  EXPECT_EQ(n->FieldValue("CODIGO"), Variant(8));
  ComPtr<IInterface> other(static_cast<IorvRecordsetObject*>(nullptr));
  EXPECT_EQ(MessageOf([&] { rs.WriteField(0, RecordsetVariant(&rs)); }),
            "Unsupported interface for recordsets in TorvRecordset.WriteField");
}

TEST(VarToData, AppendRecordNamesTheFailingField) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->TypeName = "L.OBJ.ROW";
  defs->AddSymbol("QTD")->TypeLetter = 'N';
  defs->Rebuild();
  TorvRecordset rs;
  rs.SetDefinitions(std::move(defs));
  // The message names the field, the record type and the letter, and the count of 0 shows that the
  // failed record is not kept.
  EXPECT_EQ(MessageOf([&] { rs.AppendRecord({"dez"}); }), "Error trying to write field QTD at L.OBJ.ROW to N");
  EXPECT_EQ(rs.RecordCount(), 0);
}
