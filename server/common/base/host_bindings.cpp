#include "server/common/base/host_bindings.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/rtl/host_program.h"
#include "server/common/base/host_libraries.h"

namespace {
constinit void* g_memorym = nullptr;
constinit void* g_bridge = nullptr;
constinit TMemoryGroupEntries g_memory;
constinit TBrokerBridgeEntries g_broker;
constinit bool g_standard_data_form = false;

// By absolute path only: a library is never searched for along the loader's path.
// The host's own libraries stay loaded for the life of the process, as in
// the host: unloading them would free the per-thread state of live threads.
void* LoadBeside(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }
}  // namespace

std::string ModuleFileName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleFileName), &info) && info.dli_fname) return info.dli_fname;
  return {};
}

std::string HostLibraryPath(const char* file_name) { return HostProgramFolder() + file_name; }

const TMemoryGroupEntries& MemoryGroupEntries() { return g_memory; }

void InitMemoryManager() {
  if (!g_memorym) g_memorym = LoadBeside(HostLibraryPath(orvmemorym::kFileName));
  ORV_BIND_HOST_ENTRY(g_memorym, orvmemorym, DLLPushAllocationGroup, g_memory.PushAllocationGroup);
  ORV_BIND_HOST_ENTRY(g_memorym, orvmemorym, DLLPopAllocationGroup, g_memory.PopAllocationGroup);
  ORV_BIND_HOST_ENTRY(g_memorym, orvmemorym, DLLLogAllocationGroup, g_memory.LogAllocationGroup);
  ORV_BIND_HOST_ENTRY(g_memorym, orvmemorym, DLLDumpMemoryUsage, g_memory.DumpMemoryUsage);
}

void DoneMemoryManager() {
  g_memory = {};
  if (g_memorym) dlclose(g_memorym);
  g_memorym = nullptr;
}

const TBrokerBridgeEntries& BrokerBridge() { return g_broker; }

void InitBrokerBridge() {
  if (!g_bridge) g_bridge = LoadBeside(HostLibraryPath(orvbrokerbridge::kFileName));  // missing: no error
  ORV_BIND_HOST_ENTRY(g_bridge, orvbrokerbridge, SetContext, g_broker.SetContext);
  ORV_BIND_HOST_ENTRY(g_bridge, orvbrokerbridge, GetContext, g_broker.GetContext);
  ORV_BIND_HOST_ENTRY(g_bridge, orvbrokerbridge, SetInServerEnv, g_broker.SetInServerEnv);
}

void DoneBrokerBridge() {
  g_broker = {};
  if (g_bridge) dlclose(g_bridge);
  g_bridge = nullptr;
}

std::string DefaultDataFormName() { return g_standard_data_form ? "standard.tdataedit" : "#dataform"; }

void InitDefaultDataForm() {
  g_standard_data_form = access((HostProgramFolder() + "appmap/STANDARD_WIN32").c_str(), F_OK) == 0;
}
