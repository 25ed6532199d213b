// The interface catalogue over files written by the definition compiler.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "catalog_fixture.h"
#include "server/common/base/orvFileWatcher.h"
#include "platform/rtl/text.h"

namespace {

const char* kGateway = "QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ";

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(ORV_SOURCE_DIR) + "/host/defs/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One library exercising what each format version stores.
std::string VersionedLibrary(int version, bool compressed, int block_size) {
  return "version " + std::to_string(version) + "\nblocks " + (compressed ? "compressed" : "stored") +
         "\nblocksize " + std::to_string(block_size) + R"(
entry PEDIDOS.LER kind=read title="Leitura de pedidos"
  group in Filtro
  group out Dados
  group out Dados
  in  PEDIDO N 10 group=Filtro
  in  FILIAL N 4
  out PEDIDO N 10 group=Dados notnull caption="N)" "\xC2\xBA" R"( do pedido"
  out CLIENTE A 60 group=Dados lookup="list:'1','Um';'2','Dois';"
  out VALOR N 15.2 calc="QTD * PRECO"
end
entry PEDIDOS.OCULTO flag=1
  out X A 1
end
entry GATEWAY_FRETES.ENTREGA_ITERATIVA.SolicitarSuspensaoEntrega kind=update
  in  OBJETO A 13
end
)";
}

}  // namespace

// Done when: the gateway's method is installed exactly while its entry is listed.
TEST_F(CatalogTest, GatewayCheckDigitMethodFollowsItsDefinitionFile) {
  SetORVDefinitionsFolder(ORV_DEFS_DIR);
  EXPECT_TRUE(Catalog()->MethodExists(kGateway));
  EXPECT_TRUE(Catalog()->MethodExists("quintaris!gf_correios_api.gateway_fretes.GeraDigitoEtq"));
  TORVInterface* e = Catalog()->GetInterface(kGateway);
  EXPECT_EQ(e->Params()->SymbolByName("ETIQUETA")->TypeLetter, 'A');
  EXPECT_EQ(e->Results()->SymbolByName("DIGITO")->Size, 1);
  DoneORVInterfaces();

  SetORVDefinitionsFolder(defs());
  EXPECT_FALSE(Catalog()->MethodExists(kGateway));  // no file: false, nothing raised
  std::string source = ReadSource("QUINTARIS!GF_CORREIOS_API.def");
  ASSERT_NE(source.find("GeraDigitoETQ"), std::string::npos);
  Compile("QUINTARIS!GF_CORREIOS_API", source + "entry GATEWAY_FRETES.OUTRO\nend\n");
  EXPECT_TRUE(Catalog()->MethodExists(kGateway));

  // The entry removed: the next lookup that names the library re-reads it.
  std::string without = source.substr(0, source.find("entry GATEWAY_FRETES.GeraDigitoETQ")) +
                        "entry GATEWAY_FRETES.OUTRO\nend\n";
  Compile("QUINTARIS!GF_CORREIOS_API", without);
  ASSERT_TRUE(WaitForChangeNoted("QUINTARIS!GF_CORREIOS_API"));
  EXPECT_NE(Catalog()->GetInterface("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.OUTRO"), nullptr);
  EXPECT_FALSE(Catalog()->MethodExists(kGateway));
}

TEST_F(CatalogTest, OwnRecordTypesAreCompiled) {
  SetORVDefinitionsFolder(ORV_DEFS_DIR);
  for (const char* type : {"stringarray", "integerarray", "floatarray", "datearray"}) {
    auto defs = TORVSymbolDefs::CreateFromCatalog(std::string("orvsystem.internaltypes.") + type, 1);
    ASSERT_EQ(defs->Count(), 1) << type;
    EXPECT_EQ(defs->GetItem(0)->Name, "ITEM");
    EXPECT_EQ(defs->TypeName, std::string("orvsystem.INTERNALTYPES.") + AnsiUpperCase(type));
  }
  // The first descriptor of an object is the one recorded.
  EXPECT_EQ(Catalog()->FindOrLoadLibrary("ORVSYSTEM")->DescriptorOf("internaltypes"), "INTERNALTYPES.STRINGARRAY");
}

