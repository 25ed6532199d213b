// The text form of the definition compiler.
#include <gtest/gtest.h>

#include "host/defs/orvDefCompiler.h"

// One text uses every statement and most field attributes, so a changed keyword or default shows
// up here. The literal is raw except where it is interrupted for \xC3\xAD, since escapes are not
// read inside a raw string.
TEST(DefinitionCompiler, ReadsEntriesFieldsAndOptions) {
  TORVDefFile f = ParseORVDefinitionText(R"(
# comment
library QUINTARIS!MOD
version 30
split
blocks stored
blocksize 100
entry OBJ.M kind=update mode=2 flag=0 value=7 caption=QUINTARIS.OBJ.M title="T)" "\xC3\xAD" R"(tulo ""x"""
  group out "Entrega"
  in  A + order=3
  out B N 12.3 notnull group="Entrega" lookup="list:'1','Um';" alias=BB origin=X.Y.Z attrn=n flags=0x0001
  out C R editor=2 {   # nested
    D A 5 matrix=4
  }
end
)",
                                         "IGNORED");
  // The "library" line wins over the name passed as the second argument.
  EXPECT_EQ(f.Library, "QUINTARIS!MOD");
  EXPECT_EQ(f.Version, 30);
  EXPECT_TRUE(f.Split);
  EXPECT_FALSE(f.Compress);
  EXPECT_EQ(f.BlockSize, 100);
  ASSERT_EQ(f.Entries.size(), 1u);
  const TORVDefEntry& e = *f.Entries[0];
  EXPECT_EQ(e.Kind, 2);
  EXPECT_EQ(e.Mode, 2);
  EXPECT_EQ(e.Value, 7);
  EXPECT_EQ(e.Caption, "QUINTARIS.OBJ.M");
  // The two UTF-8 bytes C3 AD become the single Windows-1252 byte ED, and each doubled quote
  // inside the value becomes one.
  EXPECT_EQ(e.Title, "T\xEDtulo \"x\"");
  ASSERT_EQ(e.Groups.size(), 1u);
  EXPECT_EQ(e.Groups[0].Side, 1);
  // The letter "+" alone sets the flag; the field has no autoinc attribute.
  EXPECT_EQ(e.Params.GetItem(0)->Flags & SYMBOL_AUTO_INC, SYMBOL_AUTO_INC);
  EXPECT_EQ(e.Params.GetItem(0)->Order, 3);
  const TORVSymbolDef* b = e.Results.SymbolByName("B");
  // "12.3" is a size and a decimals count, not a fraction: 12 and 3.
  EXPECT_EQ(b->Size, 12);
  EXPECT_EQ(b->Decimals, 3);
  // flags=N is added to what notnull set. Comparing for equality also proves that no further bit
  // gets in.
  EXPECT_EQ(b->Flags, SYMBOL_NOT_NULL | 0x0001);
  EXPECT_EQ(b->GroupName, "Entrega");
  EXPECT_EQ(b->Lookup, "list:'1','Um';");
  EXPECT_EQ(b->Alias, "BB");
  EXPECT_EQ(b->Origin, "X.Y.Z");
  EXPECT_EQ(b->EditCondition, "n");
  EXPECT_EQ(e.Results.SymbolByName("C")->StoredNested()->SymbolByName("D")->Size, 5);
  // The matrix role a record editor gives the nested field.
  EXPECT_EQ(e.Results.SymbolByName("C")->StoredNested()->SymbolByName("D")->MatrixRole, 4);
  EXPECT_EQ(b->MatrixRole, 0);
  // The editor kind a frame chooses for the field.
  EXPECT_EQ(e.Results.SymbolByName("C")->EditorKind, 2);
  EXPECT_EQ(b->EditorKind, 0);
}

TEST(DefinitionCompiler, MistakesNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"entry OBJ\nend\n", "line 1: entry name needs OBJECT.METHOD"},
      {"entry A.B\n  in X Q\nend\n", "line 2: unknown type letter Q"},
      {"entry A.B\n  in X A 5 colour=red\nend\n", "line 2: unknown field attribute colour"},
      {"entry A.B\n  out X A {\n  }\nend\n", "line 2: nested fields need type R"},
      {"entry A.B\n  out X R editor=256\nend\n", "line 2: editor kind out of range"},
      {"entry A.B\n  out X A 5 matrix=6\nend\n", "line 2: matrix role out of range"},
      {"entry A.B\n  out X R {\n    Y A 1\nend\n", "line 4: missing }"},
      {"entry A.B\n", "line 2: missing end of entry A.B"},
      {"entry A.B\nend\nentry a.b\nend\n", "line 3: entry a.b given twice"},
      {"version 39\n", "line 1: version out of range"},
      {"entry A.B title=\"open\nend\n", "line 1: unterminated quote"},
      {"frobnicate\n", "line 1: unexpected frobnicate"},
  };
  for (auto [text, message] : cases) {
    try {
      ParseORVDefinitionText(text, "L");
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const EORVDefSyntaxError& e) {
      EXPECT_EQ(e.Message(), message) << text;
    }
  }
}
