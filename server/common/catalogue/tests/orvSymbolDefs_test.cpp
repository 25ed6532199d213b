// Field definitions and the field-definition block.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/error_message.h"
#include "server/common/catalogue/orvSymbolDefs.h"

namespace {

// A field with every attribute set to something recognisable.
void FillField(TORVSymbolDef* d, int i) {
  std::string n = std::to_string(i);
  d->TypeLetter = 'N';
  d->Size = static_cast<uint16_t>(10 + i);
  // The value is 0x1011, with bits in both bytes, so a version that stores only the low byte
  // returns 0x0011 and the loss shows. SYMBOL_HAS_ORIGIN sits in the high byte and has to be set
  // for Origin to be stored.
  d->Flags = static_cast<uint16_t>(SYMBOL_NOT_NULL | SYMBOL_HAS_ORIGIN | 0x0001);
  d->Decimals = 2;
  d->Label = "A" + n;
  d->GroupName = "Grupo" + n;
  d->Lookup = "list:'1','Um';'2','Dois';";
  d->DefaultText = "B" + n;
  d->EditFormat = "C" + n;
  d->Validator = "D" + n;
  d->Caption = "Legenda " + n;
  // Above 255 on purpose: versions that keep the order in one byte bring 300 back as 44, which the
  // round-trip test tells apart from the full value.
  d->Order = 300 + i;
  d->LookupListText = "E" + n;
  d->SourceExpression = "F" + n;
  d->EditorKind = 7;
  d->VisibleCondition = "H" + n;
  d->EnabledCondition = "I" + n;
  d->OptionLines = "J" + n;
  d->LookupFields = "K" + n;
  d->CrosstabRole = 9;
  d->CalcText = "VALOR * 2";
  d->MatrixRole = 3;
  d->Origin = "LIB.OBJ.M" + n;
  d->EditCondition = "N" + n;
  d->Alias = "ALIAS" + n;
}

void FillDefs(TORVSymbolDefs& defs, int fields) {
  defs.LibraryName = "QUINTARIS";
  // Two points already, so the reader's type name normalisation leaves it alone and the names can
  // be compared directly.
  defs.TypeName = "QUINTARIS.OBJ.PEDIDO";
  defs.Kind = 6;
  defs.TypeByte = 1;
  for (int g = 0; g < 2; ++g) {
    TORVGroupDef* grp = defs.AddGroup("Grupo" + std::to_string(g));
    grp->Value = static_cast<uint16_t>(40 + g);
    grp->Option = 1;
    grp->Side = 1;
    grp->Third = 5;
    grp->TextShort = "curto";
    grp->TextLong = "longo";
  }
  // The remainder keeps each GroupName within the two groups added above, since a record refers to
  // its group by index. Field 2 therefore gets the same attribute values as field 0 and differs
  // only in name.
  for (int i = 0; i < fields; ++i) FillField(defs.AddSymbol("CAMPO" + std::to_string(i)), i % 2);
}

// Library L, type L.O.M, kind 6, type byte 1, and one field.
TORVSymbolDef* OneFieldBlock(TORVSymbolDefs& defs, const char* name, char letter, uint16_t size) {
  defs.LibraryName = "L";
  defs.TypeName = "L.O.M";
  defs.Kind = 6;
  defs.TypeByte = 1;
  TORVSymbolDef* d = defs.AddSymbol(name);
  // Written straight to the field and not through the setter, so the offsets are not laid out
  // again; that is enough for tests that look only at the stored bytes.
  d->TypeLetter = letter;
  d->Size = size;
  return d;
}

// Appends byte values written out one by one to Out.
auto ByteAppender(std::string& Out) {
  // The returned function keeps a reference to Out, so the string must outlive it. Taking int
  // values lets callers write 0xFF without a narrowing error.
  return [&Out](std::initializer_list<int> b) {
    for (int c : b) Out += static_cast<char>(c);
  };
}

std::string Save(TORVSymbolDefs& defs, bool compact, bool groups, int defs_version = 2) {
  TStringStream out;
  // The last argument leaves FormatVersion as the test set it, which is how blocks of older
  // versions are produced.
  defs.SaveToStream(&out, compact, groups, defs_version, false);
  return out.DataString();
}

// What survives a full-form round trip at each format version: the attribute
// and the first version that stores it.
struct Presence {
  const char* name;
  // Used in both directions: from this version on the attribute must come back equal, and below it
  // the attribute must come back different. FillField therefore has to give each listed attribute
  // a value other than its default.
  int since;
  std::function<bool(const TORVSymbolDef&, const TORVSymbolDef&)> same;
};

// The low byte of the flags has its own entry because it is stored at each tested version, while
// the high byte starts at 24. Where an entry joins several attributes with &&, one lost attribute
// is enough to make it differ below its version, but all of them must match from that version on.
const Presence kPresence[] = {
    {"flags", 0, [](auto& a, auto& b) { return (a.Flags & 0xFF) == (b.Flags & 0xFF); }},
    {"flags high byte", 24, [](auto& a, auto& b) { return a.Flags == b.Flags; }},
    {"attr A", 0, [](auto& a, auto& b) { return a.Label == b.Label; }},
    {"group", 3, [](auto& a, auto& b) { return a.GroupName == b.GroupName; }},
    {"lookup", 3, [](auto& a, auto& b) { return a.Lookup == b.Lookup; }},
    {"caption", 3, [](auto& a, auto& b) { return a.Caption == b.Caption && a.Validator == b.Validator; }},
    {"order", 21, [](auto& a, auto& b) { return a.Order == b.Order; }},
    {"attr G", 5, [](auto& a, auto& b) { return a.LookupListText == b.LookupListText && a.SourceExpression == b.SourceExpression && a.EditorKind == b.EditorKind; }},
    {"attr I", 12, [](auto& a, auto& b) { return a.VisibleCondition == b.VisibleCondition && a.EnabledCondition == b.EnabledCondition; }},
    {"attr K", 18, [](auto& a, auto& b) { return a.OptionLines == b.OptionLines && a.LookupFields == b.LookupFields; }},
    {"attr L", 19, [](auto& a, auto& b) { return a.CrosstabRole == b.CrosstabRole; }},
    {"calc", 22, [](auto& a, auto& b) { return a.CalcText == b.CalcText; }},
    {"attr M", 23, [](auto& a, auto& b) { return a.MatrixRole == b.MatrixRole; }},
    {"origin", 24, [](auto& a, auto& b) { return a.Origin == b.Origin; }},
    {"attr N", 37, [](auto& a, auto& b) { return a.EditCondition == b.EditCondition; }},
    {"alias", 38, [](auto& a, auto& b) { return a.Alias == b.Alias; }},
};

}  // namespace

