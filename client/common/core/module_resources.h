#pragma once
// Resources compiled into the client plug-in, found by type and name as the
// plug-in's module handle finds them. The glyphs of glyphs/*.png are the
// type "PNG" under their file names without the extension.
#include <cstddef>
#include <string_view>

struct TModuleResource {
  const char* Type;
  const char* Name;
  const unsigned char* Data;
  size_t Size;
};

struct TResourceModule {
  const TModuleResource* Items;
  size_t Count;
};

// What stands for the plug-in's module handle when resources are loaded.
void* ClientModuleInstance();
// The bytes of a resource of `module` (a ClientModuleInstance()), empty when
// it has no such resource. Names and types ignore case.
std::string_view FindModuleResource(void* module, std::string_view type, std::string_view name);
