#pragma once
// What binds a plug-in to its host: its own file name, the allocation-group
// routines of orvmemorym and the context routines of orvbrokerbridge (both
// loaded by absolute path from the host program's folder; each routine empty
// when its library or the routine is missing), and the default data-form name.
#include <string>

#include "server/common/base/host_libraries.h"

// Full file name of the library (or program) this code is linked into.
std::string ModuleFileName();

// orvmemorym: the host and the plug-ins share one heap here, so the library
// only binds the allocation-group routines (no code of the plug-ins calls them).
struct TMemoryGroupEntries {
  decltype(&orvmemorym::DLLPushAllocationGroup) PushAllocationGroup = nullptr;
  decltype(&orvmemorym::DLLPopAllocationGroup) PopAllocationGroup = nullptr;
  decltype(&orvmemorym::DLLLogAllocationGroup) LogAllocationGroup = nullptr;
  decltype(&orvmemorym::DLLDumpMemoryUsage) DumpMemoryUsage = nullptr;
};
const TMemoryGroupEntries& MemoryGroupEntries();
void InitMemoryManager();
void DoneMemoryManager();

// orvbrokerbridge: the context of the call the broker is running on this thread.
struct TBrokerBridgeEntries {
  decltype(&orvbrokerbridge::SetContext) SetContext = nullptr;
  decltype(&orvbrokerbridge::GetContext) GetContext = nullptr;
  decltype(&orvbrokerbridge::SetInServerEnv) SetInServerEnv = nullptr;
};
const TBrokerBridgeEntries& BrokerBridge();
void InitBrokerBridge();
void DoneBrokerBridge();

// "#dataform", or "standard.tdataedit" when appmap/STANDARD_WIN32 exists beside
// the host program.
std::string DefaultDataFormName();
void InitDefaultDataForm();
