// Interface definitions from outside: a field-definition block (first byte 0,
// or 2 for a block with groups, as a recordset stream carries it) or a
// definition file (any other first byte, as the catalogue reads it). Whatever
// the bytes, reading ends in the system's own errors, and a block that reads
// writes back to one that reads the same.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/rtl/streams.h"
#include "platform/rtl/temp_folder.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/catalogue/orvSymbolDefs.h"

namespace {

std::string Saved(TORVSymbolDefs& defs, bool groups) {  // in the form it was read
  TStringStream out;
  defs.SaveToStream(&out, defs.Compact, groups, 2, false);
  return out.DataString();
}

void Block(const uint8_t* data, size_t size, bool groups) {
  TStringStream in(std::string(reinterpret_cast<const char*>(data), size));
  TORVSymbolDefs defs;
  try {
    defs.LoadFromStream(&in, true, groups, 2);
  } catch (const Exception&) {
    return;
  }
  // What was read writes back to a block that reads back the same fields (type
  // names aside: the reader's prefixing of names with one point is not idempotent).
  TStringStream again(Saved(defs, groups));
  TORVSymbolDefs back;
  back.LoadFromStream(&again, true, groups, 2);
  if (back.Count() != defs.Count() || again.Position() != again.Size()) std::abort();
  for (int i = 0; i < defs.Count(); ++i) {
    const TORVSymbolDef& a = *defs[i];
    const TORVSymbolDef& b = *back[i];
    if (a.Name != b.Name || a.TypeLetter != b.TypeLetter || a.Size != b.Size || a.Decimals != b.Decimals ||
        a.Offset() != b.Offset() || a.Lookup != b.Lookup || a.CalcText != b.CalcText || a.AliasOrName() != b.AliasOrName() ||
        a.GroupName != b.GroupName || a.Order != b.Order)
      std::abort();
  }
}

std::string g_folder;
// The folder goes at exit (before the process's temp folder, registered earlier).
void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

// The catalogue keeps the library between inputs and re-reads its file, as it
// does when the file changes on disk: making a library afresh for every input
// (its tables sized for ten thousand entries) took most of the time. Each
// input's file gets a modification time of its own, so the re-reading always
// happens; an empty file (never re-read) and every 256th input start afresh,
// which also frees the earlier readings the library keeps for its callers.
void File(const uint8_t* data, size_t size) {
  static const std::string& folder = []() -> const std::string& {
    g_folder = TempFolder() + "fuzzdefs-" + RandomNameSuffix(8);
    ::mkdir(g_folder.c_str(), 0700);
    SetORVDefinitionsFolder(g_folder);
    std::atexit(RemoveFolder);
    return g_folder;
  }();
  static int64_t inputs = 0;
  ++inputs;
  const std::string path = folder + "/FUZZ.orv";
  {
    TFileStream out(path, fmCreate);
    if (size) out.WriteBuffer(data, static_cast<int32_t>(size));
  }
  const struct timespec stamp[2] = {{1000000000 + inputs, 0}, {1000000000 + inputs, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), stamp, 0);
  if (size == 0 || inputs % 256 == 0) DoneORVInterfaces();
  TORVInterfaces* catalog = GetORVInterfaces();
  catalog->WatchFiles = false;
  try {
    TORVInterfaceLib* lib = catalog->FindOrLoadLibrary("FUZZ");
    lib->RaiseReloadPending();
    lib->Load("FUZZ");
    catalog->MethodExists("FUZZ.A.B");
    for (int i = 0; i < lib->EntryCount() && i < 64; ++i) {
      try {
        TORVInterface* e = lib->Entry(i);
        e->Params();
        e->Results();
      } catch (const Exception&) {
      }
    }
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] == 0 || data[0] == 2)
    Block(data + 1, size - 1, data[0] == 2);
  else
    File(data + 1, size - 1);
  return 0;
}
