/*
 * Serves milliseconds from the monotonic clock unless a replacement source is set.
 */
#include "platform/win/tick_count.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<uint32_t (*)()> g_tick_source{nullptr};
}  // namespace

uint32_t GetTickCount() {
  if (auto source = g_tick_source.load()) return source();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying, so the final cast alone drops high bits.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void SetTickCountSource(uint32_t (*source)()) { g_tick_source = source; }
