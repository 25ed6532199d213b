#include "server/common/updater/definition_fetch.h"

#include <cerrno>
#include <mutex>

#include "platform/rtl/oserror.h"
#include "platform/rtl/text.h"
#include "platform/rtl/user_folders.h"
#include "server/common/base/orvLog.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/protocol/orvClientCfg.h"
#include "server/common/updater/dmupd.h"

namespace {

std::mutex g_lock;
TorvLoader* g_loader = nullptr;  // made on the first fetch
bool g_folder_set = false;       // the catalogue's cache folder is ours

bool EndsText(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

// A definition file at the top of the folder ("QUINTARIS.orv", "QUINTARIS.OBJ.orvo").
bool IsDefinitionFilePath(const std::string& Path) {
  return Path.find('/') == std::string::npos && IsDefinitionFileName(Path) &&
         (EndsText(Path, ".orv") || EndsText(Path, ".orvo"));
}

// One loader for the process, writing definition files only, into their own folder.
TorvLoader& Loader() {
  if (!g_loader) {
    auto loader = std::make_unique<TorvLoader>();
    loader->BaseFolder = FetchedDefinitionsFolder();
    loader->MayWrite = IsDefinitionFilePath;
    g_loader = loader.release();
  }
  return *g_loader;
}

}  // namespace

std::string FetchedDefinitionsFolder() {
  const std::string base = UserCacheFolder();
  if (base.empty()) throw EOSError(ENOENT, "No folder for fetched definition files (this account has no home folder)");
  const std::string folder = base + "/orv-definitions";
  std::string why;
  if (!OpenUserFolder(folder, kMakeFolders | kPrivateFolder, why))
    throw EOSError(EACCES, "The folder for fetched definition files " + folder + " cannot be used: " + why);
  return Utf8ToCp1252(folder) + "/";
}

void InstallDefinitionFetcher() {
  if (!TorvClientCfg::FetchDefinitions()) return;
  try {
    SetORVDefinitionsCacheFolder(FetchedDefinitionsFolder());
    g_folder_set = true;
  } catch (const std::exception& e) {
    // Without a private folder of their own nothing is fetched: the local files are read.
    WriteLog(0, std::string("Definition files not fetched: ") + e.what(), "ORVINTERFACES");
    return;
  }
  TORVDefinitionFetcher fetcher;
  fetcher.Fetch = [](const std::string& FileName) {
    std::lock_guard l(g_lock);
    Loader().LoadModule(FileName, "", false);
  };
  fetcher.ListExtensionFiles = [] {
    std::lock_guard l(g_lock);
    return Loader().ListFiles("apps\\*!*.orv");
  };
  SetORVDefinitionFetcher(std::move(fetcher));
}

void DoneDefinitionFetcher() {
  SetORVDefinitionFetcher({});
  if (g_folder_set) SetORVDefinitionsCacheFolder("");
  g_folder_set = false;
  std::lock_guard l(g_lock);
  delete g_loader;
  g_loader = nullptr;
  DoneDmUpd();
}
