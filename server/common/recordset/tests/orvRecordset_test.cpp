// Recordset rows, editing, sharing, the stream format, the tag bag and blob streams.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/temp_folder.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetStorage.h"
#include "server/common/recordset/tests/recordset_query_support.h"
#include "server/common/support/substre.h"

namespace {

using F = TFieldSpec;

// Definitions of a test type with the given fields.
std::unique_ptr<TORVSymbolDefs> MakeDefs(const std::string& Type, const std::vector<F>& Fields) {
  return NewDefs(Fields, Type);
}

// The recordset takes over the definitions, so a test holds one owner. The default type name is
// spelled out in several expected error messages below; changing it here breaks those checks.
std::unique_ptr<TorvRecordset> MakeRs(const std::vector<F>& Fields, const std::string& Type = "TESTLIB.OBJ.T") {
  auto rs = std::make_unique<TorvRecordset>();
  rs->SetDefinitions(MakeDefs(Type, Fields));
  return rs;
}

// Takes ints so that values above 127, such as 0xFF, can be listed without a narrowing error; each
// is cut to one char. Zero bytes survive because the string is built byte by byte and not from a C
// literal.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// Makes a failed comparison of binary data readable. The loop variable must be unsigned: a signed
// 0xFA would shift to a negative index, while here it gives 15 and 10, printed as FA.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Rewinds and reads the whole stream, so the caller's position is lost and a stream with bytes
// ends up at its end. An empty stream skips the read.
std::string StreamBytes(TStream* s) {
  std::string out(static_cast<size_t>(s->Size()), '\0');
  s->SetPosition(0);
  if (!out.empty()) s->ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

// The flags are a mask of rsf values. With rsfTotalLength the result starts with a 4-byte length
// that callers cut off before loading it again.
std::string Saved(TorvRecordset& rs, uint8_t flags) {
  TStringStream s;
  rs.SaveToStream(&s, flags);
  return s.DataString();
}

// Reads the offset half of a row's index entry, counted from the start of the data stream; the
// length half is dropped. Tests use it to see where a row's bytes lie after an edit or delete.
int32_t RowOffset(TorvRecordset& rs, int row) {
  int32_t o, l;
  rs.ReadIndexEntry(row, o, l);
  return o;
}

// Many byte counts below rest on this layout. With D null, a row takes 1 byte for the count of
// flag bytes, 4 flag bytes, 4 for N, 4 for the text length and then the text: 13 plus the length
// of A.
const std::vector<F> kRowExample = {{"N", 'N', 8, 0}, {"D", 'D', 10, 0}, {"A", 'A', 10, 0}};

}  // namespace

// --- row format ----------------------------------------------------------------------

TEST(RecordsetRows, RowExampleBytesFromRowBufferAndAppendRecord) {
  // The first byte says that 4 bytes of null flags follow. 0xFA is 11111010 in binary: bit 1 is
  // set because D is null, bits 0 and 2 are clear for N and A, and the bits past the last field
  // stay set. Then come 7 as four bytes, the text length 2 and the text; D takes no room at all.
  const std::string expected = Bytes({0x04, 0xFA, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'});
  auto a = MakeRs(kRowExample);
  a->Append();
  a->SetFieldValue("N", 7);
  a->SetFieldValue("A", "ab");
  a->PostAppended();
  EXPECT_EQ(Hex(StreamBytes(a->DataStream())), Hex(expected));

  // AppendRecord takes the values in field order without going through the row buffer calls above,
  // and has to give the same bytes.
  auto b = MakeRs(kRowExample);
  b->AppendRecord({7, Variant::Null(), "ab"});
  EXPECT_EQ(Hex(StreamBytes(b->DataStream())), Hex(expected));
  // One index entry is two 4-byte numbers, low byte first: offset 0 and length 15.
  EXPECT_EQ(Hex(StreamBytes(b->IndexStream())), Hex(Bytes({0, 0, 0, 0, 15, 0, 0, 0})));
  b->First();
  EXPECT_EQ(b->FieldValue("N"), Variant(7));
  EXPECT_TRUE(b->FieldValue("D").IsEmpty());
  EXPECT_EQ(b->FieldValue("A"), Variant("ab"));
}

// Room made for a bulk load changes nothing stored, whether the rows come out
// shorter or longer than the first one, fewer or more than announced.
TEST(RecordsetRows, ReservedRowsStoreTheSameBytes) {
  // The count announced to ReserveRows beside the count really appended: equal, exceeded, then not
  // reached.
  struct TCase {
    int32_t reserved, appended;
  };
  for (const TCase c : {TCase{100, 100}, TCase{10, 300}, TCase{500, 3}}) {
    auto plain = MakeRs(kRowExample);
    auto reserved = MakeRs(kRowExample);
    reserved->ReserveRows(c.reserved);
    for (int32_t i = 0; i < c.appended; ++i) {
      // Rows differ in size on purpose. Row 0 has a null date and an empty text, row 1 a date and
      // one character, row 7 a null date and seven characters, so a guess of the room made from
      // the first row is wrong for later ones.
      const std::vector<Variant> row = {i, i % 7 ? Variant(45000.0 + i) : Variant::Null(), std::string(i % 11, 'x')};
      plain->AppendRecord(row);
      reserved->AppendRecord(row);
    }
    EXPECT_EQ(StreamBytes(reserved->DataStream()), StreamBytes(plain->DataStream())) << c.reserved;
    EXPECT_EQ(StreamBytes(reserved->IndexStream()), StreamBytes(plain->IndexStream())) << c.reserved;
    EXPECT_EQ(reserved->RecordCount(), c.appended);
  }
}

// An empty text and no text cannot be told apart once stored: both come back as null. Tests that
// compare texts later therefore go through VarToStr, or append a null for an empty text.
TEST(RecordsetRows, EmptyTextIsStoredAsNull) {
  auto rs = MakeRs(kRowExample);
  rs->Append();
  rs->SetFieldValue("N", 1);
  rs->SetFieldValue("A", "");
  rs->Post();
  rs->First();
  EXPECT_TRUE(rs->IsFieldNull(2));
  EXPECT_TRUE(rs->FieldValue("A").IsEmpty());
}

TEST(RecordsetRows, DateTimeLettersKeepWhatTheyStore) {
  auto rs = MakeRs({{"D", 'D', 10, 0}, {"T", 'T', 10, 0}, {"H", 'H', 10, 0}});
  // The whole part of the value is the day and the fraction is the time of day, so adding the two
  // gives one moment. All three fields get the same value and show which part each letter keeps.
  TDateTime v = TDateTime(EncodeDate(2024, 3, 15).Value + EncodeTime(14, 30, 5, 123).Value);
  rs->AppendRecord({v, v, v});
  rs->First();
  EXPECT_EQ(rs->FieldValue("D").AsDateTime(), EncodeDate(2024, 3, 15));
  EXPECT_EQ(rs->FieldValue("T").AsDateTime(), EncodeTime(14, 30, 5, 123));
  // H goes through a count of milliseconds, so it comes back within rounding and not bit for bit;
  // D and T above are compared exactly.
  EXPECT_NEAR(rs->FieldValue("H").AsDateTime().Value, v.Value, 1e-9);
  const std::string& d = rs->GetFieldData(0);
  // The stored day number is the TDateTime day plus 693594. 2024-03-15 is day 45366, so 738960 is
  // stored; the last check shows the same base from the other side, where 693594 converts to 0.
  int32_t day;
  std::memcpy(&day, d.data(), 4);
  EXPECT_EQ(day, 693594 + static_cast<int32_t>(EncodeDate(2024, 3, 15).Value));
  EXPECT_EQ(TimeStampToDateTime({693594, 0}).Value, 0.0);
}

TEST(RecordsetRows, MissingFieldAndBadIndexMessages) {
  auto rs = MakeRs(kRowExample);
  EXPECT_EQ(MessageOf([&] { rs->FieldValue("X"); }), "N\xE3o existe um campo chamado \"X\" em TESTLIB.OBJ.T");
  // Fields are numbered from 0, so with three fields 3 is the first index out of range.
  EXPECT_EQ(MessageOf([&] { rs->WriteField(3, 1); }),
            "Field index out of bounds (3) in TorvRecordset.WriteField at TESTLIB.OBJ.T");
  // FieldValue and NestedRecordset report an unknown name with different texts, so the two
  // messages can't be merged without changing what callers see.
  EXPECT_EQ(MessageOf([&] { rs->NestedRecordset("X"); }), "Field X not found");
  rs->AppendRecord({1, Variant::Null(), "texto"});
  EXPECT_EQ(MessageOf([&] { rs->NestedRecordset("A"); }), "This field is not of RECORD TYPE");
}

TEST(RecordsetRows, ClearKeepsTheDefinitionsAndForgetsTheOrder) {
  auto rs = MakeRs(kRowExample);
  rs->AppendRecord({2, Variant::Null(), "b"});
  rs->AppendRecord({1, Variant::Null(), "a"});
  rs->Order({"N"}, false);
  ASSERT_EQ(rs->OrderList(), std::vector<std::string>{"N"});
  // Clear drops the rows and the remembered order but not the fields, so new rows can be appended
  // without setting definitions again.
  rs->Clear();
  EXPECT_TRUE(rs->OrderList().empty());
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_EQ(rs->FieldCount(), 3);
}

TEST(RecordsetRows, SizedBinaryAndNestedValuesKeepTheirZeroBytes) {
  // Both fields have a size, yet they treat a zero byte differently: the binary one keeps all four
  // bytes, while the text ends at its first zero and reads back as x. The text field without a
  // size in the round trip further down does keep its zeros.
  auto rs = MakeRs({{"I", 'I', 8, 0}, {"A", 'A', 8, 0}});
  const std::string bin = Bytes({1, 0, 2, 0});
  rs->Append();
  rs->SetFieldValue("I", bin);
  rs->SetFieldValue("A", std::string("x\0y", 3));
  rs->Post();
  // The second row takes the AppendRecord path, so the loop checks that both ways of writing keep
  // the zero bytes.
  rs->AppendRecord({bin, "z"});
  for (int row : {0, 1}) {
    rs->SetRecNo(row);
    EXPECT_EQ(rs->FieldValue("I"), Variant(bin)) << row;
  }
  rs->First();
  EXPECT_EQ(rs->FieldValue("A"), Variant("x"));
}

TEST(RecordsetRows, AFixedSlotOfTheWrongSizeIsWrittenAsNull) {
  auto rs = MakeRs(kRowExample);
  rs->Append();
  rs->SetFieldValue("N", 5);
  // A fixed slot carries no length of its own, so two bytes written there would shift the fields
  // behind it. Posting stores a null instead, and N beside it is unharmed.
  rs->SetFieldBytes(1, "xy");  // present, but not the 8 bytes of a date
  rs->PostAppended();
  rs->First();
  EXPECT_TRUE(rs->IsFieldNull(1));
  EXPECT_EQ(rs->FieldValue("N"), Variant(5));
}

// Definitions of Count numeric fields, read from one block.
std::unique_ptr<TORVSymbolDefs> ManyFields(int Count) {
  // Builds the stored form by hand. The block without fields ends in its 4-byte field count, and
  // what the one-field block has beyond that length is the record of one field. Replacing the
  // count and repeating the record gives Count fields. This holds only while the count is the last
  // thing before the field records.
  TMemoryStream none, one;
  MakeDefs("TESTLIB.OBJ.T", {})->SaveToStream(&none, false, false, 2, true);
  MakeDefs("TESTLIB.OBJ.T", {{"F", 'N', 4, 0}})->SaveToStream(&one, false, false, 2, true);
  std::string head = StreamBytes(&none), rec = StreamBytes(&one).substr(head.size());
  head.resize(head.size() - 4);
  head.append(reinterpret_cast<const char*>(&Count), 4);
  // Every copy is named F, so users of these definitions must reach fields by index and not by
  // name.
  for (int i = 0; i < Count; ++i) head += rec;
  TorvBytesStream s(head);
  auto d = std::make_unique<TORVSymbolDefs>();
  d->LoadFromStream(&s, true, false, 2);
  return d;
}

// The null flags come in groups of 4 bytes and their byte count is kept in the row's first byte.
// 2016 fields need 252 bytes, which fits; 2017 would need 256, which does not fit into one byte.
TEST(RecordsetRows, MoreThan2016FieldsAreRefused) {
  TorvRecordset rs;
  EXPECT_THROW(rs.SetDefinitions(ManyFields(2017)), EorvRecordsetError);
  // The same recordset is used again on purpose: refused definitions must leave it able to take
  // others.
  rs.SetDefinitions(ManyFields(2016));
  ASSERT_EQ(rs.FieldCount(), 2016);
  std::vector<Variant> v(2016, Variant(1));
  v[2015] = 9;
  rs.AppendRecord(v);
  rs.First();
  EXPECT_EQ(rs.FieldValueByIndex(2015), Variant(9));
  EXPECT_EQ(static_cast<uint8_t>(StreamBytes(rs.DataStream())[0]), 252);
}

TEST(RecordsetRows, TBitsBounds) {
  TBits b;
  EXPECT_THROW(b.SetSize(-1), EBitsError);
  EXPECT_THROW(b.GetBit(0), EBitsError);
  // Setting a bit past the end grows the set, while reading past the end throws. Bits that come
  // into being on the way start as true, hence bit 39 below. 41 bits round up to two groups of 32,
  // which is 8 bytes.
  b.SetBit(40, false);
  EXPECT_EQ(b.Size(), 41);
  EXPECT_EQ(b.ByteCount(), 8);
  EXPECT_TRUE(b.GetBit(39));
  EXPECT_FALSE(b.GetBit(40));
  EXPECT_THROW(b.SetBit(-1, true), EBitsError);
}

// --- append, edit, delete ----------------------------------------------------------------

TEST(RecordsetEditing, AppendWithoutValuesAddsNoRow) {
  auto rs = MakeRs(kRowExample);
  rs->Append();
  // Moving off a row that is being appended posts it only if some field was set. The first pass
  // sets none and leaves no row; the second sets N and leaves one.
  rs->Next();
  EXPECT_EQ(rs->RecordCount(), 0);
  rs->Append();
  rs->SetFieldValue("N", 1);
  rs->Next();
  EXPECT_EQ(rs->RecordCount(), 1);
}

TEST(RecordsetEditing, DeleteMovesTheCursor) {
  auto rs = MakeRs(kRowExample);
  for (int i = 0; i < 3; ++i) rs->AppendRecord({i, Variant::Null(), "r" + std::to_string(i)});
  // Deleting the last row puts the cursor on the new last one, from 2 to 1. Deleting any other row
  // keeps the record number, which then names the row that followed, so r1 is current after r0
  // goes.
  rs->Last();
  rs->Delete();
  EXPECT_EQ(rs->RecNo(), 1);
  EXPECT_EQ(rs->FieldValue("A"), Variant("r1"));
  rs->First();
  rs->Delete();
  EXPECT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(rs->FieldValue("A"), Variant("r1"));
  EXPECT_EQ(RowOffset(*rs, 0), 0);  // its bytes moved to the front
  // With the last row gone the cursor is at -1 and the data stream is empty. A further Delete has
  // no row to act on and does nothing, without an error.
  rs->Delete();
  EXPECT_EQ(rs->RecNo(), -1);
  EXPECT_EQ(rs->DataStream()->Size(), 0);
  rs->Delete();
  EXPECT_EQ(rs->RecNo(), -1);
}

// The rows start at 0, 15 and 32 and end at 47. An edit that changes the size of the middle row
// either moves the row behind it or, in append-only mode, leaves that row where it is.
struct EditCase {
  const char* name;
  bool appendOnly;
  const char* newText;
  int32_t row1Offset;  // where the edited middle row ends up
  int32_t row2Offset;  // the row after it
};

class RecordsetEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(RecordsetEdit, PostEditOfTheMiddleRow) {
  const auto& c = GetParam();
  auto rs = MakeRs(kRowExample);
  rs->SetAppendOnly(c.appendOnly);
  // Rows of 15, 17 and 15 bytes.
  rs->AppendRecord({1, Variant::Null(), "ab"});
  rs->AppendRecord({2, Variant::Null(), "abcd"});
  rs->AppendRecord({3, Variant::Null(), "ef"});
  rs->SetRecNo(1);
  rs->SetFieldValue("A", c.newText);
  rs->Post();
  EXPECT_EQ(RowOffset(*rs, 0), 0);
  EXPECT_EQ(RowOffset(*rs, 1), c.row1Offset);
  EXPECT_EQ(RowOffset(*rs, 2), c.row2Offset);
  std::vector<std::string> got;
  // Reads go through the index, so the edited row is still second even in the case where its bytes
  // now lie after the third row's.
  for (rs->First(); !rs->Eof(); rs->Next()) got.push_back(rs->FieldValue("A").AsString());
  EXPECT_EQ(got, (std::vector<std::string>{"ab", c.newText, "ef"}));
}

// A text of 1 makes the row 14 bytes, so the next moves to 15 + 14 = 29; a text of 8 makes it 21
// and the next moves to 36. In append-only mode the next row stays at 32: a shorter row is written
// over its old place, a longer one goes to the end of the data at 47.
INSTANTIATE_TEST_SUITE_P(Cases, RecordsetEdit,
                         ::testing::Values(EditCase{"Shorter", false, "x", 15, 29},
                                           EditCase{"Longer", false, "abcdefgh", 15, 36},
                                           EditCase{"SameSize", false, "wxyz", 15, 32},
                                           EditCase{"AppendOnlyShorter", true, "x", 15, 32},
                                           EditCase{"AppendOnlyLonger", true, "abcdefgh", 47, 32}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RecordsetEditing, AppendOnlyDeleteTouchesOnlyTheIndex) {
  auto rs = MakeRs(kRowExample);
  rs->SetAppendOnly(true);
  rs->AppendRecord({1, Variant::Null(), "ab"});
  rs->AppendRecord({2, Variant::Null(), "cd"});
  rs->First();
  rs->Delete();
  // Both 15-byte rows are still in the data stream. Only the first index entry is gone, so record
  // 0 now points at offset 15.
  EXPECT_EQ(rs->DataStream()->Size(), 30);
  EXPECT_EQ(RowOffset(*rs, 0), 15);
  EXPECT_EQ(rs->FieldValue("N"), Variant(2));
}

TEST(RecordsetEditing, PostWhileAppendingWritesTheNewRow) {
  auto rs = MakeRs(kRowExample);
  rs->AppendRecord({1, Variant::Null(), "ab"});
  // The cursor stands on a stored row when Append starts. Post has to write a new row and not
  // treat the values as an edit of row 0.
  rs->First();
  rs->Append();
  rs->SetFieldValue("N", 2);
  rs->Post();
  EXPECT_EQ(rs->RecordCount(), 2);
  rs->First();
  EXPECT_EQ(rs->FieldValue("N"), Variant(1));
}

TEST(RecordsetEditing, WritingAReadOnlyRecordsetFails) {
  auto src = MakeRs(kRowExample);
  src->AppendRecord({1, Variant::Null(), "ab"});
  TStringStream s;
  src->SaveToStream(&s, rsfDefinitions);
  s.SetPosition(0);
  TorvRecordset ro;
  ro.OpenReadOnly(&s);
  ro.First();
  // Setting a value only touches the row buffer, so it is allowed here; the refusal comes when
  // Post would write the row to storage.
  ro.SetFieldValue("N", 9);
  EXPECT_EQ(MessageOf([&] { ro.Post(); }), "Can not write to a ReadOnly recordset");
  EXPECT_EQ(MessageOf([&] { ro.Delete(); }), "Can not write to a ReadOnly recordset");
  EXPECT_EQ(MessageOf([&] { ro.AppendRecord({1, 2, "x"}); }), "Can not write to a ReadOnly recordset");
  EXPECT_ANY_THROW(ro.LoadFromString(Saved(*src, 0)));
  EXPECT_EQ(s.DataString(), Saved(*src, rsfDefinitions));  // the source is untouched
}

// --- sharing ------------------------------------------------------------------------------

TEST(RecordsetSharing, DependentKeepsItsRowsWhenTheSourceChanges) {
  auto src = MakeRs(kRowExample);
  for (int i = 0; i < 3; ++i) src->AppendRecord({i, Variant::Null(), "r" + std::to_string(i)});
  TorvRecordset dep;
  // The dependent reads the source's storage and does not start with a copy. It has to get the old
  // rows for itself before the source's first change, and keep its own record number while that
  // happens.
  dep.Assign(src.get(), true, true);
  dep.SetRecNo(2);
  src->First();
  src->Delete();
  src->AppendRecord({9, Variant::Null(), "new"});
  EXPECT_EQ(dep.RecordCount(), 3);
  EXPECT_EQ(dep.RecNo(), 2);
  std::vector<std::string> got;
  for (dep.First(); !dep.Eof(); dep.Next()) got.push_back(dep.FieldValue("A").AsString());
  EXPECT_EQ(got, (std::vector<std::string>{"r0", "r1", "r2"}));
}

TEST(RecordsetSharing, ADependentThatWritesDoesNotTouchTheSource) {
  auto src = MakeRs(kRowExample);
  src->AppendRecord({1, Variant::Null(), "a"});
  const std::string before = Saved(*src, rsfDefinitions);
  {
    TorvRecordset dep;
    dep.Assign(src.get(), true, true);
    // The first write by the dependent must part it from the shared storage. Otherwise the new
    // row, and even more so Clear, would reach the source's rows.
    dep.AppendRecord({2, Variant::Null(), "b"});
    dep.Clear();
  }
  src->AppendRecord({3, Variant::Null(), "c"});
  src->SetRecNo(0);
  EXPECT_EQ(src->FieldValue("A"), Variant("a"));
  src->SetRecNo(1);
  EXPECT_EQ(src->FieldValue("A"), Variant("c"));
  // The source has grown by exactly its own new row: 13 bytes plus the one character of c makes
  // 14, and its index entry takes 8. Anything left over from the dependent would show in this sum.
  EXPECT_EQ(before.size() + 14 + 8, Saved(*src, rsfDefinitions).size());
}

TEST(RecordsetSharing, GetTakesOverTheStorage) {
  auto src = MakeRs(kRowExample);
  src->AppendRecord({1, Variant::Null(), "a"});
  TorvRecordset rs;
  // Get moves the storage and the definitions instead of sharing them. The source is left without
  // rows or definitions, and is refused when given to Get again in that state.
  rs.Get(src.get());
  EXPECT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(rs.FieldValue("A"), Variant("a"));
  EXPECT_EQ(src->RecordCount(), 0);
  EXPECT_EQ(src->Definitions(), nullptr);
  EXPECT_EQ(MessageOf([&] { rs.Get(src.get()); }), "Invalid source in TorvRecordset.Get");
}

// --- stream format --------------------------------------------------------------------------

TEST(RecordsetStream, EmptyRecordsetIs18Bytes) {
  TorvRecordset rs;
  // Byte 0 is the version and byte 1 the flags; the tags come next. The last eight bytes are the
  // lengths of the data and the index, both 0 here.
  EXPECT_EQ(Hex(Saved(rs, 0)), Hex(Bytes({1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
}

// Every letter, with values that test its edges.
const std::vector<F> kAllLetters = {
    {"AUTO", '+', 8, 0}, {"INT", 'N', 8, 0},  {"NUM", 'N', 15, 2}, {"TXT", 'A', 20, 0}, {"MEMO", 'A', 0, 0},
    {"FLAG", 'B', 0, 0}, {"DAY", 'D', 10, 0}, {"TOD", 'T', 10, 0}, {"STAMP", 'H', 10, 0}, {"MONEY", 'M', 15, 4},
    {"BIN", 'I', 6, 0},  {"BLOB", 'I', 0, 0}, {"SUB", 'R', 0, 0},  {"SUBS", 'R', 200, 0}};

std::string NestedValue(uint8_t Flags) {
  // Builds a recordset to be stored as a value inside another one. Its tag, its text with a zero
  // inside and its null each show up in ExpectAllLetters if the nested bytes get cut or shifted.
  auto sub = MakeRs({{"K", 'N', 8, 0}, {"V", 'A', 0, 0}}, "TESTLIB.OBJ.SUB");
  sub->Tags().Add("ORIGEM", "teste");
  sub->AppendRecord({1, std::string("um\0dois", 7)});
  sub->AppendRecord({2, Variant::Null()});
  // With a length first, that length is the value's own length prefix.
  std::string s = Saved(*sub, Flags | rsfDefinitions);
  return Flags & rsfTotalLength ? s.substr(4) : s;
}

// Writes three rows: one with edge values, one all null, and one made through Append with only two
// fields set. ExpectAllLetters walks them in this order, so the two functions have to change
// together.
void FillAllLetters(TorvRecordset& rs, const std::string& Nested) {
  TDateTime stamp(EncodeDate(2023, 12, 31).Value + EncodeTime(23, 59, 59, 999).Value);
  rs.AppendRecord({-5, INT32_MIN, 1234.5, "texto \xE7\xE3o", std::string("memo\0x", 6), true, EncodeDate(1, 1, 1),
                   EncodeTime(0, 0, 0, 1), stamp, Currency::FromRaw(-123456789), Bytes({0, 1, 0, 255}),
                   std::string("\0\0blob", 6), Nested, Nested});
  rs.AppendRecord(std::vector<Variant>(kAllLetters.size(), Variant::Null()));
  rs.Append();
  // A stored false has to stay different from a null; the untouched fields of this row supply the
  // nulls.
  rs.SetFieldValue("FLAG", false);
  rs.SetFieldValue("INT", 7);
  rs.PostAppended();
}

// Called on the recordset as built, as loaded and as opened in place, so one set of checks covers
// all three. It switches KeepLongValues on and leaves it on; a caller that needs it off must reset
// it.
void ExpectAllLetters(TorvRecordset& rs, const std::string& Nested) {
  ASSERT_EQ(rs.RecordCount(), 3);
  // Without this, fields of no fixed size, such as MEMO and BLOB, would read as empty values.
  rs.SetKeepLongValues(true);
  rs.First();
  EXPECT_EQ(rs.FieldValue("AUTO"), Variant(-5));
  EXPECT_EQ(rs.FieldValue("INT"), Variant(INT32_MIN));
  EXPECT_EQ(rs.FieldValue("NUM"), Variant(1234.5));
  EXPECT_EQ(rs.FieldValue("TXT"), Variant("texto \xE7\xE3o"));
  EXPECT_EQ(rs.FieldValue("MEMO"), Variant(std::string("memo\0x", 6)));
  EXPECT_EQ(rs.FieldValue("FLAG"), Variant(true));
  // Day one of year 1 is day -693593, stored as 1: the low end of the dates, where a wrong base
  // would show at once.
  EXPECT_EQ(rs.FieldValue("DAY").AsDateTime(), EncodeDate(1, 1, 1));
  EXPECT_EQ(rs.FieldValue("TOD").AsDateTime(), EncodeTime(0, 0, 0, 1));
  TDateTime stamp(EncodeDate(2023, 12, 31).Value + EncodeTime(23, 59, 59, 999).Value);
  EXPECT_NEAR(rs.FieldValue("STAMP").AsDateTime().Value, stamp.Value, 1e-9);
  EXPECT_EQ(rs.FieldValue("MONEY"), Variant(Currency::FromRaw(-123456789)));
  EXPECT_EQ(rs.FieldValue("BIN"), Variant(Bytes({0, 1, 0, 255})));
  EXPECT_EQ(rs.FieldValue("BLOB"), Variant(std::string("\0\0blob", 6)));
  EXPECT_EQ(rs.FieldValue("SUB"), Variant(Nested));
  EXPECT_EQ(rs.FieldValue("SUBS"), Variant(Nested));
  for (const char* name : {"SUB", "SUBS"}) {
    auto sub = rs.NestedRecordset(name);
    ASSERT_EQ(sub->RecordCount(), 2) << name;
    sub->First();
    EXPECT_EQ(sub->FieldValue("V"), Variant(std::string("um\0dois", 7)));
    // The tag was added in capitals and is asked for in small letters, since tag names are
    // compared without regard to case.
    EXPECT_EQ(sub->Tags().TagValue("origem"), "teste");
    sub->Next();
    EXPECT_EQ(sub->FieldValue("K"), Variant(2));
    EXPECT_TRUE(sub->FieldValue("V").IsEmpty());
  }
  rs.Next();
  for (int i = 0; i < rs.FieldCount(); ++i) EXPECT_TRUE(rs.IsFieldNull(i)) << i;
  rs.Next();
  EXPECT_EQ(rs.FieldValue("FLAG"), Variant(false));
  EXPECT_EQ(rs.FieldValue("INT"), Variant(7));
  EXPECT_TRUE(rs.FieldValue("TXT").IsEmpty());
}

class RecordsetRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RecordsetRoundTrip, EveryLetterAndANestedRecordset) {
  const uint8_t flags = static_cast<uint8_t>(GetParam());
  const std::string nested = NestedValue(flags);
  auto rs = MakeRs(kAllLetters);
  rs->Tags().Add("K", "v");
  FillAllLetters(*rs, nested);
  // Checked before anything is saved, so that a failure further down can be put down to the stream
  // and not to the way the rows were written.
  ExpectAllLetters(*rs, nested);
  const std::string saved = Saved(*rs, flags | rsfDefinitions);
  const bool lengthFirst = flags & rsfTotalLength;
  if (lengthFirst) {
    int32_t total;
    std::memcpy(&total, saved.data(), 4);
    // The leading length counts what follows it and not its own 4 bytes. It is cut off below
    // because the loads in this test start at the version byte.
    EXPECT_EQ(total, static_cast<int32_t>(saved.size()) - 4);
  }
  const std::string body = lengthFirst ? saved.substr(4) : saved;

  TorvRecordset loaded;
  TorvBytesStream in(body);
  loaded.LoadFromStream(&in, false);
  // The load must use up exactly the recordset's bytes, or whatever follows in a longer stream
  // would be read from the wrong place.
  EXPECT_EQ(in.Position(), in.Size());
  EXPECT_EQ(loaded.StoredFlags(), flags | rsfDefinitions);
  EXPECT_EQ(loaded.Tags().TagValue("k"), "v");
  ExpectAllLetters(loaded, nested);

  TorvBytesStream in2(body);
  TorvRecordset ro;
  ro.OpenReadOnly(&in2);
  EXPECT_TRUE(ro.ReadOnly());
  ExpectAllLetters(ro, nested);
  // Long values not held in memory are reached through blob streams.
  ro.SetKeepLongValues(false);
  ro.First();
  EXPECT_TRUE(ro.FieldValue("MEMO").IsEmpty());
  EXPECT_EQ(StreamBytes(ro.GetBlobStream("SUB", false).get()), nested);
}

INSTANTIATE_TEST_SUITE_P(Flags, RecordsetRoundTrip, ::testing::Values(0x00, 0x02, 0x04, 0x10, 0x12, 0x40, 0x80, 0xD4),
                         [](const auto& i) { return "Flags" + std::to_string(i.param); });

TEST(RecordsetStream, NestedValueWithoutDefinitionsTakesTheFieldsNestedDefinitions) {
  auto rs = MakeRs({{"SUB", 'R', 0, 0}});
  // The nested value saved below carries no definitions of its own, so its bytes only make sense
  // with those attached to the field. Their field list must match the one the nested rows were
  // written with.
  rs->FieldDef(0)->SetStoredNested(MakeDefs("TESTLIB.OBJ.SUB", {{"K", 'N', 8, 0}, {"V", 'A', 0, 0}}));
  auto sub = MakeRs({{"K", 'N', 8, 0}, {"V", 'A', 0, 0}}, "TESTLIB.OBJ.SUB");
  sub->AppendRecord({5, "cinco"});
  rs->AppendRecord({sub->SaveToString()});
  rs->First();
  auto got = rs->NestedRecordset("SUB");
  ASSERT_EQ(got->RecordCount(), 1);
  EXPECT_EQ(got->FieldValue("V"), Variant("cinco"));
}

TEST(RecordsetStream, FlagsZeroKeepsTheStoredFlagsThatDescribeTheRecordset) {
  // Each pair is the flags of the first save and the flags byte after a load and a save with 0.
  // 0x03 and 0x25 both come back as 0x01: bits 0x02, 0x04 and 0x20 hold for one save only, while
  // 0x01, 0x10, 0x40 and 0x80 stay with the recordset.
  for (auto [in, out] : std::vector<std::pair<int, int>>{{0x41, 0x41}, {0x03, 0x01}, {0x91, 0x91}, {0x25, 0x01}}) {
    auto rs = MakeRs(kRowExample);
    rs->AppendRecord({1, Variant::Null(), "a"});
    std::string s = Saved(*rs, static_cast<uint8_t>(in));
    // Loading starts at the version byte, so a leading total length has to go first.
    if (in & rsfTotalLength) s = s.substr(4);
    TorvRecordset loaded;
    TorvBytesStream bs(s);
    loaded.LoadFromStream(&bs, false);
    std::string again = Saved(loaded, 0);
    EXPECT_EQ(static_cast<uint8_t>(again[1]), out) << in;
  }
}

TEST(RecordsetStream, RowsLeftOut) {
  auto rs = MakeRs(kRowExample);
  rs->AppendRecord({1, Variant::Null(), "a"});
  std::string s = Saved(*rs, rsfDefinitions | rsfNoRows);
  // The lengths of the data and the index are still written, as zeros, so a reader finds the usual
  // layout with no rows in it.
  EXPECT_EQ(s.substr(s.size() - 8), std::string(8, '\0'));
  TorvRecordset loaded;
  TorvBytesStream bs(s);
  loaded.LoadFromStream(&bs, false);
  EXPECT_EQ(loaded.RecordCount(), 0);
  EXPECT_EQ(loaded.FieldCount(), 3);
}

TEST(RecordsetStream, VersionAboveOne) {
  std::string s = Bytes({2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  TorvRecordset rs;
  TorvBytesStream a(s);
  // Only loading checks the version. Opening the same bytes in place accepts them, so the two ways
  // of reading are not equally strict.
  EXPECT_EQ(MessageOf([&] { rs.LoadFromStream(&a, false); }), "Unsupported recordset version");
  TorvBytesStream b(s);
  rs.OpenReadOnly(&b);
  EXPECT_EQ(rs.RecordCount(), 0);
}

TEST(RecordsetStream, OpenReadOnlyLeavesTheStreamAfterTheRecordset) {
  auto a = MakeRs(kRowExample);
  a->AppendRecord({1, Variant::Null(), "first"});
  auto b = MakeRs(kRowExample, "TESTLIB.OBJ.OTHER");
  b->AppendRecord({2, Variant::Null(), "second"});
  b->AppendRecord({3, Variant::Null(), "third"});
  TStringStream s;
  a->SaveToStream(&s, rsfDefinitions);
  // Where the first recordset ends is where the second begins. Opening in place copies no rows,
  // yet it must step over them so that the next reader starts here.
  const int64_t second = s.Position();
  b->SaveToStream(&s, rsfDefinitions);
  s.SetPosition(0);
  TorvRecordset r1, r2;
  r1.OpenReadOnly(&s);
  EXPECT_EQ(s.Position(), second);
  r2.OpenReadOnly(&s);
  // The first recordset is read only after the second was opened on the same stream, so its reads
  // may not depend on where that stream's position was left.
  EXPECT_EQ(r1.RecordCount(), 1);
  EXPECT_EQ(r1.FieldValue("A"), Variant("first"));
  EXPECT_EQ(r2.RecordCount(), 2);
  EXPECT_EQ(r2.StructureName(), "TESTLIB.OBJ.OTHER");
  r2.Last();
  EXPECT_EQ(r2.FieldValue("A"), Variant("third"));
}

TEST(RecordsetStream, SaveToStringCarriesNoDefinitions) {
  auto rs = MakeRs(kRowExample);
  rs->AppendRecord({1, Variant::Null(), "a"});
  std::string withDefs = Saved(*rs, rsfDefinitions | rsfTotalLength);
  TorvRecordset loaded;
  TorvBytesStream bs(std::string_view(withDefs).substr(4));
  loaded.LoadFromStream(&bs, false);
  std::string text = loaded.SaveToString();
  // The recordset was loaded from a stream with definitions, but SaveToString still writes flags
  // of 0. The receiver below therefore needs its own definitions before LoadFromString.
  EXPECT_EQ(static_cast<uint8_t>(text[1]), 0);
  auto again = MakeRs(kRowExample);
  again->LoadFromString(text);
  EXPECT_EQ(again->RecordCount(), 1);
  EXPECT_EQ(again->FieldValue("A"), Variant("a"));
  std::string full;
  loaded.SaveToStringWithDefinitions(full);
  EXPECT_EQ(static_cast<uint8_t>(full[1]), 0x11);
}

TEST(RecordsetStream, DamagedStreamsFailWithoutHugeAllocations) {
  auto rs = MakeRs(kRowExample);
  rs->AppendRecord({1, Variant::Null(), "abc"});
  const std::string good = Saved(*rs, rsfDefinitions);
  // Cuts the stream at each length from 0 to one byte short. Every cut must raise an error,
  // whichever part it falls in, and none may pass for a smaller recordset.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    TorvRecordset r;
    TorvBytesStream bs(std::string_view(good).substr(0, cut));
    EXPECT_ANY_THROW(r.LoadFromStream(&bs, false)) << cut;
  }
  // A data block claiming 2 GB.
  std::string bad = Bytes({1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});
  TorvRecordset r;
  TorvBytesStream bs(bad);
  EXPECT_EQ(MessageOf([&] { r.LoadFromStream(&bs, false); }), "Stream copy error at orvStreams.CopyStreams");
  // An index entry pointing past the data.
  TStringStream s;
  TorvRecordset r2;
  r2.SetDefinitions(MakeDefs("TESTLIB.OBJ.T", kRowExample));
  // No data, and 8 bytes of index: one entry with offset 100 and length 15. Loading does not check
  // entries against the data, so the count is 1 and the error comes with the first read of the
  // row.
  std::string idx = Bytes({1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 100, 0, 0, 0, 15, 0, 0, 0});
  TorvBytesStream bi(idx);
  r2.LoadFromStream(&bi, false);
  EXPECT_EQ(r2.RecordCount(), 1);
  EXPECT_EQ(MessageOf([&] { r2.FieldValue("N"); }), "EOF error trying to read a TESTLIB.OBJ.T recordset");
}

TEST(RecordsetStream, TagBagNamesAreUniqueWithoutRegardToCase) {
  TStringStream s;
  TorvStream t(&s, false);
  // Written by hand so that the stream can hold the same name twice. On loading, the first of two
  // equal names wins, which leaves 2 of the 3 entries, and they are kept in order of name, so a
  // comes before Key.
  t.WriteInteger(3);
  for (auto [n, v] : std::vector<std::pair<const char*, const char*>>{{"Key", "first"}, {"KEY", "second"}, {"a", "x"}}) {
    t.WriteString(n);
    t.WriteDataString(v);
  }
  s.SetPosition(0);
  TorvTagBag bag;
  bag.LoadFromStream(&s);
  ASSERT_EQ(bag.Count(), 2);
  EXPECT_EQ(bag.Name(0), "a");
  EXPECT_EQ(bag.TagValue("key"), "first");
  TStringStream out;
  bag.SaveToStream(&out);
  // The saved form is the count, then for each tag the name and the value, each with its 4-byte
  // length in front. Key keeps the spelling it came with.
  EXPECT_EQ(Hex(out.DataString()), Hex(Bytes({2, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 'x', 3, 0, 0, 0, 'K', 'e', 'y', 5,
                                               0, 0, 0, 'f', 'i', 'r', 's', 't'})));
}

// --- file names in the stream --------------------------------------------------------------

TEST(RecordsetStream, FileNamesHandOverRowsWithinTheProcess) {
  auto rs = MakeRs(kRowExample);
  rs->AppendRecord({1, Variant::Null(), "por arquivo"});
  std::string s = Saved(*rs, rsfDefinitions | rsfFileNames);
  TorvBytesStream bs(s);
  bs.SetPosition(static_cast<int64_t>(s.size()));
  // The data file name follows the definitions; find it by its folder.
  size_t at = s.find(TempFolder());
  ASSERT_NE(at, std::string::npos);
  uint16_t len;
  // A name is stored as a 2-byte length and its characters, so the length sits just before the
  // place where the folder was found.
  std::memcpy(&len, s.data() + at - 2, 2);
  std::string dataName = s.substr(at, len);
  EXPECT_EQ(access(dataName.c_str(), F_OK), 0);
  struct stat st {};
  ASSERT_EQ(stat(dataName.c_str(), &st), 0);
  // The rows lie in a folder that other users may reach, so the file may be read and written by
  // its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TorvRecordset loaded;
  TorvBytesStream in(s);
  loaded.LoadFromStream(&in, false);
  EXPECT_EQ(loaded.FieldValue("A"), Variant("por arquivo"));
  EXPECT_NE(access(dataName.c_str(), F_OK), 0);  // the copy went once opened
  // A second reader of the same stream finds nothing to open.
  TorvRecordset again;
  TorvBytesStream in2(s);
  // The first load took the files out of the folder, so a stream with file names can be read once
  // only.
  EXPECT_THROW(again.LoadFromStream(&in2, false), EFOpenError);
}

// A stream naming Name as both its data and index file.
std::string StreamNaming(const std::string& Name) {
  // Version 1, the flags byte 0x08 for a stream with file names, and an empty tag part. Two names
  // follow where the lengths and bytes of the data and index would otherwise stand.
  std::string s = Bytes({1, 0x08, 4, 0, 0, 0, 0, 0, 0, 0});
  for (int k = 0; k < 2; ++k) {
    uint16_t n = static_cast<uint16_t>(Name.size());
    s.append(reinterpret_cast<const char*>(&n), 2);
    s += Name;
  }
  return s;
}

TEST(RecordsetStream, FileNamesOutsideTheUsersOwnFilesAreNeverOpenedOrRemoved) {
  const std::string folder = TempFolder();
  const std::string tag = RandomNameSuffix(8);
  const std::string outside = std::string(ORV_BINARY_DIR) + "/rs-outside-file-" + tag;
  { std::ofstream(outside) << "keep"; }
  const std::string sub = folder + "sub-" + tag;
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  { std::ofstream(sub + "/inner") << "keep"; }
  const std::string link = folder + "link-" + tag;
  // The link itself lies in the folder but leads outside it, so a check of the name alone would
  // let it through.
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  const std::string fifo = folder + "fifo-" + tag;
  // Opening a fifo for reading waits until a writer comes. A reader that opened it the plain way
  // would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> refused = {outside, sub, sub + "/inner", link, fifo, folder + "../x", "/etc/passwd", ""};
  std::string foreign;
  if (::geteuid() == 0) {  // only root can give a file in the folder to another user
    foreign = folder + "foreign-" + tag;
    { std::ofstream(foreign) << "keep"; }
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    refused.push_back(foreign);
  }
  for (const std::string& name : refused) {
    std::string s = StreamNaming(name);
    // A new recordset for each name, so nothing left from one refused stream can affect the next.
    TorvRecordset rs;
    TorvBytesStream bs(s);
    EXPECT_THROW(rs.LoadFromStream(&bs, false), EFOpenError) << name;
    TorvBytesStream bs2(s);
    EXPECT_THROW(rs.OpenReadOnly(&bs2), EFOpenError) << name;
  }
  // A reader removes the files it takes, so a refusal has to leave these in place. The foreign
  // name is empty when the test does not run as root, hence the check.
  for (const std::string& name : {outside, sub + "/inner", link, fifo, foreign}) {
    if (!name.empty()) {
      EXPECT_EQ(::access(name.c_str(), F_OK), 0) << name;
    }
  }
  // The file inside the subfolder has to go before rmdir, which only removes an empty directory.
  for (const std::string& name : {sub + "/inner", link, fifo, foreign, outside})
    if (!name.empty()) ::unlink(name.c_str());
  ::rmdir(sub.c_str());
}

// Another process of the user may have written the files: any regular file of
// the user in the folder is taken, and leaves the folder once open.
TEST(RecordsetStream, FileNamesOfTheUsersOwnFilesAreTakenOver) {
  auto rs = MakeRs(kRowExample);
  rs->AppendRecord({5, Variant::Null(), "ab"});
  const std::string folder = TempFolder();
  std::string s = Saved(*rs, rsfDefinitions | rsfFileNames);
  // The same rows under names a plain program of the user wrote.
  const size_t first = s.find(folder), second = s.find(folder, first + 1);
  ASSERT_NE(second, std::string::npos);
  // Between the two names lie the 2 length bytes of the second one, so the first ends 2 bytes
  // before the second begins. The second runs to the end of the stream, because nothing is written
  // after it.
  const std::string names[2] = {s.substr(first, second - 2 - first), s.substr(second)};
  // Keeps everything up to the length of the first name; the loop adds both names again with new
  // lengths.
  std::string renamed = s.substr(0, first - 2);
  std::vector<std::string> written;
  for (const std::string& name : names) {
    std::ifstream f(name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ::unlink(name.c_str());
    written.push_back(folder + "written-elsewhere-" + RandomNameSuffix(8));
    std::ofstream(written.back(), std::ios::binary) << bytes;
    uint16_t n = static_cast<uint16_t>(written.back().size());
    renamed.append(reinterpret_cast<const char*>(&n), 2);
    renamed += written.back();
  }
  TorvRecordset loaded;
  TorvBytesStream in(renamed);
  loaded.LoadFromStream(&in, false);
  ASSERT_EQ(loaded.RecordCount(), 1);
  loaded.First();
  EXPECT_EQ(loaded.FieldValue("N"), Variant(5));
  EXPECT_EQ(loaded.FieldValue("A"), Variant("ab"));
  for (const std::string& name : written) EXPECT_NE(::access(name.c_str(), F_OK), 0) << name;
}

// The writer half of the two-process hand-over below: runs only when started
// by it, with the file to write the stream to.
TEST(RecordsetHandOverWriter, WritesAStreamWithFileNames) {
  // The variable is set only by the test that starts this one in a child process. In an ordinary
  // run it is absent and the test skips itself.
  const char* out = std::getenv("ORV_HANDOVER_OUT");
  if (!out) GTEST_SKIP() << "started by FileNamesHandOverRowsToAnotherProcess only";
  auto rs = MakeRs(kRowExample);
  for (int i = 0; i < 3; ++i) rs->AppendRecord({i, Variant::Null(), "linha " + std::to_string(i)});
  // The unnamed file stream is closed at the end of this statement, so the bytes are on disk
  // before the process ends. The row files have to outlive both the recordset and the process.
  std::ofstream(out, std::ios::binary) << Saved(*rs, rsfDefinitions | rsfFileNames);
}

TEST(RecordsetStream, FileNamesHandOverRowsToAnotherProcess) {
  const std::string out = std::string(ORV_BINARY_DIR) + "/handover-" + RandomNameSuffix(8);
  // A std::string and not a literal, since the child's argument and environment lists take
  // pointers to writable text. Both strings must live until posix_spawn returns.
  std::string env = "ORV_HANDOVER_OUT=" + out;
  std::string filter = "--gtest_filter=RecordsetHandOverWriter.*";
  char* argv[] = {const_cast<char*>("writer"), filter.data(), nullptr};
  std::vector<char*> envp;
  // The child gets this process's whole environment plus one more entry. The list holds borrowed
  // pointers and has to end in a null pointer.
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(env.data());
  envp.push_back(nullptr);
  pid_t kid;
  // Runs this same test program again; the filter narrows it to the writer test.
  ASSERT_EQ(posix_spawn(&kid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(kid, &status, 0), kid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The writer has ended; its files wait in the folder for this reader.
  std::ifstream f(out, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ::unlink(out.c_str());
  // A skipped writer also ends with exit code 0, so the check of the status alone would not notice
  // that nothing was written.
  ASSERT_FALSE(s.empty());
  TorvRecordset loaded;
  TorvBytesStream in(s);
  loaded.LoadFromStream(&in, false);
  ASSERT_EQ(loaded.RecordCount(), 3);
  loaded.SetRecNo(2);
  EXPECT_EQ(loaded.FieldValue("A"), Variant("linha 2"));
  // Taken: a second reader finds nothing.
  TorvRecordset again;
  TorvBytesStream in2(s);
  EXPECT_THROW(again.LoadFromStream(&in2, false), EFOpenError);
}

TEST(RecordsetStream, NamedStorageFilesAreHandedOverByTheirOwnNames) {
  const std::string stem = TempFolder() + "named-rs-" + RandomNameSuffix(8);
  const std::string name = stem + ".dat";
  {
    TorvRecordset rs(name, "", 0, false);
    rs.SetDefinitions(MakeDefs("TESTLIB.OBJ.T", kRowExample));
    rs.AppendRecord({4, Variant::Null(), "nomeado"});
    // The index file takes its name from the data file, with the extension replaced.
    EXPECT_EQ(access((stem + ".fdx").c_str(), F_OK), 0);
    // Storage that already has a file name is handed over under that name, without a copy. A
    // reader may open it but must not remove it, unlike the files made just for a stream.
    std::string s = Saved(rs, rsfDefinitions | rsfFileNames);
    EXPECT_NE(s.find(name), std::string::npos);
    TorvRecordset reader;
    TorvBytesStream bs(s);
    reader.LoadFromStream(&bs, false);
    EXPECT_EQ(reader.FieldValue("A"), Variant("nomeado"));
    EXPECT_EQ(access(name.c_str(), F_OK), 0);  // live storage stays while its owner lives
  }
  EXPECT_NE(access(name.c_str(), F_OK), 0);
}

// --- the loaded row ------------------------------------------------------------------------
// A loaded row's values are read where the row's bytes lie until first asked
// for: they must stay right when those bytes change or move under the row.

TEST(RecordsetLoadedRow, PostingWritesTheFieldsThatWereNeverRead) {
  auto rs = MakeRs(kRowExample);
  rs->AppendRecord({1, Variant::Null(), "ab"});
  rs->AppendRecord({2, 45000.0, "abcd"});
  rs->AppendRecord({3, Variant::Null(), "ef"});
  rs->First();
  EXPECT_EQ(rs->FieldValue("A"), Variant("ab"));  // the row buffer holds row 0's text
  rs->SetRecNo(1);
  // Only N is set, and A and D of this row have not been read yet. Post must fetch them from the
  // stored row first; taking what the buffer still holds from row 0 would write ab in place of
  // abcd.
  rs->SetFieldValue("N", 7);
  rs->Post();
  for (int pass = 0; pass < 2; ++pass) {  // the row as posted, then as read back
    EXPECT_EQ(rs->FieldValue("A"), Variant("abcd"));
    EXPECT_EQ(rs->FieldValue("D").AsFloat(), 45000.0);
    EXPECT_EQ(rs->FieldValue("N"), Variant(7));
    rs->First();
    rs->SetRecNo(1);
  }
}

TEST(RecordsetLoadedRow, ADependentsCurrentRowSurvivesTheSourcesWrites) {
  auto src = MakeRs(kRowExample);
  for (int i = 0; i < 3; ++i) src->AppendRecord({i, Variant::Null(), "r" + std::to_string(i)});
  TorvRecordset dep;
  dep.Assign(src.get(), true, true);
  dep.SetRecNo(2);
  // Reading N loads the row but leaves A unread. The source then deletes and grows, so the later
  // read of A must not go to the place where the row's bytes used to be.
  EXPECT_EQ(dep.FieldValue("N"), Variant(2));
  src->First();
  src->Delete();
  for (int i = 0; i < 2000; ++i) src->AppendRecord({i, Variant::Null(), std::string(40, 'x')});  // grows and moves the memory
  EXPECT_EQ(dep.FieldValue("A"), Variant("r2"));  // same row, never moved to
}

// The one-pass read of a stored row gives, field for field, what the reads of
// a loaded row give: on the recordset's own storage and on a memory stream,
// long values kept or not; and leaves to those reads the rows it cannot
// answer for (a loaded row, a row being appended, calculated fields).
TEST(RecordsetLoadedRow, StoredFieldsOfARowAreWhatTheFieldReadsGive) {
  const std::vector<F> fields = {{"I", 'N', 8, 0},  {"F", 'N', 12, 3}, {"M", 'M', 15, 2}, {"D", 'D', 10, 0},
                                 {"T", 'T', 8, 0},  {"H", 'H', 19, 0}, {"B", 'B', 1, 0},  {"A", 'A', 10, 0},
                                 {"L", 'A', 0, 0},  {"X", 'I', 0, 0},  {"S", 'I', 6, 0}};
  const std::vector<std::vector<Variant>> rows = {
      {1, 2.5, 3.25, 45000.0, 0.5, 45000.25, true, "abc", "a long text", std::string("\0\1\2", 3), "six"},
      {Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
       Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()},
      {-7, -0.125, 0, 1.0, 0.75, 1.5, false, "0123456789", std::string(300, 'z'), "b", std::string("a\0b", 3)},
  };
  auto own = MakeRs(fields);
  auto onMemory = TorvRecordset::CreateOnStream(new TMemoryStream, false);
  onMemory->AssignDefinitions(own.get());
  for (TorvRecordset* rs : {own.get(), onMemory.get()}) {
    for (const auto& r : rows) rs->AppendRecord(r);
    for (bool keep : {false, true}) {
      rs->SetKeepLongValues(keep);
      for (int32_t row = 0; row < rs->RecordCount(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row) + (keep ? ", long values kept" : ""));
        // Moving off the row and back leaves it current but not loaded, which is the only state
        // StoredFieldsOfCurrentRow answers for. It has to be asked before any field is read.
        rs->SetRecNo(-1);
        rs->SetRecNo(row);
        std::vector<TorvRecordset::TStoredField> stored(fields.size());
        int32_t offset = -1;
        ASSERT_TRUE(rs->StoredFieldsOfCurrentRow(stored.data(), offset));
        EXPECT_EQ(offset, RowOffset(*rs, row));
        for (int32_t i = 0; i < rs->FieldCount(); ++i) {
          // IsFieldNull loads the row, and this is why the same question is refused after the
          // loop.
          EXPECT_EQ(stored[size_t(i)].Null, rs->IsFieldNull(i)) << fields[size_t(i)].Name;
          if (!stored[size_t(i)].Null) {
            EXPECT_EQ(stored[size_t(i)].Bytes, rs->FieldBytes(i)) << fields[size_t(i)].Name;
          }
        }
        EXPECT_FALSE(rs->StoredFieldsOfCurrentRow(stored.data(), offset));  // loaded now
      }
    }
    rs->Append();
    std::vector<TorvRecordset::TStoredField> stored(fields.size());
    int32_t offset;
    EXPECT_FALSE(rs->StoredFieldsOfCurrentRow(stored.data(), offset));
  }
  // TWICE is worked out from N and not stored, so its value can't be found among the row's bytes.
  // The one-pass read has to decline the whole row, and the ordinary read gives 4 * 2 = 8.
  auto calculated = MakeRs({{"N", 'N', 8, 0}, {"TWICE", 'N', 8, 0, "N*2"}});
  calculated->AppendRecord({4, Variant::Null()});
  calculated->SetRecNo(-1);
  calculated->SetRecNo(0);
  std::vector<TorvRecordset::TStoredField> stored(2);
  int32_t offset;
  EXPECT_FALSE(calculated->StoredFieldsOfCurrentRow(stored.data(), offset));
  EXPECT_EQ(calculated->FieldValue("TWICE"), Variant(8));
}

TEST(RecordsetLoadedRow, RowsReadFromFilesInAnyFieldOrder) {
  const std::string stem = TempFolder() + "lazy-rs-" + RandomNameSuffix(8);
  TorvRecordset rs(stem + ".dat", "", 0, false);
  rs.SetDefinitions(MakeDefs("TESTLIB.OBJ.T", {{"N", 'N', 8, 0}, {"A", 'A', 10, 0}, {"B", 'I', 20, 0}}));
  for (int i = 0; i < 50; ++i) rs.AppendRecord({i, "t" + std::to_string(i), Bytes({i, 0, 1})});
  // Goes backwards in steps of 7, from 49 to 0, and reads the fields of each row from last to
  // first. Neither the row order nor the field order may matter when values are fetched from the
  // files on demand.
  for (int i = 49; i >= 0; i -= 7) {
    rs.SetRecNo(i);
    EXPECT_EQ(StreamBytes(rs.GetBlobStream("B", false).get()), Bytes({i, 0, 1}));
    EXPECT_EQ(rs.FieldValue("A"), Variant("t" + std::to_string(i)));
    EXPECT_EQ(rs.FieldValue("N"), Variant(i));
  }
  unlink((stem + ".dat").c_str());
  unlink((stem + ".fdx").c_str());
}

// --- blob streams --------------------------------------------------------------------------

TEST(RecordsetBlob, WriteReadAndDetach) {
  auto rs = MakeRs({{"ID", 'N', 8, 0}, {"BLOB", 'I', 0, 0}});
  rs->AppendRecord({1, "old bytes"});
  rs->First();
  auto reader = rs->GetBlobStream("BLOB", false);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Size(), 9);
  {
    // The writer works on the field in the row buffer and ends with this block, before Post writes
    // the row. The reader made earlier still refers to the stored row.
    auto w = rs->GetBlobStream("BLOB", true);
    w->WriteBuffer("new", 3);
  }
  rs->Post();  // rewriting the row detaches the reader with its own copy
  EXPECT_FALSE(reader->Attached());
  EXPECT_EQ(StreamBytes(reader.get()), "old bytes");
  rs->First();
  EXPECT_EQ(rs->FieldValue("BLOB"), Variant());  // not held in memory
  auto again = rs->GetBlobStream("BLOB", false);
  EXPECT_EQ(StreamBytes(again.get()), "new");
  rs->SetKeepLongValues(true);
  EXPECT_EQ(rs->FieldValue("BLOB"), Variant("new"));
}

TEST(RecordsetBlob, NothingWrittenMakesTheFieldNull) {
  auto rs = MakeRs({{"ID", 'N', 8, 0}, {"BLOB", 'I', 0, 0}});
  rs->AppendRecord({1, "x"});
  rs->First();
  { auto w = rs->GetBlobStream("BLOB", true); }
  rs->Post();
  EXPECT_TRUE(rs->IsFieldNull(1));
  // A null field gives no stream at all, so callers have to check the pointer before they read.
  EXPECT_EQ(rs->GetBlobStream("BLOB", false), nullptr);
}

TEST(RecordsetBlob, ErrorsAndPositions) {
  auto rs = MakeRs({{"BLOB", 'I', 0, 0}});
  rs->AppendRecord({"abcdef"});
  rs->First();
  EXPECT_EQ(MessageOf([&] { TorvBlobStream(rs.get(), false, 2, 0); }), "Can not create a read/write stream!");
  auto r = rs->GetBlobStream("BLOB", false);
  EXPECT_EQ(MessageOf([&] { r->SetSize(1); }), "Can not set size of a read only stream!");
  EXPECT_EQ(MessageOf([&] { r->Write("x", 1); }), "Can not write to stream!");
  EXPECT_THROW(r->Seek(-1, soBeginning), EorvBlobStreamError);
  // The value has 6 bytes, so -7 from the end is position -1. Positions before the start throw,
  // while a position past the end is allowed and reads 0 bytes.
  EXPECT_THROW(r->Seek(-7, soEnd), EorvBlobStreamError);
  r->Seek(-2, soEnd);
  // Zeroed so that the two bytes read below end as a C string. From position 4 only ef is left,
  // and a request for 8 gives a short count and no error.
  char b[8] = {};
  EXPECT_EQ(r->Read(b, 8), 2);
  EXPECT_EQ(std::string(b), "ef");
  r->Seek(100, soBeginning);
  EXPECT_EQ(r->Read(b, 8), 0);
  auto w = rs->GetBlobStream("BLOB", true);
  // A detached writer no longer has a field to write to, so it refuses; a detached reader goes on
  // with its own copy.
  w->Detach();
  EXPECT_EQ(MessageOf([&] { w->Write("x", 1); }), "Can not write to stream!");
}

TEST(RecordsetBlob, StreamsOutliveTheirRecordset) {
  auto rs = MakeRs({{"BLOB", 'I', 0, 0}});
  rs->AppendRecord({"keep me"});
  rs->First();
  auto r = rs->GetBlobStream("BLOB", false);
  // The recordset has to give the stream its own copy of the bytes before the storage goes away.
  rs.reset();
  EXPECT_EQ(StreamBytes(r.get()), "keep me");
}

// --- storage beyond the buffer -------------------------------------------------------------

// Rows enough to spill the data and the index into their temporary files; edits,
// deletes, sharing and blobs checked against a plain model after each step.
TEST(RecordsetStorage, LargeRecordsetAgainstAModel) {
  auto rs = MakeRs({{"ID", 'N', 8, 0}, {"TXT", 'A', 0, 0}});
  std::vector<std::pair<int, std::string>> model;
  for (int i = 0; i < 3000; ++i) {
    // The lengths run from 0 to 36, so there are empty texts too. They are stored as null, and
    // VarToStr turns them back into the empty text that the model holds.
    std::string t(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26));
    rs->AppendRecord({i, t.empty() ? Variant::Null() : Variant(t)});
    model.emplace_back(i, t);
  }
  TorvRecordset shared;
  // Made before any change, so each write to the source below has to leave these rows as they
  // were; snapshot is the model of that moment.
  shared.Assign(rs.get(), true, true);
  auto snapshot = model;
  rs->SetKeepLongValues(true);
  uint32_t x = 7;
  for (int step = 0; step < 300; ++step) {
    // A plain generator with a fixed start, so each run makes the same edits and a failure can be
    // repeated. The unsigned product wraps by design, and the row is taken from higher bits
    // because the low bits of such a generator repeat quickly.
    x = x * 1103515245u + 12345u;
    int row = static_cast<int>((x >> 8) % model.size());
    rs->SetRecNo(row);
    // Every third step deletes, 100 of the 300, so 2900 rows remain. The others replace a text
    // with one of 0 to 49 characters, so rows shrink as well as grow.
    if (step % 3 == 0) {
      rs->Delete();
      model.erase(model.begin() + row);
    } else {
      std::string t(static_cast<size_t>((x >> 4) % 50), 'z');
      rs->SetFieldValue("TXT", t);
      rs->Post();
      model[row].second = t;
    }
  }
  ASSERT_EQ(rs->RecordCount(), static_cast<int>(model.size()));
  int i = 0;
  for (rs->First(); !rs->Eof(); rs->Next(), ++i) {
    ASSERT_EQ(rs->FieldValue("ID"), Variant(model[i].first)) << i;
    ASSERT_EQ(VarToStr(rs->FieldValue("TXT")), model[i].second) << i;
  }
  // The dependent made before the changes still sees the old rows.
  ASSERT_EQ(shared.RecordCount(), static_cast<int>(snapshot.size()));
  shared.SetKeepLongValues(true);
  shared.SetRecNo(2999);
  EXPECT_EQ(VarToStr(shared.FieldValue("TXT")), snapshot[2999].second);
  // And the whole survives a save and an in-place opening.
  TStringStream s;
  rs->SaveToStream(&s, rsfDefinitions);
  s.SetPosition(0);
  TorvRecordset ro;
  ro.OpenReadOnly(&s);
  ro.Last();
  auto blob = ro.GetBlobStream("TXT", false);
  // The last row's text may be empty and therefore null, and then there is no blob stream to read.
  EXPECT_EQ(blob ? StreamBytes(blob.get()) : std::string(), model.back().second);
}

// Rows read in place from a memory stream, and from windows over one (a
// window over a window too), follow the stream's bytes when a write moves them.
TEST(RecordsetStorage, RowsReadInPlaceFollowTheirMemoryWhenItMoves) {
  auto src = MakeRs(kRowExample);
  for (int i = 0; i < 50; ++i) src->AppendRecord({i, Variant::Null(), "row " + std::to_string(i)});
  const std::string saved = Saved(*src, rsfDefinitions);
  auto readAll = [](TorvRecordset& rs) {
    std::vector<std::string> got;
    for (rs.First(); !rs.Eof(); rs.Next()) got.push_back(VarToStr(rs.FieldValue("A")));
    return got;
  };
  const std::vector<std::string> expected = readAll(*src);
  // Grows Stream far past its size, so that its memory moves.
  auto grow = [](TMemoryStream& Stream) {
    const std::string pad(1 << 20, 'x');
    const int64_t end = Stream.Size();
    Stream.SetPosition(end);
    Stream.WriteBuffer(pad.data(), static_cast<int32_t>(pad.size()));
    // Puts the position at the old end, so that the growth shows up only in the size and in where
    // the memory lies.
    Stream.SetPosition(end);
  };
  {  // rows written into a memory stream of their own
    auto rs = TorvRecordset::CreateOnStream(new TMemoryStream, false);
    rs->AssignDefinitions(src.get());
    for (int i = 0; i < 50; ++i) {
      rs->AppendRecord({i, Variant::Null(), "row " + std::to_string(i)});
      // Goes back to row 0 after each append. If the recordset held on to an address from before
      // the stream grew, this read would go wrong soon after the memory moved.
      rs->SetRecNo(0);
      ASSERT_EQ(VarToStr(rs->FieldValue("A")), "row 0") << i;
    }
    EXPECT_EQ(readAll(*rs), expected);
  }
  {  // a window over the caller's memory stream
    TMemoryStream in;
    in.WriteBuffer(saved.data(), static_cast<int32_t>(saved.size()));
    in.SetPosition(0);
    TorvRecordset ro;
    ro.OpenReadOnly(&in);
    // The row is made current but not read before the memory moves, so its first read comes after
    // the move.
    ro.SetRecNo(7);
    const uint8_t* before = in.Memory();
    grow(in);
    // Makes sure that the memory did move; without that the checks below would prove nothing.
    ASSERT_NE(in.Memory(), before);
    EXPECT_EQ(VarToStr(ro.FieldValue("A")), "row 7");
    EXPECT_EQ(readAll(ro), expected);
  }
  {  // a window over a window over the caller's memory stream
    TMemoryStream in;
    const std::string lead = "lead";
    in.WriteBuffer(lead.data(), 4);
    in.WriteBuffer(saved.data(), static_cast<int32_t>(saved.size()));
    // The window starts at byte 4, past the lead. The recordset opens a window of its own inside
    // it, so both offsets have to be added up before a row is found in the moved memory.
    TSubStream part(&in, false, static_cast<int64_t>(saved.size()), 4);
    part.SetPosition(0);
    TorvRecordset ro;
    ro.OpenReadOnly(&part);
    grow(in);
    EXPECT_EQ(readAll(ro), expected);
  }
}

// Whatever takes the place of a recordset's storage (another's rows handed
// over, other rows opened in place, the rows from before a grouping) is what its reads
// see next, never the bytes of the storage it had before, which stay alive
// here so that a read of them would show.
TEST(RecordsetStorage, ReadsFollowTheStorageThatTakesThePlaceOfTheOld) {
  auto rowsOf = [](const char* Text, int Count) {
    auto rs = MakeRs(kRowExample);
    for (int i = 0; i < Count; ++i) rs->AppendRecord({i, Variant::Null(), Text + std::to_string(i)});
    return rs;
  };
  auto readAll = [](TorvRecordset& rs) {
    std::vector<std::string> got;
    for (rs.First(); !rs.Eof(); rs.Next()) got.push_back(VarToStr(rs.FieldValue("A")));
    return got;
  };
  const std::vector<std::string> fresh = readAll(*rowsOf("new ", 3));
  // Each replace must leave the given recordset holding the three new rows, whichever way it gets
  // them.
  struct TCase {
    const char* name;
    std::function<void(TorvRecordset& Rs)> replace;
  };
  // Declared outside the cases because the recordset opened on it reads its rows in place; it has
  // to live until readAll is done.
  TMemoryStream other;
  const std::vector<TCase> cases = {
      {"Get", [&](TorvRecordset& Rs) { Rs.Get(rowsOf("new ", 3).get()); }},
      {"OpenReadOnly",
       [&](TorvRecordset& Rs) {
         other.Clear();
         rowsOf("new ", 3)->SaveToStream(&other, rsfDefinitions);
         other.SetPosition(0);
         Rs.OpenReadOnly(&other);
       }},
      {"Ungroup",
       [&](TorvRecordset& Rs) {
         auto rows = rowsOf("new ", 3);
         Rs.Get(rows.get());
         // Grouping puts grouped rows in front, and Ungroup brings back the rows from before.
         // Those are the ones from Get above and not the old ones the recordset was opened with.
         Rs.GroupBy(true, {"A"});
         Rs.Ungroup();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto old = rowsOf("old ", 3);
    TMemoryStream in;
    old->SaveToStream(&in, rsfDefinitions);
    in.SetPosition(0);
    TorvRecordset rs;
    rs.OpenReadOnly(&in);
    rs.SetRecNo(1);
    // Reads a row of the old storage first, so that a loaded row or a remembered address is there
    // to go stale.
    ASSERT_EQ(VarToStr(rs.FieldValue("A")), "old 1") << c.name;
    ASSERT_NO_THROW(c.replace(rs));
    EXPECT_EQ(readAll(rs), fresh) << c.name;
  }
  // The source of a hand-over reads the rows it is given afterwards.
  auto src = rowsOf("old ", 3);
  TorvRecordset taker;
  taker.Get(src.get());
  // Get left the source without definitions, so it needs new ones before a row can be appended.
  // What it then writes must not show up in the taker.
  src->AssignDefinitions(&taker);
  src->AppendRecord({9, Variant::Null(), "after"});
  EXPECT_EQ(readAll(*src), std::vector<std::string>{"after"});
  EXPECT_EQ(readAll(taker), (std::vector<std::string>{"old 0", "old 1", "old 2"}));
}

namespace {

// The typed reads' shortcuts for stored dates give, to the bit, what the
// general conversion gives, or fail where it fails: day numbers and
// millisecond stamps at the edges of the shortcuts and at random.
TEST(RecordsetTypedReads, DateShortcutsAgreeWithTheGeneralConversion) {
  // Runs the general conversion and the shortcut on the same bytes. A conversion that throws
  // leaves its result empty, so the two also agree when both fail, and a shortcut that returns
  // false counts as a failure.
  auto agree = [](char letter, const uint8_t* bytes) {
    std::optional<uint64_t> want, got;
    // Compares the 8 bytes and not the numbers, so that 0.0 and -0.0 count as different.
    auto bits = [](TDateTime t) {
      uint64_t b;
      std::memcpy(&b, &t.Value, 8);
      return b;
    };
    TDateTime t;
    try {
      orv_detail::StoredDateTimeInGeneral(letter, bytes, t);
      want = bits(t);
    } catch (const std::exception&) {
    }
    try {
      if (orv_detail::StoredDateTime(letter, bytes, 8, t)) got = bits(t);
    } catch (const std::exception&) {
    }
    return got == want;
  };
  // delta is the stored number of TDateTime day 0 and day the milliseconds in a day. The list of
  // days tries the values at and next to delta plus or minus 2 to the power 26, where the answer
  // may change from one way of converting to the other.
  const int64_t delta = 693594, day = 86400000, shortcut = int64_t(1) << 26;
  std::vector<int64_t> days{0, 1, -1, delta, delta - 1, delta + 1, delta + 45000, delta - shortcut,
                            delta - shortcut + 1, delta + shortcut - 1, delta + shortcut, INT32_MIN, INT32_MAX};
  // These stamps are milliseconds: day 0 and one millisecond to each side, midday of day 45000,
  // days before day 0, fractions of a millisecond, and values around 2 to the power 53, from where
  // a double no longer holds every whole number.
  std::vector<double> stamps{0.0, -1.0, double(delta * day), double(delta * day - 1), double(delta * day + 1),
                             double((delta + 45000) * day + 43200000), double((delta - 2) * day + 1234),
                             double((delta + 1) * day) - 0.5, double((delta + 1) * day) + 0.25,
                             9007199254740991.0, 9007199254740992.0, 9007199254740994.0, 1.8e17, -1.8e17, 1e300};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Covers twice the shortcut's range on each side of delta, so about half of the random days
    // fall inside it. The fixed seed keeps a failure repeatable.
    days.push_back(delta + int64_t(rng() % (uint64_t(4) * shortcut)) - 2 * shortcut);
    const int64_t ms = int64_t(rng() % uint64_t(9007199254740992)) - int64_t(rng() % 2) * delta * day;
    stamps.push_back(double(ms));
    stamps.push_back(double(ms) + double(rng() % 1000) / 1000.0);
  }
  for (int64_t d : days) {
    // A day number fills only the first 4 bytes of the 8-byte slot; the rest stays zero.
    uint8_t b[8] = {};
    const auto v = static_cast<int32_t>(d);
    std::memcpy(b, &v, 4);
    ASSERT_TRUE(agree('D', b)) << "day " << v;
  }
  for (double ms : stamps) {
    uint8_t b[8];
    std::memcpy(b, &ms, 8);
    ASSERT_TRUE(agree('H', b)) << "stamp " << ms;
  }
}

// Each typed read gives what the field's value converts to, or fails as that
// conversion fails: every letter, nulls, calculated and long fields, values
// kept or not.
TEST(RecordsetTypedReads, AgreeWithTheValues) {
  const std::vector<TFieldSpec> fields{{"I", 'N', 8},      {"F", 'N', 12, 2}, {"A", 'A', 10},  {"L", 'A'},
                                       {"D", 'D', 8},      {"T", 'T', 8},     {"H", 'H', 10},  {"B", 'B'},
                                       {"M", 'M', 15, 2},  {"C", 'N', 8, 0, "I * 3"},         {"X", 'I', 12}};
  // The first row has texts that are no numbers and the second has 12 and 42, so the numeric reads
  // of a text are tried on both kinds. The last row is all null. C gets no value in any row
  // because it is worked out from I.
  const std::vector<std::vector<Variant>> rows{
      {7, 2.75, "abc", "long text", TDateTime(45000), TDateTime(0.25), TDateTime(45000.5), true,
       Currency::FromDouble(12.34), Variant(), "raw"},
      {-3, -0.5, "12", "42", TDateTime(1), TDateTime(0.75), TDateTime(-2.25), false, Currency::FromDouble(-1),
       Variant(), Variant()},
      {Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(),
       Variant()},
  };
  // With long values not kept, the value of L reads as empty, and the typed reads have to follow
  // that too.
  for (bool keep : {true, false}) {
    auto rs = NewRecordset(fields, rows);
    rs->SetKeepLongValues(keep);
    for (rs->First(); !rs->Eof(); rs->Next())
      for (int32_t i = 0; i < rs->FieldCount(); ++i) {
        SCOPED_TRACE(rs->FieldInfo(i).Name + " row " + std::to_string(rs->RecNo()) + " keep " + std::to_string(keep));
        // The reference and the typed read: both give the same, or both fail.
        auto same = [&](auto reference, auto typed) {
          // An empty optional stands for a conversion that threw. Comparing the two optionals
          // checks in one step that both give the same value or both fail; what kind of error each
          // raised is not compared.
          std::optional<decltype(reference())> want, got;
          try {
            want = reference();
          } catch (const std::exception&) {
          }
          try {
            got = typed();
          } catch (const std::exception&) {
          }
          EXPECT_EQ(got, want);
        };
        same([&] { return rs->FieldValueByIndex(i).AsInteger(); }, [&] { return rs->FieldAsInteger(i); });
        same([&] { return rs->FieldValueByIndex(i).AsFloat(); }, [&] { return rs->FieldAsFloat(i); });
        same([&] { return rs->FieldValueByIndex(i).AsDateTime().Value; }, [&] { return rs->FieldAsDateTime(i).Value; });
        same([&] { return rs->FieldValueByIndex(i).AsBoolean(); }, [&] { return rs->FieldAsBoolean(i); });
        same([&] { return rs->FieldValueByIndex(i).AsCurrency().Raw; }, [&] { return rs->FieldAsCurrency(i).Raw; });
        same([&] { return VarToStr(rs->FieldValueByIndex(i)); }, [&] { return std::string(rs->FieldText(i)); });
      }
  }
}

}  // namespace
