/*
 * Pins down how JSON replies are read into typed records and how records are written out as
 * request bodies, using in-memory fake data sets. The reader takes UTF-8 and stores single-byte
 * text; the writer returns single-byte text, so its output is converted before it is read back in
 * the round-trip test. The two directions are not mirror images: decimals are written with a point
 * but come back as text with a comma, and seconds are written as 00. The last tests cover the
 * date, text and Variant helpers.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gf_correios_api/JsonRecordSerializer.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "server/common/streams/orvStream.h"
#include "testing/fake_data.h"

namespace {
using FT = TFieldTypeCode;
// Type codes for the fake schemas. A nested record field has code 0 and brings its own schema
// instead.
constexpr int kStr = 1, kInt = 3, kBool = 5, kFloat = 6, kCurr = 7, kDate = 9, kDateTime = 11, kBlob = 15, kMemo = 16;

using PSchema = PFakeSchema;

PSchema Schema(std::string name, std::vector<TFakeField> fields) { return FakeSchema(std::move(name), std::move(fields)); }
// A list of plain values is modelled as a record with the one field ITEM, a row per value; it is
// written as bare values, not as objects.
PSchema StringArray() { return Schema("orvsystem.internaltypes.stringarray", {{"ITEM", kStr}}); }

ComPtr<TFakeData> NewData(PSchema schema) { return ComPtr<TFakeData>(new TFakeData(std::move(schema))); }

// Sets a nested record field of a row to a data set filled by the caller.
ComPtr<TFakeData> AddNested(const ComPtr<TFakeData>& data, size_t row, const std::string& name, PSchema schema) {
  auto nested = NewData(std::move(schema));
  // The row and the caller share one data set, so rows the caller adds afterwards show up in the
  // parent. A name the schema lacks gives a negative index, which the cast makes huge, and at()
  // throws.
  data->Rows().at(row).at(static_cast<size_t>(data->FieldIndex(name))) = Variant(ComPtr<IInterface>(nested.get()));
  return nested;
}

// Gives an empty text when nothing is thrown, so a comparison with an expected message fails in
// that case too. Exceptions of other types pass through.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return TDateTime(EncodeDate(y, m, d).Value + EncodeTime(h, n, s, ms).Value);
}
}  // namespace

// --- filling records -----------------------------------------------------------

TEST(JsonToRecord, ScalarMembersConvertByFieldType) {
  auto rec = NewData(Schema("R", {{"numero", kStr}, {"valor", kFloat}, {"data", kDateTime}, {"custo", kCurr},
                                  {"dia", kDate}, {"qtd", kInt}, {"ok", kBool}}));
  JsonToRecord("{\"numero\":\"123\",\"valor\":12.5,\"data\":\"2024-03-15T10:20:30\",\"custo\":7,"
               "\"dia\":\"/Date(1710460800000-0300)/\",\"qtd\":4,\"ok\":true,\"extra\":1}",
               rec.get());
  ASSERT_EQ(rec->RecordCount(), 1);
  EXPECT_EQ(rec->At(0, "numero"), Variant("123"));
  EXPECT_EQ(rec->At(0, "valor"), Variant("12,5"));  // text with a decimal comma for the host
  EXPECT_EQ(rec->At(0, "custo"), Variant("7"));
  EXPECT_EQ(rec->At(0, "data"), Variant(At(2024, 3, 15, 10, 20, 30)));
  // The number is midnight UTC on 15 March 2024; the suffix -0300 is accepted but does not shift
  // the result.
  EXPECT_EQ(rec->At(0, "dia"), Variant(UnixMsToDateTime(1710460800000)));
  EXPECT_EQ(rec->At(0, "qtd"), Variant(4));
  EXPECT_EQ(rec->At(0, "ok"), Variant(true));
}

TEST(JsonToRecord, NullMembersLeaveFieldsUnset) {
  auto rec = NewData(Schema("R", {{"s", kStr}, {"f", kFloat}, {"c", kCurr}, {"d", kDate}, {"h", kDateTime}}));
  // The word null is accepted in capitals too, and the row is posted even though nothing in it is
  // set.
  JsonToRecord("{\"s\":null,\"f\":null,\"c\":NULL,\"d\":null,\"h\":null}", rec.get());
  ASSERT_EQ(rec->RecordCount(), 1);
  for (const char* f : {"s", "f", "c", "d", "h"}) EXPECT_TRUE(rec->At(0, f).IsNull()) << f;
}

TEST(JsonToRecord, RowsFromListsObjectsAndNulls) {
  struct Case {
    const char* reply;
    int rows;
    int appends;
  } cases[] = {
      {"[{\"a\":1},{\"a\":2}]", 2, 2},
      {"{\"a\":1}", 1, 1},
      {"[]", 0, 0},
      {"[null]", 0, 1},  // a null item begins a row that is never posted
      {"", 0, 0},        // empty text: untouched
      {"[{\"a\":1} null {\"a\":3}]", 2, 3},
  };
  for (const auto& c : cases) {
    auto rec = NewData(Schema("R", {{"a", kInt}}));
    JsonToRecord(c.reply, rec.get());
    EXPECT_EQ(rec->RecordCount(), c.rows) << c.reply;
    // Appends counts the rows begun and RecordCount the rows posted. The last reply has three
    // items and no commas between them: three rows are begun, and the null one is not posted,
    // which leaves two.
    EXPECT_EQ(rec->Appends, c.appends) << c.reply;
  }
}

TEST(JsonToRecord, ListOfScalarsFillsTheItemField) {
  auto rec = NewData(StringArray());
  JsonToRecord("[\"SEDEX\",\"PAC\",7]", rec.get());
  ASSERT_EQ(rec->RecordCount(), 3);
  EXPECT_EQ(rec->At(0, "ITEM"), Variant("SEDEX"));
  EXPECT_EQ(rec->At(1, "ITEM"), Variant("PAC"));
  EXPECT_EQ(rec->At(2, "ITEM"), Variant(7));
  // A record without ITEM still gets its (empty) rows.
  auto other = NewData(Schema("R", {{"a", kInt}}));
  JsonToRecord("[\"x\"]", other.get());
  EXPECT_EQ(other->RecordCount(), 1);
  EXPECT_TRUE(other->At(0, "a").IsNull());
}

TEST(JsonToRecord, NestedRecordsAndRepeatedMembers) {
  auto item = Schema("ITEMS", {{"n", kInt}});
  auto rec = NewData(Schema("R", {{"nome", kStr}, {"itens", 0, item}, {"tags", 0, StringArray()}}));
  JsonToRecord("{\"nome\":\"a\",\"itens\":[{\"n\":1},{\"n\":2}],\"tags\":[\"x\",\"y\"],\"nome\":\"b\"}", rec.get());
  ASSERT_EQ(rec->RecordCount(), 1);
  EXPECT_EQ(rec->At(0, "nome"), Variant("b"));  // the later member wins
  auto itens = rec->NestedAt(0, "itens");
  ASSERT_TRUE(itens);
  ASSERT_EQ(itens->RecordCount(), 2);
  EXPECT_EQ(itens->At(1, "n"), Variant(2));
  auto tags = rec->NestedAt(0, "tags");
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->RecordCount(), 2);

  // A nested member given twice is filled twice, both times from the later one.
  auto twice = NewData(Schema("R", {{"itens", 0, item}}));
  JsonToRecord("{\"itens\":[{\"n\":1}],\"itens\":[{\"n\":5},{\"n\":6}]}", twice.get());
  auto rows = twice->NestedAt(0, "itens");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->RecordCount(), 4);
  // The later list has two items and is filled in once for each mention, so the rows run 5, 6, 5,
  // 6.
  for (size_t r = 0; r < 4; ++r) EXPECT_EQ(rows->At(r, "n"), Variant(r % 2 ? 6 : 5));
}

TEST(JsonToRecord, ErrorsPassOnAndEarlierRowsStay) {
  auto item = Schema("ITEMS", {{"n", kInt}});
  // Every reply starts with a good object, so the row count shows how far the work got before the
  // error. The messages are matched word for word, and the position 16 is that of the stray comma
  // counted from 1.
  struct Case {
    const char* reply;
    const char* message;
  } cases[] = {
      {"[{\"a\":1},1.5]", "TJSONbase is not an array and does not have Count property"},
      {"[{\"a\":1},[1]]", "TJSONlist use only Integer indexes - not String"},
      {"[{\"a\":1},{\"a\":[1]}]", "TJSONlist does not have a value by itself - it is an indexed array"},
      {"[{\"a\":1},{\"itens\":\"x\"}]", "TJSONbase is not an array and does not have Count property"},
      {"[{\"a\":1},{\"d\":\"15/03/2024\"}]", "Invalid date format"},
      {"[{\"a\":1} {\"a\":2,}]", "Empty element at position 16"},
  };
  for (const auto& c : cases) {
    auto rec = NewData(Schema("R", {{"a", kInt}, {"d", kDate}, {"itens", 0, item}}));
    EXPECT_EQ(ErrorOf([&] { JsonToRecord(c.reply, rec.get()); }), c.message) << c.reply;
    // A parse error comes before any row; a fill error after the first one.
    bool parse_error = std::string(c.message).rfind("Empty", 0) == 0;
    EXPECT_EQ(rec->RecordCount(), parse_error ? 0 : 1) << c.reply;
  }
}

TEST(JsonToRecord, Utf8ReplyBecomesSingleByteText) {
  auto rec = NewData(Schema("R", {{"cidade", kStr}, {"obs", kStr}}));
  // The emoji's four bytes become one byte BF, as does U+0100, while the euro sign has its place
  // at 80. The literal is split before the b because it would otherwise be read as part of the hex
  // escape.
  JsonToRecord("{\"cidade\":\"S\xC3\xA3o Paulo \xE2\x82\xAC\",\"obs\":\"a\xF0\x9F\x98\x80" "b\xC4\x80\"}", rec.get());
  EXPECT_EQ(rec->At(0, "cidade"), Variant("S\xE3o Paulo \x80"));
  EXPECT_EQ(rec->At(0, "obs"), Variant("a\xBF" "b\xBF"));
}

// --- writing records -------------------------------------------------------------

TEST(RecordToJson, RowsGiveNothingAnObjectOrAList) {
  auto rec = NewData(Schema("R", {{"a", kInt}}));
  // No rows give an empty text rather than an empty list, and IsValidJson rejects such a text.
  EXPECT_EQ(RecordToJson(rec.get()), "");
  rec->AddRow({Variant(1)});
  EXPECT_EQ(RecordToJson(rec.get()), "{\"a\":1}");
  rec->AddRow({Variant(2)});
  EXPECT_EQ(RecordToJson(rec.get()), "[{\"a\":1},{\"a\":2}]");
  EXPECT_EQ(rec->Cursor(), 0u);  // left on the first row
}

TEST(RecordToJson, EmptyMembersOmittedOrWrittenAsNull) {
  auto rec = NewData(Schema("R", {{"a", kInt}, {"b", kStr}, {"c", kFloat}, {"d", kStr}}));
  rec->AddRow({Variant(1), Variant(""), Variant(2.5), Variant::Null()});
  EXPECT_EQ(RecordToJson(rec.get()), "{\"a\":1,\"c\":2.50}");
  // The third argument writes empty members instead of leaving them out, and the fifth sets the
  // text used for them, null by default. An empty string counts as empty just like a null.
  EXPECT_EQ(RecordToJson(rec.get(), {}, true), "{\"a\":1,\"b\": null,\"c\":2.50,\"d\": null}");
  EXPECT_EQ(RecordToJson(rec.get(), {}, true, nullptr, "\"\""), "{\"a\":1,\"b\": \"\",\"c\":2.50,\"d\": \"\"}");
  // No comma is left behind by members left out at either end.
  auto edges = NewData(Schema("R", {{"x", kStr}, {"a", kInt}, {"y", kStr}}));
  edges->AddRow({Variant(""), Variant(5), Variant::Null()});
  EXPECT_EQ(RecordToJson(edges.get()), "{\"a\":5}");
}

TEST(RecordToJson, ValuesRenderedByFieldType) {
  // Amounts are rounded to two places: the raw currency value 19990 stands for 1.9990 and gives
  // 2.00, and -1234567.005 goes away from zero to -1234567.01. A date field drops the time, and a
  // date-time keeps hours and minutes but writes 00 for the seconds. The apostrophe and the slash
  // are escaped as well, while accented letters stay single bytes.
  struct Case {
    int type;
    Variant value;
    const char* text;
  } cases[] = {
      {kStr, Variant("Jo\xE3o \"Z\" d'\xC1vila/1\\2"), "\"Jo\xE3o \\\"Z\\\" d\\u0027\xC1vila\\/1\\\\2\""},
      {kStr, Variant("a\tb\nc\rd\x01" "e\x1F"), "\"a\\tb\\nc\\rd\\u0001e\\u001F\""},
      {kMemo, Variant("linha 1\nlinha 2"), "\"linha 1\\nlinha 2\""},
      {kBool, Variant("S"), "true"},
      {kBool, Variant("N"), "false"},
      {kBool, Variant(true), "true"},
      {kBool, Variant(false), "false"},
      {kFloat, Variant(3), "3.00"},
      {kFloat, Variant(-1234567.005), "-1234567.01"},
      {kFloat, Variant(5000000.0), "5000000.00"},  // large amounts keep their cents
      {kFloat, Variant(99999999.995), "100000000.00"},
      {kFloat, Variant(12.344999999), "12.34"},
      {kCurr, Variant(Currency::FromRaw(19990)), "2.00"},
      {kDate, Variant(At(2024, 3, 5, 10, 20, 30)), "\"2024-03-05\""},
      {kDateTime, Variant(At(2024, 3, 5, 10, 20, 30)), "\"2024-03-05T10:20:00\""},
      {kInt, Variant(42), "42"},
      {kInt, Variant(int64_t{-9000000000}), "-9000000000"},
  };
  for (const auto& c : cases) {
    auto rec = NewData(Schema("R", {{"v", c.type}}));
    rec->AddRow({c.value});
    EXPECT_EQ(RecordToJson(rec.get()), std::string("{\"v\":") + c.text + "}") << c.text;
  }
}

// Field text that looks like JSON is customer data like any other: it is quoted
// and escaped, so it cannot change the shape of the request body.
TEST(RecordToJson, JsonLookingTextIsStillAString) {
  auto rec = NewData(Schema("R", {{"nome", kStr}, {"obs", kMemo}, {"cep", kStr}}));
  rec->AddRow({Variant("[\"x\",1]"), Variant("{\"admin\":true}"), Variant("01001000")});
  EXPECT_EQ(RecordToJson(rec.get()),
            "{\"nome\":\"[\\\"x\\\",1]\",\"obs\":\"{\\\"admin\\\":true}\",\"cep\":\"01001000\"}");
  // Finished JSON text goes in only through the value hook.
  TJsonValueHook hook = [](const std::string& name, int type, const Variant& v, std::string& out) {
    // Returning false leaves the field to the normal rendering; returning true puts the text from
    // out into the body unquoted, so the hook must deliver complete JSON.
    if (name != "obs") return false;
    EXPECT_EQ(type, kMemo);
    out = VarToStr(v);
    return true;
  };
  EXPECT_EQ(RecordToJson(rec.get(), {}, false, hook),
            "{\"nome\":\"[\\\"x\\\",1]\",\"obs\":{\"admin\":true},\"cep\":\"01001000\"}");
}

TEST(RecordToJson, NestedRecordsAsObjectsOrLists) {
  auto item = Schema("ITEM", {{"n", kInt}});
  auto rec = NewData(Schema("R", {{"id", kInt}, {"listaArray", 0, item}, {"listaItens", 0, item},
                                  {"vazio", 0, item}, {"tags", 0, StringArray()}, {"semTags", 0, StringArray()}}));
  rec->AddRow({Variant(1)});
  auto arr = AddNested(rec, 0, "listaArray", item);
  arr->AddRow({Variant(1)});
  // listaArray and listaItens share a schema and have one row each, so the name alone makes the
  // first a list and the second an object.
  auto one = AddNested(rec, 0, "listaItens", item);
  one->AddRow({Variant(2)});
  AddNested(rec, 0, "vazio", item);
  auto tags = AddNested(rec, 0, "tags", StringArray());
  tags->AddRow({Variant("a\"b")});
  tags->AddRow({Variant("c")});
  AddNested(rec, 0, "semTags", StringArray());

  EXPECT_EQ(RecordToJson(rec.get()),
            "{\"id\":1,\"listaArray\":[{\"n\":1}],\"listaItens\":{\"n\":2},"
            "\"tags\":[\"a\\\"b\",\"c\"],\"semTags\":[]}");
  // The names given here are matched without regard to case and force a list even for one row. An
  // empty nested record is left out although it is named, whereas an empty string array is written
  // as [].
  EXPECT_EQ(RecordToJson(rec.get(), {"LISTAITENS", "vazio"}),
            "{\"id\":1,\"listaArray\":[{\"n\":1}],\"listaItens\":[{\"n\":2}],"
            "\"tags\":[\"a\\\"b\",\"c\"],\"semTags\":[]}");
  one->AddRow({Variant(3)});
  const std::string two_rows =
      "{\"id\":1,\"listaArray\":[{\"n\":1}],\"listaItens\":[{\"n\":2},{\"n\":3}],"
      "\"tags\":[\"a\\\"b\",\"c\"],\"semTags\":[]}";
  EXPECT_EQ(RecordToJson(rec.get(), {"listaItens"}), two_rows);
  // Not declared a list, a nested record of several rows still becomes one
  // (never objects back to back), and it reads back row by row.
  const std::string body = RecordToJson(rec.get());
  EXPECT_EQ(body, two_rows);
  EXPECT_TRUE(IsValidJson(body));
  auto back = NewData(Schema("R", {{"id", kInt}, {"listaItens", 0, item}}));
  JsonToRecord(body, back.get());
  ASSERT_EQ(back->NestedAt(0, "listaItens")->RecordCount(), 2);
  EXPECT_EQ(back->NestedAt(0, "listaItens")->At(1, "n"), Variant(3));
}

TEST(RecordToJson, WrittenBodyReadsBackIntoTheSameRecord) {
  auto item = Schema("ITEM", {{"n", kInt}});
  auto schema = Schema("R", {{"nome", kStr}, {"peso", kFloat}, {"itens", 0, item}, {"quando", kDateTime}});
  auto rec = NewData(schema);
  // The seconds have to be 0 here: the writer puts 00 in place of others, and the time read back
  // would no longer match.
  rec->AddRow({Variant("Jos\xE9 {x}"), Variant(1.25), Variant::Null(), Variant(At(2024, 1, 2, 3, 4, 0))});
  auto itens = AddNested(rec, 0, "itens", item);
  itens->AddRow({Variant(7)});
  std::string body = RecordToJson(rec.get(), {"itens"});
  EXPECT_TRUE(IsValidJson(Cp1252ToUtf8(body)));
  auto back = NewData(schema);
  // The body is single-byte text, so it is converted first; the byte E9 as it stands here is not
  // valid UTF-8 for the reader.
  JsonToRecord(Cp1252ToUtf8(body), back.get());
  EXPECT_EQ(back->At(0, "nome"), Variant("Jos\xE9 {x}"));
  EXPECT_EQ(back->At(0, "peso"), Variant("1,25"));
  EXPECT_EQ(back->At(0, "quando"), Variant(At(2024, 1, 2, 3, 4, 0)));
  EXPECT_EQ(back->NestedAt(0, "itens")->At(0, "n"), Variant(7));
}

// --- dates, text and helpers -----------------------------------------------------

TEST(ParseJsonDate, Forms) {
  // In the /Date( form the number is milliseconds from 1970 and a zone suffix changes nothing:
  // -43200000+0100 is half a day before, noon on 31 December 1969. In -86400000-0300 the first
  // minus belongs to the number and the second starts the suffix. A day-first text ending in BRT
  // keeps its date and loses its time.
  struct Case {
    const char* text;
    TDateTime want;
  } cases[] = {
      {"/Date(1234567890123-0300)/", UnixMsToDateTime(1234567890123)},
      {"/Date(1234567890123+0100)/", UnixMsToDateTime(1234567890123)},
      {"/Date(86400000)", UnixMsToDateTime(86400000)},
      {"/Date(1234567890123)/", UnixMsToDateTime(1234567890123)},
      {"/Date(-86400000)/", At(1969, 12, 31)},
      {"/Date(-86400000-0300)/", At(1969, 12, 31)},
      {"/Date(-43200000+0100)/", At(1969, 12, 31, 12)},
      {"15/03/2024 10:20:30 BRT", At(2024, 3, 15)},
      {"2024-03-15", At(2024, 3, 15)},
      {"2024-03-15T10:20:30", At(2024, 3, 15, 10, 20, 30)},
      {"2024-03-15T10:20:30123", At(2024, 3, 15, 10, 20, 30, 123)},
      {"2024-03-15T10:20:30.123Z", At(2024, 3, 15, 10, 20, 30)},  // ".123Z" is not a number
      {"2024-03-15T10:20", At(2024, 3, 15, 10, 20)},
      {"2024-3-5T7:8:09", At(2024, 3, 5, 7, 8, 9)},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseJsonDate(c.text), c.want) << c.text;

  EXPECT_EQ(ErrorOf([] { ParseJsonDate("15/03/2024 10:20:30"); }), "Invalid date format");
  EXPECT_EQ(ErrorOf([] { ParseJsonDate(""); }), "Invalid date format");
  // Zone suffix read as milliseconds, month 0, a /Date( form without digits,
  // a BRT text with a non-numeric time: the platform's own errors.
  for (const char* bad : {"2024-03-15T10:20:30-03:00", "2024-00-10", "x-y-z", "/Date(abc)/", "/Date(-)/", "15/03/2024 1x:20:30 BRT"})
    EXPECT_THROW(ParseJsonDate(bad), Exception) << bad;
}

TEST(Utf8ToSingleByte, CodePage1252WithByte191) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xC3\xA9", "\xE9"},               // é
      {"\xE2\x82\xAC", "\x80"},           // euro sign
      {"\xF0\x9F\x98\x80ok", "\xBFok"},   // emoji, text after it intact
      {"ab\xC3", "ab\xBF"},               // cut sequence at the end
      {"\xC4\x80", "\xBF"},               // U+0100, outside the code page
      {"\xC2\x81", "\x81"},               // undefined positions stand for themselves
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToSingleByte(c.in), c.out) << c.in;
  EXPECT_EQ(Utf8ToSingleByte("\xC4\x80", '?'), "?");
}

TEST(IsValidJson, OnlyArraysAndObjects) {
  // A lone string or number is refused, although JSON allows it as a whole text; the top level has
  // to be an array or an object.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"[1]", true}, {"{}", true}, {" {\"a\":\"\xC3\xA9\"} ", true}, {"", false}, {"  ", false},
               {"\"x\"", false}, {"12", false}, {"[1,", false}, {"[-]", false}, {"abc", false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidJson(c.text), c.valid) << c.text;
}

TEST(VariantHelpers, Conversions) {
  EXPECT_TRUE(VarIsEmptyOrNull(Variant()));
  EXPECT_TRUE(VarIsEmptyOrNull(Variant::Null()));
  EXPECT_TRUE(VarIsFilled(Variant("")));
  EXPECT_EQ(VarToTextOrEmpty(Variant::Null()), "");
  EXPECT_EQ(VarToTextOrEmpty(Variant(2.5)), "2.5");

  EXPECT_EQ(VarToIntOrZero(Variant(7)), 7);
  EXPECT_EQ(VarToIntOrZero(Variant("12")), 12);
  // A fraction gives 0 and is not cut down to 7, while text is converted or raises an error.
  EXPECT_EQ(VarToIntOrZero(Variant(7.9)), 0);
  EXPECT_EQ(VarToIntOrZero(Variant::Null()), 0);
  EXPECT_THROW(VarToIntOrZero(Variant("abc")), EConvertError);
  EXPECT_EQ(VarToIntOr(Variant(7), -1), 7);
  // This helper does not convert text, so the fallback comes back even for a 7 in quotes.
  EXPECT_EQ(VarToIntOr(Variant("7"), -1), -1);

  struct BoolCase {
    Variant v;
    bool want;
  } bools[] = {{Variant(""), false}, {Variant("S"), true},  {Variant("Sim"), true}, {Variant("T"), true},
               {Variant("1"), true}, {Variant("-1"), true}, {Variant("N"), false}, {Variant("F"), false},
               {Variant("0"), false}, {Variant(true), true}, {Variant(false), false}, {Variant(2), true},
               {Variant("true"), true}, {Variant::Null(), false}};
  for (const auto& c : bools) EXPECT_EQ(VarToBoolText(c.v), c.want) << VarToStr(c.v);
  EXPECT_THROW(VarToBoolText(Variant("sim")), Exception);  // lower case is not a known letter

  EXPECT_EQ(VarToFloatOrZero(Variant("")), 0);
  EXPECT_EQ(VarToFloatOrZero(Variant("2.5")), 2.5);
  EXPECT_EQ(VarToFloatSafe(Variant("x"), -1), -1);
  EXPECT_EQ(VarToFloatSafe(Variant(3), -1), 3);

  EXPECT_EQ(DigitsOfText("01.001-000"), "01001000");
  EXPECT_EQ(BoolToJsonText(true), "true");
  // The match ignores case and the position counts from 0.
  EXPECT_EQ(TextIndexIn({"parametrosProduto", "servicosAdicionais"}, "SERVICOSADICIONAIS"), 1);
  EXPECT_EQ(TextIndexIn({"a"}, "b"), -1);
  EXPECT_EQ(JsonEscapeText("\xE9'\"/\\"), "\xE9\\u0027\\\"\\/\\\\");
}
