// The data interfaces over recordsets: the method table, long values and nested
// records, copies, loading from streams, appending from and joining with a
// host data set.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/rtl/text.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordsetImpl.h"
#include "server/common/recordset/tests/recordset_query_support.h"
#include "server/common/streams/tests/maker_stream_fake.h"
#include "testing/fake_data.h"

namespace {

// An owning adapter over a new recordset of those fields.
ComPtr<IorvWriteData> NewData(const std::vector<TFieldSpec>& Fields, const std::string& Type = "TESTE.OBJ.REG") {
  // The unique_ptr owns the recordset until release() passes it to the adapter, so an exception
  // from SetDefinitions does not leak it.
  auto rs = std::make_unique<TorvRecordset>();
  rs->SetDefinitions(NewDefs(Fields, Type));
  return RecordsetData(rs.release(), true);
}

// Items with a nested record field whose rows are (SEQ, DESCR).
ComPtr<IorvWriteData> NewNestedData() {
  auto defs = NewDefs({{"PEDIDO", 'N'}, {"ITENS", 'R'}}, "TESTE.OBJ.PEDIDO");
  // Item 1 is ITENS, the second field in the list above. Reordering that list would attach the
  // nested definitions to PEDIDO.
  TORVSymbolDefs* inner = defs->GetItem(1)->CreateStoredNested();
  inner->TypeName = "TESTE.OBJ.ITEM";
  inner->AddSymbol("SEQ")->TypeLetter = 'N';
  auto* descr = inner->AddSymbol("DESCR");
  descr->TypeLetter = 'A';
  descr->Size = 20;
  // Rebuild comes last because the letters and the size are assigned to the symbols only after
  // AddSymbol has returned them.
  inner->Rebuild();
  auto rs = std::make_unique<TorvRecordset>();
  rs->SetDefinitions(std::move(defs));
  return RecordsetData(rs.release(), true);
}

// Fields missing from values are left unset and read back as null. Callers reposition with First,
// Locate or a bookmark before reading a current row.
void AddRow(IorvWriteData* d, const std::vector<std::pair<std::string, Variant>>& values) {
  d->Append();
  for (const auto& [n, v] : values) d->SetValueByName(n, v);
  d->PostNew();
}

// Walks from First to Eof, so it moves the cursor of d and leaves it past the last row. A value
// held as an interface is read as a stream, which fits long text but not nested record fields. A
// null memo therefore prints as nothing instead of "null": a row with only CODIGO 1 and NOME ANA
// gives "1,ANA,null,null,,null".
std::vector<std::string> Rows(IorvData* d) {
  std::vector<std::string> rows;
  for (d->First(); !d->Eof(); d->Next()) {
    std::string row;
    for (int i = 0; i < d->FieldCount(); ++i) {
      if (i) row += ",";
      Variant v = d->GetValue(i);
      row += v.IsNull()                           ? "null"
             : v.Type() == VarType::Interface ? ReadIStreamText(v.AsInterface().get())
                                              : VarToStr(v);
    }
    rows.push_back(row);
  }
  return rows;
}

// The order of the fields matters: the expected row strings list the values in this order, and the
// empty fifth place in them is OBS.
const std::vector<TFieldSpec> kCliente = {{"CODIGO", 'N', 0, 0}, {"NOME", 'A', 40, 0}, {"VALOR", 'N', 0, 2},
                                 {"ATIVO", 'B', 0, 0},  {"OBS", 'A', 0, 0},   {"DIA", 'D', 0, 0}};

}  // namespace

