/*
 * Appends named creators to a heap list that the first registration makes; duplicate names are
 * kept, and releasing nulls the pointer so that a later registration starts a new list.
 */
#include "client/common/core/DOMAmbient.h"

#include <vector>

#include "platform/rtl/text.h"

namespace {
struct TNamedLoader {
  std::string Name;
  TLoaderCreator Creator;
};
constinit std::vector<TNamedLoader>* g_loaders = nullptr;  // made on first entry
}  // namespace

void RegisterNamedLoader(std::string_view name, TLoaderCreator creator) {
  if (!g_loaders) g_loaders = new std::vector<TNamedLoader>;
  g_loaders->push_back({std::string(name), creator});
}

void DoneNamedLoaders() {
  delete g_loaders;
  g_loaders = nullptr;
}
