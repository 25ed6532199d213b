/*
 * Starts the framework's modules and then the library's own, each in list order, and stops them in
 * reverse. Both entry points take one lock and share one array of the modules whose start
 * returned, so a module whose start threw is logged, passed over and not stopped later. A second
 * start does nothing while that array holds a module.
 */
#include <mutex>

#include "platform/rtl/exception.h"

#include "server/common/orvClientCfg.h"
#include "server/common/orvClientConn.h"
#include "server/common/orvInterfaces.h"
#include "server/common/orvLog.h"
#include "server/common/orvModules.h"
#include "server/common/orvServerObjs.h"

namespace {
// Plain storage: unloading runs after the library's static destructors.
constexpr size_t kMaxModules = 64;
TorvModule g_started[kMaxModules];
size_t g_started_count = 0;
std::mutex g_modules_lock;

// The framework's own modules, in dependency order.
const TorvModule kFrameworkModules[] = {
    {"orvServerObjs", InitServerObjs, DoneServerObjs},
    {"orvLog", InitTraceLogs, DoneTraceLogs},
    {"orvInterfaces", InitORVInterfaces, DoneORVInterfaces},
    {"orvClientConn", nullptr, UnbindOrvConn},
    {"orvClientCfg", TorvClientCfg::Load, TorvClientCfg::Clear},
};

void StartOne(const TorvModule& m) {
  try {
    // Checked before Start runs, so a module that has started also has a slot from which it can be
    // stopped.
    if (g_started_count == kMaxModules) throw Exception("too many modules");
    if (m.Start) m.Start();
    g_started[g_started_count++] = m;
  } catch (...) {
    WriteLog(0, std::string("Module start-up failed: ") + m.Name, "ORVSERVER");
  }
}
}  // namespace

void StartLibraryModules(std::initializer_list<TorvModule> library_modules) {
  std::lock_guard lock(g_modules_lock);
  if (g_started_count != 0) return;
  for (const auto& m : kFrameworkModules) StartOne(m);
  for (const auto& m : library_modules) StartOne(m);
}

void StopLibraryModules() {
  std::lock_guard lock(g_modules_lock);
  while (g_started_count != 0) {
    TorvModule m = g_started[--g_started_count];
    try {
      if (m.Stop) m.Stop();
    } catch (...) {
    }
  }
}
