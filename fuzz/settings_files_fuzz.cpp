// Settings files the system reads from disk, whatever a user or another program
// left in them: the first byte picks the reader, the rest is the file. Reading
// ends in values or defaults, never outside the readers' buffers.
//   0: an ini file ("[section]" / "key=value")
//   1: the registry store's file
//   2: the caption dictionary ("word;caption" lines)
//   3: the client settings file (orvclient.ini beside the host program)
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_folder.h"
#include "platform/win/ini_file.h"
#include "platform/win/registry.h"
#include "server/common/catalogue/orvMacroCaption.h"
#include "server/common/protocol/orvClientCfg.h"

namespace {

// A private folder for the files, the registry store and the host program.
const std::string& Folder() {
  return orv_fuzz::PrivateFolder("settings", [](const std::string& f) {
    ::setenv("ORV_REGISTRY_DIR", (f + "/hive").c_str(), 1);
    ::setenv("ORV_HOST_PROGRAM", (f + "/desktop.exe").c_str(), 1);
    std::filesystem::create_directories(f + "/hive");
  });
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& folder = Folder();
  const uint8_t kind = data[0] % 4;
  ++data;
  --size;
  switch (kind) {
    case 0: {
      const std::string path = folder + "/settings.ini";
      WriteFile(path, data, size);
      TIniFile ini(path);
      for (const char* section : {"NSULIB", "CLIENT", "", "[x]"})
        for (const char* key : {"RangeStart", "CounterPath", "", "=", ";"}) (void)ini.ReadString(section, key, "def");
      break;
    }
    case 1: {
      WriteFile(TRegistry::HiveFile(), data, size);
      ::chmod(TRegistry::HiveFile().c_str(), 0600);  // only a private hive is read
      TRegistry reg;
      for (const char* key : {"SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", "SOFTWARE\\KESTRAN\\BRAQ\\NSULIB", "", "%5B"}) {
        (void)reg.KeyExists(key);
        if (!reg.OpenKey(key, false)) continue;
        for (const char* name : {"TIMEOUT", "FORCEADDRESS", "", "%"})
          if (reg.ValueExists(name)) (void)reg.ReadString(name);
        reg.CloseKey();
      }
      break;
    }
    case 2: {
      const std::string path = folder + "/captions.bin";
      WriteFile(path, data, size);
      TOrvMacroCaption captions(path);
      for (const char* text : {"NUMERO_OBJETO", "A\\B\\C", "", "\xC7\xC3O ,;", "\\\\"})
        for (int mode : {0, TOrvMacroCaption::kPathMode}) (void)captions.Caption(text, mode);
      break;
    }
    default: {
      WriteFile(folder + "/orvclient.ini", data, size);
      TorvClientCfg::Load();
      (void)TorvClientCfg::Debug();
      (void)TorvClientCfg::ForceAddress();
      (void)TorvClientCfg::Timeout();
      if (TorvClientCfg::UserTimeout() == 0) std::abort();  // never 0, whatever the file says
      TorvClientCfg::Clear();
      break;
    }
  }
  return 0;
}