TEST(RecordsetAdapter, DescribesItsFields) {
  auto d = NewNestedData();
  auto c = NewData(kCliente);
  // The type code depends on the numbers after the letter as well as on the letter itself. 'N'
  // with 0, 0 gives 3 but with 0, 2 gives 6; 'A' with size 40 gives 1 but with size 0 gives 16,
  // the long text form.
  struct Case {
    IorvWriteData* data;
    const char* name;
    int type, size;
    bool nested;
  } cases[] = {
      {c.get(), "CODIGO", 3, 0, false}, {c.get(), "NOME", 1, 40, false}, {c.get(), "VALOR", 6, 0, false},
      {c.get(), "ATIVO", 5, 0, false},  {c.get(), "OBS", 16, 0, false},  {c.get(), "DIA", 9, 0, false},
      {d.get(), "ITENS", static_cast<int>(FieldTypeCodeOfLetter('R', 0, 0)), 0, true},
  };
  for (const auto& k : cases) {
    int i = k.data->FieldIndex(k.name);
    ASSERT_GE(i, 0) << k.name;
    EXPECT_EQ(k.data->FieldName(i), k.name);
    EXPECT_EQ(k.data->FieldType(i), k.type) << k.name;
    EXPECT_EQ(k.data->FieldSize(i), k.size) << k.name;
    EXPECT_EQ(k.data->IsDataField(i), k.nested) << k.name;
  }
  EXPECT_EQ(c->FieldCount(), 6);
  // An unknown name gives a negative index here, whereas reading a value by an unknown name
  // throws.
  EXPECT_LT(c->FieldIndex("NAO_EXISTE"), 0);
  EXPECT_EQ(c->GetName(), "TESTE.OBJ.REG");
  auto attrs = Supports<IorvFieldAttributes>(c);
  ASSERT_TRUE(attrs);
  EXPECT_FALSE(attrs->GetCaption(1).empty()) << "a field without a caption shows one derived from its name";
}

TEST(RecordsetAdapter, AppendsRowsAndWalksThem) {
  auto d = NewData(kCliente);
  EXPECT_TRUE(d->Eof()) << "an empty data set is at its end at once";
  d->Append();
  d->SetValueByName("CODIGO", 1);
  d->Append();  // a second Append keeps the row being appended
  d->SetValueByName("NOME", "ANA");
  d->PostNew();
  d->Append();
  d->PostNew();  // nothing set: every field null
  AddRow(d.get(), {{"CODIGO", 3}, {"VALOR", 2.5}, {"ATIVO", true}});
  // Four Append calls leave three rows, because the second one found a row still open. PostNew is
  // what completes a row, even one with no values set.
  EXPECT_EQ(d->RecordCount(), 3);
  EXPECT_EQ(Rows(d.get()), (std::vector<std::string>{"1,ANA,null,null,,null", "null,null,null,null,,null",
                                                     "3,null,2.5,True,,null"}));
  EXPECT_TRUE(d->Eof());

  d->First();
  // A bookmark is the zero-based row position written as decimal text, so "2" is the third row,
  // the one with CODIGO 3. Text that is not a number raises a conversion error.
  EXPECT_EQ(d->GetBookmark(), "0");
  d->GotoBookmark("2");
  EXPECT_EQ(VarToStr(d->GetValueByName("CODIGO")), "3");
  EXPECT_EQ(d->GetText("VALOR"), "2.5");
  EXPECT_EQ(d->GetText("NOME"), "") << "null reads as empty text";
  EXPECT_THROW(d->GotoBookmark("dois"), EConvertError);

  // Editing the current row in place; deleting it.
  d->GotoBookmark("0");
  // Without a preceding Append, SetValue works on the current row, and Post rather than PostNew
  // finishes the change. The number of rows stays at three until Delete.
  d->SetValue(d->FieldIndex("NOME"), "BIA");
  d->Post();
  d->First();
  EXPECT_EQ(d->GetText("NOME"), "BIA");
  d->Delete();
  EXPECT_EQ(d->RecordCount(), 2);
  d->Clear();
  EXPECT_EQ(d->RecordCount(), 0);
}

TEST(RecordsetAdapter, ReadingErrorsNameTheFieldAndTheDataSet) {
  auto d = NewData(kCliente);
  AddRow(d.get(), {{"CODIGO", 1}});
  d->First();
  for (auto read : std::vector<std::function<void()>>{[&] { d->GetValueByName("NAO_EXISTE"); },
                                                      [&] { d->GetText("NAO_EXISTE"); }}) {
    std::string m = MessageOf(read);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // text between the field name and the data set name is left unchecked.
    EXPECT_EQ(m.rfind("Error reading field NAO_EXISTE:", 0), 0u) << m;
    EXPECT_NE(m.find(" of TESTE.OBJ.REG"), std::string::npos) << m;
  }
  // A field that exists but holds no records gives the same message as a field that does not
  // exist, so callers cannot tell the two cases apart by the text.
  EXPECT_EQ(MessageOf([&] { d->GetDataField("NOME"); }),
            "Field NOME not found on recordset TESTE.OBJ.REG or is not a recordset");
  EXPECT_EQ(MessageOf([&] { d->GetDataField("NADA"); }),
            "Field NADA not found on recordset TESTE.OBJ.REG or is not a recordset");
}

