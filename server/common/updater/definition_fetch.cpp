#include "server/common/updater/definition_fetch.h"

#include <mutex>

#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/protocol/orvClientCfg.h"
#include "server/common/updater/dmupd.h"

namespace {

std::mutex g_lock;
TorvLoader* g_loader = nullptr;  // made on the first fetch

// One loader for the process; its files land where the catalogue reads them.
TorvLoader& Loader() {
  if (!g_loader) {
    g_loader = new TorvLoader;
    std::string folder = ORVDefinitionsFolder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    g_loader->BaseFolder = folder;
  }
  return *g_loader;
}

}  // namespace

void InstallDefinitionFetcher() {
  if (!TorvClientCfg::FetchDefinitions()) return;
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
  std::lock_guard l(g_lock);
  delete g_loader;
  g_loader = nullptr;
  DoneDmUpd();
}
