#pragma once
// A private folder for a fuzz target's files, made on the first input and removed
// when the process ends. `prepare` runs once, right after the folder is made.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace orv_fuzz {

inline std::string g_folder;

inline void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

template <class Prepare>
const std::string& PrivateFolder(const char* name, Prepare prepare) {
  static const std::string& folder = [&]() -> const std::string& {
    std::string tmpl = std::string("/tmp/orv_fuzz_") + name + "_XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    g_folder = tmpl;
    prepare(g_folder);
    std::atexit(RemoveFolder);
    return g_folder;
  }();
  return folder;
}

}  // namespace orv_fuzz