TEST(RecordsetAdapter, LongValuesComeAsStreams) {
  auto d = NewData(kCliente);
  AddRow(d.get(), {{"CODIGO", 1}});
  AddRow(d.get(), {{"CODIGO", 2}, {"OBS", std::string(5000, 'x')}});
  d->First();
  Variant v = d->GetValue(d->FieldIndex("OBS"));
  ASSERT_EQ(v.Type(), VarType::Interface) << "a null memo is an empty stream, not null";
  EXPECT_EQ(ReadIStreamText(v.AsInterface().get()), "");
  EXPECT_EQ(d->GetText("OBS"), "");
  d->Next();
  // The stream is taken before GetText reads the same field and is read only afterwards. It must
  // still deliver all 5000 characters, so reading the text must not use up the stream.
  Variant stream = d->GetValue(d->FieldIndex("OBS"));
  EXPECT_EQ(d->GetText("OBS"), std::string(5000, 'x'));
  // The stream keeps its data set alive.
  d.reset();
  EXPECT_EQ(ReadIStreamText(stream.AsInterface().get()), std::string(5000, 'x'));
}

TEST(RecordsetAdapter, NestedRecordsAreRetainedCopies) {
  auto d = NewNestedData();
  auto items = NewData({{"SEQ", 'N', 0, 0}, {"DESCR", 'A', 20, 0}}, "TESTE.OBJ.ITEM");
  AddRow(items.get(), {{"SEQ", 1}, {"DESCR", "CAIXA"}});
  AddRow(items.get(), {{"SEQ", 2}, {"DESCR", "ENVELOPE"}});
  d->Append();
  d->SetValueByName("PEDIDO", 7);
  // A nested record is assigned as an interface value: the data set itself is handed over, and its
  // two rows become the content of ITENS.
  d->SetValueByName("ITENS", ComPtr<IInterface>(static_cast<IInterface*>(items.get())));
  d->PostNew();
  d->First();

  ComPtr<IorvData> nested = d->GetDataField("ITENS");
  ASSERT_TRUE(nested);
  EXPECT_EQ(Rows(nested.get()), (std::vector<std::string>{"1,CAIXA", "2,ENVELOPE"}));
  // GetValue on a record field returns an interface that also supports writing. The copy grows
  // from two rows to three below, while fetching ITENS again from d still gives two.
  Variant value = d->GetValue(d->FieldIndex("ITENS"));
  auto viaValue = Supports<IorvWriteData>(value.AsInterface());
  ASSERT_TRUE(viaValue);
  viaValue->Append();
  viaValue->SetValueByName("SEQ", 3);
  viaValue->PostNew();
  EXPECT_EQ(viaValue->RecordCount(), 3);
  EXPECT_EQ(d->GetDataField("ITENS")->FieldCount(), 2);
  EXPECT_EQ(Supports<IorvWriteData>(d->GetDataField("ITENS"))->RecordCount(), 2)
      << "changes to the copy do not reach the record";
  // The text of a nested record is its stream form with definitions.
  std::string text = d->GetText("ITENS");
  // The target starts without fields, so both the columns and the rows it shows after loading must
  // have come from the text.
  auto back = NewData({});
  auto holder = ComPtr<IStream>(new TorvStreamAdapter(new TStringStream(text), true));
  back->LoadFromStream(holder.get());
  EXPECT_EQ(Rows(back.get()), (std::vector<std::string>{"1,CAIXA", "2,ENVELOPE"}));
  d.reset();
  EXPECT_EQ(Rows(nested.get()).size(), 2u) << "the nested data set keeps its parent alive";
}

