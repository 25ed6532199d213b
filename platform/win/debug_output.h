#pragma once
// Text for a developer watching the process: written to stderr when
// ORV_DEBUG_OUTPUT is set, dropped otherwise.
#include <string>

void OutputDebugString(const std::string& text);