TEST_F(CatalogTest, ReadsEveryFormatVersion) {
  for (int version : {3, 8, 9, 12, 13, 14, 16, 17, 20, 21, 29, 30, 35, 36, 37, 38}) {
    for (bool compressed : {false, true}) {
      SCOPED_TRACE("version " + std::to_string(version) + (compressed ? " compressed" : " stored"));
      DoneORVInterfaces();
      Compile("QUINTARIS", VersionedLibrary(version, compressed, version % 2 ? 7 : 16384));
      EXPECT_TRUE(Catalog()->MethodExists("QUINTARIS.PEDIDOS.LER"));
      EXPECT_TRUE(Catalog()->MethodExists("quintaris.pedidos.ler"));
      EXPECT_FALSE(Catalog()->MethodExists("QUINTARIS.PEDIDOS.NADA"));
      // A flagged entry is hidden from format version 17 on.
      EXPECT_EQ(Catalog()->MethodExists("QUINTARIS.PEDIDOS.OCULTO"), version < 17);
      EXPECT_TRUE(
          Catalog()->MethodExists("QUINTARIS.GATEWAY_FRETES.ENTREGA_ITERATIVA.SolicitarSuspensaoEntrega"));

      auto params = TORVSymbolDefs::CreateFromCatalog("QUINTARIS.PEDIDOS.LER", 0);
      auto results = TORVSymbolDefs::CreateFromCatalog("QUINTARIS.PEDIDOS.LER", 1);
      ASSERT_EQ(params->Count(), 2);
      ASSERT_EQ(results->Count(), 3);
      EXPECT_EQ(params->TypeByte, 0);
      EXPECT_EQ(results->TypeByte, 1);
      EXPECT_EQ(results->FormatVersion, version);
      EXPECT_EQ(results->TypeName, "QUINTARIS.PEDIDOS.LER");
      EXPECT_EQ(results->MethodType, 6);
      EXPECT_EQ(results->Kind, version >= 36 ? 0 : -1);  // the index-2 value, none before
      EXPECT_EQ(Catalog()->GetInterface("QUINTARIS.PEDIDOS.LER")->Results()->GetKind(), results->Kind);
      const TORVSymbolDef* valor = results->SymbolByName("VALOR");
      EXPECT_EQ(valor->Size, 15);
      EXPECT_EQ(valor->Decimals, 2);
      EXPECT_EQ(valor->CalcText, version >= 22 ? "QTD * PRECO" : "");
      EXPECT_EQ(results->SymbolByName("PEDIDO")->Caption, "N\xBA do pedido");
      EXPECT_TRUE(results->SymbolByName("PEDIDO")->Flags & SYMBOL_NOT_NULL);
      EXPECT_EQ(results->SymbolByName("CLIENTE")->GroupName, "Dados");
      EXPECT_EQ(params->SymbolByName("PEDIDO")->GroupName, "Filtro");
      // Groups go to the side their record names; a repeated name counts from 15
      // on (before 14 the groups are rebuilt from the fields).
      ASSERT_EQ(results->GroupCount(), version >= 15 ? 2 : 1);
      EXPECT_EQ(results->GetGroup(0)->Name, "Dados");
      ASSERT_EQ(params->GroupCount(), 1);
      EXPECT_EQ(params->GetGroup(0)->Name, "Filtro");
      // The header's caption text from version 30.
      EXPECT_EQ(params->Caption, version >= 30 ? "Leitura de pedidos" : "QUINTARIS.PEDIDOS.LER");
    }
  }
}