TEST(SizedString, PrefixesCutAndRefuse) {
  TStringStream s;
  WriteSizedString(&s, std::string(300, 'x'), 0);
  WriteSizedString(&s, std::string(70000, 'y'), 1);
  WriteSizedString(&s, "abc", 2);
  // 300 characters are cut to 255 by the 1-byte prefix and 70000 to 65535 by the 2-byte prefix;
  // with the prefixes and "abc" the total is 65800 bytes.
  EXPECT_EQ(s.Size(), 1 + 255 + 2 + 65535 + 4 + 3);
  s.SetPosition(0);
  EXPECT_EQ(ReadSizedString(&s, 0), std::string(255, 'x'));
  EXPECT_EQ(ReadSizedString(&s, 1), std::string(65535, 'y'));
  EXPECT_EQ(ReadSizedString(&s, 2), "abc");

  // The nearest values outside the accepted range of 0 to 102400. No text follows the prefix, so
  // the length must be refused before any attempt to read that text.
  for (int32_t bad : {-1, 102401}) {
    TStringStream b(std::string(reinterpret_cast<const char*>(&bad), 4));
    EXPECT_EQ(MessageOf([&] { ReadSizedString(&b, 2); }), "Bad string size.The orv file can be corrupt");
  }
}

TEST(SymbolDefs, TypeNameNormalisation) {
  const std::pair<const char*, const char*> cases[] = {
      {"OBJ.PEDIDO", "QUINTARIS.OBJ.PEDIDO"}, {".OBJ.PEDIDO", "QUINTARIS.OBJ.PEDIDO"},
      {"PEDIDO", "PEDIDO"},                   {"A.B.C", "A.B.C"},
      {"", ""},
  };
  for (auto [in, out] : cases) {
    EXPECT_EQ(NormaliseTypeName(in, "QUINTARIS"), out) << in;
    // The same rule on reading a block and a record type inside it.
    TORVSymbolDefs defs;
    defs.LibraryName = "QUINTARIS";
    // Stored as given; the rewriting happens on reading, so the expected name is looked for in the
    // definitions read back.
    defs.TypeName = in;
    TORVSymbolDef* r = defs.AddSymbol("ROWS");
    r->TypeLetter = 'R';
    r->RecordType = in;
    std::string block = Save(defs, false, false);
    TStringStream s(block);
    TORVSymbolDefs back;
    back.LoadFromStream(&s, true, false, 2);
    EXPECT_EQ(back.TypeName, out);
    EXPECT_EQ(back[0]->RecordType, out);
  }
}

