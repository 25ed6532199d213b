// Recordsets whose structure comes from the interface catalogue: structure
// names with a prefix, nested record types, and values converted between types.
#include <gtest/gtest.h>

#include "host/defs/tests/catalog_fixture.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetStorage.h"

namespace {

// Field order matters here: ITEM and ITEM_CURTO hold CODIGO and NOME in opposite positions, so a
// conversion by position would swap number and text. PRECO is only in the first and EXTRA only in
// the second, which covers a field missing on either side.
const char kLibrary[] = R"(library TESTLIB
entry PEDIDO.ITEM kind=descriptor
  out CODIGO N 10
  out NOME A 40
  out PRECO N 15.2
end
entry PEDIDO.ITEM_CURTO kind=descriptor
  out NOME A 40
  out CODIGO N 10
  out EXTRA A 5
end
entry PEDIDO.CABECALHO kind=descriptor
  out NUMERO N 10
  out ITENS R record=TESTLIB.PEDIDO.ITEM
end
)";

class RecordsetCatalogTest : public CatalogTest {
protected:
  void SetUp() override {
    CatalogTest::SetUp();
    Compile("TESTLIB", kLibrary);
  }
};

// PRECO is left unset. A Count of 3 gives CODIGO 1 to 3 with NOME "item 1" to "item 3".
std::string ItemsOf(const std::string& Type, int Count) {
  TorvRecordset items;
  items.SetStructureName(Type);
  for (int i = 1; i <= Count; ++i) {
    items.Append();
    items.SetFieldValue("CODIGO", i);
    items.SetFieldValue("NOME", "item " + std::to_string(i));
    items.PostAppended();
  }
  return items.SaveToString();
}

}  // namespace

TEST_F(RecordsetCatalogTest, StructureNameWithPrefix) {
  TorvRecordset rs;
  rs.SetStructureName("PRE:TESTLIB.PEDIDO.ITEM");
  EXPECT_EQ(rs.StructurePrefix(), "PRE");
  EXPECT_EQ(rs.StructureName(), "TESTLIB.PEDIDO.ITEM");
  ASSERT_EQ(rs.FieldCount(), 3);
  // Index 2 is PRECO, whose "N 15.2" gives the 2 decimals.
  EXPECT_EQ(rs.FieldInfo(2).Decimals, 2);
  rs.AppendRecord({1, "um", 1.5});
  TORVSymbolDefs* defs = rs.Definitions();
  // The same type in lower case and without a prefix: the prefix goes, but the definitions object
  // and the row must survive.
  rs.SetStructureName("testlib.pedido.item");
  EXPECT_EQ(rs.StructurePrefix(), "");
  EXPECT_EQ(rs.Definitions(), defs);
  EXPECT_EQ(rs.RecordCount(), 1);
  // A different type does drop the row.
  rs.SetStructureName("TESTLIB.PEDIDO.ITEM_CURTO");
  EXPECT_EQ(rs.RecordCount(), 0);
  EXPECT_EQ(rs.FieldIndex("EXTRA"), 2);
}

TEST_F(RecordsetCatalogTest, NestedRecordTypeFromTheCatalogue) {
  TorvRecordset rs;
  rs.SetStructureName("TESTLIB.PEDIDO.CABECALHO");
  rs.Append();
  rs.SetFieldValue("NUMERO", 10);
  // Index 1 is ITENS; its nested rows are written as text while the new row is still open.
  rs.WriteField(1, ItemsOf("TESTLIB.PEDIDO.ITEM", 3));
  rs.PostAppended();
  rs.First();
  auto items = rs.NestedRecordset("ITENS");
  EXPECT_EQ(items->StructureName(), "TESTLIB.PEDIDO.ITEM");
  ASSERT_EQ(items->RecordCount(), 3);
  items->Last();
  EXPECT_EQ(items->FieldValue("NOME"), Variant("item 3"));
}

TEST_F(RecordsetCatalogTest, ValuesOfAnotherTypeAreConvertedByFieldName) {
  TorvRecordset rs;
  rs.SetStructureName("TESTLIB.PEDIDO.CABECALHO");
  // Rows of another record type, in text form with its definitions.
  TorvRecordset other;
  other.SetStructureName("TESTLIB.PEDIDO.ITEM_CURTO");
  // Values follow ITEM_CURTO's order: NOME, CODIGO, EXTRA.
  other.AppendRecord({"curto", 7, "x"});
  std::string text;
  other.SaveToStringWithDefinitions(text);
  rs.Append();
  // ITENS is declared as ITEM, so the row must come back as CODIGO 7 and NOME "curto", with PRECO
  // empty.
  rs.WriteField(1, text);
  rs.PostAppended();
  rs.First();
  auto items = rs.NestedRecordset("ITENS");
  ASSERT_EQ(items->RecordCount(), 1);
  items->First();
  EXPECT_EQ(items->FieldValue("CODIGO"), Variant(7));
  EXPECT_EQ(items->FieldValue("NOME"), Variant("curto"));
  EXPECT_TRUE(items->FieldValue("PRECO").IsEmpty());

  // A recordset object given to the long-value writer is converted the same way.
  TorvFieldInfo field = rs.FieldInfo(1);
  // The writer is replaced in a local copy of the field's description and called directly, so the
  // row in rs is not written again.
  field.Writer = ChooseValueWriter('R', 0, 0);
  std::string value;
  field.Writer(RecordsetVariant(&other), value, field, false);
  TorvRecordset back;
  TorvBytesStream in(value);
  // No structure name was set on this recordset, so the one checked next comes from the loaded
  // bytes.
  back.LoadFromStream(&in, true);
  EXPECT_EQ(back.StructureName(), "TESTLIB.PEDIDO.ITEM");
  back.First();
  EXPECT_EQ(back.FieldValue("NOME"), Variant("curto"));
}
