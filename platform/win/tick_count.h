#pragma once
// The millisecond tick count of the platform.
#include <cstdint>

// Milliseconds since system start, wrapping at 2^32 (monotonic clock).
uint32_t GetTickCount();
// Tests replace the clock; nullptr restores the real one.
void SetTickCountSource(uint32_t (*source)());
