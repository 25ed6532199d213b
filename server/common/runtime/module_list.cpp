/*
 * Starts the framework's modules and then the library's own, and stops them in reverse. Each
 * successful start copies its entry to the end of a fixed array, from which StopLibraryModules
 * pops, so a module whose start failed is not stopped. One mutex guards both directions, and a
 * non-zero count turns a repeated start into a no-op.
 */
#include <mutex>

#include "platform/rtl/exception.h"

#include "platform/win/debug_output.h"
#include "server/common/base/COM.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/host_bindings.h"
#include "server/common/base/library_synchronizer.h"
#include "server/common/base/nsuutil.h"
#include "server/common/base/orvLog.h"
#include "server/common/base/orvModules.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/catalogue/orvMacroCaption.h"
#include "server/common/protocol/orvClientCfg.h"
#include "server/common/protocol/orvClientConn.h"
#include "server/common/protocol/orvlocatorclient.h"
#include "server/common/streams/orvStream.h"
#include "server/common/support/named_object_security.h"
#include "server/common/support/procctrl.h"
#include "server/common/support/shared_monitor.h"

namespace {
// Plain storage: unloading runs after the library's static destructors.
constexpr size_t kMaxModules = 64;
TorvModule g_started[kMaxModules];
size_t g_started_count = 0;
// Held while the modules' own functions run and not recursive, so a Start or Stop function must
// not call StartLibraryModules or StopLibraryModules.
std::mutex g_modules_lock;

// The trace logs consult the broker's call context when the bridge offers one.
void StartTraceLogs() {
  InitTraceLogs();
  // Needs the broker bridge, which is why "orvbrokerbridge" stands before "orvLog" in the table.
  SetTraceContextProvider(BrokerBridge().GetContext);
}

// Second in the table, so the references are cleared only after the modules started later have
// stopped.
void StopCOM() { ClearObjectRefs(); }

// The framework's own modules, in dependency order; later ones may rely on
// earlier ones, and unloading runs their stops in reverse.
const TorvModule kFrameworkModules[] = {
    {"orvmemorym", InitMemoryManager, DoneMemoryManager},
    {"COM", nullptr, StopCOM},
    {"SharedMon", InitSharedMon, DoneSharedMon},
    {"orvbrokerbridge", InitBrokerBridge, DoneBrokerBridge},
    {"orvLog", StartTraceLogs, DoneTraceLogs},
    {"orvServerObjs", InitServerObjs, DoneServerObjs},
    {"nsuutil", LoadNsuRanges, DoneNsuRanges},
    {"ServerCfgs", InitServerCfgs, DoneServerCfgs},
    {"procctrl", InitProcCtrl, nullptr},
    {"orvMacroCaption", InitMacroCaption, DoneMacroCaption},
    {"NamedObjectSecurity", InitNamedObjectSecurity, DoneNamedObjectSecurity},
    {"orvStream", InitOrvStreams, DoneOrvStreams},
    {"orvInterfaces", InitORVInterfaces, DoneORVInterfaces},
    {"orvClientConn", nullptr, UnbindOrvConn},
    {"orvClientCfg", TorvClientCfg::Load, TorvClientCfg::Clear},
    {"orvlocatorclient", LocatorClientStart, LocatorClientStop},
    {"LibrarySynchronizer", InitLibrarySynchronizer, DoneLibrarySynchronizer},
    {"DataForm", InitDefaultDataForm, nullptr},
};

void StartOne(const TorvModule& m) {
  try {
    // Checked before Start runs, since a module that could not be recorded would never be stopped.
    if (g_started_count == kMaxModules) throw Exception("too many modules");
    if (m.Start) m.Start();
    // Reached also with a null Start, so an entry that has only a Stop still gets it called.
    g_started[g_started_count++] = m;
  } catch (const std::exception& e) {
    WriteLog(0, std::string("Module start-up failed: ") + m.Name + ": " + e.what(), "ORVSERVER");
  } catch (...) {
    WriteLog(0, std::string("Module start-up failed: ") + m.Name, "ORVSERVER");
  }
}
}  // namespace

void StartLibraryModules(std::initializer_list<TorvModule> library_modules) {
  // The explicit vector selects the other overload; passing the list itself would call this
  // function again.
  StartLibraryModules(std::vector<TorvModule>(library_modules));
}

void StartLibraryModules(const std::vector<TorvModule>& library_modules) {
  std::lock_guard lock(g_modules_lock);
  // Stopping brings the count back to zero, after which a new start is possible.
  if (g_started_count != 0) return;
  for (const auto& m : kFrameworkModules) StartOne(m);
  for (const auto& m : library_modules) StartOne(m);
}

void StopLibraryModules() {
  std::lock_guard lock(g_modules_lock);
  while (g_started_count != 0) {
    // The entry is copied and removed before its Stop runs, so a throwing Stop cannot be repeated
    // or hold up the loop.
    TorvModule m = g_started[--g_started_count];
    try {
      if (m.Stop) m.Stop();
    } catch (...) {
      // Swallowed so that the remaining modules still get their Stop.
      OutputDroppedException("Stopping a module");
    }
  }
}