// Exact bytes of a small full-form block at the current version: the order of
// every item matters to the other side.
TEST(SymbolDefs, BlockLayoutAtCurrentVersion) {
  TORVSymbolDefs defs;
  OneFieldBlock(defs, "F", 'A', 5);
  TStringStream out;
  defs.SaveToStream(&out, false, true, 2, true);
  std::string expect;
  auto bytes = ByteAppender(expect);
  // In order: form byte 0 for the full form, library and type name each behind a 4-byte length,
  // then kind 6 and version 38 as 2-byte words, and the type byte 1. The header's string lengths
  // stay 4 bytes wide even though the texts inside a record have shorter prefixes at this version.
  bytes({0, 1, 0, 0, 0, 'L', 5, 0, 0, 0, 'L', '.', 'O', '.', 'M', 6, 0, 38, 0, 1});
  bytes({0, 0, 0, 0});                                  // no groups
  bytes({1, 0, 0, 0});                                  // one field
  bytes({1, 'F', 'A', 5, 0, 0, 0, 0, 0});               // name, letter, size, flags, decimals, attr A
  // The field has no group, so its 16-bit index is written as -1, which gives the two 0xFF bytes.
  bytes({0xFF, 0xFF, 0, 0, 0, 0, 0, 0});                // group -1, lookup, B, C, D, caption
  bytes({0, 0, 0, 0, 0, 0});                            // record type, order, E, F
  bytes({0, 0, 0, 0, 0, 0, 0, 0, 0});                   // G, H, I, J, K
  bytes({0, 0, 0, 0});                                  // L, calc, M
  // Alias is empty in memory, yet the record carries the name in its place, behind a 2-byte
  // length.
  bytes({0, 0, 0, 1, 0, 'F'});                          // no nested, N, alias = name
  EXPECT_EQ(out.DataString(), expect);
  EXPECT_EQ(defs.FormatVersion, 38);
}

// The compact form at the current version: flags (from 36), record type,
// then the calculation text and the matrix role as in the full form.
TEST(SymbolDefs, CompactBlockLayoutCarriesTheCalculation) {
  std::string expect;
  auto bytes = ByteAppender(expect);
  // Form byte 1 marks the compact form; the rest of the header is laid out as in the full form.
  // Without groups there is no group count, so the field count comes straight after the type byte.
  bytes({1, 1, 0, 0, 0, 'L', 5, 0, 0, 0, 'L', '.', 'O', '.', 'M', 6, 0, 38, 0, 1});
  bytes({1, 0, 0, 0});                   // one field, no groups
  bytes({1, 'V', 'N', 10, 0, 0, 0, 2});  // name, letter, size, flags, decimals
  bytes({0});                            // record type
  bytes({3, 0, 'A', '*', '2', 5});       // calculation text, matrix role
  bytes({0, 0, 0, 1, 0, 'V'});           // no nested, N, alias = name

  TORVSymbolDefs defs;
  TORVSymbolDef* d = OneFieldBlock(defs, "V", 'N', 10);
  d->Decimals = 2;
  d->CalcText = "A*2";
  d->MatrixRole = 5;
  TStringStream out;
  defs.SaveToStream(&out, true, false, 2, true);
  EXPECT_EQ(out.DataString(), expect);

  // A block written by another program in this form reads whole.
  TStringStream in(expect);
  TORVSymbolDefs back;
  back.LoadFromStream(&in, true, false, 2);
  // Position equal to Size proves that the reader consumed exactly one block. Reading too little
  // would leave a following block or record out of step.
  EXPECT_EQ(in.Position(), in.Size());
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back[0]->Decimals, 2);
  EXPECT_EQ(back[0]->CalcText, "A*2");
  EXPECT_EQ(back[0]->MatrixRole, 5);
  // The writer put the name where the alias was empty, so after reading the alias is filled: a
  // round trip does not restore an empty Alias.
  EXPECT_EQ(back[0]->Alias, "V");
}

