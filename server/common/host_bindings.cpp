#include "server/common/host_bindings.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/rtl/host_program.h"

namespace {
constinit void* g_memorym = nullptr;
constinit void* g_bridge = nullptr;
constinit TMemoryGroupEntries g_memory;
constinit TBrokerBridgeEntries g_broker;
constinit bool g_standard_data_form = false;

template <class F>
void Bind(void* lib, const char* name, F& out) {
  out = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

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

std::string MemoryManagerLibraryPath() { return HostProgramFolder() + "orvmemorym.so"; }
std::string BrokerBridgeLibraryPath() { return HostProgramFolder() + "orvbrokerbridge.so"; }

const TMemoryGroupEntries& MemoryGroupEntries() { return g_memory; }

void InitMemoryManager() {
  if (!g_memorym) g_memorym = LoadBeside(MemoryManagerLibraryPath());
  Bind(g_memorym, "DLLPushAllocationGroup", g_memory.PushAllocationGroup);
  Bind(g_memorym, "DLLPopAllocationGroup", g_memory.PopAllocationGroup);
  Bind(g_memorym, "DLLLogAllocationGroup", g_memory.LogAllocationGroup);
  Bind(g_memorym, "DLLDumpMemoryUsage", g_memory.DumpMemoryUsage);
}

void DoneMemoryManager() {
  g_memory = {};
  if (g_memorym) dlclose(g_memorym);
  g_memorym = nullptr;
}

const TBrokerBridgeEntries& BrokerBridge() { return g_broker; }

void InitBrokerBridge() {
  if (!g_bridge) g_bridge = LoadBeside(BrokerBridgeLibraryPath());  // missing: no error
  Bind(g_bridge, "SetContext", g_broker.SetContext);
  Bind(g_bridge, "GetContext", g_broker.GetContext);
  Bind(g_bridge, "SetInServerEnv", g_broker.SetInServerEnv);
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
