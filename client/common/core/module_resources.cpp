/*
 * Scans a module's table in order and returns the first entry whose type and name both match, as a
 * view of the compiled-in bytes that the caller must not free; a null module gives an empty view.
 */
#include "client/common/core/module_resources.h"

#include "platform/rtl/text.h"

// Generated from glyphs/*.png by the build.
extern const TResourceModule kClientResources;

void* ClientModuleInstance() { return const_cast<TResourceModule*>(&kClientResources); }

std::string_view FindModuleResource(void* module, std::string_view type, std::string_view name) {
  auto* m = static_cast<const TResourceModule*>(module);
  if (!m) return {};
  for (size_t i = 0; i < m->Count; ++i) {
    const TModuleResource& r = m->Items[i];
    if (SameText(r.Type, type) && SameText(r.Name, name))
      return {reinterpret_cast<const char*>(r.Data), r.Size};
  }
  return {};
}