TEST(RecordsetAdapter, LoadsFromTheStandardAndTheMakersStream) {
  auto src = NewData(kCliente);
  AddRow(src.get(), {{"CODIGO", 1}, {"NOME", "ANA"}});
  AddRow(src.get(), {{"CODIGO", 2}, {"NOME", "BIA"}});
  // The standard stream of a data set holds its rows without definitions.
  auto standard = Supports<IStream>(src);
  ASSERT_TRUE(standard);
  // The target needs the same fields as the source beforehand, since this stream brings none. The
  // row with CODIGO 9 is there to show that loading does not append.
  auto a = NewData(kCliente);
  AddRow(a.get(), {{"CODIGO", 9}});
  a->LoadFromStream(standard.get());
  EXPECT_EQ(Rows(a.get()), (std::vector<std::string>{"1,ANA,null,null,,null", "2,BIA,null,null,,null"}))
      << "loading replaces the content";

  // SaveToString writes the definitions along with the rows, which is why the target b can start
  // with no fields and end with six.
  ComPtr<TMakerMemoryStream> maker(new TMakerMemoryStream(src->SaveToString()));
  auto b = NewData({});
  b->LoadFromStream(maker.get());
  EXPECT_EQ(b->FieldCount(), 6) << "the text form carries the definitions";
  EXPECT_EQ(Rows(b.get()), Rows(src.get()));
}

TEST(RecordsetAdapter, ClonesAreIndependentAndShareUntilChanged) {
  auto d = NewData(kCliente);
  AddRow(d.get(), {{"CODIGO", 1}, {"NOME", "ANA"}});
  ComPtr<IorvWriteData> copy = d->Clone();
  AddRow(copy.get(), {{"CODIGO", 2}});
  EXPECT_EQ(copy->RecordCount(), 2);
  EXPECT_EQ(d->RecordCount(), 1);

  auto shared = Supports<IorvWriteData>(Supports<IorvDataClone>(d)->CloneData());
  ASSERT_TRUE(shared);
  EXPECT_EQ(Rows(shared.get()), Rows(d.get()));
  // Both sides change after the clone is taken: d gains a row and shared renames its only one.
  // Neither change may show on the other side, so shared ends with one row named BIA and d with
  // two rows, the first still ANA.
  AddRow(d.get(), {{"CODIGO", 3}});
  shared->First();
  shared->SetValueByName("NOME", "BIA");
  shared->Post();
  EXPECT_EQ(Rows(shared.get()), (std::vector<std::string>{"1,BIA,null,null,,null"}));
  d->First();
  EXPECT_EQ(d->GetText("NOME"), "ANA");
  EXPECT_EQ(d->RecordCount(), 2);
  d.reset();
  EXPECT_EQ(shared->RecordCount(), 1);
}

TEST(RecordsetAdapter, AppendsFromAHostDataSetByFieldName) {
  // The host columns are in a different order and include EXTRA, which the target lacks. Matching
  // by name turns {"ANA", 5, 1} into CODIGO 1 and NOME ANA, and drops the 5.
  ComPtr<TFakeData> host(new TFakeData({{"NOME", 1, 40}, {"EXTRA", 3, 0}, {"CODIGO", 3, 0}},
                                       {{"ANA", 5, 1}, {"BIA", 6, 2}}));
  auto d = NewData(kCliente);
  AddRow(d.get(), {{"CODIGO", 0}});
  ComPtr<IorvWriteData> same = d->AppendData(host.get());
  // AppendData returns the data set it was called on, not a new one, and keeps the rows already
  // there ahead of the appended ones.
  EXPECT_EQ(same.get(), d.get());
  EXPECT_EQ(Rows(d.get()), (std::vector<std::string>{"0,null,null,null,,null", "1,ANA,null,null,,null",
                                                     "2,BIA,null,null,,null"}));
  d->GotoBookmark("1");
  d->First();
  EXPECT_EQ(d->GetBookmark(), "0") << "appending ends on the first row";
}