TEST_F(CatalogTest, SplitLibraryReadsBodiesFromPartFiles) {
  Compile("QUINTARIS", R"(
split
entry PEDIDOS.LER
  out PEDIDO N 10
end
entry CLIENTES.CAD.LER
  out NOME A 60
end
)");
  EXPECT_TRUE(fs::exists(dir_ / "QUINTARIS.PEDIDOS.orvo"));
  EXPECT_TRUE(fs::exists(dir_ / "QUINTARIS.CLIENTES.CAD.orvo"));
  EXPECT_EQ(TORVSymbolDefs::CreateFromCatalog("QUINTARIS.CLIENTES.CAD.LER", 1)->GetItem(0)->Name, "NOME");
  fs::remove(dir_ / "QUINTARIS.PEDIDOS.orvo");
  // The index still lists it; its body cannot be read.
  EXPECT_TRUE(Catalog()->MethodExists("QUINTARIS.PEDIDOS.LER"));
  std::string missing = (dir_ / "QUINTARIS.PEDIDOS.orvo").string();
  EXPECT_EQ(MessageOf([] { TORVSymbolDefs::CreateFromCatalog("QUINTARIS.PEDIDOS.LER", 1); }),
            "N\xE3o foi poss\xEDvel acessar arquivo " + missing);
}

TEST_F(CatalogTest, MethodExistsTable) {
  Compile("QUINTARIS", "entry A.B\nend\nentry GATEWAY_FRETES.ENTREGA_ITERATIVA.M\nend\n");
  std::ofstream(dir_ / "BROKEN.orv", std::ios::binary) << std::string("BRQ38 \x01\x00garbage", 15);
  fs::create_directories(dir_ / "sub");
  Compile("EVIL", "entry A.B\nend\n", (dir_ / "sub").string());
  fs::create_directories(dir_ / "defs");
  Compile("BELOW", "entry A.B\nend\n", (dir_ / "defs").string());
  Compile("HERE", "entry A.B\nend\n", fs::current_path().string());
  struct Case {
    const char* path;
    bool exists;
  } cases[] = {
      {"QUINTARIS.A.B", true},
      {"quintaris.a.b", true},
      {"QUINTARIS.A.C", false},                                // not listed
      {"QUINTARIS.GATEWAY_FRETES.ENTREGA_ITERATIVA.M", true},  // object with a point
      {"NADA.A.B", false},                                     // no file
      {"BROKEN.A.B", false},                                   // corrupt file
      {"A.B", false},                                          // single point: empty library
      {"C:QUINTARIS.A.B", true},                               // drive prefix dropped
      {"sub/EVIL.A.B", false},                                 // folder parts refused
      {"../defs/QUINTARIS.A.B", false},
      {"defs/BELOW.A.B", false},
      {"BELOW.A.B", false},  // only the host program's folder itself is read
      {"HERE.A.B", false},  // the current folder is not searched
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Catalog()->MethodExists(c.path), c.exists) << c.path;
  fs::remove(fs::current_path() / "HERE.orv");
  // A corrupt file says why in the trace log; a missing one is simply not installed.
  std::string trace = TraceText();
  EXPECT_NE(trace.find("BROKEN.A.B"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("NADA.A.B"), std::string::npos);
}

TEST_F(CatalogTest, SplitInterfacePathTable) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"LIB.OBJ.METHOD", "LIB", "OBJ", "METHOD"},
      {"QUINTARIS_SIGEP.GATEWAY_FRETES.ENTREGA_ITERATIVA.SolicitarSuspensaoEntrega", "QUINTARIS_SIGEP",
       "GATEWAY_FRETES.ENTREGA_ITERATIVA", "SolicitarSuspensaoEntrega"},
      {"OBJ.METHOD", "", "OBJ", "METHOD"},
      {"QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ", "QUINTARIS!GF_CORREIOS_API", "GATEWAY_FRETES",
       "GERADIGITOETQ"},
  };
  for (auto [path, lib, obj, method] : cases) {
    std::string l, o, m;
    SplitInterfacePath(path, l, o, m);
    EXPECT_EQ(l, lib);
    EXPECT_EQ(o, obj);
    EXPECT_EQ(m, method);
  }
}

