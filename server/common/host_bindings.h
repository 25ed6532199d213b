#pragma once
// What binds a plug-in to its host: its own file name, the allocation-group
// routines of orvmemorym and the context routines of orvbrokerbridge (both
// loaded by absolute path from the host program's folder; each routine empty
// when its library or the routine is missing), and the default data-form name.
#include <string>

class IorvContext;

// Full file name of the library (or program) this code is linked into.
std::string ModuleFileName();

// orvmemorym: the host and the plug-ins share one heap here, so the library
// only binds the allocation-group routines (no code of the plug-ins calls them).
struct TMemoryGroupEntries {
  void (*PushAllocationGroup)(const char* group) = nullptr;
  void (*PopAllocationGroup)() = nullptr;
  int (*LogAllocationGroup)(const char* group) = nullptr;
  int (*DumpMemoryUsage)(char* buffer, int size) = nullptr;
};
const TMemoryGroupEntries& MemoryGroupEntries();
void InitMemoryManager();
void DoneMemoryManager();

// orvbrokerbridge: the context of the call the broker is running on this thread.
struct TBrokerBridgeEntries {
  void (*SetContext)(IorvContext* context) = nullptr;
  IorvContext* (*GetContext)() = nullptr;
  void (*SetInServerEnv)(bool in_server) = nullptr;
};
const TBrokerBridgeEntries& BrokerBridge();
void InitBrokerBridge();
void DoneBrokerBridge();

// File names of the two libraries in the host program's folder.
std::string MemoryManagerLibraryPath();
std::string BrokerBridgeLibraryPath();

// "#dataform", or "standard.tdataedit" when appmap/STANDARD_WIN32 exists beside
// the host program.
std::string DefaultDataFormName();
void InitDefaultDataForm();