TEST(SymbolDefs, FullFormRoundTripByVersion) {
  // Contains each version at which an entry of kPresence starts, mostly with the version just
  // before it, and 8, where the short and long texts change from 4-byte to 1- and 2-byte length
  // prefixes. A new attribute needs its first version and the one before it here.
  for (int version : {1, 2, 3, 4, 5, 8, 9, 12, 13, 18, 19, 21, 22, 23, 24, 25, 35, 36, 37, 38}) {
    SCOPED_TRACE("version " + std::to_string(version));
    TORVSymbolDefs defs;
    FillDefs(defs, 3);
    defs.FormatVersion = static_cast<int16_t>(version);
    std::string block = Save(defs, false, true);
    TStringStream s(block);
    TORVSymbolDefs back;
    // Not forced, but the target is empty, so the block is read in full and the result is true.
    ASSERT_TRUE(back.LoadFromStream(&s, false, true, 2));
    EXPECT_EQ(s.Position(), s.Size());
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.FormatVersion, version);
    EXPECT_EQ(back.GroupCount(), 2);
    if (version >= 25) {
      EXPECT_EQ(back.GetGroup(1)->TextLong, "longo");
    }
    for (int i = 0; i < 3; ++i) {
      const TORVSymbolDef& a = *defs[i];
      const TORVSymbolDef& b = *back[i];
      EXPECT_EQ(b.Name, a.Name);
      EXPECT_EQ(b.Size, a.Size);
      EXPECT_EQ(b.Decimals, 2);
      for (const auto& p : kPresence) {
        if (version >= p.since) {
          EXPECT_TRUE(p.same(a, b)) << p.name;
        } else {
          // Catches an attribute written too early as well as one lost. At version 18, for
          // example, CrosstabRole is 9 in the source and must not be 9 in the copy, because it
          // starts at 19.
          EXPECT_FALSE(p.same(a, b)) << p.name << " should not be stored";
        }
      }
      if (version >= 4 && version < 21) {
        // One byte holds the order in these versions, so 300 comes back as 44 and 301 as 45.
        EXPECT_EQ(b.Order, (a.Order & 0xFF));
      }
    }
  }
}

TEST(SymbolDefs, CompactFormKeepsTheRowShape) {
  // 36 is where the compact form starts to carry the flags and 38 where the alias starts; 25 lies
  // below both.
  for (int version : {25, 36, 38}) {
    TORVSymbolDefs defs;
    FillDefs(defs, 2);
    defs.FormatVersion = static_cast<int16_t>(version);
    TStringStream s(Save(defs, true, false));
    TORVSymbolDefs back;
    back.LoadFromStream(&s, false, false, 2);
    EXPECT_TRUE(back.Compact);
    EXPECT_EQ(s.Position(), s.Size());
    EXPECT_EQ(back[1]->Name, "CAMPO1");
    EXPECT_EQ(back[1]->Size, defs[1]->Size);
    EXPECT_TRUE(back[1]->Caption.empty());  // full form only
    EXPECT_EQ(back[1]->CalcText, "VALOR * 2") << version;
    EXPECT_EQ(back[1]->MatrixRole, 3) << version;
    // Without the flags the reader cannot see SYMBOL_HAS_ORIGIN, so the origin stays empty at 25
    // and is present at 36 and 38.
    EXPECT_EQ(back[1]->Origin.empty(), version < 36) << version;  // flags only from 36
    // Compares two truth values, so below 38 the alias must be missing and from 38 on it must be
    // there.
    EXPECT_EQ(back[1]->Alias == "ALIAS1", version >= 38);
  }
}