TEST_F(CatalogTest, MissingEntryAndDuplicates) {
  Compile("QUINTARIS", "entry A.B\nend\n");
  EXPECT_EQ(MessageOf([&] { Catalog()->GetInterface("QUINTARIS.A.C"); }), "Interface n\xE3o encontrada:A.C");
  EXPECT_EQ(MessageOf([&] { Catalog()->GetInterface("NADA.A.C"); }),
            "N\xE3o foi poss\xEDvel acessar arquivo " + defs() + "/NADA.orv");

  TORVDefFile twice = ParseORVDefinitionText("entry OBJ.M\nend\n", "DUP");
  twice.Entries.push_back(std::make_unique<TORVDefEntry>());
  twice.Entries.back()->Name = "obj.m";
  WriteORVFiles(twice, defs());
  EXPECT_EQ(MessageOf([&] { Catalog()->GetInterface("DUP.OBJ.M"); }), "Interface duplicada obj.m");
  EXPECT_FALSE(Catalog()->MethodExists("DUP.OBJ.M"));
  EXPECT_NE(TraceText().find("Interface duplicada"), std::string::npos);
}

TEST_F(CatalogTest, DamagedFilesNeverEscapeMethodExists) {
  Compile("GOOD", VersionedLibrary(38, true, 64));
  std::string good;
  {
    std::ifstream in(dir_ / "defs" / "GOOD.orv", std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (size_t cut = 0; cut < good.size(); cut += 13) {
    DoneORVInterfaces();
    std::string damaged = good.substr(0, cut) + std::string(good.size() - cut, '\x7F');
    std::ofstream(dir_ / "defs" / "GOOD.orv", std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_NO_THROW(Catalog()->MethodExists("GOOD.PEDIDOS.LER")) << cut;
    try {
      TORVSymbolDefs::CreateFromCatalog("GOOD.PEDIDOS.LER", 1);
    } catch (const Exception&) {
      // Any failure is the catalogue's own error, never a crash.
    }
  }
}

TEST_F(CatalogTest, RewrittenFileIsSeenByTheNextLookup) {
  Compile("QUINTARIS", "entry A.B\n  out X A 1\nend\n");
  TORVInterfaceLib* reloaded = nullptr;
  Catalog()->OnLibraryReloaded = [&](TORVInterfaceLib* lib) { reloaded = lib; };
  EXPECT_TRUE(Catalog()->MethodExists("QUINTARIS.A.B"));
  TORVInterface* before = Catalog()->GetInterface("QUINTARIS.A.B");
  EXPECT_EQ(before->Results()->Count(), 1);

  Compile("QUINTARIS", "entry A.B\n  out X A 1\n  out Y A 1\nend\nentry A.NOVO\nend\n");
  ASSERT_TRUE(WaitForChangeNoted("QUINTARIS"));
  // MethodExists answers from the entries already loaded...
  EXPECT_FALSE(Catalog()->MethodExists("QUINTARIS.A.NOVO"));
  // ...the next lookup by name re-reads the file.
  TORVInterface* after = Catalog()->GetInterface("QUINTARIS.A.B");
  EXPECT_NE(reloaded, nullptr);
  EXPECT_EQ(after->Results()->Count(), 2);
  EXPECT_TRUE(Catalog()->MethodExists("QUINTARIS.A.NOVO"));
  EXPECT_EQ(before->FullName(), "A.B");  // an entry handed out before is still there
}

// Definitions are kept between calls only while the catalogue stays as it
// was: a rewritten file, another definitions folder or a catalogue made anew
// give the definitions of the files as they are now. What a caller does to its
// copy stays with it.
TEST_F(CatalogTest, DefinitionsFollowTheCatalogueAcrossChanges) {
  Compile("QUINTARIS", "entry A.B\n  in P N 4\n  out X A 1\nend\n");
  auto first = TORVSymbolDefs::CreateFromCatalog("QUINTARIS.A.B", 1);
  ASSERT_EQ(first->Count(), 1);
  first->AddSymbol("LOCAL");
  first->Caption = "changed by the caller";
  auto again = TORVSymbolDefs::CreateFromCatalog("QUINTARIS.A.B", 1);
  EXPECT_EQ(again->Count(), 1);
  EXPECT_EQ(again->Caption, TORVSymbolDefs::CreateFromCatalog("QUINTARIS.A.B", 0)->Caption);
  EXPECT_EQ(TORVSymbolDefs::CreateFromCatalog("QUINTARIS.A.B", 0)->GetItem(0)->Name, "P");
  EXPECT_EQ(again->TypeName, first->TypeName);

  Compile("QUINTARIS", "entry A.B\n  in P N 4\n  out X A 1\n  out Y A 1\nend\n");
  ASSERT_TRUE(WaitForChangeNoted("QUINTARIS"));
  auto changed = TORVSymbolDefs::CreateFromCatalog("QUINTARIS.A.B", 1);
  ASSERT_EQ(changed->Count(), 2);
  EXPECT_EQ(changed->GetItem(1)->Name, "Y");

  // Another folder with its own file: a library already read stays as it was
  // read; a catalogue made anew reads the new folder's.
  const std::string other = defs() + "/other";
  fs::create_directories(other);
  Compile("QUINTARIS", "entry A.B\n  out Z A 3\nend\n", other);
  SetORVDefinitionsFolder(other);
  EXPECT_EQ(TORVSymbolDefs::CreateFromCatalog("QUINTARIS.A.B", 1)->Count(), 2);
  DoneORVInterfaces();
  auto fresh = TORVSymbolDefs::CreateFromCatalog("QUINTARIS.A.B", 1);
  ASSERT_EQ(fresh->Count(), 1);
  EXPECT_EQ(fresh->GetItem(0)->Name, "Z");
}

TEST_F(CatalogTest, LibraryLoadsWhenTheWatcherCannotStart) {
  // Out of descriptors (as when the user's file notification instances run out)
  // the watcher cannot start; the definitions must still be there.
  Compile("QUINTARIS", "entry A.B\nend\n");
  ASSERT_FALSE(IsServerEnvironment());  // so the list of extension files is asked for
  // Types the sanitizers look up while descriptors are short are met once before.
  TFileWatcher::Acquire();
  TFileWatcher::Release();
  EXPECT_THROW(throw Exception("warm"), Exception);
  // The trace log the watcher's failure is written to is made before too (its
  // named mutex is a file in a folder reached through descriptors of its own).
  WriteLog(0, "", "ORVINTERFACES");

  struct rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  std::vector<int> held;
  // Asked for after the file was read and closed, just before the file is
  // watched: one descriptor is left, and the watcher needs two.
  SetORVDefinitionFetcher({[](const std::string&) {},
                           [&] {
                             struct rlimit low = old;
                             low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
                             setrlimit(RLIMIT_NOFILE, &low);
                             for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
                             if (!held.empty()) {
                               ::close(held.back());
                               held.pop_back();
                             }
                             return std::vector<std::string>();
                           }});
  bool found = Catalog()->MethodExists("QUINTARIS.A.B");
  for (int fd : held) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  SetORVDefinitionFetcher({});
  EXPECT_FALSE(held.empty());
  EXPECT_TRUE(found);
  EXPECT_TRUE(Catalog()->MethodExists("QUINTARIS.A.B"));
}

TEST_F(CatalogTest, NestedRecordTypesComeFromTheCatalog) {
  Compile("orvsystem", "entry INTERNALTYPES.STRINGARRAY kind=descriptor\n  out ITEM A 255\nend\n");
  Compile("QUINTARIS", R"(
entry PEDIDOS.LER
  out ETIQUETAS R record=orvsystem.internaltypes.stringarray
  out ITENS R {
    PRODUTO N 10
    LOTES R {
      LOTE A 10
    }
  }
  out QUEBRADO R record=NADA.X.Y
end
)");
  auto rec = TORVSymbolDefs::CreateFromCatalog("QUINTARIS.PEDIDOS.LER", 1);
  EXPECT_EQ(rec->SymbolByName("ETIQUETAS")->NestedDefinitions()->SymbolByName("ITEM")->Size, 255);
  TORVSymbolDefs* itens = rec->SymbolByName("ITENS")->NestedDefinitions();
  EXPECT_EQ(itens->SymbolByName("LOTES")->NestedDefinitions()->GetItem(0)->Name, "LOTE");
  EXPECT_EQ(MessageOf([&] { rec->SymbolByName("QUEBRADO")->NestedDefinitions(); }),
            "Erro lendo estrutura do campo QUEBRADO em QUINTARIS.PEDIDOS.LER:N\xE3o foi poss\xEDvel acessar "
            "arquivo " +
                defs() + "/NADA.orv");
}

TEST_F(CatalogTest, ConcurrentLookupsWhileTheFileIsRewritten) {
  const std::string v1 = "entry A.B\n  out X A 1\nend\n";
  const std::string v2 = "entry A.B\n  out X A 1\n  out Y A 1\nend\nentry A.C\nend\n";
  Compile("QUINTARIS", v1);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        if (!Catalog()->MethodExists("QUINTARIS.A.B")) ++failures;
        try {
          auto defs = TORVSymbolDefs::CreateFromCatalog("QUINTARIS.A.B", 1);
          if (defs->Count() < 1) ++failures;
        } catch (const Exception&) {
          ++failures;
        }
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    Compile("QUINTARIS", i % 2 ? v1 : v2);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(CatalogTest, LookupPathsCaptionsAndDefinitionFiles) {
  Compile("orvsystem", "entry FILES.FILEINFO kind=read\n  in NAME A 255\n  out SIZE N 10\nend\n");
  Compile("QUINTARIS", R"(
entry CLIENTES.BUSCA kind=read
  in COD N 10
  out NOME A 40
end
entry PEDIDOS.LER kind=read title=Pedidos
  in CLIENTE N 10 lookup=CLIENTES.BUSCA
  in ARQUIVO A 20 lookup=orvsystem.FILES.FILEINFO
  in OUTRO A 20 lookup=OUTRA.CLIENTES.BUSCA
  in LIVRE A 20
end
)");
  EXPECT_TRUE(InterfaceFileExists("QUINTARIS"));
  EXPECT_TRUE(InterfaceFileExists("QUINTARIS.ORV"));
  EXPECT_TRUE(InterfaceFileExists("ALIAS:QUINTARIS"));
  EXPECT_FALSE(InterfaceFileExists("OUTRA"));
  EXPECT_FALSE(InterfaceFileExists("../QUINTARIS"));

  auto params = TORVSymbolDefs::CreateFromCatalog("QUINTARIS.PEDIDOS.LER", 0);
  struct Case {
    const char* field;
    const char* path;
  } cases[] = {
      {"CLIENTE", "QUINTARIS.CLIENTES.BUSCA"},        // the owner's library in front
      {"ARQUIVO", "orvsystem.FILES.FILEINFO"},        // a library with its own file
      {"OUTRO", "QUINTARIS.OUTRA.CLIENTES.BUSCA"},    // no file for OUTRA: an object path of the owner
      {"LIVRE", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(params->SymbolByName(c.field)->LookupPath(), c.path) << c.field;
  TORVSymbolDefs* lookup = params->SymbolByName("CLIENTE")->GetLookupDefs();
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->GetItem(0)->Name, "COD");
  EXPECT_EQ(params->SymbolByName("CLIENTE")->GetLookupDefs(), lookup);  // kept by the symbol
  EXPECT_EQ(params->SymbolByName("LIVRE")->GetLookupDefs(), nullptr);
  TORVSymbolDef list;
  list.Lookup = "list:'1','Um';";
  EXPECT_EQ(list.LookupPath(), "");

  TORVInterface* entry = Catalog()->GetInterface("QUINTARIS.PEDIDOS.LER");
  EXPECT_EQ(entry->GetCaption(), "Pedidos");
}