TEST(RecordsetAdapter, JoinsWithTheFirstMatchingRowOfTheOtherSide) {
  auto left = NewData({{"CODIGO", 'N', 0, 0}, {"NOME", 'A', 10, 0}});
  AddRow(left.get(), {{"CODIGO", 1}, {"NOME", "a"}});
  AddRow(left.get(), {{"CODIGO", 2}, {"NOME", "b"}});
  // Two rows share CODIGO 1 and only the first, "x", is joined, so a left row never multiplies.
  // PRECO keeps its column in the result, but its values come out null.
  ComPtr<TFakeData> right(new TFakeData({{"CODIGO", 3, 0}, {"CIDADE", 1, 10}, {"PESO", 6, 0}, {"PRECO", 7, 0}},
                                        {{1, "x", 1.5, 2}, {1, "y", 2.5, 3}}));
  struct Case {
    bool inner;
    // Left row 2 has no match: the inner join drops it, and the outer join keeps it with null in
    // the four columns from the right.
    std::vector<std::string> want;
  } cases[] = {{true, {"1,a,1,x,1.5,null"}}, {false, {"1,a,1,x,1.5,null", "2,b,null,null,null,null"}}};
  for (const auto& c : cases) {
    // Both cases use the same left and right objects. The first join leaves left past its last
    // row, so the second finds its rows only if a join starts again from the beginning.
    ComPtr<IorvWriteData> r = left->JoinOn(right.get(), "CODIGO", c.inner);
    ASSERT_TRUE(r);
    std::vector<std::string> names;
    for (int i = 0; i < r->FieldCount(); ++i) names.push_back(r->FieldName(i));
    // A right-hand name already taken on the left gets a suffix, so CODIGO becomes CODIGO_1. The
    // key column of the right side is kept, not merged.
    EXPECT_EQ(names, (std::vector<std::string>{"CODIGO", "NOME", "CODIGO_1", "CIDADE", "PESO", "PRECO"}));
    EXPECT_EQ(r->FieldSize(1), 10);
    EXPECT_EQ(r->FieldType(4), 6);
    EXPECT_EQ(Rows(r.get()), c.want) << "inner " << c.inner;
    auto back = NewData({});
    ComPtr<TMakerMemoryStream> saved(new TMakerMemoryStream(r->SaveToString()));
    back->LoadFromStream(saved.get());
    EXPECT_EQ(back->RecordCount(), r->RecordCount()) << "a column without a type letter still saves";
    EXPECT_TRUE(left->Eof()) << "the left side ends past its last row";
  }
  // The two lists name the key fields of the two sides pairwise, so two names against one are
  // refused.
  EXPECT_EQ(MessageOf([&] { left->Join(right.get(), "CODIGO;NOME", true, "CODIGO"); }),
            "Left and Right join fields must have the same length");
}

TEST(RecordsetAdapter, FieldNameListsAndCalculatedFieldTypes) {
  // Empty pieces are dropped and leading blanks removed, but trailing blanks stay: "  X " becomes
  // "X ", which is not the same name as "X".
  EXPECT_EQ(SplitFieldNames("NOME; CODIGO;;  X ;"), (std::vector<std::string>{"NOME", "CODIGO", "X "}));
  auto d = NewData(kCliente);
  EXPECT_EQ(MessageOf([&] { d->AddField("C", "CODIGO*2", 0, 7); }), "Unsupported field type 7");
}

