/*
 * Wraps dlopen and dlsym so that a failure becomes an exception carrying the text of dlerror.
 */
#include "platform/rtl/lazy_library.h"

#include <dlfcn.h>

namespace {
std::string LoaderReason() {
  const char* reason = ::dlerror();
  return reason ? reason : "?";
}
}  // namespace

void* OpenLazyLibrary(const char* file) {
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) throw ELazyLibraryError("Cannot open the library " + std::string(file) + ": " + LoaderReason());
  return library;
}

void* LazyLibrarySymbol(void* library, const char* file, const char* name) {
  ::dlerror();
  // The pending error was cleared just above, so a reason reported below belongs to this lookup.
  void* address = ::dlsym(library, name);
  if (!address) throw ELazyLibraryError("The library " + std::string(file) + " has no " + name + ": " + LoaderReason());
  return address;
}
