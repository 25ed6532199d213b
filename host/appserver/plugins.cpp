// Plug-in loading: the libraries that serve each application/module prefix,
// loaded on first use, and the broker bridge beside them.
#include <dlfcn.h>

#include "host/appserver/call_scope.h"
#include "server/common/base/host_libraries.h"
#include "server/common/catalogue/orvInterfaces.h"

namespace {
// Application/module prefixes and the plug-in library that serves them.
struct TRoute {
  const char* prefix;
  const char* library;
};
const TRoute kRoutes[] = {
    {"QUINTARIS!GF_CORREIOS_API.", "quintaris_gf_correios_api.so"},
    {"QUINTARIS_SIGEP.", "QUINTARIS_SIGEP.so"},
};
}  // namespace

TAppServer::TAppServer(std::string plugin_dir, std::string database)
    : plugin_dir_(std::move(plugin_dir)), database_(std::move(database)) {
  if (!plugin_dir_.empty() && plugin_dir_.back() != '/') plugin_dir_ += '/';
  // Record types and method declarations come from the compiled definitions
  // beside the plug-ins, in the installation's folder.
  SetORVDefinitionsFolder(plugin_dir_);
  bridge_ = dlopen((plugin_dir_ + orvbrokerbridge::kFileName).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ORV_BIND_HOST_ENTRY(bridge_, orvbrokerbridge, SetContext, set_context_);
  ORV_BIND_HOST_ENTRY(bridge_, orvbrokerbridge, GetContext, get_context_);
  decltype(&orvbrokerbridge::SetInServerEnv) in_server = nullptr;
  ORV_BIND_HOST_ENTRY(bridge_, orvbrokerbridge, SetInServerEnv, in_server);
  if (in_server) in_server(true);
}

TAppServer::~TAppServer() {
  for (auto& [name, p] : plugins_) {
    if (!p) continue;  // a library that failed to load leaves its slot empty
    if (p->shutdown) p->shutdown();
    if (p->handle) dlclose(p->handle);
  }
  if (bridge_) dlclose(bridge_);
}

IorvContext* TAppServer::SwapBrokerContext(IorvContext* context) {
  if (!set_context_ || !get_context_) return nullptr;
  IorvContext* previous = get_context_();
  set_context_(context);
  return previous;
}

TAppServer::TPlugin* TAppServer::PluginFor(const std::string& method, std::string& local_name) {
  for (const auto& route : kRoutes) {
    if (!StartsText(route.prefix, method)) continue;
    local_name = method.substr(std::string(route.prefix).size());
    std::lock_guard lock(lock_);
    auto& slot = plugins_[route.library];
    if (!slot) {
      auto p = std::make_unique<TPlugin>();
      std::string path = plugin_dir_ + route.library;
      // Plug-ins stay mapped until the process ends, as in the application
      // server: their per-thread state may still be held by live threads.
      p->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      if (!p->handle) throw Exception(std::string("Cannot load ") + path + ": " + dlerror());
      p->entry = reinterpret_cast<TorvLibEntry>(dlsym(p->handle, "orvLibEntry"));
      p->shutdown = reinterpret_cast<TorvLibShutdown>(dlsym(p->handle, "orvLibShutdown"));
      if (!p->entry) {
        dlclose(p->handle);
        throw Exception(path + " has no orvLibEntry");
      }
      slot = std::move(p);
    }
    return slot.get();
  }
  return nullptr;
}
