#include <mutex>
#include <vector>

#include "server/common/orvClientCfg.h"
#include "server/common/orvClientConn.h"
#include "server/common/orvLog.h"
#include "server/common/orvModules.h"
#include "server/common/orvServerObjs.h"

namespace {
// Never destroyed: unloading runs after the library's static destructors.
std::vector<TorvModule>& Started() {
  static auto* started = new std::vector<TorvModule>;
  return *started;
}
std::mutex g_modules_lock;

// The framework's own modules, in dependency order.
const TorvModule kFrameworkModules[] = {
    {"orvServerObjs", InitServerObjs, DoneServerObjs},
    {"orvLog", InitTraceLogs, DoneTraceLogs},
    {"orvClientConn", nullptr, UnbindOrvConn},
    {"orvClientCfg", TorvClientCfg::Load, TorvClientCfg::Clear},
};

void StartOne(const TorvModule& m) {
  try {
    if (m.Start) m.Start();
    Started().push_back(m);
  } catch (...) {
    WriteLog(0, std::string("Module start-up failed: ") + m.Name, "ORVSERVER");
  }
}
}  // namespace

void StartLibraryModules(std::initializer_list<TorvModule> library_modules) {
  std::lock_guard lock(g_modules_lock);
  if (!Started().empty()) return;
  for (const auto& m : kFrameworkModules) StartOne(m);
  for (const auto& m : library_modules) StartOne(m);
}

void StopLibraryModules() {
  std::lock_guard lock(g_modules_lock);
  auto& started = Started();
  while (!started.empty()) {
    TorvModule m = started.back();
    started.pop_back();
    try {
      if (m.Stop) m.Stop();
    } catch (...) {
    }
  }
}
