#pragma once
// A folder of the bench's own under the temporary folder, removed with all it
// holds when the bench ends.
#include <sys/stat.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

struct TBenchFolder {
  std::string path;
  // `stem`: the folder's name before its random part; `mode`: its mode, when
  // others must reach it (0 keeps mkdtemp's 0700). Ok() tells whether it was made.
  explicit TBenchFolder(const char* stem, mode_t mode = 0) {
    std::error_code ec;
    std::string made = (std::filesystem::temp_directory_path(ec) / (std::string(stem) + "_XXXXXX")).string();
    if (!::mkdtemp(made.data()) || (mode != 0 && ::chmod(made.c_str(), mode) != 0)) {
      std::fprintf(stderr, "cannot make %s: %s\n", made.c_str(), std::strerror(errno));
      return;
    }
    path = made;
  }
  ~TBenchFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;
  bool Ok() const { return !path.empty(); }
};
