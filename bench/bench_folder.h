#pragma once
// A folder of the bench's own under the temporary folder, removed with all it
// holds when the bench ends, however it ends: the programs the bench starts
// through Tie() end with it (kill -9 too), and the tie's keeper removes the
// folder once they all have gone (testing/child_tie.h).
#include <sys/stat.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "testing/child_tie.h"

struct TBenchFolder {
  std::string path;
  // `stem`: the folder's name before its random part; `mode`: its mode, when
  // others must reach it (0 keeps mkdtemp's 0700). Ok() tells whether it was
  // made, with its keeper.
  explicit TBenchFolder(const char* stem, mode_t mode = 0) : path(Make(stem, mode)), tie_(path.c_str()) {
    if (!tie_.Problem().empty()) std::fprintf(stderr, "%s\n", tie_.Problem().c_str());
  }
  ~TBenchFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;
  bool Ok() const { return !path.empty() && tie_.Problem().empty(); }
  // What starts the bench's long-running children: a server, a program, a
  // forked side.
  const TChildTie& Tie() const { return tie_; }

private:
  static std::string Make(const char* stem, mode_t mode) {
    std::error_code ec;
    std::string made = (std::filesystem::temp_directory_path(ec) / (std::string(stem) + "_XXXXXX")).string();
    if (!::mkdtemp(made.data()) || (mode != 0 && ::chmod(made.c_str(), mode) != 0)) {
      std::fprintf(stderr, "cannot make %s: %s\n", made.c_str(), std::strerror(errno));
      return {};
    }
    return made;
  }
  TChildTie tie_;
};
