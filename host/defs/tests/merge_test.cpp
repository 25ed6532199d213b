// Base and extension merges of entry definitions.
#include "catalog_fixture.h"

namespace {

// One field of a hand-made definition. No pointer may be null: group is dereferenced and the texts
// are assigned to strings, so "" stands for none.
struct FieldSpec {
  const char* name;
  const char* group;
  int order;
  const char* lookup = "";
};

// Builds definitions without files or catalogue, so a test controls each name, group and order the
// merge sees. The fields keep the order of the list.
std::unique_ptr<TORVSymbolDefs> MakeDefs(const std::string& type_name, std::initializer_list<FieldSpec> fields) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  // The library is the text before the first point, so "APP!MOD.OBJ.M" gives "APP!MOD".
  defs->LibraryName = type_name.substr(0, type_name.find('.'));
  defs->TypeName = type_name;
  for (const auto& f : fields) {
    TORVSymbolDef* d = defs->AddSymbol(f.name);
    d->GroupName = f.group;
    d->Order = f.order;
    d->Lookup = f.lookup;
    // A group named by several fields is added once; fields with "" add none.
    if (*f.group && !defs->FindGroup(f.group)) defs->AddGroup(f.group);
  }
  return defs;
}

// "NAME:order" of every field in list order.
std::string Orders(const TORVSymbolDefs& defs) {
  std::string out;
  // Walks list positions, not Order values: a merge may renumber a field without moving it, and
  // the text shows both.
  for (int i = 0; i < defs.Count(); ++i)
    out += (i ? " " : "") + defs.GetItem(i)->Name + ":" + std::to_string(defs.GetItem(i)->Order);
  return out;
}

// The names are copied out, so the definitions passed may be a temporary, as the catalogue tests
// do.
std::vector<std::string> Names(const TORVCustomSymbolDefs& defs) {
  std::vector<std::string> out;
  for (int i = 0; i < defs.Count(); ++i) out.push_back(defs.GetItem(i)->Name);
  return out;
}

}  // namespace

// The target's items come first and win on a shared key: B stays Beta, Bravo is dropped, and only
// C is appended.
TEST_F(CatalogTest, ListLookupsUniteInEitherMode) {
  for (TMergeMode mode : {TMergeMode::Base, TMergeMode::Extension}) {
    auto t = MakeDefs("APP.OBJ.T", {{"F", "", 1, "list:'A','Alfa';'B','Beta';"}});
    auto s = MakeDefs("APP.OBJ.S", {{"F", "", 1, "list:'B','Bravo';'C','Charlie';"}});
    MergeDefinitions(*t, *s, mode);
    EXPECT_EQ(t->GetItem(0)->Lookup, "list:'A','Alfa';'B','Beta';'C','Charlie';");
  }
}

// X keeps its place at the head of the list, but its order becomes 3, just behind B, the last of
// group G at 2. C, which held 3, moves back to 4. The base's fields are appended to the list with
// their origin noted in BaseOrigin, while Origin stays empty.
TEST_F(CatalogTest, BaseMergePlacesOwnFieldsAfterTheirGroup) {
  auto module = MakeDefs("APP!MOD.OBJ.M", {{"X", "G", 0}});
  auto base = MakeDefs("APP.OBJ.M", {{"A", "G", 1}, {"B", "G", 2}, {"C", "H", 3}});
  MergeDefinitions(*module, *base, TMergeMode::Base);
  EXPECT_EQ(Orders(*module), "X:3 A:1 B:2 C:4");
  EXPECT_EQ(module->SymbolByName("A")->BaseOrigin, "APP.OBJ.M");
  EXPECT_EQ(module->SymbolByName("A")->Origin, "");
  EXPECT_NE(module->FindGroup("H"), nullptr);
}

// With numbers: N gets 2 + 0 + 0 = 2 and pushes C from 5 to 6; Z's group starts at 5 + 3 + 1 = 9,
// so Z gets 9 + 1 + 1 = 11.
TEST_F(CatalogTest, ExtensionMergeNumbersNewFieldsAfterTheTargets) {
  auto t = MakeDefs("APP.OBJ.T", {{"A", "G", 1}, {"B", "G", 2}, {"C", "H", 5}});
  auto s = MakeDefs("APP!MOD.OBJ.S", {{"N", "G", 0}, {"Z", "Novo", 1}});
  // MakeDefs has already added the group, so the pointer is valid. The value is checked below to
  // show that a new group arrives with its own data, not just its name.
  s->FindGroup("Novo")->Value = 77;
  MergeDefinitions(*t, *s, TMergeMode::Extension);
  // N: G's highest order + its index + its own order, the rest behind it move back;
  // Z: its group, new to the target, is placed after everything (5 + 3 fields + 1),
  // then Z by its index and own order.
  EXPECT_EQ(Orders(*t), "A:1 B:2 C:6 N:2 Z:11");
  EXPECT_EQ(t->SymbolByName("N")->Origin, "APP!MOD.OBJ.S");
  ASSERT_NE(t->FindGroup("Novo"), nullptr);
  EXPECT_EQ(t->FindGroup("Novo")->Value, 77);
}

