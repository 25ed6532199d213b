#include "platform/win/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

bool DebugOutputOn() {
  static const bool on = std::getenv("ORV_DEBUG_OUTPUT") != nullptr;
  return on;
}

void OutputDebugString(const std::string& text) {
  if (DebugOutputOn()) std::fprintf(stderr, "%s\n", text.c_str());
}

void OutputDroppedException(const std::string& where) noexcept {
  try {
    if (!std::current_exception()) return;
    try {
      throw;
    } catch (const std::exception& e) {
      OutputDebugString(where + ": " + e.what());
    } catch (...) {
      OutputDebugString(where + ": an exception of unknown type");
    }
  } catch (...) {
    // Building the text failed (no memory): there is nothing left to say it with.
  }
}
