/*
 * Asks the dynamic loader which file holds ModuleFileName's own address.
 */
#include "server/common/orvBindings.h"

#include <dlfcn.h>

std::string ModuleFileName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleFileName), &info) && info.dli_fname) return info.dli_fname;
  return {};
}