// The same pair is merged twice on purpose: the second merge starts from what the first one left,
// so order 9 is already in place when the extension mode runs.
TEST_F(CatalogTest, MergeOfAnExistingField) {
  auto t = MakeDefs("APP.OBJ.T", {{"F", "", 1, "OBJ.UM"}});
  t->GetItem(0)->DefaultText = "b";
  auto s = MakeDefs("APP!MOD.OBJ.S", {{"F", "", 9, "OBJ.DOIS"}});
  s->GetItem(0)->DefaultText = "b2";
  // Base mode takes the order, keeps a method lookup.
  MergeDefinitions(*t, *s, TMergeMode::Base);
  EXPECT_EQ(t->GetItem(0)->Order, 9);
  EXPECT_EQ(t->GetItem(0)->Lookup, "OBJ.UM");
  // Extension mode takes the source's lookup and its attributes B to D.
  MergeDefinitions(*t, *s, TMergeMode::Extension);
  EXPECT_EQ(t->GetItem(0)->Lookup, "OBJ.DOIS");
  EXPECT_EQ(t->GetItem(0)->DefaultText, "b2");
  // A field that came from that source is left alone by a second merge.
  auto t2 = MakeDefs("APP.OBJ.T", {});
  auto s2 = MakeDefs("APP!MOD.OBJ.S", {{"N", "", 1, "list:'1','Um';"}});
  // This first merge adds N and marks it with its source in Origin. The hand-set lookup and order
  // 42 then differ from anything the source holds, so a second merge that touched N would be
  // noticed.
  MergeDefinitions(*t2, *s2, TMergeMode::Extension);
  t2->GetItem(0)->Lookup = "list:'9','Nove';";
  t2->GetItem(0)->Order = 42;
  s2->GetItem(0)->Lookup = "list:'2','Dois';";
  MergeDefinitions(*t2, *s2, TMergeMode::Extension);
  EXPECT_EQ(t2->Count(), 1);
  EXPECT_EQ(t2->GetItem(0)->Lookup, "list:'9','Nove';");
  EXPECT_EQ(t2->GetItem(0)->Order, 42);
}

// The library is compiled first because the merge asks the catalogue whether the method exists.
// LISTAS.CLIENTES does and gets "APP." in front; LISTAS.NADA does not and stays as written.
TEST_F(CatalogTest, CopiedMethodLookupsAreQualifiedWhenInstalled) {
  Compile("APP", "entry LISTAS.CLIENTES\nend\n");
  auto t = MakeDefs("APP.OBJ.T", {});
  auto s = MakeDefs("APP.OBJ.S", {{"CLI", "", 1, "LISTAS.CLIENTES"}, {"OUT", "", 2, "LISTAS.NADA"}});
  MergeDefinitions(*t, *s, TMergeMode::Extension);
  EXPECT_EQ(t->SymbolByName("CLI")->Lookup, "APP.LISTAS.CLIENTES");
  EXPECT_EQ(t->SymbolByName("OUT")->Lookup, "LISTAS.NADA");
}

