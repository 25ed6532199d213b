// The definition compiler's text form: whatever the text, parsing ends in the
// compiler's own errors or definitions that write to files the catalogue loads
// (split libraries as part files) and reads back entry by entry.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_folder.h"
#include "host/defs/orvDefCompiler.h"
#include "server/common/catalogue/orvInterfaces.h"

namespace {

const std::string& Folder() {
  return orv_fuzz::PrivateFolder("defs", [](const std::string& f) { SetORVDefinitionsFolder(f + "/"); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TORVDefFile file;
  try {
    file = ParseORVDefinitionText(text, "FUZZLIB");
  } catch (const Exception&) {
    return 0;
  }
  const std::string& folder = Folder();
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(folder, ignored)) std::filesystem::remove_all(e, ignored);
  try {
    WriteORVFiles(file, folder);
  } catch (const Exception&) {
    return 0;  // a library name that is no file name
  }
  TORVInterfaces* catalog = GetORVInterfaces();
  catalog->WatchFiles = false;
  for (const auto& entry : file.Entries) {
    const std::string path = file.Library + "." + entry->Name;
    try {
      if (!catalog->MethodExists(path)) continue;
      TORVInterface* found = catalog->GetInterface(path);
      found->Params();
      found->Results();
    } catch (const Exception&) {
    }
  }
  DoneORVInterfaces();
  return 0;
}
