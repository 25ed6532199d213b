#pragma once
// The library's ordered start-up list: the framework's modules first, then the
// plug-in's own, each started once at load and stopped in reverse at unload.
#include <initializer_list>
#include <vector>

struct TorvModule {
  const char* Name;
  void (*Start)();
  void (*Stop)();
};

// Runs the framework's start-up, then `library_modules` in order. Safe to call
// once per load; a failing module is traced and the rest still start.
void StartLibraryModules(std::initializer_list<TorvModule> library_modules);
void StartLibraryModules(const std::vector<TorvModule>& library_modules);
// Stops every started module in reverse order.
void StopLibraryModules();
