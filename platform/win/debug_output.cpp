#include "platform/win/debug_output.h"

#include <cstdio>
#include <cstdlib>

void OutputDebugString(const std::string& text) {
  static const bool on = std::getenv("ORV_DEBUG_OUTPUT") != nullptr;
  if (on) std::fprintf(stderr, "%s\n", text.c_str());
}