TEST_F(CatalogTest, ExtensionLibrariesAndBaseEntriesThroughTheCatalog) {
  Compile("QUINTARIS", R"(
entry PEDIDOS.LER kind=read
  out PEDIDO N 10 order=1
  out CLIENTE A 60 order=2
end
entry PEDIDOS.GRAVAR kind=create
  in  PEDIDO N 10
end
entry PEDIDOS.PROPRIA mode=2 caption=QUINTARIS.PEDIDOS.LER
  out LOCAL A 2
end
)");
  // Each entry tries another way of naming its target: by OBJECT.METHOD, by kind tag, by full
  // path, by a path into another library, and as the base it is built on.
  Compile("QUINTARIS!MOD", R"(
entry EXT.LER caption=PEDIDOS.LER
  out EXTRA A 5
end
entry EXT.CRIAR caption=[create]
  in  EXTRA_IN A 5
end
entry EXT.OUTRA mode=2 caption=QUINTARIS.PEDIDOS.LER
  out MAIS A 1
end
entry EXT.ALHEIA mode=2 caption=OUTRO.PEDIDOS.LER
  out NAO A 1
end
entry PEDIDOS.LER2 mode=1 caption=PEDIDOS.LER
  out PROPRIO A 3
end
)");
  // Without extension merges, the entry as written.
  EXPECT_EQ(Names(*TORVSymbolDefs::CreateFromCatalog("QUINTARIS.PEDIDOS.LER", 1, 0)),
            (std::vector<std::string>{"PEDIDO", "CLIENTE"}));
  // Drops the loaded entries, so the merged lookups below start from the files and not from the
  // unmerged read above.
  DoneORVInterfaces();

  auto ler = TORVSymbolDefs::CreateFromCatalog("QUINTARIS.PEDIDOS.LER", 1);
  // The entry's own fields come first, then LOCAL from its own library, then the module's fields
  // in file order. NAO is missing because its caption names the library OUTRO, and EXTRA_IN
  // because it extends create entries only.
  EXPECT_EQ(Names(*ler), (std::vector<std::string>{"PEDIDO", "CLIENTE", "LOCAL", "EXTRA", "MAIS"}));
  EXPECT_EQ(ler->SymbolByName("EXTRA")->Origin, "QUINTARIS!MOD.EXT.LER");
  EXPECT_EQ(ler->SymbolByName("LOCAL")->Origin, "QUINTARIS.PEDIDOS.PROPRIA");
  // Kind tags extend every entry of that kind.
  EXPECT_EQ(Names(*TORVSymbolDefs::CreateFromCatalog("QUINTARIS.PEDIDOS.GRAVAR", 0)),
            (std::vector<std::string>{"PEDIDO", "EXTRA_IN"}));
  // A module entry built on the application's entry: its own field after the base's.
  auto ler2 = TORVSymbolDefs::CreateFromCatalog("QUINTARIS!MOD.PEDIDOS.LER2", 1);
  // In the list PROPRIO stands first, because the base's fields are appended to the module's. Its
  // place after them is carried by Order, checked below. The base arrives with its extensions
  // already merged in, hence LOCAL, EXTRA and MAIS.
  EXPECT_EQ(Names(*ler2), (std::vector<std::string>{"PROPRIO", "PEDIDO", "CLIENTE", "LOCAL", "EXTRA", "MAIS"}));
  EXPECT_EQ(ler2->SymbolByName("PEDIDO")->BaseOrigin, "QUINTARIS.PEDIDOS.LER");
  EXPECT_GT(ler2->SymbolByName("PROPRIO")->Order, ler2->SymbolByName("CLIENTE")->Order);
}

TEST_F(CatalogTest, FetchedFilesComeFromTheCacheFolder) {
  fs::path cache = dir_ / "cache";
  fs::create_directories(cache);
  fs::path served = dir_ / "served";
  fs::create_directories(served);
  // The definitions folder itself gets neither file, so the catalogue can find them only after the
  // fetcher has copied them into the cache folder.
  Compile("REMOTO", "entry A.B\nend\n", served.string());
  Compile("REMOTO!MOD", "entry X.Y caption=A.B\n  out EXTRA A 1\nend\n", served.string());
  SetORVDefinitionsCacheFolder(cache.string());
  std::vector<std::string> fetched;
  TORVDefinitionFetcher fetcher;
  fetcher.Fetch = [&](const std::string& file) {
    // Noted before the existence check, so a request for a file that is not served would show up
    // too.
    fetched.push_back(file);
    if (fs::exists(served / file)) fs::copy_file(served / file, cache / file, fs::copy_options::overwrite_existing);
  };
  // The second name has a folder part; the exact list compared below shows that it is never asked
  // for.
  fetcher.ListExtensionFiles = [] { return std::vector<std::string>{"REMOTO!MOD.orv", "../x!y.orv"}; };
  SetORVDefinitionFetcher(fetcher);
  if (IsServerEnvironment()) GTEST_SKIP() << "the host counts as the server: nothing is fetched";
  EXPECT_TRUE(Catalog()->MethodExists("REMOTO.A.B"));
  EXPECT_EQ(fetched, (std::vector<std::string>{"REMOTO.orv", "REMOTO!MOD.orv"}));
  // A.B has no fields of its own, so EXTRA proves that the fetched extension file was read and
  // merged.
  EXPECT_EQ(Names(*TORVSymbolDefs::CreateFromCatalog("REMOTO.A.B", 1)), std::vector<std::string>{"EXTRA"});
  SetORVDefinitionFetcher({});
}
