#pragma once
// Check mode, as CI runs every bench: once, at a small size, every result
// compared; a wrong one exits non-zero, and no timing decides anything (the
// figures printed then mean nothing). Asked for by `--check` or ORV_BENCH_CHECK=1.
#include <cstdlib>
#include <cstring>

inline bool BenchCheckMode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--check") == 0) return true;
  const char* env = std::getenv("ORV_BENCH_CHECK");
  return env && std::strcmp(env, "1") == 0;
}