TEST(RecordsetAdapter, OrdersFiltersGroupsAndLocates) {
  auto d = NewData({{"CODIGO", 'N', 0, 0}, {"NOME", 'A', 10, 0}, {"VALOR", 'N', 0, 2}});
  for (auto [c, n, v] : std::vector<std::tuple<int, const char*, double>>{
           {3, "BIA", 1.0}, {1, "BIA", 2.0}, {2, "ANA", 4.0}, {4, "ANA", 8.0}})
    AddRow(d.get(), {{"CODIGO", c}, {"NOME", n}, {"VALOR", v}});

  // The second key decides among equal names: ANA comes before BIA, and within ANA the row with
  // CODIGO 2 precedes 4.
  d->SetOrderText("NOME; CODIGO");
  EXPECT_EQ(Rows(d.get()), (std::vector<std::string>{"2,ANA,4", "4,ANA,8", "1,BIA,2", "3,BIA,1"}));
  // A new order replaces the previous one, and the call returns the same data set, so calls can be
  // chained.
  EXPECT_EQ(d->OrderBy("CODIGO desc").get(), d.get());
  d->First();
  EXPECT_EQ(d->GetText("CODIGO"), "4");

  // All the keys must match the same row. Two rows are named BIA, and CODIGO 1 picks the one whose
  // VALOR is 2.
  EXPECT_TRUE(d->Locate({"NOME", "CODIGO"}, {Variant("BIA"), Variant(1)}, -1));
  EXPECT_EQ(d->GetText("VALOR"), "2");
  EXPECT_FALSE(d->Locate({"NOME"}, {Variant("bia")}, -1)) << "text keys match exactly";
  AddRow(d.get(), {{"CODIGO", 5}, {"NOME", "CAIO"}, {"VALOR", 16.0}});
  EXPECT_TRUE(d->Locate({"NOME"}, {Variant("CAIO")}, -1)) << "a row posted after a search is found";

  // Of the values 1, 2, 4, 8 and 16, three exceed 3. Where then keeps only the ANA rows, 4 and 8,
  // and an empty filter brings back all five rows, lifting the Where condition too.
  d->SetFilter("VALOR > 3");
  EXPECT_EQ(d->GetFilter(), "VALOR > 3");
  EXPECT_EQ(d->RecordCount(), 3);
  d->Where("NOME = 'ANA'");
  EXPECT_EQ(d->RecordCount(), 2) << "Where narrows the filter in force";
  d->SetFilter("");
  EXPECT_EQ(d->RecordCount(), 5);

  // The 0x80 bit is accepted along with the type code but does not appear in the type read back,
  // which is plain 6.
  d->AddField("DOBRO", "VALOR * 2", 0, 6 | 0x80);
  d->First();
  EXPECT_EQ(d->FieldType(d->FieldIndex("DOBRO")), 6);
  // The row with CODIGO 5 was posted after the descending order was set, yet 4 still comes first:
  // new rows are not sorted into place, and clearing the filter does not sort again. DOBRO is 16
  // because this row has VALOR 8.
  EXPECT_EQ(d->GetText("CODIGO"), "4") << "the order stays after the filter is taken off";
  EXPECT_EQ(d->GetText("DOBRO"), "16");
  d->AddField("DIA", "VALOR", 0, 11);
  EXPECT_EQ(d->FieldType(d->FieldIndex("DIA")), 9) << "a date-time code makes a date field";

  auto g = NewData({{"NOME", 'A', 10, 0}, {"VALOR", 'N', 0, 2}});
  for (auto [n, v] : std::vector<std::pair<const char*, double>>{{"B", 1}, {"A", 2}, {"B", 3}})
    AddRow(g.get(), {{"NOME", n}, {"VALOR", v}});
  // Three rows with two distinct names become two groups. They come out as A, B although B was
  // added first.
  g->SetGroupText("NOME");
  EXPECT_EQ(g->RecordCount(), 2);
  std::vector<std::string> names;
  for (g->First(); !g->Eof(); g->Next()) names.push_back(g->GetText("NOME"));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
}

TEST(RecordsetAdapter, JoinsTwoRecordsets) {
  auto left = NewData({{"CODIGO", 'N', 0, 0}, {"NOME", 'A', 10, 0}});
  AddRow(left.get(), {{"CODIGO", 1}, {"NOME", "a"}});
  AddRow(left.get(), {{"CODIGO", 2}, {"NOME", "b"}});
  // Both field names clash with the left side here, so both right-hand columns get a suffix in the
  // result.
  auto right = NewData({{"CODIGO", 'N', 0, 0}, {"NOME", 'A', 10, 0}}, "TESTE.OBJ.OUTRO");
  AddRow(right.get(), {{"CODIGO", 1}, {"NOME", "x"}});
  ComPtr<IorvWriteData> inner = left->JoinOn(right.get(), "CODIGO", true);
  EXPECT_EQ(Rows(inner.get()), (std::vector<std::string>{"1,a,1,x"}));
  // Join takes a field list for each side, while JoinOn uses one list for both. With the same name
  // on both sides they match the same rows, and only the inner flag makes the results differ.
  ComPtr<IorvWriteData> outer = left->Join(right.get(), "CODIGO", false, "CODIGO");
  EXPECT_EQ(Rows(outer.get()), (std::vector<std::string>{"1,a,1,x", "2,b,null,null"}));
  std::vector<std::string> names;
  for (int i = 0; i < outer->FieldCount(); ++i) names.push_back(outer->FieldName(i));
  EXPECT_EQ(names, (std::vector<std::string>{"CODIGO", "NOME", "CODIGO_1", "NOME_1"}));
  left.reset();
  right.reset();
  EXPECT_EQ(outer->RecordCount(), 2) << "a join result is independent of its sources";
}
