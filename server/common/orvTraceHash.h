#pragma once
// Hash of the host program's path in the trace mutex names.
#include <cstdint>
#include <string>

uint32_t SuperFastHashOfText(const std::string& text);
