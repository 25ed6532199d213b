// The host's memory-manager library. On this platform the host and its plug-ins
// already share one heap, so the memory-manager record hands out the C heap and
// the allocation-group routines only count: a fixed table of group names with
// how often each was pushed, and each thread's current nesting depth. Nothing
// here allocates.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "server/common/base/host_libraries.h"

namespace {
constexpr int kGroups = 64;
constexpr int kNameLength = 64;
struct TGroup {
  char name[kNameLength];
  long pushes;
};
TGroup g_groups[kGroups];
int g_group_count = 0;
std::mutex g_lock;
__attribute__((tls_model("initial-exec"))) thread_local int t_depth = 0;  // static TLS: loaded by dlopen

TGroup* FindGroup(const char* name, bool add) {
  for (int i = 0; i < g_group_count; ++i)
    if (std::strncmp(g_groups[i].name, name, kNameLength - 1) == 0) return &g_groups[i];
  if (!add || g_group_count == kGroups) return nullptr;
  TGroup& g = g_groups[g_group_count++];
  std::snprintf(g.name, sizeof g.name, "%s", name);
  g.pushes = 0;
  return &g;
}
}  // namespace

namespace orvmemorym {

void DllGetMemoryManager(TMemoryManager* mm) {
  if (!mm) return;
  mm->GetMem = std::malloc;
  mm->FreeMem = std::free;
  mm->ReallocMem = std::realloc;
}

void DLLPushAllocationGroup(const char* group) {
  std::lock_guard lock(g_lock);
  if (TGroup* g = FindGroup(group ? group : "", true)) ++g->pushes;
  ++t_depth;
}

void DLLPopAllocationGroup() {
  if (t_depth > 0) --t_depth;
}

int DLLLogAllocationGroup(const char* group) {
  std::lock_guard lock(g_lock);
  TGroup* g = FindGroup(group ? group : "", false);
  return g ? static_cast<int>(g->pushes) : 0;
}

int DLLDumpMemoryUsage(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::lock_guard lock(g_lock);
  int used = 0;
  buffer[0] = '\0';
  for (int i = 0; i < g_group_count && used < size - 1; ++i) {
    int n = std::snprintf(buffer + used, static_cast<size_t>(size - used), "%s=%ld\n", g_groups[i].name, g_groups[i].pushes);
    if (n < 0) break;
    used += n < size - used ? n : size - used - 1;
  }
  return used;
}

}  // namespace orvmemorym