TEST(SymbolDefs, VersionZeroReadsAs25) {
  TORVSymbolDefs defs;
  FillDefs(defs, 1);
  defs.FormatVersion = 25;
  std::string block = Save(defs, false, true);
  // Skips the form byte, both names with their 4-byte lengths, and the 2-byte kind: 1 + 4 + 9 + 4
  // + 20 + 2 = 40. The assertion below stops the test if the header layout moves.
  size_t version_at = 1 + 4 + defs.LibraryName.size() + 4 + defs.TypeName.size() + 2;
  ASSERT_EQ(block[version_at], 25);
  // Clearing the low byte is enough, since the high byte of 25 is already 0. The body still has
  // the layout of version 25, so reading it under another version's rules would lose its place.
  block[version_at] = 0;
  TStringStream s(block);
  TORVSymbolDefs back;
  back.LoadFromStream(&s, true, true, 2);
  EXPECT_EQ(back.FormatVersion, 25);
  EXPECT_EQ(back[0]->MatrixRole, 3);
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(SymbolDefs, Version3NotNullBecomesAFlag) {
  TORVSymbolDefs defs;
  TORVSymbolDef* d = defs.AddSymbol("X");
  d->Label = "NOT NULL";
  // Only version 3 turns the label text "NOT NULL" into the flag and empties the label; from
  // version 4 on the same text is an ordinary label.
  for (int version : {3, 4}) {
    defs.FormatVersion = static_cast<int16_t>(version);
    TStringStream s(Save(defs, false, false));
    TORVSymbolDefs back;
    back.LoadFromStream(&s, true, false, 2);
    EXPECT_EQ(back[0]->Label, version == 3 ? "" : "NOT NULL");
    EXPECT_EQ((back[0]->Flags & SYMBOL_NOT_NULL) != 0, version == 3);
  }
}

TEST(SymbolDefs, SameBlockTwiceKeepsTheLoadedObjects) {
  TORVSymbolDefs defs;
  FillDefs(defs, 2);
  std::string block = Save(defs, false, true);
  TORVSymbolDefs target;
  TStringStream s1(block);
  ASSERT_TRUE(target.LoadFromStream(&s1, false, true, 2));
  TORVSymbolDef* first = target[0];

  TStringStream s2(block);
  EXPECT_FALSE(target.LoadFromStream(&s2, false, true, 2));
  // The field objects survive, so pointers that callers took after the first load stay valid when
  // the same block arrives again.
  EXPECT_EQ(target[0], first);
  size_t header = 1 + 4 + defs.LibraryName.size() + 4 + defs.TypeName.size() + 2 + 2 + 1;
  // Only the header was consumed, 43 bytes here, and the groups and fields are still ahead in the
  // stream. A caller that gets false must not expect the position to be at the block's end.
  EXPECT_EQ(s2.Position(), static_cast<int64_t>(header));

  // Forced, another type byte, or empty definitions: replaced.
  TStringStream s3(block);
  EXPECT_TRUE(target.LoadFromStream(&s3, true, true, 2));
  EXPECT_NE(target[0], first);
  // The block says 1, so the headers no longer agree and the fields are read again even without
  // Forced.
  target.TypeByte = 0;
  TStringStream s4(block);
  EXPECT_TRUE(target.LoadFromStream(&s4, false, true, 2));
}

TEST(SymbolDefs, DuplicateNamesFindTheFirst) {
  TORVSymbolDefs defs;
  defs.AddSymbol("CODIGO")->Size = 1;
  defs.AddSymbol("NOME");
  defs.AddSymbol("codigo")->Size = 2;
  TStringStream s(Save(defs, false, false));
  TORVSymbolDefs back;
  back.LoadFromStream(&s, true, false, 2);
  EXPECT_EQ(back.Count(), 3);
  // Both spellings share one key in the name index and the earlier field wins; the later one stays
  // in the list and can be reached by its position.
  EXPECT_EQ(back.IndexOf("Codigo"), 0);
  EXPECT_EQ(back.SymbolByName("CODIGO")->Size, 1);
  EXPECT_EQ(back.IndexOf("NADA"), -1);
  // The accented letters are expected as single bytes and not as UTF-8.
  EXPECT_EQ(MessageOf([&] { back.SymbolByName("NADA"); }), "S\xEDmbolo NADA n\xE3o encontrado");
}

TEST(SymbolDefs, OffsetsFollowStorageSizes) {
  TORVSymbolDefs defs;
  // Each offset is the sum of the storage sizes before it: A of size 10 takes 11 bytes, N of size
  // 9 takes 4, N of size 12 with 2 decimals takes 8, B takes 2 and D takes 8, which puts the last
  // field at 33.
  const std::tuple<char, uint16_t, uint8_t, int32_t> fields[] = {
      {'A', 10, 0, 0}, {'N', 9, 0, 11}, {'N', 12, 2, 15}, {'B', 0, 0, 23}, {'D', 0, 0, 25}, {'I', 0, 0, 33},
  };
  for (auto [letter, size, dec, offset] : fields) {
    TORVSymbolDef* d = defs.AddSymbol("F" + std::to_string(defs.Count()));
    d->TypeLetter = letter;
    d->Size = size;
    d->Decimals = dec;
  }
  TStringStream s(Save(defs, false, false));
  TORVSymbolDefs back;
  back.LoadFromStream(&s, true, false, 2);
  // The offsets are read from the loaded copy, because defs had its letters and sizes assigned
  // directly and was not rebuilt.
  for (int i = 0; i < back.Count(); ++i) EXPECT_EQ(back[i]->Offset(), std::get<3>(fields[i])) << i;
}

TEST(SymbolDefs, NestedDefinitionsTravelInsideTheBlock) {
  TORVSymbolDefs defs;
  defs.LibraryName = "QUINTARIS";
  TORVSymbolDef* r = defs.AddSymbol("ITENS");
  r->TypeLetter = 'R';
  TORVSymbolDefs* inner = r->CreateStoredNested();
  inner->AddSymbol("PRODUTO")->Size = 20;
  TORVSymbolDef* deeper = inner->AddSymbol("LOTES");
  deeper->TypeLetter = 'R';
  deeper->CreateStoredNested()->AddSymbol("LOTE");
  // Letter and size were assigned directly, so the offsets and the name index must be brought up
  // to date by hand.
  inner->Rebuild();
  TORVSymbolDef* typed = defs.AddSymbol("OUTRO");
  typed->TypeLetter = 'R';
  typed->RecordType = "QUINTARIS.OBJ.TIPO";
  typed->CreateStoredNested()->AddSymbol("IGNORADO");  // a record type wins: not stored

  for (bool compact : {false, true}) {
    TStringStream s(Save(defs, compact, false));
    TORVSymbolDefs back;
    back.LoadFromStream(&s, true, false, 2);
    EXPECT_EQ(s.Position(), s.Size());
    TORVSymbolDefs* n = back[0]->NestedDefinitions();
    ASSERT_EQ(n->Count(), 2);
    EXPECT_EQ(n->SymbolByName("PRODUTO")->Size, 20);
    EXPECT_EQ(n->SymbolByName("LOTES")->NestedDefinitions()->SymbolByName("LOTE")->Name, "LOTE");
    // StoredNested is asked here because NestedDefinitions would go to the catalogue for the
    // record type.
    EXPECT_EQ(back[1]->StoredNested(), nullptr);
  }
  // Below version 35, or definitions version 1, nothing nested is stored.
  defs.FormatVersion = 34;
  TStringStream s(Save(defs, false, false));
  TORVSymbolDefs back;
  back.LoadFromStream(&s, true, false, 2);
  // Type R without stored definitions gives an empty list and not null, so callers may use the
  // result directly.
  EXPECT_EQ(back[0]->NestedDefinitions()->Count(), 0);

  // A new symbol starts with letter A, and asking it for nested definitions raises.
  EXPECT_EQ(MessageOf([&] { back.AddSymbol("X")->NestedDefinitions(); }), "This field is not of RECORD TYPE");
}

TEST(SymbolDefs, DamagedBlocksFailCleanly) {
  TORVSymbolDefs defs;
  FillDefs(defs, 60);
  std::string block = Save(defs, false, true);
  // Every cut ends in a stream error or the block's own message, never more.
  for (size_t cut = 0; cut < block.size(); cut += 97) {
    TStringStream s(block.substr(0, cut));
    TORVSymbolDefs back;
    EXPECT_THROW(back.LoadFromStream(&s, true, true, 2), Exception) << cut;
  }
  // A count far beyond the data: caught by the periodic end check.
  TORVSymbolDefs empty;
  empty.LibraryName = "L";
  std::string head = Save(empty, false, false);
  // With no groups and no fields the block ends in its 4-byte field count. The new bytes read as
  // 0x0FFFFFFF in little-endian order, a positive count of 268435455 that passes for a valid
  // number, so the reader has to notice the missing data while looping.
  head.replace(head.size() - 4, 4, std::string("\xFF\xFF\xFF\x0F", 4));
  TStringStream s(head);
  TORVSymbolDefs back;
  EXPECT_EQ(MessageOf([&] { back.LoadFromStream(&s, true, false, 2); }), "Invalid symboldef stream");
}

TEST(SymbolDefs, NestingDepthIsCapped) {
  TORVSymbolDefs root;
  TORVSymbolDefs* level = &root;
  // Builds 34 levels below the root, past the limit of 32. Each level is owned by the field above
  // it, so root keeps the whole chain alive. Saving sets no such limit; the refusal comes from the
  // reader.
  for (int i = 0; i < TORVCustomSymbolDefs::kMaxDepth + 2; ++i) {
    TORVSymbolDef* r = level->AddSymbol("R");
    r->TypeLetter = 'R';
    level = r->CreateStoredNested();
  }
  TStringStream s(Save(root, false, false));
  TORVSymbolDefs back;
  EXPECT_EQ(MessageOf([&] { back.LoadFromStream(&s, true, false, 2); }), "Invalid symboldef stream");
}

TEST(SymbolDefs, CaptionStoredOnlyWhenItDiffers) {
  TORVSymbolDefs defs;
  TORVSymbolDef* d = defs.AddSymbol("NUMERO_PEDIDO");
  // Differs from the derived caption "Numero Pedido" only in case, which counts as equal, so
  // nothing is stored.
  d->SetCaption("numero pedido");
  EXPECT_EQ(d->Caption, "");
  EXPECT_EQ(d->DisplayCaption(), "Numero Pedido");
  d->SetCaption("Pedido");
  EXPECT_EQ(d->Caption, "Pedido");
  d->SetTypeLetter('+');
  // The letter '+' also sets the auto-increment flag.
  EXPECT_TRUE(d->Flags & SYMBOL_AUTO_INC);
  // Matches ORV_NO_GROUP apart from case, so the field ends up without a group.
  d->SetGroupName("dados gerais");
  EXPECT_EQ(d->GroupName, "");
}

TEST(SymbolDefs, AssignCopiesEverything) {
  TORVSymbolDefs defs;
  FillDefs(defs, 2);
  // Nested definitions are stored only for type R without a record type, and FillField leaves
  // RecordType empty.
  defs[0]->TypeLetter = 'R';
  defs[0]->CreateStoredNested()->AddSymbol("X");
  TORVSymbolDefs copy;
  copy.Assign(defs);
  // Comparing the saved bytes covers each attribute the current version stores, including the
  // nested block, so a stored attribute forgotten in Assign shows up here once FillField sets it.
  // BaseOrigin lives in memory only and is not covered.
  EXPECT_EQ(Save(copy, false, true), Save(defs, false, true));
  // Each field owns its nested list, so the copy must hold a list of its own.
  EXPECT_NE(copy[0]->StoredNested(), defs[0]->StoredNested());
  TORVSymbolDef other;
  other.Assign(*defs[1], false);
  // WithName false leaves the target's own name, here empty, while the alias is still copied.
  EXPECT_EQ(other.Name, "");
  EXPECT_EQ(other.Alias, "ALIAS1");
}
